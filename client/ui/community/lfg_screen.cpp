/*
 * Shows the play-together screen with its three tabs, the session cards of the first tab, and the
 * banner over the looking-for-group channel. The data lives in AppState: firstLoad, a repeating
 * timer and the refresh gesture call loadLfg, and rebuild() filters the sessions and syncs one
 * card for each, by id. A card's buttons go through send(), which posts with lfgSessionCall and
 * locks joining and leaving meanwhile. The screen's widgets have to exist before the first
 * rebuild(), which uses their pointers. The banner follows the same state by itself and opens or
 * closes through its height.
 */
#include "ui/community/lfg_screen.h"

#include "data/errors.h"
#include "data/models.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/titled_page.h"
#include "ui/community/lfg_parts.h"
#include "ui/community/lfg_session.h"
#include "ui/community/lfg_tabs.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/icon.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

namespace {

using namespace lfgColor;

// alpha replaces the colour's own opacity here, and the result is cut, not rounded: 0.35 * 255 =
// 89.25 gives 89, and 0.25 * 255 = 63.75 gives 63.
QString alphaCss(QRgb c, qreal alpha) {
    const QColor q = QColor::fromRgba(c);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(q.red())
        .arg(q.green())
        .arg(q.blue())
        .arg(int(alpha * 255));
}

QPushButton* button(const QString& key, const QString& text, const char* kind,
                    const QString& icon = {}, QRgb iconColor = green) {
    QPushButton* b = sheetButton(key, text, kind);
    if (!icon.isEmpty()) b->setIcon(QIcon(Icon::pixmap(icon, 18, QColor::fromRgba(iconColor), 2)));
    return b;
}

// One tab of the bar, underlined in the accent while selected.
class TabButton : public QAbstractButton {
public:
    explicit TabButton(QWidget* parent) : QAbstractButton(parent) {
        // Checkable, but not exclusive: a click toggles just this button, and selectTab() then
        // sets the whole row to match.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(faceFont(outfitFamilies, 14, QFont::DemiBold));
    }
    // The 32 is 16 on each side of the text; the left half is the inset paintEvent draws with, so
    // the two have to change together.
    QSize sizeHint() const override {
        return QSize(32 + fontMetrics().horizontalAdvance(text()), 46);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(QColor::fromRgba(isChecked() ? green : grey));
        p.drawText(rect().adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (isChecked()) p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(green));
    }
};

// One line, cut with an ellipsis where it does not fit.
class _ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Only the painting is shortened. text() stays whole, and LfgBanner::line() returns it uncut.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

}  // namespace

// ---- Navigation ------------------------------------------------------------------------

void pushLfgSession(QWidget* context, qint64 sessionId) {
    PageNavigator* nav = PageNavigator::of(context);
    // Without a navigator for the context nothing is opened, and no page is built that nobody
    // would own.
    if (!nav) return;
    nav->push(new LfgSessionScreen(sessionId, AppScope::read(context)),
              RouteSettings(QStringLiteral("lfg-session")));
}

void pushLfgForm(QWidget* context, std::optional<LfgSession> entry, std::optional<QString> game) {
    PageNavigator* nav = PageNavigator::of(context);
    if (!nav) return;
    nav->push(new LfgEditScreen(AppScope::read(context), std::move(entry), std::move(game)),
              RouteSettings(QStringLiteral("lfg-form")));
}

// ---- LfgSessionCard --------------------------------------------------------------------

