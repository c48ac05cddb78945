// MessageList: placing the tiles for the visible messages, recycling them,
// the anchor, the scroll bar and the asks for older pages.

#include "ui/chat/message_list.h"

#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/spinner.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "voice/call_links.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
namespace zendrel {

namespace {

// Where spares that were shown wait: far enough above the view that no
// height a message grows to reaches it.
constexpr int parkedY = -(1 << 20);

// The list's bar: only the thumb, where the style places it. The style's own
// bar cost more to paint than the messages in view, every frame it moved.
class ListBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                    QStyle::SC_ScrollBarSlider, this);
        if (thumb.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeColor(palette::dim, isSliderDown() ? 0.85 : 0.55));
        p.drawRoundedRect(QRectF(thumb).adjusted(2, 1, -2, -1), 3, 3);
    }
};

bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Equal in every field. A message copied from another shares its text and
// lists, which compare by their data first, so no text is read.
bool identical(const Message& a, const Message& b) {
    static_assert(sizeof(Message) == 240, "a field added to Message is compared here too");
    return a.id == b.id && a.senderId == b.senderId && a.timestamp == b.timestamp &&
           a.isDm == b.isDm && a.streamId == b.streamId && a.lastEdit == b.lastEdit &&
           sameText(a.content, b.content) && a.reactions == b.reactions && a.flags == b.flags &&
           sameText(a.senderName, b.senderName) && sameText(a.senderEmail, b.senderEmail) &&
           a.avatarUrl.has_value() == b.avatarUrl.has_value() &&
           (!a.avatarUrl || sameText(*a.avatarUrl, *b.avatarUrl)) && sameText(a.topic, b.topic) &&
           a.dmIds == b.dmIds;
}

}  // namespace

MessageList::MessageList(AppState& state, Narrow narrow, QWidget* parent)
    : QWidget(parent), _state(state), _narrow(std::move(narrow)) {
    setObjectName(QStringLiteral("messages"));
    setFocusPolicy(Qt::ClickFocus);
    _viewport = new QWidget(this);
    _viewport->setObjectName(QStringLiteral("messages-viewport"));
    _bar = new ListBar(Qt::Vertical, this);
    _bar->setObjectName(QStringLiteral("messages-bar"));
    _bar->setFixedWidth(10);
    connect(_bar, &QScrollBar::valueChanged, this, &MessageList::barMoved);
    RealBackend* backend = &state.backend;
    _images =
        new MessageImages([backend](const QString& u) { return backend->imageHeaders(u); }, this);
    connect(_images, &MessageImages::changed, this, [this](const QString& url) {
        // A picture's size is known now: what shows it measures again. A kept
        // layout no tile holds is made anew when it is next needed.
        for (auto it = _layouts.begin(); it != _layouts.end();) {
            if (!it->layout->pictures().contains(url)) {
                ++it;
                continue;
            }
            _heights.remove(it.key());
            if (it->layout.use_count() == 1)
                it = _layouts.erase(it);
            else
                ++it;
        }
        // Laid out again before they are measured: each view's own answer to
        // the picture comes after this one.
        for (MessageTile* tile : std::as_const(_tiles)) {
            if (tile->html() && tile->html()->messageLayout().pictures().contains(url))
                tile->refit();
        }
        relayout();
    });
    watchDay();
}

MessageList::~MessageList() = default;

int MessageList::indexOf(qint64 id) const {
    const auto at = std::lower_bound(_messages.cbegin(), _messages.cend(), id,
                                     [](const Message& m, qint64 v) { return m.id < v; });
    return int(at - _messages.cbegin());
}

int MessageList::contentWidth() const {
    return std::max(1, _viewport->width());
}

bool MessageList::continuedAt(int index) const {
    return continuesFrom(_messages.at(index), index > 0 ? &_messages.at(index - 1) : nullptr);
}

