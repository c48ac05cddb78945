#pragma once

// Laying out and painting the render model of a message (message_html.h).
// MessageLayout is no widget: it places a message's blocks at a width, paints
// them with any painter at any offset, hit-tests points and maps them to text
// positions for selection, so a list of messages can keep one layout per
// message and paint only the visible ones. MessageHtml is the thin widget over
// one layout: it forwards clicks, drags, keys and the wheel, and loads the
// pictures.

#include "ui/chat/message_html.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QPainter;
class QTextLayout;

namespace zendrel {

using AbsoluteUrl = std::function<QString(const QString&)>;
using ImageHeaders = std::function<QMap<QByteArray, QByteArray>(const QString&)>;

// The pictures of messages by absolute address, each fetched once with the
// request headers imageHeaders gives for its address. Only http and https are
// fetched; a redirect is followed (at most 3, never from https to http) with
// the headers of the new address, so credentials go only where they belong.
// Pictures are decoded on a worker thread, scaled down to at most 720 x 520, and the
// least recently drawn are let go beyond the budget of decoded bytes (asked for again, they
// are fetched again; their size stays known so layouts do not jump).
class MessageImages : public QObject {
    Q_OBJECT

public:
    // tooBig: the answer was over maxBytes and was given up.
    enum class State { none, loading, ready, failed, tooBig };
    static constexpr qint64 maxBytes = 20 * 1024 * 1024;
    static constexpr qint64 defaultBudget = 96 * 1024 * 1024;

    explicit MessageImages(ImageHeaders imageHeaders, QObject* parent = nullptr,
                           qint64 budget = defaultBudget);

    State state(const QString& url) const;
    // The picture; null until it is ready. Counts as a use for keeping it.
    QImage image(const QString& url) const;
    // The picture's own size before any scaling; empty until it was once ready.
    QSize size(const QString& url) const;
    // Starts fetching url unless it was asked for before.
    void request(const QString& url);

Q_SIGNALS:
    // A picture became ready or failed.
    void changed(const QString& url);

private:
    struct Entry {
        State state = State::none;
        QImage image;
        quint64 used = 0;
    };
    ImageHeaders _headers;
    QNetworkAccessManager* _http = nullptr;
    mutable QHash<QString, Entry> _entries;
    QHash<QString, QSize> _sizes;
    mutable quint64 _uses = 0;
    qint64 _budget;
    qint64 _decoded = 0;
    // Keys whose answer grew past maxBytes while it came.
    QSet<QString> _overLimit;

    void fetch(const QString& key, const QUrl& url, int redirects);
    void finished(const QString& key, QNetworkReply* reply, int redirects);
    void settle(const QString& key, QImage image, QSize size, bool tooBig = false);
};

// An emoji (or any short text) drawn once per text size in the colour emoji
// font first, and kept: the font engine decodes a colour glyph's bitmap again
// at every measure and every draw.
struct EmojiPicture {
    QSizeF size;
    QImage image;
};
const EmojiPicture& emojiPicture(const QString& text, qreal size);

// What a point of a laid-out message is over.
struct MessageHit {
    enum class Kind { none, link, mention, spoiler, image, reply };
    Kind kind = Kind::none;
    QString url;        // link, and an image's link (empty when it opens nothing)
    QString voiceRoom;  // the call a link or image link joins
    qint64 id = 0;      // mention: user id; spoiler: its number; reply: message id

    // The stable key of the control a tap stands for ("reply-chip-<id>"); empty for others.
    QString key() const;

    friend bool operator==(const MessageHit&, const MessageHit&) = default;
};

// A stretch of a laid-out message's text, by selection positions.
struct TextRange {
    int from = 0;
    int to = 0;
    bool empty() const { return from >= to; }
};

class MessageLayout {
public:
    explicit MessageLayout(std::shared_ptr<const MessageDoc> doc);
    ~MessageLayout();
    MessageLayout(const MessageLayout&) = delete;
    MessageLayout& operator=(const MessageLayout&) = delete;

    const MessageDoc& doc() const { return *_doc; }

    // Places everything at width (logical pixels) and answers the height.
    // Pictures take their size from images once they are ready (none: not yet).
    qreal layout(qreal width, const MessageImages* images = nullptr);
    qreal width() const { return _width; }
    qreal height() const { return _height; }
    // The picture addresses the message shows, for fetching.
    QStringList pictures() const;

    // Selection positions run from 0 to textLength() over the text of every
    // line in reading order.
    void paint(QPainter& painter, const QPointF& at, const MessageImages* images = nullptr,
               TextRange selection = {}) const;

    // Keeping on: paintKept keeps what it painted without a selection, so the
    // unchanged message is drawn again as one picture. Off by default, as the
    // picture costs its pixels; a list turns it on and bounds how many keep one.
    void setKeepPainted(bool keep);
    bool hasPainted() const { return !_paintedFor.isEmpty(); }
    void dropPainted() const {
        _painted = QImage();
        _paintedFor = QSize();
    }
    // Paints as paint() does into box (the layout's top-left at box's), from
    // the kept picture when one was painted ahead for box.
    void paintKept(QPainter& painter, const QRect& box, const MessageImages* images = nullptr,
                   TextRange selection = {}) const;
    // Paints the kept picture ahead for box at a device pixel ratio, as a list
    // does while idle for the messages about to scroll into view; true when
    // it painted (false: kept already, or not kept at all).
    bool paintAhead(const QSize& box, qreal dpr, const MessageImages* images = nullptr) const;

