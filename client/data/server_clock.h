#pragma once

#include "data/clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zendrel {

// Presence and call-invite ages go by the chat server's clock. The offset
// (server minus local, in ms) is learnt from the "date" header of every answer.

// The instant an RFC 1123 HTTP date names, in UTC; none for any other text.
std::optional<QDateTime> parseHttpDate(const QString& text);

// Called with every chat-server answer's "date" header (null when absent).
void heardServerDate(const Clock& clock, const QString& header);

// Now by the server's clock, in Unix milliseconds.
qint64 serverNowMs(const Clock& clock);
// Now by the server's clock, in whole Unix seconds.
qint64 serverNowSeconds(const Clock& clock);

qint64 serverClockOffsetMs();

}  // namespace zendrel
