/*
 * Lets members say which games they are open to playing and ask for games to be hosted, as two
 * scrolling tabs of cards with their dialogs. The open-to-play cards are drawn from lists held by
 * AppState, through StateScreen's rebuilds; the requests tab fetches and keeps its own list, so it
 * redraws and reloads itself by hand. A dialog that sends hands its request to put or change,
 * which take the state and a guarded tab pointer and so can finish when tab and dialog are gone.
 * When the service has answered, the dialog hears first, then the tab is freed, then any toast is
 * shown.
 */
#include "ui/community/lfg_tabs.h"

#include "data/errors.h"
#include "data/models.h"
#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/settings_page.h"
#include "ui/common/util.h"
#include "ui/community/lfg_parts.h"
#include "ui/community/lfg_screen.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace zendrel {

namespace {

using namespace lfgColor;

// Replaces everything in a container with a fresh column.
QVBoxLayout* freshColumn(QWidget* container, int spacing) {
    // A widget can hold just one layout: Qt refuses a second while the first is installed, so the
    // old one has to be emptied and deleted before the new column is made.
    if (QLayout* old = container->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            // Deleted later, not at once, because the caller may be running inside the click of a
            // button on one of these cards: a request starts by redrawing its tab before it first
            // waits. Until the event loop comes round, the old widgets are still children of the
            // container.
            if (QWidget* w = item->widget()) w->deleteLater();
            // takeAt passes ownership of the layout item to the caller, and deleting the item
            // leaves its widget alone, so the two are released separately.
            delete item;
        }
        delete old;
    }
    auto* col = new QVBoxLayout(container);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    return col;
}

// A sheet button with a leading icon drawn at 18 in the given colour; an empty icon name leaves
// the button with text alone.
QPushButton* iconButton(const QString& key, const QString& text, const char* kind,
                        const QString& icon, QRgb color, QWidget* parent) {
    QPushButton* b = sheetButton(key, text, kind, parent);
    if (!icon.isEmpty()) b->setIcon(QIcon(Icon::pixmap(icon, 18, QColor::fromRgba(color), 2)));
    return b;
}

// Plain text is forced because these labels carry game and member names: with QLabel's automatic
// detection, a name that looks like markup would be rendered as rich text.
QLabel* bold(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 15, QFont::Bold), QColor::fromRgba(light)}.applyTo(l);
    return l;
}

// Builds the frame the dialogs here share: a fixed heading, then a scrolling middle whose column
// is handed back through content for the caller to fill. What is later added to the body's own
// column, such as the error line and the buttons, lands below the scroll area and stays in view.
// The body has no parent yet; showDialog gets it once it is filled.
QWidget* dialogBody(const QString& key, const QString& title, int width, QVBoxLayout*& content) {
    auto* body = new QWidget;
    body->setObjectName(key);
    // The 48 makes up for the side margins of 24 each, so width is the room left for the content:
    // 360 gives a body 408 wide with 360 inside.
    body->setFixedWidth(width + 48);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 22, 24, 16);
    col->setSpacing(10);
    auto* heading = new QLabel(title, body);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(faceFont(outfitFamilies, 18, QFont::Bold));
    col->addWidget(heading);
    auto* inner = new QWidget;
    content = new QVBoxLayout(inner);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    auto* scroll = clearScrollArea(inner, body);
    scroll->setMinimumHeight(120);
    // The stretch gives spare height to the scroll area, while the heading and the foot keep their
    // natural size.
    col->addWidget(scroll, 1);
    return body;
}

// Made without a parent, as the layout it is added to adopts it.
QLabel* fieldLabel(const QString& text) {
    auto* l = new QLabel(text);
    TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(grey)}.applyTo(l);
    return l;
}

// Puts the buttons at the right end of a new last row. The body must come from dialogBody, since
// the cast relies on its layout being a QVBoxLayout.
void dialogActions(QWidget* body, QPushButton* cancel, QPushButton* yes) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(yes);
    static_cast<QVBoxLayout*>(body->layout())->addLayout(row);
}

// The foot of a dialog that sends what was typed and stays up until the
// service took it: a red line for a refusal (key: the dialog's key and
// "-error"), Cancel, and the send button, which reads busyLabel while the
// request runs. Cancel stays usable; the tab then tells the outcome.
struct SendFoot {
    // Guarded pointers, because copies of this struct are held by the outcome callback while a
    // request runs, and the member can cancel the dialog in that time.
    QPointer<QWidget> body;
    QPointer<BusyButton> send;
    QPointer<QLabel> error;

    // Called from the send button's own click, so the widgets still exist and need no check.
    // Hiding the error takes away the refusal of an earlier try while the new one runs.
    void sending() const {
        send->setBusy(true);
        error->hide();
    }
    // Gives the callback that put and change call with the failure, or with none on success. Its
    // result says whether the dialog was there to show the outcome: true means it closed or now
    // shows the error, false means the caller has to tell the member some other way.
    DialogOutcome outcome() const {
        // Captures a copy of the struct, so the callback does not depend on the SendFoot it was
        // made from.
        return [foot = *this](const std::optional<QString>& failure) {
            // Checked before the button or the label is touched, as both belong to the body and go
            // with it.
            if (!stillOpen(foot.body)) return false;
            // Freed on failure as well as success, so that the member can correct the text and
            // send again.
            foot.send->setBusy(false);
            if (!failure) {
                closeSheet(foot.body, true);
                return true;
            }
            foot.error->setText(*failure);
            foot.error->show();
            return true;
        };
    }
};

