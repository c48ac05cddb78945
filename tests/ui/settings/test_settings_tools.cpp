// The notices page (labels, links, cards), the devices page (its listing
// engine, radio groups, automatic rows) and the problems page (bug reports,
// the log shown and sent without secrets).
#include "api/backend.h"
#include "data/app_log.h"
#include "support/await.h"
#include "support/fake_voice_engine.h"
#include "support/test_main.h"
#include "support/url_recorder.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/kit/toast_host.h"
#include "ui/settings/notices_page.h"
#include "ui/settings/problems_page.h"
#include "ui/settings/settings_screen.h"
#include "ui/voice/devices_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace test_settings_tools {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Builds one entry of the notices answer. Every key is present in each entry: a missing link or
// body, and the read time of an unread notice, go out as JSON null instead of being left out. A
// test therefore states only what differs from a plain unread notice, as notice 3 does.
QJsonObject notice(qint64 id, const QString& kind, const QString& title,
                   const QJsonValue& link = QJsonValue(), bool read = false,
                   const QJsonValue& body = QJsonValue()) {
    return QJsonObject{{"id", id},       {"kind", kind},
                       {"title", title}, {"body", body},
                       {"link", link},   {"read_at", read ? QJsonValue(1700000000) : QJsonValue()}};
}

// Opens one page of the settings screen by its key; "devices" clicks the widget named
// "settings-devices". The drain lets the screen build its entries before one is clicked. Canned
// answers, chosen devices and the engine factory must be in place before this call, because the
// page starts loading as soon as it opens.
void openEntry(HomeWorld& w, const QString& key) {
    openSettingsScreen(w.home());
    w.drain();
    w.click(QStringLiteral("settings-") + key);
}

// Gives the text of the toast now on show. The tests read an empty string as "no toast", so a
// comparison with QString() proves that nothing was announced.
QString toastOf(HomeWorld& w) {
    return ToastHost::of(w.home())->currentText();
}

// The engines the factory made, by the order they were made.
struct EngineFactory {
    // Held by reference and handed to each engine, so the clock must outlive the factory. The
    // tests declare the HomeWorld first, which makes it the last of the two to be destroyed.
    TestClock& clock;
    // Shared by all engines this factory makes and owned jointly with them, so the entries can
    // still be read after the page has destroyed its engine. Each entry starts with the engine's
    // name, as in "lister1: dispose".
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    // Copied into an engine when it is made; a change after the page has opened does not reach an
    // engine that already exists.
    QList<MediaOption> options;
    // Text of a failure that hits the whole listing; left unset, devices are listed normally.
    std::optional<QString> fail;
    // One kind whose listing fails, and the failure's text.
    std::optional<std::pair<QString, QString>> failKind;
    // Number of engines made so far. It also proves the opposite case: a test that expects the
    // call's own engine to be used checks that this is still 0.
    int made = 0;
    // Installs itself as the process-wide source of voice engines. The lambda keeps a pointer to
    // this object, so the object must stay alive and in place for as long as a page may ask for an
    // engine.
    explicit EngineFactory(TestClock& c) : clock(c) {
        RealBackend::engineFactory = [this]() -> std::unique_ptr<VoiceEngine> {
            auto e = std::make_unique<FakeVoiceEngine>(clock, 0);
            e->journal = journal;
            // The count goes up before it is used, so the first engine is "lister1" and not
            // "lister0".
            e->name = QStringLiteral("lister%1").arg(++made);
            e->options = options;
            e->failDevices = fail;
            // Only the named kind fails here; the other kinds still answer from the options above.
            if (failKind) e->failDevicesOf.insert(failKind->first, failKind->second);
            return e;
        };
    }
    // Clears the hook, since a later test would otherwise call into a destroyed factory. It sets
    // null instead of restoring an earlier hook, so two factories must not be alive at once.
    ~EngineFactory() { RealBackend::engineFactory = nullptr; }
};

