/*
 * Fetches the pictures of chat messages, lays a parsed message out at a given width, and shows it
 * in a widget with selection, links, spoilers and sideways scrolling. The widget hands a width to
 * its MessageLayout, which builds drawing operations, text pieces, tap areas and scrollers;
 * painting and hit testing read these, so they hold only once layout() has run. Pictures come from
 * a MessageImages store that widgets may share, and when one settles, the widgets showing it lay
 * out again. Positions for selecting and copying count through the pieces in the order they were
 * added.
 */
#include "ui/chat/message_html_view.h"

#include "data/app_log.h"
#include "ui/common/util.h"
#include "ui/kit/icon.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QThreadPool>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zendrel {

// --- pictures ----------------------------------------------------------------------

namespace {

// Three redirects are followed and a fourth fails the picture, so one picture costs at most four
// requests.
constexpr int _maxRedirects = 3;
// Twice the 360 by 260 box that block() allows a picture, which leaves enough pixels for a device
// pixel ratio of 2.
constexpr QSize _decodeBox(720, 520);

// The picture in bytes, scaled down to fit _decodeBox; size: its own size.
QImage _decode(const QByteArray& bytes, QSize& size) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    size = reader.size();
    // A picture of 1440x520 is asked for at 720x260, while one that already fits is never
    // enlarged. The size handed back stays the unscaled 1440x520.
    if (size.isValid() &&
        (size.width() > _decodeBox.width() || size.height() > _decodeBox.height())) {
        reader.setScaledSize(size.scaled(_decodeBox, Qt::KeepAspectRatio));
    }
    // Null when the bytes cannot be decoded, which settle() turns into State::failed.
    QImage image = reader.read();
    // Some formats cannot tell their size before decoding. No scaled size was set for them, so the
    // decoded image has the picture's own size.
    if (!size.isValid()) size = image.size();
    return image;
}

// Needs a host and http or https, so file:, data: and relative addresses are refused. It is asked
// for the first address and again for the target of each redirect.
bool _fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

MessageImages::MessageImages(ImageHeaders imageHeaders, QObject* parent, qint64 budget)
    : QObject(parent),
      _headers(std::move(imageHeaders)),
      _http(new QNetworkAccessManager(this)),
      _budget(budget) {}

// State::none means the url was never asked for or its picture was let go to keep the budget; in
// both cases request() will fetch it.
MessageImages::State MessageImages::state(const QString& url) const {
    const auto it = _entries.constFind(url);
    return it == _entries.constEnd() ? State::none : it->state;
}

// Counts as a use: the entry gets a fresh number from _uses, and settle() lets go of the lowest
// numbers first. Painting a picture is thus what keeps it in the store.
QImage MessageImages::image(const QString& url) const {
    const auto it = _entries.find(url);
    if (it == _entries.end()) return {};
    it->used = ++_uses;
    return it->image;
}

// Sizes outlive the pictures: settle() erases only the entry, so a message whose picture was let
// go still lays out at the right size while it is fetched again. An unknown url gives an invalid,
// hence empty, QSize.
QSize MessageImages::size(const QString& url) const {
    return _sizes.value(url);
}

// Starts a fetch at most once for each entry. The entry goes in before anything else, so asking
// again while loading, or after an answer of either kind, does nothing. A failed entry holds no
// image and is passed over when room is made, so it is not retried by this store.
void MessageImages::request(const QString& url) {
    if (_entries.contains(url)) return;
    _entries.insert(url, Entry{State::loading, {}, ++_uses});
    const QUrl parsed(url);
    if (!_fetchable(parsed)) {
        // Reported from the event loop, like any other answer.
        QMetaObject::invokeMethod(
            this, [this, url] { settle(url, {}, {}); }, Qt::QueuedConnection);
        return;
    }
    fetch(url, parsed, 0);
}

// Sends one GET for one hop. The key stays the url first asked for, whatever address the redirects
// lead to, since entries, sizes and changed() all go by it.
void MessageImages::fetch(const QString& key, const QUrl& url, int redirects) {
    QNetworkRequest request(url);
    // Redirects come back to finished() so that each target is checked there, and so that the
    // headers below are asked for again with the new address instead of being carried over to
    // another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    if (_headers) {
        const auto headers = _headers(url.toString(QUrl::FullyEncoded));
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
            request.setRawHeader(it.key(), it.value());
        }
    }
    QNetworkReply* reply = _http->get(request);
    // A length told in the head settles it before any of the body comes.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, key, reply] {
        // With no length in the head this reads as 0 and the transfer goes on; downloadProgress
        // then watches the bytes as they come.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() <= maxBytes) return;
        // Marked before the abort, because abort() leads to finished(), where the mark tells a
        // picture that is too big from one that failed.
        _overLimit.insert(key);
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, key, reply](qint64 received, qint64 total) {
                // The total is -1 while the length is unknown, which passes this test, so the
                // received count alone decides then.
                if (received <= maxBytes && total <= maxBytes) return;
                _overLimit.insert(key);
                reply->abort();
            });
    connect(reply, &QNetworkReply::finished, this,
            [this, key, reply, redirects] { finished(key, reply, redirects); });
}

// Ends one hop in one of three ways: another fetch() for a redirect, a settle() with no image, or
// a decode on a worker that settles later. The order of the tests matters, as an aborted reply
// also carries an error and would count as failed if the size mark were looked at later.
void MessageImages::finished(const QString& key, QNetworkReply* reply, int redirects) {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
        const QUrl from = reply->url();
        // Location may be relative, so it is resolved against the address that answered, not
        // against the key.
        const QUrl to = from.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // A picture asked for over https is not fetched over plain http on a redirect; it settles
        // as failed.
        const bool downgrade = from.scheme().toLower() == QLatin1String("https") &&
                               to.scheme().toLower() != QLatin1String("https");
        if (redirects < _maxRedirects && _fetchable(to) && !downgrade) {
            fetch(key, to, redirects + 1);
            return;
        }
        settle(key, {}, {});
        return;
    }
    if (_overLimit.remove(key)) {
        settle(key, {}, {}, true);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        settle(key, {}, {});
        return;
    }
    // One byte more than allowed is read, so a body of exactly maxBytes passes and a longer one
    // shows itself without being read whole.
    const QByteArray bytes = reply->read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        settle(key, {}, {}, true);
        return;
    }
    // Decoded on a worker: a large picture takes milliseconds, which would hold up the frame
    // the answer came in. The store is only ever touched from its own thread.
    QPointer<MessageImages> self(this);
    // The worker gets its own copies of the key and bytes and never looks into self. The answer is
    // posted to qApp, which outlives the store, and self is tested only there, so a store deleted
    // during the decode just drops the result.
    QThreadPool::globalInstance()->start([self, key, bytes] {
        QSize size;
        QImage image = _decode(bytes, size);
        QMetaObject::invokeMethod(
            qApp,
            [self, key, image = std::move(image), size]() mutable {
                if (self) self->settle(key, std::move(image), size);
            },
            Qt::QueuedConnection);
    });
}

// Gives the entry its final state, makes room, and announces it. An image without pixels means
// failed, or too big when the flag is set. A size known from an earlier fetch is left alone on
// failure.
void MessageImages::settle(const QString& key, QImage image, QSize size, bool tooBig) {
    Entry& e = _entries[key];
    e.state = tooBig ? State::tooBig : image.isNull() ? State::failed : State::ready;
    e.used = ++_uses;
    if (!image.isNull()) {
        _sizes.insert(key, size);
        // _decoded is the sum of the bytes of the images held. Each image added here must be taken
        // off again when its entry is erased, or the budget drifts.
        _decoded += image.sizeInBytes();
    }
    e.image = std::move(image);
    // Let go of the pictures drawn longest ago, never the one just made.
    while (_decoded > _budget) {
        auto oldest = _entries.end();
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            // Entries without an image free nothing, and erasing one that is loading would let the
            // same url be fetched twice at once.
            if (it.key() == key || it->image.isNull()) continue;
            if (oldest == _entries.end() || it->used < oldest->used) oldest = it;
        }
        // Only the new picture is left, so it stays even when it alone is over the budget; erasing
        // it would have it fetched again at the next paint, without end.
        if (oldest == _entries.end()) break;
        _decoded -= oldest->image.sizeInBytes();
        _entries.erase(oldest);
    }
    // Emitted last, when state, size and image are all in place, since the widgets lay out again
    // from within this signal.
    Q_EMIT changed(key);
}

