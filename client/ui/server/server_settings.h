#pragma once

// The administration screen of one built-in server and its pages: the
// server's profile, the members, the staff roles with what each adds, and the
// ban list; the console's views are shown on pages of their own.

#include "config.h"
#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include "data/moderation_models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace zendrel {

// The state's standing table as members, in order of id. An entry that did not
// change since the last call is not read again.
class StandingView {
public:
    const QList<ServerMember>& of(const QHash<qint64, QJsonObject>& table);

private:
    QHash<qint64, std::pair<QJsonObject, ServerMember>> _read;
    QList<ServerMember> _members;
};

class VirtualList;

class TitledPage;

struct CapabilityInfo {
    QString capability;
    QString label;
};
// Every capability a moderator profile may hold, with its label, in the roles page's order.
const QList<CapabilityInfo>& capabilityTable();
// A capability's label; one outside the table is shown as its own string.
QString capabilityLabel(const QString& capability);

// The member standing entries the members page lists for a search text:
// filtered and in order (higher roles first, then by name).
QList<ServerMember> membersShown(const QList<ServerMember>& entries, const QString& search);
QList<QJsonObject> membersShown(const QList<QJsonObject>& entries, const QString& search);
// The capabilities the roles answer's map assigns to role, in the map's order.
QStringList capabilitiesAddedBy(const QMap<QString, QString>& map, const QString& role);
QStringList capabilitiesAddedBy(const QJsonObject& map, const QString& role);

class ServerSettingsScreen : public StateScreen {
    Q_OBJECT

public:
    ServerSettingsScreen(AppState& state, ServerDef server, QWidget* parent = nullptr);
    // The keys of the entries shown, headings as "(PEOPLE)" and "(MODERATION)".
    QStringList entryKeys() const;

protected:
    void rebuild() override;

private:
    AppState& _state;
    ServerDef _server;
    TitledPage* _page;
    QVBoxLayout* _column;
    QWidget* _list = nullptr;
    // What the entries show; the list is made anew only when it changes.
    QString _shownFor;

    void open(const QString& key);
};

// A page: the title in its bar, a muted description, the view below.
class _Section : public QWidget {
    Q_OBJECT

public:
    _Section(const QString& title, const QString& description, QWidget* view,
             QWidget* parent = nullptr);
};

class _ProfilePage : public StateScreen {
    Q_OBJECT

public:
    _ProfilePage(AppState& state, ServerDef server, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    AppState& _state;
    ServerDef _server;
    QLabel* _counts;
    QLabel* _textChannels;
    QLabel* _categories;
};

class _MembersPage : public StateScreen {
    Q_OBJECT

public:
    explicit _MembersPage(AppState& state, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QLineEdit* _search;
    QLabel* _shown;
    QLabel* _nobody;
    VirtualList* _list;
    int _rowHeight = 56;
    StandingView _standing;
    // What the rows show now; a change of the state elsewhere rebuilds nothing.
    std::optional<QList<ServerMember>> _listed;

    QWidget* _memberRow(const ServerMember& entry);
};

class _RolesPage : public StateScreen {
    Q_OBJECT

public:
    explicit _RolesPage(AppState& state, QWidget* parent = nullptr);
    QCoro::Task<> _load();
    void toggle(const QString& role);
    const std::optional<QString>& openRole() const { return _open; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    QMap<QString, QString> _capabilities;
    std::optional<QString> _open;
    QVBoxLayout* _column;
    QWidget* _blocks = nullptr;
    StandingView _standing;
    // What the blocks show; they are made anew only when it changes.
    struct Shown {
        std::optional<QString> open;
        QMap<QString, QString> capabilities;
        QList<std::tuple<qint64, QString, QString>> members;  // id, role, name
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> _shown;
};

class _BansPage : public StateScreen {
    Q_OBJECT

public:
    explicit _BansPage(AppState& state, QWidget* parent = nullptr);
    QCoro::Task<> _load();
    bool loaded() const { return _bans.has_value(); }

protected:
    // The list is the page's own; of the state the rows show the people.
    void rebuild() override;

private:
    AppState& _state;
    std::optional<QList<ServerBan>> _bans;
    std::optional<QString> _error;
    QLineEdit* _search;
    QLabel* _errorText;
    QLabel* _empty;
    QVBoxLayout* _column;
    QWidget* _rows = nullptr;

    void render();
    QCoro::Task<> revoke(ServerBan ban);
};

}  // namespace zendrel
