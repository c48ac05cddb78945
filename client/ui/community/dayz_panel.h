#pragma once

// The member's page for one DayZ server: the milestone ladders it counts and
// the wardrobe that dresses each new character.

#include "data/community_models.h"
#include "data/game_panel_models.h"
#include "state/app_state.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace zendrel {

struct GamePanelFrame;

// One entry of a wardrobe picker: its value ("__auto", "" or an item) and label.
struct WardrobeItem {
    QString value;
    QString label;
    QString rarityText;
    std::optional<QRgb> color;  // the dot's colour; none for the first two
};
QList<WardrobeItem> wardrobeItems(const WardrobeGroup& group);
QList<WardrobeItem> wardrobeItems(const QJsonObject& group);
// The picker's value for the group's choice.
QString wardrobeValue(const WardrobeGroup& group, const QList<WardrobeItem>& items);
QString wardrobeValue(const QJsonObject& group, const QList<WardrobeItem>& items);
// The reward words of a tier: " · 3 Rank Keys", or empty.
QString rankKeysText(const std::optional<Amount>& rankKeys);
QString rankKeysText(const QJsonValue& rankKeys);

class DayzPanelScreen : public QWidget {
    Q_OBJECT

public:
    DayzPanelScreen(AppState& state, GameServer server, QWidget* parent = nullptr);
    ~DayzPanelScreen() override;

    QCoro::Task<> _load();
    QCoro::Task<> _choose(QString group, QString value);

    const std::optional<DayzAnswer>& answer() const { return _answer; }
    const QString& error() const { return _error; }
    bool busy() const { return _busy; }
    const QSet<QString>& opened() const { return _opened; }

private:
    AppState& _state;
    GameServer _server;
    std::optional<DayzAnswer> _answer;
    QString _error;
    bool _busy = false;
    QSet<QString> _opened;
    std::unique_ptr<GamePanelFrame> _frame;
    // What the body was last made from; the same again leaves it as it is.
    struct Shown {
        DayzAnswer answer;
        bool busy = false;
        QSet<QString> opened;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> _shown;

    void render();
    QWidget* _ladder(const DayzLadder& ladder);
    QWidget* _wardrobe(const WardrobeGroup& group);
};

}  // namespace zendrel
