// The DayZ panel: milestone ladders and the wardrobe.
#include "ui/community/dayz_panel.h"

#include "data/models.h"
#include "ui/common/titled_page.h"
#include "ui/community/games_screen.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

namespace {

const QString autoValue = QStringLiteral("__auto");

QList<QJsonObject> objects(const QJsonValue& v) {
    QList<QJsonObject> out;
    for (const QJsonValue& item : _l(v)) out << _m(item);
    return out;
}

QString colored(const QString& text, QRgb color) {
    return QStringLiteral("<span style=\"color:%1\">%2</span>")
        .arg(QColor::fromRgba(color).name(), text.toHtmlEscaped());
}

QLabel* richLine(const QString& html, const QString& plain, qreal size, QRgb color) {
    QLabel* label = gamesText(QString(), size, color);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setProperty("plain", plain);
    return label;
}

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

QList<WardrobeItem> wardrobeItems(const QJsonObject& group) {
    const QList<QJsonObject> options = objects(group.value(QLatin1StringView("options")));
    const QString wearing = _s(group.value(QLatin1StringView("wearing")));
    QString worn;
    bool found = false;
    for (const QJsonObject& o : options) {
        if (_s(o.value(QLatin1StringView("item"))) == wearing) {
            worn = _s(o.value(QLatin1StringView("label")));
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
    for (const QJsonObject& o : options) {
        const QString item = _s(o.value(QLatin1StringView("item")));
        if (item.isEmpty()) continue;
        const QString rarity = _s(o.value(QLatin1StringView("rarity")));
        items << WardrobeItem{item, _s(o.value(QLatin1StringView("label"))),
                              rarity == QLatin1String("rank")
                                  ? QStringLiteral("from your rank")
                                  : _s(o.value(QLatin1StringView("rarity_label"))),
                              rarityColor(rarity).value_or(0xFF8AA194)};
    }
    return items;
}

QString wardrobeValue(const QJsonObject& group, const QList<WardrobeItem>& items) {
    const QJsonValue chosen = group.value(QLatin1StringView("chosen"));
    if (isNone(chosen)) return autoValue;
    const QString value = _s(chosen);
    for (const WardrobeItem& i : items) {
        if (i.value == value) return value;
    }
    return autoValue;
}

QString rankKeysText(const QJsonValue& rankKeys) {
    const QJsonObject keys = _m(rankKeys);
    if (keys.isEmpty()) return QString();
    const QJsonValue amount = keys.value(QLatin1StringView("amount"));
    return QStringLiteral(" · ") + _s(amount) + QStringLiteral(" Rank Key") +
           (_n(amount) == 1 ? QString() : QStringLiteral("s"));
}

DayzPanelScreen::DayzPanelScreen(AppState& state, GameServer server, QWidget* parent)
    : QWidget(parent), _state(state), _server(std::move(server)) {
    setObjectName(QStringLiteral("dayz-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _placeholder = gamesText(QStringLiteral("Loading your milestones…"), 13, palette::muted);
    _placeholder->setObjectName(QStringLiteral("dayz-placeholder"));
    _placeholder->setAlignment(Qt::AlignCenter);
    column->addWidget(_placeholder, 1);
    _scroll = new _RefreshingScroll(QStringLiteral("dayz-panel"), [this] { return _load(); });
    _scroll->hide();
    column->addWidget(_scroll, 1);
    _foot = gamesText(QString(), 13, games::bad);
    _foot->setObjectName(QStringLiteral("dayz-error"));
    _foot->setContentsMargins(16, 10, 16, 10);
    _foot->setStyleSheet(QStringLiteral("background: #04120B;"));
    _foot->hide();
    column->addWidget(_foot);
    outer->addWidget(new TitledPage(_server.name, body, this));
    _load();
}

QCoro::Task<> DayzPanelScreen::_load() {
    auto got = co_await loadFor(this, _state.backend.dayz(_server.id));
    if (got.gone()) co_return;
    if (got) {
        _answer = std::move(*got);
        _error.clear();
    } else {
        _error = got.error();
    }
    render();
}

QCoro::Task<> DayzPanelScreen::_choose(QString group, QString value) {
    if (_busy) co_return;
    _busy = true;
    render();
    // The automatic choice is no item at all.
    const std::optional<QString> item =
        value == autoValue ? std::nullopt : std::optional<QString>(value);
    auto got = co_await loadFor(this, _state.backend.dayzWardrobe(_server.id, group, item));
    if (got.gone()) co_return;
    _busy = false;
    if (!got) _error = got.error();
    render();
    if (got) co_await _load();
}

QString DayzPanelScreen::_amount(const QJsonValue& value, const QJsonObject& ladder) const {
    return amountText(value, _s(ladder.value(QLatin1StringView("unit"))));
}

void DayzPanelScreen::render() {
    if (!_answer) {
        _placeholder->setText(_error.isEmpty() ? QStringLiteral("Loading your milestones…")
                                               : _error);
        _placeholder->show();
        _scroll->hide();
        _foot->hide();
        return;
    }
    _placeholder->hide();
    _scroll->show();
    _foot->setText(_error);
    _foot->setVisible(!_error.isEmpty());

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 24);
    column->setSpacing(12);
    if (!flag(_answer->value(QLatin1StringView("linked")))) {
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
    for (const QJsonObject& ladder : objects(_answer->value(QLatin1StringView("ladders"))))
        column->addWidget(_ladder(ladder));
    column->addWidget(sectionHeading(QStringLiteral("WARDROBE")));
    column->addWidget(
        gamesText(QStringLiteral("What each new character wears."), 12.5, palette::muted));
    for (const QJsonObject& group : objects(_answer->value(QLatin1StringView("wardrobe"))))
        column->addWidget(_wardrobe(group));
    column->addStretch(1);
    _scroll->replace(content);
}

QWidget* DayzPanelScreen::_ladder(const QJsonObject& ladder) {
    const QString key = _s(ladder.value(QLatin1StringView("key")));
    const QList<QJsonObject> tiers = objects(ladder.value(QLatin1StringView("tiers")));
    std::optional<QJsonObject> next;
    int earned = 0;
    for (const QJsonObject& t : tiers) {
        if (flag(t.value(QLatin1StringView("unlocked"))))
            ++earned;
        else if (!next)
            next = t;
    }
    auto* inner = new QWidget;
    auto* c = new QVBoxLayout(inner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    const QString title = _s(ladder.value(QLatin1StringView("title")));
    const QString amount = _s(ladder.value(QLatin1StringView("label"))) + QStringLiteral(": ") +
                           _amount(ladder.value(QLatin1StringView("shown")), ladder);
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
        c->addWidget(_bar(_n(ladder.value(QLatin1StringView("progress")))));
        const QString rarity = _s(next->value(QLatin1StringView("rarity_label"))).toUpper();
        const QRgb color =
            rarityColor(_s(next->value(QLatin1StringView("rarity")))).value_or(0xFF8AA194);
        const QString nextTitle = _s(next->value(QLatin1StringView("title")));
        const QString tail = QStringLiteral(" at ") +
                             _amount(next->value(QLatin1StringView("shown")), ladder) +
                             QStringLiteral(" · ") + _s(next->value(QLatin1StringView("label")));
        QLabel* line = richLine(QStringLiteral("Next: ") + nextTitle.toHtmlEscaped() + u' ' +
                                    colored(rarity, color) + tail.toHtmlEscaped(),
                                QStringLiteral("Next: ") + nextTitle + u' ' + rarity + tail, 12.5,
                                palette::muted);
        line->setObjectName(QStringLiteral("dayz-next-") + key);
        c->addWidget(line);
    }
    const bool open = _opened.contains(key);
    auto* toggle =
        new QPushButton(open ? QStringLiteral("Hide")
                             : QStringLiteral("%1 of %2 earned").arg(earned).arg(tiers.size()));
    toggle->setObjectName(QStringLiteral("dayz-tiers-") + key);
    toggle->setProperty("kind", QStringLiteral("text"));
    toggle->setCursor(Qt::PointingHandCursor);
    connect(toggle, &QPushButton::clicked, this, [this, key] {
        if (_opened.contains(key))
            _opened.remove(key);
        else
            _opened.insert(key);
        render();
    });
    c->addWidget(toggle, 0, Qt::AlignLeft);
    if (open) {
        int i = 0;
        for (const QJsonObject& t : tiers) {
            const bool unlocked = flag(t.value(QLatin1StringView("unlocked")));
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* mark = new QLabel(unlocked ? QStringLiteral("✓") : QString());
            mark->setFixedWidth(14);
            TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(games::good)}.applyTo(mark);
            row->addWidget(mark, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            const QString tierTitle = _s(t.value(QLatin1StringView("title")));
            const QString rarity = _s(t.value(QLatin1StringView("rarity_label"))).toUpper();
            const QRgb color =
                rarityColor(_s(t.value(QLatin1StringView("rarity")))).value_or(0xFF8AA194);
            texts->addWidget(richLine(tierTitle.toHtmlEscaped() + u' ' + colored(rarity, color),
                                      tierTitle + u' ' + rarity, 13,
                                      unlocked ? palette::text : palette::dim));
            const QString reward = _s(t.value(QLatin1StringView("description"))) +
                                   QStringLiteral(" Reward: ") +
                                   _s(t.value(QLatin1StringView("label"))) +
                                   rankKeysText(t.value(QLatin1StringView("rank_keys")));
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

QWidget* DayzPanelScreen::_wardrobe(const QJsonObject& group) {
    const QString id = _s(group.value(QLatin1StringView("group")));
    const QList<WardrobeItem> items = wardrobeItems(group);
    const QString current = wardrobeValue(group, items);
    auto* box = new QWidget;
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(4);
    auto* label = new QLabel(_s(group.value(QLatin1StringView("label"))).toUpper());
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
        if (i.color)
            picker->setItemData(picker->count() - 1, QColor::fromRgba(*i.color),
                                Qt::ForegroundRole);
    }
    for (int i = 0; i < picker->count(); ++i) {
        if (picker->itemData(i).toString() == current) picker->setCurrentIndex(i);
    }
    picker->setEnabled(!_busy && !_l(group.value(QLatin1StringView("options"))).isEmpty());
    connect(picker, &QComboBox::activated, this, [this, picker, id, current](int index) {
        const QString value = picker->itemData(index).toString();
        if (value != current) _choose(id, value);
    });
    c->addWidget(picker);
    return box;
}

}  // namespace zendrel
