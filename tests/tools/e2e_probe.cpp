// The program's start as main.cpp runs it, with the real client library,
// signing in through the sign-in screen by its keys. One JSON object a line on
// standard output: "shown" when the window is up, "refused" after a wrong
// password (with E2E_WRONG_PASSWORD), "signed-in" once the home screen shows
// who is signed in, "home" with the keys of the rail's buttons and of the
// channel list's rows, "chat", "typed" and "sent" for a message, "signed-out"
// (with E2E_SIGN_OUT) before the window closes, or "stuck" with the step it
// stopped at.
#include "e2e_report.h"
#include "media/leak_check.h"
#include "shell/host_entry.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace zendrel;

namespace {

template <typename T = QWidget>
T* shown(QWidget* window, const char* key) {
    T* w = window->findChild<T*>(QLatin1String(key));
    return w && w->isVisible() ? w : nullptr;
}

// What the root shows now, for a report.
QString page(QWidget* window) {
    for (const char* key : {"home-screen", "sign-in-screen", "offline", "splash"}) {
        if (shown(window, key)) return QLatin1String(key);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString email = qEnvironmentVariable("E2E_EMAIL");
    const QString password = qEnvironmentVariable("E2E_PASSWORD");
    QString wrongPassword = qEnvironmentVariable("E2E_WRONG_PASSWORD");
    const bool signOut = qEnvironmentVariableIsSet("E2E_SIGN_OUT");
    HostEntry entry(QStringLiteral(PROBE_DATA), ClientArguments(argc, argv),
                    QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (const auto code = entry.start()) {
        report({{"event", "exit"}, {"code", *code}});
        return *code;
    }
    MainWindow* window = entry.mainWindow();

    // Each step waits for what it needs on screen; the test bounds the whole.
    int step = 0;
    QSet<QString> before;
    const QByteArray typed = qgetenv("E2E_MESSAGE");
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, window, [&] {
        if (step == 0) {
            if (!window->isVisible() || !window->windowHandle()->isExposed()) return;
            report({{"event", "shown"}, {"page", page(window)}});
            step = 1;
        } else if (step == 1) {
            auto* emailField = shown<QLineEdit>(window, "email");
            auto* passwordField = shown<QLineEdit>(window, "password");
            auto* button = shown<QPushButton>(window, "signin");
            if (!emailField || !passwordField || !button || !button->isEnabled()) return;
            if (emailField->text().isEmpty()) QTest::keyClicks(emailField, email);
            passwordField->clear();
            if (!wrongPassword.isEmpty()) {
                // First a wrong password, then, once it was refused, the right one.
                QTest::keyClicks(passwordField, wrongPassword);
                wrongPassword.clear();
                QTest::mouseClick(button, Qt::LeftButton);
                step = 20;
                return;
            }
            QTest::keyClicks(passwordField, password);
            QTest::mouseClick(button, Qt::LeftButton);
            report({{"event", "submitted"}});
            step = 2;
        } else if (step == 20) {
            auto* error = shown(window, "signin-error");
            if (!error || error->property("text").toString().isEmpty()) return;
            report({{"event", "refused"}, {"error", error->property("text").toString()}});
            step = 1;
        } else if (step == 2) {
            QWidget* home = shown(window, "home-screen");
            if (!home) return;
            auto* who = shown(home, "user-panel-name");
            if (!who) return;
            report({{"event", "signed-in"}, {"who", who->property("text").toString()}});
            step = 3;
        } else if (step == 3) {
            // The rail and the selected server's channel list, once the
            // server's layout and voice rooms have come.
            QWidget* list = shown(window, "channel-list");
            if (!list || !shown(list, "category-Text Channels") || !shown(list, "category-Voice"))
                return;
            QJsonArray rail, rows;
            for (QWidget* w : window->findChildren<QWidget*>()) {
                const QString key = w->objectName();
                if (key.startsWith(QLatin1String("rail-")) && w->isVisible()) rail.append(key);
            }
            for (QWidget* w : list->findChildren<QWidget*>()) {
                const QString key = w->objectName();
                const bool row = key.startsWith(QLatin1String("category-")) ||
                                 key.startsWith(QLatin1String("channel-")) ||
                                 key.startsWith(QLatin1String("voice-"));
                if (row && key != QLatin1String("channel-list") && w->isVisible()) rows.append(key);
            }
            report({{"event", "home"}, {"rail", rail}, {"rows", rows}});
            QWidget* general = shown(list, "channel-general");
            if (general) QTest::mouseClick(general, Qt::LeftButton, {}, general->rect().center());
            step = 4;
        } else if (step == 4) {
            // The channel's messages, once its newest page has come.
            QWidget* messages = shown(window, "messages");
            if (!messages) return;
            QJsonArray tiles;
            for (QWidget* w : messages->findChildren<QWidget*>()) {
                if (w->objectName().startsWith(QLatin1String("msg-")) && w->isVisible())
                    tiles.append(w->objectName());
            }
            if (tiles.isEmpty()) return;
            report({{"event", "chat"}, {"tiles", tiles}});
            for (const QJsonValue& t : tiles) before.insert(t.toString());
            step = 5;
        } else if (step == 5) {
            // A message typed into the composer and sent with Enter.
            auto* field = shown<QPlainTextEdit>(window, "composer");
            if (!field) return;
            field->setFocus();
            // Letters as keys; what a keyboard has no key for, as an input method commits it.
            for (const QChar c : QString::fromUtf8(typed)) {
                if (c.unicode() < 0x80) {
                    QTest::keyClicks(field, QString(c));
                } else {
                    QInputMethodEvent commit;
                    commit.setCommitString(QString(c));
                    QApplication::sendEvent(field, &commit);
                }
            }
            QTest::keyClick(field, Qt::Key_Return);
            report({{"event", "typed"}});
            step = 6;
        } else if (step == 6) {
            // It comes back from the network as a new tile, and the field empties.
            auto* field = shown<QPlainTextEdit>(window, "composer");
            QWidget* messages = shown(window, "messages");
            if (!field || !messages || !field->toPlainText().isEmpty()) return;
            QString fresh;
            for (QWidget* w : messages->findChildren<QWidget*>()) {
                const QString key = w->objectName();
                if (key.startsWith(QLatin1String("msg-")) && w->isVisible() &&
                    !before.contains(key))
                    fresh = key;
            }
            if (fresh.isEmpty()) return;
            report({{"event", "sent"}, {"tile", fresh}});
            if (signOut) {
                step = 30;
                return;
            }
            step = 7;
            tick.stop();
            window->close();
        } else if (step == 30) {
            QWidget* button = shown(window, "user-panel-sign-out");
            if (!button) return;
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            step = 31;
        } else if (step == 31) {
            QWidget* yes = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!yes) yes = shown(top, "confirm-yes");
            }
            if (!yes) return;
            QTest::mouseClick(yes, Qt::LeftButton, {}, yes->rect().center());
            step = 32;
        } else if (step == 32) {
            if (!shown(window, "sign-in-screen")) return;
            report({{"event", "signed-out"}});
            step = 7;
            tick.stop();
            window->close();
        }
    });
    tick.start();
    const int code = entry.exec();
    if (step != 7) report({{"event", "stuck"}, {"step", step}});
    report({{"event", "exit"}, {"code", code}});
    return code;
}
