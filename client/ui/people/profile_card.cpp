/*
 * Shows a member's profile as a popover on a wide layout or a sheet on a narrow one, and runs the
 * actions offered there. Plain functions turn the state into buttons, labels and colours;
 * ProfileBody builds a frame of empty holders in _make(), and rebuild() fills them through _put(),
 * which remakes a part when the text describing it changes. Actions that stay on the card await
 * their result and toast it, while those that lead elsewhere go through closeThen(), which closes
 * the card before opening the next thing.
 */
#include "ui/people/profile_card.h"

#include "ui/common/home_routes.h"
#include "ui/common/kept_part.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/popover.h"
#include "ui/common/util.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/mod_view.h"
#include "ui/moderation/report_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zendrel {

namespace {

constexpr QRgb nameColour = 0xFFD6E6DD;

QString n(qint64 id) {
    return QString::number(id);
}

// False while there is no snapshot, so until one arrives a profile counts as someone else's, one's
// own included.
bool isMe(const AppState& state, qint64 userId) {
    return state.snapshot && state.snapshot->me.userId == userId;
}

// Tells a missing entry from one that holds a default value, which QHash::value() would not; the
// callers branch on whether a style or role exists at all. The value is copied out, so a later
// change of the map does not affect it.
template <typename T>
std::optional<T> entryOf(const QHash<qint64, T>& map, qint64 id) {
    const auto it = map.constFind(id);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

// The banner of the card form: a gradient strip with the avatar over its lower edge.
class _Banner : public QWidget {
public:
    // Takes the avatar over as its child, so the avatar is drawn on top of what paintEvent() fills
    // and is destroyed with the banner.
    _Banner(QColor colour, QWidget* avatar, QWidget* parent) : QWidget(parent), _colour(colour) {
        setObjectName(QStringLiteral("profile-banner"));
        // Room for the strip of 60 and the part of the avatar that hangs below it: the avatar runs
        // from 26 to 94, and the ring around it ends at 98.
        setFixedHeight(100);
        avatar->setParent(this);
        // A ring of the surface colour around the 68 avatar.
        avatar->move(20, 60 - 34);
    }

    void setColour(QColor colour) {
        // rebuild() calls this on each run, so an unchanged colour costs no repaint.
        if (colour == _colour) return;
        _colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, width(), 0);
        QColor from = _colour;
        from.setAlphaF(0.55f);
        QColor to = _colour;
        to.setAlphaF(0.20f);
        fill.setColorAt(0, from);
        fill.setColorAt(1, to);
        QPainterPath strip;
        // The rounded shape is made 12 taller than the strip, and the cut below takes the rows
        // from 60 to 72 away again. The top corners stay round, while the lower edge comes out
        // straight, because the lower curves of radius 11 begin at 61.
        strip.addRoundedRect(QRectF(0, 0, width(), 60 + 12), 11, 11);
        QPainterPath cut;
        cut.addRect(QRectF(0, 60, width(), 12));
        p.fillPath(strip.subtracted(cut), fill);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(palette::surface));
        // A disc 76 across from (16, 22). The avatar of 68 lies over its middle, as children paint
        // after their parent, so 4 of the disc show on each side as a ring.
        p.drawEllipse(QRectF(20 - 4, 60 - 34 - 4, 68 + 8, 68 + 8));
    }

private:
    QColor _colour;
};

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    monoStyle(11, QColor::fromRgba(palette::dim)).applyTo(label);
    return label;
}

// A part with a heading over a flow of chips (named key): the part, and the
// flow to fill, whose widget parents the chips.
std::pair<QWidget*, FlowLayout*> headedFlow(const QString& title, const QString& key,
                                            QWidget* parent) {
    auto* part = new QWidget(parent);
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(heading(title, part));
    auto* chips = new QWidget(part);
    chips->setObjectName(key);
    auto* flow = new FlowLayout(chips, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chips);
    return {part, flow};
}

// Used for the game and the status, which are free text: plain format shows markup as typed, and a
// long text wraps downwards instead of widening the card.
QLabel* line(const QString& text, QRgb colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(colour)}.applyTo(label);
    return label;
}

// A chip of a staff role in its colour, outlined in it.
QLabel* roleChip(const QString& role, QWidget* parent) {
    const QColor c = staffRoleColor(role);
    auto* chip = new QLabel(roleLabel(role), parent);
    chip->setObjectName(QStringLiteral("profile-staff-role"));
    chip->setStyleSheet(
        QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 6px;"
                       " padding: 1px 7px; font-size: 11px; font-weight: 600; }")
            .arg(c.name()));
    return chip;
}

