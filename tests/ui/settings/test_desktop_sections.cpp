// The desktop sections of the settings and the keybinds page: their texts,
// what their controls call, and their pictures.

#include "desktop/desktop_world.h"
#include "support/test_main.h"
#include "ui/home_world.h"
#include "ui/settings/desktop_sections.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace test_desktop_sections {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A section on a settings-like panel of its own, for its picture.
struct Panel {
    // Owns the whole panel. The layout gives the section this window as its parent, so the section
    // is deleted with the panel. The tests declare the panel after the DeskWorld, so it goes
    // before the desk the section was built on.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    // The height is set twice because wrapped text has a height only once its width is known:
    // first the size hint at the wanted width, then, after the events have run, the height for
    // that width. heightForWidth gives -1 when nothing in the layout depends on the width, and
    // then the size hint is used again.
    explicit Panel(QWidget* section, int width = 620) {
        window->setAutoFillBackground(true);
        QPalette pal = window->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(palette::background));
        window->setPalette(pal);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 20, 24, 20);
        column->addWidget(section);
        // The stretch takes any spare height, so the section stays at the top instead of being
        // spread over the window.
        column->addStretch(1);
        window->resize(width, window->sizeHint().height());
        window->show();
        drainUi();
        window->resize(width, window->heightForWidth(width) > 0 ? window->heightForWidth(width)
                                                                : window->sizeHint().height());
        drainUi();
    }
    // Looks by object name through the whole panel and gives null when nothing of that name and
    // type exists. Tests use the null to check that a control is gone. A section may replace its
    // controls when it rebuilds, so look again after a change rather than keep the pointer.
    template <typename T = QWidget>
    T* find(const QString& key) const {
        return window->findChild<T*>(key);
    }
    // Gives false when the picture could not be written, so callers must wrap it in QVERIFY.
    bool save(const QString& name) {
        drainUi();
        // Fitted again: the section may have grown since.
        const int width = window->width();
        // Asks the layout for the height at the present width, margins included. The width stays
        // as the constructor set it, so pictures of one section differ only in height.
        const int height = window->layout()->totalHeightForWidth(width);
        window->resize(width, height > 0 ? height : window->sizeHint().height());
        drainUi();
        return window->grab().save(tourPath(name));
    }
};

}  // namespace

