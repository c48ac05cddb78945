#pragma once

// The console's people tab, the person page, and the person page's sections
// on ban-evading accounts and sign-in addresses.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QHash>
#include "data/moderation_models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

class MemberLog;
class ReviewBody;
class TitledPage;

struct IdentityPlatform {
    QString key;
    QString label;
    QString hint;
};
// The game platforms a member's accounts are linked on, in order.
const QList<IdentityPlatform>& identityPlatforms();

// ---- People ------------------------------------------------------------------------------

class PeopleView : public QWidget {
    Q_OBJECT

public:
    explicit PeopleView(AppState& state, QWidget* parent = nullptr);

    QCoro::Task<> _loadStaff();
    // A change of the search field.
    QCoro::Task<> _search(QString text);
    QCoro::Task<> _open(ModMember row);

    const QList<ModMember>& staff() const { return _staff; }
    const QList<ModMember>& hits() const { return _hits; }
    quint64 searchSeq() const { return _seq; }

private:
    AppState& _state;
    QList<ModMember> _staff;
    QList<ModMember> _hits;
    quint64 _seq = 0;

    QVBoxLayout* _column;
    QLabel* _noStaff;
    QWidget* _staffRows = nullptr;
    // The lists the rows were made from: the same list leaves its rows alone.
    std::optional<QList<ModMember>> _staffShown;
    std::optional<QList<ModMember>> _hitsShown;
    QLineEdit* _field;
    QWidget* _hitRows = nullptr;

    void renderStaff();
    void renderHits();
};

// ---- The person page ---------------------------------------------------------------------

class EvasionLinks;
class Addresses;

class PersonScreen : public StateScreen {
    Q_OBJECT

public:
    PersonScreen(AppState& state, qint64 userId, QWidget* parent = nullptr);

    QCoro::Task<> _load();
    QCoro::Task<> _saveRole();
    QCoro::Task<> _saveIdentity(QString platform);
    QCoro::Task<> _lift(ModSanction sanction);

    QString title() const;
    bool loaded() const { return _record.has_value(); }
    bool busy() const { return _busy; }
    const QString& chosenRole() const { return _role; }
    const QStringList& grantableRoles() const { return _roles; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    qint64 _userId;
    std::optional<ModRecord> _record;
    QString _role = QStringLiteral("member");
    QStringList _roles;
    bool _canGrant = false;
    bool _busy = false;
    QHash<QString, QLineEdit*> _identityFields;
    QLineEdit* _reason;

    TitledPage* _page;
    ReviewBody* _body;
    QVBoxLayout* _column;
    QWidget* _sections = nullptr;
    EvasionLinks* _evasion = nullptr;
    Addresses* _addresses = nullptr;
    MemberLog* _log = nullptr;
    // Bumped by every change of the page's own data; with the viewer's
    // capabilities it tells a rebuild that matters from a change elsewhere.
    quint64 _revision = 0;
    QString _shownFor;

    QCoro::Task<> loadRoles();
    void setBusy(bool busy);
    QString storedRole() const;
    QString storedIdentity(const QString& platform) const;
    QWidget* makeSections();
};

// Accounts tied to a member's ban because the same person used them to evade it.
class EvasionLinks : public QWidget {
    Q_OBJECT

public:
    EvasionLinks(AppState& state, qint64 userId, bool banned, QList<ModAssociation> links,
                 bool canLink, std::function<QCoro::Task<>()> reload, QWidget* parent = nullptr);
    void setData(bool banned, QList<ModAssociation> links, bool canLink);

    QCoro::Task<> _link();
    QCoro::Task<> _unlink(ModAssociation link);
    bool busy() const { return _busy; }

private:
    AppState& _state;
    qint64 _userId;
    bool _banned;
    QList<ModAssociation> _links;
    bool _canLink;
    std::function<QCoro::Task<>()> _reload;
    QString _platform = QStringLiteral("minecraft");
    bool _busy = false;
    // What the rows were made from: the same again leaves them alone.
    struct Shown {
        bool banned = false;
        QList<ModAssociation> links;
        bool canLink = false;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> _shown;

    QVBoxLayout* _box;
    QWidget* _rows = nullptr;
    QWidget* _form;
    QComboBox* _platformPick;
    QLineEdit* _value;
    QLineEdit* _evidence;
    QPushButton* _add;

    void render();
};

// Where a member signed in from, loaded when asked.
class Addresses : public QWidget {
    Q_OBJECT

public:
    Addresses(AppState& state, qint64 userId, QWidget* parent = nullptr);
    QCoro::Task<> _load();
    QCoro::Task<> _restrict(ModAddress address);
    bool loaded() const { return _list.has_value(); }
    bool busy() const { return _busy; }

private:
    AppState& _state;
    qint64 _userId;
    std::optional<QList<ModAddress>> _list;
    bool _busy = false;
    QVBoxLayout* _box;
    QPushButton* _show;
    QWidget* _rows = nullptr;
    // What the rows were made from: the same again leaves them alone.
    std::optional<std::pair<QList<ModAddress>, bool>> _shown;

    void render();
};

}  // namespace zendrel
