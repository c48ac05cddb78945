#pragma once

#include "data/community_models.h"
#include "data/models.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zendrel {

// A direct call lives in an ad-hoc voice room whose id the caller makes up,
// announced by a chat message that links to the room on the voice host.

// "https://<voice host>/<slug>".
QString callUrl(const QString& slug);

// The message text that announces a call; a note that is not blank follows
// after " — ", trimmed.
QString callInviteMarkdown(const QString& slug, const QString& note = QString());

// "call-" and 8 lower-case hexadecimal digits from the system's secure source.
QString randomCallSlug();

// An invite read back out of a message's rendered HTML.
struct CallInvite {
    // What the caller wrote besides the link; may be empty.
    QString note;
    // The room linked to first.
    QString slug;

    friend bool operator==(const CallInvite&, const CallInvite&) = default;
};

// The first link to the voice host in the content gives the room; the text
// around it, without the link and the invite's own words, gives the note.
std::optional<CallInvite> parseCallInvite(const QString& content);

// The members of a call group: the distinct ids above 0 other than mine, ascending.
QList<qint64> groupOf(const QList<qint64>& ids, qint64 me);

// A room with people in it: how many, and which.
struct LiveCall {
    qint64 count = 0;
    QString slug;

    friend bool operator==(const LiveCall&, const LiveCall&) = default;
};

// How many people are in the room now, by its id (compared exactly): the first
// voice room of that id, else the first ad-hoc room; its live count when it
// has one, else its presence count; 0 when neither list has it.
qint64 liveIn(const QString& slug, const QList<VoiceRoom>& rooms,
              const QList<AdHocRoom>& adHocRooms);

// The newest invite of a conversation (messages oldest first) whose room has
// people in it now. Each room is judged by its newest invite only; skip is
// never answered.
std::optional<LiveCall> liveCallIn(const QList<Message>& messages, const QList<VoiceRoom>& rooms,
                                   const QList<AdHocRoom>& adHocRooms,
                                   const std::optional<QString>& skip = std::nullopt);

// liveCallIn for one conversation asked again on each change: each message's
// invite is read once and kept while its content stays the same, so a new
// message or an older page costs only the messages it brought rather than
// reading every message of a long conversation again.
class LiveCallFinder {
public:
    std::optional<LiveCall> find(const QList<Message>& messages, const QList<VoiceRoom>& rooms,
                                 const QList<AdHocRoom>& adHocRooms,
                                 const std::optional<QString>& skip = std::nullopt);
    // How many messages were read (their content parsed) so far.
    qint64 reads() const { return _reads; }

private:
    struct Read {
        QString content;
        std::optional<QString> slug;
    };
    QHash<qint64, Read> _read;
    qint64 _reads = 0;
};

}  // namespace zendrel
