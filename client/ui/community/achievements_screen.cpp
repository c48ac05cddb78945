// The achievements page: summary, badge picker, filters, groups of tiles and
// the games progress box.
#include "ui/community/achievements_screen.h"

#include "ui/common/badge_emblem.h"
#include "ui/common/home_routes.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"
#include "ui/community/games_screen.h"
#include "ui/community/progress_panel.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr QRgb gold = 0xFFD3B15A;
constexpr QRgb silver = 0xFFB9C6CF;
constexpr QRgb bronze = 0xFFC98A5A;
constexpr QRgb unearnedBg = 0xFF04120B;
constexpr QRgb earnedBg = 0xFF07160E;
constexpr QRgb hairlineFrame = 0x384E8063;
// Compared with the width of the window, not of the page, so a page in a narrow pane of a wide
// window still gets the wide layout.
constexpr qreal wideFrom = 700;
constexpr int wideTile = 380;

// Style sheets take the alpha here as a whole number up to 255, so hairlineFrame, 0x384E8063,
// comes out as rgba(78,128,99,56).
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

QLabel* oneLine(const QString& text, qreal size, QRgb color, int weight = QFont::Normal) {
    QLabel* label = gamesText(text, size, color, weight);
    // Without wrapping, the label asks for the width of its whole text, so it stays one line high
    // beside its neighbours in a row or flow.
    label->setWordWrap(false);
    return label;
}

// A small label framed in its colour.
QWidget* _Chip(QColor color, QWidget* emblem, const QString& text, const QString& key) {
    auto* chip = new QFrame;
    chip->setObjectName(key);
    chip->setAttribute(Qt::WA_StyledBackground);
    // The name in the selector keeps the frame to the chip itself: QLabel is a QFrame too, so a
    // bare QFrame rule would also draw a border round the label inside.
    chip->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 6px; }")
                            .arg(key, rgba(withAlpha(color, 0.6))));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    if (emblem) row->addWidget(emblem);
    auto* label = new QLabel(text);
    // Plain format shows a text with angle brackets as written, where the automatic one could take
    // it for markup.
    label->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 11), color}.applyTo(label);
    row->addWidget(label);
    chip->setProperty("plain", text);
    return chip;
}

// The circular mark at the left of a tile.
class _Mark : public QWidget {
public:
    _Mark(bool earned, bool underway, QColor accent)
        : _earned(earned), _underway(underway), _accent(accent) {
        setFixedSize(42, 42);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 1.5 wide and reaches 0.75 beyond the ellipse, so an inset of 1 keeps the ring
        // inside the widget.
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor line = _earned ? _accent : QColor::fromRgba(palette::dim);
        p.setPen(QPen(line, 1.5));
        p.setBrush(_earned ? withAlpha(_accent, 0.18) : QColor::fromRgba(palette::background));
        p.drawEllipse(ring);
        // Earned is asked first, so an earned achievement shows the trophy even if it also counts
        // as under way.
        const QString icon = _earned     ? QStringLiteral("emoji_events")
                             : _underway ? QStringLiteral("hourglass_top")
                                         : QStringLiteral("lock");
        // (42 - 20) / 2 = 11 centres the 20 wide icon in the mark.
        p.drawPixmap(11, 11, Icon::pixmap(icon, 20, line, devicePixelRatioF()));
    }

private:
    bool _earned;
    bool _underway;
    QColor _accent;
};

