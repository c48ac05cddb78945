#pragma once

// The message list of one conversation.
//
// The message list shows its messages in tiles for the visible messages only
// and places them itself. A tile that leaves the view joins a few spares and
// is bound to the next message that comes into view; each message's layout
// (the render model of message_html.h placed at the list's width) is kept per
// message, and its height per message and width, so a message seen before is
// neither parsed nor laid out again, and messages out of view are placed by
// their kept heights (or the average) without a tile. While idle, the screen
// above and below the view is measured ahead, its pictures fetched, its tiles
// shown out of the view and its text painted into pictures kept for a few
// screens of messages, so a scroll mostly binds tiles and draws pictures; the
// old list given up by an update is let go after the frame. A spare tile whose header fits the
// message is bound first, and a tile keeps its reaction chips, so recycling makes no widgets.
// Recycled tiles were chosen over one painted view: measured, most of a frame is laying out and
// shaping the text of messages not seen before and painting the text in view, which both designs
// pay alike; creating and polishing widgets, which only tiles pay, is what recycling removes. Tiles
// keep real controls (names, badges, reaction chips, call lines, the HTML view with links, spoilers
// and images) with their keys, focus and accessibility names, which a painted view would have to
// rebuild as hit areas and an accessibility tree of its own. The position is kept as an anchor: a
// message id and where its lower edge sits in the viewport. Older pages join above the anchor and
// new messages below it, so neither moves what is on screen unless the view is held at the newest
// message, which it then keeps showing. Selection across messages is the list's own: it drives the
// selection of each message's HTML view, and reads kept layouts for messages out of view.
//
// message_list.cpp places the tiles and recycles them, message_list_layouts.cpp
// keeps the layouts, heights and pictures and does the work ahead, and
// message_list_selection.cpp holds the selection across messages.

#include "data/models.h"
#include "ui/chat/message_tile.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QScrollBar;

namespace zendrel {

class AppState;
class MessageImages;
class MessageLayout;
class Timer;

// The lazily built message list of one conversation (key "messages").
class MessageList : public QWidget {
    Q_OBJECT

public:
    static constexpr int pad = 8;
    static constexpr int olderHeight = 36;

    MessageList(AppState& state, Narrow narrow, QWidget* parent = nullptr);
    ~MessageList() override;

    // The cached messages, oldest first; older: the "older" item shows above them.
    void setMessages(const QList<Message>& messages, bool older);
    // The messages shown: after the turn of the loop that gave them, the list's
    // own copy, holding no share of the list given.
    const QList<Message>& messages() const { return _messages; }
    int count() const { return int(_messages.size()); }

    // Moves the view by dy pixels towards older messages (negative: newer), as
    // a member's scroll does.
    void scrollBy(qreal dy);
    void scrollToNewest();
    bool atNewest() const { return _stick; }
    QScrollBar* scrollBar() const { return _bar; }

    // What exists now, newest first.
    QList<MessageTile*> tiles() const;
    MessageTile* tileFor(qint64 id) const { return _tiles.value(id); }
    // The "older" item when it is built.
    QWidget* olderItem() const { return _olderItem; }
    // How often loadOlder was asked for.
    int olderAsks() const { return _olderAsks; }
    // Message layouts kept (those a tile holds among them). Beyond the bound,
    // the least recently used go while idle, never one near the view.
    static constexpr int keptLayouts = 600;
    int layoutsKept() const { return int(_layouts.size()); }

    // The selected text across messages, oldest first, messages joined by "\n".
    QString selectedText() const;
    void clearSelection();
    // Selects from a position in one message to one in another (positions of
    // their HTML layouts), as a drag does.
    void select(qint64 fromId, int fromPos, qint64 toId, int toPos);

    // A pass that lays out only what is near the viewport.
    void relayout();
    // With selection across messages (the desktop), its menu and chatSelection.
    void setSelectable(bool selectable);
    // The selection's context menu; false when nothing is selected.
    bool selectionMenu(const QPoint& global);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mark {
        qint64 id = 0;
        int pos = 0;
    };
    struct Height {
        int width = 0;
        int height = 0;
        size_t shown = 0;  // shownKey of the message when measured
    };
    struct KeptLayout {
        QString content;
        std::shared_ptr<MessageLayout> layout;
        quint64 used = 0;
    };
    // Messages whose painted picture is kept: a few screens' worth.
    static constexpr int keptPainted = 64;
    static constexpr int spareTiles = 24;
    // The longest slice of the work done ahead while idle: the slice that runs
    // after a frame delays the next key or wheel turn by as much.
    static constexpr qint64 sliceNs = 2'000'000;

