#pragma once

// The member's page for one server of The Isle: prime, food drops, the garage
// of save slots and the skins, each a command that the game carries out.

#include "data/clock.h"
#include "data/community_models.h"
#include "data/game_panel_models.h"
#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

struct GamePanelFrame;
class TitledPage;

// The foot line for an answer: its text and colour, or none.
struct IsleStatus {
    QString text;
    QRgb color = 0;
    QString key;
};
std::optional<IsleStatus> isleStatus(const std::optional<IsleAnswer>& answer, const QString& error);
std::optional<IsleStatus> isleStatus(const std::optional<QJsonObject>& answer,
                                     const QString& error);
// Minutes until the next food drop: 0 when one may be called now.
qint64 foodWaitMinutes(double nextAt, qint64 nowMs);
qint64 foodWaitMinutes(const QJsonValue& nextAt, qint64 nowMs);
// The checkout path for a skin that can be bought.
QString checkoutPath(const IsleBuy& buy);
QString checkoutPath(const QJsonObject& buy);

// Its own answers, not the state, are what it shows. The page's parts are made once and
// their texts and states set from each answer; a slot tile or skin card is made anew only
// when what it shows changed, so the others keep the focus in them. A change waits while
// the user holds a button in the page.
class IslePanelScreen : public StateScreen {
    Q_OBJECT

public:
    IslePanelScreen(AppState& state, GameServer server, QWidget* parent = nullptr);
    ~IslePanelScreen() override;

    QCoro::Task<> _load();
    QCoro::Task<> _send(QString verb, std::optional<QString> skin = std::nullopt,
                        std::optional<qint64> slot = std::nullopt);

    // The latest answer as it came, and as read.
    const std::optional<QJsonObject>& answer() const { return _answer; }
    const std::optional<IsleAnswer>& model() const { return _model; }
    const QString& error() const { return _error; }
    bool busy() const { return _busy; }
    bool repollPending() const { return bool(_repoll); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void rebuild() override;

private:
    AppState& _state;
    GameServer _server;
    std::optional<QJsonObject> _answer;
    std::optional<IsleAnswer> _model;
    QString _error;
    bool _busy = false;
    std::unique_ptr<Timer> _repoll;
    TitledPage* _page;
    std::unique_ptr<GamePanelFrame> _frame;
    int _laidOutWidth = -1;

    // A slot tile or skin card, in its holder, with what it was made from.
    template <class Look>
    struct Tile {
        QWidget* holder = nullptr;
        Look look;
    };
    struct SlotLook {
        IsleSlot slot;
        bool enabled = false;
        bool operator==(const SlotLook&) const = default;
    };
    struct SkinLook {
        IsleSkin skin;
        bool worn = false;
        bool enabled = false;
        bool operator==(const SkinLook&) const = default;
    };
    // The scrolled column's parts, made once.
    QWidget* _content = nullptr;
    QLabel* _offline = nullptr;
    QPushButton* _prime = nullptr;
    QLabel* _foodText = nullptr;
    QPushButton* _drop = nullptr;
    QLabel* _garageText = nullptr;
    QWidget* _slots = nullptr;
    QGridLayout* _slotGrid = nullptr;
    QWidget* _skinsHead = nullptr;
    QWidget* _skins = nullptr;
    QHash<QString, Tile<SlotLook>> _slotTiles;
    QHash<QString, Tile<SkinLook>> _skinTiles;
    QList<QString> _slotOrder;

    void _makeParts();
    void _layOut();
    QWidget* _slot(const SlotLook& look);
    QWidget* _skin(const SkinLook& look);
    void _buy(const QString& key);
};

}  // namespace zendrel
