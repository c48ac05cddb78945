/*
 * Draws the details of one play-together session with the buttons its roles allow, and the form
 * that starts a session or changes one. The rule functions turn a session and the member's roles
 * into lists of keyed actions, and rebuild() turns those keys into buttons whose clicks run
 * coroutines that send requests. Both screens keep their state in fields: a handler changes a
 * field and asks for a rebuild, and rebuild() brings the widgets in line with the fields. The
 * coroutines can outlive their screen, so they hold guarded pointers and check them after each
 * wait before touching the screen again. The form's values pass through values() and
 * lfgFormFields() on their way into the request body.
 */
#include "ui/community/lfg_session.h"

#include "data/models.h"
#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/common/settings_page.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/community/lfg_parts.h"
#include "ui/community/lfg_screen.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/press_area.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"
#include "ui/voice/voice_rooms.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace zendrel {

namespace {

using namespace lfgColor;

// The form's rebuild() offers just the voice rooms whose serverSlug equals this one; rooms of
// other servers are skipped.
const QString lfgNetworkSlug = QStringLiteral("zendrel-gaming-network");

// The enabled flag is taken from the action, so whether a button can be pressed is decided in the
// rule functions below and not where it is drawn. iconColor counts only when an icon is named.
QPushButton* button(const LfgAction& a, const char* kind, QWidget* parent, const QString& icon = {},
                    QRgb iconColor = green) {
    QPushButton* b = sheetButton(a.key, a.label, kind, parent);
    b->setEnabled(a.enabled);
    if (!icon.isEmpty()) b->setIcon(QIcon(Icon::pixmap(icon, 18, QColor::fromRgba(iconColor), 2)));
    return b;
}

// Cuts typing at max characters, as a length limit of a one-line field does.
void limitTo(QPlainTextEdit* edit, int max) {
    // setPlainText() below fires textChanged again while this handler is still running. The second
    // run finds the text within max and returns, so the recursion stops after one level.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, max] {
        const QString t = edit->toPlainText();
        if (t.size() <= max) return;
        int cut = max;
        // A character outside the basic plane takes two code units. With max 600 and the first
        // half of such a pair at index 599, cutting at 600 would leave half a character, so the
        // cut moves back to 599.
        if (cut > 0 && t.at(cut - 1).isHighSurrogate()) --cut;
        edit->setPlainText(t.left(cut));
        // Setting the whole text puts the cursor at the start. It is moved to the end so that
        // further typing goes on after the text instead of before it.
        QTextCursor c = edit->textCursor();
        c.movePosition(QTextCursor::End);
        edit->setTextCursor(c);
    });
}

// Both heights are whole lines of the widget's font plus 18 pixels: with a line spacing of 16,
// limits of 2 and 5 lines give 50 and 98 pixels. The length limit is connected here, before the
// form fills in a stored session, so texts set by code are cut in the same way as typed ones.
QPlainTextEdit* multiLine(const QString& key, const QString& hint, int minLines, int maxLines,
                          int max, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(minLines * line + 18);
    edit->setMaximumHeight(maxLines * line + 18);
    limitTo(edit, max);
    return edit;
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(grey)}.applyTo(l);
    return l;
}

// A max of 0 sets no length limit of its own. The places field uses that, since its text is
// checked as a number when the form is sent.
QLineEdit* oneLine(const QString& key, const QString& hint, int max, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    if (max > 0) edit->setMaxLength(max);
    return edit;
}

// A dialog around one editor (key + "-dialog") with Cancel and OK (key + "-ok");
// OK answers value(), Cancel nothing.
Answer _pickerDialog(QWidget* context, const QString& key, QWidget* editor,
                     std::function<QVariant()> value) {
    auto* body = new QWidget;
    body->setObjectName(key + QStringLiteral("-dialog"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 18, 20, 14);
    // The editor becomes a child of the dialog body and is destroyed with it, so callers hand it
    // over and must not delete it.
    editor->setParent(body);
    column->addWidget(editor);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = sheetButton(QString(), QStringLiteral("Cancel"), "text", body);
    auto* yes = sheetButton(key + QStringLiteral("-ok"), QStringLiteral("OK"), "filled", body);
    QObject::connect(no, &QPushButton::clicked, body, [body] { closeSheet(body); });
    // value() is worked out as an argument, before closeSheet() runs, so the editor it reads still
    // exists. Its result has to be a copy, because the coroutine waiting for the answer uses it
    // after the dialog has closed.
    QObject::connect(yes, &QPushButton::clicked, body,
                     [body, value = std::move(value)] { closeSheet(body, value()); });
    row->addWidget(no);
    row->addWidget(yes);
    column->addLayout(row);
    return showDialog(context, body);
}

}  // namespace

// ---- Rules -----------------------------------------------------------------------------

QList<LfgAction> lfgDetailActions(const LfgSession& entry, const LfgRoles& r, bool busy,
                                  const std::optional<QString>& callRoom) {
    // The order of the list is the order of the buttons on the screen. Actions that send a request
    // are switched off while busy; voice, channel and link do not depend on it.
    QList<LfgAction> out;
    const bool interested = r.standing == QLatin1String("interested");
    if (!r.standing && !r.full)
        out.append({QStringLiteral("lfg-join"), QStringLiteral("I'm in"), !busy});
    if (r.standing != QLatin1String("joined") && !r.host && (r.full || !r.standing)) {
        out.append({QStringLiteral("lfg-interested"),
                    interested ? QStringLiteral("You're interested") : QStringLiteral("Interested"),
                    !busy && !interested});
    }
    if (interested && !r.full)
        out.append({QStringLiteral("lfg-join"), QStringLiteral("I'm in"), !busy});
    if (r.standing && !r.host)
        out.append({QStringLiteral("lfg-leave"), QStringLiteral("Leave"), !busy});
    const QString& roomName = entry.roomName;
    // The room is offered to those who are in. Without a call callRoom is empty and differs from
    // any name, so the button reads "Join voice"; in a call in this very room it reads "In" with
    // the room's title and cannot be pressed.
    if (!roomName.isEmpty() && r.in) {
        const QString& title = entry.roomTitle;
        const bool there = callRoom == roomName;
        out.append({QStringLiteral("lfg-voice"),
                    there ? QStringLiteral("In ") + title : QStringLiteral("Join voice: ") + title,
                    !there});
    }
    if (r.in) out.append({QStringLiteral("lfg-invite"), QStringLiteral("Invite friends"), !busy});
    out.append({QStringLiteral("lfg-channel"), QStringLiteral("Talk in the channel"), true});
    if (entry.visibility == QLatin1String("public"))
        out.append({QStringLiteral("lfg-copy-link"), QStringLiteral("Copy link"), true});
    return out;
}

// Reads the JSON into the model and applies the same rules, so the two forms cannot drift apart.
QList<LfgAction> lfgDetailActions(const QJsonObject& entry, const LfgRoles& roles, bool busy,
                                  const std::optional<QString>& callRoom) {
    return lfgDetailActions(LfgSession::fromJson(entry), roles, busy, callRoom);
}