// Each test builds its own world, so no state passes from one to the next and they may run in any
// order. Controls are found by object name, which makes those names part of what is tested.
class TestDesktopSections : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    void notifyStatusTexts_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("enabled") << "enabled"
                                 << "The desktop's notification service shows the Zendrel's "
                                    "notifications.";
        QTest::newRow("off for this app")
            << "off for this app"
            << "The desktop has the Zendrel's notifications turned off. Turn them on in the "
               "desktop's notification settings.";
        QTest::newRow("off") << "off"
                             << "Notifications are off in the desktop's settings.";
        QTest::newRow("policy") << "off by policy"
                                << "A policy on this computer turns notifications off.";
        QTest::newRow("tray") << "tray"
                              << "Notifications show as the tray icon's messages on this computer.";
        QTest::newRow("nothing yet") << ""
                                     << "Checking…";
        // A value with no text of its own is quoted as it came, so a new answer from the service
        // still tells the user something.
        QTest::newRow("other") << "unregistered"
                               << "The notification service says: unregistered.";
    }
    void notifyStatusTexts() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(notifyStatusText(value), text);
    }

    // The state goes through the table as an int and is cast back in the test, so the enum needs
    // no metatype declaration.
    void updateStatusTexts_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        // The same state as the next row, with only the preview flag different: the flag must win
        // over the plain "off" text.
        QTest::newRow("off, preview")
            << int(UpdateState::off) << true << ""
            << "The preview doesn't update itself: it isn't the Zendrel app yet.";
        QTest::newRow("off") << int(UpdateState::off) << false << ""
                             << "Updates are off in this copy.";
        QTest::newRow("idle") << int(UpdateState::idle) << false << ""
                              << "Looks for updates a few seconds after starting, then every 6 "
                                 "hours.";
        QTest::newRow("checking") << int(UpdateState::checking) << false << ""
                                  << "Looking for an update…";
        QTest::newRow("current") << int(UpdateState::current) << false << "0.2.68"
                                 << "You're up to date (0.2.68).";
        QTest::newRow("current, no name") << int(UpdateState::current) << false << ""
                                          << "You're up to date.";
        QTest::newRow("downloading") << int(UpdateState::downloading) << false << "0.2.69"
                                     << "Downloading 0.2.69: 43%";
        QTest::newRow("ready") << int(UpdateState::ready) << false << "0.2.69"
                               << "0.2.69 is ready. It installs when you quit, or now.";
        QTest::newRow("failed") << int(UpdateState::failed) << false << ""
                                << "Couldn't check for updates: the update feed answered 503. "
                                   "Trying again in 15 minutes.";
    }
    void updateStatusTexts() {
        QFETCH(int, state);
        QFETCH(bool, preview);
        QFETCH(QString, version);
        QFETCH(QString, text);
        // Progress and error are set for each row, not just for the rows that show them. So the
        // idle row also proves that a leftover error or percentage stays out of its text.
        DeskWorld w;
        w.desk->preview = preview;
        w.updater.state = UpdateState(state);
        w.updater.versionName = version;
        // Chosen to tell rounding from cutting off: 0.426 is 42.6 percent, which must read 43%,
        // where cutting off would give 42%.
        w.updater.progress = 0.426;
        w.updater.error = QStringLiteral("the update feed answered 503");
        QCOMPARE(updateStatusText(*w.desk), text);
    }

    void smallTexts() {
        // The version goes in with "+27" and must come out as 0.2.67: the part from the plus sign
        // on is not shown to the user.
        QCOMPARE(halfUpdatedText(QStringLiteral("0.2.67+27")),
                 QStringLiteral("The last update didn't finish installing (zendrel is still "
                                "0.2.67), so calls won't work until it's repaired."));
        // The zoom is a factor, so 1.1 reads 110%.
        QCOMPARE(zoomPercentText(1.1), QStringLiteral("110%"));
        QCOMPARE(zoomPercentText(0.7), QStringLiteral("70%"));
    }

    void keybindRowsFollowPushToTalk() {
        // Without a desk the rows must still be made, with push-to-talk, the last row, shown as
        // off.
        QCOMPARE(keybindRows(nullptr).last().key, QStringLiteral("Off"));
        DeskWorld w;
        w.desk->pttKey = PttKey(0x56, QStringLiteral("V"));
        // A key is bound but push-to-talk is off, so the row must say Off and not V. Only turning
        // it on below brings the key into view.
        w.desk->pushToTalk = false;
        QCOMPARE(keybindRows(w.desk.get()).size(), 9);
        QCOMPARE(keybindRows(w.desk.get()).last().key, QStringLiteral("Off"));
        w.desk->pushToTalk = true;
        QCOMPARE(keybindRows(w.desk.get()).last().key, QStringLiteral("V"));
    }

    void zoomButtons() {
        DeskWorld w;
        Panel panel(new DesktopWindowSettings(*w.desk));
        // Finds the label anew at each call, so the check holds even if a zoom change rebuilt the
        // section.
        auto value = [&] { return panel.find<QLabel>(QStringLiteral("desk-zoom-value"))->text(); };
        QCOMPARE(value(), QStringLiteral("100%"));
        panel.find<QPushButton>(QStringLiteral("desk-zoom-in"))->click();
        w.pump();
        drainUi();
        QCOMPARE(value(), QStringLiteral("110%"));
        // Goes straight to 70%, the lowest zoom this test expects. The zoom-out button stays
        // enabled there, and a click on it must leave the value at 70%.
        w.desk->setZoom(0.7);
        w.pump();
        drainUi();
        auto* out = panel.find<QPushButton>(QStringLiteral("desk-zoom-out"));
        QVERIFY(out->isEnabled());
        out->click();
        w.pump();
        drainUi();
        QCOMPARE(value(), QStringLiteral("70%"));
        QVERIFY(panel.save(QStringLiteral("settings-desktop-window")));
    }

    // After each click the world is pumped and the UI drained before the desk or a button is read,
    // since the change need not have arrived when click() returns.
    void voiceSectionControls() {
        DeskWorld w;
        Panel panel(new DesktopVoiceSection(*w.desk));
        // Taken before any click, so the picture shows the section as a fresh desk gives it.
        QVERIFY(panel.save(QStringLiteral("settings-desktop-voice")));
        panel.find<QPushButton>(QStringLiteral("desk-speaker-mode-off"))->click();
        w.pump();
        drainUi();
        QCOMPARE(w.desk->speakerMode, QStringLiteral("off"));
        panel.find<QPushButton>(QStringLiteral("desk-quality-1080p60"))->click();
        w.pump();
        drainUi();
        QCOMPARE(w.desk->streamQuality, StreamQuality(StreamQuality::p1080f60));
        QVERIFY(panel.find<QPushButton>(QStringLiteral("desk-quality-1080p60"))->isChecked());
        // Capturing a key: the button says so and waits.
        w.host.hold(QStringLiteral("captureKey"));
        panel.find<QPushButton>(QStringLiteral("desk-ptt-key"))->click();
        w.pump();
        drainUi();
        auto* key = panel.find<QPushButton>(QStringLiteral("desk-ptt-key"));
        QCOMPARE(key->text(), QStringLiteral("Press a key… (Esc to cancel)"));
        // Disabled while it waits, so another click cannot start a second capture.
        QVERIFY(!key->isEnabled());
        QVERIFY(panel.save(QStringLiteral("settings-desktop-voice-capturing")));
        // Lets the held call finish while the desk and the panel still exist.
        w.host.release(QStringLiteral("captureKey"));
        w.pump();
    }

    // The sections say what this system does, and name no other.
    void sectionsNameNoOtherSystem_data() {
        QTest::addColumn<QString>("section");
        for (const char* key :
             {"voice", "notify-status", "notification-sound", "window", "updates"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void sectionsNameNoOtherSystem() {
        QFETCH(QString, section);
        DeskWorld w;
        // A key that makes no section must stop the test here, because the panel would otherwise
        // be given a null widget.
        QWidget* made = desktopSection(section, *w.desk, nullptr);
        QVERIFY(made);
        Panel panel(made);
        // Lets late answers arrive first, so the texts they bring are searched as well.
        w.pump();
        drainUi();
        QStringList texts;
        // Only labels and buttons are read. Text shown elsewhere, such as a tooltip or a
        // placeholder, is not covered.
        for (auto* l : panel.window->findChildren<QLabel*>()) texts << l->text();
        for (auto* b : panel.window->findChildren<QAbstractButton*>()) texts << b->text();
        // With no texts the loop below would check nothing and pass.
        QVERIFY(!texts.isEmpty());
        for (const QString& t : texts)
            QVERIFY2(!t.contains(QStringLiteral("Windows")), qPrintable(t));
        // The loop only proves a word absent. This also proves that the option is there, and since
        // a string list compares whole entries, its text must match in full.
        if (section == QLatin1String("voice")) {
            QVERIFY(texts.contains(QStringLiteral("Use the communications device")));
        }
    }

    void notifyStatusAsksTheHostOnce() {
        DeskWorld w;
        // Set before the section is made, because the section asks as soon as it exists.
        w.host.answer(QStringLiteral("status"),
                      QVariantMap{{"notifications", QStringLiteral("off for this app")}});
        // Counted before the panel is built, so calls the world itself may have made are left out:
        // the section may add exactly one.
        const int before = int(w.host.callsTo(QStringLiteral("status")).size());
        Panel panel(new DesktopNotifyStatus(*w.desk));
        auto* line = panel.find<QLabel>(QStringLiteral("desk-notify-status"));
        w.pump();
        drainUi();
        QCOMPARE(line->text(), notifyStatusText(QStringLiteral("off for this app")));
        // A change of the desk that has nothing to do with notifications. It must not send the
        // question again, so the count below stays at one more than before.
        Q_EMIT w.desk->changed();
        w.pump();
        drainUi();
        QCOMPARE(int(w.host.callsTo(QStringLiteral("status")).size()), before + 1);
    }

    // Takes one panel through downloading, ready with a repair due, and off, so it also checks
    // that the section drops what belonged to the state before.
    void updatesSection() {
        DeskWorld w;
        w.desk->preview = false;
        w.updater.state = UpdateState::downloading;
        w.updater.versionName = QStringLiteral("0.2.69");
        w.updater.progress = 0.42;
        w.updater.notes = QStringLiteral("Faster calls and a new share picker.");
        // Built after the updater's values are set, so the first look needs no change signal.
        Panel panel(new DesktopUpdates(*w.desk));
        QCOMPARE(panel.find<QLabel>(QStringLiteral("desk-update-status"))->text(),
                 QStringLiteral("Downloading 0.2.69: 42%"));
        QVERIFY(panel.find<QProgressBar>(QStringLiteral("desk-update-progress")));
        QVERIFY(!panel.find<QPushButton>(QStringLiteral("check-update"))->isEnabled());
        QVERIFY(panel.find(QStringLiteral("desk-update-notes")));
        QVERIFY(panel.save(QStringLiteral("settings-desktop-updates-downloading")));

        w.updater.state = UpdateState::ready;
        w.updater.isReady = true;
        w.desk->halfUpdatedVersion = QStringLiteral("0.2.67+27");
        // The fields above are set directly, so the signal is sent by hand to make the section
        // read them again.
        Q_EMIT w.desk->changed();
        w.pump();
        drainUi();
        QVERIFY(panel.find(QStringLiteral("desk-half-updated")));
        auto* restart = panel.find<QPushButton>(QStringLiteral("about-restart"));
        QVERIFY(restart);
        // A half-finished update changes the wording of the restart button. The click still goes
        // the usual way, installing and relaunching.
        QCOMPARE(restart->text(), QStringLiteral("Repair now"));
        QVERIFY(panel.find<QPushButton>(QStringLiteral("check-update"))->isEnabled());
        QVERIFY(panel.save(QStringLiteral("settings-desktop-updates-repair")));
        restart->click();
        w.pump();
        // Looks at the first entry, so nothing may have been journaled before the click. An empty
        // journal must not reach this line, since first() needs at least one entry.
        QCOMPARE(w.updater.journal.first(), QStringLiteral("install relaunch"));

        w.updater.state = UpdateState::off;
        w.updater.isReady = false;
        Q_EMIT w.desk->changed();
        w.pump();
        drainUi();
        // With updates off the button must be gone, not just disabled as it was while downloading.
        QVERIFY(!panel.find(QStringLiteral("check-update")));
    }

    void keybindsPagePicture() {
        HomeWorld w(1100, 720, true, true);
        // Set before the page is made, so its rows are right from the start without a change
        // signal.
        w.desktop->pushToTalk = true;
        w.desktop->pttKey = PttKey(0x56, QStringLiteral("V"));
        auto* page = new KeybindsPage(w.home());
        openPage(w.home(), page);
        w.drain();
        QVERIFY(page->isVisible());
        const QList<QLabel*> keys = page->findChildren<QLabel*>(QStringLiteral("keybind-key"));
        QCOMPARE(keys.size(), 9);
        // findChildren lists siblings in the order they were added, so the last label belongs to
        // the last row, push-to-talk.
        QCOMPARE(keys.last()->text(), QStringLiteral("V"));
        QVERIFY(w.save(QStringLiteral("settings-keybinds")));
    }
};

ZENDREL_TEST_MAIN(TestDesktopSections)

}  // namespace test_desktop_sections

#include "test_desktop_sections.moc"
