#pragma once

// One conversation: its messages with the newest at the bottom, the typing
// line and the composer.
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

#include "data/community_models.h"
#include "data/models.h"
#include "ui/kit/state_screen.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollBar;
class QStackedLayout;
class QVBoxLayout;

namespace zendrel {

class AppState;
class Avatar;
class Clock;
class HoverTint;
class MessageHtml;
class MessageImages;
class MessageLayout;
class StyledName;
class Timer;

// ---- Rules ------------------------------------------------------------------------------

// A message's time: "09:05" today, "4 Mar, 18:40" on another day of this
// year, "31 Dec 2025, 23:59" in another year; in local time, against nowMs.
QString timeLabel(qint64 seconds, qint64 nowMs);
// The same against the system's time.
QString timeLabel(qint64 seconds);

// "Ann is typing…", "Ann, Bob are typing…"; at most three names; empty for none.
QString typingLine(const QStringList& names);

// A message continues its older neighbour (no header of its own) when the
// same sender wrote it less than 300 s later.
bool continuesFrom(const Message& message, const Message* older);

// A reaction's glyph: the code's code points for unicode emoji, else the emoji
// table's character for the name, else ":name:".
QString reactionGlyph(const ReactionGroup& group);

// The text selected in the desktop message list; empty when nothing is.
class TextNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const QString& value() const { return _value; }
    void set(const QString& value);

Q_SIGNALS:
    void valueChanged(const QString& value);

private:
    QString _value;
};
TextNotifier& chatSelection();

// Shows the message with the id in a dialog, found among the cached messages
// of every conversation.
void showRepliedMessage(QWidget* context, AppState& state, qint64 messageId);

// ---- Views ------------------------------------------------------------------------------

// The reaction chips of one message; no height when it has none. Chips are
// keyed "reaction-<message id>-<emoji name>"; a tap toggles the member's reaction.
class ReactionsRow : public QWidget {
    Q_OBJECT

public:
    ReactionsRow(const Message& message, AppState& state, QWidget* parent = nullptr);
    // Shows the reactions of another message (or the same one changed).
    void setMessage(const Message& message);
    // Off screen: the chips stay for the next message but answer to no key or
    // tap and take no Tab.
    void park();
    // Draws the chips for the next paint, as the list does while idle.
    void paintAhead(qreal dpr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // A chip left over from a message with more reactions, kept for the next.
    bool idle(const QWidget* chip) const {
        return std::find(_idle.cbegin(), _idle.cend(), chip) != _idle.cend();
    }

private:
    AppState& _state;
    qint64 _id = 0;
    QList<Reaction> _reactions;
    // The organisation's emoji the chips were drawn with, while one shows.
    std::optional<QHash<QString, RealmEmoji>> _emojiDrawn;
    Message _bound;
    std::vector<QWidget*> _idle;
};

// One message. With actions a long press or a right click opens the message
// actions (key "msg-<id>"); with showTopic the header names the topic.
class MessageTile : public QWidget {
    Q_OBJECT

public:
    // layout: the message's kept layout; made here when none is given.
    MessageTile(const Message& message, bool continued, AppState& state, bool actions,
                bool showTopic, QWidget* parent = nullptr, MessageImages* images = nullptr,
                std::shared_ptr<MessageLayout> layout = {});
    ~MessageTile() override;

    // Whether bind can show message: a tile keeps its form (with or without a
    // header) and shows HTML, never a call invite.
    bool canShow(const Message& message, bool continued) const;
    // Whether bind keeps the header as it is (same sender and marks), so a
    // list recycling its tiles prefers such a spare over building a header.
    bool keepsHeader(const Message& message) const;
    // Shows another message in the same controls, as a list recycling its tiles does.
    void bind(const Message& message, std::shared_ptr<MessageLayout> layout);
    // Off screen among the spares: the tile gives up its message's keys, its
    // chips take no Tab and screen readers see it as hidden, though the list
    // may keep it shown out of the view.
    void park();
    // In the view again after bind.
    void unpark();
    bool parked() const { return _parked; }

