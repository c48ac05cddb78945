/*
 * Shows people as circular pictures, or as initials while no picture is there. A view turns its
 * address into an absolute URL and asks the picture store shared by its state, which answers at
 * once from what it keeps, joins a fetch under way or starts one. Finished pictures are handed to
 * the waiting views and then announced by a signal. A view drops its finished drawing whenever its
 * name or picture changes, and the next paint makes it anew or finds it in the pixmap cache.
 */
#include "ui/common/avatar.h"

#include "api/http.h"
#include "data/app_log.h"
#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/kit/theme.h"

#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>

namespace zendrel {

// Skips white space, takes the first grapheme of a word and stops after two words: "ada  lovelace
// king" gives "AL". Whole graphemes are taken so that a letter with combining marks isn't cut
// apart. The result is never empty, which setPerson relies on.
QString avatarInitials(const QString& name) {
    QString out;
    int words = 0;
    qsizetype i = 0;
    while (i < name.size() && words < 2) {
        while (i < name.size() && isWhite(name.at(i).unicode())) ++i;
        if (i >= name.size()) break;
        qsizetype end = i;
        while (end < name.size() && !isWhite(name.at(end).unicode())) ++end;
        const QStringList chars = graphemes(name.mid(i, end - i));
        if (!chars.isEmpty()) out += chars.first();
        ++words;
        i = end;
    }
    out = out.toUpper();
    return out.isEmpty() ? QStringLiteral("?") : out;
}

// --- the shared pictures

AvatarImages::AvatarImages(AppState& state)
    : QObject(&state), _state(state), _http(new QNetworkAccessManager(this)) {
    setObjectName(QStringLiteral("avatar-images"));
}

// The constructor parents the store to the state and gives it the name looked up here, so the
// state owns it and the next call finds the same one.
AvatarImages& AvatarImages::of(AppState& state) {
    if (auto* found = state.findChild<AvatarImages*>(QStringLiteral("avatar-images"),
                                                     Qt::FindDirectChildrenOnly)) {
        return *found;
    }
    return *new AvatarImages(state);
}

AvatarImages::Status AvatarImages::status(const QString& url) const {
    // A URL on its way has no kept entry yet, so the waiting list is asked first.
    if (_waiting.contains(url)) return Status::loading;
    const auto it = _kept.constFind(url);
    return it == _kept.constEnd() ? Status::unknown : it->status;
}

QImage AvatarImages::image(const QString& url) const {
    const auto it = _kept.constFind(url);
    return it == _kept.constEnd() ? QImage() : it->image;
}

void AvatarImages::_want(const QString& url, Avatar* avatar) {
    if (url.isEmpty()) return;
    if (auto it = _kept.find(url); it != _kept.end()) {
        // A failure holds only for the generation it was recorded in: one from generation 3 is
        // answered from here while the state is at 3, and at 4 it is dropped and the code below
        // fetches again.
        if (it->status == Status::failed && it->generation != _state.generation) {
            // Failed before the last reconnect, perhaps only for want of a network.
            _order.erase(it->order);
            _kept.erase(it);
        } else {
            // Splicing moves the list node itself, so the iterator held in the entry stays valid.
            _order.splice(_order.begin(), _order, it->order);
            if (it->status == Status::ready && avatar) avatar->_setPicture(url, it->image);
            return;
        }
    }
    // One fetch serves every view that asks while it runs. A call without an avatar leaves nothing
    // in the list and hears of the picture through the signal.
    auto waiting = _waiting.find(url);
    if (waiting != _waiting.end()) {
        if (avatar) waiting->append(avatar);
        return;
    }
    const QUrl target(url);
    const QString scheme = lower(target.scheme());
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        target.host().isEmpty()) {
        // A picture address comes from other people's profiles: never a local file or the like.
        logWarn(QStringLiteral("ui"), QStringLiteral("picture of scheme \"") + target.scheme() +
                                          QStringLiteral("\" not fetched"));
        // Kept as failed, so the warning isn't logged again at each ask within the same
        // generation.
        _keep(url, Status::failed, QImage());
        return;
    }
    // Listed before the request starts, so a second ask joins this fetch. The views are held by
    // QPointer as they may be destroyed before the answer comes.
    _waiting.insert(url, avatar ? QList<QPointer<Avatar>>{avatar} : QList<QPointer<Avatar>>{});
    QNetworkRequest request = makeRequest(target);
    const auto headers = _state.backend.imageHeaders(url);
    for (auto h = headers.constBegin(); h != headers.constEnd(); ++h) {
        request.setRawHeader(h.key(), h.value());
    }
    QNetworkReply* reply = _http->get(request);
    // Gives up as soon as the headers announce too much. An aborted reply still finishes, with an
    // error, and so ends up kept as failed.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes) {
            reply->abort();
        }
    });
    // Covers answers that announce no length, by counting the bytes that have come.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, reply] { _finished(url, reply); });
}

