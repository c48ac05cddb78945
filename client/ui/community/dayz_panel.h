#pragma once

// The member's page for one DayZ server: the milestone ladders it counts and
// the wardrobe that dresses each new character.

#include "data/community_models.h"
#include "state/app_state.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;

namespace zendrel {

class _RefreshingScroll;

// One entry of a wardrobe picker: its value ("__auto", "" or an item) and label.
struct WardrobeItem {
    QString value;
    QString label;
    QString rarityText;
    std::optional<QRgb> color;  // the dot's colour; none for the first two
};
QList<WardrobeItem> wardrobeItems(const QJsonObject& group);
// The picker's value for the group's "chosen".
QString wardrobeValue(const QJsonObject& group, const QList<WardrobeItem>& items);
// The reward words of a tier: " · 3 Rank Keys", or empty.
QString rankKeysText(const QJsonValue& rankKeys);

class DayzPanelScreen : public QWidget {
    Q_OBJECT

public:
    DayzPanelScreen(AppState& state, GameServer server, QWidget* parent = nullptr);

    QCoro::Task<> _load();
    QCoro::Task<> _choose(QString group, QString value);

    const std::optional<QJsonObject>& answer() const { return _answer; }
    const QString& error() const { return _error; }
    bool busy() const { return _busy; }
    const QSet<QString>& opened() const { return _opened; }

private:
    AppState& _state;
    GameServer _server;
    std::optional<QJsonObject> _answer;
    QString _error;
    bool _busy = false;
    QSet<QString> _opened;
    QLabel* _placeholder;
    _RefreshingScroll* _scroll;
    QLabel* _foot;

    void render();
    QWidget* _ladder(const QJsonObject& ladder);
    QWidget* _wardrobe(const QJsonObject& group);
    QString _amount(const QJsonValue& value, const QJsonObject& ladder) const;
};

}  // namespace zendrel
