/*
 * Turns a looking-for-group session into the words, colours, roles and request paths the screens
 * use, and builds the small widgets they share. The functions keep no state of their own: the
 * entry, the current time and the AppState come in as arguments. Overloads that take raw JSON
 * parse it into an LfgSession and pass it to the typed version, so each rule is written once. Two
 * coroutines act on the app: lfgSessionCall checks the id before a request goes to AppState, and
 * openLfgChannel closes pages before it opens the chat.
 */
#include "ui/community/lfg_parts.h"

#include "config.h"
#include "data/errors.h"
#include "data/models.h"
#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/common/home_routes.h"
#include "ui/common/pages.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <coroutine>

namespace zendrel {

namespace {

// lfgBannerShown compares both names with lowercased input, so they have to stay in lower case.
const QString networkSlug = QStringLiteral("zendrel-gaming-network");
const QString lfgTopic = QStringLiteral("looking-for-group");

QString css(QRgb c, qreal alpha = 1.0) {
    const QColor q = QColor::fromRgba(c);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(q.red())
        .arg(q.green())
        .arg(q.blue())
        .arg(int(std::lround(q.alpha() * alpha)));
}

// Halves away from zero, as std::round does.
qint64 nearest(double v) {
    return qint64(std::round(v));
}

// Resumes on the next turn of the event loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    // The timer has no receiver object, so the coroutine resumes even if the widgets it started
    // from are gone. Code after the wait has to check them itself.
    void await_suspend(std::coroutine_handle<> h) {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

QString rgbaCss(QRgb c, qreal alpha) {
    QColor q = QColor::fromRgba(c);
    // Cut, not rounded as in css above: 255 * 0.45 = 114.75 gives 114.
    q.setAlpha(int(q.alpha() * alpha));
    return cssColor(q);
}

LfgStateLook lfgState(const QString& state) {
    using namespace lfgColor;
    if (state == QLatin1String("recruiting")) return {QStringLiteral("Playing now"), green};
    if (state == QLatin1String("in_progress")) return {QStringLiteral("Under way"), green};
    if (state == QLatin1String("starting_soon")) return {QStringLiteral("Starting soon"), gold};
    if (state == QLatin1String("scheduled")) return {QStringLiteral("Planned"), grey};
    if (state == QLatin1String("full")) return {QStringLiteral("Full"), gold};
    if (state == QLatin1String("cancelled")) return {QStringLiteral("Cancelled"), red};
    return {QStringLiteral("Over"), darkGrey};
}

QString _two(qint64 n) {
    return QString::number(n).rightJustified(2, u'0');
}

QString lfgTime(qint64 ms) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate d = t.date();
    // An invalid date has day of week 0, which would index before the start of days, so this check
    // comes before the lookups. Valid weekdays and months count from 1, hence the - 1.
    if (!d.isValid()) return QString();
    return QLatin1String(days[d.dayOfWeek() - 1]) + u' ' + QString::number(d.day()) + u' ' +
           QLatin1String(months[d.month() - 1]) + QStringLiteral(", ") + _two(t.time().hour()) +
           u':' + _two(t.time().minute());
}

// Minutes are rounded first and the unit is chosen from the result: 59.5 minutes become 60 and
// read "in 1 h", and 90 minutes are 1.5 hours and read "in 2 h".
QString lfgAway(qint64 ms, qint64 nowMs) {
    // The start is the service's: the difference may not fit 64 bits, and
    // need not be exact that far off.
    const qint64 m = nearest((double(ms) - double(nowMs)) / 60000.0);
    // A start in the past makes m negative and ends here too, as does one less than half a minute
    // away.
    if (m < 1) return QStringLiteral("now");
    if (m < 60) return QStringLiteral("in %1 min").arg(m);
    // Days begin at 36 hours: 2159 minutes still read "in 36 h", while 2160 are 1.5 days and read
    // "in 2 days".
    if (m >= 2160) return QStringLiteral("in %1 days").arg(nearest(double(m) / 1440.0));
    return QStringLiteral("in %1 h").arg(nearest(double(m) / 60.0));
}

QString lfgWhen(const LfgSession& entry, qint64 nowMs) {
    // An entry without a start returns here, so its repeat is not shown.
    if (!entry.startsAt) return QStringLiteral("Playing now");
    QString text = lfgTime(*entry.startsAt);
    const QString away = lfgAway(*entry.startsAt, nowMs);
    // A start that has been reached shows its date and time with no distance behind it.
    if (away != QLatin1String("now")) text += QStringLiteral(" · ") + away;
    if (entry.repeat == QLatin1String("weekly")) text += QStringLiteral(" · every week");
    return text;
}

QString lfgWhen(const QJsonObject& entry, qint64 nowMs) {
    return lfgWhen(LfgSession::fromJson(entry), nowMs);
}

// With a capacity below 1 only the players are counted: 3 players and capacity 0 read "3 playing".
QString _places(const LfgSession& entry) {
    QString text = entry.capacity < 1
                       ? QStringLiteral("%1 playing").arg(entry.players)
                       : QStringLiteral("%1 of %2 players").arg(entry.players).arg(entry.capacity);
    if (entry.interested >= 1) text += QStringLiteral(" · %1 interested").arg(entry.interested);
    return text;
}

QString _places(const QJsonObject& entry) {
    return _places(LfgSession::fromJson(entry));
}

// Without a snapshot, or without a host id in the entry, host stays false. A host counts as in
// whatever their standing, and full follows the entry's state, not its player count.
LfgRoles lfgRoles(const LfgSession& entry, const AppState& state) {
    LfgRoles r;
    r.host = state.snapshot && entry.host.id && *entry.host.id == state.snapshot->me.userId;
    r.standing = entry.mine;
    r.full = entry.state == QLatin1String("full");
    r.in = r.standing == QLatin1String("joined") || r.host;
    return r;
}

LfgRoles lfgRoles(const QJsonObject& entry, const AppState& state) {
    return lfgRoles(LfgSession::fromJson(entry), state);
}

QString pathSegment(const QJsonValue& id) {
    const QString text = _str(id);
    if (text == QLatin1StringView(".") || text == QLatin1StringView("..")) {
        throw ArgumentError(QStringLiteral("not an id: \"%1\"").arg(text));
    }
    // A slash is encoded as well: "a/b" becomes "a%2Fb" and stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Only the id is encoded. The action goes in as it stands, so it has to be a fixed word such as
// "join".
QString lfgPath(const QJsonValue& id, const QString& action) {
    QString path = QStringLiteral("/api/lfg/") + pathSegment(id);
    if (!action.isEmpty()) path += u'/' + action;
    return path;
}

// All arguments but state are taken by value, because the coroutine needs them after the caller's
// temporaries are gone. state is a reference and must outlive the call.
QCoro::Task<LfgAnswer> lfgSessionCall(AppState& state, QByteArray method, QJsonValue id,
                                      QString action, std::optional<QJsonObject> body) {
    QString path;
    try {
        path = lfgPath(id, action);
    } catch (const ArgumentError&) {
        co_return LfgAnswer{std::nullopt, friendlyError(std::current_exception())};
    }
    co_return co_await state.lfgCall(method, path, body);
}

// A session with a sent start that is starting soon passes both "now" and "planned"; in progress,
// it passes "now" but not "planned". A filter not named here, such as "all", lets every entry
// through.
bool lfgFilterShows(const QString& filter, const LfgSession& entry) {
    if (filter == QLatin1String("now")) {
        return !entry.startSent || entry.state == QLatin1String("in_progress") ||
               entry.state == QLatin1String("starting_soon");
    }
    if (filter == QLatin1String("planned"))
        return entry.startSent && entry.state != QLatin1String("in_progress");
    if (filter == QLatin1String("events")) return entry.kind == QLatin1String("event");
    if (filter == QLatin1String("mine")) return entry.mine.has_value();
    return true;
}

bool lfgFilterShows(const QString& filter, const QJsonObject& entry) {
    return lfgFilterShows(filter, LfgSession::fromJson(entry));
}

// Case does not matter in either name, and the topic is trimmed as well. Until the sessions have
// loaded, the banner stays off.
bool lfgBannerShown(const QString& stream, const QString& topic, const AppState& state) {
    return lower(trimWhite(topic)) == lfgTopic && lower(stream) == networkSlug && state.lfgLoaded &&
           !state.lfgOff;
}

// Sessions lead and open members are added: 3 sessions and 2 other members read "3 sessions open ·
// 2 open to playing". The member's own entry is not counted, so if it is the only one and no
// session is on, the last line shows.
QString lfgBannerLine(const AppState& state) {
    const qsizetype s = state.lfgSessions.size();
    qsizetype o = 0;
    for (const LfgOpen& e : state.lfgOpenToPlayModels()) {
        if (!e.mine) ++o;
    }
    if (s >= 1) {
        QString line =
            s == 1 ? QStringLiteral("1 session open") : QStringLiteral("%1 sessions open").arg(s);
        if (o >= 1) line += QStringLiteral(" · %1 open to playing").arg(o);
        return line;
    }
    if (o == 1) return QStringLiteral("1 person is open to playing");
    if (o >= 2) return QStringLiteral("%1 people are open to playing").arg(o);
    return QStringLiteral("Nothing on yet: start a session and it shows here.");
}

QLabel* _pill(const QString& text, QRgb color, const QString& key) {
    auto* pill = new QLabel(text.toUpper());
    if (!key.isEmpty()) pill->setObjectName(key);
    monoStyle(9.5, QColor::fromRgba(color), 1.0).applyTo(pill);
    pill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3;"
                                       " border-radius: 4px; padding: 2px 6px; }")
                            .arg(css(color), css(color, 0.10), css(color, 0.45)));
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

// The layout makes content a child of the box. The box itself has no parent yet, so the caller has
// to place it.
QWidget* _box(QWidget* content, const QString& key, QRgb border) {
    auto* box = new QFrame;
    box->setObjectName(key);
    // Keys carry the service's texts, so the panel is picked out by a
    // property: its border stays off the frames inside it.
    box->setProperty("lfgBox", true);
    box->setStyleSheet(
        QStringLiteral("QFrame[lfgBox=\"true\"] { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }")
            .arg(css(0xFF04120B), css(border)));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(content);
    return box;
}

// In the wide layout 332 of the width is not the page's. A window of 1280 leaves 948, so each side
// gets (948 - 820) / 2 = 64. Up to 860 the sides are just the inset.
QMargins _pagePadding(qreal windowWidth, bool wide, int inset) {
    const qreal w = wide ? windowWidth - 332 : windowWidth;
    const int side = w > 860 ? int((w - 820) / 2) : inset;
    return QMargins(side, inset, side, inset);
}

QMargins _pagePadding(const QWidget* context, int inset) {
    const QWidget* window = context ? context->window() : nullptr;
    // Without a context the width is 0, far below 860, so the plain inset applies on all sides.
    const qreal width = window ? window->width() : 0;
    return _pagePadding(width, wideLayout(context), inset);
}

QLabel* lfgHeading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text.toUpper(), parent);
    QFont f = faceFont(outfitFamilies, 12, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    TextStyle{f, QColor::fromRgba(lfgColor::gold)}.applyTo(l);
    l->setContentsMargins(0, 14, 0, 4);
    return l;
}

QLabel* lfgText(const QString& text, QRgb color, qreal size, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    // The label would otherwise guess the format, and text from the service that looks like markup
    // would be rendered instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, size), QColor::fromRgba(color)}.applyTo(l);
    return l;
}

QCoro::Task<> openLfgChannel(QWidget* context, AppState& state) {
    const ServerDef* network = nullptr;
    for (const ServerDef& s : servers) {
        if (s.slug == networkSlug) network = &s;
    }
    const std::optional<ChannelNarrow> channel =
        network ? state.channel(*network, lfgTopic) : std::nullopt;
    if (!channel) {
        _toast(context, QStringLiteral("The looking-for-group channel isn't in your list."));
        co_return;
    }
    // Guarded, because the navigator can be deleted while this coroutine waits.
    QPointer<PageNavigator> nav = PageNavigator::of(context);
    if (!nav) co_return;
    const Narrow narrow = *channel;
    // The pages open go, but those the member wrote in; in the narrow layout
    // the channel's page, when it is the open one, stays and comes back.
    int keep = 0;
    if (!wideLayout(context) && state.narrow && *state.narrow == narrow) {
        // Searches from the top down and stops at the first chat page. Index 0 is left out, so
        // keep == 0 can mean "none".
        for (int i = nav->depth() - 1; i > 0 && !keep; --i) {
            if (nav->nameAt(i) == QLatin1String("chat")) keep = i;
        }
    }
    closeUnwrittenPages(nav, keep);
    // The kept chat page is now on top, so the channel is already in view. If a page still lies
    // over it, the chat is opened anew below.
    if (keep && nav->depth() == keep + 1) co_return;
    // The context may be on one of the pages just closed, so after this turn only nav, once
    // checked, is used to find a widget.
    co_await NextTurn{};
    if (!nav) co_return;
    state.selectServer(networkSlug);
    // From the page on top: over a page the member wrote in, or the home.
    QWidget* from = nav->currentPage() ? nav->currentPage() : nav.data();
    co_await HomeNavigation::openChat(from, narrow);
}

}  // namespace zendrel
