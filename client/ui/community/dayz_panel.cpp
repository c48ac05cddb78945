// The DayZ panel: milestone ladders and the wardrobe.
#include "ui/community/dayz_panel.h"

#include "data/models.h"
#include "ui/common/titled_page.h"
#include "ui/community/games_screen.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// Stands for the automatic choice inside a picker. It has to differ from the empty value, which
// belongs to "The game's own"; _choose turns it into no item before anything is sent.
const QString autoValue = QStringLiteral("__auto");

// The 8 pixel circle sits one pixel in from each side of the 10 pixel pixmap, so its smoothed edge
// is not cut off. The colour's alpha counts: a value with zero alpha draws nothing.
QPixmap dot(QRgb color) {
    QPixmap pm(10, 10);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color));
    p.drawEllipse(QRectF(1, 1, 8, 8));
    return pm;
}

}  // namespace

// Puts two fixed entries first, automatic and the game's own, then the group's options in their
// given order. A group without options therefore still yields two items.
QList<WardrobeItem> wardrobeItems(const WardrobeGroup& group) {
    QString worn;
    bool found = false;
    // The first option matching what is worn names the automatic entry. A separate flag records
    // the match, so an option with an empty label still counts as found.
    for (const WardrobeOption& o : group.options) {
        if (o.item == group.wearing) {
            worn = o.label;
            found = true;
            break;
        }
    }
    QList<WardrobeItem> items;
    items << WardrobeItem{
        autoValue,
        QStringLiteral("Automatic: ") + (found ? worn : QStringLiteral("the game's own")),
        QString(), std::nullopt};
    items << WardrobeItem{QString(), QStringLiteral("The game's own"), QString(), std::nullopt};
    for (const WardrobeOption& o : group.options) {
        // An option with an empty item would repeat the fixed "The game's own" entry, which
        // already carries the empty value.
        if (o.item.isEmpty()) continue;
        items << WardrobeItem{o.item, o.label,
                              o.rarity.key == QLatin1String("rank")
                                  ? QStringLiteral("from your rank")
                                  : o.rarity.label,
                              rarityShade(o.rarity.key)};
    }
    return items;
}

QList<WardrobeItem> wardrobeItems(const QJsonObject& group) {
    return wardrobeItems(WardrobeGroup::fromJson(group));
}

// Finds the value the picker should show. No choice at all means automatic, while a chosen empty
// item matches "The game's own", so the two must not be merged. A choice that is not among the
// items also falls back to automatic, which keeps the result a value the list contains.
QString wardrobeValue(const WardrobeGroup& group, const QList<WardrobeItem>& items) {
    if (!group.chosen) return autoValue;
    for (const WardrobeItem& i : items) {
        if (i.value == *group.chosen) return *group.chosen;
    }
    return autoValue;
}

QString wardrobeValue(const QJsonObject& group, const QList<WardrobeItem>& items) {
    return wardrobeValue(WardrobeGroup::fromJson(group), items);
}

// Shows the amount's text but picks the plural by its value: 1 gives " · 1 Rank Key", 2 gives " ·
// 2 Rank Keys", and 0 takes the plural too. Without an amount the result is empty, so callers can
// append it unconditionally.
QString rankKeysText(const std::optional<Amount>& rankKeys) {
    if (!rankKeys) return QString();
    return QStringLiteral(" · ") + rankKeys->text + QStringLiteral(" Rank Key") +
           (rankKeys->value == 1 ? QString() : QStringLiteral("s"));
}

QString rankKeysText(const QJsonValue& rankKeys) {
    AnswerReader r("rank keys");
    return rankKeysText(DayzTier::rankKeysOf(rankKeys, r));
}