// Adds the foot below the scrolling part, the error line above the buttons. Call it after
// dialogBody, as it uses the body's object name for the error's key and its column for the
// placing.
SendFoot sendFoot(QWidget* body, const QString& key, const QString& label,
                  const QString& busyLabel) {
    QLabel* error = lfgText({}, red, 13.5, body);
    error->setObjectName(body->objectName() + QStringLiteral("-error"));
    error->hide();
    static_cast<QVBoxLayout*>(body->layout())->addWidget(error);
    QPushButton* cancel = sheetButton(QString(), QStringLiteral("Cancel"), "text", body);
    // Closes the dialog only; a request already sent runs on, and its outcome callback then
    // answers false.
    QObject::connect(cancel, &QPushButton::clicked, body, [body] { closeSheet(body, false); });
    BusyButton* send = filledBusyButton(key, label, body, busyLabel);
    dialogActions(body, cancel, send);
    return SendFoot{body, send, error};
}

}  // namespace

// ---- Open to play ----------------------------------------------------------------------

std::optional<QString> lfgUntil(const LfgOpen& entry, qint64 nowMs) {
    // An entry without an expiry has no until-text, and lfgOpenLine leaves that part out.
    const std::optional<qint64>& expires = entry.expiresAt;
    if (!expires) return std::nullopt;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*expires, Qt::LocalTime);
    QString text =
        QStringLiteral("until ") + _two(at.time().hour()) + u':' + _two(at.time().minute());
    // The expiry and now are compared by their local day of the month. Seen at 23:00, an entry
    // that ends at 01:30 gets " tomorrow" added; seen at 00:15 the same entry does not. The text
    // therefore changes with the clock even though the entry stays the same.
    if (at.date().day() != QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime).date().day())
        text += QStringLiteral(" tomorrow");
    return text;
}

// Joins only the parts that exist, so no stray separator appears. A friend's entry with the note
// "Ranked" that ends at 22:30 today reads "Ranked · until 22:30 · friend"; without the note it
// starts at "until".
QString lfgOpenLine(const LfgOpen& e, qint64 nowMs) {
    QStringList parts;
    if (!e.note.isEmpty()) parts.append(e.note);
    if (const std::optional<QString> until = lfgUntil(e, nowMs)) parts.append(*until);
    // One's own entry tells who can see it, and this wins over the friend mark, which is meant for
    // the entries of others.
    if (e.mine) {
        parts.append(e.visibility == QLatin1String("friends") ? QStringLiteral("friends only")
                                                              : QStringLiteral("all members"));
    } else if (e.isFriend) {
        parts.append(QStringLiteral("friend"));
    }
    return parts.join(QStringLiteral(" · "));
}

// For callers that hold the raw JSON: it is parsed into the model first, so both forms give the
// same line.
QString lfgOpenLine(const QJsonObject& entry, qint64 nowMs) {
    return lfgOpenLine(LfgOpen::fromJson(entry), nowMs);
}

// Builds the parts that stay for the tab's whole life: heading, explanation, add button and scroll
// area. The cards are left to rebuild.
_OpenToPlayTab::_OpenToPlayTab(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::community | aspect::session);
    setObjectName(QStringLiteral("lfg-open-tab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("lfg-open"));
    auto* c = new QVBoxLayout(content);
    c->setSpacing(8);
    c->addWidget(lfgHeading(QStringLiteral("Open to play"), content));
    c->addWidget(
        lfgText(QStringLiteral("Say which games you'd join if someone started one. It clears "
                               "itself after a few hours, and nobody is pinged."),
                grey, 14, content));
    _add = iconButton(QStringLiteral("lfg-open-add"), QStringLiteral("I'm open to playing…"),
                      "filled", QStringLiteral("add"), palette::onAccent, content);
    connect(_add, &QPushButton::clicked, this, [this] { add(); });
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(_add);
    addRow->addStretch(1);
    c->addLayout(addRow);
    // Starts without a layout, which rebuild reads as "never filled" and so fills it even if the
    // first contents equal the default Shown.
    _cards = new QWidget(content);
    c->addWidget(_cards);
    c->addStretch(1);
    QScrollArea* scroll = clearScrollArea(content, this);
    new RefreshGesture(scroll, this, [this] { return _state.loadLfg(); });
    layout->addWidget(scroll);
}

// The page padding is worked out from this widget, so it is set again on each new size. The
// content is looked up by its object name, which must stay the same here, in rebuild and in the
// constructor.
void _OpenToPlayTab::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    if (QWidget* content = findChild<QWidget*>(QStringLiteral("lfg-open")))
        content->layout()->setContentsMargins(_pagePadding(this));
}

