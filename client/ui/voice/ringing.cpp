/*
 * Brings the views of an incoming call in line with the optional call in AppState::ringing. The
 * watcher gathers state changes into one pass of the event loop, then shows its card or pushes the
 * page, depending on the layout's width. Both views keep a copy of the call they were built for
 * and return early while it still matches. Answering and inviting are coroutines that can outlast
 * the widgets that started them, so they hold guarded pointers and check them again before opening
 * anything. An invite runs from invitePlan through the picker to sendInvite, which opens the
 * conversation it was sent to.
 */
#include "ui/voice/ringing.h"

#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/people_picker.h"
#include "ui/people/profile_card.h"
#include "ui/voice/call_screen.h"
#include "voice/call_links.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

namespace {

// A round button filled with a colour, an icon in its middle.
class RoundButton : public QAbstractButton {
public:
    RoundButton(const QString& key, const QString& icon, QRgb fill, QRgb ink, int size,
                const QString& tooltip, QWidget* parent)
        : QAbstractButton(parent), _icon(icon), _fill(fill), _ink(ink) {
        setObjectName(key);
        setToolTip(tooltip);
        // The button paints an icon and has no text, so the tooltip also serves as the name that
        // screen readers announce.
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = rgba(_fill);
        // Pressed is tested before hovered, since the pointer is normally over the button in both
        // cases.
        if (isDown())
            fill = fill.darker(120);
        else if (underMouse())
            fill = fill.lighter(110);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(rect()));
        // The icon takes 45% of the diameter: on a button of 56 it is 25.2 wide and starts 15.4
        // from each edge.
        const qreal s = width() * 0.45;
        p.drawPixmap(QPointF((width() - s) / 2, (height() - s) / 2),
                     Icon::pixmap(_icon, s, rgba(_ink), devicePixelRatioF()));
    }

private:
    QString _icon;
    QRgb _fill;
    QRgb _ink;
};

// A person's avatar inside a ring of the accent colour.
QWidget* ringedAvatar(AppState& state, qint64 userId, int size, QWidget* parent) {
    class Ring : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(rgba(palette::accent), 3));
            p.setBrush(Qt::NoBrush);
            // The pen is 3 wide and centred on its path, so pulling the path in by half of that
            // keeps the whole stroke inside the widget.
            p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
    };
    auto* ring = new Ring(parent);
    // Six on each side of the avatar: for size 84 the ring is 96 wide, and between its stroke of 3
    // and the avatar at 6 a gap of 3 remains.
    ring->setFixedSize(size + 12, size + 12);
    auto* avatar = new PersonAvatar(userId, state, size, ring);
    avatar->move(6, 6);
    return ring;
}

QLabel* label(const QString& text, const QFont& font, QRgb colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Names and notes come from other people; as plain text, any markup in them is shown literally
    // instead of being rendered.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    // Wrapping makes a label's height depend on its width, which is why placeCard() asks for
    // heightForWidth().
    l->setWordWrap(true);
    TextStyle{font, rgba(colour)}.applyTo(l);
    return l;
}

QString moreCount(const IncomingCall& call) {
    // Leaves one member out of the count, so 4 members read as "3 more". Both callers check for at
    // least two members first.
    return QString::number(call.members.size() - 1);
}

// Answers, then opens the call from context, which outlives the ringing views.
QCoro::Task<> answerFrom(QPointer<QWidget> context, QPointer<AppState> state, bool openGroup) {
    if (!state) co_return;
    // Copied before the wait, because the state may have no ringing call left once the answer has
    // gone through.
    const QList<qint64> members = state->ringing ? state->ringing->members : QList<qint64>();
    const std::optional<QString> error = co_await state->answerCall();
    // The window or the signed-in state can go while the answer is under way; either way nothing
    // is left to report to or open from.
    if (!stillOpen(context) || !state) co_return;
    if (error) {
        _toast(context, *error);
        co_return;
    }
    // The conversation's page stays open below the call's; it is not waited for.
    if (openGroup && !members.isEmpty()) openDm(context, *state, members);
    // Comes after openDm, so that the call's page lands on top of the conversation.
    co_await openCallScreen(context);
}

// The widget that the ringing views answer from: the call watcher, which
// lives as long as the home screen, else the navigator's page.
QWidget* answerContext(QWidget* from) {
    // Must be looked up while the asking page is still in the navigator, hence at the click. The
    // page takes its own route away once ringing ends, so it can't serve as the context itself.
    // Null without a navigator, which answerFrom notices after the wait.
    PageNavigator* nav = PageNavigator::of(from);
    if (!nav) return nullptr;
    if (auto* watcher = nav->findChild<CallWatcher*>()) return watcher;
    return nav->currentPage();
}

}  // namespace