// An empty kind or icon leaves that part of the button as it is. iconColour is read only together
// with an icon, which is why the staff buttons can pass 0.
QPushButton* button(const QString& key, const QString& label, const QString& kind,
                    const QString& icon, QRgb iconColour, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    if (!kind.isEmpty()) b->setProperty("kind", kind);
    if (!icon.isEmpty()) {
        b->setIcon(QIcon(Icon::pixmap(icon, 18, QColor::fromRgba(iconColour),
                                      parent ? parent->devicePixelRatioF() : 1.0)));
        b->setIconSize(QSize(18, 18));
    }
    return b;
}

void dangerLook(QPushButton* b) {
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }")
                         .arg(QColor::fromRgba(palette::red).name()));
}

// One row of the "More" menu: an icon of 18 and the label, 48 high.
QPushButton* menuEntry(const CardEntry& entry, const QString& icon, QWidget* parent) {
    // Red marks a dangerous entry in both label and icon; on the others the icon is more muted
    // than the label. Unlike button(), this reads the parent's pixel ratio without a check and so
    // needs a parent.
    const QRgb colour = entry.danger ? palette::red : palette::text;
    auto* row = new QPushButton(entry.label, parent);
    row->setObjectName(entry.key);
    row->setCursor(Qt::PointingHandCursor);
    row->setFixedHeight(48);
    row->setIcon(
        QIcon(Icon::pixmap(icon, 18, QColor::fromRgba(entry.danger ? palette::red : palette::muted),
                           parent->devicePixelRatioF())));
    row->setIconSize(QSize(18, 18));
    row->setStyleSheet(
        QStringLiteral(
            "QPushButton { text-align: left; border: none; border-radius: 0;"
            " padding: 0 16px; background: transparent; color: %1;"
            " font-weight: normal; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(61, 255, 160, 20); }")
            .arg(QColor::fromRgba(colour).name()));
    return row;
}

// The flag is for a key not named here, which among the keys of moreEntriesFor() is
// "profile-report" alone. A new menu entry needs its own line, or it gets the flag.
QString iconOf(const QString& key) {
    if (key == QLatin1String("profile-mention")) return QStringLiteral("alternate_email");
    if (key == QLatin1String("profile-copy-id")) return QStringLiteral("tag");
    if (key == QLatin1String("profile-copy-name")) return QStringLiteral("content_copy");
    if (key == QLatin1String("profile-block")) return QStringLiteral("block");
    if (key == QLatin1String("profile-unblock")) return QStringLiteral("lock_open");
    return QStringLiteral("flag");
}

