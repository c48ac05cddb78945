#pragma once

// The desktop settings as they are stored: texts under "desk_" in the
// preference store, read back leniently (anything unexpected gives the default).

#include "native/desktop_shell.h"

#include <QList>
#include <QString>

#include <optional>

namespace zendrel {

// The size and frame rate of a screen share.
class StreamQuality {
public:
    enum Value { p720f30, p720f60, p1080f30, p1080f60, source };

    constexpr StreamQuality(Value value = p720f30) : _value(value) {}
    constexpr operator Value() const { return _value; }

    // Every quality, in the order the settings list them.
    static QList<StreamQuality> values();
    // The quality whose key is text; p720f30 for anything else.
    static StreamQuality of(const std::optional<QString>& text);

    // Stored and used in control keys: "720p30" and so on.
    QString key() const;
    // Shown: "720p 30fps" and so on.
    QString label() const;
    // None: the source's own size.
    std::optional<int> height() const;
    int frameRate() const;

private:
    Value _value;
};

// The push-to-talk key before one is chosen.
PttKey defaultPttKey();

// The stored forms, each a reader and a writer.
QString flagText(bool on);
// A flag that defaults to on: off only for exactly "0".
bool readFlagDefaultOn(const std::optional<QString>& text);
// A flag that defaults to off: on only for exactly "1".
bool readFlagDefaultOff(const std::optional<QString>& text);
// "auto", "on" or "off".
bool isSpeakerMode(const QString& text);
QString readSpeakerMode(const std::optional<QString>& text);
// "<code>:<name>", as "32:Space".
QString pttKeyText(const PttKey& key);
// The default key unless the text is a decimal code, a colon and a name.
PttKey readPttKey(const std::optional<QString>& text);
constexpr double zoomMin = 0.7;
constexpr double zoomMax = 2.0;
// One fraction digit: "1.0", "1.3".
QString zoomText(double zoom);
// Parsed and held within the limits, not snapped to tenths; 1.0 when not a number.
double readZoom(const std::optional<QString>& text);
// To tenths (halves away from zero), then held within the limits.
double snapZoom(double zoom);

}  // namespace zendrel
