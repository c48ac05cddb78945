#pragma once

// One play-together session in full, with every action open to the member,
// and the form that starts or changes a session.

#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include "data/lfg_models.h"

#include <QJsonObject>
#include <QList>
#include <QMargins>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zendrel {

class AppState;
struct LfgRoles;

// A control of the details screen as the rules decide it.
struct LfgAction {
    QString key;
    QString label;
    bool enabled = true;
    bool operator==(const LfgAction&) const = default;
};

// The row of actions of the details screen, in order. callRoom is the room
// of the current call, if any.
QList<LfgAction> lfgDetailActions(const LfgSession& entry, const LfgRoles& roles, bool busy,
                                  const std::optional<QString>& callRoom);
QList<LfgAction> lfgDetailActions(const QJsonObject& entry, const LfgRoles& roles, bool busy,
                                  const std::optional<QString>& callRoom);
// The management row ("Change it", "It's over", "Cancel session"); empty
// unless the member may edit the session.
QList<LfgAction> lfgManageActions(const LfgSession& entry, const LfgRoles& roles, bool busy);
QList<LfgAction> lfgManageActions(const QJsonObject& entry, const LfgRoles& roles, bool busy);

// Key "lfg-session-screen". Looks the session up on every change.
class LfgSessionScreen : public StateScreen {
    Q_OBJECT

public:
    LfgSessionScreen(qint64 sessionId, AppState& state, QWidget* parent = nullptr);

    qint64 sessionId() const { return _id; }
    bool busy() const { return _busy; }

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override {
        StateScreen::resizeEvent(event);
        requestRebuild();
    }

private:
    AppState& _state;
    qint64 _id;
    bool _busy = false;
    class TitledPage* _page;
    QScrollArea* _scroll;
    QWidget* _content = nullptr;
    // The when-text, which changes as the start comes nearer.
    QLabel* _when = nullptr;
    // What the content was made from: the session, the roles, the call's room and the
    // insets; it is made anew only when this changes. The people's looks and the
    // when-text are refreshed in place.
    struct Shown {
        std::optional<LfgSession> session;
        bool busy = false;
        std::optional<QString> callRoom;
        QMargins pad;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> _shown;

    QCoro::Task<> act(QString action, std::optional<QJsonObject> body, bool closeWhenDone);
    // Sends action on session id through the state, whether or not screen is
    // still there: the screen, while there, is busy meanwhile. A failure is
    // toasted from the screen while it is open, else at toastAt (none: not
    // at all). Answers the service's answer on success.
    static QCoro::Task<std::optional<QJsonObject>> request(AppState& state,
                                                           QPointer<LfgSessionScreen> screen,
                                                           QPointer<QWidget> toastAt, qint64 id,
                                                           QString action,
                                                           std::optional<QJsonObject> body);
    QCoro::Task<> cancelSession();
    QCoro::Task<> invite();
    void close();
};

// Today's 20:00 local, or tomorrow's from 19:40 on.
qint64 lfgTonight(qint64 nowMs);

// What the session form holds, as saved.
struct LfgFormValues {
    QString game;
    std::optional<QString> serverSlug;
    QString title;
    std::optional<qint64> start;
    std::optional<qint64> length;
    qint64 capacity = 0;
    QString voiceRoom;
    bool beginners = true;
    bool isPublic = false;
    bool event = false;
    bool weekly = false;
    QString description;
    QString requirements;
    QString joinInfo;
};
// The fifteen keys of the saved body, in order.
QList<QPair<QString, QJsonValue>> lfgFormFields(const LfgFormValues& v);
// The places field: 0 when empty, the whole number typed, none when it is not one.
std::optional<qint64> lfgCapacity(const QString& text);

// Key "lfg-form-screen". Starts a session, or changes entry when given.
class LfgEditScreen : public StateScreen {
    Q_OBJECT

public:
    static const QList<QPair<qint64, QString>> lengths;

    LfgEditScreen(AppState& state, std::optional<LfgSession> entry = std::nullopt,
                  std::optional<QString> game = std::nullopt, QWidget* parent = nullptr);
    ~LfgEditScreen() override;

    bool changing() const { return _entry.has_value(); }
    const QString& mode() const { return _mode; }
    std::optional<qint64> start() const { return _start; }
    const std::optional<QString>& chosenSlug() const { return _slug; }
    const QString& chosenGame() const { return _game; }
    bool saving() const { return _saving; }
    // What a save would send now (no check made).
    LfgFormValues values() const;
    // Presses save.
    void save();
    // Sets the mode ("now", "hour", "tonight") as its choice does.
    void choose(const QString& mode);
    // The time picking's last step, for a day and time already picked.
    void pickTime(qint64 startMs);

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override {
        StateScreen::resizeEvent(event);
        requestRebuild();
    }

private:
    AppState& _state;
    std::optional<LfgSession> _entry;
    std::optional<QString> _slug;
    QString _game;
    QString _mode = QStringLiteral("now");
    std::optional<qint64> _start;
    std::optional<qint64> _length;
    QString _room;
    bool _beginners = true;
    bool _public = false;
    bool _event = false;
    bool _weekly = false;
    bool _saving = false;
    bool _moreOpen = false;
    std::optional<QString> _error;
    std::optional<QString> _capacityError;

    class TitledPage* _page;
    QWidget* _list;
    // The games the chips were made for.
    // The games the chips were made from.
    struct GamesListed {
        QList<LfgGame> hosted;
        QList<LfgGame> other;
        bool operator==(const GamesListed&) const = default;
    };
    GamesListed _gamesListed;
    QWidget* _games;
    QLineEdit* _other;
    QLineEdit* _title;
    QPlainTextEdit* _plan;
    QLineEdit* _places;
    QLabel* _placesError;
    QComboBox* _lengthBox;
    QComboBox* _roomBox;
    QPlainTextEdit* _needs;
    QPlainTextEdit* _join;
    QWidget* _when;
    QLabel* _whenText;
    QWidget* _more;
    QPushButton* _moreButton;
    QWidget* _weeklyRow;
    QAbstractButton* _weeklySwitch;
    QAbstractButton* _eventSwitch;
    QAbstractButton* _beginnersSwitch;
    QAbstractButton* _publicSwitch;
    QLabel* _weeklySub;
    QLabel* _errorLine;
    QPushButton* _save;

    void syncGames();
    void syncWhen();
    QCoro::Task<> pick();
    QCoro::Task<> send();
};

}  // namespace zendrel