// The operation of a friend button's action.
QCoro::Task<std::optional<QString>> _friendStep(AppState& state, const QString& action, qint64 id) {
    // Not a coroutine itself: it passes on the task the state returns. A request has a call of its
    // own, while "accept" and "remove" go to friendAction() as they are.
    if (action == QLatin1String("request")) return state.requestFriend(id);
    return state.friendAction(action, std::nullopt, id);
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------

QColor bannerColor(const std::optional<NameStyle>& style) {
    // The order matters: an owner rank is gold whatever rank colour its style carries. The accent
    // covers both a member without a style and a rank colour that yields no palette colour.
    if (!style) return QColor::fromRgba(palette::accent);
    if (isOwnerRank(*style)) return QColor::fromRgba(palette::gold);
    return paletteColor(style->rankColor).value_or(QColor::fromRgba(palette::accent));
}

// An owner by staff role whose style is the owner rank too gets no chip, since _rolesList() shows
// that rank's badge anyway. An owner with another rank or no style keeps the chip, and so does a
// moderator with the owner rank.
bool staffChipDue(const std::optional<QString>& staffRole, const std::optional<NameStyle>& style) {
    if (!staffRole || staffRole->isEmpty()) return false;
    return !(*staffRole == QLatin1String("owner") && style && isOwnerRank(*style));
}

// mid(0, 3) takes the first three of the showcase, or as many as there are. Two badges and five
// showcased ones give five chips, the member's own first.
QList<MemberBadge> cardBadges(const QList<MemberBadge>& badges,
                              const QList<MemberBadge>& showcase) {
    QList<MemberBadge> out = badges;
    out.append(showcase.mid(0, 3));
    return out;
}

// Maps the relation to one button: its action goes to _friendStep(), and its success text becomes
// the toast. "remove" serves both ending a friendship and withdrawing a request, so those two
// differ in key and wording only. A blocked member gets no button here, as unblocking is in the
// More menu. No relation and an unknown one both fall through to Add Friend.
std::optional<FriendButtonSpec> friendButtonFor(const std::optional<QString>& relation) {
    const QString r = relation.value_or(QString());
    if (r == QLatin1String("accepted")) {
        return FriendButtonSpec{QStringLiteral("profile-unfriend"),
                                QStringLiteral("Remove Friend"),
                                {},
                                false,
                                QStringLiteral("remove"),
                                QStringLiteral("%1 is no longer your friend.")};
    }
    if (r == QLatin1String("pending_in")) {
        return FriendButtonSpec{
            QStringLiteral("profile-accept"), QStringLiteral("Accept Friend Request"),
            QStringLiteral("check"),          true,
            QStringLiteral("accept"),         QStringLiteral("You and %1 are friends now.")};
    }
    if (r == QLatin1String("pending_out")) {
        return FriendButtonSpec{QStringLiteral("profile-cancel-request"),
                                QStringLiteral("Friend Request Sent: Cancel"),
                                QStringLiteral("hourglass_empty"),
                                false,
                                QStringLiteral("remove"),
                                QStringLiteral("Friend request cancelled.")};
    }
    if (r == QLatin1String("blocked")) return std::nullopt;
    return FriendButtonSpec{QStringLiteral("profile-add-friend"),
                            QStringLiteral("Add Friend"),
                            QStringLiteral("person_add"),
                            false,
                            QStringLiteral("request"),
                            QStringLiteral("Friend request sent to %1.")};
}

// Empty on one's own profile and for a viewer without modMe. rebuild() compares the key, label and
// danger mark of these entries to decide whether the buttons are remade, so whatever a button
// depends on has to show in one of them. The keys are matched again in _staffItems().
QList<CardEntry> staffButtonsFor(const AppState& state, qint64 userId) {
    QList<CardEntry> out;
    if (!state.modMe || isMe(state, userId)) return out;
    const QString name = state.nameOf(userId);
    const bool over = state.canActOn(userId);
    // A member without an entry gives an empty object, in which both contains() tests below fail:
    // they are offered Timeout and Ban. Only the presence of a key is looked at here, not its
    // value.
    const QJsonObject standing = state.memberStanding.value(userId);
    if (over && state.can(QStringLiteral("roles.grant"))) {
        out.append({QStringLiteral("profile-roles"),
                    QStringLiteral("Roles: ") + roleButtonLabel(state.modRoleOf(userId))});
    }
    // The one entry that does not ask for over: viewing the history is offered for members the
    // viewer cannot act on as well.
    if (state.can(QStringLiteral("history.view")))
        out.append({QStringLiteral("profile-modview"), QStringLiteral("Open in Mod View")});
    if (over && state.can(QStringLiteral("action.mute"))) {
        if (standing.contains(QLatin1String("timed_out_until")))
            out.append({QStringLiteral("profile-untimeout"), QStringLiteral("Remove Timeout")});
        else
            out.append(
                {QStringLiteral("profile-timeout"), QStringLiteral("Timeout ") + name, true});
    }
    if (over && state.can(QStringLiteral("action.kick")))
        out.append({QStringLiteral("profile-kick"), QStringLiteral("Kick ") + name, true});
    if (over && state.can(QStringLiteral("action.network_ban")) &&
        !standing.contains(QLatin1String("banned_until"))) {
        out.append({QStringLiteral("profile-ban"), QStringLiteral("Ban ") + name, true});
    }
    return out;
}

QList<CardEntry> moreEntriesFor(const AppState& state, qint64 userId) {
    // On one's own profile the two copy entries are all that is left: no mention, divider, block
    // or report.
    const bool other = !isMe(state, userId);
    QList<CardEntry> out;
    if (other && state.narrow)
        out.append({QStringLiteral("profile-mention"), QStringLiteral("Mention")});
    out.append({QStringLiteral("profile-copy-id"), QStringLiteral("Copy User ID")});
    out.append({QStringLiteral("profile-copy-name"), QStringLiteral("Copy Username")});
    if (other) {
        // An entry without a key is a divider; _moreMenu() draws a thin line for it and makes no
        // button.
        out.append({QString(), QString()});
        // A missing relation compares unequal to the text, so a member with no relation is offered
        // Block.
        if (state.friendStatusOf(userId) == QStringLiteral("blocked"))
            out.append({QStringLiteral("profile-unblock"), QStringLiteral("Unblock")});
        else
            out.append({QStringLiteral("profile-block"), QStringLiteral("Block"), true});
        out.append({QStringLiteral("profile-report"), QStringLiteral("Report User"), true});
    }
    return out;
}

// ---- The card ---------------------------------------------------------------------------------

ProfileBody::ProfileBody(AppState& state, qint64 userId, QWidget* caller, bool card,
                         QWidget* parent)
    : StateScreen(&state, parent), _state(state), _userId(userId), _caller(caller), _card(card) {
    reads(aspect::people | aspect::community | aspect::moderation | aspect::session | aspect::call |
          aspect::voiceRooms);
    setObjectName(QStringLiteral("profile-") + n(userId));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(0);
    // _content is still null here, so this first run builds the frame through _make() before it
    // fills it.
    rebuildNow();
}

// Updates the card in place. Each _put() gets a text made from what its part draws, and the part
// is remade only when that text differs. Something new drawn in a part therefore has to join its
// text, or the part keeps showing the old value.
void ProfileBody::rebuild() {
    AppState& state = _state;
    const qint64 id = _userId;
    const bool other = !isMe(state, id);
    // Whose profile it is decides which parts exist: the message button and the friend and staff
    // holders are for others only. The answer can change while the card is up, when a snapshot
    // arrives and the profile turns out to be one's own, and the content is then built anew.
    if (!_content || other != _other) _make(other);
    const std::optional<NameStyle> style = entryOf(state.nameStyles, id);
    // Null in the sheet form, which has no banner. The cast holds because _make() puts nothing but
    // a _Banner here.
    if (_banner) static_cast<_Banner*>(_banner)->setColour(bannerColor(style));
    _name->setName(state.nameOf(id));
    // The avatar's picture and presence, the name's style.
    refreshPeople(_content);

    const QString presence = state.presenceOf(id);
    _put(_presence, presence, [&] { return _presenceRow(presence, _presence.holder); });
    const QString game = state.liveGames.value(id);
    // An empty game makes no widget, and _put() hides the holder of a part without one.
    _put(_game, game, [&]() -> QWidget* {
        if (game.isEmpty()) return nullptr;
        QLabel* playing = line(QStringLiteral("Playing on ") + game, palette::accent, _game.holder);
        playing->setObjectName(QStringLiteral("profile-game"));
        return playing;
    });
    const auto status = state.statusOf(id);
    const QString said = status ? status->text : QString();
    _put(_status, said, [&]() -> QWidget* {
        if (said.isEmpty()) return nullptr;
        QLabel* text = line(said, palette::text, _status.holder);
        text->setObjectName(QStringLiteral("profile-status"));
        return text;
    });

    // The "-" keeps the first field filled for a member without a staff role, so the fields after
    // it stay in their places.
    QStringList roles{state.staffRoles.value(id, QStringLiteral("-"))};
    if (style) {
        roles << style->rankKey << style->rankLabel << style->rankColor
              << style->nameColor.value_or(QString()) << style->nameEffect.value_or(QString());
    }
    // A control character separates the fields, so that moving a letter from one field to the next
    // still changes the text: "ab", "c" and "a", "bc" would be the same if simply run together.
    _put(_roles, roles.join(QChar(0x1F)), [&] { return _rolesList(_roles.holder); });
    QStringList badges;
    for (const MemberBadge& b : cardBadges(state.badges.value(id), state.showcases.value(id)))
        badges << b.key << b.label << b.glyph << QString::number(b.color.value_or(0))
               << b.description;
    _put(_badges, badges.join(QChar(0x1F)), [&] { return _badgesRow(_badges.holder); });

    // On one's own card _make() leaves the friend and staff parts without a holder, so _put() must
    // not be reached for them.
    if (!other) return;
    // No relation is written as "-" and still goes through make, because such a member gets the
    // Add Friend button.
    _put(_friend, state.friendStatusOf(id).value_or(QStringLiteral("-")),
         [&] { return _friendButton(_friend.holder); });
    // The name is part of the text even where no label shows it, as with "Remove Timeout": the
    // buttons' handlers hold a copy of it for the dialogs, and a rename has to remake them.
    QStringList staff{state.nameOf(id)};
    for (const CardEntry& e : staffButtonsFor(state, id))
        staff << e.key << e.label << (e.danger ? QStringLiteral("!") : QString());
    _put(_staff, staff.join(QChar(0x1F)), [&] { return _staffItems(_staff.holder); });
}

// Reserves a place in the column, so that a part filled late still appears in its order. The
// spacing is the holder's own top margin and not a gap in the column, so it vanishes along with a
// hidden part.
ProfileBody::Part ProfileBody::_holder(QVBoxLayout* box, int spacing, QWidget* parent) {
    Part part;
    part.holder = new QWidget(parent);
    part.box = new QVBoxLayout(part.holder);
    part.box->setContentsMargins(0, spacing, 0, 0);
    part.box->setSpacing(0);
    part.holder->hide();
    box->addWidget(part.holder);
    return part;
}

// An unchanged text returns before make is called, so the widget shown survives the many rebuilds
// that do not concern it. Otherwise make builds the new widget, or answers null for a part with
// nothing to show, which hides the holder.
void ProfileBody::_put(Part& part, const QString& from, const std::function<QWidget*()>& make) {
    if (part.from == from) return;
    part.from = from;
    // A part that goes hands its focus to the fresh one's control of the same key.
    keepOrReplace(part.box, part.shown, make());
    part.holder->setVisible(part.shown != nullptr);
}

// Builds the frame and assigns fresh parts, so no part still points into the old content. The
// _put() calls that follow in rebuild() fill the new holders, which is why this has to run before
// them.
void ProfileBody::_make(bool other) {
    if (_content) {
        _box->removeWidget(_content);
        // deleteLater() leaves the old content alive until the event loop runs again, so it is
        // hidden now to keep it from showing beside the new one.
        _content->hide();
        _content->deleteLater();
    }
    _other = other;
    AppState& state = _state;
    const qint64 id = _userId;

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("profile-content"));
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* inner = new QWidget(content);
    auto* box = new QVBoxLayout(inner);
    box->setSpacing(0);

    // 1. Header.
    _banner = nullptr;
    if (_card) {
        // The banner makes this avatar its own child and places it, so the avatar is not added to
        // a layout as it is in the sheet form.
        auto* avatar = new PersonAvatar(id, state, 68, content);
        avatar->setObjectName(QStringLiteral("profile-avatar"));
        _banner = new _Banner(bannerColor(entryOf(state.nameStyles, id)), avatar, content);
        outer->addWidget(_banner);
        box->setContentsMargins(16, 6, 16, 16);
    } else {
        box->setContentsMargins(20, 20, 20, 20);
        auto* avatar = new PersonAvatar(id, state, 72, inner);
        avatar->setObjectName(QStringLiteral("profile-avatar"));
        box->addWidget(avatar);
        box->addSpacing(10);
    }
    outer->addWidget(inner);

    // 2. Name.
    _name = new StyledName(
        id, state.nameOf(id), state,
        TextStyle{faceFont(outfitFamilies, 20, QFont::ExtraBold), QColor::fromRgba(nameColour)},
        inner);
    _name->setObjectName(QStringLiteral("profile-name"));
    box->addWidget(_name);

    // 3. Presence, 4. game, 5. status, 6. roles and 7. badges: filled by rebuild().
    _presence = _holder(box, 4, inner);
    _game = _holder(box, 4, inner);
    _status = _holder(box, 4, inner);
    _roles = _holder(box, 14, inner);
    _badges = _holder(box, 14, inner);

    // 8. Actions.
    box->addSpacing(16);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    if (other) {
        auto* message = button(QStringLiteral("profile-message"), QStringLiteral("Send message"),
                               QStringLiteral("filled"), QStringLiteral("chat_bubble"),
                               palette::onAccent, inner);
        connect(message, &QPushButton::clicked, this, [this, &state, id] {
            // The inner lambda captures the state and the id but not this, because it runs after
            // the card has been closed.
            closeThen([&state, id](QWidget* caller) { openDmWith(caller, state, id); });
        });
        actions->addWidget(message, 1);
    } else {
        actions->addStretch(1);
    }
    auto* more = new IconButton(QStringLiteral("more_horiz"), 22, QColor::fromRgba(palette::muted),
                                QStringLiteral("More"), inner);
    more->setObjectName(QStringLiteral("profile-more"));
    connect(more, &QAbstractButton::clicked, this, [this, more] { _moreMenu(more); });
    actions->addWidget(more);
    box->addLayout(actions);

    // 9. Friendship and staff, for someone else: filled by rebuild().
    _friend = other ? _holder(box, 8, inner) : Part();
    _staff = other ? _holder(box, 12, inner) : Part();

    _box->addWidget(content);
    _content = content;
}