// --- layout ------------------------------------------------------------------------

namespace {

// The Unicode line separator, at which QTextLayout ends a line. makePiece() puts it in for line
// feeds and text() turns it back when copying.
constexpr char16_t _lineSeparator = 0x2028;
// Stands in the text for an inline picture; drawn transparent, sized by its format.
constexpr char16_t _placeholder = u'M';
constexpr qreal _lineFactor = 1.6;
// Longer than this without a blank, text wraps anywhere: looking for a word
// boundary goes over the whole rest of the run at every line, which grows
// with the square of the run's length.
constexpr qsizetype _longestWord = 1000;

// Counts UTF-16 units and starts again at each space, line separators included. A run of 1000
// units still wraps at words; the 1001st makes the whole piece wrap anywhere.
bool _hasLongWord(const QString& text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > _longestWord) return true;
    }
    return false;
}

// An empty list gets the emoji family as its only entry: the index is held at 0 there, where
// size() - 1 would be -1.
QStringList _withEmoji(QStringList families) {
    // Before the generic family, whose fonts may hold plain black emoji.
    families.insert(std::max<qsizetype>(0, families.size() - 1),
                    QStringLiteral("Noto Color Emoji"));
    return families;
}

const QStringList& _families(bool mono) {
    static const QStringList body = _withEmoji(outfitFamilies);
    static const QStringList code = _withEmoji(monoFamilies);
    return mono ? code : body;
}

QFont _font(const RunStyle& s) {
    QFont f = faceFont(_families(s.mono), s.size, s.weight);
    f.setItalic(s.italic);
    f.setStrikeOut(s.strike);
    f.setUnderline(s.underline);
    return f;
}

QTextCharFormat _format(const RunStyle& s) {
    QTextCharFormat f;
    // FontPropertiesAll makes this font replace each property of the layout's own font, so a run
    // of normal weight stays normal whatever style the piece has.
    f.setFont(_font(s), QTextCharFormat::FontPropertiesAll);
    f.setForeground(QColor::fromRgba(s.color));
    if (qAlpha(s.background) > 0) f.setBackground(QColor::fromRgba(s.background));
    return f;
}

// Works on a copy: what is not given, such as italic or the mono flag, stays as in the style
// passed in. The weight does not, and falls back to 400 when left out.
RunStyle _styled(RunStyle s, QRgb color, qreal size, int weight = 400) {
    s.color = color;
    s.size = size;
    s.weight = quint16(weight);
    return s;
}

Run _plain(QString text, const RunStyle& style) {
    Run r;
    r.text = std::move(text);
    r.style = style;
    return r;
}

// Scales down only, keeping the proportions: 1440x520 in a box of 360x260 becomes 360x130, while
// 100x50 stays as it is. A size that is empty takes the whole box.
QRectF _fit(QSizeF size, QSizeF box) {
    if (size.isEmpty()) return QRectF(QPointF(), box);
    if (size.width() > box.width() || size.height() > box.height()) {
        size = size.scaled(box, Qt::KeepAspectRatio);
    }
    return QRectF(QPointF(), size);
}

}  // namespace

// Colour emoji glyphs are bitmaps that the font engine decodes again for every
// text layout that measures them, which costs far more than the rest of a
// line. Each emoji is measured and drawn once per size instead, and a line
// holds only a spaced placeholder for it.
const EmojiPicture& emojiPicture(const QString& text, qreal size) {
    static QHash<QPair<QString, int>, EmojiPicture> drawn;
    // Sizes are keyed in quarters of a pixel: 13 and 13.1 both give 52 and share one picture,
    // drawn at whichever size came first. This also keeps floating point noise out of the key.
    const QPair<QString, int> key(text, int(std::lround(size * 4)));
    auto it = drawn.find(key);
    // The reference points into the cache, and a later insert may move its entries. Use it before
    // the next call, or copy what is needed, as makePiece() does with the size.
    if (it != drawn.end()) return *it;
    QFont font = faceFont(QStringList{QStringLiteral("Noto Color Emoji")} + outfitFamilies, size);
    QTextLayout measure(text, font);
    measure.beginLayout();
    QTextLine line = measure.createLine();
    // Wide enough that a sequence of several code points stays on one line, so the natural width
    // is that of the whole emoji.
    line.setLineWidth(1e6);
    measure.endLayout();
    EmojiPicture e;
    e.size = QSizeF(line.naturalTextWidth(), line.height());
    constexpr qreal scale = 2;  // sharp on screens with twice the pixels
    // An emoji that measures nothing still gets one pixel, because a QPainter cannot begin on a
    // null image.
    e.image = QImage((e.size * scale).toSize().expandedTo(QSize(1, 1)),
                     QImage::Format_ARGB32_Premultiplied);
    e.image.setDevicePixelRatio(scale);
    e.image.fill(Qt::transparent);
    {
        QPainter p(&e.image);
        measure.draw(&p, QPointF(0, 0));
    }
    return *drawn.insert(key, std::move(e));
}

// One laid out run of text together with what it needs for drawing, tapping and copying. Its text
// holds one character for each position of the message, so span ends, inline picture places and
// selections can all be given as offsets into it.
struct MessageLayout::Piece {
    QTextLayout text;
    QPointF pos;
    // The position of the first character in the whole message, set by addPiece(). Positions from
    // base to base + length() belong to this piece, the last being the line break after it.
    int base = 0;
    // Index into _scrollers, or -1 for a piece that does not scroll. pos stays the place at offset
    // 0; the offset is applied when drawing and hit testing.
    int scroller = -1;
    // The wrapping width for wrapped text, the widest line for text that is not wrapped.
    QSizeF size;
    // The half-open range [from, to) of characters that react to a tap.
    struct Span {
        int from = 0;
        int to = 0;
        MessageHit hit;
        bool spoiler = false;
        bool hidden = false;
    };
    std::vector<Span> spans;
    // A picture in the line: a fetched one by url, or an emoji drawn from the cache.
    struct Inline {
        int at = 0;
        QString url;
        QSizeF size;
        QString emoji;
        qreal emojiSize = 0;
    };
    std::vector<Inline> images;

    int length() const { return int(text.text().size()); }

    // The rectangles (in piece coordinates) the characters [from, to) cover, one per line.
    template <typename Fn>
    void eachRect(int from, int to, Fn fn) const {
        for (int i = 0; i < text.lineCount(); ++i) {
            const QTextLine line = text.lineAt(i);
            const int ls = line.textStart();
            const int le = ls + line.textLength();
            const int a = std::max(from, ls);
            const int b = std::min(to, le);
            if (a >= b) continue;
            // The two edges may come in either order in right-to-left text, hence the minimum and
            // the absolute width below.
            const qreal x1 = line.cursorToX(a);
            const qreal x2 = line.cursorToX(b);
            fn(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()));
        }
    }
};

struct MessageLayout::Picture {
    QRectF rect;
    QString url;
};

// One step of painting. paint() goes through the list front to back, so a panel must be added
// before what lies on it.
struct MessageLayout::Op {
    enum class Kind { panel, codePanel, bar, divider, piece, picture, icon };
    Kind kind;
    QRectF rect;
    // Index into _pieces or _picturesLaid, depending on the kind, and -1 for kinds that need
    // neither.
    int index = -1;
    QString icon;
    QColor color;
    qreal size = 0;
};

