#pragma once

// A chat user's profile card, opened from anywhere a person shows (a popover
// beside the tapped element in the wide layout, a full-height sheet
// otherwise), and the one way screens open a direct conversation.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace zendrel {

class StyledName;

// ---- Rules of the card -------------------------------------------------------------------

// The banner's colour: green without a name style, gold for the owner rank,
// else the palette colour of the rank's colour name (green when unknown).
QColor bannerColor(const std::optional<NameStyle>& style);

// Whether the staff-role chip shows beside the rank: for any staff role,
// except "owner" when the rank already is the owner rank.
bool staffChipDue(const std::optional<QString>& staffRole, const std::optional<NameStyle>& style);

// The badge chips of a card: every badge, then the first three showcase entries.
QList<MemberBadge> cardBadges(const QList<MemberBadge>& badges, const QList<MemberBadge>& showcase);

// The friend button for a relation ("accepted", "pending_in", "pending_out",
// "blocked" or none); none for "blocked".
struct FriendButtonSpec {
    QString key;
    QString label;
    QString icon;        // a Material icon name, or empty
    bool tonal = false;  // filled tonal; else outlined
    // The operation: "request" (requestFriend) or a friendAction.
    QString action;
    // The toast after success; "%1" stands for the name.
    QString success;
};
std::optional<FriendButtonSpec> friendButtonFor(const std::optional<QString>& relation);

// A button or menu entry of the card.
struct CardEntry {
    QString key;
    QString label;
    bool danger = false;
};

// The staff buttons the signed-in member gets on userId's card, in order.
QList<CardEntry> staffButtonsFor(const AppState& state, qint64 userId);

// The "More" menu's entries, in order; an entry with an empty key is the divider.
QList<CardEntry> moreEntriesFor(const AppState& state, qint64 userId);

// ---- The card ---------------------------------------------------------------------------------

// The card's content (key "profile-<user id>"). A change of what it shows
// updates the part that shows it, in place: the others, and what the user
// holds in them (focus, hover, a pressed button), stay. caller is the context
// the card was opened from: what opens after the card closes opens there.
class ProfileBody : public StateScreen {
    Q_OBJECT

public:
    ProfileBody(AppState& state, qint64 userId, QWidget* caller, bool card,
                QWidget* parent = nullptr);
    qint64 userId() const { return _userId; }
    bool card() const { return _card; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    qint64 _userId;
    QPointer<QWidget> _caller;
    bool _card;
    // One part of the card, made anew only when what it is made from changed.
    struct Part {
        QWidget* holder = nullptr;
        QVBoxLayout* box = nullptr;
        QWidget* shown = nullptr;
        std::optional<QString> from;
    };

    QVBoxLayout* _box;
    QWidget* _content = nullptr;
    // Whether the content was made as the card of someone else.
    bool _other = false;
    QWidget* _banner = nullptr;
    StyledName* _name = nullptr;
    Part _presence, _game, _status, _roles, _badges, _friend, _staff;

    void _make(bool other);
    static Part _holder(QVBoxLayout* box, int spacing, QWidget* parent);
    static void _put(Part& part, const QString& from, const std::function<QWidget*()>& make);
    QWidget* _presenceRow(const QString& presence, QWidget* parent);
    QWidget* _rolesList(QWidget* parent);
    QWidget* _badgesRow(QWidget* parent);
    QWidget* _friendButton(QWidget* parent);
    QWidget* _staffItems(QWidget* parent);
    QCoro::Task<> _moreMenu(QWidget* anchor);
    QCoro::Task<> _toggleBlock();
    QCoro::Task<> _friendPressed(FriendButtonSpec spec);
    // Closes the card, then runs open on the caller's context while it is
    // open, else on the top page of the card's layer, so the step still happens.
    void closeThen(std::function<void(QWidget* caller)> open);
};

// Opens userId's card; completes when it has closed.
QCoro::Task<> showProfile(QWidget* context, AppState& state, qint64 userId);

// Opens the direct conversation of userIds (without the signed-in user): the
// direct-message view is selected and the conversation opened as every other
// one is (HomeScreen::openChat).
QCoro::Task<> openDm(QWidget* context, AppState& state, QList<qint64> userIds);
// openDm with that one user.
QCoro::Task<> openDmWith(QWidget* context, AppState& state, qint64 userId);

}  // namespace zendrel
