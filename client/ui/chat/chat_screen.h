#pragma once

// How an open conversation is framed: the wide layout's chat area (a header
// over the message view, with a side panel for search or members when there
// is room) and the narrow layout's conversation page. Both share the title
// and the row of action buttons.

#include "data/models.h"
#include "ui/kit/state_screen.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace zendrel {

class AppState;
class ChatView;
class Icon;
class IconButton;
class TitledPage;

// ---- Rules ------------------------------------------------------------------------------

// A side panel joins a conversation only when its area is at least this wide.
constexpr qreal sidePanelMinWidth = 720;
constexpr int searchPanelWidth = 340;
constexpr int memberPanelWidth = 240;
constexpr int chatHeaderHeight = 56;

enum class SidePanel { none, search, members };

// The side panel of a chat area of that width: the search while the side
// search is open, else the members when they are shown and the conversation
// has a server (a channel), else none; none at all under sidePanelMinWidth.
SidePanel sidePanelFor(qreal width, bool sideSearchOpen, bool showMembers, bool hasServer);

// ---- Views ------------------------------------------------------------------------------

// The title block of a conversation: its icon, title and, for a channel, its server.
class ChatTitle : public QWidget {
    Q_OBJECT

public:
    ChatTitle(Narrow narrow, AppState& state, QWidget* parent = nullptr);
    // Reads the title and the server again.
    void refresh();
    QString title() const;
    QString subLine() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    Narrow _narrow;
    AppState& _state;
    QLabel* _title;
    QLabel* _sub;
};

// The action buttons of a conversation in display order, made under parent;
// wide adds the wide layout's header search beside the search button.
QList<QWidget*> chatActions(QWidget* parent, AppState& state, const Narrow& narrow, bool wide);
// Brings the actions in line with the state and with whether a side panel
// has room beside the conversation: with room, the header search and the
// members button open side panels; without, the search button and the
// members button open pages, so each control shows what it does.
void refreshChatActions(const QList<QWidget*>& actions, AppState& state, bool sidePanels);

// The wide layout's header bar.
class ChatHeader : public StateScreen {
    Q_OBJECT

public:
    ChatHeader(Narrow narrow, QWidget* parent);
    ChatTitle* chatTitle() const { return _title; }

    // Whether the chat area is wide enough for a side panel.
    bool sidePanels() const;

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    Narrow _narrow;
    ChatTitle* _title;
    QList<QWidget*> _actions;
};

// The narrow layout's conversation page. The topmost one is the open
// conversation (the home screen decides so); a rename or move of its
// conversation takes the page to the new name.
class ChatScreen : public StateScreen {
    Q_OBJECT

public:
    ChatScreen(Narrow narrow, QWidget* parent);
    const Narrow& narrow() const { return _narrow; }
    ChatView* view() const { return _view; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    Narrow _narrow;
    QVBoxLayout* _box;
    TitledPage* _page;
    ChatTitle* _title;
    ChatView* _view;
    QList<QWidget*> _actions;

    void build();
    void follow(const Narrow& to);
};

// The body under the header: the message view and the side panel it has room for.
class _ChatBody : public StateScreen {
    Q_OBJECT

public:
    _ChatBody(Narrow narrow, QWidget* parent);
    SidePanel panel() const { return _panel; }
    ChatView* view() const { return _view; }
    QWidget* sideWidget() const { return _side; }

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    Narrow _narrow;
    std::optional<ServerDef> _server;
    QHBoxLayout* _row;
    ChatView* _view;
    SidePanel _panel = SidePanel::none;
    QWidget* _side = nullptr;

    void place();
};

// With no conversation open: where to start.
class _NothingOpen : public StateScreen {
    Q_OBJECT

public:
    explicit _NothingOpen(QWidget* parent);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QVBoxLayout* _box;
    QWidget* _content = nullptr;
    QString _shown;  // what the content was made for
};

// The wide layout's chat area, the first page of the main column.
class _ChatArea : public StateScreen {
    Q_OBJECT

public:
    explicit _ChatArea(QWidget* parent);
    // The open conversation's column (key "chat-" + narrow key); none while none is open.
    QWidget* column() const { return _column; }
    _ChatBody* body() const { return _body; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    QVBoxLayout* _box;
    QWidget* _column = nullptr;
    _ChatBody* _body = nullptr;
    std::optional<QString> _columnKey;
    _NothingOpen* _nothing = nullptr;
};

}  // namespace zendrel
