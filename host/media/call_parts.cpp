#include "call_parts.h"

#include "audio_endpoints.h"
#include "call_media.h"
#include "call_window.h"

namespace zendrel {

void AddCallParts(HostParts& parts) {
    parts.callHost = [](const QString& pageFolder, const QString& userDataFolder,
                        std::function<void(const QString& message)> messages) {
        return std::unique_ptr<CallHost>(
            new WebCallHost(pageFolder, userDataFolder, std::move(messages)));
    };
    parts.callMedia = [](TextureRegistrar* textures,
                         std::function<void(const QString& event)> events) {
        return std::unique_ptr<CallMedia>(new CallMediaBridge(textures, std::move(events)));
    };
    parts.audioEndpoints = [reader = std::make_shared<AudioDeviceReader>()](
                               std::function<void(const QVariantMap&)> answer) {
        reader->Read([answer = std::move(answer)](const AudioDevices& devices) {
            answer(GetDefaultAudioEndpoints(devices));
        });
    };
}

}  // namespace zendrel