// As the call page lists them here: the sound server's default under a bare
// "Default", then every device by its own name.
QList<MediaOption> someDevices() {
    // Covers all three kinds: two real microphones besides the default, one output and one camera.
    // "Headset Mic" is also the name the tests give the system's default microphone, and the long
    // name puts a label that needs shortening into the saved pictures.
    return {MediaOption("default", "Default", "audioinput"),
            MediaOption("mic-1", "Headset Mic", "audioinput"),
            MediaOption("mic-2", "Desk Microphone With A Very Long Name That Will Not Fit",
                        "audioinput"),
            MediaOption("out-1", "Speakers", "audiooutput"),
            MediaOption("cam-1", "Webcam", "videoinput")};
}

}  // namespace

// Each test builds a HomeWorld of its own, registers canned HTTP answers or voice engines, opens
// one settings entry and then finds widgets by object name. Waiting goes through the world's test
// clock, and most checks follow a drain so that rebuilt widgets are the ones being read. Qt Test
// runs the private slots, calling a function once per row of its _data partner. What outlives a
// single test is the URL recorder, cleared in init(), and the application log, which the log tests
// clear themselves.
class TestSettingsTools : public QObject {
    Q_OBJECT

    UrlRecorder urls;

private Q_SLOTS:
    // Runs once before all tests. Both web schemes are routed to the recorder's "open" slot, so
    // opening a link is written down and no browser starts.
    void initTestCase() {
        useHomeTheme();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");
    }
    // The handlers are registered for the whole process and point at a member of this object, so
    // they are taken out before the object goes.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Qt Test calls this before every test function and data row, which lets a test count opened
    // links from zero.
    void init() { urls.opened.clear(); }

    // ---- notices

    void kindLabels_data() {
        // The rows fix two rules: "lfg" has a wording of its own, while the other kinds are
        // upper-cased with underscores turned into spaces, as in "mod_action_taken" to "MOD ACTION
        // TAKEN".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("lfg") << "lfg"
                             << "PLAY TOGETHER";
        QTest::newRow("underscores") << "mod_action_taken"
                                     << "MOD ACTION TAKEN";
        QTest::newRow("plain") << "friend"
                               << "FRIEND";
    }
    void kindLabels() {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QCOMPARE(noticeKindLabel(kind), label);
    }

    void linkTargets_data() {
        // One row per form of link. The path decides between the in-app screen and the website,
        // the "s" query item gives the session, and the fragment picks the tab.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("lfg");
        QTest::addColumn<qint64>("session");  // 0: none
        QTest::addColumn<int>("tab");
        // Here 12 comes from the query and tab 2 from "#requests"; the rows without a fragment
        // land on tab 0.
        QTest::newRow("session and requests") << "/lfg?s=12#requests" << true << qint64(12) << 2;
        QTest::newRow("bare") << "/lfg" << true << qint64(0) << 0;
        QTest::newRow("session") << "/lfg?s=7" << true << qint64(7) << 0;
        // An unreadable session number drops only the session. The link still leads to the in-app
        // screen and does not turn into a website link.
        QTest::newRow("not a number") << "/lfg?s=abc" << true << qint64(0) << 0;
        QTest::newRow("website") << "/rules/" << false << qint64(0) << 0;
    }
    void linkTargets() {
        QFETCH(QString, link);
        QFETCH(bool, lfg);
        QFETCH(qint64, session);
        QFETCH(int, tab);
        const NoticeTarget t = noticeTarget(link);
        QCOMPARE(t.lfg, lfg);
        // An absent session is folded into 0, the table's mark for "none".
        QCOMPARE(t.session.value_or(0), session);
        QCOMPARE(t.tab, tab);
        // The site path matters only for links that leave the app; it must be the link unchanged,
        // here "/rules/".
        if (!lfg) QCOMPARE(t.sitePath, link);
    }

