#pragma once

// The circular picture of a person: the server's picture when it has loaded,
// the initials of the name until then and whenever it cannot be had.

#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <list>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace zendrel {

class AppState;
class Avatar;

// Up to two letters of a name: the first user-perceived character of each of
// its first two words, upper-cased; "?" when the name has no word.
QString avatarInitials(const QString& name);

// The pictures of the avatars of one application state, and of its
// organisation's own emoji, by absolute URL. Each URL is fetched once, however
// many views show it; the pictures are kept at
// a bounded size and the least recently asked for are dropped beyond
// `capacity`. A failed URL is not asked for again until the state connects
// anew (its generation changes). Only http and https URLs are fetched. Made
// on first use as a child of the state.
class AvatarImages : public QObject {
    Q_OBJECT

public:
    static constexpr int capacity = 256;
    // The longer side of a kept picture, in pixels: enough for the largest
    // avatar on a dense screen.
    static constexpr int maxSide = 160;
    // A larger answer is given up as it comes (the initials stay).
    static constexpr qint64 maxBytes = 5 * 1024 * 1024;

    enum class Status { unknown, loading, ready, failed };

    explicit AvatarImages(AppState& state);
    static AvatarImages& of(AppState& state);

    Status status(const QString& url) const;
    // The picture; null unless ready.
    QImage image(const QString& url) const;
    // How many pictures are kept (loaded or failed), not counting those on the way.
    int kept() const { return int(_kept.size()); }
    // The picture when it is ready; otherwise null, and it is fetched unless it
    // is on the way or failed: `arrived` tells when it comes.
    QImage request(const QString& url);

Q_SIGNALS:
    void arrived(const QString& url);

private:
    friend class Avatar;
    struct Entry {
        Status status = Status::loading;
        QImage image;
        int generation = 0;  // of the state when it came
        std::list<QString>::iterator order;
    };

    AppState& _state;
    QNetworkAccessManager* _http;
    QHash<QString, Entry> _kept;
    std::list<QString> _order;  // most recently asked for first
    QHash<QString, QList<QPointer<Avatar>>> _waiting;

    // Hands avatar the picture of url now when it is kept, else when it arrives.
    void _want(const QString& url, Avatar* avatar);
    void _finished(const QString& url, QNetworkReply* reply);
    void _keep(const QString& url, Status status, QImage image);
};

// A size x size circle with the person's picture or initials. Tiles use size
// 32, mention suggestions 24.
class Avatar : public QWidget {
    Q_OBJECT

public:
    // avatarUrl may be relative to the chat server ("/user_avatars/..."); none
    // or empty shows the initials.
    Avatar(const QString& name, const std::optional<QString>& avatarUrl, AppState& state,
           qreal size, QWidget* parent = nullptr);

    // For a view that updates in place: a new name or picture.
    void setPerson(const QString& name, const std::optional<QString>& avatarUrl);

    const QString& initials() const { return _initials; }
    // The absolute URL of the picture; empty without one.
    const QString& url() const { return _url; }
    bool showsPicture() const { return !_picture.isNull(); }
    qreal diameter() const { return _size; }
    QSize sizeHint() const override;
    // Draws what the next paint shows, so that paint only copies it.
    void paintAhead(qreal dpr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class AvatarImages;
    AppState& _state;
    qreal _size;
    QString _initials;
    QString _url;
    QImage _picture;
    // The whole drawing as last painted; dropped when what it shows changes.
    QPixmap _painted;

    void _setPicture(const QString& url, const QImage& picture);
    QPixmap drawn(qreal dpr) const;
};

}  // namespace zendrel