MessageTile* MessageList::makeTile(const Message& m, bool continued, int keepFrom, int keepTo) {
    std::vector<MessageTile*>& spare = _spare[continued];
    const auto kept = [&](const MessageTile* t) {
        const int i = indexOf(t->message().id);
        return i >= keepFrom && i <= keepTo && i < _messages.size() &&
               _messages.at(i).id == t->message().id;
    };
    if (!spare.empty() && spare.back()->canShow(m, continued)) {
        // The spare made ahead for this message, else one whose header fits (bound
        // without building one), else the one bound to the message farthest away:
        // those near the view were made ahead for the next scroll.
        auto pick = std::find_if(spare.begin(), spare.end(),
                                 [&](const MessageTile* t) { return t->message().id == m.id; });
        if (pick == spare.end() && !continued) {
            for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
                if ((*it)->keepsHeader(m) && !kept(*it)) {
                    pick = std::prev(it.base());
                    break;
                }
            }
        }
        if (pick == spare.end()) {
            const int at = indexOf(m.id);
            int farthest = -1;
            for (auto it = spare.begin(); it != spare.end(); ++it) {
                const int away = std::abs(indexOf((*it)->message().id) - at);
                if (away > farthest && !kept(*it)) {
                    farthest = away;
                    pick = it;
                }
            }
        }
        if (pick != spare.end()) {
            MessageTile* tile = *pick;
            spare.erase(pick);
            tile->bind(m, layoutFor(m));
            return tile;
        }
    }
    auto* tile = new MessageTile(m, continued, _state, true, false, _viewport, _images,
                                 parseCallInvite(m.content) ? nullptr : layoutFor(m));
    tile->hide();
    QPointer<MessageTile> held(tile);
    tile->sizeChanged = [this, held] {
        if (!held || _laying || _tiles.value(held->message().id) != held) return;
        if (held->heightAt(contentWidth()) != held->height()) queueRefit();
    };
    if (_selectable) {
        if (MessageHtml* html = tile->html()) html->installEventFilter(this);
        QPointer<MessageList> self(this);
        tile->contextHook = [self](const QPoint& global) {
            return self && self->selectionMenu(global);
        };
    }
    return tile;
}

MessageTile* MessageList::tileAt(int index) {
    const Message& m = _messages.at(index);
    if (MessageTile* tile = _tiles.value(m.id)) return tile;
    MessageTile* tile = makeTile(m, continuedAt(index));
    _tiles.insert(m.id, tile);
    if (tile->html()) notePainted(m.id);
    if (_selFrom && _selTo) selectIn(tile);
    return tile;
}

void MessageList::release(MessageTile* tile) {
    std::vector<MessageTile*>& spare = _spare[tile->continued()];
    if (tile->html() && int(spare.size()) < spareTiles) {
        // A spare that was shown stays shown, far out of the view: hiding and
        // showing tiles each frame walks all their widgets and asks the display
        // where the pointer is for each. The keys go to the list as hiding
        // would have moved them.
        if (QWidget* focus = QApplication::focusWidget(); focus && tile->isAncestorOf(focus))
            setFocus(Qt::OtherFocusReason);
        tile->park();
        // A tile made ahead is shown here too: its first show (polish, the pointer's
        // check) costs the idle time and not the frame that brings it into the view.
        tile->move(0, parkedY);
        if (tile->isHidden()) tile->show();
        spare.push_back(tile);
    } else {
        tile->hide();
        tile->deleteLater();
    }
}

void MessageList::setMessages(const QList<Message>& messages, bool older) {
    bool same = older == _older && messages.constData() == _messages.constData() &&
                messages.size() == _messages.size();
    // The same messages again (the giver's list changed elsewhere, or not at
    // all) while the own copy shows: it stays, nothing is shared. Newest first,
    // where a change is likeliest.
    if (!same && older == _older && _messages.constData() == _own.constData() &&
        messages.size() == _messages.size() && !messages.isEmpty() &&
        messages.last().id == _messages.constLast().id) {
        same = std::equal(messages.crbegin(), messages.crend(), _messages.crbegin(), identical);
    }
    if (!same) {
        // The list held before may be the last hold on a copy of every message
        // (a list given and let go since): let it go after the frame. Several
        // updates in one turn of the loop each leave theirs.
        if (_messages.constData() != messages.constData() &&
            _messages.constData() != _own.constData() && _messages.size() > 512) {
            if (_retired.isEmpty()) QTimer::singleShot(0, this, [this] { _retired.clear(); });
            _retired.append(std::move(_messages));
        }
        _messages = messages;
        if (!_ownQueued) {
            _ownQueued = true;
            QTimer::singleShot(0, this, [this] {
                _ownQueued = false;
                keepOwnCopy();
            });
        }
    }
    _older = older;
    // Keep each built tile whose message, continuation and sender's look are
    // unchanged; one whose message changed (a reaction, an edit) shows it in
    // place, so what the member holds in it (a focused chip) stays.
    bool dropped = false;
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        const int i = indexOf(it.key());
        MessageTile* tile = it.value();
        bool keep = i < _messages.size() && _messages.at(i).id == it.key() &&
                    !tile->personChanged() && continuedAt(i) == tile->continued();
        if (keep && !same && !sameShown(_messages.at(i), tile->message())) {
            const Message& now = _messages.at(i);
            keep = tile->canShow(now, tile->continued());
            if (keep) {
                tile->bind(now, layoutFor(now));
                dropped = true;
            }
        }
        if (keep) {
            ++it;
        } else {
            release(tile);
            it = _tiles.erase(it);
            dropped = true;
        }
    }
    if (same && !dropped) return;
    relayout();
}