// One block of text to lay out: runs made into a QTextLayout at a width
// (wrapping unless wrap is false), each line at least lineFactor times the
// style's size high.
struct MessageLayout::TextInput {
    // Borrowed for the length of the makePiece() call only, so callers may point to vectors on
    // their stack.
    const std::vector<Run>* runs = nullptr;
    RunStyle style;
    bool wrap = true;
    qreal lineFactor = _lineFactor;
    // The ids of the open spoilers. Without the set, all spoilers count as closed.
    const QSet<int>* open = nullptr;
    const MessageImages* images = nullptr;
};

QString MessageHit::key() const {
    if (kind == Kind::reply) return QStringLiteral("reply-chip-") + QString::number(id);
    return {};
}

MessageLayout::MessageLayout(std::shared_ptr<const MessageDoc> doc) : _doc(std::move(doc)) {
    // A missing document becomes an empty one, so the rest may use _doc without asking.
    if (!_doc) _doc = std::make_shared<MessageDoc>();
}

MessageLayout::~MessageLayout() = default;

// Fixes the piece's place in the message text. The extra 1 is the line break after it: pieces of 5
// and 3 characters get bases 0 and 6 and leave _length at 10. pos must be set before the call, and
// pieces must be added in reading order, as copying follows it.
MessageLayout::Piece& MessageLayout::addPiece(std::unique_ptr<Piece> piece) {
    piece->base = _length;
    _length += piece->length() + 1;
    _ops.push_back(
        Op{Op::Kind::piece, QRectF(piece->pos, piece->size), int(_pieces.size()), {}, {}, 0});
    _pieces.push_back(std::move(piece));
    return *_pieces.back();
}

// The offset starts at 0; layout() puts the earlier one back once all scrollers are known.
int MessageLayout::addScroller(const QRectF& viewport, qreal content) {
    _scrollers.push_back(Scroller{viewport, content, 0});
    return int(_scrollers.size()) - 1;
}

// Throws away all earlier results and builds them anew, so piece, picture and scroller indexes
// from before do not carry over. The width is raised to 48 at least and stored that way, so
// callers that compare it with width() must raise theirs too. The images pointer is held only
// during the call.
qreal MessageLayout::layout(qreal width, const MessageImages* images) {
    width = std::max<qreal>(width, 48);
    std::vector<qreal> offsets;
    for (const Scroller& s : _scrollers) offsets.push_back(s.offset);
    _pieces.clear();
    _picturesLaid.clear();
    _ops.clear();
    _scrollers.clear();
    _taps.clear();
    _length = 0;
    _images = images;
    dropPainted();

    qreal y = 0;
    if (_doc->reply) y = replyChip(*_doc->reply, 0, y, width);
    y = blocks(_doc->blocks, 0, y, width);

    for (size_t i = 0; i < _scrollers.size() && i < offsets.size(); ++i) {
        Scroller& s = _scrollers[i];
        // Offsets are matched to the new scrollers by index and cut to the new range: at 300 of
        // content in a viewport of 200, an earlier offset of 150 becomes 100. Content that now
        // fits goes back to 0.
        s.offset = std::clamp(offsets[i], 0.0, std::max(0.0, s.content - s.viewport.width()));
    }
    // The last piece has no line break after it: the 10 counted for pieces of 5 and 3 characters
    // becomes 9. The maximum keeps an empty message at 0.
    _length = std::max(0, _length - 1);
    _images = nullptr;
    _width = width;
    _height = y;
    return y;
}

QStringList MessageLayout::pictures() const {
    // Worked out once, as the document is const and its pictures cannot change.
    if (_pictures) return *_pictures;
    QStringList& out = _pictures.emplace();
    // An explicit stack takes the place of recursion. Closed spoilers are gone through as well, so
    // their pictures can be there before they are opened. The urls need not come in reading order,
    // as nested lists wait until the current one is done.
    std::vector<const std::vector<Block>*> stack{&_doc->blocks};
    while (!stack.empty()) {
        const auto* list = stack.back();
        stack.pop_back();
        for (const Block& b : *list) {
            if (b.kind == Block::Kind::image) out.append(b.target);
            for (const Run& r : b.runs) {
                if (r.kind == Run::Kind::image) out.append(r.target);
            }
            stack.push_back(&b.blocks);
            stack.push_back(&b.header);
            for (const ListItem& item : b.items) stack.push_back(&item.blocks);
        }
    }
    out.removeDuplicates();
    return out;
}

qreal MessageLayout::blocks(const std::vector<Block>& list, qreal x, qreal y, qreal width) {
    for (const Block& b : list) y = block(b, x, y, width);
    return y;
}

