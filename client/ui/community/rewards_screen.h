#pragma once

// The member's rewards page: Rank Keys per crate tier with their odds,
// crate openings and practice rolls, the rank vouchers waiting to be
// redeemed or given away, and the Supply Keys game servers hold. Also the
// one home of the rank table and the tiers' names and colours.

#include "data/achievements.h"
#include "ui/community/crate_reel.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace zendrel {

class AppState;
class FlowLayout;
class KeyedList;
class TitledPage;

// ---- Ranks and tiers -------------------------------------------------------------------

// The rank's colour by its key (exact, case-sensitive); 0xFF8AA194 for a key
// the table lacks.
QColor rankColour(const QString& rankKey);
// The rank's rarity, 0 (copper) to 9 (king_queen); 0 for a key the table lacks.
int rankRarity(const QString& rankKey);

// "I", "II", "III" for tiers 1 to 3; other tiers take tier 1's.
QString tierNumeral(qint64 tier);
// "Rank Key " and the numeral.
QString tierName(qint64 tier);
QColor tierColour(qint64 tier);

// ---- What the page shows ---------------------------------------------------------------

// "RANK VOUCHERS", with " (n)" when there is at least one.
QString vouchersHeading(qsizetype count);
// The title of a voucher's row: its label and " rank voucher".
QString voucherTitle(const RankVoucher& voucher);
// Its tier ("From a Rank Key " and the numeral of the tier clamped to 1..3)
// and its day, joined by " · "; empty when it has neither.
QString voucherSubtitle(const RankVoucher& voucher);
// "1 key" or "<n> keys", " (<n> from voting)" when some came from votes, and
// ", handed over next time you join"; the server's name goes before it.
QString supplyDetail(const SupplyWaiting& supply);
// A key card's width: 300 in a window at least 600 wide, else the list's width.
int keyCardWidth(int windowWidth, int listWidth);

// ---- The page --------------------------------------------------------------------------

class RewardsScreen : public QWidget {
    Q_OBJECT

public:
    // parent must be below an AppScope.
    explicit RewardsScreen(QWidget* parent);
    ~RewardsScreen() override;

    // The load whose outcome shows.
    struct Load {
        quint64 number = 0;
        bool pending = true;
        std::optional<Rewards> value;
        std::optional<QString> error;
    };
    const Load& currentLoad() const { return _load; }
    // What the page shows now (it keeps the last outcome while a reload runs).
    const std::optional<Rewards>& shownRewards() const { return _shown; }
    const std::optional<QString>& shownError() const { return _shownError; }
    std::optional<int> opening() const { return _opening; }
    bool oddsShown(int tier) const;

    // How crate dialogs opened from here animate.
    void setReelPlatform(ReelPlatform platform) { _platform = std::move(platform); }

    QCoro::Task<> _reload();
    QCoro::Task<> _open(int tier);
    QCoro::Task<> _preview(int tier, QList<CrateChance> odds);
    QCoro::Task<> _redeem(RankVoucher voucher);
    QCoro::Task<> _give(RankVoucher voucher);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The list's width changes without the screen's when its scroll bar comes or goes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppState& _state;
    ReelPlatform _platform;
    Load _load;
    std::optional<Rewards> _shown;
    std::optional<QString> _shownError;
    std::optional<int> _opening;

    TitledPage* _page;
    QStackedWidget* _views;
    QWidget* _spinner;
    QWidget* _failure;
    QLabel* _failureText;
    QWidget* _listPage;
    QScrollArea* _list;
    QWidget* _cards;
    FlowLayout* _cardFlow;
    QList<QWidget*> _keyCards;
    QLabel* _vouchersHeading;
    QLabel* _noVouchers;
    KeyedList* _vouchers;
    QLabel* _noSupply;
    KeyedList* _supply;

    void render();
    void fitCards();
};

}  // namespace zendrel