// A badge in the picker (key "pick-badge-" + key), 168 wide.
class _BadgeTile : public QFrame {
public:
    // A null tap makes a tile for reading only: no hand cursor, no check mark at its end and no
    // answer to clicks. The picker uses that for tester badges.
    _BadgeTile(const MemberBadge& badge, const QString& status, bool selected,
               std::function<void()> tap)
        : _tap(std::move(tap)) {
        setObjectName(QStringLiteral("pick-badge-") + badge.key);
        setFixedWidth(168);
        setAttribute(Qt::WA_StyledBackground);
        // A badge without a colour of its own takes the page's gold.
        const QColor color = QColor::fromRgba(badge.color.value_or(gold));
        setStyleSheet(
            QStringLiteral(
                "QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                .arg(objectName(),
                     selected ? rgba(withAlpha(color, 0.12)) : rgba(QColor::fromRgba(unearnedBg)),
                     selected ? rgba(withAlpha(color, 0.7))
                              : rgba(QColor::fromRgba(hairlineFrame))));
        setToolTip(badge.description.isEmpty() ? badge.label : badge.description);
        if (_tap) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        row->addWidget(new BadgeEmblem(badge, 30));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        TextStyle{faceFont(outfitFamilies, 12.5, QFont::DemiBold), QColor::fromRgba(palette::text)}
            .applyTo(label);
        // QLabel does not shorten its text, so it is cut here, and only after the font is applied,
        // as the measure must be made in the font that is drawn. The full label stays in the
        // "plain" property.
        label->setText(QFontMetrics(label->font()).elidedText(badge.label, Qt::ElideRight, 96));
        label->setProperty("plain", badge.label);
        texts->addWidget(label);
        QLabel* state = oneLine(status, 11, selected ? color.rgba() : palette::dim);
        state->setObjectName(QStringLiteral("pick-status-") + badge.key);
        texts->addWidget(state);
        row->addLayout(texts, 1);
        if (_tap) {
            row->addWidget(new Icon(selected ? QStringLiteral("check_circle")
                                             : QStringLiteral("radio_button_unchecked"),
                                    18, selected ? color : QColor::fromRgba(palette::dim)));
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The release must fall inside the tile, so pressing and then dragging off it cancels the
        // tap.
        if (_tap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            _tap();
    }

private:
    std::function<void()> _tap;
};

}  // namespace

// ---- Texts ---------------------------------------------------------------------------

const QList<AchievementShowChip>& achievementShowChips() {
    // Built at the first call and then shared, so the reference stays good. The order here is the
    // order of the chips on the page, and the second field becomes the end of each chip's object
    // name.
    static const QList<AchievementShowChip> chips{
        {AchievementShow::all, QStringLiteral("all"), QStringLiteral("All")},
        {AchievementShow::underway, QStringLiteral("underway"), QStringLiteral("In progress")},
        {AchievementShow::earned, QStringLiteral("earned"), QStringLiteral("Earned")},
        {AchievementShow::notYet, QStringLiteral("notYet"), QStringLiteral("Not yet")},
        {AchievementShow::badges, QStringLiteral("badges"), QStringLiteral("Give badges")},
    };
    return chips;
}

// The filters overlap, except earned and notYet, which split the list between them. An earned
// achievement that gives a badge passes all, earned and badges.
bool passesFilter(AchievementShow filter, const Achievement& a) {
    switch (filter) {
        case AchievementShow::all:
            return true;
        case AchievementShow::underway:
            return a.underway();
        case AchievementShow::earned:
            return a.earnedAt.has_value();
        case AchievementShow::notYet:
            return !a.earnedAt.has_value();
        case AchievementShow::badges:
            return a.badge.has_value();
    }
    return true;
}

// From one percent up the share is told, below that the head count: 12.34 percent gives "12.3% of
// members", while 3 members at 0.4 percent give "3 members". Zero is caught first, so the count
// below is at least worth naming.
QString rarityText(const Achievement& a) {
    if (a.earnedBy == 0) return QStringLiteral("No one yet");
    if (a.percent >= 1) return fmtNum(QVariant(a.percent)) + QStringLiteral("% of members");
    if (a.earnedBy == 1) return QStringLiteral("1 member");
    return QString::number(a.earnedBy) + QStringLiteral(" members");
}

QString progressText(const AchievementProgress& p) {
    // Both numbers go through fmtNum: 1234 of 5000 with the unit "points" reads "1,234 / 5,000
    // points", and without a unit it ends after the goal.
    QString text = fmtNum(QVariant(p.value)) + QStringLiteral(" / ") + fmtNum(QVariant(p.goal));
    if (!p.unit.isEmpty()) text += u' ' + p.unit;
    return text;
}

QRgb rewardColor(const AchievementReward& reward) {
    if (reward.kind == QLatin1String("rank")) {
        if (reward.tier == 3) return gold;
        if (reward.tier == 2) return silver;
        // Any rank tier other than 3 and 2 lands here, so an unknown tier still gets a colour.
        return bronze;
    }
    if (reward.kind == QLatin1String("supply")) return 0xFF3DFFA0;
    return 0xFF8AA194;
}

QString streakLine(const LoginStreak& s) {
    // Both conditions are needed: a streak that is no longer alive, or one of zero days, gets the
    // invitation below. A live one of 5 days with a best of 12 reads "5-day login streak · best
    // 12".
    if (s.alive && s.streak > 0)
        return QString::number(s.streak) + QStringLiteral("-day login streak · best ") +
               QString::number(s.best);
    QString line =
        QStringLiteral("No login streak running: join any Zendrel server today to start one");
    // A best of zero is left out, so a member who never had a streak sees no "(best 0)".
    if (s.best >= 1) line += QStringLiteral(" (best ") + QString::number(s.best) + u')';
    return line + u'.';
}

// The parts are joined by a space, and those after the first bring their own dot, as in "Earned 7
// Mar 2026 · 12% of members · server closed". An achievement not earned yet starts with its
// rarity, without a dot.
QString achievementStatus(const Achievement& a) {
    QStringList parts;
    if (a.earnedAt) {
        parts << QStringLiteral("Earned ") + shortDate(*a.earnedAt);
        // With a count of zero, rarityText would say "No one yet" right after the date it was
        // earned, so it is left out.
        if (a.earnedBy >= 1) parts << QStringLiteral("· ") + rarityText(a);
    } else {
        parts << rarityText(a);
    }
    if (a.retired) parts << QStringLiteral("· server closed");
    return parts.join(u' ');
}

// ---- The tile --------------------------------------------------------------------------

AchievementTile::AchievementTile(const Achievement& a, QWidget* parent)
    : QFrame(parent), _earned(a.earnedAt.has_value()) {
    setObjectName(QStringLiteral("achievement-") + a.key);
    // The badge's own colour goes before the reward's. A badge without a colour falls back to the
    // reward's colour here, while its chip below falls back to gold.
    _accent = QColor::fromRgba(a.badge && a.badge->color ? *a.badge->color : rewardColor(a.reward));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new _Mark(_earned, a.underway(), _accent), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* title = gamesText(a.title, 14, _earned ? palette::text : palette::muted, QFont::Bold);
    title->setObjectName(QStringLiteral("achievement-title-") + a.key);
    column->addWidget(title);
    if (!a.description.isEmpty()) column->addWidget(gamesText(a.description, 12.5, palette::muted));
    // Without progress data the whole line is left out, so the tile has neither bar nor numbers.
    if (a.progress) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new _Bar(a.progress->share(), nullptr, 5, _accent.rgba()), 1);
        QLabel* text = oneLine(progressText(*a.progress), 11.5, palette::muted);
        text->setObjectName(QStringLiteral("progress-") + a.key);
        line->addWidget(text);
        column->addLayout(line);
    }
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 6, 4);
    flow->setContentsMargins(0, 2, 0, 0);
    if (a.reward.kind != QLatin1String("none")) {
        flow->addWidget(_Chip(QColor::fromRgba(rewardColor(a.reward)), nullptr, a.reward.label(),
                              QStringLiteral("reward-") + a.key));
    }
    if (a.badge) {
        flow->addWidget(_Chip(QColor::fromRgba(a.badge->color.value_or(gold)),
                              new BadgeEmblem(*a.badge, 14), QStringLiteral("Badge"),
                              QStringLiteral("badge-of-") + a.key));
    }
    // The status is added whatever the reward and badge are, so this row is not empty even when
    // both chips are left out.
    QLabel* status = oneLine(achievementStatus(a), 11.5, palette::dim);
    status->setObjectName(QStringLiteral("achievement-status-") + a.key);
    flow->addWidget(status);
    column->addWidget(chips);
    row->addLayout(column, 1);
}

void AchievementTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_earned ? withAlpha(_accent, 0.55) : QColor::fromRgba(hairlineFrame), 1));
    p.setBrush(QColor::fromRgba(_earned ? earnedBg : unearnedBg));
    // The half-pixel inset puts the 1 wide pen on the middle of the pixels and inside the widget,
    // so the outline is sharp and not clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- The page --------------------------------------------------------------------------

AchievementsScreen::AchievementsScreen(AppState& state, QWidget* parent)
    : TitledPage(QStringLiteral("Achievements"), nullptr, parent), _state(state) {
    setObjectName(QStringLiteral("achievements-screen"));
    auto* rewards =
        new QPushButton(Icon::pixmap(QStringLiteral("redeem"), 18, themeColor(palette::gold)),
                        QStringLiteral("Rewards"));
    rewards->setObjectName(QStringLiteral("achievements-rewards"));
    rewards->setProperty("kind", QStringLiteral("text"));
    rewards->setCursor(Qt::PointingHandCursor);
    connect(rewards, &QPushButton::clicked, this, [this] { openRewardsScreen(this); });
    addAction(rewards);

    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("achievements-loading"));
    // Equal ends of the range make the bar a running one without a percentage, as the length of
    // the load is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    _spinner = spinner;
    stack->addWidget(spinner, 0, Qt::AlignCenter);

    _failure = new QWidget;
    auto* failure = new QVBoxLayout(_failure);
    failure->addStretch(1);
    _failureText = gamesText(QString(), 13, palette::muted);
    _failureText->setObjectName(QStringLiteral("achievements-error"));
    _failureText->setAlignment(Qt::AlignCenter);
    failure->addWidget(_failureText);
    QPushButton* again =
        sheetButton(QStringLiteral("achievements-retry"), QStringLiteral("Try again"), "text");
    connect(again, &QPushButton::clicked, this, [this] { reload(); });
    failure->addWidget(again, 0, Qt::AlignCenter);
    failure->addStretch(1);
    stack->addWidget(_failure, 1);

    // The list is made once and kept; render swaps only its content. Its refresh runs the same
    // reload as the page's start and the retry button.
    _list = new _RefreshingScroll(QStringLiteral("achievements-list"), [this] { return reload(); });
    stack->addWidget(_list, 1);
    _progress = new ProgressPanel(_state, this);
    // Kept hidden until render places it in the first content; until then it is a bare child of
    // the page outside any layout.
    _progress->hide();
    setBody(body);
    // Must be set before the first render, which chooses between the two tile layouts by it. If
    // the window gets its real width only later, resizeEvent puts it right.
    _wide = wideWindow();
    // Comes after the spinner, the failure view and the list are made, as render sets the
    // visibility of all three.
    render();
    reload();
}