LfgSessionCard::LfgSessionCard(LfgSession entry, AppState& state, QWidget* parent)
    : QFrame(parent), _state(state), _entry(std::move(entry)) {
    // The argument has been moved from by now, so the code below reads _entry.
    setObjectName(QStringLiteral("lfg-session-") + QString::number(_entry.id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    // refresh() adds its content to layout(), so the column has to be in place first.
    refresh();
}

// An equal entry keeps its widgets, and with them focus or a press in progress. A changed one
// rebuilds the whole card.
void LfgSessionCard::setEntry(const LfgSession& entry) {
    if (entry == _entry) {
        // Only the distance to the start moves on by itself.
        if (auto* when =
                findChild<QLabel*>(QStringLiteral("lfg-when-") + QString::number(_entry.id)))
            when->setText(lfgWhen(_entry, _state.clock.nowMs()));
        return;
    }
    _entry = entry;
    refresh();
}

// Builds the card's content anew from _entry, the member's roles and _busy. Everything under
// _content is replaced, so pointers to its labels or buttons do not hold across a call; setEntry()
// looks its label up by name each time.
void LfgSessionCard::refresh() {
    const QString id = QString::number(_entry.id);
    const LfgRoles roles = lfgRoles(_entry, _state);
    // The style sheet selects on this property, so it is set before the sheet is applied. The
    // frames inside do not carry it and stay without a border.
    setProperty("lfgBox", true);
    // Only a standing of "joined" turns the border green. A member who is just interested, or a
    // host with no standing, sees the faint white one.
    setStyleSheet(
        QStringLiteral("QFrame[lfgBox=\"true\"] { background: #04120B; border: 1px solid %1;"
                       " border-radius: 8px; }")
            .arg(roles.standing == QLatin1String("joined")
                     ? alphaCss(green, 0.35)
                     : alphaCss(0xFFFFFFFF, double(0x22) / 255)));
    delete _content;
    _content = new QWidget(this);
    layout()->addWidget(_content);
    auto* c = new QVBoxLayout(_content);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);

    auto* tags = new QWidget(_content);
    auto* flow = new FlowLayout(tags, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    auto* game = new QLabel(_entry.game, tags);
    TextStyle{faceFont(outfitFamilies, 15, QFont::DemiBold), QColor::fromRgba(light)}.applyTo(game);
    flow->addWidget(game);
    const LfgStateLook look = lfgState(_entry.state);
    flow->addWidget(_pill(look.label, look.color, QStringLiteral("lfg-state-") + id));
    if (_entry.kind == QLatin1String("event"))
        flow->addWidget(_pill(QStringLiteral("Event"), gold));
    if (!_entry.hosted) flow->addWidget(_pill(QStringLiteral("Not a Zendrel server"), grey));
    if (_entry.hostIsFriend) flow->addWidget(_pill(QStringLiteral("Friend"), green));
    c->addWidget(tags);

    const QString& title = _entry.title;
    if (!title.isEmpty()) c->addWidget(lfgText(title, light, 14, _content));
    QLabel* when = lfgText(lfgWhen(_entry, _state.clock.nowMs()), gold, 13, _content);
    // setEntry() finds the label by this name to update the distance, so both have to build it the
    // same way.
    when->setObjectName(QStringLiteral("lfg-when-") + id);
    c->addWidget(when);
    // The parts end up in one line, for example "2 of 4 players · hosted by you · voice chat".
    QStringList parts{_places(_entry)};
    parts.append(roles.host ? QStringLiteral("hosted by you")
                            : QStringLiteral("hosted by ") + _entry.host.name);
    if (_entry.voice) parts.append(QStringLiteral("voice chat"));
    if (_entry.beginners) parts.append(QStringLiteral("beginners welcome"));
    QLabel* places = lfgText(parts.join(QStringLiteral(" · ")), grey, 13, _content);
    places->setObjectName(QStringLiteral("lfg-places-") + id);
    c->addWidget(places);

    auto* actions = new QWidget(_content);
    auto* row = new FlowLayout(actions, 8, 6);
    row->setContentsMargins(0, 4, 0, 0);
    QPointer<LfgSessionCard> self(this);
    if (!roles.standing && !roles.full) {
        QPushButton* join =
            button(QStringLiteral("lfg-join-") + id, QStringLiteral("I'm in"), "filled");
        // send() calls refresh() while its request is out, so the buttons built then come up
        // disabled.
        join->setEnabled(!_busy);
        connect(join, &QPushButton::clicked, this, [self] {
            if (self) self->send(QStringLiteral("join"), QJsonObject{{"state", "joined"}});
        });
        row->addWidget(join);
    } else if (!roles.standing) {
        QPushButton* interested = button(QStringLiteral("lfg-interested-") + id,
                                         QStringLiteral("Interested"), "outlined");
        interested->setEnabled(!_busy);
        connect(interested, &QPushButton::clicked, this, [self] {
            if (self) self->send(QStringLiteral("join"), QJsonObject{{"state", "interested"}});
        });
        row->addWidget(interested);
    }
    // A host who also has a standing gets neither this tag nor a Leave button, just the hosting
    // tag below.
    if (roles.standing && !roles.host) {
        row->addWidget(_pill(roles.standing == QLatin1String("joined")
                                 ? QStringLiteral("You're in")
                                 : QStringLiteral("You're interested"),
                             green, QStringLiteral("lfg-mine-") + id));
        QPushButton* leave =
            button(QStringLiteral("lfg-leave-") + id, QStringLiteral("Leave"), "text");
        leave->setEnabled(!_busy);
        connect(leave, &QPushButton::clicked, this, [self] {
            if (self) self->send(QStringLiteral("leave"), std::nullopt);
        });
        row->addWidget(leave);
    }
    if (roles.host)
        row->addWidget(
            _pill(QStringLiteral("You're hosting"), green, QStringLiteral("lfg-mine-") + id));
    QPushButton* details =
        button(QStringLiteral("lfg-details-") + id, QStringLiteral("Details"), "text");
    const qint64 sessionId = _entry.id;
    connect(details, &QPushButton::clicked, this,
            [this, sessionId] { pushLfgSession(this, sessionId); });
    row->addWidget(details);
    c->addWidget(actions);
}

// Posts one action for this session and shows the error if it fails. The answer's content is not
// used here: a changed session reaches the card through setEntry().
QCoro::Task<> LfgSessionCard::send(QString action, std::optional<QJsonObject> body) {
    // One request at a time for each card. Without this, a second press during the wait would post
    // again.
    if (_busy) co_return;
    _busy = true;
    refresh();
    auto got = co_await loadFor(
        this, lfgSessionCall(_state, QByteArray("POST"), QJsonValue(_entry.idText), action, body));
    // The card can be deleted during the wait, for instance when its session leaves the list. No
    // member may be touched before this check.
    if (got.gone()) co_return;
    const auto& [answer, error] = *got;
    // Cleared before refresh(), which reads it to decide whether the new buttons are enabled.
    _busy = false;
    refresh();
    if (error) _toast(this, *error);
}

// ---- LfgScreen -------------------------------------------------------------------------

const QStringList LfgScreen::filters = {QStringLiteral("all"), QStringLiteral("now"),
                                        QStringLiteral("planned"), QStringLiteral("events"),
                                        QStringLiteral("mine")};

// A tab outside 0 to 2 is brought into that range. A session, if given, is opened on top of this
// screen once the first load is through.
LfgScreen::LfgScreen(int tab, std::optional<qint64> session, QWidget* context)
    : StateScreen(&AppScope::read(context), context), _state(AppScope::read(context)) {
    reads(aspect::community | aspect::session);
    setObjectName(QStringLiteral("lfg-screen"));
    _tab = std::clamp(tab, 0, 2);
    if (session) setProperty("session", *session);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    _page = new TitledPage(QStringLiteral("Play together"), body, this);
    layout->addWidget(_page);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _unavailable =
        lfgText(QStringLiteral("Looking for Group is being switched on. It will be here "
                               "soon; until then, ask in the looking-for-group channel."),
                grey, 14, body);
    _unavailable->setObjectName(QStringLiteral("lfg-unavailable"));
    static_cast<QLabel*>(_unavailable)->setAlignment(Qt::AlignCenter);
    _unavailable->setContentsMargins(32, 32, 32, 32);
    // This text and _tabsBody share the column; rebuild() shows one or the other, depending on
    // lfgOff.
    column->addWidget(_unavailable, 1);

    _tabsBody = new QWidget(body);
    auto* tabsColumn = new QVBoxLayout(_tabsBody);
    tabsColumn->setContentsMargins(0, 0, 0, 0);
    tabsColumn->setSpacing(0);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("lfg-tabs"));
    auto* tabs = new QHBoxLayout(bar);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    // Index i means the same tab in keys, labels, _tabButtons and _stack. Moving or adding a tab
    // means changing each of them, along with the clamps to 0 and 2 and the _tabButtons[1] in
    // rebuild().
    const char* const keys[] = {"lfg-tab-sessions", "lfg-tab-open", "lfg-tab-requests"};
    const char* const labels[] = {"Sessions", "Open to play", "Game requests"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new TabButton(bar);
        b->setObjectName(QLatin1String(keys[i]));
        b->setText(QLatin1String(labels[i]));
        connect(b, &QAbstractButton::clicked, this, [this, i] { selectTab(i); });
        tabs->addWidget(b);
        _tabButtons.append(b);
    }
    tabs->addStretch(1);
    // Inside a scroll area the row of tabs can be wider than a narrow window without forcing the
    // window to grow. The scroll bars are off, as they would take their room from the 46 pixels of
    // height.
    auto* tabScroll = new QScrollArea;
    tabScroll->setWidget(bar);
    tabScroll->setWidgetResizable(true);
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setFixedHeight(46);
    tabScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { "
                       "background: #04120B; }"));
    tabsColumn->addWidget(tabScroll);
    tabsColumn->addWidget(hairline(_tabsBody));
    _stack = new QStackedWidget(_tabsBody);
    _stack->addWidget(sessionsTab());
    _stack->addWidget(new _OpenToPlayTab(_state, _stack));
    _stack->addWidget(new _RequestsTab(_state, _stack));
    tabsColumn->addWidget(_stack, 1);
    column->addWidget(_tabsBody, 1);
    // Uses the buttons and _stack, so it has to come after both are filled.
    selectTab(_tab);

    // The clock belongs to the state and not to this screen, so the callback checks that the
    // screen is still there.
    QPointer<LfgScreen> self(this);
    _reload = _state.clock.repeating(reloadMs, [self] {
        if (self) self->_state.loadLfg();
    });
    firstLoad(session);
}

