#pragma once

// The strip at the foot of the channel panel while I am in a call: whether it
// is connecting or connected, which call it is, and its quick controls.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

class QLabel;

namespace zendrel {

class Icon;
class IconButton;

// The name of a call: the voice room's label; for a direct call "Call with "
// and its people; else the state's label for the room.
QString _callTitle(const AppState& state, const QString& room);

class VoiceBar : public StateScreen {
    Q_OBJECT

public:
    explicit VoiceBar(QWidget* parent);

    // Whether it was built for the desktop layer.
    bool desktopLayout() const { return _desktop; }
    QString status() const;
    QString callName() const;

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppState& _state;
    bool _desktop;
    QWidget* _opener;
    Icon* _signal;
    QLabel* _status;
    QLabel* _name;
    IconButton* _mic;
    IconButton* _deafen;
    IconButton* _share = nullptr;
    IconButton* _leave;
};

}  // namespace zendrel