bool AchievementsScreen::wideWindow() const {
    return window() && window()->width() >= wideFrom;
}

void AchievementsScreen::resizeEvent(QResizeEvent* event) {
    TitledPage::resizeEvent(event);
    // Rebuilds only when the window crosses the 700 mark. Going from 900 to 800 changes nothing
    // here, while rendering at each step of a drag would make all tiles anew.
    if (wideWindow() != _wide) {
        _wide = wideWindow();
        render();
    }
}

// The override is the showcase as last tapped or saved on this page and goes before the one the
// board was loaded with. toggle leaves the board's list as it is, so the override has to stay
// after a save until a reload brings a fresh board.
QList<QString> AchievementsScreen::shownKeys() const {
    if (_override) return *_override;
    return _board ? _board->showcase : QList<QString>();
}

QCoro::Task<> AchievementsScreen::reload() {
    // Each call takes the next number and compares it after the wait. If a second reload starts
    // while the first runs, the first holds 1 against a _loadNumber of 2 and its answer is
    // dropped, whichever arrives first.
    const int number = ++_loadNumber;
    _override.reset();
    // A board from before stays on view while the new one loads, since render shows the spinner
    // only when there is neither a board nor an error.
    render();
    // After the wait gone() has to be asked before any field: the screen may have been deleted,
    // and even _loadNumber could not be read then.
    auto got = co_await loadFor(this, _state.backend.achievements());
    // A later reload has taken over.
    if (got.gone() || number != _loadNumber) co_return;
    if (got) {
        _board = std::move(*got);
        _loadError.clear();
    } else {
        // Dropping the board makes render show the failure in place of the list; a board kept here
        // would hide the error, as render looks at the board first.
        _board.reset();
        _loadError = got.error();
    }
    _outcome = true;
    render();
}

