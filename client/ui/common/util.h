#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace zendrel {

// A number for people: "," between groups of three, one decimal only when it
// is not zero ("1,234.6", "999.96" gives "1,000"). A text is read as a
// decimal number; what cannot be read, and what is not finite, gives "0".
QString fmtNum(const QVariant& value);
QString fmtNum(const QJsonValue& value);

// Shown in place of a date for a time the calendar cannot hold.
extern const QString unknownDateText;
// Whether a time is one the calendar holds: within 100,000,000 days of the
// epoch. Dates past it are shown as unknownDateText.
bool dateInRange(qint64 msSinceEpoch);

// "7 Mar 2026" (local date; without the year when year is false).
QString shortDate(qint64 msSinceEpoch, bool year = true);
// "7 Mar 2026, 09:05" (local, 24-hour clock).
QString dateTime(qint64 msSinceEpoch);
// Until when a sanction lasts: "permanently", "until 14:30" today or
// "until 7 Mar, 14:30" on another day. A number, a text of digits or nothing.
QString untilText(const QVariant& expiry, qint64 nowMs);

// The value as a JSON object when it is one, else an empty one.
QJsonObject jMap(const QJsonValue& value);
QVariantMap jMap(const QVariant& value);

// Awaits operation; an error text it answers is toasted while context is still open.
QCoro::Task<> _report(QWidget* context, QCoro::Task<std::optional<QString>> operation);

// Toasts the outcome of a step that a screen started and whose dialog may
// have outlived it: from screen while it is open, else at fallback (the
// overlay layer the dialog was on); nowhere when neither is there.
void toastOutcome(QWidget* screen, QWidget* fallback, const QString& text);

// Puts text on the clipboard, then toasts toastText while context is still open.
QCoro::Task<> copyText(QWidget* context, QString text, QString toastText);

// Whether a link may be handed to the system: only http and https (with a
// host) and mailto. Links in messages come from other people, and any other
// scheme would start whatever program the desktop has for it.
bool isOpenableLink(const QUrl& url);
// What is handed to the system for an openable link: a mailto link keeps only
// its address, subject and body (never an attach= or the like that the mail
// program would act on); other links as they are.
QUrl linkToHandOn(const QUrl& url);
// Opens url in the system's browser or mail program. A link of another kind,
// or one that could not be opened, is toasted as "Couldn't open <url>" while
// context is still open. Answers whether it was handed on.
bool openLink(QWidget* context, const QUrl& url);
// The address of path on the website at base, resolved against it; none
// when it would lead off the site (another scheme, host or port).
std::optional<QUrl> siteUrl(const QString& path, const QString& base);
// Opens path on the website; one that would lead off it is refused, logged
// and toasted like a link that could not be opened.
QCoro::Task<> openSite(QWidget* context, QString path);

// The topic label of a message: one line in capitals, at most 260 wide.
class TopicPill : public QWidget {
    Q_OBJECT

public:
    explicit TopicPill(const QString& topic, QWidget* parent = nullptr);
    const QString& topic() const { return _topic; }
    // What is drawn: the topic in capitals, cut with an ellipsis to fit.
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _topic;
};

// The unread-count pill: red for mentions and direct messages, deep green
// otherwise; "99+" from 100.
class CountBadge : public QWidget {
    Q_OBJECT

public:
    CountBadge(int count, bool mention, QWidget* parent = nullptr);
    void setCount(int count, bool mention);
    QString text() const;
    QColor background() const;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _count;
    bool _mention;
    // Measured once per text and font: lists place their badges on every update.
    mutable QSize _hint;
};

}  // namespace zendrel