QWidget* ProfileBody::_presenceRow(const QString& presence, QWidget* parent) {
    auto* presenceRow = new QWidget(parent);
    presenceRow->setObjectName(QStringLiteral("profile-presence"));
    auto* pr = new QHBoxLayout(presenceRow);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->setSpacing(6);
    auto* dot = new QWidget(presenceRow);
    dot->setFixedSize(8, 8);
    // A radius of 4 on a box of 8 by 8 makes it a round dot.
    dot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px;").arg(presenceColor(presence).name()));
    pr->addWidget(dot, 0, Qt::AlignVCenter);
    // A presence other than "active" or "idle" reads Offline, whatever its text.
    const QString presenceText = presence == QLatin1String("active") ? QStringLiteral("Online")
                                 : presence == QLatin1String("idle") ? QStringLiteral("Idle")
                                                                     : QStringLiteral("Offline");
    auto* presenceLabel = line(presenceText, palette::muted, presenceRow);
    presenceLabel->setObjectName(QStringLiteral("profile-presence-text"));
    pr->addWidget(presenceLabel, 1);
    return presenceRow;
}

QWidget* ProfileBody::_rolesList(QWidget* parent) {
    const std::optional<NameStyle> style = entryOf(_state.nameStyles, _userId);
    const std::optional<QString> staffRole = entryOf(_state.staffRoles, _userId);
    const bool chip = staffChipDue(staffRole, style);
    // With neither a style nor a chip the whole part is left out, so no ROLES heading stands over
    // an empty row.
    if (!style && !chip) return nullptr;
    auto [part, flow] =
        headedFlow(QStringLiteral("ROLES"), QStringLiteral("profile-roles-list"), parent);
    QWidget* roles = flow->parentWidget();
    // staffChipDue() is false for a missing role, so staffRole holds a value whenever chip is
    // true.
    if (chip) flow->addWidget(roleChip(*staffRole, roles));
    if (style) flow->addWidget(new RankBadge(*style, roles));
    return part;
}