// Without the right to edit the list is empty, and the screen then leaves out the whole section
// with its heading. A host gets three actions; someone else who may edit gets two, without "It's
// over".
QList<LfgAction> lfgManageActions(const LfgSession& entry, const LfgRoles& r, bool busy) {
    if (!entry.canEdit) return {};
    QList<LfgAction> out{{QStringLiteral("lfg-edit"), QStringLiteral("Change it"), !busy}};
    if (r.host) out.append({QStringLiteral("lfg-complete"), QStringLiteral("It's over"), !busy});
    out.append({QStringLiteral("lfg-cancel"), QStringLiteral("Cancel session"), !busy});
    return out;
}

QList<LfgAction> lfgManageActions(const QJsonObject& entry, const LfgRoles& roles, bool busy) {
    return lfgManageActions(LfgSession::fromJson(entry), roles, busy);
}

// ---- LfgSessionScreen ------------------------------------------------------------------

LfgSessionScreen::LfgSessionScreen(qint64 sessionId, AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _id(sessionId) {
    reads(aspect::community | aspect::call | aspect::voiceRooms | aspect::session);
    setObjectName(QStringLiteral("lfg-session-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setObjectName(QStringLiteral("lfg-session"));
    _page = new TitledPage(QStringLiteral("Session"), _scroll, this);
    layout->addWidget(_page);
}

// Takes a snapshot of what the content depends on and compares it with the one last drawn. If they
// are equal, the existing widgets are touched up; otherwise a new content widget is built from
// scratch and put in place of the old one. Anything new that the content shows has to follow from
// a field of Shown, or a change in it would not be drawn.
void LfgSessionScreen::rebuild() {
    const std::optional<LfgSession> found = _state.lfgSessionModel(_id);
    // Everything the content is made from but the people's looks, refreshed in place. The
    // roles follow from the session and the member, who does not change under a screen.
    Shown shown;
    // For a session that is not in the state, shown keeps its default value. Busy, call and
    // padding then play no part in the comparison.
    if (found) {
        shown = Shown{found, _busy,
                      _state.call ? std::optional<QString>(_state.call->room) : std::nullopt,
                      _pagePadding(this, 16)};
    }
    // An equal snapshot can also mean that the session is missing both times. The build for that
    // case leaves _when null, so *found is not read when found is empty.
    if (_content && _shown == shown) {
        // The when-text counts down on its own, in place.
        if (_when) _when->setText(lfgWhen(*found, _state.clock.nowMs()));
        refreshPeople(_content);
        return;
    }
    _shown = std::move(shown);
    // Putting in the new content sends the scroll bar back to the top, so the position is kept
    // here and set again at the end.
    const int scrolled = _scroll->verticalScrollBar()->value();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("lfg-session-content"));
    content->setAutoFillBackground(false);
    auto* c = new QVBoxLayout(content);
    c->setSpacing(8);
    // The label belongs to the old content, which the scroll area deletes when it gets the new
    // one. It is cleared before the branch for a missing session, which makes no such label and
    // returns early.
    _when = nullptr;
    if (!found) {
        _page->setTitle(QStringLiteral("Session"));
        QLabel* gone = lfgText(QStringLiteral("This session is over."), grey, 14, content);
        gone->setObjectName(QStringLiteral("lfg-gone"));
        gone->setAlignment(Qt::AlignCenter);
        c->addStretch(1);
        c->addWidget(gone);
        c->addStretch(1);
        _scroll->setWidget(content);
        // Set in this branch as well, so that further rebuilds take the short path for as long as
        // the session stays missing.
        _content = content;
        return;
    }
    const LfgSession& e = *found;
    const LfgRoles roles = lfgRoles(e, _state);
    _page->setTitle(e.game);
    c->setContentsMargins(_pagePadding(this, 16));

    auto* tags = new QWidget(content);
    auto* flow = new FlowLayout(tags, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    const LfgStateLook look = lfgState(e.state);
    flow->addWidget(_pill(look.label, look.color, QStringLiteral("lfg-state")));
    if (e.kind == QLatin1String("event")) flow->addWidget(_pill(QStringLiteral("Event"), gold));
    if (!e.hosted) flow->addWidget(_pill(QStringLiteral("Not a Zendrel server"), grey));
    flow->addWidget(_pill(e.visibility == QLatin1String("public")
                              ? QStringLiteral("On the website too")
                              : QStringLiteral("Members only"),
                          grey));
    c->addWidget(tags);

    QLabel* title = lfgText(e.title, light, 19, content);
    title->setFont(faceFont(outfitFamilies, 19, QFont::DemiBold));
    title->setObjectName(QStringLiteral("lfg-title-text"));
    c->addWidget(title);
    _when = lfgText(lfgWhen(e, _state.clock.nowMs()), gold, 14, content);
    _when->setObjectName(QStringLiteral("lfg-when"));
    c->addWidget(_when);
    QStringList parts;
    if (e.startSent) parts.append(QStringLiteral("shown in your time"));
    // Under an hour the length is told in minutes, from 60 on in hours: 45 gives "about 45 min",
    // while 90 is divided by 60 and 1.5 goes to fmtNum(). Without a length nothing is said.
    if (const std::optional<qint64> d = e.durationMin) {
        parts.append(*d < 60 ? QStringLiteral("about %1 min").arg(*d)
                             : QStringLiteral("about ") + fmtNum(QVariant(double(*d) / 60.0)) +
                                   QStringLiteral(" h"));
    }
    parts.append(_places(e));
    QLabel* line = lfgText(parts.join(QStringLiteral(" · ")), grey, 13, content);
    line->setObjectName(QStringLiteral("lfg-places"));
    c->addWidget(line);
    if (!e.hosted) {
        c->addWidget(
            lfgText(QStringLiteral("This game runs on its own publisher's servers, not the "
                                   "Zendrel's. The Zendrel is where the group gets together."),
                    grey, 13, content));
    }

    const QString& activity = e.activity;
    const QString& description = e.description;
    if (!activity.isEmpty() || !description.isEmpty()) {
        c->addWidget(lfgHeading(QStringLiteral("The plan"), content));
        if (!activity.isEmpty()) {
            QLabel* a = lfgText(activity, light, 14, content);
            a->setFont(faceFont(outfitFamilies, 14, QFont::Bold));
            c->addWidget(a);
        }
        if (!description.isEmpty()) {
            QLabel* d = lfgText(description, light, 14, content);
            d->setObjectName(QStringLiteral("lfg-description-text"));
            c->addWidget(d);
        }
    }
    const QString& needs = e.requirements;
    if (!needs.isEmpty()) {
        c->addWidget(lfgHeading(QStringLiteral("What you need"), content));
        c->addWidget(lfgText(needs, light, 14, content));
    }
    // The heading tells everyone that there is something to know, but the text itself is put into
    // the label just for those who are in. Others get the placeholder line.
    if (e.hasJoinInfo) {
        c->addWidget(lfgHeading(QStringLiteral("How to join"), content));
        QLabel* info = roles.in
                           ? lfgText(e.joinInfo, light, 14, content)
                           : lfgText(QStringLiteral("Shown once you're in."), grey, 14, content);
        info->setObjectName(QStringLiteral("lfg-join-info-text"));
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
        c->addWidget(info);
    }
    c->addWidget(lfgHeading(QStringLiteral("Who is coming"), content));
    // A reference into the session held by found, so it is good for this build and must not be
    // captured by a handler that runs later.
    const std::optional<qint64>& hostId = e.host.id;
    // A local name for the state lets the handlers below capture the state itself without
    // capturing this.
    AppState& state = _state;
    // Without a participant list the heading stands alone, with no rows below it.
    if (e.participants) {
        for (const LfgPerson& p : *e.participants) {
            const std::optional<qint64>& pid = p.id;
            const qint64 uid = pid.value_or(0);
            auto* row = new PressArea(state.clock, content);
            row->setObjectName(QStringLiteral("lfg-person-") + p.idText);
            row->setCursor(Qt::PointingHandCursor);
            auto* r = new QHBoxLayout(row);
            r->setContentsMargins(0, 4, 0, 4);
            r->setSpacing(10);
            r->addWidget(new PersonAvatar(uid, state, 30, row), 0, Qt::AlignVCenter);
            auto* col = new QVBoxLayout;
            col->setSpacing(0);
            auto* name = new StyledName(
                uid, p.name, state,
                TextStyle{faceFont(outfitFamilies, 14, QFont::DemiBold), QColor::fromRgba(light)},
                row);
            col->addWidget(name);
            // The optional ids are compared here and not uid, which is 0 for a person without an
            // id: a missing id on either side therefore does not make someone the host. Being the
            // host comes before the state, and any state other than "interested" reads "In".
            const QString what = pid && hostId && *pid == *hostId ? QStringLiteral("Host")
                                 : p.state == QLatin1String("interested")
                                     ? QStringLiteral("Interested")
                                     : QStringLiteral("In");
            QLabel* sub = lfgText(what, grey, 12, row);
            sub->setObjectName(QStringLiteral("lfg-person-role"));
            col->addWidget(sub);
            r->addLayout(col, 1);
            connect(row, &PressArea::tapped, row,
                    [row, &state, uid] { showProfile(row, state, uid); });
            c->addWidget(row);
        }
    }

    // The actions.
    std::optional<QString> callRoom;
    // Stays empty without a call, which lfgDetailActions() takes as being in no room.
    if (_state.call) callRoom = _state.call->room;
    auto* actions = new QWidget(content);
    auto* row = new FlowLayout(actions, 8, 8);
    row->setContentsMargins(0, 12, 0, 0);
    QPointer<LfgSessionScreen> self(this);
    for (const LfgAction& a : lfgDetailActions(e, roles, _busy, callRoom)) {
        // Stays null for a key that no branch below knows, and such an action gets no button. A
        // new key in lfgDetailActions() therefore needs its own branch here.
        QPushButton* b = nullptr;
        if (a.key == QLatin1String("lfg-join")) {
            b = button(a, "filled", actions);
            connect(b, &QPushButton::clicked, this, [self] {
                if (self)
                    self->act(QStringLiteral("join"), QJsonObject{{"state", "joined"}}, false);
            });
        } else if (a.key == QLatin1String("lfg-interested")) {
            b = button(a, "outlined", actions);
            connect(b, &QPushButton::clicked, this, [self] {
                if (self)
                    self->act(QStringLiteral("join"), QJsonObject{{"state", "interested"}}, false);
            });
        } else if (a.key == QLatin1String("lfg-leave")) {
            b = button(a, "outlined", actions);
            connect(b, &QPushButton::clicked, this, [self] {
                if (self) self->act(QStringLiteral("leave"), std::nullopt, false);
            });
        } else if (a.key == QLatin1String("lfg-voice")) {
            b = button(a, "filled", actions, QStringLiteral("volume_up"), palette::onAccent);
            // Copied out of the session, because e refers to a local of this build that is gone by
            // the time of the click. The link further down is copied for the same reason.
            const QString name = e.roomName;
            connect(b, &QPushButton::clicked, this, [self, &state, name] {
                if (self) joinQuietly(self, state, name);
            });
        } else if (a.key == QLatin1String("lfg-invite")) {
            b = button(a, "outlined", actions, QStringLiteral("person_add"));
            connect(b, &QPushButton::clicked, this, [self] {
                if (self) self->invite();
            });
        } else if (a.key == QLatin1String("lfg-channel")) {
            b = button(a, "outlined", actions, QStringLiteral("tag"));
            connect(b, &QPushButton::clicked, this, [self, &state] {
                if (self) openLfgChannel(self, state);
            });
        } else if (a.key == QLatin1String("lfg-copy-link")) {
            b = button(a, "text", actions);
            const QString url = e.url;
            connect(b, &QPushButton::clicked, this, [self, url] {
                if (self) copyText(self, url, QStringLiteral("Link copied"));
            });
        }
        if (b) row->addWidget(b);
    }
    c->addWidget(actions);
    // Stands in for the voice button when voice is wanted but no room is named. With a room there
    // is no note, even for those who are not in yet and so see no voice button.
    if (e.roomName.isEmpty() && e.voice) {
        QLabel* note =
            lfgText(QStringLiteral("Voice chat is planned: pick a voice channel together in "
                                   "the Zendrel."),
                    grey, 13, content);
        note->setObjectName(QStringLiteral("lfg-voice-note"));
        c->addWidget(note);
    }
    const QList<LfgAction> manage = lfgManageActions(e, roles, _busy);
    if (!manage.isEmpty()) {
        QLabel* heading = lfgHeading(
            roles.host ? QStringLiteral("Your session") : QStringLiteral("Moderator"), content);
        heading->setObjectName(QStringLiteral("lfg-manage-heading"));
        c->addWidget(heading);
        auto* box = new QWidget(content);
        auto* m = new FlowLayout(box, 8, 8);
        m->setContentsMargins(0, 0, 0, 0);
        for (const LfgAction& a : manage) {
            QPushButton* b = button(a, "outlined", box);
            if (a.key == QLatin1String("lfg-edit")) {
                connect(b, &QPushButton::clicked, this, [self] {
                    if (!self) return;
                    // The session is read again at the click, so the form starts from what the
                    // state holds then and not from what was drawn. If it has gone meanwhile, no
                    // form opens.
                    if (const std::optional<LfgSession> now =
                            self->_state.lfgSessionModel(self->_id))
                        pushLfgForm(self, *now);
                });
            } else if (a.key == QLatin1String("lfg-complete")) {
                connect(b, &QPushButton::clicked, this, [self] {
                    if (self) self->act(QStringLiteral("complete"), std::nullopt, true);
                });
            } else {
                // This branch takes every key other than edit and complete and binds it to
                // cancelling. An action added to lfgManageActions() needs a branch of its own
                // above, or its button would cancel the session.
                b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }")
                                     .arg(rgbaCss(red)));
                connect(b, &QPushButton::clicked, this, [self] {
                    if (self) self->cancelSession();
                });
            }
            m->addWidget(b);
        }
        c->addWidget(box);
    }
    c->addStretch(1);
    _scroll->setWidget(content);
    _content = content;
    // Has to come after setWidget(). The scroll bar keeps the value within its own range, so a
    // position beyond shorter content ends at the bottom.
    _scroll->verticalScrollBar()->setValue(scrolled);
}

// Takes this screen's own route off the navigator that holds it, and does nothing when there is no
// navigator around it.
void LfgSessionScreen::close() {
    if (PageNavigator* nav = PageNavigator::of(this)) nav->removeRoute(this);
}

// Sends one action on a session and reports a failure itself, so callers just have to tell a
// result from none. It reaches the screen solely through the guarded pointer and gets the rest as
// arguments, which lets it run on after the screen has gone. The id, action and body come by
// value: the coroutine keeps its own copies across the wait.
QCoro::Task<std::optional<QJsonObject>> LfgSessionScreen::request(AppState& state,
                                                                  QPointer<LfgSessionScreen> screen,
                                                                  QPointer<QWidget> toastAt,
                                                                  qint64 id, QString action,
                                                                  std::optional<QJsonObject> body) {
    // Busy is part of what rebuild() compares, so setting it redraws the buttons switched off. It
    // is cleared again after the wait, on failure too, provided the screen is still there.
    if (screen) {
        screen->_busy = true;
        screen->requestRebuild();
    }
    const LfgAnswer got =
        co_await lfgSessionCall(state, QByteArray("POST"), QJsonValue(id), action, body);
    if (screen) {
        screen->_busy = false;
        screen->requestRebuild();
    }
    if (const std::optional<QString>& error = got.second) {
        toastOutcome(screen, toastAt, *error);
        co_return std::nullopt;
    }
    // An answer without an object becomes an empty one, since an empty optional means failure to
    // the callers.
    co_return got.first.value_or(QJsonObject());
}

// Used for actions that need no question first. The busy check drops a second click: a QCoro task
// starts running when it is called, so request() has set _busy before act() first gives up
// control. The screen closes only after a success, so after a failure it stays up with its buttons
// back.
QCoro::Task<> LfgSessionScreen::act(QString action, std::optional<QJsonObject> body,
                                    bool closeWhenDone) {
    if (_busy) co_return;
    QPointer<LfgSessionScreen> self(this);
    const std::optional<QJsonObject> done =
        co_await request(_state, self, nullptr, _id, action, body);
    if (done && closeWhenDone && self) self->close();
}

QCoro::Task<> LfgSessionScreen::cancelSession() {
    QPointer<LfgSessionScreen> self(this);
    // The state and the id are taken out before the question, as after the wait this object may no
    // longer exist. From then on the code works with these locals and with self.
    AppState& state = _state;
    const qint64 id = _id;
    // Where the outcome shows should the screen go while the question is up.
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    ConfirmOptions options;
    options.confirm = QStringLiteral("Cancel session");
    options.cancel = QStringLiteral("Keep it");
    options.danger = true;
    const QString title = QStringLiteral("Cancel this session?");
    const QString text = QStringLiteral("Everyone who said they were coming is told.");
    const bool yes = co_await askConfirm(this, title, text, options);
    if (!yes) co_return;
    // A yes is sent even when the screen went meanwhile.
    const std::optional<QJsonObject> done =
        co_await request(state, self, layer, id, QStringLiteral("cancel"), std::nullopt);
    if (done && self) self->close();
}

// Offers the friends who are not yet in the session, waits for the dialog and sends the ids
// ticked. Nothing is sent if the session is gone, no friend is left to ask, the dialog is not
// confirmed or nobody is ticked.
QCoro::Task<> LfgSessionScreen::invite() {
    const std::optional<LfgSession> e = _state.lfgSessionModel(_id);
    if (!e) co_return;
    QSet<qint64> inIt;
    // Without a participant list nobody counts as being in it, and all friends are offered. People
    // without an id cannot be matched to a friend and are passed over.
    for (const LfgPerson& p : e->participants.value_or(QList<LfgPerson>())) {
        if (p.id) inIt.insert(*p.id);
    }
    QList<Friend> candidates;
    for (const Friend& f : _state.friends.friends) {
        if (!inIt.contains(f.userId)) candidates.append(f);
    }
    if (candidates.isEmpty()) {
        _toast(this, _state.friends.friends.isEmpty()
                         ? QStringLiteral("Add some friends first: Home > Friends.")
                         : QStringLiteral("All your friends are in it already."));
        co_return;
    }
    // The dialog: one tick row per friend, Invite only while someone is ticked.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("lfg-invite-dialog"));
    body->setFixedWidth(360);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 22, 24, 16);
    col->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Invite friends"), body);
    heading->setFont(faceFont(outfitFamilies, 18, QFont::Bold));
    col->addWidget(heading);
    col->addWidget(lfgText(QStringLiteral("They get a notice with the game and the time. Only your "
                                          "friends can be invited."),
                           grey, 13, body));
    // Shared between the tick boxes and this coroutine. The dialog's widgets cannot be asked once
    // it has closed, so the choice has to live outside them.
    auto chosen = std::make_shared<QList<qint64>>();
    auto* send =
        sheetButton(QStringLiteral("lfg-invite-send"), QStringLiteral("Invite"), "filled", body);
    send->setEnabled(false);
    for (const Friend& f : candidates) {
        auto* tick =
            new QCheckBox(f.fullName.isEmpty() ? _state.nameOf(f.userId) : f.fullName, body);
        tick->setObjectName(QStringLiteral("lfg-invite-") + QString::number(f.userId));
        const qint64 id = f.userId;
        connect(tick, &QCheckBox::toggled, body, [chosen, send, id](bool on) {
            // Taking the id out first keeps it in the list at most once, whatever the order of the
            // toggles. Ids end up in the order they were ticked.
            chosen->removeAll(id);
            if (on) chosen->append(id);
            send->setEnabled(!chosen->isEmpty());
        });
        col->addWidget(tick);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel =
        sheetButton(QStringLiteral("lfg-invite-cancel"), QStringLiteral("Cancel"), "text", body);
    connect(cancel, &QPushButton::clicked, body, [body] { closeSheet(body, false); });
    connect(send, &QPushButton::clicked, body, [body] { closeSheet(body, true); });
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    col->addLayout(buttons);

    // Everything needed after the dialog is taken out now; past the wait this may not be used
    // without checking self.
    QPointer<LfgSessionScreen> self(this);
    AppState& state = _state;
    const qint64 sessionId = _id;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    Answer answer = showDialog(this, body);
    const QVariant closed = co_await answer;
    // Invite answers true and Cancel false, and an invalid answer counts as a no as well. The
    // empty list is tested here too, besides the button being switched off for it.
    if (!closed.isValid() || !closed.toBool() || chosen->isEmpty()) co_return;
    // Those ticked are invited even when the screen went while the dialog was up.
    QJsonArray ids;
    for (qint64 id : *chosen) ids.append(id);
    const std::optional<QJsonObject> payload = QJsonObject{{"user_ids", ids}};
    const std::optional<QJsonObject> result =
        co_await request(state, self, layer, sessionId, QStringLiteral("invite"), payload);
    if (!result) co_return;
    // The number comes from the answer and not from the ticks: with three ticked and two counted
    // in the answer, the text says 2.
    const qsizetype n = LfgChanged::fromJson(*result).invited;
    const QString told = n == 0   ? QStringLiteral("They had been invited already.")
                         : n == 1 ? QStringLiteral("Invited 1 friend.")
                                  : QStringLiteral("Invited %1 friends.").arg(n);
    toastOutcome(self, layer, told);
}

// ---- The form --------------------------------------------------------------------------

qint64 lfgTonight(qint64 nowMs) {
    // Gives 20:00 local time of the current day, until 20 minutes before it: at 19:39 that is
    // today's time, while from 19:40 on 24 hours are added. syncWhen() uses the same function for
    // its label, so the chip and the time it sets agree.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime);
    const QDateTime eight(now.date(), QTime(20, 0), Qt::LocalTime);
    const qint64 at = eight.toMSecsSinceEpoch();
    return nowMs >= at - 20 * 60000 ? at + 86400000 : at;
}

std::optional<qint64> lfgCapacity(const QString& text) {
    // There are three outcomes: empty or blank text gives 0, which stands for no limit; a whole
    // number gives itself; other text gives nothing. send() relies on that last case to stop with
    // an error.
    const QString t = trimWhite(text);
    if (t.isEmpty()) return 0;
    return parseInteger(t);
}

QList<QPair<QString, QJsonValue>> lfgFormFields(const LfgFormValues& v) {
    // A missing number is sent as null and its key stays in the body, so a change can tell "no
    // start time" apart from "not mentioned".
    const auto orNull = [](const std::optional<qint64>& n) {
        return n ? QJsonValue(*n) : QJsonValue();
    };
    // Some fields follow from others. Voice is true exactly when a room is chosen, and "weekly"
    // goes out only with the event switch on and a start time set: with weekly ticked and the
    // event switch off again, repeat is sent empty. The game is not trimmed here, as values() has
    // done that for a typed one.
    return {
        {QStringLiteral("game"), v.game},
        {QStringLiteral("server_slug"), v.serverSlug.value_or(QString())},
        {QStringLiteral("title"), trimWhite(v.title)},
        {QStringLiteral("starts_at"), orNull(v.start)},
        {QStringLiteral("duration_min"), orNull(v.length)},
        {QStringLiteral("capacity"), v.capacity},
        {QStringLiteral("voice_room"), v.voiceRoom},
        {QStringLiteral("voice"), !v.voiceRoom.isEmpty()},
        {QStringLiteral("beginners"), v.beginners},
        {QStringLiteral("visibility"),
         v.isPublic ? QStringLiteral("public") : QStringLiteral("members")},
        {QStringLiteral("kind"), v.event ? QStringLiteral("event") : QStringLiteral("session")},
        {QStringLiteral("repeat"),
         v.event && v.weekly && v.start ? QStringLiteral("weekly") : QString()},
        {QStringLiteral("description"), trimWhite(v.description)},
        {QStringLiteral("requirements"), trimWhite(v.requirements)},
        {QStringLiteral("join_info"), trimWhite(v.joinInfo)},
    };
}

// The rows of the length box are these entries in this order, and the box's index is used directly
// as an index into the list. The entry with 0 stands for no length and has to stay first, because
// rebuild() falls back on index 0.
const QList<QPair<qint64, QString>> LfgEditScreen::lengths = {
    {0, QStringLiteral("Not sure (listed for three hours)")},
    {60, QStringLiteral("About an hour")},
    {120, QStringLiteral("About two hours")},
    {180, QStringLiteral("About three hours")},
    {240, QStringLiteral("About four hours")},
    {360, QStringLiteral("About six hours")},
};

// Makes the widgets once; after that they stay, and rebuild() updates them. The start values are
// filled in at the end, when the widgets exist: from the session to change, else from the game
// given, else from the defaults of the fields.
LfgEditScreen::LfgEditScreen(AppState& state, std::optional<LfgSession> entry,
                             std::optional<QString> game, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _entry(std::move(entry)) {
    reads(aspect::community | aspect::channels | aspect::voiceRooms | aspect::session);
    setObjectName(QStringLiteral("lfg-form-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _page = new TitledPage(
        changing() ? QStringLiteral("Change session") : QStringLiteral("Start a session"), scroll,
        this);
    layout->addWidget(_page);
    _list = new QWidget;
    _list->setObjectName(QStringLiteral("lfg-form"));
    auto* c = new QVBoxLayout(_list);
    c->setSpacing(8);

    c->addWidget(lfgHeading(QStringLiteral("Which game?"), _list));
    _games = new QWidget(_list);
    // Gives the holder a layout from the start; syncGames() deletes it and makes its own when it
    // first fills in the chips.
    new QVBoxLayout(_games);
    _games->layout()->setContentsMargins(0, 0, 0, 0);
    c->addWidget(_games);
    _other =
        oneLine(QStringLiteral("lfg-game-other"), QStringLiteral("Or another game"), 60, _list);
    c->addWidget(_other);
    // textEdited reports typing but not setText() or clear(). That matters because a game chip
    // sets _slug and then clears this field, which must not drop the slug again. Typing does drop
    // it, since a typed name belongs to no server.
    connect(_other, &QLineEdit::textEdited, this, [this] {
        _slug.reset();
        requestRebuild();
    });

    c->addWidget(lfgHeading(QStringLiteral("When?"), _list));
    _when = new QWidget(_list);
    auto* whenFlow = new FlowLayout(_when, 8, 6);
    whenFlow->setContentsMargins(0, 0, 0, 0);
    // The chips are made without text; syncWhen() finds them by these object names and labels
    // them. A key changed here has to be changed there too.
    for (const char* k : {"now", "hour", "tonight", "pick"}) {
        QPushButton* chip =
            choiceChip(QStringLiteral("lfg-when-") + QLatin1String(k), QString(), _when);
        const QString key = QLatin1String(k);
        connect(chip, &QPushButton::clicked, this, [this, key] {
            if (key == QLatin1String("pick"))
                pick();
            else
                choose(key);
        });
        whenFlow->addWidget(chip);
    }
    c->addWidget(_when);
    _whenText = lfgText({}, grey, 13, _list);
    _whenText->setObjectName(QStringLiteral("lfg-when-text"));
    c->addWidget(_whenText);

    c->addWidget(lfgHeading(QStringLiteral("What for? (optional)"), _list));
    _title = oneLine(QStringLiteral("lfg-title"), QString(), 80, _list);
    c->addWidget(_title);

    _moreButton =
        sheetButton(QStringLiteral("lfg-more"), QStringLiteral("More options"), "text", _list);
    _moreButton->setCheckable(true);
    _moreButton->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding-left: 0; }"));
    c->addSpacing(8);
    c->addWidget(_moreButton);
    QLabel* moreSub =
        lfgText(QStringLiteral("Places, voice channel, length, details, events"), grey, 12, _list);
    c->addWidget(moreSub);
    _more = new QWidget(_list);
    auto* m = new QVBoxLayout(_more);
    m->setContentsMargins(0, 4, 0, 0);
    m->setSpacing(8);
    m->addWidget(fieldLabel(QStringLiteral("The plan"), _more));
    _plan = multiLine(QStringLiteral("lfg-description"), QString(), 2, 5, 600, _more);
    m->addWidget(_plan);
    m->addWidget(fieldLabel(QStringLiteral("Places, you included"), _more));
    _places = oneLine(QStringLiteral("lfg-capacity"), QStringLiteral("Leave empty for no limit"), 0,
                      _more);
    // This is a hint for on-screen keyboards and does not stop other characters, so send() still
    // checks the text.
    _places->setInputMethodHints(Qt::ImhDigitsOnly);
    m->addWidget(_places);
    _placesError = lfgText({}, red, 12.5, _more);
    _placesError->setObjectName(QStringLiteral("lfg-capacity-error"));
    _placesError->hide();
    m->addWidget(_placesError);
    connect(_places, &QLineEdit::textEdited, this, [this] {
        _capacityError.reset();
        requestRebuild();
    });
    m->addWidget(fieldLabel(QStringLiteral("How long"), _more));
    _lengthBox = new QComboBox(_more);
    _lengthBox->setObjectName(QStringLiteral("lfg-length"));
    for (const auto& [minutes, label] : lengths) _lengthBox->addItem(label, minutes);
    // activated reports a choice by the user, not the setCurrentIndex() of rebuild(), so bringing
    // the box in line does not write back into the field. The voice channel box works the same
    // way.
    connect(_lengthBox, &QComboBox::activated, this, [this](int i) {
        const qint64 v = lengths.value(i).first;
        // The 0 of the first row becomes an empty value, which goes out as null.
        _length = v == 0 ? std::nullopt : std::optional<qint64>(v);
        requestRebuild();
    });
    m->addWidget(_lengthBox);
    m->addWidget(fieldLabel(QStringLiteral("Voice channel"), _more));
    _roomBox = new QComboBox(_more);
    _roomBox->setObjectName(QStringLiteral("lfg-room"));
    connect(_roomBox, &QComboBox::activated, this, [this](int i) {
        // Each row carries the room's name as its data, beside the title it shows. "None" carries
        // an empty string, which clears the room.
        _room = _roomBox->itemData(i).toString();
        requestRebuild();
    });
    m->addWidget(_roomBox);
    QPointer<LfgEditScreen> self(this);
    QWidget* beginners = _switchRow(
        QStringLiteral("lfg-beginners"), QStringLiteral("Beginners welcome"), QString(), true,
        [self](bool on) {
            if (self) self->_beginners = on;
        },
        _more);
    m->addWidget(beginners);
    QWidget* pub = _switchRow(
        QStringLiteral("lfg-public"), QStringLiteral("Show it on the website too"),
        QStringLiteral("Visitors see the game, the plan, the time and your "
                       "display name. Never who else is coming, or how to join."),
        false,
        [self](bool on) {
            if (self) self->_public = on;
        },
        _more);
    m->addWidget(pub);
    QWidget* event = _switchRow(
        QStringLiteral("lfg-event"), QStringLiteral("A community event"),
        QStringLiteral("Something planned for the whole community, like a "
                       "build night."),
        false,
        [self](bool on) {
            if (!self) return;
            self->_event = on;
            self->requestRebuild();
        },
        _more);
    m->addWidget(event);
    _weeklyRow = _switchRow(
        QStringLiteral("lfg-weekly"), QStringLiteral("Every week"),
        QStringLiteral("Set a time first."), false,
        [self](bool on) {
            if (!self) return;
            // Without a start time the wish is left as it is. rebuild() shows the switch off in
            // that case, and a weekly set earlier shows again once a time is chosen.
            if (self->_start) self->_weekly = on;
            self->requestRebuild();
        },
        _more);
    m->addWidget(_weeklyRow);
    m->addWidget(fieldLabel(QStringLiteral("What people need"), _more));
    _needs = multiLine(QStringLiteral("lfg-requirements"),
                       QStringLiteral("A mic, the DLC, level 20…"), 1, 1, 200, _more);
    m->addWidget(_needs);
    m->addWidget(fieldLabel(QStringLiteral("How to join"), _more));
    _join = multiLine(QStringLiteral("lfg-join-info"),
                      QStringLiteral("Only shown to people who are in. Don't put passwords here."),
                      1, 3, 300, _more);
    m->addWidget(_join);
    c->addWidget(_more);
    connect(_moreButton, &QPushButton::toggled, this, [this](bool on) {
        _moreOpen = on;
        requestRebuild();
    });
    // Turning the direction round puts the arrow icon to the right of the text; the style sheet
    // above keeps the text at the left edge.
    _moreButton->setLayoutDirection(Qt::RightToLeft);
    // _switchRow() hands back the whole row, so the switches are looked up by the object names
    // given above. One that is not found stays null, which is why each use is checked first.
    _beginnersSwitch = _more->findChild<QAbstractButton*>(QStringLiteral("lfg-beginners"));
    _publicSwitch = _more->findChild<QAbstractButton*>(QStringLiteral("lfg-public"));
    _eventSwitch = _more->findChild<QAbstractButton*>(QStringLiteral("lfg-event"));
    _weeklySwitch = _more->findChild<QAbstractButton*>(QStringLiteral("lfg-weekly"));
    _weeklySub = nullptr;
    // The line under the weekly switch is found by its text, so this string must match the one
    // given to _switchRow() above. If they differ, _weeklySub stays null and rebuild() no longer
    // changes the line.
    for (QLabel* l : _weeklyRow->findChildren<QLabel*>()) {
        if (l->text() == QLatin1String("Set a time first.")) _weeklySub = l;
    }

    _errorLine = lfgText({}, red, 13.5, _list);
    _errorLine->setObjectName(QStringLiteral("lfg-form-error"));
    c->addWidget(_errorLine);
    _save = sheetButton(QStringLiteral("lfg-save"), QString(), "filled", _list);
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    c->addSpacing(6);
    c->addWidget(_save);
    QLabel* note =
        lfgText(QStringLiteral("One line goes in the looking-for-group channel. Nobody is pinged."),
                grey, 12.5, _list);
    note->setAlignment(Qt::AlignCenter);
    c->addWidget(note);
    c->addStretch(1);
    scroll->setWidget(_list);

    // Start.
    if (_entry) {
        const LfgSession& e = *_entry;
        if (e.serverSlug) _slug = e.serverSlug;
        _game = e.game;
        // A game without a server goes into the free text field, from where values() reads it. One
        // with a server stays in _game and is shown by its chip.
        if (!_slug) _other->setText(_game);
        _title->setText(e.title);
        _plan->setPlainText(e.description);
        _needs->setPlainText(e.requirements);
        _join->setPlainText(e.joinInfo);
        // 0 means no limit and leaves the field empty, which lfgCapacity() reads as 0 again, so
        // saving without a change keeps it.
        if (e.capacity >= 1) _places->setText(QString::number(e.capacity));
        _start = e.startsAt;
        // A stored start time counts as a picked one, so the last chip shows it. Without one the
        // session is shown as "Now".
        _mode = _start ? QStringLiteral("set") : QStringLiteral("now");
        _length = e.durationMin;
        _room = e.roomName;
        _beginners = e.beginners;
        _public = e.visibility == QLatin1String("public");
        _event = e.kind == QLatin1String("event");
        _weekly = e.repeat == QLatin1String("weekly");
        // Opened at once, so that someone changing a session sees the places, room and other
        // values that will be sent along.
        _moreOpen = true;
    } else if (game) {
        // The given name is looked up without regard to case. A hosted match takes over the list's
        // spelling and its server: "CHESS" with "Chess" in the list gives _game "Chess" and that
        // entry's slug. A match among the other games keeps the name as given, and its chip is
        // marked. With no match at all the name goes into the free text field.
        bool known = false;
        for (const LfgGame& h : _state.lfgHostedModels()) {
            const QString& name = h.name;
            if (name.compare(*game, Qt::CaseInsensitive) == 0) {
                if (!known) {
                    _slug = h.serverSlug;
                    _game = name;
                }
                known = true;
                break;
            }
        }
        if (!known) _game = *game;
        for (const LfgGame& o : _state.lfgOtherModels()) {
            if (o.name.compare(*game, Qt::CaseInsensitive) == 0) known = true;
        }
        if (!known) _other->setText(*game);
    }
    _moreButton->setChecked(_moreOpen);
    // The rows were made with fixed starting positions and take the real values here. The weekly
    // switch is missing from this list because it also depends on the start time; rebuild() sets
    // it.
    if (_beginnersSwitch) _beginnersSwitch->setChecked(_beginners);
    if (_publicSwitch) _publicSwitch->setChecked(_public);
    if (_eventSwitch) _eventSwitch->setChecked(_event);
}

LfgEditScreen::~LfgEditScreen() = default;

// Writes the fields into the widgets. The texts the user types are not written back, just the
// title's placeholder, so a rebuild in the middle of typing disturbs neither the text nor the
// cursor.
void LfgEditScreen::rebuild() {
    _list->layout()->setContentsMargins(_pagePadding(this, 16) + QMargins(0, -12, 0, 8));
    syncGames();
    syncWhen();
    const QString other = trimWhite(_other->text());
    // Chooses the game in the same order as values(): one on a server first, then the typed name,
    // then _game. With none of them the hint reads "Anyone for a game?".
    const QString hintGame =
        _slug || other.isEmpty() ? (_game.isEmpty() ? QStringLiteral("a game") : _game) : other;
    _title->setPlaceholderText(QStringLiteral("Anyone for ") + hintGame + u'?');
    _more->setVisible(_moreOpen);
    _moreButton->setIcon(QIcon(
        Icon::pixmap(_moreOpen ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 18,
                     QColor::fromRgba(green), 2)));
    // How long.
    int lengthAt = 0;
    for (int i = 0; i < lengths.size(); ++i) {
        if (_length && lengths[i].first == *_length) lengthAt = i;
    }
    _lengthBox->setCurrentIndex(lengthAt);
    // Voice channel: the network's rooms, in the state's order. The list is
    // refilled only when they change (refilling resets what it shows).
    QList<std::pair<QString, QString>> rooms{{QStringLiteral("None"), QString()}};
    for (const VoiceRoom& r : _state.voiceRooms) {
        if (r.serverSlug != lfgNetworkSlug) continue;
        // A room without a title, or with an empty one, is listed under its own name.
        rooms.append({r.title && !r.title->isEmpty() ? *r.title : r.room, r.room});
    }
    // The count is compared first, then title and room name row by row up to the first difference.
    // A renamed room or a new order thus refills the box too.
    bool same = _roomBox->count() == rooms.size();
    for (qsizetype i = 0; same && i < rooms.size(); ++i) {
        same = _roomBox->itemText(int(i)) == rooms[i].first &&
               _roomBox->itemData(int(i)).toString() == rooms[i].second;
    }
    if (!same) {
        _roomBox->clear();
        for (const auto& [title, room] : rooms) _roomBox->addItem(title, room);
    }
    // Row 0 is "None" and is shown when no room is chosen or the chosen one is not in the list.
    // _room itself is not changed here.
    int roomAt = 0;
    for (qsizetype i = 1; i < rooms.size(); ++i) {
        if (!_room.isEmpty() && rooms[i].second == _room) roomAt = int(i);
    }
    if (_roomBox->currentIndex() != roomAt) _roomBox->setCurrentIndex(roomAt);
    _weeklyRow->setVisible(_event);
    if (_weeklySwitch) {
        // Shown on only with a start time, while _weekly keeps the wish. Clearing the time and
        // setting another one brings the switch back as it was.
        _weeklySwitch->setChecked(_weekly && _start);
        _weeklySwitch->setEnabled(_start.has_value());
    }
    if (_weeklySub)
        _weeklySub->setText(_start ? QStringLiteral("Same day and time each week.")
                                   : QStringLiteral("Set a time first."));
    _placesError->setText(_capacityError.value_or(QString()));
    _placesError->setVisible(_capacityError.has_value());
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
    _save->setEnabled(!_saving);
    _save->setText(_saving      ? QStringLiteral("…")
                   : changing() ? QStringLiteral("Save changes")
                                : QStringLiteral("Start session"));
}

// Keeps the chips in line with the state's two game lists and with the choice. A chip counts as
// chosen when nothing is typed and both name and server match: a game listed under both headings
// has two chips of the same name, and the slug decides which of them is marked.
void LfgEditScreen::syncGames() {
    const auto chosen = [this](const QString& name, const std::optional<QString>& slug) {
        return trimWhite(_other->text()).isEmpty() &&
               name.compare(_game, Qt::CaseInsensitive) == 0 && slug == _slug;
    };
    GamesListed listed{_state.lfgHostedModels(), _state.lfgOtherModels()};
    if (_games->layout() && listed == _gamesListed) {
        // The same games: the chips stay, only which one is chosen moves.
        for (QPushButton* chip : _games->findChildren<QPushButton*>()) {
            const QVariant slug = chip->property("slug");
            chip->setChecked(
                chosen(chip->property("game").toString(),
                       slug.isValid() ? std::optional(slug.toString()) : std::nullopt));
        }
        return;
    }
    _gamesListed = listed;
    // A widget holds one layout at a time, so the old one has to be gone before the new one is
    // made. The boxes with the chips go by deleteLater() instead, so a chip whose click is still
    // being handled is not destroyed under it.
    delete _games->layout();
    for (QWidget* w : _games->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->deleteLater();
    auto* col = new QVBoxLayout(_games);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    const auto group = [&](const QList<LfgGame>& games, bool hosted) {
        auto* box = new QWidget(_games);
        auto* flow = new FlowLayout(box, 8, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const LfgGame& g : games) {
            const QString name = g.name;
            const std::optional<QString> slug =
                hosted ? std::optional<QString>(g.serverSlug) : std::nullopt;
            QPushButton* chip = choiceChip(QStringLiteral("lfg-game-") + name, name, box);
            chip->setProperty("game", name);
            // Games played elsewhere leave the property unset. The short path above reads that as
            // an invalid variant and turns it back into an empty slug.
            if (slug) chip->setProperty("slug", *slug);
            chip->setChecked(chosen(name, slug));
            connect(chip, &QPushButton::clicked, this, [this, name, slug] {
                _slug = slug;
                _game = name;
                // values() and the marking both prefer typed text over a chip without a server, so
                // text left here would win over the game just clicked.
                _other->clear();
                requestRebuild();
            });
            flow->addWidget(chip);
        }
        col->addWidget(box);
    };
    if (!_state.lfgHosted.isEmpty()) {
        col->addWidget(lfgText(QStringLiteral("On a Zendrel server"), grey, 12.5, _games));
        group(listed.hosted, true);
    }
    col->addWidget(
        lfgText(QStringLiteral("Played elsewhere (the Zendrel only gets the group together)"), grey,
                12.5, _games));
    group(listed.other, false);
}

void LfgEditScreen::syncWhen() {
    const qint64 now = _state.clock.nowMs();
    const qint64 tonight = lfgTonight(now);
    // lfgTonight() lies at most a day ahead, so comparing the day of the month is enough to tell
    // today from tomorrow. From 19:40 on the label reads "Tomorrow 20:00".
    const bool today = QDateTime::fromMSecsSinceEpoch(tonight, Qt::LocalTime).date().day() ==
                       QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).date().day();
    const QString labels[] = {
        QStringLiteral("Now"), QStringLiteral("In an hour"),
        today ? QStringLiteral("Tonight 20:00") : QStringLiteral("Tomorrow 20:00"),
        _mode == QLatin1String("set") && _start ? lfgTime(*_start)
                                                : QStringLiteral("Pick a time…")};
    // In the same order as labels, and with the same keys as the chips made in the constructor.
    const char* const keys[] = {"now", "hour", "tonight", "pick"};
    for (int i = 0; i < 4; ++i) {
        auto* chip =
            _when->findChild<QPushButton*>(QStringLiteral("lfg-when-") + QLatin1String(keys[i]));
        if (!chip) continue;
        chip->setText(labels[i]);
        // The last chip is called "pick" but its mode is "set", because the mode changes once a
        // time has been picked and not when the dialog opens.
        chip->setChecked(i == 3 ? _mode == QLatin1String("set") : _mode == QLatin1String(keys[i]));
    }
    _whenText->setVisible(_start.has_value());
    if (_start)
        _whenText->setText(lfgTime(*_start) +
                           QStringLiteral(", your time. Everyone sees it in their own."));
}

// The time is fixed at the click and not when the form is sent: "In an hour" pressed at 18:10
// stays 19:10, even if the form is saved at 18:25. "Now" clears the start, which goes out as null.
void LfgEditScreen::choose(const QString& mode) {
    const qint64 now = _state.clock.nowMs();
    _mode = mode;
    if (mode == QLatin1String("hour"))
        _start = now + 3600000;
    else if (mode == QLatin1String("tonight"))
        _start = lfgTonight(now);
    else
        _start.reset();
    requestRebuild();
}

void LfgEditScreen::pickTime(qint64 startMs) {
    _mode = QStringLiteral("set");
    _start = startMs;
    requestRebuild();
}

// Asks for the day and then for the time, in two dialogs. The form changes only in the last step,
// so cancelling either dialog leaves the earlier choice as it was.
QCoro::Task<> LfgEditScreen::pick() {
    const qint64 now = _state.clock.nowMs();
    // Starts from the time already chosen, or from an hour ahead when there is none.
    const QDateTime initial =
        QDateTime::fromMSecsSinceEpoch(_start.value_or(now + 3600000), Qt::LocalTime);
    QPointer<LfgEditScreen> self(this);
    // The day.
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("lfg-date"));
    calendar->setMinimumDate(QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).date());
    // 7776000000 ms are 90 days, so days from today to 90 days ahead can be picked.
    calendar->setMaximumDate(
        QDateTime::fromMSecsSinceEpoch(now + 7776000000LL, Qt::LocalTime).date());
    calendar->setSelectedDate(initial.date());
    Answer dayAnswer = _pickerDialog(this, QStringLiteral("lfg-date"), calendar,
                                     [calendar] { return QVariant(calendar->selectedDate()); });
    const QVariant day = co_await dayAnswer;
    // The screen may have gone while the dialog was up, so self is checked before it is used as
    // the place for the second one. An invalid day means that the first dialog was not confirmed.
    if (!self || !day.isValid()) co_return;
    // The time.
    auto* time = new QTimeEdit(initial.time());
    time->setObjectName(QStringLiteral("lfg-time"));
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    Answer timeAnswer = _pickerDialog(self, QStringLiteral("lfg-time"), time,
                                      [time] { return QVariant(time->time()); });
    const QVariant picked = co_await timeAnswer;
    if (!self || !picked.isValid()) co_return;
    const QTime t = picked.toTime();
    // Just the hour and minute are taken over. A suggestion that began as 19:10:42 becomes
    // 19:10:00.
    const QDateTime at(day.toDate(), QTime(t.hour(), t.minute()), Qt::LocalTime);
    pickTime(at.toMSecsSinceEpoch());
}