DayzPanelScreen::DayzPanelScreen(AppState& state, GameServer server, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _server(std::move(server)),
      _frame(std::make_unique<GamePanelFrame>(QStringLiteral("dayz-panel"),
                                              QStringLiteral("Loading your milestones…"),
                                              games::bad, [this] { return _load(); })) {
    setObjectName(QStringLiteral("dayz-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame->placeholder->setObjectName(QStringLiteral("dayz-placeholder"));
    _frame->foot->setObjectName(QStringLiteral("dayz-error"));
    // Reads the name from the member, because the constructor's parameter has already been moved
    // from.
    outer->addWidget(new TitledPage(_server.name, _frame->body, this));
    // Comes last because the task starts running at once, and render needs the frame that was set
    // up above.
    _load();
}

DayzPanelScreen::~DayzPanelScreen() = default;

// Fetches the answer and redraws. A failure replaces only the error text: an earlier answer stays,
// so its ladders remain with the error at the foot, and a first load that fails shows the error as
// the placeholder.
QCoro::Task<> DayzPanelScreen::_load() {
    auto got = co_await loadFor(this, _state.backend.dayz(_server.id));
    // Must come before any member is touched, since the panel may no longer exist after the wait.
    if (got.gone()) co_return;
    if (got) {
        _answer = DayzAnswer::fromJson(*got);
        _error.clear();
    } else {
        _error = got.error();
    }
    render();
}

// Sends one wardrobe choice at a time; a call made while another is pending is dropped. The
// arguments are taken by value because they must outlive the suspension, when the caller's strings
// may be gone.
QCoro::Task<> DayzPanelScreen::_choose(QString group, QString value) {
    if (_busy) co_return;
    _busy = true;
    // The busy flag is part of what render compares, so this rebuilds the pickers in their
    // disabled state before the request goes out.
    render();
    // The automatic choice is no item at all.
    const std::optional<QString> item =
        value == autoValue ? std::nullopt : std::optional<QString>(value);
    auto got = co_await loadFor(this, _state.backend.dayzWardrobe(_server.id, group, item));
    if (got.gone()) co_return;
    _busy = false;
    if (!got) _error = got.error();
    // After a failure this rebuilds the pickers from the unchanged answer, so they return to the
    // earlier choice.
    render();
    // Only a successful choice reloads; the new wardrobe comes from the fresh answer, not from the
    // value sent. That load also clears an older error.
    if (got) co_await _load();
}

// Draws from _answer, _busy, _opened and _error. Without an answer only the placeholder shows;
// otherwise the content is rebuilt whole, and only when something in it has changed.
void DayzPanelScreen::render() {
    if (!_answer) {
        _frame->showPlaceholder(_error.isEmpty() ? QStringLiteral("Loading your milestones…")
                                                 : _error);
        return;
    }
    _frame->showBody();
    // The error is set before the comparison below because Shown does not hold it; a new error
    // must appear even when the content stays the same.
    _frame->setFoot(_error);
    Shown next{*_answer, _busy, _opened};
    // Anything new that the content depends on has to join Shown, or a change to it alone would
    // stop here and never be drawn.
    if (_shown == next) return;
    _shown = std::move(next);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 24);
    column->setSpacing(12);
    // The notice is added above the ladders and does not replace them.
    if (!_answer->linked) {
        QLabel* unlinked =
            gamesText(QStringLiteral(
                          "Link your Steam account in Settings: the server counts progress by it."),
                      13, palette::gold);
        unlinked->setObjectName(QStringLiteral("dayz-unlinked"));
        column->addWidget(unlinked);
    }
    column->addWidget(gamesText(
        QStringLiteral("Counted by the server, for life. Rewards land in game the moment you "
                       "earn them, and the legendary and mythic ones also pay Rank Keys."),
        12.5, palette::muted));
    for (const DayzLadder& ladder : _answer->ladders) column->addWidget(_ladder(ladder));
    column->addWidget(sectionHeading(QStringLiteral("WARDROBE")));
    column->addWidget(
        gamesText(QStringLiteral("What each new character wears."), 12.5, palette::muted));
    for (const WardrobeGroup& group : _answer->wardrobe) column->addWidget(_wardrobe(group));
    column->addStretch(1);
    _frame->scroll->replace(content);
}

// Builds one ladder's box: title and amount, then the bar with the next tier, then a button that
// unfolds the tiers. A null next tier is taken to mean that all are earned, and the bar is left
// out.
QWidget* DayzPanelScreen::_ladder(const DayzLadder& ladder) {
    const QString& key = ladder.key;
    const DayzTier* next = ladder.next();
    auto* inner = new QWidget;
    auto* c = new QVBoxLayout(inner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    const QString& title = ladder.title;
    const QString amount =
        ladder.label + QStringLiteral(": ") + amountText(ladder.shown, ladder.unit);
    auto* head = new QHBoxLayout;
    head->addWidget(gamesText(title, 14, palette::text, QFont::DemiBold));
    head->addStretch(1);
    QLabel* shown = gamesText(amount, 12.5, palette::gold);
    shown->setWordWrap(false);
    shown->setObjectName(QStringLiteral("dayz-amount-") + key);
    head->addWidget(shown);
    c->addLayout(head);
    if (!next) {
        QLabel* all =
            gamesText(QStringLiteral("Every milestone on this road is yours."), 12.5, games::good);
        all->setObjectName(QStringLiteral("dayz-all-") + key);
        c->addWidget(all);
    } else {
        c->addWidget(_bar(ladder.progress));
        const QString rarity = next->rarity.label.toUpper();
        const QRgb color = rarityShade(next->rarity.key);
        const QString& nextTitle = next->title;
        const QString tail = QStringLiteral(" at ") + amountText(next->shown, ladder.unit) +
                             QStringLiteral(" · ") + next->label;
        // The same line is passed twice, as markup and as plain words. Title and tail are escaped
        // only in the first, so characters such as "<" in the answer's text show as written.
        QLabel* line = richLine(QStringLiteral("Next: ") + nextTitle.toHtmlEscaped() + u' ' +
                                    coloredText(rarity, color) + tail.toHtmlEscaped(),
                                QStringLiteral("Next: ") + nextTitle + u' ' + rarity + tail, 12.5,
                                palette::muted);
        line->setObjectName(QStringLiteral("dayz-next-") + key);
        c->addWidget(line);
    }
    const bool open = _opened.contains(key);
    auto* toggle = new QPushButton(
        open ? QStringLiteral("Hide")
             : QStringLiteral("%1 of %2 earned").arg(ladder.earned()).arg(ladder.tiers.size()));
    toggle->setObjectName(QStringLiteral("dayz-tiers-") + key);
    toggle->setProperty("kind", QStringLiteral("text"));
    toggle->setCursor(Qt::PointingHandCursor);
    // The capture copies the key although it is a reference here; the ladder it points into is
    // replaced when a new answer arrives.
    connect(toggle, &QPushButton::clicked, this, [this, key] {
        if (_opened.contains(key))
            _opened.remove(key);
        else
            _opened.insert(key);
        // Changing _opened makes the comparison in render fail, which rebuilds the content. Since
        // the open ladders are kept by key, they stay open across reloads.
        render();
    });
    c->addWidget(toggle, 0, Qt::AlignLeft);
    if (open) {
        int i = 0;
        for (const DayzTier& t : ladder.tiers) {
            const bool unlocked = t.unlocked;
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* mark = new QLabel(unlocked ? QStringLiteral("✓") : QString());
            // The fixed width holds the column when there is no tick, so earned and unearned
            // titles line up.
            mark->setFixedWidth(14);
            TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(games::good)}.applyTo(mark);
            row->addWidget(mark, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            const QString& tierTitle = t.title;
            const QString rarity = t.rarity.label.toUpper();
            const QRgb color = rarityShade(t.rarity.key);
            texts->addWidget(richLine(tierTitle.toHtmlEscaped() + u' ' + coloredText(rarity, color),
                                      tierTitle + u' ' + rarity, 13,
                                      unlocked ? palette::text : palette::dim));
            const QString reward =
                t.description + QStringLiteral(" Reward: ") + t.label + rankKeysText(t.rankKeys);
            QLabel* rewardLine = gamesText(reward, 12, palette::muted);
            rewardLine->setObjectName(QStringLiteral("dayz-tier-%1-%2").arg(key).arg(i));
            texts->addWidget(rewardLine);
            row->addLayout(texts, 1);
            c->addLayout(row);
            ++i;
        }
    }
    return _box(inner, games::panelBorder, QStringLiteral("dayz-ladder-") + key);
}

// Builds one group's label and picker. The items carry the values, and the selection is found by
// value and not by position.
QWidget* DayzPanelScreen::_wardrobe(const WardrobeGroup& group) {
    const QString id = group.group;
    const QList<WardrobeItem> items = wardrobeItems(group);
    const QString current = wardrobeValue(group, items);
    auto* box = new QWidget;
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(4);
    auto* label = new QLabel(group.label.toUpper());
    monoStyle(11, QColor::fromRgba(palette::gold), 1.5).applyTo(label);
    c->addWidget(label);
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("wardrobe-") + id);
    for (const WardrobeItem& i : items) {
        const QString text =
            i.rarityText.isEmpty() ? i.label : i.label + QStringLiteral("  ·  ") + i.rarityText;
        if (i.color)
            picker->addItem(QIcon(dot(*i.color)), text, i.value);
        else
            picker->addItem(text, i.value);
        // Colours the entry just added, found as the last index, so it has to follow the addItem
        // above.
        if (i.color)
            picker->setItemData(picker->count() - 1, QColor::fromRgba(*i.color),
                                Qt::ForegroundRole);
    }
    for (int i = 0; i < picker->count(); ++i) {
        if (picker->itemData(i).toString() == current) picker->setCurrentIndex(i);
    }
    // A group without options still lists the two fixed entries but cannot be changed.
    picker->setEnabled(!_busy && !group.options.isEmpty());
    // The activated signal comes from the user's picks, not from setCurrentIndex, so filling the
    // picker sends nothing.
    connect(picker, &QComboBox::activated, this, [this, picker, id, current](int index) {
        const QString value = picker->itemData(index).toString();
        // Picking the entry already selected also raises the signal; this check keeps it from
        // sending a request.
        if (value != current) _choose(id, value);
    });
    c->addWidget(picker);
    return box;
}

}  // namespace zendrel