    // Follows the notices from loading to opening: the list is fetched, marked as read by one
    // POST, and each card is then clicked to see where its link leads. The three notices stand for
    // the three cases: an in-app link, a website link and no link.
    void noticesLoadMarkAndOpen() {
        HomeWorld w(1280, 800);
        w.f.account.on(
            "GET", QStringLiteral("/api/me/notices"),
            HttpAnswer::json(QJsonObject{
                {"ok", true},
                {"notices",
                 QJsonArray{notice(1, "lfg", "Mira invited you to play", "/lfg?s=12#requests"),
                            notice(2, "mod_action", "A message of yours was removed", "/rules/",
                                   true, "It broke rule 3."),
                            notice(3, "friend", "Brisko accepted your request")}},
                {"unread", 2}}));
        // The page sends this by itself after loading; the test never clicks anything to mark the
        // notices.
        w.f.account.on("POST", QStringLiteral("/api/me/notices/read"),
                       HttpAnswer::json(QJsonObject{{"ok", true}, {"unread", 0}}));
        openEntry(w, QStringLiteral("notices"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("notice-1")); }, w.f.clock));
        // Checked as soon as the first card is visible, without another wait, so the request must
        // have gone out by then. Exactly one is expected although two notices are unread: the list
        // is marked as a whole.
        QCOMPARE(w.f.account.requestsTo("POST", QStringLiteral("/api/me/notices/read")).size(), 1);
        // The subtitle joins the kind's label and the body with a line break. The same label rule
        // as above turns "mod_action" into "MOD ACTION".
        QCOMPARE(w.shown(QStringLiteral("notice-2"))
                     ->findChild<QLabel*>(QStringLiteral("notice-subtitle"))
                     ->text(),
                 QStringLiteral("MOD ACTION\nIt broke rule 3."));
        QVERIFY(w.save(QStringLiteral("settings-notices-list")));
        // A card without a link does nothing.
        const int depth = w.mainNav()->depth();
        w.click(QStringLiteral("notice-3"));
        QCOMPARE(w.mainNav()->depth(), depth);
        w.click(QStringLiteral("notice-2"));
        // A count of one also proves that the card without a link, clicked just before, opened no
        // address.
        QCOMPARE(urls.opened.size(), 1);
        // Only the end is compared, because the page puts the site's address in front of the path.
        QVERIFY(urls.opened[0].toString().endsWith(QStringLiteral("/rules/")));
        // Clicked last, since it moves away from the list to another screen. "/lfg?s=12#requests"
        // must arrive there as session 12 and tab 2, which the screen exposes as properties.
        w.click(QStringLiteral("notice-1"));
        QWidget* lfg = w.shown(QStringLiteral("lfg-screen"));
        QVERIFY(lfg);
        QCOMPARE(lfg->property("session").toLongLong(), 12);
        QCOMPARE(lfg->property("tab").toInt(), 2);
    }

    // Uses one world for both outcomes: first an empty list, then a failing request after the page
    // is opened again.
    void noticesEmptyAndFailed() {
        HomeWorld w(1100);
        w.f.account.on(
            "GET", QStringLiteral("/api/me/notices"),
            HttpAnswer::json(QJsonObject{{"ok", true}, {"notices", QJsonArray()}, {"unread", 0}}));
        openEntry(w, QStringLiteral("notices"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("notices-empty")); }, w.f.clock));
        // Registered after the first load has finished, so it replaces the answer only for the
        // next one. The failure carries a JSON body, whose error text has to reach the user word
        // for word.
        w.f.account.on("GET", QStringLiteral("/api/me/notices"),
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Try later."}}, 500));
        // Going to another entry and back makes the page load again; without this the empty list
        // would stay on show.
        w.click(QStringLiteral("settings-account"));
        w.click(QStringLiteral("settings-notices"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("notices-error")); }, w.f.clock));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("notices-error"))->text(),
                 QStringLiteral("Try later."));
    }

    // ---- devices

    void automaticTexts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("communications");
        QTest::addColumn<QString>("text");
        // Without the desktop layer the text is the same for all three kinds. The communications
        // flag is set to true here to show that it has no influence in that case.
        for (const char* kind : {"audioinput", "audiooutput", "videoinput"}) {
            QTest::addRow("%s without desktop", kind)
                << kind << false << true << "The phone's choice";
        }
        // The communications device concerns sound only, so the camera keeps the plain system
        // default even with the flag on.
        QTest::newRow("camera") << "videoinput" << true << true << "Automatic (system default)";
        QTest::newRow("mic default")
            << "audioinput" << true << false << "Automatic (system default)";
        QTest::newRow("mic communications")
            << "audioinput" << true << true << "Automatic (communications device)";
    }
    void automaticTexts() {
        QFETCH(QString, kind);
        QFETCH(bool, desktop);
        QFETCH(bool, communications);
        QFETCH(QString, text);
        QCOMPARE(_automatic(kind, desktop, communications), text);
    }

    // Without a call the page has to make an engine for listing and get rid of it afterwards. The
    // test then walks through choosing: a click on a row, a click on a radio, and the way back to
    // automatic.
    void listsWithItsOwnEngineAndDisposesIt() {
        HomeWorld w(1280, 800, true, true);
        // The slots are positional. The second one feeds the microphone's automatic row, as the
        // "Now:" text below shows; a later test fills the fourth for the speakers.
        w.desktop->systemDevices =
            AudioEndpoints(std::nullopt, AudioEndpoint("alsa_input.headset", "Headset Mic"),
                           std::nullopt, std::nullopt);
        EngineFactory factory(w.f.clock);
        factory.options = someDevices();
        openEntry(w, QStringLiteral("devices"));
        auto* page = w.shown<DevicesPage>(QStringLiteral("devices-page"));
        // The journal and the rows are complete only once the listing has ended, so everything
        // below depends on this wait.
        QVERIFY(waitFor([&] { return !page->listing(); }, w.f.clock));
        // The whole journal is compared, which pins down the order of the kinds, that each was
        // asked for once, that a single engine did it all, and that disposal came last.
        QCOMPARE(*factory.journal,
                 (QStringList{"lister1: list audioinput", "lister1: list audiooutput",
                              "lister1: list videoinput", "lister1: dispose"}));
        w.drain();
        // Nothing chosen: the automatic rows are the selected ones.
        QVERIFY(
            w.shown<QRadioButton>(QStringLiteral("device-audioinput-default-radio"))->isChecked());
        QVERIFY(
            !w.shown<QRadioButton>(QStringLiteral("device-audioinput-mic-1-radio"))->isChecked());
        // The system's pseudo-device is not offered.
        QVERIFY(!w.shown(QStringLiteral("device-audioinput-default-radio-x")));
        // Automatic says which device it stands for now.
        auto* now = w.shown(QStringLiteral("device-audioinput-default"))
                        ->findChild<QLabel*>(QStringLiteral("device-audioinput-auto-now"));
        // findChild gives null when the line was not built, so this stops the test before the
        // pointer is used.
        QVERIFY(now);
        // The name comes from the system's endpoint. The listed default device could not supply
        // it, as it is called just "Default".
        QCOMPARE(now->text(), QStringLiteral("Now: Headset Mic"));
        QVERIFY(w.save(QStringLiteral("settings-devices-listed")));
        // This clicks the row itself, while the way back below clicks the radio; both have to make
        // the choice.
        w.click(QStringLiteral("device-audioinput-mic-1"));
        QVERIFY(waitFor([&] { return w.state().chosenDevices.value("audioinput") == "mic-1"; },
                        w.f.clock));
        w.drain();
        QVERIFY(
            w.shown<QRadioButton>(QStringLiteral("device-audioinput-mic-1-radio"))->isChecked());
        // Choosing one device must also release the automatic row, as the radios of a kind form
        // one group.
        QVERIFY(
            !w.shown<QRadioButton>(QStringLiteral("device-audioinput-default-radio"))->isChecked());
        // Without a call the choice needs no note.
        QCOMPARE(toastOf(w), QString());
        // Choosing automatic through its radio.
        w.click(QStringLiteral("device-audioinput-default-radio"));
        // Automatic is stored as the absence of an entry for the kind, not as the id "default".
        // That is why the test looks for a missing key.
        QVERIFY(
            waitFor([&] { return !w.state().chosenDevices.contains("audioinput"); }, w.f.clock));
        w.drain();
        QVERIFY(
            w.shown<QRadioButton>(QStringLiteral("device-audioinput-default-radio"))->isChecked());
    }

    // A chosen microphone that went away: the call falls back to the automatic
    // device, and the page marks that one and says why.
    void chosenDeviceGoneMarksAutomatic() {
        HomeWorld w(1280, 800, true, true);
        w.desktop->systemDevices =
            AudioEndpoints(std::nullopt, AudioEndpoint("alsa_input.headset", "Headset Mic"),
                           std::nullopt, std::nullopt);
        // Stored before the page opens, under an id that someDevices() does not contain, so the
        // listing cannot find it.
        w.state().chosenDevices.insert(QStringLiteral("audioinput"), QStringLiteral("usb-gone"));
        EngineFactory factory(w.f.clock);
        factory.options = someDevices();
        openEntry(w, QStringLiteral("devices"));
        auto* page = w.shown<DevicesPage>(QStringLiteral("devices-page"));
        QVERIFY(waitFor([&] { return !page->listing(); }, w.f.clock));
        w.drain();
        QVERIFY(
            w.shown<QRadioButton>(QStringLiteral("device-audioinput-default-radio"))->isChecked());
        // The page must not move the mark to the first real device just because the chosen one is
        // missing.
        QVERIFY(
            !w.shown<QRadioButton>(QStringLiteral("device-audioinput-mic-1-radio"))->isChecked());
        auto* now = w.shown(QStringLiteral("device-audioinput-default"))
                        ->findChild<QLabel*>(QStringLiteral("device-audioinput-auto-now"));
        QVERIFY(now);
        // The usual "Now:" is replaced by the reason, followed by the same device name.
        QCOMPARE(
            now->text(),
            QStringLiteral("Your chosen device isn't connected, so calls use this: Headset Mic"));
        // The choice stays: the device is used again when it comes back.
        QCOMPARE(w.state().chosenDevices.value("audioinput"), QStringLiteral("usb-gone"));
        QVERIFY(w.save(QStringLiteral("settings-devices-chosen-gone")));
    }

    // With the desktop layer, Automatic is the sound server's default device,
    // whatever the communications setting says; the list has no communications
    // device, and names the default only as "Default".
    void automaticSaysWhatItStandsFor_data() {
        QTest::addColumn<bool>("communications");
        QTest::newRow("communications device on") << true;
        QTest::newRow("communications device off") << false;
    }
    // Runs once with the setting on and once with it off, and expects identical texts both times.
    void automaticSaysWhatItStandsFor() {
        QFETCH(bool, communications);
        HomeWorld w(1280, 800, true, true);
        w.desktop->useCommsDevice = communications;
        // Only the output's default endpoint is known. Its name equals that of the listed "out-2",
        // while the list's own default entry says nothing more than "Default".
        w.desktop->systemDevices = AudioEndpoints(std::nullopt, std::nullopt, std::nullopt,
                                                  AudioEndpoint("alsa_output.headset", "Headset"));
        EngineFactory factory(w.f.clock);
        factory.options = {MediaOption("default", "Default", "audiooutput"),
                           MediaOption("out-1", "Speakers", "audiooutput"),
                           MediaOption("out-2", "Headset", "audiooutput")};
        openEntry(w, QStringLiteral("devices"));
        auto* page = w.shown<DevicesPage>(QStringLiteral("devices-page"));
        QVERIFY(waitFor([&] { return !page->listing(); }, w.f.clock));
        w.drain();
        QWidget* row = w.shown(QStringLiteral("device-audiooutput-default"));
        QVERIFY(row);
        QStringList texts;
        // The row's title is looked for among all its labels, and the texts found are joined by
        // "|" for the failure message.
        for (auto* l : row->findChildren<QLabel*>()) texts << l->text();
        QVERIFY2(texts.contains(QStringLiteral("Automatic (system default)")),
                 qPrintable(texts.join(u'|')));
        auto* line = row->findChild<QLabel*>(QStringLiteral("device-audiooutput-auto-now"));
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("Now: Headset"));
        // The picture has one fixed name, so only one of the two rows saves it.
        if (communications) QVERIFY(w.save(QStringLiteral("settings-devices-automatic-now")));
    }

    // During a call the page must list with the engine the call already has and leave it running.
    // The test puts a finished connection into the state by hand and checks that no other engine
    // was made and that this one was not disposed of.
    void listsWithTheCallsEngineAndKeepsIt() {
        HomeWorld w(1100);
        // Installed only for its count: any engine the page made for itself would show up in
        // "made".
        EngineFactory factory(w.f.clock);
        auto engine = std::make_unique<FakeVoiceEngine>(w.f.clock, 0);
        // The plain pointer is taken before ownership moves into the call. It stays usable until
        // the call is reset at the end of the test.
        FakeVoiceEngine* callEngine = engine.get();
        callEngine->options = someDevices();
        // Makes the engine turn down a switch to another device, which leads to the "Saved. Your
        // call keeps..." note below.
        callEngine->useAnswer = false;
        w.state().call = std::make_shared<VoiceCall>();
        w.state().call->room = QStringLiteral("zendrel-gaming-network-lounge");
        // The call must count as established, not as one still being set up.
        w.state().call->connecting = false;
        w.state().call->engine = std::move(engine);
        openEntry(w, QStringLiteral("devices"));
        auto* page = w.shown<DevicesPage>(QStringLiteral("devices-page"));
        QVERIFY(waitFor([&] { return !page->listing(); }, w.f.clock));
        // Zero engines made and zero disposals belong together: the first shows that the call's
        // engine did the listing, the second that the page did not end it as it would end its own.
        QCOMPARE(factory.made, 0);
        QCOMPARE(callEngine->disposals, 0);
        QVERIFY(callEngine->calls.contains(QStringLiteral("list videoinput")));
        w.drain();
        // The running call cannot switch: the choice is kept, with a note.
        w.click(QStringLiteral("device-audiooutput-out-1"));
        QVERIFY(waitFor(
            [&] {
                return toastOf(w) == QLatin1String(
                                         "Saved. Your call keeps its current device: "
                                         "leave and rejoin to use this one.");
            },
            w.f.clock));
        // The refusal affects the running call only; the choice is still stored for the next one.
        QCOMPARE(w.state().chosenDevices.value("audiooutput"), QStringLiteral("out-1"));
        // Ends the call, and with it the engine, while the world is still whole; the drain then
        // lets the interface react. The engine pointer must not be used after this.
        w.state().call.reset();
        w.drain();
    }

    // When nothing can be listed, the page has to end its search, show an error and still dispose
    // of the engine it made.
    void listingFailureShowsText() {
        HomeWorld w(1100);
        EngineFactory factory(w.f.clock);
        factory.fail = QStringLiteral("no media");
        openEntry(w, QStringLiteral("devices"));
        auto* page = w.shown<DevicesPage>(QStringLiteral("devices-page"));
        QVERIFY(waitFor([&] { return !page->listing(); }, w.f.clock));
        w.drain();
        QVERIFY(w.shown(QStringLiteral("devices-error")));
        // The listing is over: nothing says it is still looking.
        QVERIFY(!w.shown(QStringLiteral("device-audioinput-looking")));
        // Disposal must happen on the failing path as well, or each failed visit would leave an
        // engine behind.
        QVERIFY(factory.journal->contains(QStringLiteral("lister1: dispose")));
    }

    // A computer without a camera: the camera says so, and a kind that could
    // not be listed leaves the others listed and nothing looking for ever.
    void noCamera_data() {
        // Holds the kind whose listing fails; an empty string means that none does.
        QTest::addColumn<QString>("fails");
        QTest::newRow("no camera listed") << "";
        QTest::newRow("cameras could not be listed") << "videoinput";
        QTest::newRow("microphones could not be listed") << "audioinput";
    }
    void noCamera() {
        QFETCH(QString, fails);
        HomeWorld w(1100);
        EngineFactory factory(w.f.clock);
        // The camera is left out in all three rows, so the rows differ only in which listing
        // fails.
        for (const MediaOption& o : someDevices()) {
            if (o.kind() != QLatin1String("videoinput")) factory.options.append(o);
        }
        // Left unset for the first row, where the camera listing succeeds but returns nothing.
        // That case must not be reported as an error.
        if (!fails.isEmpty())
            factory.failKind = {fails, QStringLiteral("Requested device not found")};
        openEntry(w, QStringLiteral("devices"));
        auto* page = w.shown<DevicesPage>(QStringLiteral("devices-page"));
        QVERIFY(waitFor([&] { return !page->listing(); }, w.f.clock));
        w.drain();
        // Goes through every group the page knows, including the failed one: a failure has to end
        // the search for its own kind too.
        for (const DeviceGroup& g : deviceGroups()) {
            QVERIFY2(!w.shown(QStringLiteral("device-") + g.kind + QStringLiteral("-looking")),
                     qPrintable(g.kind));
        }
        // The error is present exactly when a kind failed, so one comparison covers both
        // directions.
        QCOMPARE(bool(w.shown(QStringLiteral("devices-error"))), !fails.isEmpty());
        if (fails.isEmpty()) {
            QCOMPARE(w.shown<QLabel>(QStringLiteral("device-videoinput-none"))->text(),
                     QStringLiteral("No camera found."));
            QVERIFY(w.save(QStringLiteral("settings-devices-no-camera")));
        }
        // The microphones can be expected only when their own listing worked. The outputs are
        // never the failing kind, so they are checked in every row.
        if (fails != QLatin1String("audioinput")) {
            QVERIFY(w.shown(QStringLiteral("device-audioinput-mic-1")));
        }
        QVERIFY(w.shown(QStringLiteral("device-audiooutput-out-1")));
    }

    // ---- problems

    void blankDescriptionSendsNothing() {
        // A text of spaces and a line break counts as empty. The message is read right after the
        // click without waiting, since the check happens before any request.
        HomeWorld w(1100);
        openEntry(w, QStringLiteral("problems"));
        w.shown<QPlainTextEdit>(QStringLiteral("report-text"))
            ->setPlainText(QStringLiteral("  \n "));
        w.click(QStringLiteral("report-send"));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("report-error"))->text(),
                 QStringLiteral("Say what went wrong first."));
        QVERIFY(w.f.account.requestsTo("POST", QStringLiteral("/api/app/bug-report")).isEmpty());
    }

    // Takes one report through its whole life: log lines with secrets, the log on the page, the
    // report sent, the copied log, and deletion of the report and of the log. The secrets are
    // checked at each place where the log leaves the application's memory.
    void reportGoesWithoutSecrets() {
        HomeWorld w(1280, 900);
        w.f.account.on("POST", QStringLiteral("/api/app/bug-report"),
                       HttpAnswer::json(QJsonObject{{"ok", true}, {"ref", "BR-7"}}));
        // The address contains the reference from the POST answer, so the page has to remember
        // "BR-7" to delete the report.
        w.f.account.on("DELETE", QStringLiteral("/api/app/bug-report/BR-7"),
                       HttpAnswer::json(QJsonObject{{"ok", true}, {"deleted", true}}));
        // The four lines carry secrets in different shapes: a bare key, a parameter inside an
        // address, a cookie and a password. They are logged before the page opens, so that the log
        // it shows already contains them.
        logInfo(QStringLiteral("zulip"), QStringLiteral("fetched api_key=k3yAbC123"));
        logInfo(QStringLiteral("voice"),
                QStringLiteral("connect wss://media.test/rtc?access_token=tok_9f8e7d"));
        logWarn(QStringLiteral("api"), QStringLiteral("Cookie: zsession=s3ss10n"));
        logInfo(QStringLiteral("api"), QStringLiteral("login password=hunter2"));
        openEntry(w, QStringLiteral("problems"));
        const QString shown = w.shown<QLabel>(QStringLiteral("report-log"))->text();
        // The secret itself is the failure message, which tells which of the four shapes slipped
        // through.
        for (const char* secret : {"k3yAbC123", "tok_9f8e7d", "s3ss10n", "hunter2"})
            QVERIFY2(!shown.contains(QLatin1String(secret)), secret);
        // Only the value is replaced. The name in front stays, so that a reader of the log can
        // still see what was there.
        QVERIFY(shown.contains(QStringLiteral("api_key=[hidden]")));
        w.shown<QPlainTextEdit>(QStringLiteral("report-text"))
            ->setPlainText(QStringLiteral("  The call dropped.  "));
        w.click(QStringLiteral("report-send"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("report-ref")); }, w.f.clock));
        const QList<HttpRecord> sent =
            w.f.account.requestsTo("POST", QStringLiteral("/api/app/bug-report"));
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent[0].json().toObject();
        // The spaces typed around the description are trimmed before it is sent.
        QCOMPARE(body.value("description").toString(), QStringLiteral("The call dropped."));
        const QString log = body.value("log").toString();
        QVERIFY(log.contains(QStringLiteral("access_token=[hidden]")));
        // The sent log is checked separately from the shown one, as they are different texts: the
        // page shows only the last lines.
        for (const char* secret : {"k3yAbC123", "tok_9f8e7d", "s3ss10n", "hunter2"})
            QVERIFY2(!log.contains(QLatin1String(secret)), secret);
        // No retention named: 30 days.
        QCOMPARE(w.shown<QLabel>(QStringLiteral("report-ref"))->text(),
                 QStringLiteral("Sent. Your reference is BR-7; it is kept for 30 days."));
        // The field is emptied once the report is accepted; a failed report keeps its text, as
        // reportFailureKeepsTheText() checks.
        QCOMPARE(w.shown<QPlainTextEdit>(QStringLiteral("report-text"))->toPlainText(), QString());
        // Filing writes a log line of its own. The check relies on that line being the last, so it
        // has to come before any step that may log more.
        QVERIFY(
            AppLog::instance().text().endsWith(QStringLiteral("[report] bug report filed: BR-7")));
        // The button must be usable again for another report.
        QVERIFY(w.shown<QPushButton>(QStringLiteral("report-send"))->isEnabled());
        QVERIFY(w.save(QStringLiteral("settings-problems-sent")));
        // Copying takes the whole log, scrubbed.
        w.click(QStringLiteral("log-copy"));
        const QString copied = QApplication::clipboard()->text();
        QVERIFY(copied.contains(QStringLiteral("password=[hidden]")));
        QVERIFY(!copied.contains(QStringLiteral("hunter2")));
        QVERIFY(waitFor([&] { return toastOf(w) == QLatin1String("Log copied"); }, w.f.clock));
        // Deleting the report.
        w.click(QStringLiteral("report-delete"));
        // The reference disappears only after the server's answer, hence the wait.
        QVERIFY(waitFor([&] { return !w.shown(QStringLiteral("report-ref")); }, w.f.clock));
        QCOMPARE(
            w.f.account.requestsTo("DELETE", QStringLiteral("/api/app/bug-report/BR-7")).size(), 1);
        // Deleting the log.
        w.click(QStringLiteral("log-delete"));
        // Emptying the log is local, so the placeholder is expected at once.
        QCOMPARE(w.shown<QLabel>(QStringLiteral("report-log"))->text(), QStringLiteral("(empty)"));
    }

    // A refused report must show the server's reason, keep the typed text for another try and give
    // no reference.
    void reportFailureKeepsTheText() {
        HomeWorld w(1100);
        w.f.account.on(
            "POST", QStringLiteral("/api/app/bug-report"),
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Reports are off."}}, 503));
        openEntry(w, QStringLiteral("problems"));
        w.shown<QPlainTextEdit>(QStringLiteral("report-text"))
            ->setPlainText(QStringLiteral("Crash"));
        w.click(QStringLiteral("report-send"));
        QVERIFY(waitFor(
            [&] {
                // The label may not exist until the error arrives, so each round of the wait has
                // to allow for null.
                QLabel* e = w.shown<QLabel>(QStringLiteral("report-error"));
                return e && e->text() == QLatin1String("Reports are off.");
            },
            w.f.clock));
        QCOMPARE(w.shown<QPlainTextEdit>(QStringLiteral("report-text"))->toPlainText(),
                 QStringLiteral("Crash"));
        QVERIFY(!w.shown(QStringLiteral("report-ref")));
    }

    void logShowsTheLast60Lines() {
        // The log is shared by the whole process and may hold lines from earlier tests, which
        // would upset the count.
        AppLog::instance().clear();
        // Writes 100 lines numbered 0 to 99. The last 60 of them are 40 to 99, which gives the
        // first and last line checked below.
        for (int i = 0; i < 100; ++i) logInfo(QStringLiteral("t"), QString::number(i));
        const QStringList lines = _shownLog().split(u'\n');
        QCOMPARE(lines.size(), 60);
        // Only the end of a line is compared, because the log puts more text in front of the tag.
        QVERIFY(lines.first().endsWith(QStringLiteral("[t] 40")));
        QVERIFY(lines.last().endsWith(QStringLiteral("[t] 99")));
        // Leaves the shared log empty for whatever runs next, and tests the placeholder on the
        // way.
        AppLog::instance().clear();
        QCOMPARE(_shownLog(), QStringLiteral("(empty)"));
    }
};

ZENDREL_TEST_MAIN(TestSettingsTools)

}  // namespace test_settings_tools

#include "test_settings_tools.moc"
