#pragma once

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zendrel {

// Opens the chat server's password-reset page in the system browser; a toast
// "Couldn't open <address>" when that fails and context is still open.
void openPasswordReset(QWidget* context, const QString& zulipBase);

// Shown while signed out: the network's mark and name, e-mail and password,
// "Sign in", the password-reset link and, when the account service allows it,
// "Create an account". Its parent must be below an AppScope.
class SignInScreen : public StateScreen {
    Q_OBJECT

public:
    explicit SignInScreen(QWidget* parent);

    // Whether the sign-up information has come and says sign-up is open.
    std::optional<SignupInfo> signupInfo() const { return _signupInfo; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    QLineEdit* _email;
    QLineEdit* _password;
    QAction* _reveal;
    QLabel* _error;
    QPushButton* _signIn;
    QWidget* _spinner;
    QPushButton* _forgot;
    QPushButton* _create;
    bool _hidden = true;
    std::optional<SignupInfo> _signupInfo;

    void _submit();
    void _toggleHidden();
    void _openSignUp();
    QCoro::Task<> _askSignupInfo();
};

// Pushed over the sign-in screen to make an account: the account's details,
// then, when the service asks for it, the six-digit code it e-mailed.
class SignUpScreen : public QWidget {
    Q_OBJECT

public:
    SignUpScreen(bool inviteRequired, QWidget* parent);

    bool secondStage() const { return _result.has_value(); }
    bool busy() const { return _busy; }

private:
    AppState& _state;
    bool _inviteRequired;
    QLineEdit* _name;
    QLineEdit* _email;
    QLineEdit* _password;
    QLineEdit* _invite = nullptr;
    QLineEdit* _code;
    QLabel* _intro;
    QWidget* _first;
    QWidget* _second;
    QLabel* _sentTo;
    QLabel* _error;
    QPushButton* _go;
    QWidget* _terms;
    std::optional<SignupResult> _result;
    bool _busy = false;
    std::optional<QString> _errorText;

    void _show();
    QCoro::Task<> _submit();
};

}  // namespace zendrel
