#pragma once

// "YOUR GAMES": the member's progress in each game of the network and the
// network's recent highlights, in a box that opens and closes. The profile
// is asked for the first time the box opens and then kept.

#include "data/game_panel_models.h"
#include "state/app_state.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace zendrel {

// The line of an "isle" game: "1 of 4 garage slots used: Rex 76%. Skin: Ember."
QString isleProgressLine(const GameProgress& game);
QString isleProgressLine(const QJsonObject& game);
// The line of a "minigames" game.
QString minigamesLine(const GameProgress& game);
QString minigamesLine(const QJsonObject& game);

class ProgressPanel : public QWidget {
    Q_OBJECT

public:
    explicit ProgressPanel(AppState& state, QWidget* parent = nullptr);

    QCoro::Task<> _toggle();

    bool isOpen() const { return _open; }
    const std::optional<GamesProfile>& profile() const { return _profile; }
    const QString& error() const { return _error; }

private:
    AppState& _state;
    bool _open = false;
    std::optional<GamesProfile> _profile;
    QString _error;
    QLabel* _toggleText;
    QVBoxLayout* _content;
    QWidget* _shown = nullptr;

    void render();
    QWidget* _body() const;
    QWidget* _game(const GameProgress& game) const;
};

}  // namespace zendrel
