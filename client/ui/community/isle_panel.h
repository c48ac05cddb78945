#pragma once

// The member's page for one server of The Isle: prime, food drops, the garage
// of save slots and the skins, each a command that the game carries out.

#include "data/clock.h"
#include "data/community_models.h"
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
class QVBoxLayout;

namespace zendrel {

class _RefreshingScroll;
class TitledPage;

// The foot line for an answer: its text and colour, or none.
struct IsleStatus {
    QString text;
    QRgb color = 0;
    QString key;
};
std::optional<IsleStatus> isleStatus(const std::optional<QJsonObject>& answer,
                                     const QString& error);
// Minutes until the next food drop: 0 when one may be called now.
qint64 foodWaitMinutes(const QJsonValue& nextAt, qint64 nowMs);
// "#3dffa0" or "3dffa0" as an opaque colour; grey 0x888888 when unreadable.
QRgb swatchColor(const QJsonValue& entry);
// The checkout path for a skin's "buy" object.
QString checkoutPath(const QJsonObject& buy);

// Its own answers, not the state, are what it shows. Each one makes the page's parts anew
// and keeps every part, slot tile and skin card that still looks the same, with the focus
// in it; a change waits while the user holds a button in the page.
class IslePanelScreen : public StateScreen {
    Q_OBJECT

public:
    IslePanelScreen(AppState& state, GameServer server, QWidget* parent = nullptr);
    ~IslePanelScreen() override;

    QCoro::Task<> _load();
    QCoro::Task<> _send(QString verb, std::optional<QString> skin = std::nullopt,
                        std::optional<qint64> slot = std::nullopt);

    const std::optional<QJsonObject>& answer() const { return _answer; }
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
    QString _error;
    bool _busy = false;
    std::unique_ptr<Timer> _repoll;
    TitledPage* _page;
    QLabel* _placeholder;
    _RefreshingScroll* _scroll;
    QLabel* _foot;
    int _laidOutWidth = -1;
    // The scrolled column; the slot grid and the skin row stay in it, and
    // their tiles stay in holders by key.
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    QWidget* _slots = nullptr;
    QGridLayout* _slotGrid = nullptr;
    QWidget* _skins = nullptr;
    QHash<QString, QWidget*> _slotHolders;
    QHash<QString, QWidget*> _skinHolders;

    void _layOut();
    QWidget* _slot(const QJsonObject& slot, const std::function<bool(const char*)>& allowed);
    QWidget* _skin(const QJsonObject& skin, bool allowed);
    void _buy(const QString& key);
};

}  // namespace zendrel
