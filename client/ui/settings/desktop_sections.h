#pragma once

// The desktop-only parts of the settings: the voice, window, notification
// sound, notification status and update sections, and the keybinds page.
// Each reads the desktop state and calls its setters; only the notification
// status keeps something of its own (the host's answer).

#include "ui/common/titled_page.h"
#include "ui/kit/state_screen.h"

#include <QPointer>
#include <QVariantMap>

class QVBoxLayout;

namespace zendrel {

class DesktopState;

// What the notification status line says for the host's "notifications" value.
QString notifyStatusText(const QString& value);
// The update status line for the desktop state's updater.
QString updateStatusText(const DesktopState& desktop);
// The gold line shown while an update is half installed; the host's version
// is shown up to its first "+".
QString halfUpdatedText(const QString& hostVersion);
// "110%".
QString zoomPercentText(double zoom);

struct Keybind {
    QString key;
    QString description;
};
// The keybinds page's rows; the push-to-talk row reads "Off" without a desktop
// state or with push-to-talk off.
QList<Keybind> keybindRows(const DesktopState* desktop);

// A section that follows the desktop state, updated in place.
class _DesktopSection : public StateScreen {
    Q_OBJECT

public:
    _DesktopSection(const QString& key, DesktopState& desktop, QWidget* parent);

protected:
    DesktopState& _desktop;
    QVBoxLayout* _column;
    // Shows parts in order; the ones shown that look the same stay.
    void place(const QList<QWidget*>& parts);
};

class DesktopVoiceSection : public _DesktopSection {
    Q_OBJECT

public:
    explicit DesktopVoiceSection(DesktopState& desktop, QWidget* parent = nullptr);

protected:
    void rebuild() override;
};

class DesktopWindowSettings : public _DesktopSection {
    Q_OBJECT

public:
    explicit DesktopWindowSettings(DesktopState& desktop, QWidget* parent = nullptr);

protected:
    void rebuild() override;
};

class DesktopNotificationSound : public _DesktopSection {
    Q_OBJECT

public:
    explicit DesktopNotificationSound(DesktopState& desktop, QWidget* parent = nullptr);

protected:
    void rebuild() override;
};

class DesktopNotifyStatus : public _DesktopSection {
    Q_OBJECT

public:
    explicit DesktopNotifyStatus(DesktopState& desktop, QWidget* parent = nullptr);
    const QVariantMap& status() const { return _status; }

protected:
    void rebuild() override;
    void showEvent(QShowEvent* event) override;

private:
    void _ask();
    QVariantMap _status;
    bool _asked = false;
};

class DesktopUpdates : public _DesktopSection {
    Q_OBJECT

public:
    explicit DesktopUpdates(DesktopState& desktop, QWidget* parent = nullptr);

protected:
    void rebuild() override;
};

class KeybindsPage : public TitledPage {
    Q_OBJECT

public:
    explicit KeybindsPage(QWidget* context);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _fill();
    QPointer<DesktopState> _desktop;
    QVBoxLayout* _rows;
};

// The keybinds page as the settings screen opens it.
QWidget* keybindsPage(QWidget* parent);

// A section the settings pages place: "voice", "notify-status",
// "notification-sound", "window" or "updates"; null for anything else.
QWidget* desktopSection(const QString& which, DesktopState& desktop, QWidget* parent);

}  // namespace zendrel
