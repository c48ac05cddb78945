#pragma once

#include "data/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace zendrel {

// One server-sent event: its name ("message" when it named none) and its data,
// decoded as JSON, or the raw text when the data is not JSON.
struct RealtimeEvent {
    QString name;
    QJsonValue value;

    bool operator==(const RealtimeEvent&) const = default;
};

// Turns the bytes of a server-sent-events body into events. Bytes may arrive
// split anywhere: inside a UTF-8 character, inside a line, or between the CR
// and LF of one line end.
class EventStreamParser {
public:
    // Bound on one line and on the data of one event, in UTF-16 units. Live
    // events are small notices (a changed room list is the largest, a few KiB
    // for a big server), so a line or an event this long is a broken stream,
    // not one to keep in memory until it perhaps ends.
    static constexpr qsizetype maxLength = 1024 * 1024;

    // The events that this chunk completes, in order. Malformed UTF-8, or a
    // line or event data over maxLength, throws FormatError; the parser is of
    // no further use after that. Events the chunk completed before the fault
    // are answered first, and the fault is kept for check().
    std::vector<RealtimeEvent> feed(QByteArrayView bytes);

    // Throws the FormatError that the last feed kept behind its events.
    void check() const;

    // The body ended. An event that no empty line closed is dropped; a UTF-8
    // character cut off by the end throws FormatError.
    void finish();

private:
    QByteArray _pendingBytes;  // the start of a UTF-8 character cut by the chunk's end
    QString _line;             // the start of a line not yet ended
    bool _afterCr = false;     // the last chunk ended a line with CR; a leading LF belongs to it
    QString _name = QStringLiteral("message");
    QString _data;
    std::optional<FormatError> _broken;

    std::vector<RealtimeEvent> _feed(QByteArrayView bytes);
    // The text of the bytes up to the first that is not UTF-8 (broken then says so).
    QString _decode(QByteArrayView bytes, bool& broken);
    void _takeLine(const QString& line, std::vector<RealtimeEvent>& out);
};

// A text decoded as one JSON value of any kind (object, list, number, text, flag
// or null); none when it is not exactly one JSON value.
std::optional<QJsonValue> decodeJsonValue(const QByteArray& utf8);

}  // namespace zendrel