// The own copy takes what changed from the list given and replaces it: the
// messages both ends agree on stay, and only those between are copied.
void MessageList::keepOwnCopy() {
    if (_messages.constData() == _own.constData() && _messages.size() == _own.size()) return;
    const QList<Message>& given = _messages;
    const qsizetype n = given.size();
    const qsizetype m = _own.size();
    qsizetype head = 0;
    while (head < n && head < m && identical(_own.at(head), given.at(head))) ++head;
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head &&
           identical(_own.at(m - 1 - tail), given.at(n - 1 - tail)))
        ++tail;
    const qsizetype was = m - head - tail;
    const qsizetype now = n - head - tail;
    if (head == 0 && tail == 0) {
        _own = QList<Message>(given.cbegin(), given.cend());
    } else if (was == now) {
        for (qsizetype i = head; i < head + now; ++i) _own[i] = given.at(i);
    } else if (tail == 0) {
        // New messages at the end: the list grows in place.
        _own.resize(head);
        for (qsizetype i = head; i < n; ++i) _own.append(given.at(i));
    } else if (now == 0) {
        _own.remove(head, was);
    } else if (head == 0 && was == 0) {
        // An older page at the top: it joins in front, in place, and the
        // messages held stay where they are.
        for (qsizetype i = now - 1; i >= 0; --i) _own.prepend(given.at(i));
    } else {
        // Messages moved in: the kept ones move over to a list of the new size.
        QList<Message> joined;
        joined.reserve(n);
        for (qsizetype i = 0; i < head; ++i) joined.append(std::move(_own[i]));
        for (qsizetype i = head; i < head + now; ++i) joined.append(given.at(i));
        for (qsizetype i = m - tail; i < m; ++i) joined.append(std::move(_own[i]));
        _own = std::move(joined);
    }
    _messages = _own;
}