// Adds the operations for one block with its top left at x, y and returns the y where the next
// block starts, the gap included. Blocks that hold others call blocks() with a narrower width,
// which recurses back here.
qreal MessageLayout::block(const Block& b, qreal x, qreal y, qreal width) {
    const RunStyle& style = b.style;
    switch (b.kind) {
        case Block::Kind::text: {
            auto piece = makePiece({&b.runs, style, true, _lineFactor, &_open, _images}, width);
            piece->pos = QPointF(x, y);
            const qreal h = piece->size.height();
            addPiece(std::move(piece));
            return y + h + b.gap;
        }
        case Block::Kind::code: {
            RunStyle mono = _styled(RunStyle::base(), palette::text, 13);
            mono.mono = true;
            std::vector<Run> runs{_plain(b.text, mono)};
            runs[0].kind = Run::Kind::code;
            // The factor 0 keeps the font's own line height. Unwrapped, the piece is as wide as
            // its longest line, and that width becomes the scroller's content.
            auto piece = makePiece({&runs, mono, false, 0, &_open, _images}, width - 16);
            const qreal h = piece->size.height();
            _ops.push_back(Op{Op::Kind::codePanel, QRectF(x, y, width, h + 16), -1, {}, {}, 0});
            const QRectF viewport(x + 8, y + 8, width - 16, h);
            piece->scroller = addScroller(viewport, piece->size.width());
            piece->pos = viewport.topLeft();
            addPiece(std::move(piece));
            return y + h + 16 + b.gap;
        }
        case Block::Kind::divider:
            _ops.push_back(Op{Op::Kind::divider, QRectF(x, y, width, 12), -1, {}, {}, 0});
            return y + 12 + b.gap;
        case Block::Kind::quote: {
            // Kept as an index, not a reference: the blocks inside add to _ops, which may move its
            // elements. The height is filled in once they are laid out.
            const size_t bar = _ops.size();
            _ops.push_back(
                Op{Op::Kind::bar, QRectF(x, y, 3, 0), -1, {}, QColor::fromRgba(palette::dim), 0});
            const qreal bottom = blocks(b.blocks, x + 10, y, width - 10);
            _ops[bar].rect.setHeight(bottom - y);
            return bottom + b.gap;
        }
        case Block::Kind::list: {
            for (const ListItem& item : b.items) {
                const std::vector<Run> marker{_plain(item.marker, style)};
                // The marker has a column of 22 to itself and the item's blocks start beside it at
                // the same y. It is added first so that it comes before the item's text when
                // copied.
                auto piece = makePiece({&marker, style, false, _lineFactor, &_open, _images}, 22);
                piece->pos = QPointF(x, y);
                const qreal markerBottom = y + piece->size.height();
                addPiece(std::move(piece));
                const qreal itemBottom = blocks(item.blocks, x + 22, y, width - 22);
                // The next item starts below whichever is lower, so an item without blocks still
                // takes the height of its marker.
                y = std::max(markerBottom, itemBottom);
            }
            return y + b.gap;
        }
        case Block::Kind::table: {
            const size_t first = _pieces.size();
            qreal top = y;
            qreal content = 0;
            // The rows wait here because their scroller needs the height of all of them and the
            // width of the widest. Sharing that one scroller, they move sideways together.
            std::vector<std::unique_ptr<Piece>> rows;
            for (const TableRow& row : b.rows) {
                RunStyle s = style;
                if (row.header) s.weight = 700;
                const std::vector<Run> runs{_plain(row.text, s)};
                auto piece = makePiece({&runs, s, false, _lineFactor, &_open, _images}, width);
                piece->pos = QPointF(x, top);
                top += piece->size.height();
                content = std::max(content, piece->size.width());
                rows.push_back(std::move(piece));
            }
            const int scroller = addScroller(QRectF(x, y, width, top - y), content);
            for (auto& piece : rows) {
                piece->scroller = scroller;
                addPiece(std::move(piece));
            }
            Q_UNUSED(first);
            return top + b.gap;
        }
        case Block::Kind::image: {
            const QSizeF box(std::min<qreal>(360, width), 260);
            QRectF rect;
            Op op{Op::Kind::picture, {}, int(_picturesLaid.size()), {}, {}, 0};
            // Without a store the picture counts as loading and gets an empty panel, so a layout
            // can be made before any store is set.
            const MessageImages::State state =
                _images ? _images->state(b.target) : MessageImages::State::loading;
            const QSize known = _images ? _images->size(b.target) : QSize();
            if (state == MessageImages::State::tooBig) {
                // Said in the picture's place, so nobody waits for it.
                const RunStyle muted = _styled(style, palette::muted, style.size, style.weight);
                const std::vector<Run> label{
                    _plain(QStringLiteral("Picture over %1 MB, not shown")
                               .arg(MessageImages::maxBytes / (1024 * 1024)),
                           muted)};
                _ops.push_back(Op{Op::Kind::icon, QRectF(x, y, 20, 20), -1,
                                  QStringLiteral("broken_image"), QColor::fromRgba(palette::dim),
                                  20});
                auto piece = makePiece({&label, muted, true, _lineFactor, &_open, _images},
                                       std::max<qreal>(1, width - 28));
                piece->pos = QPointF(x + 28, y);
                const qreal bottom = std::max<qreal>(y + 20, y + piece->size.height());
                addPiece(std::move(piece));
                if (!b.link.isEmpty()) {
                    MessageHit hit;
                    hit.kind = MessageHit::Kind::image;
                    hit.url = b.link;
                    hit.voiceRoom = b.voiceRoom;
                    _taps.emplace_back(QRectF(x, y, width, bottom - y), hit);
                }
                return bottom + b.gap;
            }
            // A known size comes before the failed state, so a picture that was shown once and
            // could not be fetched again keeps its place as an empty panel.
            if (!known.isEmpty()) {
                rect = _fit(QSizeF(known), box);
            } else if (state == MessageImages::State::failed) {
                rect = QRectF(0, 0, 40, 40);
                op.kind = Op::Kind::icon;
                op.icon = QStringLiteral("broken_image");
                op.color = QColor::fromRgba(palette::dim);
                op.size = 24;
            } else {
                // The size is not known yet. This place is held until the store reports the
                // picture and the widget lays out again.
                rect = QRectF(0, 0, std::min<qreal>(160, width), 90);
            }
            rect.moveTopLeft(QPointF(x, y));
            op.rect = rect;
            if (op.kind == Op::Kind::icon) {
                // The 40x40 place, set in by 8 on each side, leaves 24x24 for the icon, which
                // matches its size. The tap area below keeps the full 40x40.
                op.rect = rect.adjusted(8, 8, -8, -8);
            } else {
                _picturesLaid.push_back(Picture{rect, b.target});
            }
            _ops.push_back(op);
            if (!b.link.isEmpty()) {
                MessageHit hit;
                hit.kind = MessageHit::Kind::image;
                hit.url = b.link;
                hit.voiceRoom = b.voiceRoom;
                _taps.emplace_back(rect, hit);
            }
            return y + rect.height() + b.gap;
        }
        case Block::Kind::spoiler: {
            const bool open = _open.contains(b.id);
            const size_t box = _ops.size();
            // Added with no height so that it lies under the header and content; the real
            // rectangle is put in by index when the bottom is known.
            _ops.push_back(Op{Op::Kind::panel, QRectF(x, y, width, 0), -1, {}, {}, 0});
            const qreal ix = x + 8;
            const qreal iy = y + 8;
            const qreal iw = width - 16;
            _ops.push_back(Op{Op::Kind::icon, QRectF(ix, iy, 18, 18), -1,
                              open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                              QColor::fromRgba(palette::muted), 18});
            qreal headerBottom;
            if (b.header.empty()) {
                const RunStyle muted = _styled(style, palette::muted, style.size, style.weight);
                const std::vector<Run> label{_plain(QStringLiteral("Spoiler"), muted)};
                auto piece =
                    makePiece({&label, muted, true, _lineFactor, &_open, _images}, iw - 22);
                piece->pos = QPointF(ix + 22, iy);
                headerBottom = iy + piece->size.height();
                addPiece(std::move(piece));
            } else {
                headerBottom = blocks(b.header, ix + 22, iy, iw - 22);
            }
            // The header is at least as high as the 18 high icon beside it.
            qreal bottom = std::max(iy + 18, headerBottom);
            // A closed spoiler does not lay out its blocks at all, so they take no part in
            // positions, selecting or copying until it is opened.
            if (open) bottom = blocks(b.blocks, ix, bottom, iw);
            const QRectF rect(x, y, width, bottom + 8 - y);
            _ops[box].rect = rect;
            MessageHit hit;
            hit.kind = MessageHit::Kind::spoiler;
            hit.id = b.id;
            // Added after the blocks inside have added theirs. hitAt() takes the first match, so a
            // nested spoiler or a linked picture wins over the box around it.
            _taps.emplace_back(rect, hit);
            return rect.bottom() + b.gap;
        }
    }
    return y;
}

// Puts the sender and the quote on a single line beside a 15 wide icon and a gap of 4, hence the
// 19. It comes before the message's blocks, so positions start with its text.
qreal MessageLayout::replyChip(const ReplyRef& ref, qreal x, qreal y, qreal width) {
    const RunStyle base = RunStyle::base();
    QString quote = ref.quote;
    quote.replace(u'\n', u' ');
    std::vector<Run> runs{_plain(ref.senderName, _styled(base, palette::muted, 13, 700)),
                          _plain(QStringLiteral("  ") + quote, _styled(base, palette::dim, 13))};
    const qreal avail = std::max<qreal>(0, width - 19);
    // Laid out unwrapped first, because only the measured width tells whether the text has to be
    // cut.
    auto piece = makePiece({&runs, runs[0].style, false, 0, &_open, _images}, avail);
    if (piece->size.width() > avail && piece->text.lineCount() > 0) {
        // One line with an ellipsis where it overflows.
        const qreal ellipsis = QFontMetricsF(_font(runs.back().style)).horizontalAdvance(u'\u2026');
        int cut = piece->text.lineAt(0).xToCursor(std::max<qreal>(0, avail - ellipsis),
                                                  QTextLine::CursorBetweenCharacters);
        for (Run& r : runs) {
            // Shares the cut out over the runs. With a name of 5 characters and a cut at 12, the
            // name stays whole and the second run keeps 7. With a cut at 3, the name keeps 3, cut
            // drops to -2 and the clamp empties the second run.
            const int keep = std::clamp(cut, 0, int(r.text.size()));
            cut -= int(r.text.size());
            r.text.truncate(keep);
        }
        runs.back().text.append(u'\u2026');
        piece = makePiece({&runs, runs[0].style, false, 0, &_open, _images}, avail);
    }
    const qreal h = std::max<qreal>(15, piece->size.height());
    _ops.push_back(Op{Op::Kind::icon, QRectF(x, y + (h - 15) / 2, 15, 15), -1,
                      QStringLiteral("subdirectory_arrow_right"), QColor::fromRgba(palette::dim),
                      15});
    piece->pos = QPointF(x + 19, y + (h - piece->size.height()) / 2);
    addPiece(std::move(piece));
    MessageHit hit;
    hit.kind = MessageHit::Kind::reply;
    hit.id = ref.messageId;
    _taps.emplace_back(QRectF(x, y, width, h), hit);
    return y + h + 3;
}