    AppState& _state;
    Narrow _narrow;
    // The messages shown. An update shares the list given for its frame; after
    // it the list takes only what changed into its own copy and shows that, so
    // the giver's list (the state's) grows without copying every message
    // because the view holds it.
    QList<Message> _messages;
    QList<Message> _own;
    bool _ownQueued = false;
    QList<QList<Message>> _retired;
    bool _older = false;
    QWidget* _viewport;
    QScrollBar* _bar;
    QHash<qint64, MessageTile*> _tiles;
    QHash<qint64, Height> _heights;
    QHash<qint64, KeptLayout> _layouts;
    quint64 _layoutUses = 0;
    // Ids whose kept layout may hold a painted picture, oldest first.
    std::vector<qint64> _painted;
    // Tiles off screen, ready to show another message: [continued].
    std::vector<MessageTile*> _spare[2];
    // Messages near the view whose height is not known yet, measured while idle.
    bool _aheadQueued = false;
    // The next slice ahead waits for the turn of the loop after this one.
    bool _aheadWaits = false;
    bool _refitQueued = false;
    std::unique_ptr<Timer> _dayTimer;
    // The local day and offset from UTC the labels were written for.
    QDate _day;
    int _utcOffset = 0;
    // The heap is trimmed this long after layouts were last let go.
    static constexpr qint64 trimAfterMs = 3000;
    std::unique_ptr<Timer> _trimTimer;
    qint64 _knownSum = 0;
    int _knownCount = 0;
    QWidget* _olderItem = nullptr;
    MessageImages* _images;
    // The anchor: the message whose lower edge sits at _anchorBottom.
    bool _stick = true;
    qint64 _anchorId = 0;
    qreal _anchorBottom = 0;
    // loadOlder is asked once the view comes within two screens of the oldest
    // message, so the page is there and measured ahead before the view reaches
    // it; again when a page arrived while the view stays that near, and after
    // a failure only once the member scrolls again: a failing server is never
    // asked in a loop.
    std::optional<qint64> _askedAt;  // the oldest message id when last asked
    bool _scrolledSinceAsk = false;
    bool _nearOldest = false;
    bool _wasNearOldest = false;
    int _olderAsks = 0;
    bool _laying = false;
    // Selection.
    std::optional<Mark> _selFrom;
    std::optional<Mark> _selTo;
    bool _selecting = false;
    bool _selectable = false;
    QPoint _selPress;

    int indexOf(qint64 id) const;
    void keepOwnCopy();
    void fitViewport();
    int contentWidth() const;
    // Spares bound to the messages from keepFrom to keepTo (indexes) are not taken
    // for another message: a new tile is made instead.
    MessageTile* makeTile(const Message& message, bool continued, int keepFrom = 0,
                          int keepTo = -1);
    MessageTile* tileAt(int index);
    void release(MessageTile* tile);
    std::shared_ptr<MessageLayout> layoutFor(const Message& message);
    // Lets kept layouts beyond the bound go, none of the messages from keepFrom to
    // keepTo (indexes), until spent answers true; true when some are left to go.
    bool dropLayouts(int keepFrom, int keepTo, const std::function<bool()>& spent);
    void notePainted(qint64 id);
    bool continuedAt(int index) const;
    // What a message's height follows: a kept height is good while this is unchanged.
    static size_t shownKey(const Message& message, bool continued);
    // A message's height: its tile's, else the kept one at this width, else
    // measured by a tile when it may show (measure), else the estimate.
    int heightAt(int index, bool measure);
    void remember(qint64 id, int width, int height, size_t shown);
    void queueAhead();
    void measureAhead();
    // A tile in view measures otherwise than its place: placed again after this turn.
    void queueRefit();
    // At each local midnight the time labels name the day again. The timer counts
    // time awake, so when the window comes back (after a suspend, or with the
    // time zone changed) the day is looked at again.
    void watchDay();
    void checkDay();
    void refreshTimes();
    qreal estimate() const;
    void syncBar();
    void barMoved(int value);
    void maybeAskOlder();
    void applySelection();
    void selectIn(MessageTile* tile);
    std::pair<Mark, Mark> orderedSelection() const;
    std::optional<Mark> markAt(const QPoint& listPos) const;
};

}  // namespace zendrel