QString incomingCardLine(const IncomingCall& call) {
    QString line = QStringLiteral("Incoming call");
    if (call.members.size() >= 2)
        line += QStringLiteral(" with ") + moreCount(call) + QStringLiteral(" more");
    return line + QStringLiteral("…");
}

QString incomingScreenLine(const IncomingCall& call) {
    QString line = QStringLiteral("is calling you");
    if (call.members.size() >= 2)
        line += QStringLiteral(" and ") + moreCount(call) + QStringLiteral(" more");
    return line;
}

// ---- CallWatcher ---------------------------------------------------------------------------

CallWatcher::CallWatcher(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(state), _child(child) {
    setObjectName(QStringLiteral("call-watcher"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
    // The card is a child of the watcher but not in its layout, so it floats over the content and
    // placeCard() has to position it.
    _card = new IncomingCallCard(state, this);
    _card->hide();
    connect(&state.notices(), &TextBroadcast::text, this,
            [this](const QString& text) { _toast(this, text); });
    connect(&state, &AppState::changed, this, [this](Aspects changed) {
        if (changed & aspect::ringing) rebuildLater();
    });
    connect(&state, &AppState::openAsked, this, &CallWatcher::_open);
    // A request made before the watcher existed had no listener for openAsked. It is picked up
    // here, after the connection is made, so that later ones arrive by the signal.
    if (const std::optional<Narrow> asked = state.takeUnansweredOpen()) _open(*asked);
    rebuild();
}

void CallWatcher::setChild(QWidget* child) {
    _child = child;
    layout()->addWidget(child);
}

void CallWatcher::rebuildLater() {
    // One pending pass is enough, because rebuild() reads the state afresh when it runs.
    if (_due) return;
    _due = true;
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild() clears _due, so a timer that was already queued then finds nothing to
        // do. With the watcher as its context, the timer doesn't fire after the watcher is gone.
        if (_due) rebuild();
    });
}

void CallWatcher::_open(const Narrow& narrow) {
    // The narrow is captured by value, since the caller's reference may be gone by the time the
    // frame is over.
    afterFrame(this, [this, narrow] {
        if (narrow.isDm()) {
            _state.selectDms();
        } else if (const std::optional<ServerDef> server =
                       _state.serverOfStream(narrow.channel()->streamName)) {
            // The home screen is moved to the matching server before the chat opens. If no server
            // is found for the channel, the selection stays and the chat is opened all the same.
            _state.selectServer(server->slug);
        }
        // Asked for from outside the window: over whatever the member left open.
        HomeNavigation::openChatOverAll(this, narrow);
    });
}

void CallWatcher::rebuild() {
    _due = false;
    const bool wide = wideLayout(this);
    if (!_state.ringing) {
        // Forgetting the call lets an equal one that rings later get a page again.
        _routed.reset();
    } else if (!wide && _routed != _state.ringing) {
        // Recorded before the push happens, so further passes for the same call don't queue a
        // second page.
        _routed = _state.ringing;
        afterFrame(this, [this] {
            // Made before its window was laid out, the watcher may have taken the
            // layout for narrow; the card rings in the wide one.
            if (wideLayout(this)) {
                // Cleared so that the call can still get its page if the window really does become
                // narrow while it rings.
                _routed.reset();
                return;
            }
            PageNavigator* nav = PageNavigator::of(this);
            // A ringing page still up shows the newer call itself.
            if (!nav || nav->hasRoute(QStringLiteral("ring"))) return;
            nav->push(new IncomingCallScreen(_state, nav), RouteSettings(QStringLiteral("ring")));
        });
    }
    const bool card = wide && _state.ringing.has_value();
    if (card != _card->isVisible()) {
        // Shown before it is placed, because placeCard() does nothing for a hidden card; built
        // before it is placed, because the height comes from the content.
        _card->setVisible(card);
        if (card) {
            _card->rebuildNow();
            // A child handed over through setChild() is newer than the card and would otherwise be
            // stacked above it.
            _card->raise();
            placeCard();
        }
    }
}

void CallWatcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The card is centred again at once, so it keeps up with the window while it is dragged; the
    // choice between card and page can wait for the next pass.
    placeCard();
    // Crossing between the layouts changes what rings where.
    rebuildLater();
}

