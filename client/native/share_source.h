#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zendrel {

// One screen or window that can be shared, as the host lists it. Header-only so
// that the channel client and the voice engines use the one type without
// depending on each other.
class ShareSource {
public:
    ShareSource(QString id, QString name, bool isScreen,
                std::optional<QByteArray> thumbnail = std::nullopt)
        : _id(std::move(id)),
          _name(std::move(name)),
          _isScreen(isScreen),
          _thumbnail(std::move(thumbnail)) {}

    // The host's identifier, passed back unchanged when a share starts.
    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    // A whole screen rather than one window.
    bool isScreen() const { return _isScreen; }
    // A small picture in the host's format, when it gave one.
    const std::optional<QByteArray>& thumbnail() const { return _thumbnail; }

    friend bool operator==(const ShareSource&, const ShareSource&) = default;

private:
    QString _id;
    QString _name;
    bool _isScreen = false;
    std::optional<QByteArray> _thumbnail;
};

}  // namespace zendrel
