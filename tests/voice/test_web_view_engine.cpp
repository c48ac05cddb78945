// The call-page engine against a scripted call page behind the fake host: the
// host relays the engine's "callPost" texts to the script, and the script's
// answers come back as "call" events, as the real host does.
#include "data/errors.h"
#include "native/desktop_shell.h"
#include "support/await.h"
#include "support/fake_host.h"
#include "support/log_lines.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/web_view_engine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWidget>

#include <functional>

namespace test_web_view_engine {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Text that is no JSON object comes out as an empty object rather than an error, because
// QJsonDocument yields a null document for it. The table rows lean on this: an empty answer text
// parses to an answer without fields.
QJsonObject parse(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Compact form puts the first member straight after the opening brace. The scripted page relies on
// that when it splices an id in at index 1 of the text.
QString encode(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The call page as a script: what it answers per command (ok with fields, an
// error, or nothing), and every command it was sent.
struct ScriptedPage {
    struct Answer {
        bool silent = false;
        bool ok = true;
        QJsonObject fields;
        QString error;
    };

    // Installs itself as the host's call handler, with this captured. The page must therefore stay
    // where it was built, and only one page can listen to a host at a time.
    explicit ScriptedPage(FakeHost& host) : host(host) {
        host.onCall = [this](const FakeHost::Call& call) {
            // The host sees all of the engine's calls, such as callOpen, videoOpen and its own
            // shareStart. Only callPost carries a text for the page; the others stay out of sent
            // and are checked through the host's own record.
            if (call.method != QLatin1String("callPost")) return;
            const QString text = call.arguments.toMap().value(QStringLiteral("json")).toString();
            const QJsonObject cmd = parse(text);
            sent.append(cmd);
            // A command without an id expects no answer. It has been recorded by now, so a test
            // can still look at it.
            if (!cmd.contains(QLatin1String("id"))) return;
            // A command nobody scripted gets a default Answer, which is ok with no fields. Tests
            // thus script only the commands whose answer matters to them.
            const Answer a = answers.value(cmd.value(QLatin1String("cmd")).toString());
            if (a.silent) return;
            QJsonObject result = a.fields;
            result.insert(QStringLiteral("ev"), QStringLiteral("result"));
            result.insert(QStringLiteral("ok"), a.ok);
            // A null error leaves the field out of the result, which is how a refusal without any
            // words is played.
            if (!a.ok && !a.error.isNull()) result.insert(QStringLiteral("error"), a.error);
            // Ids come back as the page's numbers: 3.0 is 3.
            QString reply = encode(result);
            // The id is spliced in as text, because QJsonDocument would write a whole number
            // without its fraction. For id 3 and no fields the reply reads
            // {"id":3.0,"ev":"result","ok":true}. The comma after the id is right in every case,
            // since ev and ok always follow.
            reply.insert(
                1, QStringLiteral("\"id\":%1.0,").arg(cmd.value(QLatin1String("id")).toInteger()));
            // The constructor's parameter hides the member of the same name, and the lambda
            // captures just this, so the member has to be named through it.
            this->host.queueEvent(QStringLiteral("call"), reply);
        };
    }
    // The handler points at this page, so it is taken off before the page goes. In World the page
    // is declared after the host and is therefore destroyed first, while the reference to the host
    // still holds.
    ~ScriptedPage() { host.onCall = nullptr; }

    // Sets the answer for every later command of this name, until another call to answer, refuse
    // or silence replaces it.
    void answer(const QString& cmd, QJsonObject fields = {}) {
        answers[cmd] = {false, true, fields, {}};
    }
    // Pass a null QString to refuse without an error field. An empty string that is not null would
    // still be sent as an error.
    void refuse(const QString& cmd, const QString& error) {
        answers[cmd] = {false, false, {}, error};
    }
    // The command is still recorded but gets no result. The engine then waits until its time runs
    // out, it is disposed of, or the test sends a result by hand through event().
    void silence(const QString& cmd) { answers[cmd] = {true, true, {}, {}}; }
    // Sends whatever the page might say unasked. Tests also use it to write a result themselves,
    // for answers that come late or at a chosen moment.
    void event(const QJsonObject& e) { host.queueEvent(QStringLiteral("call"), encode(e)); }

    // The commands sent of one kind, without their ids.
    QList<QJsonObject> sentOf(const QString& cmd) const {
        QList<QJsonObject> out;
        // The loop takes a copy of each command, so removing the id leaves the record in sent
        // untouched. Without the id, a test can compare the whole object with an expected one.
        for (QJsonObject o : sent) {
            if (o.value(QLatin1String("cmd")).toString() != cmd) continue;
            o.remove(QStringLiteral("id"));
            out.append(o);
        }
        return out;
    }
    // The order across all kinds of commands, told and asked alike, for tests where the sequence
    // is the point.
    QStringList names() const {
        QStringList out;
        for (const QJsonObject& o : sent) out << o.value(QLatin1String("cmd")).toString();
        return out;
    }

    FakeHost& host;
    // Keyed by the command's "cmd" text.
    QHash<QString, Answer> answers;
    // In the order the host relayed them, ids included. Tests clear it to look at just what
    // follows.
    QList<QJsonObject> sent;
};

// One engine with all it stands on. The order of the members matters: the host and the shell are
// built on the pair, the page on the host, and the engine on the shell, the clock and the shared
// state. Destruction runs the other way, so nothing goes before what refers to it.
struct World {
    TestClock clock;
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    ScriptedPage page{host};
    CallPageChoices choices;
    // Holds a plain pointer to choices once the constructor has set it, so choices is declared
    // earlier and outlives it here. A test can change choices after World is built and before it
    // connects.
    std::shared_ptr<CallPageShared> shared = std::make_shared<CallPageShared>();
    std::unique_ptr<WebViewVoiceEngine> engine;
    // Counts the onChanged calls. Most tests compare it with an earlier value, since joining adds
    // to it as well.
    int changes = 0;
    // The texts given to onEnded, in order. It stays empty when a failure goes to the caller who
    // is awaiting the join.
    QStringList ended;

    World() {
        settleChannel();
        shared->choices = &choices;
        engine = std::make_unique<WebViewVoiceEngine>(shell, clock, shared);
        engine->onChanged = [this] { ++changes; };
        engine->onEnded = [this](const QString& t) { ended << t; };
    }
    // What the engine sends on its way out is delivered while the host is there.
    ~World() {
        engine.reset();
        drain(clock);
    }

    // Joins with an accepting page and then forgets the connect command, so that sent starts
    // empty. The connect has used up id 1, and the next asked command carries 2. A test that needs
    // to see what the join itself sends has to connect by hand.
    void join() {
        page.answer(QStringLiteral("connect"));
        await(engine->connect(QStringLiteral("wss://media.example"), QStringLiteral("tok")), clock);
        page.sent.clear();
    }
    // Sends a whole picture of the room. The drain makes sure the engine has handled it by the
    // time this returns.
    void state(const QJsonArray& peers) {
        page.event(QJsonObject{{"ev", "state"}, {"peers", peers}});
        drain(clock);
    }
};

// One entry of a state picture. The defaults describe someone quiet: muted, at level 0 and not
// speaking, with camera and screen off.
QJsonObject peer(const QString& id, bool local, bool muted = true, double level = 0,
                 bool speaking = false, const QJsonValue& name = QJsonValue()) {
    QJsonObject o{{"id", id},        {"local", local}, {"muted", muted},      {"camera", false},
                  {"screen", false}, {"level", level}, {"speaking", speaking}};
    if (!name.isUndefined()) o.insert(QStringLiteral("name"), name);
    return o;
}

using Operation = std::function<QCoro::Task<QString>(WebViewVoiceEngine&)>;

// Takes the task by value, so the coroutine's own frame keeps it alive. The rows pass in a
// temporary, which a reference would outlive at the first suspension. The answer becomes text so
// that all operations fit one result column.
QCoro::Task<QString> flag(QCoro::Task<bool> task) {
    const bool on = co_await task;
    co_return on ? QStringLiteral("true") : QStringLiteral("false");
}
// For operations without an answer. The word is reached only when the task ends without throwing,
// so it also shows that a refusal or a time-out was swallowed.
QCoro::Task<QString> done(QCoro::Task<> task) {
    co_await task;
    co_return QStringLiteral("done");
}

// Keeps the task's answer, or its time-out, when it comes.
QCoro::Task<> collect(QCoro::Task<QString>& task, std::optional<QString>& got) {
    // Both the task and the place for its answer are references, so the caller keeps them alive as
    // long as this is suspended. Just a time-out is turned into text here; another failure stays
    // in the returned task.
    try {
        got = co_await task;
    } catch (const TimeoutError& e) {
        got = QStringLiteral("time-out: ") + e.message();
    }
}

// Turns a failure into a text that QCOMPARE can show. A run that does not fail gives a text too,
// so a missing failure appears as a readable mismatch.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Failure& e) {
        // The prefix keeps a time-out apart from a refusal that happens to use the same words.
        if (dynamic_cast<const TimeoutError*>(&e))
            return QStringLiteral("time-out: ") + e.message();
        return e.message();
    }
    return QStringLiteral("no failure");
}

}  // namespace

// Qt Test runs each private slot once per row of the slot with the same name and "_data". Every
// test builds its own host and engine, so none depends on what an earlier one did to them. The log
// is reached through one shared instance, which matters to a test that counts lines.
class TestWebViewEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each command as the engine sends it, the page's answer, and what the
    // operation answers.
    void commandsAndAnswers_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QString>("answer");  // the page's fields, or "!" and an error
        QTest::addColumn<QString>("sent");    // the command without "cmd" and "id"
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("asked");
        // Values are streamed in the order the columns were added above, so a new column needs its
        // place in both lists. Note that sent comes before result.
        auto row = [](const char* name, Operation op, const char* cmd, const char* answer,
                      const char* sent, const char* result, bool asked = true) {
            QTest::newRow(name) << op << QString::fromLatin1(cmd) << QString::fromLatin1(answer)
                                << QString::fromLatin1(sent) << QString::fromLatin1(result)
                                << asked;
        };
        // The device is the microphone that the test body prepares before it joins, not something
        // the operation names.
        row(
            "mic on, live", [](auto& e) { return flag(e.setMic(true)); }, "mic", R"({"live":true})",
            R"({"on":true,"device":"mic-2"})", "true");
        // A text is not the value true, so the engine takes the microphone as off although the
        // page answered ok.
        row(
            "mic on, page says not live", [](auto& e) { return flag(e.setMic(true)); }, "mic",
            R"({"live":"yes"})", R"({"on":true,"device":"mic-2"})", "false");
        // Switching off sends a null device even though mic-2 is still prepared.
        row(
            "mic off", [](auto& e) { return flag(e.setMic(false)); }, "mic", R"({"live":false})",
            R"({"on":false,"device":null})", "false");
        // A refusal by the page comes back as a plain false and is not thrown at the caller.
        row(
            "mic refused keeps it", [](auto& e) { return flag(e.setMic(true)); }, "mic", "!no mic",
            R"({"on":true,"device":"mic-2"})", "false");
        row(
            "camera on", [](auto& e) { return flag(e.setCamera(true)); }, "camera",
            R"({"live":true})", R"({"on":true,"device":"cam-1"})", "true");
        row(
            "camera refused", [](auto& e) { return flag(e.setCamera(true)); }, "camera", "!busy",
            R"({"on":true,"device":"cam-1"})", "false");
        row(
            "camera off", [](auto& e) { return flag(e.setCamera(false)); }, "camera",
            R"({"live":false})", R"({"on":false,"device":null})", "false");
        // The answer has no fields at all: here the page's ok alone makes the result true, unlike
        // the microphone and the camera, which look at "live".
        row(
            "useDevice switched",
            [](auto& e) { return flag(e.useDevice(MediaOption("o-2", "Desk", "audiooutput"))); },
            "useDevice", "{}", R"({"kind":"audiooutput","device":"o-2"})", "true");
        row(
            "useDevice refused keeps the device",
            [](auto& e) { return flag(e.useDevice(MediaOption("m-9", "USB", "audioinput"))); },
            "useDevice", "!gone", R"({"kind":"audioinput","device":"m-9"})", "false");
        // Four entries go in and two come out. The one with an empty id and the bare 3 are
        // dropped, cam-7 has an empty label and shows its id instead, and c8 keeps its own label.
        // The entries name no kind, so the kind in the result is the one that was asked for.
        row(
            "devices",
            [](auto& e) -> QCoro::Task<QString> {
                // A local of the coroutine lives in its frame, so it is still there while
                // devices() is suspended.
                const QString kind = QStringLiteral("videoinput");
                const QList<MediaOption> list = co_await e.devices(kind);
                QStringList out;
                for (const MediaOption& o : list)
                    out << o.id() + u'=' + o.label() + u'/' + o.kind();
                co_return out.join(u'|');
            },
            "devices",
            R"({"list":[{"id":"","label":"empty id"},{"id":"cam-7","label":""},3,{"id":"c8","label":"Front"}]})",
            R"({"kind":"videoinput"})", "cam-7=cam-7/videoinput|c8=Front/videoinput");
        // Unlike the switches, a refused listing is thrown. The leading "failed: " is added by the
        // test body; the rest is what the user would read, and it speaks of sound devices because
        // the kind is audioinput.
        row(
            "devices refused",
            [](auto& e) -> QCoro::Task<QString> {
                const QString kind = QStringLiteral("audioinput");
                co_await e.devices(kind);
                co_return QString();
            },
            "devices", "!", R"({"kind":"audioinput"})",
            "failed: Your sound devices couldn't be listed. Check they're plugged in and no other "
            "app is using them.");
        // The browser's own words stay in the log.
        row(
            "devices refused in the browser's words",
            [](auto& e) -> QCoro::Task<QString> {
                const QString kind = QStringLiteral("videoinput");
                co_await e.devices(kind);
                co_return QString();
            },
            "devices", "!Could not start video source", R"({"kind":"videoinput"})",
            "failed: Your cameras couldn't be listed. Check they're plugged in and no other app "
            "is using them.");
        row(
            "speaker mode", [](auto& e) { return done(e.setSpeakerMode(QStringLiteral("off"))); },
            "speaker", "{}", R"({"mode":"off"})", "done");
        // The page refuses, yet the operation ends normally: this setting does not report a
        // refusal to its caller.
        row(
            "clean mic", [](auto& e) { return done(e.setCleanMic(false)); }, "clean", "!x",
            R"({"on":false})", "done");
        row(
            "leave", [](auto& e) { return done(e.disconnect()); }, "leave", "!", "{}", "done");
        // A told command: it returns without waiting and carries no id, so the page's answer
        // column is not used. 3.5 goes out as 2.
        row(
            "volume held to 2",
            [](auto& e) -> QCoro::Task<QString> {
                e.setVolume(QStringLiteral("zulip-4"), 3.5);
                co_return QStringLiteral("done");
            },
            "volume", "", R"({"identity":"zulip-4","value":2})", "done", false);
        // The lower end of the same range: -1 goes out as 0.
        row(
            "screen volume held to 0",
            [](auto& e) -> QCoro::Task<QString> {
                e.setScreenVolume(QStringLiteral("zulip-4"), -1);
                co_return QStringLiteral("done");
            },
            "screenVolume", "", R"({"identity":"zulip-4","value":0})", "done", false);
        // No share is running in this row, and the command is sent all the same. The page's
        // refusal does not reach the caller.
        row(
            "stop sharing", [](auto& e) { return done(e.stopScreenShare()); }, "shareStop", "!",
            "{}", "done");
    }
    void commandsAndAnswers() {
        QFETCH(Operation, operation);
        QFETCH(QString, cmd);
        QFETCH(QString, answer);
        QFETCH(QString, sent);
        QFETCH(QString, result);
        QFETCH(bool, asked);
        World w;
        // The camera comes first, then the microphone, then the output. These two ids are what the
        // "on" rows expect to see, and they have to be in place before the commands are sent.
        await(w.engine->prepareDevices(QStringLiteral("cam-1"), QStringLiteral("mic-2"),
                                       std::nullopt));
        w.join();
        if (answer.startsWith(u'!')) {
            // A bare "!" becomes a null text, so the refusal carries no error field; "!busy"
            // refuses with "busy".
            w.page.refuse(cmd, answer.mid(1).isEmpty() ? QString() : answer.mid(1));
        } else {
            w.page.answer(cmd, parse(answer));
        }
        QString got;
        try {
            got = await(operation(*w.engine), w.clock);
        } catch (const Failure& e) {
            got = QStringLiteral("failed: ") + e.message();
        }
        QCOMPARE(got, result);
        // Told commands are not awaited by the operation, so they may still be on their way to the
        // host at this point.
        drain(w.clock);
        const QList<QJsonObject> commands = w.page.sentOf(cmd);
        // Exactly one, which also catches a command that is repeated after a refusal.
        QCOMPARE(commands.size(), 1);
        QJsonObject expected = parse(sent);
        // The rows leave "cmd" out of their expected text because they already name it in a column
        // of its own.
        expected.insert(QStringLiteral("cmd"), cmd);
        QCOMPARE(commands.first(), expected);
        // Asked commands carry the next id; told ones none.
        const QJsonObject raw = w.page.sent.first();
        QCOMPARE(raw.contains(QLatin1String("id")), asked);
        // The join took id 1. Preparing the devices took none, or this would be 3.
        if (asked) QCOMPARE(raw.value(QLatin1String("id")).toInt(), 2);
    }

    // Connects by hand, since World::join would clear the very command this test looks at. The
    // choices are set on the object that the shared state points to and have to be there before
    // the connect.
    void connectCarriesDevicesAndChoices() {
        World w;
        w.choices.cleanMic = false;
        w.choices.speakerMode = QStringLiteral("on");
        await(w.engine->prepareDevices(std::nullopt, QStringLiteral("m1"), QStringLiteral("o1")));
        w.page.answer(QStringLiteral("connect"));
        await(w.engine->connect(QStringLiteral("wss://m.example"), QStringLiteral("t0k")), w.clock);
        QCOMPARE(w.host.callsTo(QStringLiteral("callOpen")).size(), 1);
        const QJsonObject first = w.page.sent.first();
        QCOMPARE(first.value(QLatin1String("id")).toInt(), 1);
        // The microphone starts off even though a device is prepared for it, and the camera nobody
        // chose goes out as null rather than being left out.
        QCOMPARE(
            w.page.sentOf(QStringLiteral("connect")).first(),
            parse(
                R"({"cmd":"connect","url":"wss://m.example","token":"t0k","mic":false,)"
                R"("micDevice":"m1","output":"o1","cameraDevice":null,"clean":false,"speaker":"on"})"));
        QVERIFY(w.engine->joined());
        // Preparing the devices and joining together make one change.
        QCOMPARE(w.changes, 1);
        // Ids never repeat.
        w.page.answer(QStringLiteral("mic"), QJsonObject{{"live", true}});
        await(w.engine->setMic(true), w.clock);
        await(w.engine->setMic(false), w.clock);
        // Index 0 is still the connect command here, so the two microphone commands are at 1 and
        // 2.
        QCOMPARE(w.page.sent.at(1).value(QLatin1String("id")).toInt(), 2);
        QCOMPARE(w.page.sent.at(2).value(QLatin1String("id")).toInt(), 3);
    }

    // The rows sit on the edge of the step in frame rate: 1080 at 30 still gets 4500000 and at 31
    // already 6000000. With no height, or with one such as 480 that has no rate of its own, the
    // result is 8000000, so a smaller picture does not mean a smaller number.
    void shareAsksWithBitrate_data() {
        QTest::addColumn<int>("height");  // 0: none
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("720 at 30") << 720 << 30 << 2500000;
        QTest::newRow("720 at 60") << 720 << 60 << 3500000;
        QTest::newRow("1080 at 30") << 1080 << 30 << 4500000;
        QTest::newRow("1080 at 31") << 1080 << 31 << 6000000;
        QTest::newRow("own size") << 0 << 30 << 8000000;
        QTest::newRow("480") << 480 << 15 << 8000000;
    }
    void shareAsksWithBitrate() {
        QFETCH(int, height);
        QFETCH(int, fps);
        QFETCH(int, bitrate);
        World w;
        w.join();
        w.page.answer(QStringLiteral("shareStart"));
        w.page.answer(QStringLiteral("sharePublish"), QJsonObject{{"sound", true}});
        // A table cell cannot be left empty here, so 0 stands for no height. The engine in turn
        // writes 0 into both the page's command and the host's capture when it has none, which is
        // why the checks below compare with the same column.
        const std::optional<int> h = height ? std::optional<int>(height) : std::nullopt;
        await(w.engine->shareScreen(QStringLiteral("screen:1"), true, fps, h), w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("shareStart")).first(),
                 (QJsonObject{{"cmd", "shareStart"},
                              {"fps", fps},
                              {"height", height},
                              {"audio", true},
                              {"bitrate", bitrate}}));
        // Just the page's half of the order. The host's capture has the same name, shareStart, but
        // is a call of its own and is checked through the host below.
        QCOMPARE(w.page.names(), (QStringList{"shareStart", "sharePublish"}));
        const QVariantMap capture = w.host.lastArguments(QStringLiteral("shareStart")).toMap();
        QCOMPARE(capture.value("id").toString(), QStringLiteral("screen:1"));
        QCOMPARE(capture.value("height").toInt(), height);
        QVERIFY(w.engine->sharing());
        QVERIFY(logLines(QStringLiteral("voice")).contains(QStringLiteral("sharing with sound")));
    }

    // The page takes a share's sound back after it had said "sound": the
    // engine says it shares without sound from then on; a word of sound
    // while it does not share, or that the sound goes on, changes nothing.
    void shareSoundTakenBack() {
        World w;
        w.join();
        // Joining counts as a change, so the counter starts again from 0.
        w.changes = 0;
        w.page.event(QJsonObject{{"ev", "shareSound"}, {"sound", false}});
        drain(w.clock);
        QCOMPARE(w.changes, 0);
        w.page.answer(QStringLiteral("shareStart"));
        w.page.answer(QStringLiteral("sharePublish"), QJsonObject{{"sound", true}});
        await(w.engine->shareScreen(QStringLiteral("screen:1"), true, 30, 720), w.clock);
        QVERIFY(w.engine->sharingSound());
        w.changes = 0;
        // The share already has its sound, so this repeats what the engine knows and must not
        // count as a change.
        w.page.event(QJsonObject{{"ev", "shareSound"}, {"sound", true}});
        drain(w.clock);
        QCOMPARE(w.changes, 0);
        w.page.event(QJsonObject{{"ev", "shareSound"}, {"sound", false}});
        drain(w.clock);
        QVERIFY(!w.engine->sharingSound());
        // Losing the sound does not end the share; the picture goes on.
        QVERIFY(w.engine->sharing());
        QCOMPARE(w.changes, 1);
        QCOMPARE(logLines(QStringLiteral("voice")).last(), QStringLiteral("sharing without sound"));
    }

    // A share asked to carry its sound that runs without it, from the start
    // or from later on, is told to the owner once; one that never asked for
    // sound, or keeps it, is not.
    void aShareWithoutItsSoundIsTold_data() {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("stopsLate");
        QTest::addColumn<int>("told");
        // The columns are whether sound was asked for, whether the page publishes it, whether it
        // stops later, and how often the owner is told. Asking is what counts: the last row also
        // runs without sound but tells nobody.
        QTest::newRow("no sound at the start") << true << false << false << 1;
        QTest::newRow("sound that stops late") << true << true << true << 1;
        QTest::newRow("sound that goes on") << true << true << false << 0;
        QTest::newRow("no sound asked") << false << false << false << 0;
    }
    void aShareWithoutItsSoundIsTold() {
        QFETCH(bool, asked);
        QFETCH(bool, published);
        QFETCH(bool, stopsLate);
        QFETCH(int, told);
        World w;
        w.join();
        int silent = 0;
        // Set before the share starts, because a share without sound from the start is told while
        // shareScreen is still being awaited.
        w.engine->onShareSilent = [&] { ++silent; };
        w.page.answer(QStringLiteral("shareStart"));
        w.page.answer(QStringLiteral("sharePublish"), QJsonObject{{"sound", published}});
        await(w.engine->shareScreen(QStringLiteral("screen:1"), asked, 30, 720), w.clock);
        if (stopsLate) {
            w.page.event(QJsonObject{{"ev", "shareSound"}, {"sound", false}});
            drain(w.clock);
            // Said once: a second word changes nothing.
            w.page.event(QJsonObject{{"ev", "shareSound"}, {"sound", false}});
            drain(w.clock);
        }
        QVERIFY(w.engine->sharing());
        QCOMPARE(silent, told);
    }

    // The host can't read what is shared any more: the owner hears of it once
    // a share, from the moment the share runs; each word is logged. Without
    // a share, nobody is told.
    void aStoppedPictureIsToldOncePerShare_data() {
        QTest::addColumn<bool>("whileStarting");
        QTest::newRow("while the share runs") << false;
        QTest::newRow("while the share starts") << true;
    }
    void aStoppedPictureIsToldOncePerShare() {
        QFETCH(bool, whileStarting);
        World w;
        w.join();
        // The log is one shared instance, so the lines of an earlier row would spoil the count of
        // 3 below.
        AppLog::instance().clear();
        int told = 0;
        w.engine->onSharePictureStopped = [&] { ++told; };
        const QJsonObject stopped{{"ev", "sharePictureStopped"}};
        const QString logged = QStringLiteral(
            "the shared picture stopped: the screen or window can't be read now, so nothing is "
            "sent until it changes");
        // The first of three identical words. No share exists yet, so it is logged but not told.
        w.page.event(stopped);
        drain(w.clock);
        QCOMPARE(told, 0);

        w.page.answer(QStringLiteral("shareStart"));
        // Leaving sharePublish without an answer holds the share halfway: the page has prepared,
        // but the share does not run yet. The word about the picture can then arrive in between.
        if (whileStarting) w.page.silence(QStringLiteral("sharePublish"));
        // The task is kept, not awaited. It starts at once and goes as far as it can during the
        // drain.
        QCoro::Task<> sharing = w.engine->shareScreen(QStringLiteral("screen:1"), false, 30, 720);
        drain(w.clock);
        if (whileStarting) {
            QVERIFY(!w.engine->sharing());
            w.page.event(stopped);
            drain(w.clock);
            QCOMPARE(told, 0);
            const QJsonObject publish = w.page.sent.last();
            QCOMPARE(publish.value("cmd").toString(), QStringLiteral("sharePublish"));
            // The answer that was held back, written by hand with the id of the waiting command so
            // that the engine can match the two.
            w.page.event(QJsonObject{
                {"ev", "result"}, {"id", publish.value("id")}, {"ok", true}, {"sound", false}});
        }
        await(sharing, w.clock);
        QVERIFY(w.engine->sharing());
        if (!whileStarting) {
            QCOMPARE(told, 0);
            w.page.event(stopped);
            drain(w.clock);
        }
        // Both rows meet here. A word that came during the start was kept back and is told once
        // the share runs; in the other row it came after that and was told directly.
        QCOMPARE(told, 1);
        // Said once: later words are only logged.
        w.page.event(stopped);
        drain(w.clock);
        QCOMPARE(told, 1);
        // One word before the share, one during its start or run, and the repeated one: three
        // lines in the log against one call to the owner.
        QCOMPARE(logLines(QStringLiteral("voice")).count(logged), 3);
        QVERIFY(w.engine->sharing());

        // A new share is told again.
        w.page.answer(QStringLiteral("sharePublish"));
        await(w.engine->shareScreen(QStringLiteral("screen:1"), false, 30, 720), w.clock);
        QCOMPARE(told, 1);
        w.page.event(stopped);
        drain(w.clock);
        QCOMPARE(told, 2);
    }

    void shareFailuresUndoWhatStarted_data() {
        // The failing column names the page's command that is refused, or "capture" for the host's
        // own call. It needs another word because the page and the host both have a shareStart.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("captureStops");
        // The more has started, the more is undone. A page that refused to prepare is sent nothing
        // further, a failed capture takes back the page's part, and a failed publish takes back
        // both. captureStops counts the host's shareStop calls, not the page's command of that
        // name.
        QTest::newRow("page refuses to prepare") << "shareStart"
                                                 << "no room" << QStringList{"shareStart"} << 0;
        QTest::newRow("host cannot capture")
            << "capture"
            << "the window is gone" << QStringList{"shareStart", "shareStop"} << 0;
        QTest::newRow("page cannot publish")
            << "sharePublish"
            << "The screen isn't coming through."
            << QStringList{"shareStart", "sharePublish", "shareStop"} << 1;
    }
    void shareFailuresUndoWhatStarted() {
        QFETCH(QString, failing);
        QFETCH(QString, error);
        QFETCH(QStringList, commands);
        QFETCH(int, captureStops);
        World w;
        w.join();
        w.page.answer(QStringLiteral("shareStart"));
        w.page.answer(QStringLiteral("sharePublish"));
        if (failing == u"capture") {
            w.host.fail(QStringLiteral("shareStart"), QStringLiteral("share"), error);
        } else {
            w.page.refuse(failing, error);
        }
        const QString got = failureOf([&] {
            await(w.engine->shareScreen(QStringLiteral("window:5"), false, 30, 720), w.clock);
        });
        // The caller gets the failure that started it all, not something from the undoing.
        QCOMPARE(got, error);
        drain(w.clock);
        QCOMPARE(w.page.names(), commands);
        QCOMPARE(w.host.callsTo(QStringLiteral("shareStop")).size(), captureStops);
        QVERIFY(!w.engine->sharing());
    }

    // Sharing throws a sentence the user can read, while the two switches give a plain false. In
    // neither case does the page hear anything.
    void shareWithoutACall() {
        World w;
        QCOMPARE(failureOf([&] {
                     await(w.engine->shareScreen("screen:1", false, 30, std::nullopt), w.clock);
                 }),
                 QStringLiteral("You're not in a call."));
        QVERIFY(w.page.sent.isEmpty());
        // And the switches answer false without a word to the page.
        QCOMPARE(await(w.engine->setMic(true), w.clock), false);
        QCOMPARE(await(w.engine->setCamera(true), w.clock), false);
        QVERIFY(w.page.sent.isEmpty());
    }

    // Each asked command waits its own time on the clock, counted from the post.
    void timeOuts_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("result");
        // The explicit Operation is needed because the column has exactly that type and a lambda
        // has a type of its own.
        QTest::newRow("mic") << Operation([](auto& e) { return flag(e.setMic(true)); }) << "mic"
                             << 20000 << "false";
        QTest::newRow("camera") << Operation([](auto& e) { return flag(e.setCamera(true)); })
                                << "camera" << 30000 << "false";
        QTest::newRow("useDevice") << Operation([](auto& e) {
            return flag(e.useDevice(MediaOption("m", "M", "audioinput")));
        }) << "useDevice" << 20000 << "false";
        QTest::newRow("speaker") << Operation([](auto& e) { return done(e.setSpeakerMode("on")); })
                                 << "speaker" << 15000 << "done";
        QTest::newRow("clean") << Operation([](auto& e) { return done(e.setCleanMic(true)); })
                               << "clean" << 10000 << "done";
        QTest::newRow("leave") << Operation([](auto& e) { return done(e.disconnect()); }) << "leave"
                               << 5000 << "done";
        QTest::newRow("shareStop") << Operation([](auto& e) { return done(e.stopScreenShare()); })
                                   << "shareStop" << 5000 << "done";
        // Starting a share and listing devices throw when time runs out. The rows above end with
        // false or "done" instead, as they do when the page refuses.
        QTest::newRow("shareStart") << Operation([](auto& e) -> QCoro::Task<QString> {
            const QString source = QStringLiteral("screen:1");
            co_await e.shareScreen(source, false, 30, 720);
            co_return QString();
        }) << "shareStart" << 20000 << "time-out: The call page did not answer.";
        QTest::newRow("devices") << Operation([](auto& e) -> QCoro::Task<QString> {
            const QString kind = QStringLiteral("audioinput");
            co_await e.devices(kind);
            co_return QString();
        }) << "devices" << 20000 << "time-out: The call page did not answer.";
    }
    void timeOuts() {
        QFETCH(Operation, operation);
        QFETCH(QString, cmd);
        QFETCH(int, limitMs);
        QFETCH(QString, result);
        World w;
        w.join();
        w.page.silence(cmd);
        // The task, then the place for its answer, then the runner: the runner refers to the other
        // two and is destroyed before them.
        QCoro::Task<QString> task = operation(*w.engine);
        std::optional<QString> got;
        auto runner = collect(task, got);
        drain(w.clock);
        QVERIFY(w.page.names().contains(cmd));
        // One step short of the limit and then the last one. For 20000 the clock stops at 19999,
        // where nothing may have come yet, and the next millisecond has to bring the result.
        w.clock.advance(limitMs - 1);
        drain(w.clock);
        QVERIFY(!got);
        w.clock.advance(1);
        drain(w.clock);
        QCOMPARE(got.value_or(QStringLiteral("nothing")), result);
        // The late answer finds no slot.
        const qint64 id = w.page.sent.last().value(QLatin1String("id")).toInteger();
        // The result claims the microphone is live, so an engine that still took it would show the
        // microphone as on below.
        w.page.event(QJsonObject{{"ev", "result"}, {"id", id}, {"ok", true}, {"live", true}});
        drain(w.clock);
        QVERIFY(!w.engine->micOn());
        // Nothing the command set up on the clock is left behind, neither by the time-out nor by
        // the late answer.
        QCOMPARE(w.clock.pendingOnce(), 0);
    }

    // A join that fails or times out tells the page to leave, so that a join
    // the page finishes late does not keep the member in the room.
    void failedJoinLeaves_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << "refuse"
                                 << "Couldn't join the call: 401";
        QTest::newRow("timed out") << "silence"
                                   << "time-out: The call page did not answer.";
        // Here the host cannot open the call window, so the page is not even asked to connect.
        QTest::newRow("no page") << "open"
                                 << "the call window could not start";
    }
    void failedJoinLeaves() {
        QFETCH(QString, how);
        QFETCH(QString, error);
        World w;
        if (how == u"refuse") w.page.refuse(QStringLiteral("connect"), error);
        if (how == u"silence") w.page.silence(QStringLiteral("connect"));
        if (how == u"open") w.host.fail(QStringLiteral("callOpen"), QStringLiteral("call"), error);
        // Started without being awaited, so that the clock can be moved while it waits. Its
        // failure stays in the task until the await below throws it.
        QCoro::Task<> joining = w.engine->connect(QStringLiteral("wss://m"), QStringLiteral("t"));
        drain(w.clock);
        // Enough for the silent page's time-out. The other two joins do not need the time to fail.
        w.clock.advance(30000);
        QCOMPARE(failureOf([&] { await(joining, w.clock); }), error);
        drain(w.clock);
        QVERIFY(!w.engine->joined());
        // No page to leave without an open; otherwise exactly one leave, told.
        const QList<QJsonObject> leaves = w.page.sentOf(QStringLiteral("leave"));
        QCOMPARE(leaves.size(), how == u"open" ? 0 : 1);
        if (how == u"silence") {
            // The page joins late: its picture is not taken, its word stands alone.
            w.page.event(QJsonObject{{"ev", "result"}, {"id", 1}, {"ok", true}});
            w.state(QJsonArray{peer("zulip-1", true)});
            QVERIFY(w.engine->peers.isEmpty());
        }
        // The failed join has already done its leaving, so a later disconnect adds no second
        // command.
        await(w.engine->disconnect(), w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("leave")).size(), leaves.size());
    }

    // The page's browser stopping while the join is under way ends the join
    // at once, as a crash in a call ends the call; the engine can join again.
    void aCrashWhileJoiningEndsTheJoin_data() {
        QTest::addColumn<bool>("whileOpening");
        QTest::newRow("the page is asked to join") << false;
        QTest::newRow("the call window opens") << true;
    }
    void aCrashWhileJoiningEndsTheJoin() {
        QFETCH(bool, whileOpening);
        World w;
        w.page.silence(QStringLiteral("connect"));
        // Holding back the host's answer to callOpen keeps the engine from sending connect, so the
        // crash arrives one step earlier than in the other row.
        if (whileOpening) w.host.hold(QStringLiteral("callOpen"));
        QCoro::Task<> joining = w.engine->connect(QStringLiteral("wss://m"), QStringLiteral("t"));
        drain(w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("connect")).size(), whileOpening ? 0 : 1);
        w.host.queueEvent(QStringLiteral("call"), QStringLiteral(R"({"ev":"crashed","kind":1})"));
        drain(w.clock);
        if (whileOpening) {
            // The window's answer comes after the crash. The engine must not carry on from there,
            // and the count of connect commands below stays at 0 to show it.
            w.host.release(QStringLiteral("callOpen"));
            drain(w.clock);
        }
        // No time has passed.
        QCOMPARE(failureOf([&] { await(joining, w.clock); }), QStringLiteral("The call dropped."));
        QVERIFY(!w.engine->joined());
        // The one who awaits the join gets the failure, so it is not reported a second time
        // through onEnded.
        QVERIFY(w.ended.isEmpty());
        QVERIFY(logLines(QStringLiteral("voice"))
                    .contains(QStringLiteral("the call page stopped (1)")));
        QCOMPARE(w.page.sentOf(QStringLiteral("connect")).size(), whileOpening ? 0 : 1);
        // A crash after the join has ended is no one's.
        w.host.queueEvent(QStringLiteral("call"), QStringLiteral(R"({"ev":"crashed","kind":1})"));
        drain(w.clock);
        QVERIFY(w.ended.isEmpty());
        w.join();
        QVERIFY(w.engine->joined());
    }

    // Two listings wait at the same time, and no clock is moved: disposing must end both by
    // itself, not leave them to their time-outs.
    void disposeFailsWhatIsPending() {
        World w;
        w.page.silence(QStringLiteral("devices"));
        QCoro::Task<QList<MediaOption>> a = w.engine->devices(QStringLiteral("audioinput"));
        QCoro::Task<QList<MediaOption>> b = w.engine->devices(QStringLiteral("videoinput"));
        drain(w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("devices")).size(), 2);
        w.engine->dispose();
        QCOMPARE(failureOf([&] { await(a, w.clock); }), QStringLiteral("closed"));
        QCOMPARE(failureOf([&] { await(b, w.clock); }), QStringLiteral("closed"));
        // Late answers and events reach nothing.
        const int changes = w.changes;
        // Without a join the two listings were the first asked commands, hence ids 1 and 2.
        for (int id : {1, 2}) {
            w.page.event(QJsonObject{{"ev", "result"},
                                     {"id", id},
                                     {"ok", true},
                                     {"list", QJsonArray{QJsonObject{{"id", "x"}}}}});
        }
        // A good probe, since a live engine counts this event as a change even outside a call.
        w.page.event(QJsonObject{{"ev", "cameraEnded"}});
        drain(w.clock);
        QCOMPARE(w.changes, changes);
        QCOMPARE(w.clock.pendingOnce(), 0);
        // The engine goes away before the host has even answered: nothing left.
        w.engine.reset();
        drain(w.clock);
    }

    void callEnds_data() {
        QTest::addColumn<bool>("joined");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("ended");
        QTest::addColumn<QString>("logged");
        // A call taken over by another device has a sentence of its own; the other ends share a
        // general one, and the log keeps the exact reason. A missing reason is logged as null.
        // Rows that are not joined leave the log column empty, because it is not looked at for
        // them.
        QTest::newRow("duplicate")
            << true << R"({"ev":"dropped","reason":"duplicate"})"
            << QStringList{"You joined this call from another device, so it ended here."}
            << "the call dropped: duplicate";
        QTest::newRow("other reason")
            << true << R"({"ev":"dropped","reason":"server_shutdown"})"
            << QStringList{"The call dropped."} << "the call dropped: server_shutdown";
        QTest::newRow("no reason") << true << R"({"ev":"dropped"})"
                                   << QStringList{"The call dropped."} << "the call dropped: null";
        QTest::newRow("page crashed")
            << true << R"({"ev":"crashed","kind":1})" << QStringList{"The call dropped."}
            << "the call page stopped (1)";
        QTest::newRow("duplicate, not joined")
            << false << R"({"ev":"dropped","reason":"duplicate"})" << QStringList{} << "";
        QTest::newRow("crash, not joined")
            << false << R"({"ev":"crashed","kind":2})" << QStringList{} << "";
    }
    void callEnds() {
        QFETCH(bool, joined);
        QFETCH(QString, event);
        QFETCH(QStringList, ended);
        QFETCH(QString, logged);
        World w;
        // The call gets a running share and someone in the room, so that there is something to
        // clear when it ends.
        if (joined) {
            w.join();
            w.page.answer(QStringLiteral("shareStart"));
            w.page.answer(QStringLiteral("sharePublish"));
            await(w.engine->shareScreen(QStringLiteral("screen:1"), false, 30, std::nullopt),
                  w.clock);
            w.state(QJsonArray{peer("zulip-1", true, false, 0.5)});
        }
        const int changes = w.changes;
        const int stops = w.host.callsTo(QStringLiteral("shareStop")).size();
        w.host.queueEvent(QStringLiteral("call"), event);
        drain(w.clock);
        QCOMPARE(w.ended, ended);
        if (joined) {
            QVERIFY(!w.engine->joined());
            QVERIFY(w.engine->peers.isEmpty());
            QVERIFY(!w.engine->sharing());
            // The host has to stop its capture too. The count is taken relative to the one before
            // the event.
            QCOMPARE(w.host.callsTo(QStringLiteral("shareStop")).size(), stops + 1);
            QVERIFY(logLines(QStringLiteral("voice")).contains(logged));
            // A second word of the same end calls nothing more.
            w.host.queueEvent(QStringLiteral("call"), event);
            drain(w.clock);
            QCOMPARE(w.ended, ended);
        } else {
            QCOMPARE(w.changes, changes);
            QVERIFY(w.host.callsTo(QStringLiteral("shareStop")).isEmpty());
        }
    }

    // The page's microphone stopped by itself: the engine says off at once,
    // as the camera's does; outside a call the word is no one's.
    void microphoneEnded() {
        World w;
        w.page.event(QJsonObject{{"ev", "micEnded"}});
        drain(w.clock);
        QCOMPARE(w.changes, 0);
        w.join();
        // The engine reads its own microphone from the local entry of the picture: not muted means
        // on. The guest is there to show that nobody else is touched.
        w.state(QJsonArray{peer("zulip-1", true, false, 0.5), peer("guest", false, false)});
        QVERIFY(w.engine->micOn());
        const int changes = w.changes;
        w.page.event(QJsonObject{{"ev", "micEnded"}});
        drain(w.clock);
        QVERIFY(!w.engine->micOn());
        // The local entry is corrected by the engine itself, without waiting for the page's next
        // picture.
        QVERIFY(w.engine->peers.find(QStringLiteral("zulip-1"))->muted);
        QVERIFY(!w.engine->peers.find(QStringLiteral("guest"))->muted);
        QCOMPARE(w.changes, changes + 1);
        QVERIFY(logLines(QStringLiteral("voice"))
                    .contains(QStringLiteral(
                        "the microphone stopped (unplugged, or another app took it)")));
    }

    void statePictures() {
        World w;
        // Not joined: ignored.
        w.state(QJsonArray{peer("zulip-1", true)});
        QVERIFY(w.engine->peers.isEmpty());
        w.join();
        // Five entries make three peers. The two for zulip-7 fall together and the later one wins,
        // with its name and its open microphone, and the 5 is skipped because it is no object.
        w.state(QJsonArray{peer("zulip-1", true, false, 0.3, false, "Ana"),
                           peer("guest", false, true, 0.01, true),
                           peer("zulip-7", false, true, 0.5),
                           peer("zulip-7", false, false, 0.04, false, "Bo"), QJsonValue(5)});
        QCOMPARE(w.engine->peers.size(), 3);
        const CallPeer* bo = w.engine->peers.find(QStringLiteral("zulip-7"));
        QCOMPARE(bo->name, QStringLiteral("Bo"));
        QCOMPARE(bo->muted, false);
        // The number comes out of the identity itself: "zulip-7" gives 7.
        QCOMPARE(bo->userId, std::optional<qint64>(7));
        // With no name to show, the identity takes its place.
        QCOMPARE(w.engine->peers.find(QStringLiteral("guest"))->name, QStringLiteral("guest"));
        QVERIFY(w.engine->micOn());
        // Levels leave the user out; speaking is the page's word or a level above 0.02.
        QCOMPARE(w.engine->levels().keys().size(), 2);
        QVERIFY(!w.engine->levels().contains(QStringLiteral("zulip-1")));
        // Each is in for a reason of its own: zulip-1 by its level of 0.3, zulip-7 by 0.04, and
        // the guest, whose 0.01 would be too quiet, by the page's word.
        QCOMPARE(w.engine->speaking(), (QSet<QString>{"zulip-1", "guest", "zulip-7"}));
        // An existing peer keeps whether it is local.
        w.state(QJsonArray{peer("zulip-1", false, true), peer("guest", true)});
        QVERIFY(w.engine->peers.find(QStringLiteral("zulip-1"))->isLocal);
        QVERIFY(!w.engine->peers.find(QStringLiteral("guest"))->isLocal);
        // This picture brought no name for zulip-1, and the one known before is kept.
        QCOMPARE(w.engine->peers.find(QStringLiteral("zulip-1"))->name, QStringLiteral("Ana"));
        // No "peers": everyone goes, the user too, and the levels with them.
        const int changes = w.changes;
        w.page.event(QJsonObject{{"ev", "state"}});
        drain(w.clock);
        QVERIFY(w.engine->peers.isEmpty());
        QVERIFY(w.engine->levels().isEmpty());
        QCOMPARE(w.changes, changes + 1);
        // Texts that are not events change nothing.
        for (const char* text : {"not json", "[1]", R"({"ev":"other"})", "#f 1 2"})
            w.host.queueEvent(QStringLiteral("call"), QString::fromLatin1(text));
        drain(w.clock);
        QCOMPARE(w.changes, changes + 1);
    }

    // Nothing is joined at first: log lines and the end of the camera are taken in even so.
    void pageEventsInAnyState() {
        World w;
        w.page.event(QJsonObject{{"ev", "log"}, {"level", "warn"}, {"text", "a device failed: x"}});
        w.page.event(QJsonObject{{"ev", "log"}, {"text", "plain"}});
        w.page.event(QJsonObject{{"ev", "cameraEnded"}});
        drain(w.clock);
        const QStringList lines = logLines(QStringLiteral("voice"));
        QVERIFY(lines.contains(QStringLiteral("a device failed: x")));
        QVERIFY(lines.contains(QStringLiteral("plain")));
        QVERIFY(lines.contains(
            QStringLiteral("the camera stopped (unplugged, or another app took it)")));
        // The change is the camera's. Log lines alone count as none.
        QCOMPARE(w.changes, 1);
        // The shared thing went away: the share stops.
        w.join();
        w.page.answer(QStringLiteral("shareStart"));
        w.page.answer(QStringLiteral("sharePublish"));
        w.page.answer(QStringLiteral("shareStop"));
        await(w.engine->shareScreen(QStringLiteral("screen:1"), false, 30, std::nullopt), w.clock);
        // Drops the commands that started the share, so that the shareStop is seen to come from
        // the event.
        w.page.sent.clear();
        w.page.event(QJsonObject{{"ev", "shareEnded"}});
        drain(w.clock);
        QVERIFY(!w.engine->sharing());
        QCOMPARE(w.page.names(), QStringList{"shareStop"});
    }

    // Each side is rounded up to a multiple of 64 and held to at most 4096. 100 becomes 128 and 50
    // becomes 64, while 128 already fits and stays. 3000 becomes 47 times 64, which is 3008, and
    // 5000 would pass the limit and is cut to 4096.
    void watchSizes_data() {
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("watched");
        QTest::newRow("small") << QSize(100, 50) << QSize(128, 64);
        QTest::newRow("tiny") << QSize(1, 1) << QSize(64, 64);
        QTest::newRow("exact step") << QSize(128, 64) << QSize(128, 64);
        QTest::newRow("huge") << QSize(5000, 3000) << QSize(4096, 3008);
    }
    void watchSizes() {
        QFETCH(QSize, shown);
        QFETCH(QSize, watched);
        World w;
        w.join();
        w.state(QJsonArray{peer("zulip-1", true), peer("zulip-2", false)});
        auto view = w.engine->video(QStringLiteral("zulip-2"), QStringLiteral("camera"));
        view->resize(shown);
        view->show();
        drain(w.clock);
        const QList<QJsonObject> watches = w.page.sentOf(QStringLiteral("watch"));
        // Sizing the view and then showing it lead to a single request, not one for each step.
        QCOMPARE(watches.size(), 1);
        // Key 1 is the first texture of this host. zulip-2 is not the local user, so its camera is
        // asked for at 30 frames per second.
        QCOMPARE(watches.first(), (QJsonObject{{"cmd", "watch"},
                                               {"key", 1},
                                               {"identity", "zulip-2"},
                                               {"kind", "camera"},
                                               {"w", watched.width()},
                                               {"h", watched.height()},
                                               {"fps", 30}}));
    }

    void videoViewLifecycle() {
        World w;
        auto before = w.engine->video(QStringLiteral("zulip-1"), QStringLiteral("screen"));
        before->resize(100, 50);
        before->show();
        drain(w.clock);
        // Sized before the join: asked again once the page is in the call.
        QCOMPARE(w.page.sentOf(QStringLiteral("watch")).size(), 1);
        w.page.sent.clear();
        w.page.answer(QStringLiteral("connect"));
        // Connected by hand, because World::join clears sent at its end and would wipe out the
        // repeated watch this test is after.
        await(w.engine->connect(QStringLiteral("wss://m"), QStringLiteral("t")), w.clock);
        // Makes zulip-1 the local user, which the lower frame rate checked further down depends
        // on.
        w.state(QJsonArray{peer("zulip-1", true)});
        const QList<QJsonObject> again = w.page.sentOf(QStringLiteral("watch"));
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first().value(QLatin1String("key")).toInt(), 1);
        w.page.sent.clear();
        // A small resize inside the same step asks nothing new; the user's own
        // screen runs at 10 frames per second.
        before->resize(110, 60);
        drain(w.clock);
        QVERIFY(w.page.sentOf(QStringLiteral("watch")).isEmpty());
        before->resize(300, 60);
        drain(w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("watch")).first().value(QLatin1String("fps")).toInt(),
                 10);
        // Sizes for unknown textures or of nothing are passed over.
        w.page.event(QJsonObject{{"ev", "videoSize"}, {"key", 9}, {"w", 640}, {"h", 360}});
        w.page.event(QJsonObject{{"ev", "videoSize"}, {"key", 1}, {"w", 0}, {"h", 360}});
        drain(w.clock);
        // Gone: one unwatch and one videoClose, however often it is closed.
        w.page.sent.clear();
        // Destroying the widget is what closes it: the page is told to stop sending and the host
        // gets the texture back under the same id, 1.
        before.reset();
        drain(w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("unwatch")),
                 (QList<QJsonObject>{QJsonObject{{"cmd", "unwatch"}, {"key", 1}}}));
        QCOMPARE(w.host.callsTo(QStringLiteral("videoClose")).size(), 1);
        QCOMPARE(
            w.host.lastArguments(QStringLiteral("videoClose")).toMap().value("id").toLongLong(), 1);

        // A view that goes before its texture arrives lets the texture go at once.
        w.host.hold(QStringLiteral("videoOpen"));
        auto quick = w.engine->video(QStringLiteral("zulip-1"), QStringLiteral("camera"));
        quick->show();
        drain(w.clock);
        // The view goes while the host's answer is still held back, so the texture arrives with
        // nobody to show it. It still has to be closed, which makes the second videoClose.
        quick.reset();
        w.host.release(QStringLiteral("videoOpen"));
        drain(w.clock);
        QCOMPARE(w.host.callsTo(QStringLiteral("videoClose")).size(), 2);
        // A view that outlives its engine still gives its texture back.
        auto orphan = w.engine->video(QStringLiteral("zulip-1"), QStringLiteral("camera"));
        orphan->resize(64, 64);
        orphan->show();
        drain(w.clock);
        // The engine goes first and the view second, so the view cannot count on the engine to
        // close its texture.
        w.engine.reset();
        orphan.reset();
        drain(w.clock);
        QCOMPARE(w.host.callsTo(QStringLiteral("videoClose")).size(), 3);
    }

    // The call window stays while an engine needs it and closes after the last.
    void callWindowClosesWhenNoEngineNeedsIt() {
        World w;
        w.page.answer(QStringLiteral("devices"), QJsonObject{{"list", QJsonArray()}});
        // A second engine (a call) holds the window while the listing one goes.
        WebViewVoiceEngine call(w.shell, w.clock, w.shared);
        await(w.engine->devices(QStringLiteral("audioinput")), w.clock);
        w.engine->dispose();
        drain(w.clock);
        QVERIFY(w.host.callsTo(QStringLiteral("callClose")).isEmpty());
        w.page.answer(QStringLiteral("connect"));
        await(call.connect(QStringLiteral("wss://m"), QStringLiteral("t")), w.clock);
        // The call leaves first, then the window closes.
        w.page.silence(QStringLiteral("leave"));
        call.dispose();
        drain(w.clock);
        QCOMPARE(w.page.sentOf(QStringLiteral("leave")).size(), 1);
        QCOMPARE(w.host.callsTo(QStringLiteral("callClose")).size(), 1);
        // As the very last call it also comes after the callPost that carried the leave.
        QCOMPARE(w.host.calls().last().method, QStringLiteral("callClose"));
    }

    // The factory picks by whether the host answers "status": with an answer it builds the
    // call-page engine, without one it does not.
    void factoryFollowsTheHost_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("host answers") << true;
        QTest::newRow("host silent") << false;
    }
    void factoryFollowsTheHost() {
        QFETCH(bool, answers);
        TestClock clock;
        MessengerPair pair;
        FakeHost host(pair.host());
        if (!answers) host.refuse(QStringLiteral("status"));
        WindowsShell shell(pair.client());
        const VoiceEngineFactory factory =
            callPageEngineFactory(&shell, clock, std::make_shared<CallPageShared>());
        // Lets the host's answer or refusal come in before the factory is used, since the choice
        // depends on it.
        drain(clock);
        auto engine = factory();
        // The cast also gives null for an engine of another kind or for none at all, so the
        // refusing row accepts either.
        QCOMPARE(bool(dynamic_cast<WebViewVoiceEngine*>(engine.get())), answers);
        engine.reset();
        drain(clock);
        // Without a shell there is no factory at all: the returned function is empty, and a caller
        // has to test it before calling.
        QVERIFY(!callPageEngineFactory(nullptr, clock, std::make_shared<CallPageShared>()));
    }
};

ZENDREL_TEST_MAIN(TestWebViewEngine)

}  // namespace test_web_view_engine

#include "test_web_view_engine.moc"
