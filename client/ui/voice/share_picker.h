#pragma once

// Sharing a screen or a window in the current call: the flow behind the share
// buttons and the "Share your screen" dialog that picks the source.

#include "desktop/desktop_settings.h"
#include "native/share_source.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace zendrel {

class AppState;
class DesktopState;
class VoiceEngine;

// Stops a running share, or asks for a source and starts sharing it with the
// quality chosen in the settings; a failed start is toasted.
QCoro::Task<> shareScreenFlow(QWidget* context, AppState& state, DesktopState& desktop);

// What the dialog answers: the source and whether its sound goes with it.
struct SharePick {
    ShareSource source;
    bool withSound = true;
};

// The sound subtitle for the selected source (none selected counts as a screen).
QString shareSoundSubtitle(const std::optional<ShareSource>& selected);

class SharePicker : public QWidget {
    Q_OBJECT

public:
    SharePicker(VoiceEngine& engine, StreamQuality quality, QWidget* parent = nullptr);

    // Shows the dialog and answers the pick, or none when it was cancelled.
    static QCoro::Task<std::optional<SharePick>> pick(QWidget* context, VoiceEngine& engine,
                                                      StreamQuality quality);

    bool showingScreens() const { return _screens; }
    const std::optional<QString>& selectedId() const { return _selected; }
    bool shareSound() const { return _sound; }
    bool loading() const { return !_sources && !_error; }
    const std::optional<QString>& error() const { return _error; }

    void showScreens(bool screens);
    void select(const QString& id);
    // The selected id's source when it was loaded.
    std::optional<ShareSource> selectedSource() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _load();
    void _render();
    void _go();

    QPointer<VoiceEngine> _engineGuard;
    VoiceEngine& _engine;
    StreamQuality _quality;
    std::optional<QList<ShareSource>> _sources;
    std::optional<QString> _error;
    bool _screens = true;
    std::optional<QString> _selected;
    bool _sound = true;
    bool _started = false;

    QPushButton* _screensButton;
    QPushButton* _appsButton;
    QWidget* _area;
    QStackedLayout* _stack;
    QLabel* _message;
    QWidget* _spinner;
    QWidget* _grid;
    QCheckBox* _soundBox;
    QLabel* _soundSubtitle;
    QPushButton* _goButton;
};

}  // namespace zendrel

Q_DECLARE_METATYPE(std::shared_ptr<zendrel::SharePick>)
