/*
 * Turns numbers, times and JSON values into what the interface shows, decides which links the
 * desktop gets, tells outcomes as toasts, and draws the topic pill and the unread badge. A link
 * passes isOpenableLink and then linkToHandOn before it is opened; a path on the website is first
 * resolved and checked by siteUrl. Helpers that toast look first whether the asking widget is
 * still there, since it can close before the outcome is known.
 */
#include "ui/common/util.h"

#include "config.h"
#include "data/app_log.h"
#include "data/text_util.h"
#include "ui/kit/frame.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zendrel {

namespace {

const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString dayMonth(const QDate& d) {
    // month() counts from 1 and is 0 for an invalid date, so d must be valid here; March reads
    // index 2.
    return QString::number(d.day()) + QLatin1Char(' ') + QLatin1String(monthNames[d.month() - 1]);
}

QString hourMinute(const QTime& t) {
    return QStringLiteral("%1:%2")
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// A bool is not among these: fmtNum then reads its text, "true", finds no number in it and gives
// "0".
bool isNumberType(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            return true;
        default:
            return false;
    }
}

QString groupThousands(const QString& digits) {
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // n - i counts the digits from this one to the end. In "1234" the comma goes in at i = 1,
        // where 3 are left; i > 0 keeps "123" from starting with one.
        if (i > 0 && (n - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

}  // namespace

const QString unknownDateText = QStringLiteral("unknown date");

// Dates further than 100 000 000 days from the epoch are not shown.
constexpr qint64 maxDateMs = 100'000'000LL * 86'400'000LL;

bool dateInRange(qint64 ms) {
    return ms >= -maxDateMs && ms <= maxDateMs;
}

QString fmtNum(const QVariant& value) {
    double x = 0;
    if (isNumberType(value)) {
        x = value.toDouble();
    } else {
        bool ok = false;
        x = trimWhite(value.toString()).toDouble(&ok);
        if (!ok) x = 0;
    }
    if (!std::isfinite(x)) return QStringLiteral("0");
    double a = std::fabs(x);
    double i = std::trunc(a);
    // Halves away from zero; a fraction that rounds to ten carries.
    int t = int(std::round((a - i) * 10));
    // 999.96 has i = 999 and 0.96 * 10 = 9.6, which rounds to 10, so it becomes 1000 with no
    // decimal. 1234.56 gives 5.6, rounded to 6, and stays below the carry.
    if (t == 10) {
        i += 1;
        t = 0;
    }
    QString text = x < 0 ? QStringLiteral("-") : QString();
    // Format 'f' with no decimals writes plain digits even for large values; an exponent would
    // break the grouping.
    text += groupThousands(QString::number(i, 'f', 0));
    if (t >= 1 && t <= 9) text += QLatin1Char('.') + QString::number(t);
    return text;
}

QString fmtNum(const QJsonValue& value) {
    // A JSON null becomes a variant without a readable number, so it ends as "0".
    return fmtNum(value.toVariant());
}

QString shortDate(qint64 ms, bool year) {
    // Tested before the conversion, so that QDateTime is asked only for times within the limit.
    if (!dateInRange(ms)) return unknownDateText;
    const QDate d = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
    if (!d.isValid()) return unknownDateText;
    QString text = dayMonth(d);
    if (year) text += QLatin1Char(' ') + QString::number(d.year());
    return text;
}

QString dateTime(qint64 ms) {
    if (!dateInRange(ms)) return unknownDateText;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    if (!t.isValid()) return unknownDateText;
    return shortDate(ms) + QStringLiteral(", ") + hourMinute(t.time());
}

QString untilText(const QVariant& expiry, qint64 nowMs) {
    const QString permanently = QStringLiteral("permanently");
    qint64 ms = 0;
    if (isNumberType(expiry)) {
        double v = expiry.toDouble();
        // The limit is tested on the double, because casting one beyond the range of qint64 is
        // undefined.
        if (!std::isfinite(v) || std::fabs(v) > double(maxDateMs)) return permanently;
        ms = qint64(v);
    } else {
        bool ok = false;
        // A missing expiry has an empty text, which does not parse, so it reads as permanent, as
        // does a text with decimals.
        ms = expiry.toString().toLongLong(&ok);
        if (!ok) return permanently;
    }
    // An expiry past the calendar's end is, for all purposes, never.
    if (!dateInRange(ms)) return permanently;
    // Both times are turned into local ones, so "today" is the member's own day: at 23:50 an
    // expiry 20 minutes away already names the next date.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime);
    const QString time = hourMinute(at.time());
    if (at.date() == now.date()) return QStringLiteral("until ") + time;
    return QStringLiteral("until ") + dayMonth(at.date()) + QStringLiteral(", ") + time;
}

QJsonObject jMap(const QJsonValue& value) {
    return value.isObject() ? value.toObject() : QJsonObject();
}

QVariantMap jMap(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
    if (value.typeId() == QMetaType::QJsonObject) return value.toJsonObject().toVariantMap();
    // Goes through the overload above, so a JSON value that is not an object gives an empty map.
    if (value.typeId() == QMetaType::QJsonValue) return jMap(value.toJsonValue()).toVariantMap();
    return {};
}

// No text from the operation means success and nothing is shown. context itself is not touched
// after the wait, as it may be deleted by then; only the place taken from it beforehand is asked.
QCoro::Task<> _report(QWidget* context, QCoro::Task<std::optional<QString>> operation) {
    // Told where the member is: where it was asked, or the window when that went.
    const AskedFrom place(context);
    const std::optional<QString> error = co_await operation;
    if (!error) co_return;
    if (QWidget* at = place.get()) _toast(at, *error);
}

void toastOutcome(QWidget* screen, QWidget* fallback, const QString& text) {
    if (QWidget* at = stillOpen(screen) ? screen : fallback) _toast(at, text);
}

QCoro::Task<> copyText(QWidget* context, QString text, QString toastText) {
    QPointer<QWidget> screen(context);
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    if (stillOpen(screen)) _toast(screen, toastText);
    // Nothing is awaited, so the copy and the toast are done by the time the call returns; this
    // line is what makes the function a coroutine.
    co_return;
}

bool isOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = lower(url.scheme());
    // A mailto address has no host; its path holds the recipient, so that is what must not be
    // empty.
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QUrl linkToHandOn(const QUrl& url) {
    if (lower(url.scheme()) != QLatin1String("mailto")) return url;
    QUrl out;
    out.setScheme(QStringLiteral("mailto"));
    // Read and written in encoded form, so an escaped character such as %3F does not turn into a
    // separator on the way.
    out.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    QStringList kept;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // The key is decoded and lowered for the comparison only; the item is kept as it was
        // written. "Subject=Hi&attach=x&body=Yo" leaves "Subject=Hi&body=Yo", and cc or bcc are
        // dropped too.
        const QString key = lower(QUrl::fromPercentEncoding(item.section(u'=', 0, 0).toUtf8()));
        if (key == QLatin1String("subject") || key == QLatin1String("body")) kept << item;
    }
    if (!kept.isEmpty()) out.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    return out;
}

bool openLink(QWidget* context, const QUrl& url) {
    QPointer<QWidget> screen(context);
    const bool allowed = isOpenableLink(url);
    if (!allowed) {
        logWarn(QStringLiteral("ui"), QStringLiteral("refused to open a link of scheme \"") +
                                          url.scheme() + QLatin1Char('"'));
    }
    // A refused link stops at the first operand and is not handed on. Refusal and a failed opening
    // then share the toast below; only a refusal is logged here.
    if (allowed && QDesktopServices::openUrl(linkToHandOn(url))) return true;
    if (stillOpen(screen)) {
        _toast(screen, QStringLiteral("Couldn't open ") + url.toString(QUrl::FullyEncoded));
    }
    return false;
}

std::optional<QUrl> siteUrl(const QString& path, const QString& base) {
    const QUrl site(base);
    // Resolved before it is checked: "/a" stays on the site, while "//other/a" keeps the scheme
    // but replaces the host, and a full address replaces the whole base.
    const QUrl url = site.resolved(QUrl(path));
    // Fills in the scheme's usual port, so an https address without a port equals one that says
    // 443.
    const auto portOf = [](const QUrl& u) {
        return u.port(u.scheme() == QLatin1String("https")  ? 443
                      : u.scheme() == QLatin1String("http") ? 80
                                                            : -1);
    };
    if (!url.isValid() || url.scheme() != site.scheme() ||
        url.host().compare(site.host(), Qt::CaseInsensitive) != 0 || portOf(url) != portOf(site) ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<> openSite(QWidget* context, QString path) {
    if (const std::optional<QUrl> url = siteUrl(path, siteBase)) {
        // The answer can be dropped, since openLink toasts its own failures.
        openLink(context, *url);
        co_return;
    }
    // A link from elsewhere (a notice's) that would leave the website.
    logWarn(QStringLiteral("ui"),
            QStringLiteral("refused to open a link off the website: ") + path);
    if (stillOpen(context)) _toast(context, QStringLiteral("Couldn't open ") + path);
}

// --- TopicPill

namespace {

constexpr int pillMaxWidth = 260;

TextStyle pillStyle() {
    QColor gold = QColor::fromRgba(palette::gold);
    gold.setAlphaF(0.8f);
    return monoStyle(10, gold, 0.6);
}

}  // namespace

TopicPill::TopicPill(const QString& topic, QWidget* parent) : QWidget(parent), _topic(topic) {
    setFont(pillStyle().font);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setToolTip(topic);
}

QString TopicPill::shownText() const {
    QFontMetrics fm(font());
    // The 12 are the 6 that paintEvent leaves free on each side, so the text gets at most 248.
    return fm.elidedText(_topic.toUpper(), Qt::ElideRight, pillMaxWidth - 12);
}

QSize TopicPill::sizeHint() const {
    QFontMetrics fm(font());
    const QString shown = shownText();
    // A cut topic takes the whole width, so its ellipsis sits at the edge.
    int w = shown == _topic.toUpper() ? std::min(pillMaxWidth, fm.horizontalAdvance(shown) + 12)
                                      : pillMaxWidth;
    return QSize(w, fm.height() + 2);
}

void TopicPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor back = QColor::fromRgba(palette::gold);
    back.setAlphaF(0.1f);
    QRectF box = QRectF(rect()).adjusted(0, 0, 0, 0);
    box.setWidth(std::min<qreal>(box.width(), pillMaxWidth));
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    p.fillPath(path, back);
    p.setPen(pillStyle().color);
    QFontMetrics fm(font());
    // A layout can give less than the hint, so the topic is cut again to the real width; shownText
    // answers for the full width.
    const QString shown = fm.elidedText(_topic.toUpper(), Qt::ElideRight, int(box.width()) - 12);
    p.drawText(box.adjusted(6, 1, -6, -1), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// --- CountBadge

CountBadge::CountBadge(int count, bool mention, QWidget* parent)
    : QWidget(parent), _count(count), _mention(mention) {
    setFont(faceFont(outfitFamilies, 11, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CountBadge::setCount(int count, bool mention) {
    if (count == _count && mention == _mention) return;
    // Must come before the fields change, as text() reads the old count. Going from 120 to 150
    // shows "99+" both times and needs only a repaint; 9 to 10 needs a new measure.
    bool resized = text() != (count < 100 ? QString::number(count) : QStringLiteral("99+"));
    _count = count;
    _mention = mention;
    if (resized) {
        _hint = QSize();
        updateGeometry();
    }
    update();
}

QString CountBadge::text() const {
    return _count < 100 ? QString::number(_count) : QStringLiteral("99+");
}

QColor CountBadge::background() const {
    return QColor::fromRgba(_mention ? palette::red : palette::deepGreen);
}

QSize CountBadge::sizeHint() const {
    // An empty size means not measured yet. The least measure of 18 each way keeps a measured one
    // from looking empty.
    if (_hint.isEmpty()) {
        QFontMetrics fm(font());
        _hint =
            QSize(std::max(18, fm.horizontalAdvance(text()) + 12), std::max(18, fm.height() + 2));
    }
    return _hint;
}

void CountBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The hint was measured in the old font, so it is dropped before the layout asks again.
        _hint = QSize();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void CountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // At the least size of 18 by 18 a radius of 9 makes a full circle; wider counts become a pill.
    path.addRoundedRect(QRectF(rect()), 9, 9);
    p.fillPath(path, background());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace zendrel