    MessageHit hitAt(const QPointF& point) const;
    // Every tappable area with what it is, in layout order.
    std::vector<std::pair<QRectF, MessageHit>> targets() const;

    int positionAt(const QPointF& point) const;
    int textLength() const { return _length; }
    // The text between two positions; lines end with "\n".
    QString text(int from, int to) const;
    // The word around a position, for a double click.
    TextRange wordAt(int position) const;

    // Spoilers, block and inline, by number; a change needs a new layout().
    bool spoilerOpen(int id) const { return _open.contains(id); }
    void toggleSpoiler(int id);
    // All open spoilers, to carry over to the layout of a rebuilt message.
    const QSet<int>& openSpoilers() const { return _open; }
    void setOpenSpoilers(QSet<int> open) {
        _open = std::move(open);
        dropPainted();
    }

    // Code blocks and tables scroll sideways: the one under point (-1: none)
    // and a shift by dx, which answers whether it moved.
    int scrollerAt(const QPointF& point) const;
    bool scrollBy(int scroller, qreal dx);
    qreal scrollOffset(int scroller) const;

private:
    struct Piece;
    struct Op;
    struct Scroller {
        QRectF viewport;
        qreal content = 0;
        qreal offset = 0;
    };
    struct Picture;
    struct TextInput;

    std::shared_ptr<const MessageDoc> _doc;
    qreal _width = -1;
    qreal _height = 0;
    int _length = 0;
    QSet<int> _open;
    std::vector<std::unique_ptr<Piece>> _pieces;
    std::vector<Picture> _picturesLaid;
    std::vector<Op> _ops;
    std::vector<Scroller> _scrollers;
    std::vector<std::pair<QRectF, MessageHit>> _taps;
    const MessageImages* _images = nullptr;
    // The doc's picture addresses, asked for at every paint; the doc never changes.
    mutable std::optional<QStringList> _pictures;
    bool _keepPainted = false;
    // The kept picture holds only the painted pixels' bounds (_paintedAt in
    // device pixels within the box of _paintedFor): most lines end well before
    // the width, and what is never drawn costs nothing to draw again.
    mutable QImage _painted;
    mutable QSize _paintedFor;
    mutable qreal _paintedDpr = 1;
    mutable QPoint _paintedAt;

    qreal blocks(const std::vector<Block>& list, qreal x, qreal y, qreal width);
    qreal block(const Block& b, qreal x, qreal y, qreal width);
    qreal replyChip(const ReplyRef& ref, qreal x, qreal y, qreal width);
    static std::unique_ptr<Piece> makePiece(const TextInput& in, qreal width);
    Piece& addPiece(std::unique_ptr<Piece> piece);
    int addScroller(const QRectF& viewport, qreal content);
    QPointF inPiece(const Piece& piece, const QPointF& point) const;
};

// One message's HTML as a widget: the inputs of the chat server's message
// rendering, fixed for the widget's life. Text is selectable with the mouse
// and copied with the usual key; links open through the kit's opener, call
// links join the call through onVoiceLink when it is given.
class MessageHtml : public QWidget {
    Q_OBJECT

public:
    MessageHtml(const QString& html, AbsoluteUrl absoluteUrl, ImageHeaders imageHeaders,
                std::function<void(qint64)> onReply = {},
                std::function<void(const QString&)> onVoiceLink = {}, QWidget* parent = nullptr);
    // Over a layout someone else keeps (a list caching one per message).
    MessageHtml(std::shared_ptr<MessageLayout> layout, AbsoluteUrl absoluteUrl,
                ImageHeaders imageHeaders, std::function<void(qint64)> onReply = {},
                std::function<void(const QString&)> onVoiceLink = {}, QWidget* parent = nullptr);
    ~MessageHtml() override;

    const MessageDoc& doc() const { return _layout->doc(); }
    const MessageLayout& messageLayout() const { return *_layout; }
    // Shows another message's layout; the selection goes.
    void setMessageLayout(std::shared_ptr<MessageLayout> layout);
    // Pictures come from here; a widget of its own unless a shared one is set.
    MessageImages* images();
    void setImages(MessageImages* images);
    // Lays the message out again at its width, as when a picture's size came.
    void relayout();

    QString selectedText() const;
    void selectAll();
    TextRange selection() const { return _selection; }
    // A selection made from outside, as a list selecting across messages does.
    void setSelection(TextRange selection);
    // What a tap on hit does: opens, joins, toggles or answers the reply chip.
    void activate(const MessageHit& hit);

    // The width its place will give it, before any height was asked: the size
    // hint lays the text out there, not at a guess and then again.
    void expectWidth(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    AbsoluteUrl _absoluteUrl;
    ImageHeaders _imageHeaders;
    std::function<void(qint64)> _onReply;
    std::function<void(const QString&)> _onVoiceLink;
    std::shared_ptr<MessageLayout> _layout;
    QPointer<MessageImages> _images;
    TextRange _selection;
    int _anchor = -1;
    QPointF _pressAt;
    bool _dragging = false;
    // The width a height was last asked for.
    mutable int _widthAsked = 0;

    void ensureLayout() const;
    void requestPictures();
    bool tappable(const MessageHit& hit) const;
};

}  // namespace zendrel
