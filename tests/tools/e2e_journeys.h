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

    // What was typed reached the local network from the member, as sent or as
    // saved, each in a line of its own. Lines read while looking for another are
    // kept: the network prints in the order things happened, which need not be
    // the order of the lists (an edit saved before a later send).
    QList<QByteArray> heard;
    const auto reached = [&](const QByteArray& start, const QByteArray& tail) {
        const auto is = [&](const QByteArray& l) {
            return l.startsWith(start) && l.endsWith(tail);
        };
        if (const auto it = std::find_if(heard.cbegin(), heard.cend(), is); it != heard.cend()) {
            heard.erase(it);
            return true;
        }
        return network
            .line([&](const QByteArray& l) {
                if (is(l)) return true;
                heard.append(l);
                return false;
            })
            .has_value();
    };
    for (const QString& text : std::as_const(typed)) {
        QVERIFY2(reached("message ", " from ada@zendrel.test: " + text.toUtf8()),
                 qPrintable(QStringLiteral("never sent: ") + text));
    }
    for (const QString& text : std::as_const(edited)) {
        QVERIFY2(reached("edited ", " by ada@zendrel.test: " + text.toUtf8()),
                 qPrintable(QStringLiteral("never saved: ") + text));
    }
    if (journey == QLatin1String("narrow")) {
        QCOMPARE(typed.size(), 4);
        QCOMPARE(edited.size(), 1);
    }
}

}  // namespace zendrel::e2e
