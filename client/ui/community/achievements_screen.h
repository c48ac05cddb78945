#pragma once

// The member's achievements by game, the login streak, and the picker of the
// badges their profile shows.

#include "data/achievements.h"
#include "state/app_state.h"
#include "ui/common/titled_page.h"

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zendrel {

class ProgressPanel;
class _RefreshingScroll;

enum class AchievementShow { all, underway, earned, notYet, badges };
// The chips in order: value, key suffix and label.
struct AchievementShowChip {
    AchievementShow value;
    QString name;
    QString label;
};
const QList<AchievementShowChip>& achievementShowChips();
bool passesFilter(AchievementShow filter, const Achievement& a);

// How many members hold it: "No one yet", "12.5% of members", "1 member", "3 members".
QString rarityText(const Achievement& a);
// "3 / 10 kills".
QString progressText(const AchievementProgress& p);
// The colour of a reward's chip.
QRgb rewardColor(const AchievementReward& reward);
// The summary's streak line.
QString streakLine(const LoginStreak& streak);
// The text of one tile's status: when earned, how rare, whether retired.
QString achievementStatus(const Achievement& a);

class AchievementTile : public QFrame {
    Q_OBJECT

public:
    explicit AchievementTile(const Achievement& achievement, QWidget* parent = nullptr);
    QColor accent() const { return _accent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _accent;
    bool _earned;
};

class AchievementsScreen : public TitledPage {
    Q_OBJECT

public:
    explicit AchievementsScreen(AppState& state, QWidget* parent = nullptr);

    // A new board load, which the body follows.
    QCoro::Task<> reload();
    QCoro::Task<> toggle(MemberBadge badge);

    const std::optional<AchievementBoard>& board() const { return _board; }
    const QString& loadError() const { return _loadError; }
    QList<QString> shownKeys() const;
    bool busy() const { return _busy; }
    AchievementShow filter() const { return _filter; }
    const std::optional<QString>& chosenGroup() const { return _chosen; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    std::optional<AchievementBoard> _board;
    QString _loadError;  // of the latest load, when it failed
    bool _outcome = false;
    int _loadNumber = 0;
    AchievementShow _filter = AchievementShow::all;
    std::optional<QString> _chosen;
    std::optional<QList<QString>> _override;
    bool _busy = false;
    bool _wide = false;

    QWidget* _spinner;
    QWidget* _failure;
    class QLabel* _failureText;
    _RefreshingScroll* _list;
    ProgressPanel* _progress;

    bool wideWindow() const;
    void render();
    QWidget* _summary() const;
    QWidget* _badgePicker();
    QWidget* _groupHeader(const AchievementGroup& group) const;
};

}  // namespace zendrel