void AvatarImages::_finished(const QString& url, QNetworkReply* reply) {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage picture;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        QImageReader reader(reply);
        const QSize full = reader.size();
        // Has the reader scale while decoding, so a huge picture needn't be held in full: 1600 x
        // 800 comes out as 160 x 80. A format that doesn't tell its size beforehand is scaled
        // after reading instead.
        if (full.isValid() && (full.width() > maxSide || full.height() > maxSide)) {
            reader.setScaledSize(full.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
        }
        picture = reader.read();
        if (!picture.isNull() && (picture.width() > maxSide || picture.height() > maxSide)) {
            picture =
                picture.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    _keep(url, picture.isNull() ? Status::failed : Status::ready, picture);
    // Taken out of the hash before the loop, so the URL no longer counts as loading when the views
    // and the signal's receivers run.
    const QList<QPointer<Avatar>> waiting = _waiting.take(url);
    // A failure is not announced: the views go on showing initials, and no signal tells those who
    // called request().
    if (picture.isNull()) return;
    for (const QPointer<Avatar>& avatar : waiting) {
        if (avatar) avatar->_setPicture(url, picture);
    }
    Q_EMIT arrived(url);
}

QImage AvatarImages::request(const QString& url) {
    _want(url, nullptr);
    return status(url) == Status::ready ? image(url) : QImage();
}

void AvatarImages::_keep(const QString& url, Status status, QImage image) {
    // The old entry goes from both the list and the hash, which must hold the same URLs: a stray
    // list node would later evict the new entry.
    if (auto it = _kept.find(url); it != _kept.end()) {
        _order.erase(it->order);
        _kept.erase(it);
    }
    _order.push_front(url);
    _kept.insert(url, Entry{status, std::move(image), _state.generation, _order.begin()});
    // Failed entries count towards the capacity too. The newest is at the front and the drop is at
    // the back, so what was just kept stays.
    while (int(_order.size()) > capacity) {
        _kept.remove(_order.back());
        _order.pop_back();
    }
}

// --- the view

Avatar::Avatar(const QString& name, const std::optional<QString>& avatarUrl, AppState& state,
               qreal size, QWidget* parent)
    : QWidget(parent), _state(state), _size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setPerson(name, avatarUrl);
}

void Avatar::setPerson(const QString& name, const std::optional<QString>& avatarUrl) {
    const QString initials = avatarInitials(name);
    const QString url =
        avatarUrl && !avatarUrl->isEmpty() ? _state.backend.absolute(*avatarUrl) : QString();
    // The test for empty initials lets the constructor's first call through.
    if (initials == _initials && url == _url && !_initials.isEmpty()) return;
    _initials = initials;
    if (url != _url) {
        // Set before asking, because a kept picture comes back through _setPicture during the call
        // and is compared with this URL. When only the name changes, the picture stays.
        _url = url;
        _picture = QImage();
        AvatarImages::of(_state)._want(_url, this);
    }
    _painted = QPixmap();
    update();
}

void Avatar::_setPicture(const QString& url, const QImage& picture) {
    // The view may have been given another person while this picture was loading; the late one is
    // dropped.
    if (url != _url) return;
    _picture = picture;
    _painted = QPixmap();
    update();
}

QSize Avatar::sizeHint() const {
    return QSize(qCeil(_size), qCeil(_size));
}

void Avatar::paintEvent(QPaintEvent*) {
    paintAhead(devicePixelRatioF());
    QPainter(this).drawPixmap(QPointF(0, 0), _painted);
}

void Avatar::paintAhead(qreal dpr) {
    // The drawing is kept whole, here and in the pixmap cache for the next
    // avatar of the same person and size: a list repaints every avatar in view
    // each frame it moves, and the circles, clip and text cost far more to
    // draw than the pixmap.
    if (_painted.isNull() || _painted.devicePixelRatio() != dpr) {
        // The key names all that varies in the drawing. Without a picture it is like
        // "avatar/32/2/-AL", and the dash keeps initials made of digits apart from a picture's
        // number. Views handed the same kept image share its cache key and so one drawing.
        const QString key = QStringLiteral("avatar/%1/%2/%3")
                                .arg(_size)
                                .arg(dpr)
                                .arg(_picture.isNull() ? QLatin1Char('-') + _initials
                                                       : QString::number(_picture.cacheKey()));
        if (!QPixmapCache::find(key, &_painted)) {
            _painted = drawn(dpr);
            QPixmapCache::insert(key, _painted);
        }
    }
}

QPixmap Avatar::drawn(qreal dpr) const {
    // Counted in device pixels: size 32 at a ratio of 1.5 needs 48. The painting below stays in
    // logical units, as the pixmap carries the ratio.
    const int side = qCeil(_size * dpr);
    QPixmap out(side, side);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                     QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, _size, _size);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::bar));
    p.drawEllipse(circle);

    if (!_picture.isNull()) {
        // Scaled to cover the circle: the middle square of the picture.
        const int cut = std::min(_picture.width(), _picture.height());
        // A 160 x 100 picture is cut to the 100 x 100 square starting at x = 30, y = 0, so it is
        // cropped and not stretched.
        const QRect middle((_picture.width() - cut) / 2, (_picture.height() - cut) / 2, cut, cut);
        QImage scaled = _picture.copy(middle).scaled(side, side, Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        QPainterPath clip;
        clip.addEllipse(circle);
        p.save();
        p.setClipPath(clip);
        p.drawImage(circle, scaled, QRectF(scaled.rect()));
        p.restore();
    } else {
        // Initials grow with the circle from size 48 on, 19.2 at size 64, and stay at 10 below
        // that.
        const TextStyle style = monoStyle(_size >= 48 ? 0.3 * _size : 10);
        p.setFont(style.font);
        p.setPen(style.color);
        p.drawText(circle, Qt::AlignCenter, _initials);
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(palette::divider), 1));
    // Half a pixel inwards, so that the one-wide line isn't cut off at the widget's edge.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    return out;
}

}  // namespace zendrel