// Shows the new choice at once and lets the backend's answer confirm or replace it. The badge is
// taken by value because the first render below puts new tiles in place of the one that was
// tapped, while the save still runs.
QCoro::Task<> AchievementsScreen::toggle(MemberBadge badge) {
    // One save at a time: each sends the whole list of keys, so two at once could overwrite each
    // other.
    if (_busy || !_board) co_return;
    QList<QString> keys = shownKeys();
    const qint64 max = _board->showcaseMax;
    if (keys.contains(badge.key)) {
        keys.removeAll(badge.key);
    } else if (keys.size() >= max) {
        _toast(this, QStringLiteral("Your profile shows up to ") + QString::number(max) +
                         QStringLiteral(" badges. Hide one first."));
        co_return;
    } else {
        keys.append(badge.key);
    }
    // Set before the render, so the tile and the count change without waiting for the backend.
    _override = keys;
    _busy = true;
    render();
    auto got = co_await loadFor(this, _state.backend.setShowcase(keys));
    // Nothing of the screen may be touched once it is gone, not even _busy, so this comes before
    // everything else.
    if (got.gone()) co_return;
    if (got) {
        const QList<QString>& saved = *got;
        // The saved list replaces the guess, as the backend may answer with something other than
        // what was sent.
        _override = saved;
        QList<MemberBadge> shown;
        // A reload may have run during the save and dropped the board, so it is tested again,
        // although it was there when the save began.
        if (_board) {
            // The outer loop runs over the saved keys, so the badges come out in the saved order
            // and not in the order they are owned; a key without an owned badge falls out.
            for (const QString& key : saved) {
                for (const MemberBadge& b : _board->owned) {
                    if (b.key == key) shown << b;
                }
            }
        }
        // Passes the badges on to the application state, which has no other word of the change
        // from this page.
        _state.setMyShowcase(shown);
    } else {
        _override.reset();
        _toast(this, got.error());
    }
    // Cleared before the render, so the saving bar goes away with it and taps are taken again.
    _busy = false;
    render();
}