QWidget* ProfileBody::_badgesRow(QWidget* parent) {
    const QList<MemberBadge> badges =
        cardBadges(_state.badges.value(_userId), _state.showcases.value(_userId));
    // No badges means no heading either; _put() then hides the holder and its spacing.
    if (badges.isEmpty()) return nullptr;
    auto [part, flow] =
        headedFlow(QStringLiteral("BADGES"), QStringLiteral("profile-badges"), parent);
    for (const MemberBadge& b : badges)
        flow->addWidget(new MemberBadgeChip(b, flow->parentWidget()));
    return part;
}

QWidget* ProfileBody::_friendButton(QWidget* parent) {
    const std::optional<FriendButtonSpec> spec = friendButtonFor(_state.friendStatusOf(_userId));
    if (!spec) return nullptr;
    auto* b = button(spec->key, spec->label, QString(), spec->icon, palette::accent, parent);
    if (spec->tonal) {
        b->setStyleSheet(QStringLiteral("QPushButton { background: rgba(61, 255, 160, 40);"
                                        " border: none; color: %1; }")
                             .arg(QColor::fromRgba(palette::accent).name()));
    }
    // The click comes long after spec has gone out of scope, so the handler holds its own copy. A
    // press thus acts on the relation the button was made for.
    const FriendButtonSpec s = *spec;
    connect(b, &QPushButton::clicked, this, [this, s] { _friendPressed(s); });
    return b;
}

