// MessageList: what it keeps per message (layouts, heights, painted pictures)
// and the work it does ahead while idle.

#include "ui/chat/message_list.h"

#include "data/heap.h"
#include "state/app_state.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/avatar.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"

#include "voice/call_links.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <utility>
namespace zendrel {

size_t MessageList::shownKey(const Message& m, bool continued) {
    size_t seed =
        qHashMulti(0, m.content, m.senderName, m.lastEdit.value_or(-1), m.starred(), continued);
    for (const Reaction& r : m.reactions) seed = qHashMulti(seed, r.emojiKey(), r.userId);
    return seed;
}

qreal MessageList::estimate() const {
    return _knownCount ? qreal(_knownSum) / _knownCount : 64.0;
}

void MessageList::remember(qint64 id, int width, int height, size_t shown) {
    auto it = _heights.find(id);
    if (it != _heights.end()) {
        _knownSum -= it->height;
        --_knownCount;
    }
    _heights.insert(id, Height{width, height, shown});
    _knownSum += height;
    ++_knownCount;
}

std::shared_ptr<MessageLayout> MessageList::layoutFor(const Message& m) {
    const quint64 use = ++_layoutUses;
    if (auto it = _layouts.find(m.id); it != _layouts.end() && it->content == m.content) {
        it->used = use;
        return it->layout;
    }
    RealBackend* backend = &_state.backend;
    auto layout =
        std::make_shared<MessageLayout>(std::make_shared<const MessageDoc>(MessageDoc::build(
            m.content, [backend](const QString& p) { return backend->absolute(p); })));
    layout->setKeepPainted(true);
    // Those beyond the bound go while idle (dropLayouts): letting many go at
    // once costs a frame.
    _layouts.insert(m.id, KeptLayout{m.content, layout, use});
    return layout;
}

bool MessageList::dropLayouts(int keepFrom, int keepTo, const std::function<bool()>& spent) {
    if (_layouts.size() <= keptLayouts) return false;
    // The least recently used first; never one a tile holds or one near the view.
    std::vector<std::pair<quint64, qint64>> far;
    far.reserve(_layouts.size());
    for (auto it = _layouts.cbegin(); it != _layouts.cend(); ++it) {
        if (it->layout.use_count() > 1) continue;
        const int i = indexOf(it.key());
        if (i >= keepFrom && i <= keepTo) continue;
        far.emplace_back(it->used, it.key());
    }
    const size_t over = std::min(far.size(), size_t(_layouts.size() - keptLayouts));
    if (over == 0) return false;
    std::nth_element(far.begin(), far.begin() + qsizetype(over) - 1, far.end());
    std::sort(far.begin(), far.begin() + qsizetype(over));
    // What they held stays in the heap's freed pages unless it is asked to hand
    // them back, which takes a while on a large heap: once the scroll settled,
    // and not on this thread.
    _trimTimer = _state.clock.singleShot(trimAfterMs, [] { trimHeapInBackground(); });
    for (size_t k = 0; k < over; ++k) {
        _layouts.remove(far[k].second);
        if (spent()) return k + 1 < over;
    }
    return false;
}

void MessageList::notePainted(qint64 id) {
    _painted.push_back(id);
    if (int(_painted.size()) < 2 * keptPainted) return;
    // The most recent keptPainted keep their pictures, and those in view.
    QSet<qint64> keep;
    std::vector<qint64> order;
    for (auto it = _painted.rbegin(); it != _painted.rend(); ++it) {
        if (keep.size() >= keptPainted) {
            if (_tiles.contains(*it) && !keep.contains(*it)) {
                keep.insert(*it);
                order.push_back(*it);
            }
            continue;
        }
        if (!keep.contains(*it)) {
            keep.insert(*it);
            order.push_back(*it);
        }
    }
    for (const qint64 gone : _painted) {
        if (keep.contains(gone)) continue;
        if (const auto kept = _layouts.constFind(gone); kept != _layouts.cend())
            kept->layout->dropPainted();
    }
    _painted.assign(order.rbegin(), order.rend());
}

int MessageList::heightAt(int index, bool measure) {
    const Message& m = _messages.at(index);
    const int w = contentWidth();
    const size_t shown = shownKey(m, continuedAt(index));
    MessageTile* tile = _tiles.value(m.id);
    if (!tile) {
        const auto known = _heights.constFind(m.id);
        if (known != _heights.cend() && known->width == w && known->shown == shown)
            return known->height;
        if (!measure) return int(std::lround(estimate()));
        tile = tileAt(index);
    }
    const int h = tile->heightAt(w);
    const auto known = _heights.constFind(m.id);
    if (known == _heights.cend() || known->width != w || known->height != h ||
        known->shown != shown)
        remember(m.id, w, h, shown);
    return h;
}

// While idle, the messages a screen above and below the view are measured (and
// their layouts kept), so a scroll only places and paints them. A few at a
// time, so no turn of the event loop is held long.
void MessageList::measureAhead() {
    if (_tiles.isEmpty() || _laying) return;
    int first = int(_messages.size()), last = -1;
    for (auto it = _tiles.cbegin(); it != _tiles.cend(); ++it) {
        const int i = indexOf(it.key());
        first = std::min(first, i);
        last = std::max(last, i);
    }
    const int vh = _viewport->height();
    const int w = contentWidth();
    const qreal dpr = _viewport->devicePixelRatioF();
    int budget = 16;
    int paints = 16;
    int binds = 16;
    // A slice also ends after a few milliseconds, having done at least one thing: a key
    // or wheel turn that comes meanwhile waits for no more than that.
    QElapsedTimer slice;
    slice.start();
    bool cut = false;
    const auto spent = [&] {
        if (!cut && slice.nsecsElapsed() > sliceNs) cut = true;
        return cut;
    };
    // Its text painted into the layout's kept picture, so the frame it shows
    // in draws one picture.
    const auto paintAhead = [&](const Message& m) {
        if (paints <= 0) return;
        const auto kept = _layouts.constFind(m.id);
        if (kept == _layouts.cend() || kept->content != m.content) return;
        const MessageLayout& l = *kept->layout;
        if (l.width() <= 0) return;
        const QSize box(int(l.width()), int(std::ceil(l.height())));
        if (!l.paintAhead(box, dpr, _images)) return;
        --paints;
        notePainted(m.id);
        if (spent()) paints = 0;
    };
    // The tiles made here stay bound to their messages, header and all, until
    // the slice ends: each takes a spare of its own, so the next scroll shows
    // them as they are.
    std::vector<MessageTile*> made;
    // About the messages a screen above and below: their spares are not taken.
    const int reach = int(vh / std::max<qreal>(estimate(), 16)) + 2;
    const int keepFrom = first - reach, keepTo = last + reach;
    const auto boundAhead = [&](qint64 id) {
        for (const auto& spares : _spare) {
            for (const MessageTile* tile : spares) {
                if (tile->message().id == id) return true;
            }
        }
        return std::any_of(made.cbegin(), made.cend(),
                           [&](const MessageTile* t) { return t->message().id == id; });
    };
    // Its pictures are fetched and decoded before it shows: coming in the frame that
    // brings it into the view, they would lay the message out again there.
    const auto fetchAhead = [&](const Message& m) {
        const auto kept = _layouts.constFind(m.id);
        if (kept == _layouts.cend() || kept->content != m.content) return;
        for (const QString& url : kept->layout->pictures()) {
            if (_images->state(url) == MessageImages::State::none) _images->request(url);
        }
    };
    const auto measure = [&](int i) {
        const Message& m = _messages.at(i);
        const bool continued = continuedAt(i);
        const size_t shown = shownKey(m, continued);
        const auto known = _heights.constFind(m.id);
        if (known != _heights.cend() && known->width == w && known->shown == shown) {
            // Bound ahead within what is left of the slice; never a reason for another
            // slice, so a screen of more messages than spares costs no endless work.
            if (binds > 0 && !cut && slice.nsecsElapsed() <= sliceNs && !_tiles.contains(m.id) &&
                !boundAhead(m.id) && !parseCallInvite(m.content)) {
                --binds;
                made.push_back(makeTile(m, continued, keepFrom, keepTo));
                made.back()->paintAhead(dpr);
            }
            fetchAhead(m);
            paintAhead(m);
            return known->height;
        }
        if (budget <= 0 || cut || _tiles.contains(m.id) || parseCallInvite(m.content))
            return int(std::lround(estimate()));
        --budget;
        MessageTile* tile = makeTile(m, continued, keepFrom, keepTo);
        const int h = tile->heightAt(w);
        remember(m.id, w, h, shown);
        made.push_back(tile);
        tile->paintAhead(dpr);
        fetchAhead(m);
        paintAhead(m);
        if (spent()) budget = 0;
        return h;
    };
    for (auto it = _tiles.cbegin(); it != _tiles.cend(); ++it) {
        if (it.value()->html()) paintAhead(it.value()->message());
    }
    for (int i = first - 1, seen = 0; i >= 0 && seen < vh; --i) seen += measure(i);
    for (int j = last + 1, seen = 0; j < _messages.size() && seen < vh; ++j) seen += measure(j);
    for (MessageTile* tile : made) release(tile);
    // What the slice has left lets kept layouts beyond the bound go, those
    // a few screens away from the view.
    const bool more = !cut && dropLayouts(first - 3 * reach, last + 3 * reach, spent);
    if (budget <= 0 || cut || more) queueAhead();
}

}  // namespace zendrel
