#pragma once

// The member list of a server or channel: grouped by staff role while online,
// then the other online members, then everyone offline (dimmed). It is a
// virtual list: a server of twenty thousand members has only the rows in view
// as widgets, and one change of the state groups the members once.

#include "config.h"
#include "data/models.h"
#include "state/app_state.h"
#include "ui/kit/press_area.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QStackedLayout;

namespace zendrel {

class PersonAvatar;
class SpanLabel;
class StyledName;
class TitledPage;
class VirtualList;

// ---- Grouping --------------------------------------------------------------------------

// One line of the member list: a group heading or a member's row.
struct MemberEntry {
    enum class Kind { heading, member };
    Kind kind = Kind::member;
    QString heading;  // as shown: "MODERATORS — 2"
    UserInfo user;
    bool dim = false;  // offline members
};

// The lines for members (in the order given): each staff role's group of
// online members, then "Online — n" (online without a staff role), then
// "Offline — n" (everyone offline). Online means any presence but "offline".
// An online member with a role that is no group ("member") is in no group.
// A list asks for the lines in view only: no one is copied into a line until
// it is asked for.
class MemberLines {
public:
    MemberLines() = default;
    explicit MemberLines(AppState::MemberGroups groups);

    int count() const { return _count; }
    bool isHeading(int line) const;
    // A heading's text; empty on a member's line.
    QString heading(int line) const;
    // A member's line: the member, and whether the line is dimmed (offline).
    const UserInfo& user(int line) const;
    bool dim(int line) const;
    MemberEntry entry(int line) const;
    QList<MemberEntry> entries() const;

private:
    struct Section {
        QString heading;
        QList<qsizetype> people;  // places in the groups' members
        bool dim = false;
        int first = 0;  // the heading's line
    };
    AppState::MemberGroups _groups;
    std::vector<Section> _sections;
    int _count = 0;

    const Section& sectionOf(int line) const;
};
QList<MemberEntry> memberEntries(const AppState::MemberGroups& groups);

// Under a member's name: "Playing on <game>" while the live stream reports a
// game, else the status text when it is not empty, else none.
std::optional<QString> personSubtitle(const AppState& state, qint64 userId);

// ---- Views -----------------------------------------------------------------------------

// A member's row: avatar with presence, styled name, rank chip and badges,
// and the subtitle. A tap opens the profile. Key "member-<user id>".
class PersonRow : public PressArea {
    Q_OBJECT

public:
    static constexpr int rowHeight = 50;

    PersonRow(const UserInfo& user, AppState& state, bool dim, QWidget* parent = nullptr);
    // Reads the user, the state and dim again; another user takes the row over.
    void refresh(const UserInfo& user, bool dim);

    const UserInfo& user() const { return _user; }
    bool dim() const { return _dim; }
    // The subtitle shown, or none.
    std::optional<QString> subtitle() const;
    // 0.45 when dimmed, else 1.
    qreal opacity() const;

private:
    UserInfo _user;
    AppState& _state;
    bool _dim;
    PersonAvatar* _avatar;
    StyledName* _name;
    QWidget* _marks;  // rank chip and badges, remade when they change
    // What the marks show: a refresh that finds the same keeps them.
    std::optional<std::tuple<qint64, std::optional<NameStyle>, QList<MemberBadge>>> _marksShow;
    QHBoxLayout* _title;
    SpanLabel* _subtitle;
    QGraphicsOpacityEffect* _fade;

    void fillMarks();
};

// The grouped, scrolling member list of a server, or of one of its channels
// when stream is given. Key "members". Where registration gave only a part of
// a large channel's members, opening the list fetches them all: a spinner
// ("members-loading") shows meanwhile, and a failure says so with a way to
// try again ("members-failed", "members-retry").
class MemberList : public StateScreen {
    Q_OBJECT

public:
    static constexpr int headingHeight = 34;

    MemberList(const ServerDef& server, const std::optional<QString>& stream,
               QWidget* parent = nullptr);

    // Every line, made on asking.
    QList<MemberEntry> entries() const;
    // Members listed, online and offline together.
    int memberCount() const { return _members; }
    VirtualList* list() const { return _list; }
    // What shows: the list, the spinner or the failure.
    QWidget* shown() const;

Q_SIGNALS:
    void memberCountChanged(int count);

protected:
    void rebuild() override;

private:
    AppState& _state;
    ServerDef _server;
    std::optional<QString> _stream;
    QStackedLayout* _stack;
    VirtualList* _list;
    QWidget* _loading;
    QWidget* _failed;
    QLabel* _failure;
    MemberLines _lines;
    // Wakes the list when the next one around goes offline by time, which no
    // change of the state tells.
    std::unique_ptr<Timer> _ageing;
    // Shows the spinner or the failure, fetching the whole list where it is
    // a part; false when the list is whole.
    bool _awaitingMembers();
    int _members = -1;
};

// The list beside the chat: 240 wide, a thin left border, the panel surface.
// An empty stream lists the whole server. Key "member-panel".
class MemberPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 240;

    MemberPanel(const ServerDef& server, const QString& stream, QWidget* parent = nullptr);
    MemberList* list() const { return _list; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MemberList* _list;
};

// The member list as a page of the narrow layout, titled "Members — n".
// Key "members-screen".
class MembersScreen : public QWidget {
    Q_OBJECT

public:
    MembersScreen(const ServerDef& server, const std::optional<QString>& stream,
                  QWidget* parent = nullptr);
    QString title() const;
    MemberList* list() const { return _list; }

private:
    TitledPage* _page;
    MemberList* _list;
};

// The narrow layout's member list of a server's stream, as a page; an empty
// stream lists the whole server.
QCoro::Task<> openMembersScreen(QWidget* context, ServerDef server, QString stream);

}  // namespace zendrel
