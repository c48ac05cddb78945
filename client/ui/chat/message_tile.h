#pragma once

// One message in the list: its header (avatar, name, badges, time), its HTML
// view or call line, and its reaction chips. A tile is made once and bound to
// other messages as the list recycles it (message_list.h).

#include "data/community_models.h"
#include "data/models.h"
#include "ui/chat/reactions_row.h"

#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace zendrel {

class AppState;
class Avatar;
class HoverTint;
class MessageHtml;
class MessageImages;
class MessageLayout;
class StyledName;
class Timer;

// What a tile shows of a message, so an unchanged message keeps its tile.
bool sameShown(const Message& a, const Message& b);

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

}  // namespace zendrel
