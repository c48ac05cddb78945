// MessageList: the selection across messages, its text and its menu.

#include "ui/chat/message_list.h"

#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/settings/problems_page.h"
#include "ui/voice/call_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <utility>
namespace zendrel {

void MessageList::setSelectable(bool selectable) {
    _selectable = selectable;
}

std::optional<MessageList::Mark> MessageList::markAt(const QPoint& at) const {
    const MessageTile* best = nullptr;
    const MessageTile* top = nullptr;
    const MessageTile* bottom = nullptr;
    for (const MessageTile* tile : _tiles) {
        if (tile->isHidden()) continue;
        if (tile->geometry().contains(QPoint(0, at.y()))) best = tile;
        if (!top || tile->y() < top->y()) top = tile;
        if (!bottom || tile->y() > bottom->y()) bottom = tile;
    }
    if (!best) best = top && at.y() < top->y() ? top : bottom;
    if (!best) return std::nullopt;
    const MessageHtml* html = best->html();
    if (!html) return Mark{best->message().id, 0};
    const QPoint local = html->mapFrom(_viewport, at);
    if (local.y() < 0) return Mark{best->message().id, 0};
    if (local.y() >= html->height())
        return Mark{best->message().id, html->messageLayout().textLength()};
    return Mark{best->message().id, html->messageLayout().positionAt(local)};
}

void MessageList::select(qint64 fromId, int fromPos, qint64 toId, int toPos) {
    _selFrom = Mark{fromId, fromPos};
    _selTo = Mark{toId, toPos};
    applySelection();
}

void MessageList::clearSelection() {
    _selFrom.reset();
    _selTo.reset();
    applySelection();
}

namespace {

// The stretch of one message that a selection from a to b (a before b) covers.
TextRange rangeIn(qint64 id, int length, qint64 aId, int aPos, qint64 bId, int bPos) {
    if (id < aId || id > bId) return {};
    const int from = id == aId ? std::clamp(aPos, 0, length) : 0;
    const int to = id == bId ? std::clamp(bPos, 0, length) : length;
    return {from, std::max(from, to)};
}

}  // namespace

void MessageList::selectIn(MessageTile* tile) {
    MessageHtml* html = tile->html();
    if (!html) return;
    const auto [a, b] = orderedSelection();
    const int length = html->messageLayout().textLength();
    html->setSelection(rangeIn(tile->message().id, length, a.id, a.pos, b.id, b.pos));
}

std::pair<MessageList::Mark, MessageList::Mark> MessageList::orderedSelection() const {
    if (!_selFrom || !_selTo) return {Mark{0, 0}, Mark{-1, 0}};
    Mark a = *_selFrom, b = *_selTo;
    if (std::pair(b.id, b.pos) < std::pair(a.id, a.pos)) std::swap(a, b);
    return {a, b};
}

void MessageList::applySelection() {
    for (MessageTile* tile : std::as_const(_tiles)) selectIn(tile);
    if (_selectable) chatSelection().set(selectedText());
}

QString MessageList::selectedText() const {
    if (!_selFrom || !_selTo) return {};
    const auto [a, b] = orderedSelection();
    QStringList parts;
    for (int i = indexOf(a.id); i < _messages.size() && _messages.at(i).id <= b.id; ++i) {
        const Message& m = _messages.at(i);
        const MessageLayout* layout = nullptr;
        if (const MessageTile* tile = _tiles.value(m.id); tile && tile->html())
            layout = &tile->html()->messageLayout();
        else if (const auto kept = _layouts.constFind(m.id);
                 kept != _layouts.cend() && kept->content == m.content && kept->layout->width() > 0)
            layout = kept->layout.get();
        QString part;
        if (layout) {
            const TextRange r = rangeIn(m.id, layout->textLength(), a.id, a.pos, b.id, b.pos);
            part = layout->text(r.from, r.to);
        } else {
            part = plainText(m.content);
        }
        while (part.endsWith(u'\n')) part.chop(1);
        if (!part.isEmpty()) parts.append(part);
    }
    return parts.join(u'\n');
}

bool MessageList::selectionMenu(const QPoint& global) {
    if (chatSelection().value().isEmpty()) return false;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("selection-menu"));
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    connect(copy, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(selectedText()); });
    QAction* all = menu.addAction(QStringLiteral("Select all"));
    connect(all, &QAction::triggered, this, [this] {
        if (_messages.isEmpty()) return;
        select(_messages.constFirst().id, 0, _messages.constLast().id, INT_MAX);
    });
    QAction* report = menu.addAction(QStringLiteral("Report a problem…"));
    QPointer<MessageList> self(this);
    connect(report, &QAction::triggered, this, [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) openPage(self, new ProblemsPage(self));
        });
    });
    menu.exec(global);
    return true;
}

bool MessageList::eventFilter(QObject* watched, QEvent* event) {
    auto* html = qobject_cast<MessageHtml*>(watched);
    if (!html || !_selectable) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            const QPoint at = html->mapTo(_viewport, e->position().toPoint());
            clearSelection();
            _selFrom = markAt(at);
            _selecting = true;
            _selPress = e->globalPosition().toPoint();
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!_selecting || !(e->buttons() & Qt::LeftButton)) return false;
            if ((e->globalPosition().toPoint() - _selPress).manhattanLength() <
                QApplication::startDragDistance())
                return true;
            const QPoint at = html->mapTo(_viewport, e->position().toPoint());
            if (const auto to = markAt(at)) {
                _selTo = to;
                applySelection();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton || !_selecting) return false;
            _selecting = false;
            return _selTo.has_value();
        }
        default:
            return false;
    }
}

}  // namespace zendrel
