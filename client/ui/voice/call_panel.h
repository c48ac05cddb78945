#pragma once

// The call in the wide layout's main column (the call panel), the heading and
// server-mute band it shares with the call screen, and the two signs of a
// call in a conversation: the invite's line and the ongoing-call band.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"
#include "voice/call_links.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace zendrel {

class IconButton;

// Shows or folds away a screen that hides itself when it has nothing to show.
// It stays visible at no height, since a hidden screen waits with its
// rebuilds until it is shown again.
inline void _fold(QWidget* w, bool folded) {
    w->setMaximumHeight(folded ? 0 : QWIDGETSIZE_MAX);
    w->setProperty("folded", folded);
}
inline bool _folded(const QWidget* w) {
    return w->property("folded").toBool();
}

// The call's dot, name and head count; one line when compact.
class _CallHeading : public StateScreen {
    Q_OBJECT

public:
    explicit _CallHeading(bool compact, QWidget* parent);
    QString title() const;
    QString headCount() const;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool _compact;
    AppState& _state;
    QWidget* _dot;
    QLabel* _title;
    QLabel* _count;
};

// The red band that tells me a moderator muted me; hidden otherwise.
class _ServerMutedBanner : public StateScreen {
    Q_OBJECT

public:
    explicit _ServerMutedBanner(QWidget* parent);

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent*) override;

private:
    AppState& _state;
};

// The panel's lower edge: a vertical drag resizes, a double click hides the chat.
class _CallEdge : public QWidget {
    Q_OBJECT

public:
    _CallEdge(std::function<void(qreal)> onResize, std::function<void()> onResizeEnd,
              QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::function<void(qreal)> _onResize;
    std::function<void()> _onResizeEnd;
    std::optional<qreal> _last;
};

class CallPanel : public StateScreen {
    Q_OBJECT

public:
    CallPanel(bool withChat, std::function<void(qreal)> onResize, std::function<void()> onResizeEnd,
              QWidget* parent);

    bool withChat() const { return _withChat; }
    void setWithChat(bool withChat);

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent*) override;

private:
    bool _withChat;
    AppState& _state;
    QWidget* _header;
    QLabel* _sharing;
    IconButton* _chat;
    IconButton* _minimise;
    IconButton* _expand;
    QWidget* _body;
    _CallEdge* _edge;
};

// What follows " started a call" in an invite's line: I am in it, how many
// are in it, or nothing.
QString callLineSuffix(bool inCall, qint64 people);

// The body of a message that is a call invite. Key "call-line-" + slug.
class CallLine : public StateScreen {
    Q_OBJECT

public:
    CallLine(AppState& state, const QString& room, const QString& senderName, const QString& note,
             QWidget* parent = nullptr);
    const QString& room() const { return _room; }
    // The line's text as shown.
    QString text() const;

protected:
    void rebuild() override;

private:
    AppState& _state;
    QString _room;
    QString _sender;
    QString _note;
    QWidget* _icon;
    QLabel* _label;
};

// The band over a conversation in which a call with people in it was posted;
// empty otherwise, and never for the call I am in.
class OngoingCallBanner : public StateScreen {
    Q_OBJECT

public:
    explicit OngoingCallBanner(Narrow narrow, QWidget* parent = nullptr);
    // The room offered now; empty when none.
    const QString& room() const { return _room; }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent*) override;

private:
    AppState& _state;
    Narrow _narrow;
    QString _room;
    QLabel* _text;
    LiveCallFinder _finder;
};

}  // namespace zendrel
