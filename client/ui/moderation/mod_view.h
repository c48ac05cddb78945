#pragma once

// The staff's page about one member: standing, role, account facts and
// moderation history, with the buttons that act on the member.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include "data/moderation_models.h"

#include <QJsonObject>
#include <QPointer>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace zendrel {

class IconButton;
class PersonAvatar;
class TitledPage;

// The page's label of a sanction kind; a kind without one as it is.
QString modViewSanctionLabel(const QString& kind);
// The label of a linked account's platform; another platform as it is.
QString platformLabel(const QString& platform);

class ModViewScreen : public StateScreen {
    Q_OBJECT

public:
    ModViewScreen(AppState& state, qint64 userId, QWidget* parent = nullptr);

    qint64 userId() const { return _userId; }
    const std::optional<ModRecord>& record() const { return _record; }
    const std::optional<QString>& error() const { return _error; }
    // The member's name as the header shows it.
    QString name() const;

    QCoro::Task<> _load();
    // Lifts one active sanction after asking for the reason the member is told.
    QCoro::Task<> _lift(ModSanction sanction);

protected:
    void rebuild() override;

private:
    AppState& _state;
    qint64 _userId;
    std::optional<ModRecord> _record;
    std::optional<QString> _error;

    TitledPage* _page;
    QVBoxLayout* _column;
    PersonAvatar* _avatar;
    QLabel* _name;
    IconButton* _message;
    IconButton* _timeout;
    IconButton* _kick;
    IconButton* _ban;
    IconButton* _copy;
    QLabel* _errorText;
    QLabel* _loading;
    QWidget* _cards = nullptr;

    QWidget* makeCards();
    QCoro::Task<> runSheet(QString kind);
};

// Opens the Mod View of a member as a page above context.
QCoro::Task<> openModView(QWidget* context, qint64 userId);

}  // namespace zendrel
