#pragma once

// A journey through the program's real window: the local network, a private
// Xvfb of the given size with a window manager, the xcb platform and the
// program's own fonts. A driver inside the program (e2e_journey) walks what a
// member does and checks what the window shows on the way; this reads what it
// reports and what reached the local network.

#include "e2e_child.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

namespace zendrel::e2e {

inline void walkJourney(const QString& journey, const QString& screen) {
    std::optional<Child> xvfb;
    const auto display = startXvfb(xvfb, screen);
    QVERIFY2(display, "Xvfb did not start");
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert("DISPLAY", *display);
    QTemporaryDir wmHome;
    xenv.insert("HOME", wmHome.path());
    // The window manager places and resizes the window after it is shown.
    Child wm(QStringLiteral("openbox"), {}, xenv);

    Child network(QStringLiteral(DEVSERVER), {"--port", "0"});
    const auto started = networkOrigin(network);
    QVERIFY2(started, network.process.readAllStandardError().constData());
    const QString origin = *started;

    QTemporaryDir scratch;
    QProcessEnvironment env = programEnvironment(scratch, *display, origin);
    env.insert("E2E_JOURNEY", journey);
    Child program(QStringLiteral(JOURNEY), {}, env);

    QStringList faults, typed, edited, steps;
    std::optional<int> code;
    while (!code) {
        const auto line = program.line([](const QByteArray&) { return true; });
        if (!line) {
            faults << QStringLiteral("the program said nothing more");
            break;
        }
        const QJsonObject o = QJsonDocument::fromJson(*line).object();
        const QString event = o.value("event").toString();
        if (event == QLatin1String("step")) steps << o.value("name").toString();
        if (event == QLatin1String("fault"))
            faults << o.value("step").toString() + QStringLiteral(": ") +
                          o.value("what").toString();
        if (event == QLatin1String("stuck"))
            faults << QStringLiteral("stuck at ") + o.value("step").toString();
        if (event == QLatin1String("typed")) typed << o.value("text").toString();
        if (event == QLatin1String("edited")) edited << o.value("text").toString();
        if (event == QLatin1String("exit")) code = o.value("code").toInt();
    }
    QVERIFY2(faults.isEmpty(),
             qPrintable(faults.join(u'\n') + QStringLiteral("\nafter: ") +
                        steps.mid(std::max<qsizetype>(0, steps.size() - 3)).join(", ") + u'\n' +
                        QString::fromLocal8Bit(program.process.readAllStandardError())));
    QCOMPARE(code.value_or(-1), 0);

    // What was typed reached the local network from the member, as sent or as saved.
    for (const QString& text : std::as_const(typed)) {
        const QByteArray tail = " from ada@zendrel.test: " + text.toUtf8();
        const auto sent = network.line(
            [&](const QByteArray& l) { return l.startsWith("message ") && l.endsWith(tail); });
        QVERIFY2(sent, qPrintable(QStringLiteral("never sent: ") + text));
    }
    for (const QString& text : std::as_const(edited)) {
        const QByteArray tail = " by ada@zendrel.test: " + text.toUtf8();
        const auto saved = network.line(
            [&](const QByteArray& l) { return l.startsWith("edited ") && l.endsWith(tail); });
        QVERIFY2(saved, qPrintable(QStringLiteral("never saved: ") + text));
    }
    if (journey == QLatin1String("narrow")) {
        QCOMPARE(typed.size(), 2);
        QCOMPARE(edited.size(), 1);
    }
}

}  // namespace zendrel::e2e