// Brings the tab in line with the state. It gathers what the cards would show, stops early when
// that equals what is already there, and otherwise makes them all anew: the member's own entries
// first, then those of the others.
void _OpenToPlayTab::rebuild() {
    if (QWidget* content = findChild<QWidget*>(QStringLiteral("lfg-open")))
        content->layout()->setContentsMargins(_pagePadding(this));
    _add->setEnabled(!_busy);
    const qint64 now = _state.clock.nowMs();
    // The cards are made anew only when what they show changes.
    const QList<LfgOpen>& entries = _state.lfgOpenToPlayModels();
    // Holds the entries, the finished lines and the busy flag. The lines are needed besides the
    // entries because their until-text can change at midnight with the same data, and busy because
    // it decides whether the Remove buttons can be pressed.
    Shown shows{entries, {}, _busy};
    shows.lines.reserve(entries.size());
    for (const LfgOpen& e : entries) shows.lines << lfgOpenLine(e, now);
    // With nothing changed the card widgets are kept, and only the people's looks inside them are
    // refreshed.
    if (_cards->layout() && shows == _shown) {
        refreshPeople(_cards);
        return;
    }
    _shown = std::move(shows);
    QVBoxLayout* col = freshColumn(_cards, 8);
    QPointer<_OpenToPlayTab> self(this);
    // Found out in the first pass, because the notice for "nobody else" goes between the member's
    // own cards and those of the others.
    bool others = false;
    for (const LfgOpen& e : entries) {
        if (!e.mine) {
            others = true;
            continue;
        }
        const QString game = e.game;
        auto* inner = new QWidget;
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(bold(QStringLiteral("You · ") + game, inner));
        texts->addWidget(lfgText(lfgOpenLine(e, now), grey, 13, inner));
        row->addLayout(texts, 1);
        QPushButton* remove = sheetButton(QStringLiteral("lfg-open-remove-") + game,
                                          QStringLiteral("Remove"), "text", inner);
        remove->setEnabled(!_busy);
        connect(remove, &QPushButton::clicked, this, [self, game] {
            if (self) self->remove(game);
        });
        row->addWidget(remove, 0, Qt::AlignVCenter);
        col->addWidget(_box(inner, QStringLiteral("lfg-open-mine-") + game, 0x593DFFA0));
    }
    // Looks only at other members: someone who has entries of their own still gets the notice
    // below them.
    if (!others) {
        QLabel* empty = lfgText(QStringLiteral("Nobody else has said so yet."), grey, 14, _cards);
        empty->setObjectName(QStringLiteral("lfg-open-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 16, 0, 16);
        col->addWidget(empty);
    }
    // A local reference for the message handler to capture, so that it reaches the state without
    // going through the tab.
    AppState& state = _state;
    for (const LfgOpen& e : entries) {
        if (e.mine) continue;
        const QString game = e.game;
        const QString& uidText = e.user.idText;
        // An entry without a user id falls back to 0 for the avatar and the message; the object
        // names use the id's text instead.
        const qint64 uid = e.user.id.value_or(0);
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(10);
        top->addWidget(new PersonAvatar(uid, state, 28, inner), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* title = bold(e.user.name + QStringLiteral(" · ") + game, inner);
        // With its width hint ignored, a long name or game cannot push the card wider than the
        // page; the label takes whatever room the row has.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        texts->addWidget(lfgText(lfgOpenLine(e, now), grey, 13, inner));
        top->addLayout(texts, 1);
        v->addLayout(top);
        auto* buttons = new QHBoxLayout;
        QPushButton* start = sheetButton(QStringLiteral("lfg-open-start-") + uidText,
                                         QStringLiteral("Start a session"), "text", inner);
        connect(start, &QPushButton::clicked, this, [self, game] {
            // Opens the form with no session, so it starts a new one, and with this card's game
            // filled in.
            if (self) pushLfgForm(self, std::nullopt, game);
        });
        QPushButton* message = sheetButton(QStringLiteral("lfg-open-message-") + uidText,
                                           QStringLiteral("Message"), "text", inner);
        connect(message, &QPushButton::clicked, this, [self, &state, uid] {
            if (!self) return;
            // Fetched before any page is closed, because the tab may be on a page that goes. From
            // there on the handler uses only nav, state and uid.
            PageNavigator* nav = PageNavigator::of(self);
            if (!nav) return;
            // The pages open go, but those the member wrote in, which stay under it.
            closeUnwrittenPages(nav);
            // The current page is asked for after the closing, so the conversation opens from a
            // page that is still there, or from the navigator itself when none is left.
            openDmWith(nav->currentPage() ? nav->currentPage() : nav, state, uid);
        });
        buttons->addWidget(start);
        buttons->addWidget(message);
        buttons->addStretch(1);
        v->addLayout(buttons);
        col->addWidget(_box(inner, QStringLiteral("lfg-open-") + uidText + u'-' + game));
    }
}

// Two dialogs in a row: pick a game, then fill in the entry for it. Picking nothing ends it with
// no request.
QCoro::Task<> _OpenToPlayTab::add() {
    QPointer<_OpenToPlayTab> self(this);
    AppState& state = _state;
    // Taken before the wait, since it cannot be looked up from the tab once that is gone. It then
    // serves as the place for the second dialog.
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const std::optional<QString> game = co_await _askGame(this, state);
    if (!game) co_return;
    // The game picked goes on to its dialog even when the tab went meanwhile.
    co_await addFor(state, self, stillOpen(self) ? self.data() : layer.data(), *game);
}

// Takes everything it needs as arguments and touches no member of a tab, as the tab may have gone
// while the game was picked. context is a plain pointer, used only up to showDialog, before the
// first wait. It may be null when both tab and layer are gone, and then nothing is asked.
QCoro::Task<> _OpenToPlayTab::addFor(AppState& state, QPointer<_OpenToPlayTab> tab,
                                     QWidget* context, QString game) {
    if (!context) co_return;
    QVBoxLayout* c = nullptr;
    QWidget* body = dialogBody(QStringLiteral("lfg-open-dialog"), game, 360, c);
    auto* note = new QLineEdit;
    note->setObjectName(QStringLiteral("lfg-open-note"));
    note->setMaxLength(120);
    note->setPlaceholderText(QStringLiteral("Ranked, casual, after 8…"));
    c->addWidget(fieldLabel(QStringLiteral("A note (optional)")));
    c->addWidget(note);
    c->addWidget(lfgText(QStringLiteral("For how long?"), light, 14));
    // Shared between the chips' handlers and the send handler, which reads it at the moment of the
    // click. The starting 4 must match the chip checked below.
    auto hours = std::make_shared<int>(4);
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    QList<QPushButton*> chipList;
    // The number is what is sent as hours, the text only what is shown: "Tonight" sends 8 whatever
    // the time of day.
    const QList<QPair<int, QString>> durations = {{2, QStringLiteral("2 hours")},
                                                  {4, QStringLiteral("4 hours")},
                                                  {8, QStringLiteral("Tonight")},
                                                  {24, QStringLiteral("A day")}};
    for (const auto& [h, label] : durations) {
        QPushButton* chip = choiceChip(QStringLiteral("lfg-open-hours-%1").arg(h), label, chips);
        chip->setChecked(h == 4);
        chipList.append(chip);
        flow->addWidget(chip);
    }
    for (int i = 0; i < chipList.size(); ++i) {
        const int h = durations[i].first;
        connect(chipList[i], &QPushButton::clicked, body, [hours, chipList, h, i] {
            *hours = h;
            // Sets every chip, the clicked one too: a click on the chip already chosen would
            // otherwise uncheck it and leave none marked.
            for (int j = 0; j < chipList.size(); ++j) chipList[j]->setChecked(j == i);
        });
    }
    c->addWidget(chips);
    auto friendsOnly = std::make_shared<bool>(false);
    c->addWidget(_switchRow(QStringLiteral("lfg-open-friends"), QStringLiteral("Friends only"),
                            QStringLiteral("Otherwise every member can see it."), false,
                            [friendsOnly](bool on) { *friendsOnly = on; }));
    const SendFoot foot = sendFoot(body, QStringLiteral("lfg-open-save"),
                                   QStringLiteral("I'm open to it"), QStringLiteral("Saving…"));
    // The entry goes out through the state even when the tab went meanwhile.
    connect(foot.send, &QPushButton::clicked, body,
            [&state, tab, foot, game, note, hours, friendsOnly] {
                // Read at each click, not when the dialog opens, so a second try after a refusal
                // sends the corrected note and choices.
                const QJsonObject payload{{"game", game},
                                          {"note", trimWhite(note->text())},
                                          {"hours", *hours},
                                          {"visibility", *friendsOnly ? QStringLiteral("friends")
                                                                      : QStringLiteral("members")}};
                // Before put, so the button is already busy when the request starts.
                foot.sending();
                // Not awaited: put runs on by itself. The layer is looked up now, while the body
                // is sure to exist, to give put a place for a toast if the dialog is closed
                // meanwhile.
                put(state, tab, OverlayLayer::of(foot.body), payload, foot.outcome());
            });
    Answer answer = showDialog(context, body);
    co_await answer;
}

// Sends the entry and reports the outcome. Arguments are taken by value so that they live in the
// coroutine for as long as the request runs; tab and toastAt are guarded and may become null
// during the wait.
QCoro::Task<> _OpenToPlayTab::put(AppState& state, QPointer<_OpenToPlayTab> tab,
                                  QPointer<QWidget> toastAt, QJsonObject payload,
                                  DialogOutcome dialog) {
    // Marks the tab busy, which disables its add and Remove buttons until the answer is in.
    if (tab) {
        tab->_busy = true;
        tab->requestRebuild();
    }
    const QByteArray method("PUT");
    const QString path = QStringLiteral("/api/lfg/open");
    const std::optional<QJsonObject> body = payload;
    const auto got = co_await state.lfgCall(method, path, body);
    const std::optional<QString>& error = got.second;
    // The dialog first: it closes, or keeps what was typed with the error.
    const bool told = dialog && dialog(error);
    // The new entry shows with the lists the state reloaded.
    if (tab) {
        tab->_busy = false;
        tab->requestRebuild();
    }
    if (error && !told) toastOutcome(tab, toastAt, *error);
}

// Withdraws the member's own entry for game. The name is taken by value because setting busy makes
// the cards anew, which destroys the button whose handler held it.
QCoro::Task<> _OpenToPlayTab::remove(QString game) {
    // The buttons are disabled only at the next rebuild, so a second click before that is stopped
    // here.
    if (_busy) co_return;
    _busy = true;
    requestRebuild();
    const QJsonObject body{{"game", game}};
    auto got = co_await loadFor(
        this, _state.lfgCall(QByteArray("DELETE"), QStringLiteral("/api/lfg/open"), body));
    // The tab went during the wait, so no member may be touched any more, not even to clear the
    // busy flag.
    if (got.gone()) co_return;
    const std::optional<QString>& error = got->second;
    _busy = false;
    requestRebuild();
    if (error) _toast(this, *error);
}

// Asks for a game by chip or by typing, and answers its name, or none when the dialog ends without
// a choice. The name travels as the dialog's result: closeSheet passes it on, and the awaited
// answer hands it back here.
QCoro::Task<std::optional<QString>> _askGame(QWidget* context, AppState& state) {
    QVBoxLayout* c = nullptr;
    QWidget* body =
        dialogBody(QStringLiteral("lfg-pick-dialog"), QStringLiteral("Open to playing…"), 380, c);
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // Hosted games come first, then the others, in the order the state holds them. The list holds
    // pointers, so neither list is copied.
    for (const QList<LfgGame>* list : {&state.lfgHostedModels(), &state.lfgOtherModels()}) {
        for (const LfgGame& g : *list) {
            const QString name = g.name;
            QPushButton* chip = choiceChip(QStringLiteral("lfg-pick-") + name, name, chips);
            // A click on a chip closes the dialog with its name at once, so there is no chosen
            // state to show.
            chip->setCheckable(false);
            QObject::connect(chip, &QPushButton::clicked, body,
                             [body, name] { closeSheet(body, name); });
            flow->addWidget(chip);
        }
    }
    c->addWidget(chips);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("lfg-pick-other"));
    field->setMaxLength(60);
    c->addWidget(fieldLabel(QStringLiteral("Or another game")));
    c->addWidget(field);
    const auto useTyped = [body, field] {
        const QString t = trimWhite(field->text());
        // Blank input is ignored and the dialog stays open, so an empty name never comes back as a
        // pick. Enter and "Use this" both come through here.
        if (!t.isEmpty()) closeSheet(body, t);
    };
    QObject::connect(field, &QLineEdit::returnPressed, body, useTyped);
    QPushButton* cancel = sheetButton(QString(), QStringLiteral("Cancel"), "text", body);
    QPushButton* yes =
        sheetButton(QStringLiteral("lfg-pick-ok"), QStringLiteral("Use this"), "filled", body);
    QObject::connect(cancel, &QPushButton::clicked, body, [body] { closeSheet(body); });
    QObject::connect(yes, &QPushButton::clicked, body, useTyped);
    dialogActions(body, cancel, yes);
    Answer answer = showDialog(context, body);
    const QVariant picked = co_await answer;
    // Cancel closes without a value, which arrives as an invalid QVariant. Only a string counts as
    // a pick.
    if (!picked.isValid() || picked.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return picked.toString();
}

// ---- Game requests ---------------------------------------------------------------------

LfgStatusLook lfgStatus(const QString& status) {
    // Built once, at the first call. gold marks a request still under way and also "archived",
    // green a favourable end, red a refusal.
    static const QHash<QString, LfgStatusLook> looks = {
        {QStringLiteral("proposed"), {QStringLiteral("Asked for"), gold}},
        {QStringLiteral("gathering"), {QStringLiteral("Gathering interest"), gold}},
        {QStringLiteral("review"), {QStringLiteral("Being looked at"), gold}},
        {QStringLiteral("approved"), {QStringLiteral("Approved"), green}},
        {QStringLiteral("preparing"), {QStringLiteral("Being set up"), gold}},
        {QStringLiteral("testing"), {QStringLiteral("In testing"), gold}},
        {QStringLiteral("available"), {QStringLiteral("Available"), green}},
        {QStringLiteral("declined"), {QStringLiteral("Declined"), red}},
        {QStringLiteral("archived"), {QStringLiteral("Archived"), gold}},
    };
    // A status missing from the table shows as its own raw text in gold, so a new one from the
    // service still gets a readable pill.
    return looks.value(status, LfgStatusLook{status, gold});
}

// Makes the small line under a request. With 3 interested, "vanilla", "pve" and no proposer it
// reads "3 people would play · vanilla · PvE"; with 1 interested it starts "1 person would play".
QString lfgRequestLine(const LfgProposal& p) {
    QStringList parts;
    const qint64 n = p.interested;
    parts.append(
        QStringLiteral("%1 %2 play")
            .arg(n)
            .arg(n == 1 ? QStringLiteral("person would") : QStringLiteral("people would")));
    const QString& modded = p.modded;
    // "either" means no preference and is left out, here and for pvp below.
    if (modded != QLatin1String("either")) parts.append(modded);
    const QString& pvp = p.pvp;
    if (pvp != QLatin1String("either")) {
        // Puts the whole value in capitals, then sets the inner v small again: "pvp" becomes "PVP"
        // and then "PvP". PVE and PVP are looked for separately, so a value naming both has both
        // mended.
        QString up = pvp.toUpper();
        if (const qsizetype at = up.indexOf(QLatin1String("PVE")); at >= 0)
            up.replace(at, 3, QStringLiteral("PvE"));
        if (const qsizetype at = up.indexOf(QLatin1String("PVP")); at >= 0)
            up.replace(at, 3, QStringLiteral("PvP"));
        parts.append(up);
    }
    if (!p.proposer.isEmpty()) parts.append(QStringLiteral("asked by ") + p.proposer);
    return parts.join(QStringLiteral(" · "));
}

QString lfgRequestLine(const QJsonObject& proposal) {
    return lfgRequestLine(LfgProposal::fromJson(proposal));
}

// Turns the optional players field into JSON: " 12 " gives the number 12, while text that is not a
// whole number gives null. The key is therefore still in the request when the field is left empty.
QJsonValue lfgPlayers(const QString& text) {
    const std::optional<qint64> n = parseInteger(trimWhite(text));
    return n ? QJsonValue(*n) : QJsonValue();
}

// Makes the fixed parts once. This is a plain QWidget without StateScreen's rebuilds, so whatever
// changes its fields has to call refresh itself.
_RequestsTab::_RequestsTab(AppState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("lfg-requests-tab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("lfg-requests"));
    auto* c = new QVBoxLayout(content);
    c->setSpacing(8);
    c->addWidget(lfgHeading(QStringLiteral("Game requests"), content));
    c->addWidget(
        lfgText(QStringLiteral("Games members would like the Zendrel to host. Asking doesn't set "
                               "anything up: an administrator decides, and it helps when others "
                               "say they'd play too."),
                grey, 14, content));
    _ask = iconButton(QStringLiteral("lfg-request-new"), QStringLiteral("Ask for a game"), "filled",
                      QStringLiteral("add"), palette::onAccent, content);
    connect(_ask, &QPushButton::clicked, this, [this] { ask(); });
    auto* askRow = new QHBoxLayout;
    askRow->addWidget(_ask);
    askRow->addStretch(1);
    c->addLayout(askRow);
    _errorLine = lfgText({}, red, 14, content);
    _errorLine->setObjectName(QStringLiteral("lfg-requests-error"));
    c->addWidget(_errorLine);
    _spinner = makeSpinner(28, QColor::fromRgba(green), content);
    _spinner->setObjectName(QStringLiteral("lfg-requests-spinner"));
    c->addWidget(_spinner, 0, Qt::AlignHCenter);
    _empty = lfgText(QStringLiteral("Nobody has asked for a game yet."), grey, 14, content);
    _empty->setObjectName(QStringLiteral("lfg-requests-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    c->addWidget(_empty);
    _cards = new QWidget(content);
    c->addWidget(_cards);
    c->addStretch(1);
    QScrollArea* scroll = clearScrollArea(content, this);
    new RefreshGesture(scroll, this, [this] { return load(); });
    layout->addWidget(scroll);
    // Sets the first look before any request: with _requests unset, the spinner shows and the
    // empty notice is hidden.
    refresh();
}

void _RequestsTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (QWidget* content = findChild<QWidget*>(QStringLiteral("lfg-requests")))
        content->layout()->setContentsMargins(_pagePadding(this));
}

// Loads at the first showing rather than in the constructor, so a tab that is never opened sends
// no request. Later showings keep the list; pulling to refresh or a change loads it again.
void _RequestsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_loadedOnce) return;
    _loadedOnce = true;
    load();
}

// Fetches the requests together with the statuses that the menu offers, then redraws.
QCoro::Task<> _RequestsTab::load() {
    auto got =
        co_await loadFor(this, _state.biCall(QByteArray("GET"), QStringLiteral("/api/proposals")));
    if (got.gone()) co_return;
    if (!got) {
        _error = got.error();
        // After a failed first load the list becomes empty instead of unset, which stops the
        // spinner. A list loaded earlier is kept and stays on view under the error line.
        if (!_requests) _requests = QList<LfgProposal>();
    } else {
        LfgProposals answer = LfgProposals::fromJson(*got);
        _requests = std::move(answer.proposals);
        _statuses = std::move(answer.statuses);
        // A load that works clears the error of an earlier one.
        _error.reset();
    }
    refresh();
}

// Redraws the tab from _requests, _statuses, _error and _busy. The cards are made anew on each
// call, with no comparison as in the other tab.
void _RequestsTab::refresh() {
    if (QWidget* content = findChild<QWidget*>(QStringLiteral("lfg-requests")))
        content->layout()->setContentsMargins(_pagePadding(this));
    _ask->setEnabled(!_busy);
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
    _spinner->setVisible(!_requests);
    // Left hidden beside an error, because the list may then be empty only because loading failed.
    _empty->setVisible(_requests && _requests->isEmpty() && !_error);
    QVBoxLayout* col = freshColumn(_cards, 10);
    // Not loaded yet: the old cards are cleared and only the spinner remains.
    if (!_requests) return;
    QPointer<_RequestsTab> self(this);
    for (const LfgProposal& p : *_requests) {
        const QString& id = p.idText;
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(bold(p.game, inner));
        const LfgStatusLook look = lfgStatus(p.status);
        top->addWidget(_pill(look.label, look.color, QStringLiteral("lfg-request-status-") + id));
        top->addStretch(1);
        v->addLayout(top);
        QLabel* line = lfgText(lfgRequestLine(p), grey, 13, inner);
        line->setObjectName(QStringLiteral("lfg-request-line-") + id);
        v->addWidget(line);
        const QString& description = p.description;
        if (!description.isEmpty()) v->addWidget(lfgText(description, light, 14, inner));
        const QString& staff = p.staffNote;
        if (!staff.isEmpty())
            v->addWidget(lfgText(QStringLiteral("From the staff: ") + staff, gold, 13.5, inner));
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        const QString proposal = p.idText;
        // Only a request still open can gain or lose interest. The same button does both, with its
        // look and its effect chosen by mine.
        if (p.open) {
            const bool mine = p.mine;
            QPushButton* interest =
                mine ? iconButton(QStringLiteral("lfg-request-interest-") + id,
                                  QStringLiteral("You'd play this · undo"), "outlined",
                                  QStringLiteral("check"), green, inner)
                     : sheetButton(QStringLiteral("lfg-request-interest-") + id,
                                   QStringLiteral("I'd play this"), "filled", inner);
            if (mine)
                interest->setStyleSheet(
                    QStringLiteral("QPushButton { color: %1; border-color: %1; }")
                        .arg(rgbaCss(green)));
            interest->setEnabled(!_busy);
            connect(interest, &QPushButton::clicked, this, [self, proposal, mine] {
                if (self)
                    self->changeProposal("POST", proposal, QStringLiteral("/interest"),
                                         QJsonObject{{"on", !mine}}, QString());
            });
            actions->addWidget(interest);
        }
        // Whether the member may set a status comes with each proposal.
        if (p.canDecide) {
            auto* decide = new QToolButton(inner);
            decide->setObjectName(QStringLiteral("lfg-request-decide-") + id);
            decide->setText(QStringLiteral("Set status"));
            decide->setToolTip(QStringLiteral("Set its status"));
            decide->setPopupMode(QToolButton::InstantPopup);
            decide->setCursor(Qt::PointingHandCursor);
            decide->setStyleSheet(
                QStringLiteral("QToolButton { color: %1; background: transparent; border: none;"
                               " padding: 6px 10px; font-weight: 600; }"
                               "QToolButton::menu-indicator { image: none; }")
                    .arg(rgbaCss(gold)));
            auto* menu = new QMenu(decide);
            menu->setObjectName(QStringLiteral("lfg-request-menu-") + id);
            // The choices are the statuses from the last load, shown by the labels lfgStatus
            // gives; the raw status is what is sent.
            for (const QString& status : _statuses) {
                QAction* a = menu->addAction(lfgStatus(status).label);
                a->setObjectName(QStringLiteral("lfg-request-set-") + status);
                connect(a, &QAction::triggered, this, [self, proposal, status] {
                    if (self)
                        self->changeProposal("PATCH", proposal, QString(),
                                             QJsonObject{{"status", status}},
                                             QStringLiteral("Status set."));
                });
            }
            decide->setMenu(menu);
            actions->addWidget(decide);
        }
        actions->addStretch(1);
        v->addLayout(actions);
        col->addWidget(_box(inner, QStringLiteral("lfg-request-") + id));
    }
}

// Builds the path for one proposal and passes the rest to change: rest is "/interest" for the
// interest button and empty for a status. No dialog is involved, so messages go to the tab.
QCoro::Task<> _RequestsTab::changeProposal(QByteArray method, QString id, QString rest,
                                           QJsonObject body, QString done) {
    QString path;
    try {
        path = QStringLiteral("/api/proposals/") + pathSegment(QJsonValue(id)) + rest;
    } catch (const ArgumentError&) {
        // pathSegment threw for this id, so no request goes out. The exception has to be read
        // inside the handler, where current_exception still refers to it.
        _toast(this, friendlyError(std::current_exception()));
        co_return;
    }
    co_await change(_state, this, nullptr, method, path, body, done);
}

// Sends a new or changed proposal, tells the outcome and reloads the list. It works on the tab
// only through the guarded pointer, checked again after each wait, so the request and its toast go
// through without it.
QCoro::Task<> _RequestsTab::change(AppState& state, QPointer<_RequestsTab> tab,
                                   QPointer<QWidget> toastAt, QByteArray method, QString path,
                                   QJsonObject body, QString done, DialogOutcome dialog) {
    if (tab) {
        tab->_busy = true;
        // Redraws at once with the buttons disabled. This runs before the first wait, so possibly
        // within the click of a card button that the redraw replaces.
        tab->refresh();
    }
    const std::optional<QJsonObject> sent = body;
    const auto got = co_await state.lfgCall(method, path, sent);
    const auto& [answer, error] = got;
    // The dialog first: it closes, or keeps what was typed with the error.
    const bool told = dialog && dialog(error);
    if (tab) {
        tab->_busy = false;
        tab->refresh();
    }
    if (error) {
        // A failure leaves the list as it was, so there is no reload. The toast is only for when
        // no dialog could show the error.
        if (!told) toastOutcome(tab, toastAt, *error);
        co_return;
    }
    // The service can answer that the game was asked for before; that message takes the place of
    // done. Both are toasted even when a dialog has closed on success, as the dialog itself says
    // nothing.
    if (answer && LfgChanged::fromJson(*answer).existing)
        toastOutcome(tab, toastAt,
                     QStringLiteral("Someone had asked already: your name is on it now."));
    else if (!done.isEmpty())
        toastOutcome(tab, toastAt, done);
    // This list is kept by the tab, not by the state, so it must be fetched again to show the
    // change.
    if (tab) co_await tab->load();
}

// Shows the form for a new request and returns at once; all the rest happens in the send button's
// handler, so the dialog's result is not needed.
void _RequestsTab::ask() {
    QPointer<_RequestsTab> self(this);
    QVBoxLayout* c = nullptr;
    QWidget* body =
        dialogBody(QStringLiteral("lfg-request-dialog"), QStringLiteral("Ask for a game"), 380, c);
    c->addWidget(
        lfgText(QStringLiteral("Asking doesn't set anything up. An administrator decides, and it "
                               "helps when others say they'd play too."),
                grey, 13.5));
    auto* game = new QLineEdit;
    game->setObjectName(QStringLiteral("lfg-request-game"));
    game->setMaxLength(60);
    c->addWidget(fieldLabel(QStringLiteral("Which game?")));
    c->addWidget(game);
    // The chosen values, each shared by the handlers of its chips and the send handler. "either"
    // is the start of both, and chipRow checks the chip that matches it.
    auto modded = std::make_shared<QString>(QStringLiteral("either"));
    auto pvp = std::make_shared<QString>(QStringLiteral("either"));
    // Adds one row of chips of which just one is chosen. It captures by reference and is called
    // only while ask runs; the click handlers inside it outlive ask and so hold copies.
    const auto chipRow = [&](const QString& field, const QList<QPair<QString, QString>>& choices,
                             std::shared_ptr<QString> chosen) {
        auto* box = new QWidget;
        auto* flow = new FlowLayout(box, 8, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        QList<QPushButton*> chips;
        for (const auto& [value, label] : choices) {
            QPushButton* chip =
                choiceChip(QStringLiteral("lfg-request-") + field + u'-' + value, label, box);
            chip->setChecked(value == *chosen);
            chips.append(chip);
            flow->addWidget(chip);
        }
        for (int i = 0; i < chips.size(); ++i) {
            const QString value = choices[i].first;
            QObject::connect(chips[i], &QPushButton::clicked, box, [chips, chosen, value, i] {
                *chosen = value;
                // As all chips are set, clicking the chosen one again leaves it chosen.
                for (int j = 0; j < chips.size(); ++j) chips[j]->setChecked(j == i);
            });
        }
        c->addWidget(box);
    };
    chipRow(QStringLiteral("modded"),
            {{QStringLiteral("either"), QStringLiteral("Vanilla or modded")},
             {QStringLiteral("vanilla"), QStringLiteral("Vanilla")},
             {QStringLiteral("modded"), QStringLiteral("Modded")}},
            modded);
    chipRow(QStringLiteral("pvp"),
            {{QStringLiteral("either"), QStringLiteral("PvE or PvP")},
             {QStringLiteral("pve"), QStringLiteral("PvE")},
             {QStringLiteral("pvp"), QStringLiteral("PvP")}},
            pvp);
    auto* players = new QLineEdit;
    players->setObjectName(QStringLiteral("lfg-request-players"));
    // A hint for on-screen keyboards only; other text can still be typed, and lfgPlayers turns it
    // into null.
    players->setInputMethodHints(Qt::ImhDigitsOnly);
    c->addWidget(fieldLabel(QStringLiteral("How many of you would play? (optional)")));
    c->addWidget(players);
    auto* about = new QPlainTextEdit;
    about->setObjectName(QStringLiteral("lfg-request-about"));
    c->addWidget(fieldLabel(QStringLiteral("Anything else? (optional)")));
    // The field is sized in lines of its own font plus 18: with a line spacing of 17 it is between
    // 52 and 86 high.
    const int line = about->fontMetrics().lineSpacing();
    about->setMinimumHeight(2 * line + 18);
    about->setMaximumHeight(4 * line + 18);
    QObject::connect(about, &QPlainTextEdit::textChanged, about, [about] {
        const QString t = about->toPlainText();
        // Holds the text to 600 UTF-16 units, as QPlainTextEdit has no length limit of its own. If
        // the unit at 599 is the first half of a surrogate pair, the cut is made at 599 so that no
        // half character stays. setPlainText fires textChanged again, but the shortened text fails
        // the test and it ends there.
        if (t.size() > 600) about->setPlainText(t.left(t.at(599).isHighSurrogate() ? 599 : 600));
    });
    c->addWidget(about);
    const SendFoot foot = sendFoot(body, QStringLiteral("lfg-request-send"), QStringLiteral("Ask"),
                                   QStringLiteral("Asking…"));
    AppState& state = _state;
    // The request goes out through the state even when the tab went meanwhile.
    QObject::connect(foot.send, &QPushButton::clicked, body,
                     [&state, self, foot, game, modded, pvp, players, about] {
                         // Collected at the click, so each try sends what the form holds then. If
                         // the service refuses it, the reason comes back through foot's outcome
                         // and the typed text stays.
                         const QJsonObject payload{
                             {"game", trimWhite(game->text())},
                             {"modded", *modded},
                             {"pvp", *pvp},
                             {"players", lfgPlayers(players->text())},
                             {"description", trimWhite(about->toPlainText())}};
                         const QString done = QStringLiteral(
                             "Asked. It is in the list, and one line went in the general channel.");
                         foot.sending();
                         // Runs on its own after the click. The layer is taken while the dialog is
                         // up, so the result can be toasted there if the tab is gone by then.
                         change(state, self, OverlayLayer::of(foot.body), QByteArray("POST"),
                                QStringLiteral("/api/proposals"), payload, done, foot.outcome());
                     });
    showDialog(this, body);
}

}  // namespace zendrel