// Joins the runs into one text with a format for each, then breaks it into lines. The piece comes
// back with its size but without pos, base or scroller; the caller sets pos and any scroller, and
// addPiece() gives it its base.
std::unique_ptr<MessageLayout::Piece> MessageLayout::makePiece(const TextInput& in, qreal width) {
    auto piece = std::make_unique<MessageLayout::Piece>();
    QString shown;
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(qsizetype(in.runs->size()));
    for (const Run& r : *in.runs) {
        const int start = int(shown.size());
        QTextCharFormat format = _format(r.style);
        MessageHit hit;
        bool spoiler = false;
        bool hidden = false;
        switch (r.kind) {
            case Run::Kind::text:
                // A run that is a lone line feed stands for a line break in the message.
                if (r.text.size() == 1 && r.text[0] == u'\n') {
                    shown.append(QChar(_lineSeparator));
                } else {
                    shown.append(r.text);
                }
                break;
            case Run::Kind::link:
                shown.append(r.text);
                hit.kind = MessageHit::Kind::link;
                hit.url = r.target;
                hit.voiceRoom = r.voiceRoom;
                break;
            case Run::Kind::mention:
                shown.append(r.text);
                hit.kind = MessageHit::Kind::mention;
                hit.id = r.id;
                break;
            case Run::Kind::spoiler:
                shown.append(r.text);
                spoiler = true;
                // Spoilers in the text and spoiler blocks share the set _open, so a tap on either
                // goes through the same toggleSpoiler().
                hidden = !(in.open && in.open->contains(int(r.id)));
                format.setForeground(hidden ? QColor(Qt::transparent)
                                            : QColor::fromRgba(palette::text));
                hit.kind = MessageHit::Kind::spoiler;
                hit.id = r.id;
                break;
            case Run::Kind::image: {
                const MessageImages::State state =
                    in.images ? in.images->state(r.target) : MessageImages::State::loading;
                if (state == MessageImages::State::failed ||
                    state == MessageImages::State::tooBig) {
                    // With no picture to show, the run's text takes its place as ordinary text in
                    // the run's own format.
                    shown.append(r.text);
                    break;
                }
                QSizeF size(r.height, r.height);
                const QSize known = in.images ? in.images->size(r.target) : QSize();
                // The height is given by the run and the width follows the picture: 40x20 pixels
                // at a height of 30 give 60x30. Until the size is known the place is square.
                if (!known.isEmpty()) size.setWidth(r.height * known.width() / known.height());
                // A glyph as tall as the picture, spaced to its width, drawn in no colour.
                QFont f = _font(r.style);
                f.setUnderline(false);
                f.setStrikeOut(false);
                f.setPixelSize(std::max(1, int(std::lround(r.height))));
                const qreal high = QFontMetricsF(f).height();
                // A font's line height is usually more than its pixel size, and would push the
                // line apart. If 20 pixels measure 25 high, the font is set to 20 * 20 / 25 = 16,
                // which measures about 20.
                if (high > 0)
                    f.setPixelSize(std::max(1, int(std::lround(r.height * r.height / high))));
                const qreal advance = QFontMetricsF(f).horizontalAdvance(QChar(_placeholder));
                // Absolute spacing is added to the glyph's own advance, so the character ends up
                // exactly as wide as the picture. It is negative when the glyph is the wider one.
                f.setLetterSpacing(QFont::AbsoluteSpacing, size.width() - advance);
                format = QTextCharFormat();
                format.setFont(f, QTextCharFormat::FontPropertiesAll);
                format.setForeground(QColor(Qt::transparent));
                shown.append(QChar(_placeholder));
                piece->images.push_back({start, r.target, size, {}, 0});
                break;
            }
            case Run::Kind::emoji: {
                const EmojiPicture& emoji = emojiPicture(r.text, r.style.size);
                QFont f = _font(r.style);
                f.setUnderline(false);
                f.setStrikeOut(false);
                const qreal advance = QFontMetricsF(f).horizontalAdvance(QChar(_placeholder));
                // The same widening as for pictures, but the font keeps the run's size, so an
                // emoji does not change the line height through a font of its own.
                f.setLetterSpacing(QFont::AbsoluteSpacing, emoji.size.width() - advance);
                format = QTextCharFormat();
                format.setFont(f, QTextCharFormat::FontPropertiesAll);
                format.setForeground(QColor(Qt::transparent));
                shown.append(QChar(_placeholder));
                piece->images.push_back({start, {}, emoji.size, r.text, r.style.size});
                break;
            }
            case Run::Kind::code:
            case Run::Kind::math: {
                // Code keeps its lines; a plain line feed does not break a QTextLayout line.
                QString t = r.text;
                t.replace(u'\n', QChar(_lineSeparator));
                shown.append(t);
                break;
            }
        }
        const int end = int(shown.size());
        // An empty run would give a format and a span of no length.
        if (end == start) continue;
        formats.append(QTextLayout::FormatRange{start, end - start, format});
        if (hit.kind != MessageHit::Kind::none) {
            piece->spans.push_back({start, end, hit, spoiler, hidden});
        }
    }

    QTextLayout& layout = piece->text;
    layout.setText(shown);
    layout.setFont(_font(in.style));
    QTextOption option;
    // The mode applies to the whole piece, so one overlong run makes all its words break anywhere.
    option.setWrapMode(!in.wrap              ? QTextOption::NoWrap
                       : _hasLongWord(shown) ? QTextOption::WrapAnywhere
                                             : QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (in.style.mono) {
        option.setTabStopDistance(4 * QFontMetricsF(_font(in.style)).horizontalAdvance(u' '));
    }
    layout.setTextOption(option);
    layout.setFormats(formats);
    // Keeps the shaped glyphs after endLayout(), so that drawing and cursor queries need not shape
    // the text again.
    layout.setCacheEnabled(true);
    // The least height of a line: a factor of 1.6 at size 15 gives 24. A line that measures 20 is
    // then moved down by 2, so the spare room is split above and below it.
    const qreal least = in.lineFactor * in.style.size;
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Narrow nested blocks may pass a width of zero or less, so at least 1 is used. Unwrapped
        // lines run past this width and end only at line separators.
        line.setLineWidth(std::max<qreal>(1, width));
        const qreal h = std::max(line.height(), least);
        line.setPosition(QPointF(0, y + (h - line.height()) / 2));
        y += h;
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    piece->size = QSizeF(in.wrap ? width : widest, y);
    return piece;
}

// Takes a point in the layout to the piece's own coordinates. It is the reverse of paint(), which
// moves a scrolled piece left by the same offset.
QPointF MessageLayout::inPiece(const Piece& piece, const QPointF& point) const {
    QPointF p = point - piece.pos;
    if (piece.scroller >= 0) p.rx() += _scrollers[size_t(piece.scroller)].offset;
    return p;
}

void MessageLayout::paint(QPainter& painter, const QPointF& at, const MessageImages* images,
                          TextRange selection) const {
    painter.save();
    painter.translate(at);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor panel = QColor::fromRgba(palette::bar);
    QColor selectionColor = QColor::fromRgba(palette::accent);
    selectionColor.setAlpha(80);

    for (const Op& op : _ops) {
        switch (op.kind) {
            case Op::Kind::panel:
                painter.setPen(Qt::NoPen);
                painter.setBrush(panel);
                painter.drawRoundedRect(op.rect, 6, 6);
                break;
            case Op::Kind::codePanel: {
                QColor border = QColor::fromRgba(palette::dim);
                border.setAlphaF(0.4f);
                painter.setPen(QPen(border, 1));
                painter.setBrush(panel);
                // Moved in by half a pixel, so that the border, 1 wide, falls on whole pixels and
                // stays inside the panel.
                painter.drawRoundedRect(op.rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
                break;
            }
            case Op::Kind::bar:
                painter.fillRect(op.rect, op.color);
                break;
            case Op::Kind::divider: {
                const qreal mid = op.rect.center().y();
                painter.setPen(QPen(QColor::fromRgba(palette::divider), 1));
                painter.drawLine(QPointF(op.rect.left(), mid), QPointF(op.rect.right(), mid));
                break;
            }
            case Op::Kind::icon:
                painter.setFont(Icon::font(op.icon, op.size));
                painter.setPen(op.color);
                painter.drawText(op.rect, Qt::AlignCenter, Icon::glyphText(op.icon));
                break;
            case Op::Kind::picture: {
                const Picture& pic = _picturesLaid[size_t(op.index)];
                QPainterPath clip;
                clip.addRoundedRect(pic.rect, 6, 6);
                // Fetching the image also marks it as used. Null covers a picture still loading,
                // failed or let go, and gives the plain panel.
                const QImage image = images ? images->image(pic.url) : QImage();
                if (image.isNull()) {
                    painter.fillPath(clip, panel);
                } else {
                    painter.save();
                    painter.setClipPath(clip, Qt::IntersectClip);
                    painter.drawImage(pic.rect, image);
                    painter.restore();
                }
                break;
            }
            case Op::Kind::piece: {
                const Piece& piece = *_pieces[size_t(op.index)];
                painter.save();
                QPointF origin = piece.pos;
                if (piece.scroller >= 0) {
                    const Scroller& s = _scrollers[size_t(piece.scroller)];
                    // Cuts the clip already set instead of replacing it. The save() and restore()
                    // around each piece keep it from reaching the next one.
                    painter.setClipRect(s.viewport, Qt::IntersectClip);
                    origin.rx() -= s.offset;
                }
                // Boxes go under the text: black for a closed spoiler, whose letters are
                // transparent, and the panel colour for an open one.
                for (const Piece::Span& span : piece.spans) {
                    if (!span.spoiler) continue;
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(span.hidden ? QColor(Qt::black) : panel);
                    piece.eachRect(span.from, span.to, [&](const QRectF& r) {
                        painter.drawRoundedRect(r.translated(origin).adjusted(-1, 0, 1, 0), 3, 3);
                    });
                }
                QList<QTextLayout::FormatRange> selections;
                // Moves the selection into the piece's own positions. With pieces of 5 and 3 at
                // bases 0 and 6, the selection 3 to 8 marks 3 to 5 in the first and 0 to 2 in the
                // second.
                const int from = std::max(selection.from - piece.base, 0);
                const int to = std::min(selection.to - piece.base, piece.length());
                if (!selection.empty() && from < to) {
                    QTextCharFormat f;
                    f.setBackground(selectionColor);
                    selections.append({from, to - from, f});
                }
                piece.text.draw(&painter, origin, selections);
                for (const Piece::Inline& img : piece.images) {
                    const QTextLine line = piece.text.lineForTextPosition(img.at);
                    if (!line.isValid()) continue;
                    // The placeholder left the room on the line; the picture goes over it, centred
                    // on the line's height.
                    const QRectF r(origin.x() + line.cursorToX(img.at),
                                   origin.y() + line.y() + (line.height() - img.size.height()) / 2,
                                   img.size.width(), img.size.height());
                    if (!img.emoji.isEmpty()) {
                        // Drawn at a point, so the picture's own device pixel ratio sets its size,
                        // which is the one it was measured at.
                        painter.drawImage(r.topLeft(),
                                          emojiPicture(img.emoji, img.emojiSize).image);
                        continue;
                    }
                    const QImage image = images ? images->image(img.url) : QImage();
                    if (image.isNull()) {
                        painter.setPen(Qt::NoPen);
                        painter.setBrush(panel);
                        painter.drawRoundedRect(r, 3, 3);
                    } else {
                        painter.drawImage(r, image);
                    }
                }
                painter.restore();
                break;
            }
        }
    }
    painter.restore();
}

namespace {

// Taller than this a message is painted each time rather than kept.
constexpr int _keptHeightMax = 2048;

}  // namespace

void MessageLayout::setKeepPainted(bool keep) {
    _keepPainted = keep;
    if (!keep) dropPainted();
}

namespace {

// The bounds of an ARGB32 premultiplied image's pixels that are not fully
// transparent; empty when none is.
QRect paintedBounds(const QImage& image) {
    // left and right start beyond the opposite edges so that the first painted row sets both.
    // After that a row is searched only outside the columns already found.
    int left = image.width(), right = -1, top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Premultiplied pixels with no alpha have no colour either, so comparing the whole 32 bits
        // with 0 is enough.
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        int x = 0;
        while (x < left && row[x] == 0) ++x;
        if (x == image.width()) continue;
        left = std::min(left, x);
        int r = image.width() - 1;
        while (r > right && row[r] == 0) --r;
        right = std::max(right, r);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

// Draws the message into a picture for paintKept() and returns true only when it did so; false
// means there was nothing to do, or that keeping is off or the box too high. The selection is left
// out, as it changes too often to be kept.
bool MessageLayout::paintAhead(const QSize& box, qreal dpr, const MessageImages* images) const {
    if (!_keepPainted || box.isEmpty() || box.height() > _keptHeightMax) return false;
    const QSize pixels = (QSizeF(box) * dpr).toSize();
    if (_paintedFor == pixels && _paintedDpr == dpr) return false;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paint(p, QPointF(0, 0), images);
    }
    const QRect used = paintedBounds(image);
    // Only the part with something on it is kept, to save memory. A message with nothing to see
    // leaves a null image but still sets _paintedFor, so it counts as painted.
    _painted = used.isEmpty() ? QImage() : image.copy(used);
    _paintedAt = used.topLeft();
    _paintedFor = pixels;
    _paintedDpr = dpr;
    return true;
}

void MessageLayout::paintKept(QPainter& painter, const QRect& box, const MessageImages* images,
                              TextRange selection) const {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // A selection is not in the kept picture, and a scaled or turned painter would blur it, so
    // both are painted straight. Moving the painter is fine.
    if (!_keepPainted || !selection.empty() || box.height() > _keptHeightMax ||
        painter.worldTransform().type() > QTransform::TxTranslate) {
        paint(painter, box.topLeft(), images, selection);
        return;
    }
    // Not painted ahead (new, or changed): painted straight, which costs what
    // painting the picture would; the list paints the picture while idle.
    const QSize pixels = (QSizeF(box.size()) * dpr).toSize();
    if (_paintedFor != pixels || _paintedDpr != dpr) {
        paint(painter, box.topLeft(), images, selection);
        return;
    }
    // _paintedAt counts device pixels: at a ratio of 2, a corner at (8, 4) is drawn 4 right and 2
    // down from the box.
    if (!_painted.isNull())
        painter.drawImage(QPointF(box.topLeft()) + QPointF(_paintedAt) / dpr, _painted);
}

// Lists the tap areas in order of precedence, at the present scroll offsets. Parts scrolled out of
// a viewport are cut off, so a hidden part of a link cannot be hit.
std::vector<std::pair<QRectF, MessageHit>> MessageLayout::targets() const {
    std::vector<std::pair<QRectF, MessageHit>> out;
    for (const auto& piece : _pieces) {
        QPointF origin = piece->pos;
        QRectF clip(-1e9, -1e9, 2e9, 2e9);
        if (piece->scroller >= 0) {
            const Scroller& s = _scrollers[size_t(piece->scroller)];
            origin.rx() -= s.offset;
            clip = s.viewport;
        }
        for (const Piece::Span& span : piece->spans) {
            piece->eachRect(span.from, span.to, [&](const QRectF& r) {
                const QRectF shown = r.translated(origin) & clip;
                if (!shown.isEmpty()) out.emplace_back(shown, span.hit);
            });
        }
    }
    // Block areas last: a link inside an open spoiler wins over the spoiler.
    out.insert(out.end(), _taps.begin(), _taps.end());
    return out;
}

MessageHit MessageLayout::hitAt(const QPointF& point) const {
    for (const auto& [rect, hit] : targets()) {
        if (rect.contains(point)) return hit;
    }
    return {};
}

// Turns a point into a text position, always giving one so that a drag may leave the text. Among
// pieces at the same height, such as a list marker and its item, the nearest sideways wins.
// Between pieces it gives the end of the last one above, and above all of them 0.
int MessageLayout::positionAt(const QPointF& point) const {
    const Piece* best = nullptr;
    qreal bestDistance = 0;
    const Piece* before = nullptr;
    for (const auto& p : _pieces) {
        const QRectF r(p->pos, p->size);
        if (point.y() >= r.top() && point.y() < r.bottom()) {
            const qreal d = point.x() < r.left()    ? r.left() - point.x()
                            : point.x() > r.right() ? point.x() - r.right()
                                                    : 0;
            if (!best || d < bestDistance) {
                best = p.get();
                bestDistance = d;
            }
        } else if (r.bottom() <= point.y()) {
            before = p.get();
        }
    }
    if (!best) return before ? before->base + before->length() : 0;
    const QPointF local = inPiece(*best, point);
    const QTextLayout& text = best->text;
    if (text.lineCount() == 0) return best->base;
    // Begins with the last line, which stays chosen when the point lies below all line bottoms.
    QTextLine line = text.lineAt(text.lineCount() - 1);
    for (int i = 0; i < text.lineCount(); ++i) {
        const QTextLine l = text.lineAt(i);
        if (local.y() < l.y() + l.height()) {
            line = l;
            break;
        }
    }
    return best->base + line.xToCursor(local.x());
}

// The text of [from, to) as it should be copied. For pieces of 5 and 3 characters, 3 to 8 gives
// the last two of the first, a line feed, and the first two of the second.
QString MessageLayout::text(int from, int to) const {
    QString out;
    for (const auto& p : _pieces) {
        const int a = std::max(from - p->base, 0);
        const int b = std::min(to - p->base, p->length());
        if (a < b) {
            const QString shown = p->text.text();
            for (int i = a; i < b; ++i) {
                const auto held = std::find_if(p->images.begin(), p->images.end(),
                                               [i](const Piece::Inline& im) { return im.at == i; });
                if (held != p->images.end()) {
                    // An emoji copies as itself; a picture as nothing.
                    out.append(held->emoji);
                    continue;
                }
                const QChar c = shown[i];
                out.append(c == QChar(_lineSeparator) ? QChar(u'\n') : c);
            }
        }
        // The line break after the piece.
        const int end = p->base + p->length();
        // The break has a position of its own at the end of the piece, so it is copied only when
        // the range goes past it.
        if (from <= end && to > end) out.append(u'\n');
    }
    return out;
}

// The word around a position, as positions in the message. In "hello world", 8 gives 6 to 11. A
// position in no piece gives an empty range.
TextRange MessageLayout::wordAt(int position) const {
    for (const auto& p : _pieces) {
        if (position < p->base || position > p->base + p->length()) continue;
        const QString shown = p->text.text();
        const int local = position - p->base;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, shown);
        finder.setPosition(local);
        int start =
            finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                ? local
                : int(finder.toPreviousBoundary());
        // Set again, because the search backwards may have moved the finder.
        finder.setPosition(local);
        int end = int(finder.toNextBoundary());
        // The finder answers -1 when there is no further boundary, which here means the start or
        // the end of the piece.
        if (start < 0) start = 0;
        if (end < 0) end = int(shown.size());
        return {p->base + start, p->base + end};
    }
    return {position, position};
}

// Changes only the set of open ids. The pieces still show the old state until layout() runs, which
// activate() sees to by calling relayout().
void MessageLayout::toggleSpoiler(int id) {
    if (!_open.remove(id)) _open.insert(id);
    dropPainted();
}

int MessageLayout::scrollerAt(const QPointF& point) const {
    for (size_t i = 0; i < _scrollers.size(); ++i) {
        const Scroller& s = _scrollers[i];
        // Content that fits its viewport is passed over, so the wheel over it goes on to whatever
        // lies around the message.
        if (s.viewport.contains(point) && s.content > s.viewport.width()) return int(i);
    }
    return -1;
}

// Returns false when nothing moved, at either end or for an index out of range; wheelEvent() then
// leaves the event to the parent.
bool MessageLayout::scrollBy(int scroller, qreal dx) {
    if (scroller < 0 || size_t(scroller) >= _scrollers.size()) return false;
    Scroller& s = _scrollers[size_t(scroller)];
    const qreal next =
        std::clamp(s.offset + dx, 0.0, std::max(0.0, s.content - s.viewport.width()));
    if (next == s.offset) return false;
    s.offset = next;
    dropPainted();
    return true;
}

qreal MessageLayout::scrollOffset(int scroller) const {
    if (scroller < 0 || size_t(scroller) >= _scrollers.size()) return 0;
    return _scrollers[size_t(scroller)].offset;
}

// --- the widget --------------------------------------------------------------------

MessageHtml::MessageHtml(const QString& html, AbsoluteUrl absoluteUrl, ImageHeaders imageHeaders,
                         std::function<void(qint64)> onReply,
                         std::function<void(const QString&)> onVoiceLink, QWidget* parent)
    : MessageHtml(std::make_shared<MessageLayout>(
                      std::make_shared<const MessageDoc>(MessageDoc::build(html, absoluteUrl))),
                  absoluteUrl, std::move(imageHeaders), std::move(onReply), std::move(onVoiceLink),
                  parent) {}

// The layout must not be null: it is used without a test from the first size hint on.
MessageHtml::MessageHtml(std::shared_ptr<MessageLayout> layout, AbsoluteUrl absoluteUrl,
                         ImageHeaders imageHeaders, std::function<void(qint64)> onReply,
                         std::function<void(const QString&)> onVoiceLink, QWidget* parent)
    : QWidget(parent),
      _absoluteUrl(std::move(absoluteUrl)),
      _imageHeaders(std::move(imageHeaders)),
      _onReply(std::move(onReply)),
      _onVoiceLink(std::move(onVoiceLink)),
      _layout(std::move(layout)) {
    setObjectName(QStringLiteral("message-html"));
    // Moves must arrive with no button held too, or the cursor could not turn into a hand over a
    // link.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Lets one widget be used again for another message. The selection and anchor are positions in the
// old text, so they are dropped. Nothing is laid out here; the next height asked or paint does
// that at the right width.
void MessageHtml::setMessageLayout(std::shared_ptr<MessageLayout> layout) {
    if (layout == _layout) return;
    _layout = std::move(layout);
    _selection = {};
    _anchor = -1;
    _dragging = false;
    if (isVisible() && !visibleRegion().isEmpty()) requestPictures();
    updateGeometry();
    update();
}

MessageHtml::~MessageHtml() = default;

// Makes a store of its own on first need, as a child of the widget. A shared one has to be set
// before the pictures are first asked for to avoid this.
MessageImages* MessageHtml::images() {
    if (!_images) setImages(new MessageImages(_imageHeaders, this));
    return _images;
}

void MessageHtml::setImages(MessageImages* images) {
    if (_images == images) return;
    if (_images) disconnect(_images, nullptr, this, nullptr);
    // Set before requestPictures() below, which calls images(): with _images still null that would
    // make another store and come back here.
    _images = images;
    if (_images) {
        connect(_images, &MessageImages::changed, this, [this](const QString& url) {
            // A shared store reports the pictures of all messages, and only those in this one are
            // worth a new layout.
            if (_layout->pictures().contains(url)) relayout();
        });
    }
    if (isVisible()) requestPictures();
    // Laid out again at its own width (a new widget's width is not yet its
    // place's); one not laid out yet is laid out by the first height asked.
    if (_layout->width() > 0) {
        _layout->layout(_layout->width(), _images);
        updateGeometry();
        update();
    }
}

// Pictures are fetched once the message shows, so a shared store can be set
// before; one that was let go is fetched again when it is drawn.
void MessageHtml::requestPictures() {
    const QStringList urls = _layout->pictures();
    if (urls.isEmpty()) return;
    MessageImages* store = images();
    for (const QString& url : urls) {
        if (store->state(url) == MessageImages::State::none) store->request(url);
    }
}

// Lays out even when the width is unchanged, for changes the width does not show, such as an
// opened spoiler or a picture that came in.
void MessageHtml::relayout() {
    _layout->layout(width() > 0 ? width() : sizeHint().width(), _images);
    updateGeometry();
    update();
}

void MessageHtml::expectWidth(int width) {
    // Only a first guess for sizeHint(): once heightForWidth() has been asked, its width stands.
    if (_widthAsked <= 0) _widthAsked = std::max(width, 48);
}

int MessageHtml::heightForWidth(int width) const {
    _widthAsked = std::max(width, 48);
    // Compared with the raised width, as layout() stores it: asked for 30, it keeps 48, and
    // comparing with 30 would lay the text out at each call.
    if (_layout->width() != _widthAsked) _layout->layout(width, _images);
    return int(std::ceil(_layout->height()));
}

QSize MessageHtml::sizeHint() const {
    // Once laid out, the layout's own size: asking at another width would lay
    // it out twice for every height a list asks.
    if (_layout->width() > 0)
        return QSize(int(std::ceil(_layout->width())), int(std::ceil(_layout->height())));
    // A widget shown again with another layout (a recycled one) lays out at
    // the width its height was last asked at, else at its place's: the hint
    // is kept by its layout item, and a hint at another width would have the
    // text laid out at both widths each time the tile is placed.
    const int w = _widthAsked > 0                                ? _widthAsked
                  : width() > 0 && testAttribute(Qt::WA_Resized) ? width()
                                                                 : 360;
    return QSize(w, heightForWidth(w));
}

QSize MessageHtml::minimumSizeHint() const {
    return QSize(48, 0);
}

// Brings the layout to the widget's width before it is read, and costs nothing when it is there
// already. A layout shared or measured at another width is laid out again here.
void MessageHtml::ensureLayout() const {
    const int w = width() > 0 ? width() : sizeHint().width();
    if (_layout->width() != std::max(w, 48)) _layout->layout(w, _images);
}

QString MessageHtml::selectedText() const {
    if (_selection.empty()) return {};
    ensureLayout();
    return _layout->text(_selection.from, _selection.to);
}

// Leaves the anchor alone, so a later click with Shift still extends from where the user last
// pressed.
void MessageHtml::setSelection(TextRange selection) {
    if (selection.from == _selection.from && selection.to == _selection.to) return;
    _selection = selection;
    update();
}

void MessageHtml::selectAll() {
    ensureLayout();
    _selection = {0, _layout->textLength()};
    update();
}

// Decides both the hand cursor and whether a release calls activate(), so the two agree. A reply
// counts only if someone listens.
bool MessageHtml::tappable(const MessageHit& hit) const {
    switch (hit.kind) {
        case MessageHit::Kind::link:
        case MessageHit::Kind::spoiler:
            return true;
        case MessageHit::Kind::image:
            return !hit.url.isEmpty();
        case MessageHit::Kind::reply:
            return bool(_onReply);
        case MessageHit::Kind::mention:
        case MessageHit::Kind::none:
            return false;
    }
    return false;
}

void MessageHtml::activate(const MessageHit& hit) {
    switch (hit.kind) {
        case MessageHit::Kind::link:
        case MessageHit::Kind::image:
            if (hit.url.isEmpty()) return;
            // A link to a voice room goes to the callback; without one it opens like any other
            // link.
            if (!hit.voiceRoom.isEmpty() && _onVoiceLink) {
                _onVoiceLink(hit.voiceRoom);
                return;
            }
            openLink(this, QUrl(hit.url));
            return;
        case MessageHit::Kind::spoiler:
            _layout->toggleSpoiler(int(hit.id));
            relayout();
            return;
        case MessageHit::Kind::reply:
            if (_onReply) _onReply(hit.id);
            return;
        case MessageHit::Kind::mention:
        case MessageHit::Kind::none:
            return;
    }
}

void MessageHtml::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestPictures();
}

void MessageHtml::paintEvent(QPaintEvent*) {
    if (_images) requestPictures();
    ensureLayout();
    QPainter painter(this);
    _layout->paintKept(painter, rect(), _images, _selection);
}

void MessageHtml::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ensureLayout();
}

void MessageHtml::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _pressAt = event->position();
    _dragging = false;
    const int at = _layout->positionAt(event->position());
    // With Shift the anchor stays and the selection runs from it to the new point, in either
    // direction. A plain press drops the selection, which is what lets its release count as a tap.
    if (event->modifiers() & Qt::ShiftModifier && _anchor >= 0) {
        _selection = {std::min(_anchor, at), std::max(_anchor, at)};
    } else {
        _anchor = at;
        _selection = {};
    }
    update();
}

