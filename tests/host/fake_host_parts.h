#pragma once

// Recording stand-ins for the host's facilities that live elsewhere (call
// page, call media, overlay, input hooks, sound), so the channel's dispatch
// to them can be seen. Each records into a log shared with the test, which
// outlives the facility.
#include "shell/host_parts.h"
#include "shell/host_shell.h"

#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace zendrel::test {

struct PartsLog {
    QStringList calls;
    // What the facilities answer.
    bool pageLoads = true;
    QString pageFailure;
    QString shareFailure;
    bool shareSound = false;
    int64_t nextTexture = 7;
    QMap<int, QString> keyNames;
    // Keys and buttons held down now, as the hooks would tell.
    QSet<int> keysDown;
    // The page loads and the listing ends at once, as the fake host answers.
    bool answerAtOnce = false;
    // Captured sinks and pending answers, for the test to drive.
    std::function<void(const QString&)> mediaEvents;
    std::function<void(const QString&)> pageMessages;
    std::function<void(const QString&)> controlSink;
    std::function<void(bool)> pageSink;
    std::function<void(const QVariantList&)> sourcesAnswer;
    CallHost::OpenAnswer openAnswer;
    InputHooks::Report report;
    int callHostsMade = 0;
    bool callHostAlive = false;

    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& c : calls) n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

class FakeCallHost : public CallHost {
public:
    explicit FakeCallHost(PartsLog& log) : _log(log) { _log.callHostAlive = true; }
    ~FakeCallHost() override {
        _log.callHostAlive = false;
        _log.calls.append(QStringLiteral("host gone"));
    }
    void Open(OpenAnswer answer) override {
        _log.calls.append(QStringLiteral("open"));
        if (_log.answerAtOnce) {
            answer(_log.pageLoads, _log.pageFailure);
            return;
        }
        _log.openAnswer = std::move(answer);
    }
    void Post(const QString& text) override { _log.calls.append(QStringLiteral("post ") + text); }
    bool Loaded() const override { return _log.pageLoads; }
    void SetControlSink(std::function<void(const QString& line)> sink) override {
        _log.controlSink = std::move(sink);
    }
    void SetPageSink(std::function<void(bool running)> sink) override {
        _log.pageSink = std::move(sink);
    }

private:
    PartsLog& _log;
};

class FakeCallMedia : public CallMedia {
public:
    explicit FakeCallMedia(PartsLog& log) : _log(log) {}
    ~FakeCallMedia() override { _log.calls.append(QStringLiteral("media gone")); }
    void AttachHost(CallHost* host) override {
        _log.calls.append(host ? QStringLiteral("attach") : QStringLiteral("detach"));
    }
    void HandleControlLine(const QString& line) override {
        _log.calls.append(QStringLiteral("line ") + line);
    }
    int64_t OpenVideo() override {
        _log.calls.append(QStringLiteral("videoOpen"));
        return _log.nextTexture;
    }
    void CloseVideo(int64_t id) override {
        _log.calls.append(QStringLiteral("videoClose %1").arg(id));
    }
    QString StartShare(const QString& id, bool audio, int height, int fps) override {
        _log.calls.append(QStringLiteral("shareStart %1 %2 %3 %4")
                              .arg(id, audio ? QStringLiteral("audio") : QStringLiteral("silent"))
                              .arg(height)
                              .arg(fps));
        return _log.shareFailure;
    }
    void StopShare() override { _log.calls.append(QStringLiteral("shareStop")); }
    void StartSourceListing(std::function<void(const QVariantList&)> answer) override {
        _log.calls.append(QStringLiteral("listing"));
        if (_log.answerAtOnce) {
            answer({});
            return;
        }
        _log.sourcesAnswer = std::move(answer);
    }
    bool ShareHasSound() const override { return _log.shareSound; }

private:
    PartsLog& _log;
};

class FakeOverlay : public OverlayWindow {
public:
    explicit FakeOverlay(PartsLog& log) : _log(log) {}
    void Show(const QByteArray& rgba, int width, int height) override {
        _log.calls.append(
            QStringLiteral("overlay %1x%2 %3").arg(width).arg(height).arg(rgba.size()));
    }
    void Hide() override { _log.calls.append(QStringLiteral("overlay hide")); }

private:
    PartsLog& _log;
};

class FakeHooks : public InputHooks {
public:
    explicit FakeHooks(PartsLog& log) : _log(log) {}
    void Watch(bool keyboard, bool mouse) override {
        _log.calls.append(
            QStringLiteral("watch %1%2").arg(keyboard ? "k" : "-", mouse ? "m" : "-"));
    }
    QString KeyName(int code, uint32_t info) override {
        _log.calls.append(QStringLiteral("name %1 %2").arg(code).arg(info));
        return _log.keyNames.value(code);
    }
    bool IsDown(int code) override { return _log.keysDown.contains(code); }

private:
    PartsLog& _log;
};

class FakeSound : public SoundPlayer {
public:
    explicit FakeSound(PartsLog& log) : _log(log) {}
    QString Play(const QByteArray& wav, bool loop) override {
        _log.calls.append(
            QStringLiteral("play %1%2")
                .arg(QString::fromLatin1(wav), loop ? QStringLiteral(" loop") : QString()));
        return {};
    }
    void Stop() override { _log.calls.append(QStringLiteral("stop")); }

private:
    PartsLog& _log;
};

// Every facility, recording into log.
inline HostParts fakeParts(PartsLog& log) {
    HostParts parts;
    parts.callMedia = [&log](TextureRegistrar*, std::function<void(const QString&)> events) {
        log.mediaEvents = std::move(events);
        return std::make_unique<FakeCallMedia>(log);
    };
    parts.callHost = [&log](const QString& page, const QString&,
                            std::function<void(const QString&)> messages) {
        log.calls.append(QStringLiteral("made ") + page.section(QLatin1Char('/'), -2));
        ++log.callHostsMade;
        log.pageMessages = std::move(messages);
        return std::make_unique<FakeCallHost>(log);
    };
    parts.overlay = [&log] { return std::make_unique<FakeOverlay>(log); };
    parts.inputHooks = [&log](InputHooks::Report report) {
        log.report = std::move(report);
        return std::make_unique<FakeHooks>(log);
    };
    parts.sound = [&log] { return std::make_unique<FakeSound>(log); };
    // Answered later, as the sound server's reading is.
    parts.audioEndpoints = [](std::function<void(const QVariantMap&)> answer) {
        QTimer::singleShot(0, [answer = std::move(answer)] {
            answer(
                QVariantMap{{QStringLiteral("outputDefault"),
                             QVariantMap{{QStringLiteral("id"), QStringLiteral("sink-1")},
                                         {QStringLiteral("name"), QStringLiteral("Speakers")}}}});
        });
    };
    return parts;
}

// A host set up with every facility recording into log.
inline HostShellSetup withParts(PartsLog& log) {
    HostShellSetup setup;
    setup.parts = fakeParts(log);
    return setup;
}

}  // namespace zendrel::test