void CallWatcher::placeCard() {
    if (!_card->isVisible()) return;
    // Applies layout changes still pending after a rebuild, so that the height below is measured
    // from the current widgets.
    if (_card->layout()) _card->layout()->activate();
    const int w = _card->width();
    const int h =
        _card->hasHeightForWidth() ? _card->heightForWidth(w) : _card->sizeHint().height();
    // The width is the card's fixed 260, so in a watcher 1000 wide it starts at 370.
    _card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

// ---- IncomingCallCard --------------------------------------------------------------------------

IncomingCallCard::IncomingCallCard(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::ringing | aspect::people);
    setObjectName(QStringLiteral("ringing"));
    setFixedWidth(260);
    // A plain QWidget subclass doesn't paint a style sheet background unless this is set.
    setAttribute(Qt::WA_StyledBackground);
    // The selector is the object name set above, which keeps the border and background off the
    // labels inside. Renaming the object would drop the styling.
    setStyleSheet(QStringLiteral("#ringing { background: %1; border: 1px solid %2;"
                                 " border-radius: 20px; }")
                      .arg(rgba(palette::surface).name(QColor::HexArgb),
                           rgba(palette::divider).name(QColor::HexArgb)));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 12);
    shadow->setColor(QColor(0, 0, 0, 160));
    setGraphicsEffect(shadow);
    // rebuild() casts layout() without a check, so the column has to exist from the start.
    new QVBoxLayout(this);
}

void IncomingCallCard::rebuild() {
    // Also true when both are empty, so passes without a call cost nothing. While the same call
    // rings, its buttons stay in place under the pointer.
    if (_shown == _state.ringing) return;
    // The widgets below are made from this copy, so they don't depend on the state keeping its
    // call.
    _shown = _state.ringing;
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!_shown) return;
    const IncomingCall& call = *_shown;
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(0);
    column->addWidget(ringedAvatar(_state, call.fromId, 84, this), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    auto* name =
        label(call.fromName, faceFont(outfitFamilies, 18, QFont::Bold), palette::text, this);
    name->setObjectName(QStringLiteral("ring-name"));
    column->addWidget(name);
    column->addSpacing(4);
    auto* line =
        label(incomingCardLine(call), faceFont(outfitFamilies, 13.5), palette::muted, this);
    line->setObjectName(QStringLiteral("ring-line"));
    column->addWidget(line);
    if (!call.note.isEmpty()) {
        column->addSpacing(8);
        auto* note =
            label(u'"' + call.note + u'"', faceFont(outfitFamilies, 13.5), palette::text, this);
        note->setObjectName(QStringLiteral("ring-note"));
        column->addWidget(note);
    }
    column->addSpacing(18);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(36);
    buttons->addStretch(1);
    auto* decline = new RoundButton(QStringLiteral("ring-decline"), QStringLiteral("call_end"),
                                    palette::red, 0xFFFFFFFF, 56, QStringLiteral("Decline"), this);
    connect(decline, &QAbstractButton::clicked, this, [this] { _state.declineCall(); });
    buttons->addWidget(decline);
    auto* answer =
        new RoundButton(QStringLiteral("ring-answer"), QStringLiteral("call"), palette::accent,
                        palette::onAccent, 56, QStringLiteral("Answer"), this);
    connect(answer, &QAbstractButton::clicked, this, [this] {
        // The card goes as soon as the call stops ringing; the watcher stays.
        answerFrom(QPointer<QWidget>(parentWidget()), QPointer<AppState>(&_state), false);
    });
    buttons->addWidget(answer);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Made while the card is on screen, they would show only a turn of the loop later,
    // and the card's height counts only what shows.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) w->show();
    // The new content may be taller or shorter than the last, for instance with a note, so the
    // card is measured and centred again.
    if (auto* watcher = qobject_cast<CallWatcher*>(parentWidget())) watcher->placeCard();
}

// ---- IncomingCallScreen
// ----------------------------------------------------------------------------

IncomingCallScreen::IncomingCallScreen(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::ringing | aspect::people);
    setObjectName(QStringLiteral("ringing"));
    setAutoFillBackground(true);
    QPalette back = palette();
    // The page is opaque, so whatever page lies below it doesn't show through.
    back.setColor(QPalette::Window, rgba(palette::background));
    setPalette(back);
    new QVBoxLayout(this);
    // Comes last because rebuild() needs the layout made just above.
    rebuildNow();
}