void MessageList::relayout() {
    if (_laying) return;
    _laying = true;
    fitViewport();
    const int vh = _viewport->height();
    const int w = contentWidth();
    const int n = int(_messages.size());
    QSet<qint64> shownIds;
    bool olderShown = false;
    bool nearOldest = false;
    qreal olderTop = 0;
    if (n > 0 && vh > 0) {
        // A screen either way is measured (kept heights or the estimate) so the
        // ends of the conversation are seen coming; only what shows is built.
        const qreal margin = vh;
        for (int pass = 0; pass < 4; ++pass) {
            shownIds.clear();
            int ai;
            qreal bottom;
            if (_stick) {
                ai = n - 1;
                bottom = vh - pad;
            } else {
                ai = std::min(indexOf(_anchorId), n - 1);
                bottom = _anchorBottom;
            }
            struct Placed {
                int index;
                qreal top;
                int h;
            };
            std::vector<Placed> placed;
            int h = heightAt(ai, bottom > 0);
            placed.push_back({ai, bottom - h, h});
            qreal top = bottom - h;
            int i = ai - 1;
            while (i >= 0 && top > -margin) {
                h = heightAt(i, top > 0);
                top -= h;
                placed.push_back({i, top, h});
                --i;
            }
            const bool reachedOldest = i < 0;
            qreal contentTop = top;
            if (reachedOldest) contentTop -= (_older ? olderHeight : 0) + pad;
            qreal y = bottom;
            int j = ai + 1;
            while (j < n && y < vh + margin) {
                h = heightAt(j, y < vh);
                placed.push_back({j, y, h});
                y += h;
                ++j;
            }
            const bool reachedNewest = j >= n;
            const qreal contentBottom = y + pad;
            qreal shift = 0;
            if (reachedNewest && contentBottom < vh)
                shift = vh - contentBottom;
            else if (reachedOldest && contentTop > 0) {
                shift = -contentTop;
                if (reachedNewest) shift = std::max(shift, vh - contentBottom);
            }
            if (std::abs(shift) >= 0.5 && pass < 3) {
                _stick = false;
                _anchorId = _messages.at(ai).id;
                _anchorBottom = bottom + shift;
                if (reachedNewest && std::abs(contentBottom + shift - vh) < 0.5) _stick = true;
                continue;
            }
            // What shows gets a tile; one that measures otherwise than the
            // height used (a guess, or the sender's look changed) is placed again.
            bool misfit = false;
            for (const Placed& p : placed) {
                if (p.top >= vh || p.top + p.h <= 0) continue;
                const Message& m = _messages.at(p.index);
                const int real = tileAt(p.index)->heightAt(w);
                if (real != p.h) {
                    remember(m.id, w, real, shownKey(m, continuedAt(p.index)));
                    misfit = true;
                }
                shownIds.insert(m.id);
            }
            if (misfit && pass < 3) continue;
            for (const Placed& p : placed) {
                const qint64 id = _messages.at(p.index).id;
                if (!shownIds.contains(id)) continue;
                MessageTile* tile = _tiles.value(id);
                const QRect r(0, int(std::lround(p.top)), w, p.h);
                if (tile->geometry() != r) tile->setGeometry(r);
                if (tile->isHidden()) tile->show();
                tile->unpark();
            }
            if (reachedOldest && _older) {
                olderShown = true;
                olderTop = contentTop + pad;
            }
            // Fewer than two screens of messages above what is placed.
            nearOldest = i < int(2 * vh / std::max<qreal>(estimate(), 16));
            _stick = reachedNewest && std::abs(contentBottom - vh) < 0.5;
            // The new anchor: the message across the viewport's lower edge.
            const Placed* anchor = &placed.front();
            for (const Placed& p : placed) {
                if (p.top < vh && p.top + p.h >= vh) {
                    anchor = &p;
                    break;
                }
                if (p.top + p.h <= vh && p.index > anchor->index) anchor = &p;
            }
            _anchorId = _messages.at(anchor->index).id;
            _anchorBottom = anchor->top + anchor->h;
            break;
        }
    }
    // Tiles out of view go back to the spares.
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (shownIds.contains(it.key())) {
            ++it;
            continue;
        }
        release(it.value());
        it = _tiles.erase(it);
    }
    if (olderShown) {
        if (!_olderItem) {
            _olderItem = new QWidget(_viewport);
            _olderItem->setObjectName(QStringLiteral("older"));
            auto* box = new QHBoxLayout(_olderItem);
            box->setContentsMargins(0, 8, 0, 8);
            box->addStretch(1);
            box->addWidget(makeSpinner(20, rgba(palette::muted), _olderItem));
            box->addStretch(1);
        }
        _olderItem->setGeometry(0, int(std::lround(olderTop)), w, olderHeight);
        _olderItem->show();
    } else if (_olderItem) {
        _olderItem->hide();
        _olderItem->deleteLater();
        _olderItem = nullptr;
    }
    syncBar();
    _laying = false;
    _nearOldest = nearOldest;
    maybeAskOlder();
    if (!_messages.isEmpty()) {
        _aheadWaits = true;
        queueAhead();
    }
}

namespace {
const QEvent::Type aheadEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type olderEvent = QEvent::Type(QEvent::registerEventType());
}  // namespace

// Below the priority of the repaint the change asked for: the frame a key or
// wheel turn causes is painted first, and the work ahead fills the idle time after it.
void MessageList::queueAhead() {
    if (_aheadQueued) return;
    _aheadQueued = true;
    QCoreApplication::postEvent(this, new QEvent(aheadEvent), Qt::LowEventPriority - 1);
}

bool MessageList::event(QEvent* event) {
    if (event->type() == olderEvent) {
        _state.loadOlder(_narrow);
        return true;
    }
    if (event->type() == aheadEvent) {
        _aheadQueued = false;
        // After a relayout the work ahead skips the turn of the loop its frame
        // is painted in: run right after the paint, a slice held back whatever
        // the paint queued and the input that came meanwhile, by a slice's length
        // and more for a tile made for a message not seen before.
        if (std::exchange(_aheadWaits, false))
            queueAhead();
        else
            measureAhead();
        return true;
    }
    // Passed on to the children below as well.
    if (event->type() == QEvent::WindowActivate) checkDay();
    return QWidget::event(event);
}

void MessageList::watchDay() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(_state.clock.nowMs());
    _day = now.date();
    _utcOffset = now.offsetFromUtc();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // A little past it, so a timer that fires early still sees the new day.
    const qint64 wait = std::max<qint64>(now.msecsTo(midnight), 0) + 1000;
    _dayTimer = _state.clock.singleShot(wait, [this] {
        refreshTimes();
        watchDay();
    });
}

void MessageList::checkDay() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(_state.clock.nowMs());
    if (now.date() != _day || now.offsetFromUtc() != _utcOffset) refreshTimes();
    watchDay();
}

