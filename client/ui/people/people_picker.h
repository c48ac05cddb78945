#pragma once

// The one screen for choosing several chat users at once, configured by its
// caller (a new conversation, adding people to one, inviting into a call),
// and the two conversation flows that use it.

#include "state/app_state.h"
#include "ui/kit/member_input.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

class FlowLayout;
class TitledPage;
class VirtualList;

// Every chat user but bots and me: my friends first, then the active, the
// idle and the rest, then by lower-cased full name; a search (trimmed,
// lower-cased) keeps those whose name or e-mail contains it.
QList<UserInfo> pickerCandidates(const AppState& state, const QString& search);

class PeoplePickerScreen : public StateScreen, public MemberInput {
    Q_OBJECT

public:
    // Answers none on success or the error text to show; a thrown failure
    // counts as its friendly text.
    using ConfirmStep =
        std::function<QCoro::Task<std::optional<QString>>(QList<qint64> picked, QString note)>;

    struct Inputs {
        QString title;
        QString subtitle;
        // The confirm button's label for that many picked people.
        std::function<QString(int picked)> confirmLabel;
        // Shown but not pickable, tagged with alreadyInTag in capitals.
        QList<qint64> alreadyIn;
        QString alreadyInTag;
        bool withNote = false;
        // Under the confirm button.
        std::optional<QString> hint;
        ConfirmStep onConfirm;
    };

    static constexpr int noteMaxLength = 140;

    PeoplePickerScreen(AppState& state, Inputs inputs, QWidget* parent = nullptr);

    // Picks the user, or un-picks them when picked.
    void _toggle(qint64 userId);
    // With someone picked and nothing busy: runs onConfirm with the picks and
    // the trimmed note; closes the picker on success, else shows the error
    // and keeps the picks.
    QCoro::Task<> _confirm();

    const QList<qint64>& picked() const { return _picked; }
    // People picked are the member's, until confirmed.
    bool holdsMemberInput() const override { return !_picked.isEmpty(); }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    const Inputs& inputs() const { return _in; }
    // The user ids listed now, in order.
    QList<qint64> listed() const;

protected:
    void rebuild() override;
    void showEvent(QShowEvent* event) override;

private:
    AppState& _state;
    Inputs _in;
    QList<qint64> _picked;
    bool _busy = false;
    std::optional<QString> _error;
    QList<UserInfo> _candidates;
    bool _framed = false;

    TitledPage* _page;
    QWidget* _chips;
    FlowLayout* _chipFlow;
    QLineEdit* _search;
    VirtualList* _list;
    QLabel* _empty;
    QLineEdit* _note;
    QLabel* _errorLabel;
    QPushButton* _confirmButton;

    void enterPressed();
    void syncChips();
    void syncFoot();
    void close();
};

// The picker for a new direct or group conversation, on the caller's navigator;
// completes when it has closed.
QCoro::Task<> newDirectMessage(QWidget* context, AppState& state);
// The picker that opens a new conversation of dm's members and the picked
// people (a direct conversation is its exact set of members); completes when
// it has closed.
QCoro::Task<> addPeopleToDm(QWidget* context, AppState& state, DmNarrow dm);

}  // namespace zendrel