    const Message& message() const { return _message; }
    bool continued() const { return _continued; }
    // None for a call invite.
    MessageHtml* html() const { return _html; }
    // The height at width, remembered for the last width asked.
    int heightAt(int width) const;
    void resetHeight() { _hfwWidth = -1; }
    // The sender's name style, badges or staff role changed since the tile was made.
    bool personChanged() const;
    // Asked first on a right click or long press with where it happened; true
    // when it handled the press (the selection's menu), so no actions open.
    std::function<bool(const QPoint& global)> contextHook;
    // Called when a part of the tile changed its size after the tile was
    // measured (a picture came, a part shown late), so the list measures it again.
    std::function<void()> sizeChanged;
    // Lays the message out again (a picture's size is known now) and forgets
    // every size kept for it, up to the tile.
    void refit();
    // The time label against the clock's day now.
    void refreshTime();
    // Draws the header's avatar, name and reaction chips and shapes its time
    // for the next paint, as the list does while idle for tiles bound ahead.
    void paintAhead(qreal dpr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the header shows beyond the time; a change rebuilds the header.
    struct HeaderKey {
        qint64 sender = 0;
        QString name;
        QString topic;
        bool edited = false;
        bool starred = false;
        bool operator==(const HeaderKey&) const = default;
    };

    Message _message;
    bool _continued;
    AppState& _state;
    bool _actions;
    bool _showTopic;
    bool _parked = false;
    MessageHtml* _html = nullptr;
    Avatar* _avatar = nullptr;
    HoverTint* _tint = nullptr;
    QVBoxLayout* _column = nullptr;
    QWidget* _header = nullptr;
    StyledName* _name = nullptr;
    HeaderKey _headerKey;
    QLabel* _time = nullptr;
    QLabel* _edited = nullptr;
    ReactionsRow* _reactions = nullptr;
    std::unique_ptr<Timer> _hold;
    QPoint _pressAt;
    std::optional<NameStyle> _nameStyle;
    QList<MemberBadge> _badges;
    std::optional<QString> _staffRole;
    mutable int _hfwWidth = -1;
    mutable int _hfwHeight = 0;

    void watch(QWidget* w);
    void forgetSizes();
    void showPerson(const Message& message);
    void buildHeader(const Message& message);
    void openActions();
    void showMessageActionsNow();
};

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
    // A message's height: its tile's, else the kept one at this width, else
    // measured by a tile when it may show (measure), else the estimate.
    int heightAt(int index, bool measure);
    void remember(qint64 id, int width, int height, size_t shown);
    void queueAhead();
    void measureAhead();
    // A tile in view measures otherwise than its place: placed again after this turn.
    void queueRefit();
    // At each local midnight the time labels name the day again.
    void watchDay();
    qreal estimate() const;
    void syncBar();
    void barMoved(int value);
    void maybeAskOlder();
    void applySelection();
    void selectIn(MessageTile* tile);
    std::pair<Mark, Mark> orderedSelection() const;
    std::optional<Mark> markAt(const QPoint& listPos) const;
};

// The whole conversation column of a narrow.
class ChatView : public StateScreen {
    Q_OBJECT

public:
    enum class Body { failed, loading, empty, list };

    ChatView(Narrow narrow, QWidget* parent);

    const Narrow& narrow() const { return _narrow; }
    Body body() const { return _body; }
    MessageList* list() const { return _list; }
    // The typing line, hidden when nobody types.
    QLabel* typingLabel() const { return _typing; }

protected:
    void rebuild() override;

private:
    void _showBody();

    AppState& _state;
    Narrow _narrow;
    Body _body = Body::loading;
    QStackedLayout* _stack;
    QWidget* _failed;
    QWidget* _loading;
    QWidget* _empty;
    MessageList* _list;
    QLabel* _typing;
    // What changed since the last rebuild: a typing notice alone (someone
    // typing anywhere) changes only the line under the list.
    Aspects _changedSince = aspect::all;
};

}  // namespace zendrel