LfgScreen::~LfgScreen() = default;

// The session is looked up only after the load, because before it the state may not have the
// session yet. One that is missing then gets a message and no page is opened.
QCoro::Task<> LfgScreen::firstLoad(std::optional<qint64> session) {
    auto got = co_await loadFor(this, _state.loadLfg());
    if (!got || !session) co_return;
    if (!_state.lfgSession(*session)) {
        _toast(this, QStringLiteral("That session is over."));
        co_return;
    }
    pushLfgSession(this, *session);
}

// Builds the tab once, with the list, error and empty text still blank. rebuild() fills them in
// and checks the chip of the current filter.
QWidget* LfgScreen::sessionsTab() {
    auto* content = new QWidget;
    // rebuild() finds the content by this name to renew its insets.
    content->setObjectName(QStringLiteral("lfg-sessions"));
    auto* c = new QVBoxLayout(content);
    c->setSpacing(10);
    c->setContentsMargins(_pagePadding(this));
    c->addWidget(lfgText(QStringLiteral("Start a session when you'd like company, or join one. It "
                                        "works for the Zendrel's own servers and for games played "
                                        "elsewhere, like Sea of Thieves and League of Legends."),
                         grey, 14, content));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton* start = button(QStringLiteral("lfg-new"), QStringLiteral("Start a session"),
                                "filled", QStringLiteral("add"), palette::onAccent);
    connect(start, &QPushButton::clicked, this, [this] { pushLfgForm(this, std::nullopt); });
    buttons->addWidget(start);
    QPushButton* channel =
        button(QStringLiteral("lfg-open-channel"), QStringLiteral("Open the channel"), "outlined",
               QStringLiteral("tag"));
    // The returned task is dropped. A QCoro coroutine starts at once and runs on without it.
    connect(channel, &QPushButton::clicked, this, [this] { openLfgChannel(this, _state); });
    buttons->addWidget(channel);
    buttons->addStretch(1);
    c->addLayout(buttons);

    auto* chips = new QWidget(content);
    auto* flow = new FlowLayout(chips, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // In the same order as filters, since both are read with the same index.
    const char* const labels[] = {"All", "Now", "Planned", "Events", "Mine"};
    for (int i = 0; i < filters.size(); ++i) {
        QPushButton* chip =
            choiceChip(QStringLiteral("lfg-filter-") + filters[i], QLatin1String(labels[i]), chips);
        const QString key = filters[i];
        connect(chip, &QPushButton::clicked, this, [this, key] { setFilter(key); });
        flow->addWidget(chip);
        _filterChips.append(chip);
    }
    c->addWidget(chips);

    _error = lfgText({}, red, 14, content);
    _error->setObjectName(QStringLiteral("lfg-error"));
    c->addWidget(_error);
    _cards = new KeyedList(Qt::Vertical, content);
    _cards->boxLayout()->setSpacing(10);
    c->addWidget(_cards);
    _empty = lfgText({}, grey, 14, content);
    _empty->setObjectName(QStringLiteral("lfg-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setContentsMargins(0, 24, 0, 24);
    c->addWidget(_empty);
    c->addStretch(1);
    QScrollArea* scroll = clearScrollArea(content, nullptr);
    new RefreshGesture(scroll, scroll, [this] { return _state.loadLfg(); });
    return scroll;
}

// Sets every button, not just the old and the new one: a click on the selected tab has just
// unchecked it, and this checks it again.
void LfgScreen::selectTab(int tab) {
    _tab = std::clamp(tab, 0, 2);
    for (int i = 0; i < _tabButtons.size(); ++i) _tabButtons[i]->setChecked(i == _tab);
    _stack->setCurrentIndex(_tab);
    setProperty("tab", _tab);
}

// The key should be one of filters. Another one would check no chip and list every session, as
// lfgFilterShows lets unknown filters through.
void LfgScreen::setFilter(const QString& key) {
    // The chip that was pressed again unchecked itself: the rebuild checks it again.
    _filter = key;
    requestRebuild();
    rebuildNow();
}

void LfgScreen::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    // The insets follow the window's width.
    requestRebuild();
}

// The session ids as text, as rebuild() hands them to sync().
QStringList LfgScreen::listedKeys() const {
    return _cards->keys();
}

// Brings all widgets in line with the state and the chosen filter. It reads everything afresh, so
// it can run again at any time, as it does after a resize.
void LfgScreen::rebuild() {
    const bool off = _state.lfgOff;
    _unavailable->setVisible(off);
    _tabsBody->setVisible(!off);
    // Counts every entry, the member's own included, so it can be one higher than the number in
    // the banner's line, which leaves that one out.
    const qsizetype open = _state.lfgOpenToPlay.size();
    _tabButtons[1]->setText(open >= 1 ? QStringLiteral("Open to play · %1").arg(open)
                                      : QStringLiteral("Open to play"));
    // The tab's width follows its text, so the row has to be laid out again when the count comes,
    // goes or gets longer.
    _tabButtons[1]->updateGeometry();
    for (int i = 0; i < _filterChips.size(); ++i)
        _filterChips[i]->setChecked(filters[i] == _filter);

    if (QWidget* content = findChild<QWidget*>(QStringLiteral("lfg-sessions")))
        content->layout()->setContentsMargins(_pagePadding(this));
    // An error does not clear the list: sessions already in the state stay visible below it.
    _error->setText(_state.lfgError.value_or(QString()));
    _error->setVisible(_state.lfgError.has_value());
    QList<LfgSession> shown;
    for (const LfgSession& e : _state.lfgSessionModels()) {
        if (lfgFilterShows(_filter, e)) shown.append(e);
    }
    AppState& state = _state;
    // The id is the key, so a session that is still listed keeps its card and gets setEntry().
    // That way a card's _busy lasts through a reload that comes in while its request is out.
    _cards->sync(
        shown, [](const LfgSession& e) { return QString::number(e.id); },
        [&state](const LfgSession& e) -> QWidget* { return new LfgSessionCard(e, state); },
        [](QWidget* w, const LfgSession& e) {
            if (auto* card = qobject_cast<LfgSessionCard*>(w)) card->setEntry(e);
        });
    // With an error the empty text stays away, so a failed load does not also claim that nothing
    // is on.
    const bool none = shown.isEmpty() && !_state.lfgError;
    _empty->setVisible(none);
    if (none) {
        // Before the first load an empty list says nothing yet, so that case comes first. Only the
        // "all" filter can tell that nothing is on; under another one there may be sessions it
        // hides.
        _empty->setText(!_state.lfgLoaded ? QStringLiteral("Loading…")
                        : _filter == QLatin1String("all")
                            ? QStringLiteral("Nothing is on right now. Start a session: it takes a "
                                             "few seconds, and it shows in the looking-for-group "
                                             "channel.")
                            : QStringLiteral("Nothing here for that filter."));
    }
}

// ---- LfgBanner -------------------------------------------------------------------------

LfgBanner::LfgBanner(const QString& stream, const QString& topic, QWidget* parent)
    : QWidget(parent), _stream(stream), _topic(topic) {
    setObjectName(QStringLiteral("lfg-banner"));
    setCursor(Qt::PointingHandCursor);
    // A plain QWidget subclass does not paint a style sheet's background or border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    // In a style sheet Qt writes the :: of a class name as --, so this selects zendrel::LfgBanner
    // and leaves the children alone. Renaming the class or its namespace means changing it here
    // too.
    setStyleSheet(
        QStringLiteral("zendrel--LfgBanner { background: %1; border-bottom: 1px solid %2; }")
            .arg(alphaCss(gold, 0.08), alphaCss(gold, 0.25)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(new Icon(QStringLiteral("sports_esports"), 18, QColor::fromRgba(gold), this));
    _line = new _ElidedLabel(this);
    _line->setObjectName(QStringLiteral("lfg-banner-line"));
    // The text's width is ignored, so a long line is cut by the label and does not widen the
    // banner.
    _line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(light)}.applyTo(_line);
    row->addWidget(_line, 1);
    auto* label = new QLabel(QStringLiteral("PLAY TOGETHER"), this);
    monoStyle(10, QColor::fromRgba(gold), 1.5).applyTo(label);
    row->addWidget(label);
    row->addWidget(new Icon(QStringLiteral("chevron_right"), 18, QColor::fromRgba(gold), this));
    // Closed by height and not by hide(): a widget hidden explicitly gets no show event with its
    // parent, and showEvent() is where the banner tries again to find the scope.
    setFixedHeight(0);
    try {
        AppScope::of(this, aspect::community, [this] { refresh(); });
        // Set only after of() has returned. If it throws, the flag stays false and showEvent()
        // makes another attempt.
        _watching = true;
        refresh();
    } catch (const StateError&) {
        // Not under the scope yet: it looks again once shown.
    }
}

// The whole text, even where the label paints it shortened. While the banner is closed this is the
// last text it was given, or empty if there was none.
QString LfgBanner::line() const {
    return _line->text();
}

// Runs on each community change once the banner is watching. The line is worked out only when the
// banner shows, and closing leaves the old text in place.
void LfgBanner::refresh() {
    AppState& state = AppScope::read(this);
    const bool shown = lfgBannerShown(_stream, _topic, state);
    if (shown) {
        const QString text = lfgBannerLine(state);
        _line->setText(text);
        setFixedHeight(40);
    } else {
        setFixedHeight(0);
    }
}

void LfgBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, and without this check each time would register another
    // callback.
    if (_watching) return;
    try {
        AppScope::of(this, aspect::community, [this] { refresh(); });
        _watching = true;
        refresh();
    } catch (const StateError&) {
    }
}

void LfgBanner::mouseReleaseEvent(QMouseEvent* event) {
    // Counts as a click only if the left button is let go inside the banner, so a press can be
    // called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openLfg(this);
}

}  // namespace zendrel
