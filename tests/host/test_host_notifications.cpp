// The host's notifications, launcher count and resume on a private bus of the
// test's own, with a double of the desktop's notification service: the tag
// replaces, texts are escaped for the service's markup, a click comes back
// as "open", and without a service the log says so.
#include "host_rig.h"

#include "support/notification_service_double.h"
#include "support/private_bus.h"

#include "shell/host_entry.h"
#include "support/test_main.h"

#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace test_host_notifications {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Records the launcher entry updates seen on the bus.
class LauncherWatch : public QObject {
    Q_OBJECT
public:
    // Holds each signal as its entry URI and its properties, in the order of arrival. The tests
    // wait for the size to reach 1 before they read the first.
    QList<QPair<QString, QVariantMap>> updates;

public Q_SLOTS:
    // Connected by its string signature through SLOT(update(QString, QVariantMap)), so the
    // parameter types here must stay in step with both connect calls, or the connection fails when
    // the test runs.
    void update(const QString& uri, const QVariantMap& properties) {
        updates.append({uri, properties});
    }
};

// The log lines queued so far; the queue is emptied.
QStringList logsOf(HostRig& rig) {
    QStringList out;
    for (const QVariant& line : rig.events(QStringLiteral("log"))) out.append(line.toString());
    return out;
}

// A private bus, the service double on it, and the host on its own connection.
struct World {
    // With withService false the service pointer stays null, so a test made that way must not use
    // last() or service. The capabilities are what the double reports to the host; "body-markup"
    // among them decides whether bodies are escaped.
    explicit World(bool withService = true,
                   QStringList capabilities = {QStringLiteral("body"),
                                               QStringLiteral("body-markup"),
                                               QStringLiteral("actions")}) {
        ok = bus.start();
        // On this path rig stays null too, which is why the tests check ok before they touch
        // anything else.
        if (!ok) return;
        // The double is on the bus before the host is built, so that the host finds it when it
        // first asks for the service.
        if (withService) {
            service = std::make_unique<NotificationServiceDouble>(
                bus.connect(QStringLiteral("service")), std::move(capabilities));
            ok = service->publish();
        }
        HostShellSetup setup;
        // A connection of its own makes the host a separate peer on the bus, so its calls and the
        // signals it receives pass through the bus as they would between two programs.
        setup.sessionBus = bus.connect(QStringLiteral("host"));
        // The icon path that notificationAsSent expects begins with this directory. The path is
        // only compared as text.
        setup.dataPath = QStringLiteral("/opt/zendrel/data");
        rig = std::make_unique<HostRig>(std::move(setup));
        // Takes the start's log lines out of the queue, so that a test can compare the whole log
        // with just the lines it caused itself.
        rig->drainStart();
    }
    // The host goes first, while the service and the bus it is connected to are still there.
    ~World() { rig.reset(); }

    // Sends a notification and waits for the host's answer.
    void notify(const QString& id, const QString& title, const QString& body,
                const QString& target) {
        // Because this waits for the answer, a test can look at last() or the log right after
        // notify() without polling.
        rig->call(QStringLiteral("notify"),
                  QVariantMap{{"id", id}, {"title", title}, {"body", body}, {"target", target}});
    }
    // Needs a service and at least one notification received, since last() of an empty list is not
    // allowed. It moves on with each notify(), so an id needed later has to be copied first.
    const NotificationServiceDouble::Notification& last() const {
        return service->notifications().last();
    }

    // Declared first and so destroyed last: the service and the host both hold connections made by
    // this bus.
    PrivateBus bus;
    bool ok = false;
    std::unique_ptr<NotificationServiceDouble> service;
    std::unique_ptr<HostRig> rig;
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one named without it. The tests that need a bus start a new one, so no notification or log line
// carries over from one to the next.
class TestHostNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withAServiceTheStatusSaysEnabled() {
        World w;
        QVERIFY(w.ok);
        QCOMPARE(w.rig->shell->StatusMap().value("notifications"),
                 QVariant(QStringLiteral("enabled")));
        // The start line was fetched by drainStart; the state is the service's.
        QCOMPARE(w.service->callsOf(QStringLiteral("GetCapabilities")), 1);
    }