// Gathers the fields and the typed texts as they stand. Places that are no whole number come out
// as 0 here, the same as no limit, so send() checks that text itself before using the result.
LfgFormValues LfgEditScreen::values() const {
    LfgFormValues v;
    const QString other = trimWhite(_other->text());
    v.game = _slug ? _game : !other.isEmpty() ? other : _game;
    v.serverSlug = _slug;
    v.title = _title->text();
    v.start = _start;
    v.length = _length;
    v.capacity = lfgCapacity(_places->text()).value_or(0);
    v.voiceRoom = _room;
    v.beginners = _beginners;
    v.isPublic = _public;
    v.event = _event;
    v.weekly = _weekly;
    v.description = _plan->toPlainText();
    v.requirements = _needs->toPlainText();
    v.joinInfo = _join->toPlainText();
    return v;
}

// The check against a second request sits here and not in send(), so a save has to start from this
// method.
void LfgEditScreen::save() {
    if (_saving) return;
    send();
}

QCoro::Task<> LfgEditScreen::send() {
    const LfgFormValues v = values();
    // Both checks return before _saving is set, so the button stays usable and the form keeps its
    // contents.
    if (v.game.isEmpty()) {
        _error = QStringLiteral("Pick a game, or type one.");
        requestRebuild();
        co_return;
    }
    // A places value that is no whole number would otherwise go out as "no limit".
    if (!lfgCapacity(_places->text())) {
        _capacityError = QStringLiteral("Places must be a whole number, or empty for no limit.");
        // The places field and its error line lie under "More options", so the section is opened
        // to bring the message into view.
        _moreOpen = true;
        _moreButton->setChecked(true);
        requestRebuild();
        co_return;
    }
    QJsonObject body;
    for (const auto& [key, value] : lfgFormFields(v)) body.insert(key, value);
    // Set before the request starts: rebuild() then switches the button off, and save() turns
    // further clicks away. Messages of an earlier try are cleared at the same time.
    _saving = true;
    _error.reset();
    _capacityError.reset();
    requestRebuild();
    const QByteArray method = changing() ? QByteArray("PATCH") : QByteArray("POST");
    // Made before the wait: no temporary of a branch lives across it.
    std::optional<QCoro::Task<LfgAnswer>> call;
    if (changing()) {
        const QJsonValue id(_entry->idText);
        call.emplace(lfgSessionCall(_state, method, id, QString(), body));
    } else {
        call.emplace(_state.lfgCall(method, QStringLiteral("/api/lfg"), body));
    }
    auto got = co_await loadFor(this, std::move(*call));
    // Has to come first after the wait, because the lines below use members of this screen, which
    // may have gone in the meantime.
    if (got.gone()) co_return;
    const std::optional<QString>& error = got->second;
    _saving = false;
    _error = error;
    requestRebuild();
    // After an error the form stays open with everything that was typed; _saving is already
    // cleared, so it can be sent again.
    if (error) co_return;
    // Comes before the route is removed, because the toast takes this screen as its place.
    _toast(this, changing()
                     ? QStringLiteral("Saved.")
                     : QStringLiteral("It's up. It shows in the looking-for-group channel too."));
    if (PageNavigator* nav = PageNavigator::of(this)) nav->removeRoute(this);
}

}  // namespace zendrel