void MessageHtml::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        const MessageHit hit = _layout->hitAt(event->position());
        setCursor(tappable(hit) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    // Small moves during a click do not start a selection, so the release still taps. Once a drag
    // has begun the distance is not asked again, and it may shrink back to nothing.
    if (!_dragging &&
        (event->position() - _pressAt).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    _dragging = true;
    const int at = _layout->positionAt(event->position());
    if (_anchor < 0) _anchor = at;
    // The pointer may be before the anchor, while from must not be greater than to.
    _selection = {std::min(_anchor, at), std::max(_anchor, at)};
    update();
}

void MessageHtml::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (_dragging) {
        _dragging = false;
        // On platforms with a selection clipboard, such as X11, marked text can be pasted with the
        // middle button. The ordinary clipboard is left alone.
        if (!_selection.empty() && QApplication::clipboard()->supportsSelection()) {
            QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
        }
        return;
    }
    // A selection still there comes from a double click or a click with Shift, and its release
    // must not open the link under it.
    if (!_selection.empty()) return;
    const MessageHit hit = _layout->hitAt(event->position());
    if (tappable(hit)) activate(hit);
}

void MessageHtml::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    _selection = _layout->wordAt(_layout->positionAt(event->position()));
    // The start of the word becomes the anchor, so a click with Shift extends from there.
    _anchor = _selection.from;
    update();
}

void MessageHtml::keyPressEvent(QKeyEvent* event) {
    // With nothing selected the key goes on to the parent, and the clipboard keeps what it holds.
    if (event->matches(QKeySequence::Copy) && !_selection.empty()) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageHtml::wheelEvent(QWheelEvent* event) {
    const int scroller = _layout->scrollerAt(event->position());
    QPoint delta = event->angleDelta();
    // Shift turns an ordinary wheel sideways, for mice that have only one.
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0) delta = QPoint(delta.y(), 0);
    // One notch is 120 units and moves the content by 60. The sign is turned because a positive
    // delta lowers the offset.
    if (scroller >= 0 && delta.x() != 0 && _layout->scrollBy(scroller, -delta.x() / 2.0)) {
        update();
        event->accept();
        return;
    }
    // Left to the parent when nothing scrolled, so the list around goes on scrolling while the
    // pointer is over a code block or at its end.
    event->ignore();
}

void MessageHtml::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    copy->setEnabled(!_selection.empty());
    connect(copy, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(selectedText()); });
    QAction* all = menu.addAction(QStringLiteral("Select all"));
    connect(all, &QAction::triggered, this, &MessageHtml::selectAll);
    menu.exec(event->globalPos());
}

}  // namespace zendrel
