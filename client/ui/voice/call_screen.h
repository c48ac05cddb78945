#pragma once

// The call's buttons (microphone, deafen, camera, sharing, leaving), the
// device menu of the desktop layer, and the full-screen call of the narrow
// layout, with the small operations that open a call.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QAbstractButton>
#include <QCoroTask>

class QHBoxLayout;

namespace zendrel {

class DesktopState;

// A filled round call button: danger (red, white icon), off (faint red, pink
// icon), normal (dark, light icon), quiet (dark, grey icon), failed (faint
// gold, gold icon) or plain (the small device arrow).
class _CallButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { normal, off, danger, plain, quiet, failed };

    _CallButton(const QString& key, qreal diameter, qreal iconSize, QWidget* parent);
    void set(const QString& icon, const QString& tooltip, Look look, bool enabled = true);
    const QString& iconName() const { return _icon; }
    Look look() const { return _look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    qreal _diameter;
    qreal _iconSize;
    QString _icon;
    Look _look = Look::normal;
    bool _hover = false;
};

// The row of call buttons; compact in the call panel.
class CallControls : public StateScreen {
    Q_OBJECT

public:
    explicit CallControls(bool compact, QWidget* parent);

    // The keys of the buttons shown now, in order.
    QStringList shownKeys() const;

protected:
    void rebuild() override;

private:
    bool _compact;
    AppState& _state;
    QHBoxLayout* _row;
    QList<_CallButton*> _buttons;

    _CallButton* button(const QString& key) const;
    QCoro::Task<> camera();
};

// A band with a rule above, holding the call buttons.
class _ControlsFooter : public QWidget {
    Q_OBJECT

public:
    explicit _ControlsFooter(bool compact, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

// What "Audio & video settings" answers in the device menu: NUL and "settings",
// a value that no device id takes.
const QString& deviceMenuSettingsValue();

// The device menu for "audioinput" or "audiooutput", opened at context; applies
// the choice and completes when that is done.
QCoro::Task<> showDeviceMenu(QWidget* context, AppState& state, QString kind);

// The full-screen call of the narrow layout (route "call"). Once the call has
// ended it says so and leaves its route after the current frame.
class VoiceCallScreen : public StateScreen {
    Q_OBJECT

public:
    explicit VoiceCallScreen(QWidget* parent);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QWidget* _content = nullptr;
    bool _ended = false;
};

// Shows the current call: the call panel in the wide layout, the call screen
// (completing when it closes) in the narrow one.
QCoro::Task<> openCallScreen(QWidget* context);

// Joins the voice room and opens the call; a failure is toasted.
QCoro::Task<> joinAndOpen(QWidget* context, AppState& state, QString room);

}  // namespace zendrel