void IncomingCallScreen::rebuild() {
    if (!_state.ringing) {
        // Passes can come again before the frame is over; the flag keeps them from queuing a
        // second removal.
        if (_leaving) return;
        _leaving = true;
        auto* column = static_cast<QVBoxLayout*>(layout());
        while (QLayoutItem* item = column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // With the copy cleared, a call that rings before the page has gone differs from it, even
        // if equal to the last one, and is built anew.
        _shown.reset();
        afterFrame(this, [this] {
            // Another call rang meanwhile: this page shows it.
            if (_state.ringing) {
                _leaving = false;
                requestRebuild();
                return;
            }
            PageNavigator* nav = PageNavigator::of(this);
            // The route may already have been taken away by other means, so it is removed only if
            // the navigator still holds this page.
            if (nav && nav->holds(this)) nav->removeRoute(nav->pageHolding(this));
        });
        return;
    }
    if (_shown == _state.ringing) return;
    _shown = _state.ringing;
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const IncomingCall& call = *_shown;
    column->setContentsMargins(24, 24, 24, 48);
    column->setSpacing(0);
    // This stretch and the equal one after the note share the spare height: the caller sits in the
    // middle of the space above the buttons, and the buttons stay at the bottom.
    column->addStretch(1);
    column->addWidget(ringedAvatar(_state, call.fromId, 112, this), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* name =
        label(call.fromName, faceFont(outfitFamilies, 28, QFont::Bold), palette::text, this);
    name->setObjectName(QStringLiteral("ring-name"));
    column->addWidget(name);
    column->addSpacing(6);
    auto* line =
        label(incomingScreenLine(call), faceFont(outfitFamilies, 15), palette::muted, this);
    line->setObjectName(QStringLiteral("ring-line"));
    column->addWidget(line);
    if (!call.note.isEmpty()) {
        column->addSpacing(12);
        auto* note =
            label(u'"' + call.note + u'"', faceFont(outfitFamilies, 15), palette::text, this);
        note->setObjectName(QStringLiteral("ring-note"));
        column->addWidget(note);
    }
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(72);
    buttons->addStretch(1);
    // Puts a button and its caption into one box, so that the row's spacing and stretches treat
    // the two as a unit.
    const auto labelled = [this](RoundButton* button, const QString& text) {
        auto* box = new QWidget(this);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        button->setParent(box);
        v->addWidget(button, 0, Qt::AlignHCenter);
        v->addWidget(label(text, faceFont(outfitFamilies, 13), palette::muted, box));
        return box;
    };
    auto* decline = new RoundButton(QStringLiteral("ring-decline"), QStringLiteral("call_end"),
                                    palette::red, 0xFFFFFFFF, 72, QStringLiteral("Decline"), this);
    connect(decline, &QAbstractButton::clicked, this, [this] { _state.declineCall(); });
    buttons->addWidget(labelled(decline, QStringLiteral("Decline")));
    auto* answer =
        new RoundButton(QStringLiteral("ring-answer"), QStringLiteral("call"), palette::accent,
                        palette::onAccent, 72, QStringLiteral("Answer"), this);
    connect(answer, &QAbstractButton::clicked, this, [this] {
        // The context is found now, while this page is still in the navigator. Unlike the card,
        // the page also opens the conversation beneath the call.
        answerFrom(QPointer<QWidget>(answerContext(this)), QPointer<AppState>(&_state), true);
    });
    buttons->addWidget(labelled(answer, QStringLiteral("Answer")));
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// ---- Inviting
// ----------------------------------------------------------------------------------------

std::optional<InvitePlan> invitePlan(const AppState& state) {
    if (!state.call) return std::nullopt;
    InvitePlan plan;
    const QString room = state.call->room;
    // A room the state knows as a voice channel is one; any other room counts as a direct call.
    plan.voiceRoom = state.voiceRoom(room).has_value();
    if (state.call->engine) {
        for (const CallPeer& peer : state.call->engine->peers) {
            // The local peer and peers without a user id are left out: the picker marks people by
            // id, and these can't be matched or needn't be.
            if (!peer.isLocal && peer.userId) plan.inCall.append(*peer.userId);
        }
    }
    const qint64 me = state.snapshot ? state.snapshot->me.userId : 0;
    if (!plan.voiceRoom) {
        // Joins the group the call was started with and the people in it now. Someone can be in
        // both lists, so the result is only an intermediate and goes through groupOf once more.
        const QList<qint64> ids =
            groupOf(state.callGroup.value_or(QList<qint64>()), me) + plan.inCall;
        plan.group = groupOf(ids, me);
    }
    // A voice channel never fills the group, so it ends in the other branch, as does a direct call
    // with nobody else known.
    if (!plan.group.isEmpty()) {
        QStringList names;
        for (qint64 id : std::as_const(plan.group)) names.append(state.nameOf(id));
        plan.subtitle = QStringLiteral("Group chat with ") + names.join(QStringLiteral(", "));
    } else {
        plan.subtitle = state.voiceLabel(room);
    }
    plan.hint = plan.voiceRoom
                    ? QStringLiteral(
                          "Selecting more than one person starts a group chat with them and "
                          "posts the call link there.")
                    : QStringLiteral(
                          "Everyone in the call and the people you pick share one group chat, "
                          "and the call link is posted there. If that exact group already has a "
                          "chat, it is used again.");
    return plan;
}

QString inviteConfirmLabel(int picked, qsizetype groupSize) {
    // Counts everyone but me who would share the chat. One person picked from a voice channel
    // gives 1 + 0, a plain invite; one picked in a call with one other person gives 1 + 1, a group
    // chat.
    return picked + groupSize < 2 ? QStringLiteral("Send invite")
                                  : QStringLiteral("Invite to the group chat");
}

namespace {

// Gives back the text of an error, or nothing when the invite was sent. Exceptions from the state
// end here as friendly text and don't reach the picker.
QCoro::Task<std::optional<QString>> sendInvite(AskedFrom caller, QPointer<AppState> state,
                                               QList<qint64> picked, QString note) {
    if (!state) co_return QStringLiteral("Not signed in");
    try {
        const DmNarrow dm = co_await state->inviteToCall(picked, note);
        // The invite's conversation opens after the dialog closes, from the
        // window when what opened the dialog went meanwhile.
        const QList<qint64> ids = dm.userIds();
        // Tied to the state and not to the dialog, which is closing; the ids are copied because dm
        // ends with this coroutine.
        afterFrame(state.data(), [caller, state, ids] {
            QWidget* from = caller.get();
            if (from && state) openDm(from, *state, ids);
        });
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    co_return std::nullopt;
}

// The picker in a dialog 32 from the window's edges, at most 460 by 640.
class InviteDialog : public QWidget {
public:
    InviteDialog(QWidget* picker, QSize window) {
        setObjectName(QStringLiteral("invite-dialog"));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(picker);
        // A window of 1000 by 600 gives 460 by 536. The lower bound of 0 keeps a window smaller
        // than 64 from producing a negative size.
        setFixedSize(std::max(0, std::min(460, window.width() - 64)),
                     std::max(0, std::min(640, window.height() - 64)));
    }
};

}  // namespace

QCoro::Task<> inviteToCall(QWidget* context, AppState& state) {
    if (!context) co_return;
    // Taken once, when the picker opens: people who join the call later change neither the hint
    // nor the group size behind the button's label.
    const std::optional<InvitePlan> plan = invitePlan(state);
    if (!plan) co_return;
    const AskedFrom caller(context);
    // The reference is used only before the first wait; what runs after that goes through this
    // pointer, which turns null with the state.
    QPointer<AppState> st(&state);
    PeoplePickerScreen::Inputs in;
    in.title = QStringLiteral("Invite people to your call");
    in.subtitle = plan->subtitle;
    const qsizetype groupSize = plan->group.size();
    // The size is captured by value, so the label doesn't depend on the plan, which lives only as
    // long as this coroutine.
    in.confirmLabel = [groupSize](int n) { return inviteConfirmLabel(n, groupSize); };
    in.alreadyIn = plan->inCall;
    in.alreadyInTag = QStringLiteral("in call");
    in.withNote = true;
    in.hint = plan->hint;
    in.onConfirm = [caller, st](QList<qint64> picked, QString note) {
        return sendInvite(caller, st, std::move(picked), std::move(note));
    };
    auto* picker = new PeoplePickerScreen(state, std::move(in));
    picker->setObjectName(QStringLiteral("call-invite-picker"));
    if (wideLayout(context)) {
        auto* dialog = new InviteDialog(picker, context->window()->size());
        // The dialog's answer is waited for but not read, since onConfirm has done the sending by
        // itself.
        Answer answer = showDialog(context, dialog);
        co_await answer;
        co_return;
    }
    co_await openPage(context, picker);
}

}  // namespace zendrel
