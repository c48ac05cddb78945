// Sharing in a call: the flow behind the share buttons and the "Share your
// screen" dialog, over a scripted engine in a call on the home screen.

#include "support/test_main.h"
#include "ui/call_world.h"
#include "ui/voice/share_picker.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace test_share_picker {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A thumbnail as the host gives one: bitmap file bytes.
QByteArray thumbnail(int hue) {
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 180);
    g.setColorAt(0, QColor::fromHsv(hue, 120, 120));
    g.setColorAt(1, QColor::fromHsv((hue + 50) % 360, 160, 40));
    p.fillRect(image.rect(), g);
    p.fillRect(QRect(30, 24, 260, 130), QColor(18, 24, 30));
    p.fillRect(QRect(30, 24, 260, 12), QColor(40, 48, 58));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QList<ShareSource> someSources() {
    return {
        ShareSource(QStringLiteral("window:11"), QStringLiteral("Minecraft 1.21"), false,
                    thumbnail(120)),
        ShareSource(QStringLiteral("screen:1"), QStringLiteral("Screen 1 (2560 x 1440)"), true,
                    thumbnail(200)),
        ShareSource(QStringLiteral("screen:2"), QStringLiteral("Screen 2"), true),
        ShareSource(QStringLiteral("window:12"),
                    QStringLiteral("A window with a very long title that does not fit"), false,
                    QByteArray("not a picture")),
        ShareSource(QStringLiteral("window:13"), QStringLiteral("Terminal"), false, thumbnail(30))};
}

// An engine whose listing fails.
class RefusingEngine : public FakeVoiceEngine {
public:
    using FakeVoiceEngine::FakeVoiceEngine;
    QCoro::Task<QList<ShareSource>> shareSources() override {
        throw NetworkError(QStringLiteral("the call isn't running"));
        co_return {};
    }
};

struct ShareWorld : CallWorld {
    ShareWorld() : CallWorld(1100, 720, true) {
        startCall(QStringLiteral("zendrel-gaming-network-lounge"), crew());
        engine->sources = someSources();
    }
    QCoro::Task<> flow() { return shareScreenFlow(home(), state(), *desktop); }
    SharePicker* picker() const { return shown<SharePicker>(QStringLiteral("share-picker")); }
    QString message() const {
        return picker()->findChild<QLabel*>(QStringLiteral("share-message"))->text();
    }
    bool goEnabled() const {
        return picker()->findChild<QPushButton*>(QStringLiteral("share-go"))->isEnabled();
    }
    QStringList shares() const {
        QStringList out;
        for (const QString& line : engine->log) {
            if (line.startsWith(QLatin1String("share "))) out << line;
        }
        return out;
    }
};

}  // namespace

class TestSharePicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    void soundSubtitles() {
        QCOMPARE(shareSoundSubtitle(std::nullopt),
                 QStringLiteral("Everything your computer plays, except this call (nobody hears "
                                "themselves back)."));
        QCOMPARE(shareSoundSubtitle(someSources().first()),
                 QStringLiteral("That application's own sound."));
        QCOMPARE(shareSoundSubtitle(someSources()[1]), shareSoundSubtitle(std::nullopt));
    }

    // A screen chosen before switching to the applications is still what goes live.
    void firstScreenPreselectedAndShared() {
        ShareWorld w;
        auto task = w.flow();
        w.drain();
        SharePicker* picker = w.picker();
        QVERIFY(picker);
        QVERIFY(!picker->loading());
        QCOMPARE(picker->selectedId().value_or(QString()), QStringLiteral("screen:1"));
        QVERIFY(w.shown(QStringLiteral("share-source-screen:1")));
        QVERIFY(w.shown(QStringLiteral("share-source-screen:2")));
        QVERIFY(!w.shown(QStringLiteral("share-source-window:11")));
        QVERIFY(w.goEnabled());
        QVERIFY(w.save(QStringLiteral("share-picker-screens")));
        w.click(QStringLiteral("share-kind-apps"));
        QVERIFY(w.shown(QStringLiteral("share-source-window:11")));
        QCOMPARE(picker->findChild<QLabel*>(QStringLiteral("share-sound-subtitle"))->text(),
                 shareSoundSubtitle(std::nullopt));
        QVERIFY(w.save(QStringLiteral("share-picker-apps")));
        w.click(QStringLiteral("share-go"));
        await(task, w.f.clock);
        QCOMPARE(w.shares(), QStringList{"share screen:1 1 30 720"});
        QVERIFY(!w.picker());
    }

    void windowWithoutSound() {
        ShareWorld w;
        auto task = w.flow();
        w.drain();
        w.click(QStringLiteral("share-kind-apps"));
        w.click(QStringLiteral("share-source-window:13"));
        QCOMPARE(w.picker()->findChild<QLabel*>(QStringLiteral("share-sound-subtitle"))->text(),
                 QStringLiteral("That application's own sound."));
        w.picker()->findChild<QCheckBox*>(QStringLiteral("share-sound"))->setChecked(false);
        w.click(QStringLiteral("share-go"));
        await(task, w.f.clock);
        QCOMPARE(w.shares(), QStringList{"share window:13 0 30 720"});
    }

    void onlyWindows() {
        ShareWorld w;
        w.engine->sources = {someSources().first()};
        auto task = w.flow();
        w.drain();
        QVERIFY(!w.picker()->selectedId());
        QVERIFY(!w.goEnabled());
        QCOMPARE(w.message(), QStringLiteral("No screens found."));
        w.click(QStringLiteral("share-kind-apps"));
        QVERIFY(w.shown(QStringLiteral("share-source-window:11")));
        w.engine->sources.clear();
        OverlayRoute::closeFrom(w.picker());
        await(task, w.f.clock);
        QCOMPARE(w.shares(), QStringList());
    }

    void noWindows() {
        ShareWorld w;
        w.engine->sources = {someSources()[1]};
        auto task = w.flow();
        w.drain();
        w.click(QStringLiteral("share-kind-apps"));
        QCOMPARE(w.message(), QStringLiteral("No windows to share."));
        // The screen chosen before still goes.
        QVERIFY(w.goEnabled());
        w.click(QStringLiteral("share-cancel"));
        await(task, w.f.clock);
        QCOMPARE(w.shares(), QStringList());
    }

    void sourceSizeQuality() {
        ShareWorld w;
        w.desktop->setStreamQuality(StreamQuality::source);
        auto task = w.flow();
        w.drain();
        QCOMPARE(w.picker()->findChild<QLabel*>(QStringLiteral("share-quality"))->text(),
                 QStringLiteral("Quality: ") + StreamQuality(StreamQuality::source).label() +
                     QStringLiteral(" (change it in Settings > Voice & Push-to-Talk)"));
        w.click(QStringLiteral("share-go"));
        await(task, w.f.clock);
        QCOMPARE(w.shares(), QStringList{"share screen:1 1 60 0"});
    }

    void sharingStopsWithoutTheDialog() {
        ShareWorld w;
        auto first = w.flow();
        w.drain();
        w.click(QStringLiteral("share-go"));
        await(first, w.f.clock);
        QVERIFY(w.state().sharingScreen());
        auto second = w.flow();
        await(second, w.f.clock);
        QVERIFY(!w.picker());
        QVERIFY(!w.state().sharingScreen());
    }

    void failedListingShowsItsText() {
        ShareWorld w;
        auto engine = std::make_unique<RefusingEngine>(w.f.clock, 0);
        engine->joined = true;
        w.state().call->engine = std::move(engine);
        w.engine = nullptr;
        auto task = w.flow();
        w.drain();
        QVERIFY(w.picker()->error());
        QCOMPARE(w.message(),
                 friendlyError(NetworkError(QStringLiteral("the call isn't running"))));
        QVERIFY(!w.goEnabled());
        QVERIFY(w.save(QStringLiteral("share-picker-failed")));
        w.click(QStringLiteral("share-cancel"));
        await(task, w.f.clock);
    }

    void failedStartIsToasted() {
        ShareWorld w;
        w.engine->refuseShare = QStringLiteral("that can't be shared");
        auto task = w.flow();
        w.drain();
        w.click(QStringLiteral("share-go"));
        await(task, w.f.clock);
        w.drain();
        bool toasted = false;
        for (QLabel* label : w.app->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Couldn't share your screen")))
                toasted = true;
        }
        QVERIFY(toasted);
    }

    void noCallNoDialog() {
        ShareWorld w;
        w.state().call.reset();
        w.notify();
        auto task = w.flow();
        await(task, w.f.clock);
        QVERIFY(!w.picker());
    }
};

ZENDREL_TEST_MAIN(TestSharePicker)

}  // namespace test_share_picker

#include "test_share_picker.moc"
