#pragma once

// The way into voice from the channel list: a voice channel's tile with the
// people in it, the sheet of one person in a voice channel or call, the
// channel's menu and its edit sheet, and the volume slider's curve.

#include "state/app_state.h"
#include "ui/common/mod_sheets.h"
#include "ui/kit/press_area.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;

namespace zendrel {

class PersonAvatar;
class Switch;

// ---- Volume -------------------------------------------------------------------------------

// A slider position 0..1 as a volume in percent 0..200: silent below 0.001,
// then −80 dB up to unchanged (100) at 0.75, then linear up to double at 1.
double sliderToVolume(double position);
// Where the slider stands for a stored volume in percent.
double volumeToSlider(double volume);
// "0%", "0.01%", "4.6%", "54%".
QString volumeLabel(double volume);

// ---- The tile --------------------------------------------------------------------------------

// One person under a voice channel's title.
struct VoicePersonEntry {
    bool muted = false;
    QString name;
    std::optional<CallPeer> peer;  // when the entry comes from my own call
    bool serverMuted = false;
    bool speaking = false;
    std::optional<qint64> userId;

    bool operator==(const VoicePersonEntry&) const = default;
};

// Whether my current call is in that room.
bool inVoiceRoom(const AppState& state, const VoiceRoom& room);
// The people of the room: from my call's engine while I am in it, else from
// the service's list.
QList<VoicePersonEntry> voiceTileEntries(const AppState& state, const VoiceRoom& room);
// The key of a person's row under the room.
QString voicePersonKey(const VoiceRoom& room, const VoicePersonEntry& entry);

// The limit badge: the service's head count and the limit; none without a limit.
struct VoiceLimitLook {
    QString text;  // "3/5"
    bool full = false;
};
std::optional<VoiceLimitLook> voiceLimitLook(const VoiceRoom& room);

class _VoiceRoomRow;
class _VoicePersonRow;

// A voice channel's row in a server's channel list (key "voice-" + slug), with
// a row per person in it below. Rebuilds on every change of the state.
class VoiceRoomTile : public StateScreen {
    Q_OBJECT

public:
    VoiceRoomTile(const ServerDef& server, const VoiceRoom& room, QWidget* parent = nullptr);
    void setRoom(const VoiceRoom& room);
    const VoiceRoom& room() const { return _room; }
    const QList<VoicePersonEntry>& entries() const { return _entries; }

    // The row's tap: opens the call I am in, else joins (and, wide, opens it).
    void tap();

protected:
    void rebuild() override;

private:
    AppState& _state;
    ServerDef _server;
    VoiceRoom _room;
    QList<VoicePersonEntry> _entries;
    _VoiceRoomRow* _row;
    QVBoxLayout* _people;
    QList<_VoicePersonRow*> _personRows;
};

// ---- Joining ---------------------------------------------------------------------------------

// Joins the room without opening the call; a failure is toasted.
QCoro::Task<> joinQuietly(QWidget* context, AppState& state, QString room);
// Starts or joins the direct conversation's call and opens it; a failure is toasted.
QCoro::Task<> callDm(QWidget* context, AppState& state, DmNarrow dm);

// ---- The person sheet -----------------------------------------------------------------------

// The sheet of one person in a voice channel or call (key "voice-sheet-" + user
// id, or the name without one): my volume for them and mute for me while I am
// in a call with them, their profile, and the moderator's voice actions.
// Completes when the sheet has closed.
QCoro::Task<> showVoicePersonSheet(QWidget* context, AppState& state, QString name,
                                   std::optional<CallPeer> peer, std::optional<VoiceRoom> room,
                                   bool serverMuted, std::optional<qint64> userId);

// The rooms a moderator may move someone in room to: the other rooms of its server.
QList<VoiceRoom> voiceMoveTargets(const AppState& state, const std::optional<VoiceRoom>& room);

// ---- The room menu and editing -----------------------------------------------------------------

// The room menu's entries now, in order.
QList<MenuAction> voiceRoomMenuEntries(QWidget* context, AppState& state, const ServerDef& server,
                                       const VoiceRoom& room);
// Shows the room menu; completes when the chosen entry's work is done.
QCoro::Task<> showVoiceRoomMenu(QWidget* context, AppState& state, ServerDef server,
                                VoiceRoom room);

// What is wrong with an edit, checked in order; none when it may be sent.
// limit: none when the field is not a whole number.
std::optional<QString> voiceEditProblem(const QString& name, std::optional<qint64> limit);

// Edits a voice channel's name, category and user limit.
class _VoiceEditSheet : public ModSheet {
    Q_OBJECT

public:
    _VoiceEditSheet(AppState& state, ServerDef server, VoiceRoom room, QWidget* parent = nullptr);

    QCoro::Task<> _save();
    const QString& category() const { return _category; }

private:
    AppState& _state;
    ServerDef _server;
    VoiceRoom _room;
    QLineEdit* _name;
    QLineEdit* _limit;
    QComboBox* _categoryBox;
    QString _category;
    BusyButton* _saveButton;
};

}  // namespace zendrel