// Shows one of three views: the list when there is a board, the failure when there is only an
// error text, the spinner otherwise. For the list it builds the whole content anew from the board,
// the filter, the chosen game and the showcase, so whoever changes one of these calls render
// afterwards.
void AchievementsScreen::render() {
    const bool showList = _board.has_value();
    const bool showFailure = !showList && !_loadError.isEmpty();
    _spinner->setVisible(!showList && !showFailure);
    _failure->setVisible(showFailure);
    _list->setVisible(showList);
    // Set only while the failure shows; the label keeps an old text otherwise, but is hidden with
    // its view.
    if (showFailure) _failureText->setText(_loadError);
    // From here on the board is there, which _summary and _badgePicker rely on when they read it
    // without a test.
    if (!showList) return;

    const AchievementBoard& board = *_board;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 24);
    column->setSpacing(12);
    column->addWidget(_summary());
    column->addWidget(_badgePicker());

    auto* filters = new QWidget;
    auto* filterFlow = new FlowLayout(filters, 6, 6);
    filterFlow->setContentsMargins(0, 0, 0, 0);
    for (const AchievementShowChip& c : achievementShowChips()) {
        QPushButton* chip = choiceChip(QStringLiteral("show-") + c.name, c.label);
        chip->setChecked(_filter == c.value);
        // A copy for the handler, which runs long after this loop's c is out of reach.
        const AchievementShow value = c.value;
        connect(chip, &QPushButton::clicked, this, [this, value] {
            _filter = value;
            render();
        });
        filterFlow->addWidget(chip);
    }
    column->addWidget(filters);

    // With a single game there is nothing to choose between, so the row is left out.
    if (board.groups.size() >= 2) {
        auto* games = new QWidget;
        auto* flow = new FlowLayout(games, 6, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        QPushButton* every = choiceChip(QStringLiteral("game-all"), QStringLiteral("Every game"));
        every->setChecked(!_chosen);
        connect(every, &QPushButton::clicked, this, [this] {
            _chosen.reset();
            render();
        });
        flow->addWidget(every);
        for (const AchievementGroup& g : board.groups) {
            QPushButton* chip =
                choiceChip(QStringLiteral("game-") + g.key, g.name + QStringLiteral("  ") +
                                                                QString::number(g.earned) + u'/' +
                                                                QString::number(g.total));
            // An empty choice equals no key, so with "Every game" checked none of these is.
            chip->setChecked(_chosen == g.key);
            // Copied, because g lies inside the board, which a reload replaces while the chip may
            // still be there.
            const QString key = g.key;
            connect(chip, &QPushButton::clicked, this, [this, key] {
                // A second click on the chosen game lifts the choice and goes back to every game.
                if (_chosen == key)
                    _chosen.reset();
                else
                    _chosen = key;
                render();
            });
            flow->addWidget(chip);
        }
        column->addWidget(games);
    }

    bool anyGroup = false;
    for (const AchievementGroup& g : board.groups) {
        if (_chosen && *_chosen != g.key) continue;
        // Points into the board's own items. That holds because the board does not change during
        // this call and the pointers are not kept after it.
        QList<const Achievement*> passing;
        for (const Achievement& a : g.items) {
            if (passesFilter(_filter, a)) passing << &a;
        }
        // A group with nothing to show gets no heading either; anyGroup stays false only if that
        // happens to all of them.
        if (passing.isEmpty()) continue;
        anyGroup = true;
        column->addWidget(_groupHeader(g));
        auto* tiles = new QWidget;
        tiles->setObjectName(QStringLiteral("tiles-") + g.key);
        if (_wide) {
            auto* flow = new FlowLayout(tiles, 10, 10);
            flow->setContentsMargins(0, 0, 0, 0);
            for (const Achievement* a : passing) {
                auto* tile = new AchievementTile(*a);
                tile->setFixedWidth(wideTile);
                // The row places tiles by their size hints: the wrapped height up front.
                tile->setFixedHeight(tile->heightForWidth(wideTile));
                flow->addWidget(tile);
            }
        } else {
            auto* box = new QVBoxLayout(tiles);
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(8);
            for (const Achievement* a : passing) box->addWidget(new AchievementTile(*a));
        }
        column->addWidget(tiles);
        // The column's own spacing of 12 comes on top of this, so the 18 - 12 = 6 added here makes
        // the gap after a group 18.
        column->addSpacing(18 - column->spacing());
    }
    if (!anyGroup) {
        // Reached when the chosen game and the filter together leave nothing; the in-progress
        // filter has a text of its own that points to the games.
        QLabel* none = gamesText(
            _filter == AchievementShow::underway
                ? QStringLiteral("Nothing under way. Every game has something to start on.")
                : QStringLiteral("Nothing here yet."),
            13, palette::muted);
        none->setObjectName(QStringLiteral("achievements-empty"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
    }
    // The progress box lives as long as the page: it keeps its profile.
    column->addWidget(_progress);
    // The constructor hid the box, and a widget hidden that way stays hidden when its new parent
    // is shown.
    _progress->show();
    column->addStretch(1);
    // Comes last: adding the progress box above has already moved it out of the old content, so it
    // is no longer part of what is replaced here.
    _list->replace(content);
}

QWidget* AchievementsScreen::_summary() const {
    const AchievementBoard& board = *_board;
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("achievements-summary"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("QFrame#achievements-summary { background: #07160E;"
                       " border: 1px solid rgba(78,128,99,56); border-radius: 12px; }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new Icon(QStringLiteral("emoji_events"), 34, QColor::fromRgba(gold)), 0,
                   Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* count = new QLabel;
    count->setObjectName(QStringLiteral("achievements-count"));
    // Rich text for the coloured number. Only two numbers are filled in, so nothing needs
    // escaping, and the "plain" property holds the same sentence without markup.
    count->setTextFormat(Qt::RichText);
    TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::text)}.applyTo(count);
    count->setText(QStringLiteral("<b style=\"color:#D3B15A\">%1</b> of %2 achievements")
                       .arg(board.earned)
                       .arg(board.total));
    count->setProperty("plain",
                       QStringLiteral("%1 of %2 achievements").arg(board.earned).arg(board.total));
    column->addWidget(count);
    // An empty board would divide by zero, so it counts as a share of 0; 12 of 48 fills a quarter
    // of the bar.
    column->addWidget(new _Bar(board.total > 0 ? double(board.earned) / double(board.total) : 0,
                               nullptr, 6, gold, 0xFF04120B));
    QLabel* streak = gamesText(streakLine(board.streak), 12.5, palette::muted);
    streak->setObjectName(QStringLiteral("achievements-streak"));
    column->addWidget(streak);
    row->addLayout(column, 1);
    return card;
}

QWidget* AchievementsScreen::_badgePicker() {
    const AchievementBoard& board = *_board;
    const QList<QString> shown = shownKeys();
    QList<MemberBadge> testers, others;
    // The condition picks the list to append to, which keeps the board's order within both. Tester
    // badges are set apart because they cannot be switched.
    for (const MemberBadge& b : board.owned) (b.tester ? testers : others) << b;

    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("badge-picker"));
    auto* column = new QVBoxLayout(picker);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(sectionHeading(QStringLiteral("PROFILE BADGES")));
    // Counts only where there is something to choose; with tester badges alone the limit would
    // mean nothing.
    if (!others.isEmpty()) {
        QLabel* count = oneLine(QString::number(shown.size()) + QStringLiteral(" of ") +
                                    QString::number(board.showcaseMax) + QStringLiteral(" shown"),
                                11.5, palette::muted);
        count->setObjectName(QStringLiteral("badge-count"));
        header->addWidget(count);
    }
    // Shown by the render that toggle makes before its save, and gone with the one after it.
    if (_busy) {
        auto* spin = new QProgressBar;
        spin->setObjectName(QStringLiteral("badge-saving"));
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedSize(40, 3);
        header->addWidget(spin);
    }
    header->addStretch(1);
    column->addLayout(header);
    QString help;
    if (!others.isEmpty()) {
        help = QStringLiteral("Tap a badge to show or hide it on your profile, up to ") +
               QString::number(board.showcaseMax) + u'.';
        if (!testers.isEmpty()) help += QStringLiteral(" Tester badges always show as well.");
    } else {
        help = QStringLiteral(
            "Some achievements give a badge (the Give badges filter shows which). "
            "Your first ones go on your profile by themselves.");
    }
    QLabel* helpText = gamesText(help, 12.5, palette::muted);
    helpText->setObjectName(QStringLiteral("badge-help"));
    column->addWidget(helpText);
    if (!board.owned.isEmpty()) {
        auto* tiles = new QWidget;
        auto* flow = new FlowLayout(tiles, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const MemberBadge& b : testers)
            flow->addWidget(new _BadgeTile(b, QStringLiteral("Always shown"), true, nullptr));
        // The handlers hold the page weakly and test it, so a tap that arrives after the page is
        // deleted does nothing.
        QPointer<AchievementsScreen> self(this);
        for (const MemberBadge& b : others) {
            const bool on = shown.contains(b.key);
            // The badge is captured by value, so the handler does not depend on the board it came
            // from. toggle decides by itself whether the tap shows or hides it, and ignores it
            // during a save.
            flow->addWidget(new _BadgeTile(
                b, on ? QStringLiteral("Shown") : QStringLiteral("Hidden"), on, [self, b] {
                    if (self) self->toggle(b);
                }));
        }
        column->addWidget(tiles);
    }
    return picker;
}

QWidget* AchievementsScreen::_groupHeader(const AchievementGroup& g) const {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("group-") + g.key);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    auto* name = new QLabel;
    name->setTextFormat(Qt::PlainText);
    monoStyle(12, QColor::fromRgba(palette::text), 1.5, QFont::DemiBold).applyTo(name);
    name->setText(g.name.toUpper());
    // Lets a long name give way and be cut, so that the count at the end of the row keeps its
    // place.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    // Counts the whole group, not what passes the filter: with "Earned" chosen, a group with 3
    // tiles on view can still read "3 of 10".
    row->addWidget(
        oneLine(QString::number(g.earned) + QStringLiteral(" of ") + QString::number(g.total), 12,
                palette::muted));
    column->addLayout(row);
    // As in the summary, a group without achievements gives an empty bar instead of a division by
    // zero.
    column->addWidget(new _Bar(g.total > 0 ? double(g.earned) / double(g.total) : 0, nullptr, 3,
                               0xFF1F7C52, 0xFF04120B));
    return header;
}

}  // namespace zendrel