void MessageList::refreshTimes() {
    for (MessageTile* tile : std::as_const(_tiles)) tile->refreshTime();
    for (auto& spares : _spare) {
        for (MessageTile* tile : spares) tile->refreshTime();
    }
    // A label of another length may wrap a header: every kept height goes.
    _heights.clear();
    _knownSum = 0;
    _knownCount = 0;
    relayout();
}

void MessageList::queueRefit() {
    if (_refitQueued) return;
    _refitQueued = true;
    QTimer::singleShot(0, this, [this] {
        _refitQueued = false;
        relayout();
    });
}

void MessageList::maybeAskOlder() {
    if (!_older || !_nearOldest) {
        _wasNearOldest = false;
        return;
    }
    const QString key = _narrow.key();
    if (_state.loadingOlder.contains(key) || _messages.isEmpty()) {
        _wasNearOldest = true;
        return;
    }
    const qint64 oldest = _messages.constFirst().id;
    const bool ask = !_wasNearOldest || _askedAt != oldest || _scrolledSinceAsk;
    _wasNearOldest = true;
    if (!ask) return;
    _askedAt = oldest;
    _scrolledSinceAsk = false;
    ++_olderAsks;
    // At the repaint's priority, after it: the request takes a while to make, and the frame
    // the scroll asked for comes first.
    QCoreApplication::postEvent(this, new QEvent(olderEvent), Qt::LowEventPriority);
}

void MessageList::syncBar() {
    const int n = int(_messages.size());
    const int vh = _viewport->height();
    const qreal avg = estimate();
    const qreal total = n * avg + (_older ? olderHeight : 0) + 2 * pad;
    const int max = std::max(0, int(total - vh));
    qreal fromBottom = 0;
    if (!_stick && n > 0) {
        const int ai = std::min(indexOf(_anchorId), n - 1);
        fromBottom = (n - 1 - ai) * avg + (_anchorBottom - (vh - pad));
    }
    const QSignalBlocker block(_bar);
    _bar->setRange(0, max);
    _bar->setPageStep(std::max(1, vh));
    _bar->setSingleStep(48);
    if (!_bar->isSliderDown()) _bar->setValue(std::clamp(int(max - fromBottom), 0, max));
    _bar->setVisible(max > 0);
}

void MessageList::barMoved(int value) {
    const int n = int(_messages.size());
    if (n == 0) return;
    const qreal fromBottom = _bar->maximum() - value;
    _scrolledSinceAsk = true;
    if (fromBottom <= 0) {
        _stick = true;
    } else {
        const qreal avg = estimate();
        const int k = int(fromBottom / avg);
        const int ai = std::max(0, n - 1 - k);
        _stick = false;
        _anchorId = _messages.at(ai).id;
        _anchorBottom = _viewport->height() - pad + (fromBottom - (n - 1 - ai) * avg);
    }
    relayout();
}

void MessageList::scrollBy(qreal dy) {
    if (_messages.isEmpty()) return;
    _scrolledSinceAsk = true;
    if (_stick) {
        _anchorId = _messages.constLast().id;
        _anchorBottom = _viewport->height() - pad;
    }
    _stick = false;
    _anchorBottom += dy;
    relayout();
}

void MessageList::scrollToNewest() {
    _stick = true;
    relayout();
}

QList<MessageTile*> MessageList::tiles() const {
    QList<MessageTile*> out = _tiles.values();
    std::sort(out.begin(), out.end(), [](const MessageTile* a, const MessageTile* b) {
        return a->message().id > b->message().id;
    });
    return out;
}

void MessageList::fitViewport() {
    const int bw = _bar->width();
    const QRect want(0, 0, std::max(0, width() - bw), height());
    if (_viewport->geometry() != want) _viewport->setGeometry(want);
    _bar->setGeometry(width() - bw, 0, bw, height());
}

void MessageList::resizeEvent(QResizeEvent*) {
    relayout();
}

void MessageList::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const qreal dy = !pixels.isNull() ? pixels.y() : event->angleDelta().y() / 120.0 * 60.0;
    if (dy != 0) scrollBy(dy);
    event->accept();
}

void MessageList::keyPressEvent(QKeyEvent* event) {
    const int page = int(_viewport->height() * 0.9);
    if (event->key() == Qt::Key_PageUp)
        scrollBy(page);
    else if (event->key() == Qt::Key_PageDown)
        scrollBy(-page);
    else if (event->key() == Qt::Key_End)
        scrollToNewest();
    else if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty())
        QApplication::clipboard()->setText(selectedText());
    else
        QWidget::keyPressEvent(event);
}

}  // namespace zendrel
