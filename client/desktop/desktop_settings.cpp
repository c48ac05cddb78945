/*
 * Turns the desktop settings into short texts for storage and back again. The readers take an
 * optional text and fall back to a default when it is missing or malformed, so callers need no
 * error path. The stream qualities come from one table, which the enum value indexes directly.
 */
#include "desktop/desktop_settings.h"

#include <QRegularExpression>

#include <cmath>

namespace zendrel {

namespace {

struct _QualityRow {
    const char* key;
    const char* label;
    int height;  // 0: the source's size
    int frameRate;
};

// The rows must stand in the order of StreamQuality::Value, because key(), label(), height() and
// frameRate() use the value as the index.
constexpr _QualityRow _qualities[] = {
    {"720p30", "720p 30fps", 720, 30},    {"720p60", "720p 60fps", 720, 60},
    {"1080p30", "1080p 30fps", 1080, 30}, {"1080p60", "1080p 60fps", 1080, 60},
    {"source", "Source", 0, 60},
};

}  // namespace

QList<StreamQuality> StreamQuality::values() {
    // of() searches this list, so a quality left out here could be stored but not read back.
    return {p720f30, p720f60, p1080f30, p1080f60, source};
}

StreamQuality StreamQuality::of(const std::optional<QString>& text) {
    if (text) {
        for (StreamQuality q : values()) {
            if (q.key() == *text) return q;
        }
    }
    return p720f30;
}

QString StreamQuality::key() const {
    return QString::fromLatin1(_qualities[_value].key);
}

QString StreamQuality::label() const {
    return QString::fromLatin1(_qualities[_value].label);
}

std::optional<int> StreamQuality::height() const {
    const int h = _qualities[_value].height;
    return h ? std::optional<int>(h) : std::nullopt;
}

int StreamQuality::frameRate() const {
    return _qualities[_value].frameRate;
}

PttKey defaultPttKey() {
    return PttKey(32, QStringLiteral("Space"));
}

QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

bool readFlagDefaultOn(const std::optional<QString>& text) {
    // A missing text is unequal to any text, so it counts as on.
    return text != QStringLiteral("0");
}

bool readFlagDefaultOff(const std::optional<QString>& text) {
    return text == QStringLiteral("1");
}

bool isSpeakerMode(const QString& text) {
    return text == QLatin1String("auto") || text == QLatin1String("on") ||
           text == QLatin1String("off");
}

QString readSpeakerMode(const std::optional<QString>& text) {
    return text && isSpeakerMode(*text) ? *text : QStringLiteral("auto");
}

QString pttKeyText(const PttKey& key) {
    return QString::number(key.vk()) + u':' + key.name();
}

PttKey readPttKey(const std::optional<QString>& text) {
    if (!text) return defaultPttKey();
    // ASCII digits only, and the whole text: a name never spans a line break.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+):(.+)")));
    // "32:Space" gives 32 and "Space". The digits end at the first colon, so "186::" gives 186 and
    // the name ":".
    const QRegularExpressionMatch m = form.match(*text);
    if (!m.hasMatch()) return defaultPttKey();
    bool ok = false;
    const int vk = m.captured(1).toInt(&ok);
    // A code too large for a key is no key.
    if (!ok) return defaultPttKey();
    return PttKey(vk, m.captured(2));
}

QString zoomText(double zoom) {
    return QString::number(zoom, 'f', 1);
}

double readZoom(const std::optional<QString>& text) {
    bool ok = false;
    double zoom = text ? text->toDouble(&ok) : 0;
    // "nan" and "inf" parse, but are no zoom.
    if (!ok || !std::isfinite(zoom)) zoom = 1.0;
    // A number outside the limits is kept at the nearer one, not replaced by the default: "3"
    // gives 2.0 and "0.1" gives 0.7.
    return std::clamp(zoom, zoomMin, zoomMax);
}

double snapZoom(double zoom) {
    if (!std::isfinite(zoom)) return 1.0;
    // 1.26 becomes 1.3; 0.64 rounds to 0.6 and is then raised to 0.7.
    return std::clamp(std::round(zoom * 10) / 10, zoomMin, zoomMax);
}

}  // namespace zendrel