    // Built by hand instead of with World, whose drainStart would already have taken the lines
    // that are checked here.
    void theStartLine() {
        PrivateBus bus;
        QVERIFY(bus.start());
        NotificationServiceDouble service(bus.connect(QStringLiteral("service")));
        QVERIFY(service.publish());
        HostShellSetup setup;
        setup.sessionBus = bus.connect(QStringLiteral("host"));
        HostRig rig(std::move(setup));
        // The host learns about the service asynchronously. The log is read only once that is
        // finished and what it queued has been handled.
        QTRY_VERIFY(rig.shell->toasts()->ready());
        settle();
        QCOMPARE(logsOf(rig), (QStringList{QStringLiteral("no tray icon: closing quits"),
                                           QStringLiteral("notifications: enabled")}));
    }

    void notificationAsSent() {
        World w;
        QVERIFY(w.ok);
        w.notify(QStringLiteral("chat/7"), QStringLiteral("Ada"), QStringLiteral("hi"),
                 QStringLiteral("chat/7"));
        QCOMPARE(w.service->notifications().size(), 1);
        const auto& n = w.last();
        QCOMPARE(n.appName, QStringLiteral("Zendrel"));
        // Zero asks the service for a new notification; any other value names the one to replace.
        QCOMPARE(n.replacesId, 0u);
        QCOMPARE(n.icon, QStringLiteral("/opt/zendrel/data/assets/images/zendrel_logo.svg"));
        QCOMPARE(n.summary, QStringLiteral("Ada"));
        QCOMPARE(n.body, QStringLiteral("hi"));
        // Actions come in pairs of key and label. The key "default" stands for a click on the
        // notification itself, and it is the key that comes back in ActionInvoked.
        QCOMPARE(n.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
        QCOMPARE(n.hints.value("desktop-entry"),
                 QVariant(QStringLiteral("com.brisko-industries.kvx")));
        // Asks the service to play no sound of its own for this notification.
        QCOMPARE(n.hints.value("suppress-sound"), QVariant(true));
        // Minus one leaves it to the service how long the notification stays.
        QCOMPARE(n.timeout, -1);
        QCOMPARE(logsOf(*w.rig), QStringList{QStringLiteral("toast shown")});
    }

    void theTagReplaces_data() {
        QTest::addColumn<QString>("firstId");
        QTest::addColumn<QString>("secondId");
        QTest::addColumn<bool>("replaces");
        QTest::newRow("same id") << "chat/7"
                                 << "chat/7" << true;
        QTest::newRow("other id") << "chat/7"
                                  << "chat/8" << false;
        // Two empty ids are equal as strings, yet they must not count as one tag: both
        // notifications stay.
        QTest::newRow("no id never replaces") << ""
                                              << "" << false;
        // The tag is the first 64 characters.
        QTest::newRow("ids alike in their first 64")
            << QString(64, u'x') + QStringLiteral("-one")
            << QString(64, u'x') + QStringLiteral("-two") << true;
        // Here the difference is in the 64th character, the last one that counts, so the tags
        // differ. In the row above the ids part only at the 65th and later, so there the tags are
        // the same.
        QTest::newRow("ids differing at 64") << QString(63, u'x') + QStringLiteral("a")
                                             << QString(63, u'x') + QStringLiteral("b") << false;
    }
    void theTagReplaces() {
        QFETCH(QString, firstId);
        QFETCH(QString, secondId);
        QFETCH(bool, replaces);
        World w;
        QVERIFY(w.ok);
        w.notify(firstId, QStringLiteral("Ada"), QStringLiteral("one"), QStringLiteral("a"));
        // Copied now, because last() means the second notification after the next call.
        const uint first = w.last().id;
        w.notify(secondId, QStringLiteral("Ada"), QStringLiteral("two"), QStringLiteral("b"));
        QCOMPARE(w.last().replacesId, replaces ? first : 0u);
        // A replacement takes the first one's place, which leaves 1 on show; otherwise the two
        // stand side by side.
        QCOMPARE(w.service->shownCount(), replaces ? 1 : 2);
    }

    void quickNotificationsOfOneTagStillReplace() {
        World w;
        QVERIFY(w.ok);
        // Sent together: the second waits for the first's id.
        std::optional<MethodResponse> a;
        // Both answers are written through references from the callbacks, so the test has to stay
        // in this function until the two have come.
        std::optional<MethodResponse> b;
        const QVariantMap args{{"id", "chat/7"}, {"title", "Ada"}, {"body", "x"}};
        w.rig->client.invokeMethod(QStringLiteral("notify"), args,
                                   [&](const MethodResponse& r) { a = r; });
        w.rig->client.invokeMethod(QStringLiteral("notify"), args,
                                   [&](const MethodResponse& r) { b = r; });
        QTRY_VERIFY(a && b);
        QCOMPARE(w.service->notifications().size(), 2);
        // The service hands out the id in its answer to the first call. The second can carry it
        // only if the host held that call back until the answer was in.
        QCOMPARE(w.last().replacesId, w.service->notifications().first().id);
        QCOMPARE(w.service->shownCount(), 1);
    }

    void aClosedNotificationIsNotReplaced() {
        World w;
        QVERIFY(w.ok);
        w.notify(QStringLiteral("chat/7"), QStringLiteral("Ada"), QStringLiteral("one"), {});
        // The service tells the host that the notification is gone. From then on its id must not
        // be used for "chat/7" any more.
        w.service->close(w.last().id);
        // Its answer comes after the signal, so the host has seen that.
        w.notify(QStringLiteral("chat/8"), QStringLiteral("Bo"), QStringLiteral("x"), {});
        w.notify(QStringLiteral("chat/7"), QStringLiteral("Ada"), QStringLiteral("two"), {});
        // Same tag as the first, but a new notification: the id remembered for "chat/7" was
        // dropped when the first was closed.
        QCOMPARE(w.last().replacesId, 0u);
    }

    void textsForTheService_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sentTitle");
        QTest::addColumn<QString>("sentBody");
        // Only the body is escaped; the title keeps its "<Ada> & co" even with markup. Apart from
        // the entities, the carriage return and the \x01 are dropped, while the line feed and the
        // tab stay.
        QTest::newRow("markup: escaped") << true << "<Ada> & co"
                                         << "a<b & \"c\" 'd'\r\nnext\tline\x01"
                                         << "<Ada> & co"
                                         << "a&lt;b &amp; &quot;c&quot; &apos;d&apos;\nnext\tline";
        // Control characters go without markup too, as the \r at the end of the title and the one
        // in the body show. Only the entities depend on the capability.
        QTest::newRow("no markup: as they are") << false << "<Ada>\r"
                                                << "a<b & \"c\"\r\nnext"
                                                << "<Ada>"
                                                << "a<b & \"c\"\nnext";
    }
    void textsForTheService() {
        QFETCH(bool, markup);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, sentTitle);
        QFETCH(QString, sentBody);
        QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
        if (markup) capabilities.append(QStringLiteral("body-markup"));
        World w(true, capabilities);
        QVERIFY(w.ok);
        w.notify(QStringLiteral("1"), title, body, {});
        QCOMPARE(w.last().summary, sentTitle);
        QCOMPARE(w.last().body, sentBody);
    }

    void xmlEscape_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        // Each character is escaped once: the quote becomes &quot; and the ampersand of that
        // entity is not escaped again to &amp;quot;.
        QTest::newRow("entities") << "\"&'<>"
                                  << "&quot;&amp;&apos;&lt;&gt;";
        QTest::newRow("tab and line feed stay") << "a\tb\nc"
                                                << "a\tb\nc";
        // The zero character sits inside the string and does not end it, so it has to be removed
        // like the \r and the 0x1F.
        QTest::newRow("other controls go")
            << QStringLiteral("a\rb") + QChar(0x1F) + QChar(0) << "ab";
        // The emoji takes two UTF-16 units in a QString. Both have to pass unchanged, or the
        // character would be broken.
        QTest::newRow("others unchanged") << "caf\u00e9 \U0001F600"
                                          << "caf\u00e9 \U0001F600";
    }
    void xmlEscape() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(XmlEscape(text), escaped);
    }

    void aClickOpensTheTarget_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("key");
        // Whether the signal carries the id of the notification just sent; if not, the id is moved
        // up by 100 to one the host never received.
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QVariantList>("opened");
        QTest::newRow("click") << "chat/7"
                               << "default" << true << true
                               << QVariantList{QStringLiteral("chat/7")};
        // The window still comes up, but there is no target to report, so no "open" event follows.
        QTest::newRow("click without a target") << ""
                                                << "default" << true << true << QVariantList{};
        QTest::newRow("another action") << "chat/7"
                                        << "reply" << true << false << QVariantList{};
        QTest::newRow("someone else's notification")
            << "chat/7"
            << "default" << false << false << QVariantList{};
    }
    void aClickOpensTheTarget() {
        QFETCH(QString, target);
        QFETCH(QString, key);
        QFETCH(bool, known);
        QFETCH(bool, shown);
        QFETCH(QVariantList, opened);
        World w;
        QVERIFY(w.ok);
        w.notify(QStringLiteral("chat/7"), QStringLiteral("Ada"), QStringLiteral("hi"), target);
        // The window has to start hidden, or its being visible later would say nothing about the
        // click.
        QVERIFY(!w.rig->window.isVisible());
        w.service->invokeAction(known ? w.last().id : w.last().id + 100, key);
        // The window shows on a click; wait for that, or for the bus to have
        // delivered the signal (a later call's answer comes after it).
        if (shown) QTRY_VERIFY(w.rig->window.isVisible());
        // In the rows where nothing should happen there is nothing to wait for. This round trip
        // ensures that the signal has reached the host before the absence of a reaction is
        // checked.
        w.notify(QStringLiteral("other"), QStringLiteral("x"), QStringLiteral("y"), {});
        settle();
        QCOMPARE(w.rig->window.isVisible(), shown);
        QCOMPARE(w.rig->events(QStringLiteral("open")), opened);
    }

    void onlyTheServiceIsHeard() {
        World w;
        QVERIFY(w.ok);
        w.notify(QStringLiteral("chat/7"), QStringLiteral("Ada"), QStringLiteral("hi"),
                 QStringLiteral("chat/7"));
        // A third peer on the same bus that does not own the notification service's name.
        QDBusConnection stranger = w.bus.connect(QStringLiteral("stranger"));
        QDBusMessage fake = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        // The id and the key are those of a real click with a target, so the sender is all that
        // sets this signal apart.
        fake << w.last().id << QStringLiteral("default");
        QVERIFY(stranger.send(fake));
        // The service's own signal after it, to know the stranger's arrived.
        w.service->invokeAction(w.last().id + 100, QStringLiteral("default"));
        w.notify(QStringLiteral("other"), QStringLiteral("x"), QStringLiteral("y"), {});
        settle();
        QCOMPARE(w.rig->events(QStringLiteral("open")), QVariantList());
        QVERIFY(!w.rig->window.isVisible());
    }

    void the30LatestAreKept() {
        World w;
        QVERIFY(w.ok);
        // 31 different ids, t0 to t30, so none replaces another and the host has one more than it
        // keeps. The oldest, with "target 0", is the one that goes.
        for (int i = 0; i < 31; ++i) {
            w.notify(QStringLiteral("t%1").arg(i), QStringLiteral("n"), QStringLiteral("b"),
                     QStringLiteral("target %1").arg(i));
        }
        const uint first = w.service->notifications().first().id;
        const uint second = w.service->notifications().at(1).id;
        // The forgotten one is clicked first. Signals of one sender arrive in order, so once the
        // second click has shown the window, the first has been handled as well.
        w.service->invokeAction(first, QStringLiteral("default"));
        w.service->invokeAction(second, QStringLiteral("default"));
        QTRY_VERIFY(w.rig->window.isVisible());
        settle();
        QCOMPARE(w.rig->events(QStringLiteral("open")), QVariantList{QStringLiteral("target 1")});
    }

    void withoutAService() {
        World w(false);
        QVERIFY(w.ok);
        // The setting is the service's to tell, so without one it is unknown, while the status
        // below names the way that messages take instead.
        QCOMPARE(w.rig->shell->toasts()->NotificationSettingText(), QStringLiteral("unknown"));
        QCOMPARE(w.rig->shell->StatusMap().value("notifications"),
                 QVariant(QStringLiteral("tray")));
        w.notify(QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("hi"),
                 QStringLiteral("x"));
        // No tray here either: only the log line.
        QCOMPARE(logsOf(*w.rig),
                 QStringList{QStringLiteral("toasts unavailable: the tray's message")});
    }

    void theStartLineWithoutAService() {
        // No World here either, as the start lines are what is checked. Nothing on this bus owns
        // the notification service's name.
        PrivateBus bus;
        QVERIFY(bus.start());
        HostShellSetup setup;
        setup.sessionBus = bus.connect(QStringLiteral("host"));
        HostRig rig(std::move(setup));
        QTRY_VERIFY(rig.shell->toasts()->ready());
        settle();
        const QStringList logs = logsOf(rig);
        QCOMPARE(logs.size(), 2);
        // After the error's name comes the bus's own message, whose wording may vary, so only the
        // beginning and the closing bracket are compared.
        QVERIFY2(logs.at(1).startsWith(
                     "notifications: the tray's (org.freedesktop.DBus.Error.ServiceUnknown "),
                 qPrintable(logs.at(1)));
        QVERIFY(logs.at(1).endsWith(QLatin1Char(')')));
    }

    void aServiceThatWentAway() {
        World w;
        QVERIFY(w.ok);
        // The host has already found the service and counts on it, so the loss shows only when the
        // next notification is sent.
        w.service.reset();
        w.notify(QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("hi"),
                 QStringLiteral("x"));
        const QStringList logs = logsOf(*w.rig);
        QCOMPARE(logs.size(), 1);
        QVERIFY2(
            logs.first().startsWith("toast failed (org.freedesktop.DBus.Error.ServiceUnknown "),
            qPrintable(logs.first()));
        QVERIFY(logs.first().endsWith("): the tray's message instead"));
    }

    // ---------------------------------------------------------------- launcher count

    void launcherCount_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<qlonglong>("published");
        QTest::addColumn<bool>("visible");
        // 4096 bytes are exactly a picture of 32 x 32 pixels with 4 bytes each, the size that the
        // call below states.
        QTest::newRow("3 with a picture") << 3 << 4096 << 3LL << true;
        QTest::newRow("0 with a picture") << 0 << 4096 << 0LL << false;
        // 100 bytes are too few for 32 x 32 pixels. The badge then counts as having no picture,
        // and the 5 is published as 0 and hidden.
        QTest::newRow("5 without a picture clears") << 5 << 100 << 0LL << false;
    }
    void launcherCount() {
        QFETCH(int, count);
        QFETCH(int, bytes);
        QFETCH(qlonglong, published);
        QFETCH(bool, visible);
        World w(false);
        QVERIFY(w.ok);
        LauncherWatch watch;
        QDBusConnection dock = w.bus.connect(QStringLiteral("dock"));
        // The empty service and path match any sender and any object, so the watch need not know
        // the host's connection.
        QVERIFY(dock.connect(QString(), QString(),
                             QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), &watch, SLOT(update(QString, QVariantMap))));
        // The dock's match rule is in place once a call of its own came back.
        QVERIFY(dock.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("GetId")))
                    .type() == QDBusMessage::ReplyMessage);
        w.rig->call(QStringLiteral("setBadge"),
                    QVariantMap{{"count", count}, {"rgba", QByteArray(bytes, 'x')}, {"size", 32}});
        QTRY_COMPARE(watch.updates.size(), 1);
        QCOMPARE(watch.updates.first().first,
                 QStringLiteral("application://com.brisko-industries.kvx.desktop"));
        const QVariantMap properties = watch.updates.first().second;
        QCOMPARE(properties.value("count"), QVariant(published));
        QCOMPARE(properties.value("count-visible"), QVariant(visible));
    }

    // The entry installed with the program carries the name that the
    // launcher count and the notifications' desktop-entry hint use.
    void theDesktopEntryIsInstalledUnderTheirName() {
        QTemporaryDir prefix;
        QProcess install;
        install.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs only the "desktop" component of the build's install step into the temporary
        // directory, so the test reads what an installation would put there and leaves the system
        // alone.
        install.start(
            QStringLiteral(CMAKE_PROGRAM),
            {QStringLiteral("--install"), QStringLiteral(BUILD_DIR), QStringLiteral("--component"),
             QStringLiteral("desktop"), QStringLiteral("--prefix"), prefix.path()});
        // Also false if the program could not be started, so the exit code below belongs to a run
        // that finished.
        QVERIFY(install.waitForFinished(60000));
        QCOMPARE(install.exitCode(), 0);
        const QString id = QLatin1String(kAppId);
        const QString entry = prefix.filePath(QStringLiteral("share/applications/") + id +
                                              QStringLiteral(".desktop"));
        QVERIFY2(QFile::exists(entry), qPrintable(entry));
        QVERIFY(QFile::exists(prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/") +
                                              id + QStringLiteral(".svg"))));
        // A desktop entry has the form of an INI file, with its keys in the group "Desktop Entry".
        QSettings read(entry, QSettings::IniFormat);
        read.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(read.value("Name").toString(), QStringLiteral("Zendrel"));
        QCOMPARE(read.value("Icon").toString(), id);
        QCOMPARE(read.value("Exec").toString(), QStringLiteral("zendrel"));

        QProcess validate;
        // Both output channels are joined, so that readAll() below shows the validator's
        // complaints whichever one it used.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY(validate.waitForFinished(60000));
        // The exit code means something only after a normal exit, so that is checked first.
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0,
                 validate.readAll().constData());

        // The launcher names the same file.
        World w(false);
        QVERIFY(w.ok);
        LauncherWatch watch;
        QDBusConnection dock = w.bus.connect(QStringLiteral("dock"));
        QVERIFY(dock.connect(QString(), QString(),
                             QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), &watch, SLOT(update(QString, QVariantMap))));
        QVERIFY(dock.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("GetId")))
                    .type() == QDBusMessage::ReplyMessage);
        // Without a picture the count is cleared, but the update is still sent, and its URI is all
        // that is needed here.
        w.rig->call(QStringLiteral("setBadge"), QVariantMap{{"count", 2}, {"size", 0}});
        QTRY_COMPARE(watch.updates.size(), 1);
        // The URI must end in the file name actually installed, ".desktop" included; this ties the
        // two together rather than comparing each with a constant.
        QCOMPARE(watch.updates.first().first,
                 QStringLiteral("application://") + QFileInfo(entry).fileName());
    }

    // ---------------------------------------------------------------- resume

    void resumeFromSleep() {
        PrivateBus bus;
        QVERIFY(bus.start());
        QDBusConnection login = bus.connect(QStringLiteral("login1"));
        // The host should take sleep signals only from the owner of this name, so the connection
        // has to own it before the host starts.
        QVERIFY(login.registerService(QStringLiteral("org.freedesktop.login1")));
        // Kept as a variable because the round trip at the end must go over the very connection
        // the host listens on. Copies of a QDBusConnection share one connection.
        QDBusConnection system = bus.connect(QStringLiteral("host-system"));
        HostShellSetup setup;
        setup.systemBus = system;
        HostRig rig(std::move(setup));
        // Clears the start's events, so that the wait for pendingEvents() below is for something
        // the signals caused.
        rig.drainStart();
        const auto sleep = [](QDBusConnection& from, bool starting) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("PrepareForSleep"));
            // True announces the sleep and false the waking, so only false should give a "resume".
            signal << starting;
            from.send(signal);
        };
        // Of the three signals just the last counts: the first is the start of the sleep and the
        // second comes from a stranger. Hearing either of them as a resume would make the count at
        // the end 2 or more.
        sleep(login, true);
        QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
        sleep(stranger, false);
        sleep(login, false);
        // Only looks at the queue without emptying it, so events() below still finds every
        // "resume" that came.
        QTRY_VERIFY(!rig.shell->pendingEvents().isEmpty());
        // A round trip of the host's connection: anything else sent is in.
        QCOMPARE(
            system
                .call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")))
                .type(),
            QDBusMessage::ReplyMessage);
        settle();
        QCOMPARE(rig.events(QStringLiteral("resume")).size(), 1);
    }
};

ZENDREL_TEST_MAIN(TestHostNotifications)

}  // namespace test_host_notifications

#include "test_host_notifications.moc"