// Takes spec by value, so that the coroutine's own frame holds it through the wait. The button is
// not changed here: rebuild() remakes it once friendStatusOf() gives another answer.
QCoro::Task<> ProfileBody::_friendPressed(FriendButtonSpec spec) {
    AppState& state = _state;
    const qint64 id = _userId;
    // Read before the wait, after which the card may be gone.
    const QString name = state.nameOf(id);
    auto got = co_await loadFor(this, _friendStep(state, spec.action, id));
    // A card closed meanwhile is only waiting to go.
    if (got.gone() || !stillOpen(this)) co_return;
    // None means the action succeeded. An error the state answers and a failure of the call both
    // end up as the text of the toast.
    const std::optional<QString> error = got ? *got : got.error();
    _toast(this, error ? *error : spec.success.arg(name));
}

QWidget* ProfileBody::_staffItems(QWidget* parent) {
    const QList<CardEntry> entries = staffButtonsFor(_state, _userId);
    // Without entries the divider is left out as well.
    if (entries.isEmpty()) return nullptr;
    // Under a divider.
    auto* part = new QWidget(parent);
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(hairline(part));
    auto* row = new QWidget(part);
    row->setObjectName(QStringLiteral("profile-staff"));
    column->addWidget(row);
    auto* flow = new FlowLayout(row, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    AppState& state = _state;
    const qint64 id = _userId;
    const QString name = state.nameOf(id);
    for (const CardEntry& e : entries) {
        auto* b = button(e.key, e.label, QString(), QString(), 0, row);
        if (e.danger) dangerLook(b);
        flow->addWidget(b);
        // Copied because e refers into a list that ends with this function, while the handler runs
        // on a later click.
        const QString key = e.key;
        connect(b, &QPushButton::clicked, this, [this, &state, id, name, key] {
            closeThen([&state, id, name, key](QWidget* caller) {
                // The keys are those of staffButtonsFor(). One without a branch here would close
                // the card and open nothing, so a new staff button needs its branch too.
                if (key == QLatin1String("profile-roles"))
                    showRolePicker(caller, state, id, name);
                else if (key == QLatin1String("profile-modview"))
                    openPage(caller, new ModViewScreen(state, id));
                else if (key == QLatin1String("profile-timeout"))
                    showTimeoutDialog(caller, state, id, name);
                else if (key == QLatin1String("profile-untimeout"))
                    showRemoveTimeoutDialog(caller, state, id, name);
                else if (key == QLatin1String("profile-kick"))
                    showKickDialog(caller, state, id, name);
                else if (key == QLatin1String("profile-ban"))
                    showBanDialog(caller, state, id, name);
            });
        });
    }
    return part;
}

// Shows the menu and waits for the key of the chosen row, which that row passes along as it closes
// the menu. The entries are settled when the menu opens and captured by value, so they do not
// change while it is up.
QCoro::Task<> ProfileBody::_moreMenu(QWidget* anchor) {
    QPointer<ProfileBody> self(this);
    AppState& state = _state;
    const qint64 id = _userId;
    const QList<CardEntry> entries = moreEntriesFor(state, id);
    const std::function<QWidget*(QWidget*)> builder = [entries](QWidget* card) -> QWidget* {
        auto* menu = new QWidget(card);
        menu->setObjectName(QStringLiteral("profile-menu"));
        auto* column = new QVBoxLayout(menu);
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(0);
        for (const CardEntry& e : entries) {
            if (e.key.isEmpty()) {
                column->addWidget(hairline(menu));
                continue;
            }
            QPushButton* row = menuEntry(e, iconOf(e.key), menu);
            const QString key = e.key;
            QObject::connect(row, &QPushButton::clicked, row,
                             [row, key] { OverlayRoute::closeFrom(row, key); });
            column->addWidget(row);
        }
        return menu;
    };
    const std::optional<QRectF> at = anchorOf(anchor);
    const QString label = QStringLiteral("Close menu");
    const QVariant chosen =
        co_await showPopover(anchor, at, builder, label, 220, PopoverPlace::below);
    // The card can be destroyed while its menu is open; the steps below use its members, so they
    // are skipped then.
    if (!self) co_return;
    // An answer without a text gives an empty key, which matches no branch below, and nothing
    // happens.
    const QString key = chosen.toString();
    // Read after the wait, so a member renamed while the menu was open is copied or reported under
    // the new name.
    const QString name = state.nameOf(id);
    if (key == QLatin1String("profile-mention")) {
        closeThen([&state, id](QWidget* caller) {
            state.mention(id);
            if (PageNavigator* nav = PageNavigator::of(caller))
                nav->popUntilNamed(QStringLiteral("chat"));
        });
    } else if (key == QLatin1String("profile-copy-id")) {
        // The copies and the block leave the card open, and their outcome is told by a toast.
        // Mention and report lead away from it and so go through closeThen().
        copyText(self, n(id), QStringLiteral("User ID copied"));
    } else if (key == QLatin1String("profile-copy-name")) {
        copyText(self, name, QStringLiteral("Username copied"));
    } else if (key == QLatin1String("profile-block") || key == QLatin1String("profile-unblock")) {
        co_await _toggleBlock();
    } else if (key == QLatin1String("profile-report")) {
        closeThen([&state, id, name](QWidget* caller) {
            const std::optional<QString> where = QStringLiteral("Profile");
            showReportDialog(caller, state, name, id, where);
        });
    }
}

QCoro::Task<> ProfileBody::_toggleBlock() {
    QPointer<ProfileBody> self(this);
    AppState& state = _state;
    const qint64 id = _userId;
    const QString name = state.nameOf(id);
    // Settled once, before the question: if the relation changes while that is up, the action sent
    // and the wording of the toast still belong together.
    const bool blocked = state.friendStatusOf(id) == QStringLiteral("blocked");
    // Where a blocking's outcome shows should the card close during its question.
    const QPointer<QWidget> layer = blocked ? nullptr : OverlayLayer::of(this);
    // Only blocking asks first; unblocking goes straight to the request.
    if (!blocked) {
        ConfirmOptions options;
        options.confirm = QStringLiteral("Block");
        options.cancel = QStringLiteral("Cancel");
        options.danger = true;
        options.confirmKey = QStringLiteral("confirm-block");
        const QString title = QStringLiteral("Block %1?").arg(name);
        const QString text = QStringLiteral("You can unblock them again from Friends > Blocked.");
        // A yes blocks even when the card closed while the question was up.
        const bool yes = co_await askConfirm(self, title, text, options);
        if (!yes) co_return;
    }
    const QString action = blocked ? QStringLiteral("unblock") : QStringLiteral("block");
    std::optional<QString> error;
    // Awaited with its own catch and not through loadFor(), because the outcome is to be told even
    // when the card has gone. From here on the code uses its locals, the guarded self and the
    // layer, and no member of the card.
    try {
        error = co_await state.friendAction(action, std::nullopt, id);
    } catch (...) {
        error = friendlyError(std::current_exception());
    }
    toastOutcome(
        self, layer,
        error ? *error
              : (blocked ? QStringLiteral("%1 is unblocked.") : QStringLiteral("%1 blocked."))
                    .arg(name));
}

// Settles where to open from before closing, since the search for a page starts at this card,
// which may not exist afterwards. After closeFrom() no member is touched, so what is passed as
// open must not rely on the card either.
void ProfileBody::closeThen(std::function<void(QWidget* caller)> open) {
    QWidget* from = stillOpen(_caller) ? _caller.data() : nullptr;
    if (!from) {
        // The caller went while the card was up (its page closed, a layout
        // crossing): what the card opens opens from the top page of the
        // layer the card is on, as it would from the home screen.
        if (PageNavigator* root = PageNavigator::rootOf(this))
            from = root->currentPage() ? root->currentPage() : root;
    }
    // Closing the card can take the chosen widget with it; the guarded pointer is null then, and
    // nothing is opened.
    const QPointer<QWidget> target(from);
    OverlayRoute::closeFrom(this);
    if (target) open(target);
}

// ---- Opening ----------------------------------------------------------------------------------

QCoro::Task<> showProfile(QWidget* context, AppState& state, qint64 userId) {
    // Without a widget to open from there is neither a layout to judge nor a place to show the
    // card, so the task completes at once.
    if (!context) co_return;
    if (wideLayout(context)) {
        const std::optional<QRectF> anchor = anchorOf(context);
        // The builder may run after the caller has gone, so it holds a guarded pointer. The card
        // gets whatever is left of it, and closeThen() copes with a caller that is missing.
        QPointer<QWidget> caller(context);
        const std::function<QWidget*(QWidget*)> builder = [&state, userId,
                                                           caller](QWidget* card) -> QWidget* {
            auto* column = new SheetColumn(card);
            column->column()->setContentsMargins(0, 0, 0, 0);
            // The true asks for the card form with the banner; the sheet below passes false and
            // gets the avatar in the column instead. The margins of the sheet column are cleared
            // in both, as the body brings its own.
            column->column()->addWidget(new ProfileBody(state, userId, caller, true, column));
            return column;
        };
        const QString label = QStringLiteral("Close profile");
        co_await showPopover(context, anchor, builder, label, 300);
        co_return;
    }
    auto* column = new SheetColumn;
    column->column()->setContentsMargins(0, 0, 0, 0);
    column->column()->addWidget(new ProfileBody(state, userId, context, false, column));
    co_await openSheet(context, column);
}

QCoro::Task<> openDm(QWidget* context, AppState& state, QList<qint64> userIds) {
    // Returns before the state is touched, so a missing widget does not switch the selection to
    // the direct messages without opening a chat.
    if (!context) co_return;
    const Narrow narrow = DmNarrow(std::move(userIds));
    state.selectDms();
    co_await HomeNavigation::openChatOnTop(context, narrow);
}

QCoro::Task<> openDmWith(QWidget* context, AppState& state, qint64 userId) {
    // The braces make a list that holds this one id; with parentheses the number would be taken as
    // the length of the list.
    const QList<qint64> ids{userId};
    co_await openDm(context, state, ids);
}

}  // namespace zendrel
