/*
 * Plugs the call feature into the host by filling three factory functions in HostParts. Calling
 * AddCallParts builds just the shared device reader; the page host and the media bridge are made
 * when their functions are called. The media bridge also gets a maker for speaker mode's
 * microphone, which puts EchoMic behind the SpeakerMic interface.
 */
#include "call_parts.h"

#include "audio_endpoints.h"
#include "call_browser.h"
#include "call_media.h"
#include "call_window.h"
#include "echo_mic.h"

#include <QDir>

namespace zendrel {

namespace {

// Speaker mode's microphone: the echo-cancelled one.
class EchoSpeakerMic final : public SpeakerMic {
public:
    explicit EchoSpeakerMic(Clock& clock) : _mic(clock) {}
    void Start(const QString& captureName, const QString& renderName, bool communications,
               Samples onSamples, Failure onLost, Failure answered) override {
        _mic.Start(captureName, renderName, communications, std::move(onSamples), std::move(onLost),
                   std::move(answered));
    }
    void Stop() override { _mic.Stop(); }

private:
    EchoMic _mic;
};

}  // namespace

void AddCallParts(HostParts& parts) {
    // For a page folder "/x/data/assets/call" the two steps up give "/x/data", because
    // absolutePath also resolves the "..".
    parts.callHost = [](const QString& pageFolder, const QString& userDataFolder,
                        std::function<void(const QString& message)> messages) {
        // The page folder is data/assets/call; the browser's program is in data.
        const QString data = QDir(pageFolder + QStringLiteral("/../..")).absolutePath();
        return std::unique_ptr<CallHost>(new WebCallHost(
            ChildCallBrowsers(data, pageFolder, userDataFolder), std::move(messages)));
    };
    parts.callMedia = [](TextureRegistrar* textures,
                         std::function<void(const QString& event)> events) {
        return std::unique_ptr<CallMedia>(new CallMediaBridge(
            textures, std::move(events), nullptr,
            [](Clock& clock) { return std::make_unique<EchoSpeakerMic>(clock); }));
    };
    // A std::function must be copyable, so the reader sits in a shared_ptr: copies of this
    // function use the same reader and keep it alive.
    parts.audioEndpoints = [reader = std::make_shared<AudioDeviceReader>()](
                               std::function<void(const QVariantMap&)> answer) {
        reader->Read([answer = std::move(answer)](const AudioDevices& devices) {
            answer(GetDefaultAudioEndpoints(devices));
        });
    };
}

}  // namespace zendrel
