#pragma once

// The play-together screen: its three tabs (sessions, open to play, game
// requests), the session cards with their quick actions, and the banner over
// the looking-for-group channel. Everything shown is read from the state's
// play-together lists on each change; the screen reloads them every 60 s.

#include "data/clock.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QFrame>
#include "data/lfg_models.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace zendrel {

class AppState;
class KeyedList;
class TitledPage;

// One session of the list (key "lfg-session-<id>").
class LfgSessionCard : public QFrame {
    Q_OBJECT

public:
    LfgSessionCard(LfgSession entry, AppState& state, QWidget* parent = nullptr);
    void setEntry(const LfgSession& entry);
    bool busy() const { return _busy; }

private:
    AppState& _state;
    LfgSession _entry;
    QWidget* _content = nullptr;
    bool _busy = false;

    void refresh();
    QCoro::Task<> send(QString action, std::optional<QJsonObject> body);
};

// Key "lfg-screen".
class LfgScreen : public StateScreen {
    Q_OBJECT

public:
    static constexpr qint64 reloadMs = 60000;
    static const QStringList filters;

    // tab: 0 sessions, 1 open to play, 2 game requests. With session, that
    // session's details open once the first load is back.
    LfgScreen(int tab, std::optional<qint64> session, QWidget* context);
    ~LfgScreen() override;

    int currentTab() const { return _tab; }
    void selectTab(int tab);
    const QString& filter() const { return _filter; }
    void setFilter(const QString& key);
    // The keys of the cards listed now, in order.
    QStringList listedKeys() const;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    TitledPage* _page;
    QWidget* _unavailable;
    QWidget* _tabsBody;
    QList<QAbstractButton*> _tabButtons;
    QStackedWidget* _stack;
    QList<QPushButton*> _filterChips;
    QLabel* _error;
    QLabel* _empty;
    KeyedList* _cards;
    int _tab = 0;
    QString _filter = QStringLiteral("all");
    std::unique_ptr<Timer> _reload;

    QWidget* sessionsTab();
    QCoro::Task<> firstLoad(std::optional<qint64> session);
};

// The strip over the looking-for-group channel (key "lfg-banner"); it takes
// no room anywhere else.
class LfgBanner : public QWidget {
    Q_OBJECT

public:
    LfgBanner(const QString& stream, const QString& topic, QWidget* parent = nullptr);
    QString line() const;

protected:
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _stream;
    QString _topic;
    QLabel* _line;
    bool _watching = false;

    void refresh();
};

// Pushes the details of a session on the navigator holding context.
void pushLfgSession(QWidget* context, qint64 sessionId);
// Pushes the session form on the navigator holding context: a new session
// (optionally for a game) or a change of entry.
void pushLfgForm(QWidget* context, std::optional<LfgSession> entry,
                 std::optional<QString> game = std::nullopt);

}  // namespace zendrel
