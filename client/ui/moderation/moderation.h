#pragma once

// The staff's moderation console: one page with a tab per part of the work
// the viewer's capabilities allow, the report queue with its review page, the
// appeal queue with its review page, and the small controls every console
// view shares.

#include "data/moderation_models.h"
#include "state/app_state.h"
#include "ui/kit/state_screen.h"
#include "ui/moderation/mod_actions.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace zendrel {

class KeyedList;
class QueueCard;
class ReviewBody;
class TextArea;
class TitledPage;

// ---- Shared controls of the console views ----------------------------------------------

// The reason dialog: the message over a one-line field "Why" (key "ask-text").
// Answers the text trimmed, or none when cancelled, dismissed or left blank.
QCoro::Task<std::optional<QString>> askText(QWidget* context, QString title, QString message);

struct FilterOption {
    QString value;
    QString label;
};
// A wrapping row of choice chips, one per option in order, keyed
// "<keyPrefix>-<value>". Every tap calls onPick, the selected chip's too; the
// row itself changes nothing.
QWidget* filterChips(const QList<FilterOption>& options, const QString& selected,
                     std::function<void(const QString&)> onPick, const QString& keyPrefix,
                     QWidget* parent = nullptr);
// A labelled section: the label as a muted heading in capitals, content below.
QWidget* field(const QString& label, QWidget* content, QWidget* parent = nullptr);
// A text in a full-width box with a thin light border, for quoted bodies.
QLabel* boxed(const QString& text, QWidget* parent = nullptr);

// How long a duration in milliseconds is: minutes below an hour, hours below
// 48 hours, then days.
QString durationLabel(qint64 ms);
// The label of a sanction step ({"action", "duration_ms"}); serverName names
// the server of a server bar ("the server" when none).
QString rungLabel(const ModStep& step, const std::optional<QString>& serverName);
QString rungLabel(const QJsonObject& step, const std::optional<QString>& serverName);

// The label of a sanction code in the appeal pages; a code without one as it is.
QString sanctionLabel(const QString& code);
// The label of an appeal status; a status without one as it is.
QString appealStatusLabel(const QString& status);
// Whether an appeal of that status still waits for a decision.
bool appealOpen(const QString& status);

// The durations the report review and "Reduce" offer, in order.
const QList<DurationChoice>& durationChoices();

struct ReduceAction {
    QString code;
    QString label;
};
// The lighter sanctions "Reduce" offers, in order.
const QList<ReduceAction>& reduceActions();

// ---- The console ------------------------------------------------------------------------

struct ModTab {
    QString label;
    QString capability;
};
// Every tab of the console, in order, with the capability it needs.
const QList<ModTab>& modTabs();
// The tabs the viewer gets: none without a moderator profile or without "reports.view".
QStringList visibleModTabs(const AppState& state);
// The viewer's moderation role as the title's chip shows it ("HEAD MODERATOR").
QString modRoleChipText(const QString& role);

class ModerationScreen : public StateScreen {
    Q_OBJECT

public:
    explicit ModerationScreen(AppState& state, QWidget* parent = nullptr);

    QStringList tabLabels() const { return _shown; }
    QString currentTab() const { return _current; }
    // The view of a tab while that tab exists.
    QWidget* viewOf(const QString& label) const { return _views.value(label); }
    void selectTab(const QString& label);

protected:
    void rebuild() override;

private:
    AppState& _state;
    TitledPage* _page;
    QLabel* _role;
    QWidget* _denied;
    QWidget* _console;
    QHBoxLayout* _tabRow;
    QStackedWidget* _stack;
    QStringList _shown;
    QString _current;
    QHash<QString, QPointer<QPushButton>> _tabs;
    QHash<QString, QPointer<QWidget>> _views;

    QWidget* makeView(const QString& label);
};

// Opens the console as a page above context.
QCoro::Task<> openModeration(QWidget* context);

// ---- Queues ------------------------------------------------------------------------------

// A queue of the console: status chips, the failure of the last load, a
// progress bar until the first answer, the empty text, and one card per entry
// that opens the entry's review page; the queue loads again when that page
// closes. It loads on start and whenever a chip is chosen.
class QueueView : public StateScreen {
    Q_OBJECT

public:
    QCoro::Task<> _load();
    const QString& status() const { return _status; }
    const std::optional<QString>& error() const { return _error; }
    bool loaded() const { return _items.has_value(); }

protected:
    // name keys the view ("<name>-view"), its list ("<name>") and its empty
    // text ("<name>-empty") and is the answer's list; path is the queue's request.
    QueueView(AppState& state, const QString& name, const QString& path, const QString& chipPrefix,
              QString status, QWidget* parent);
    // The first render and load; the subclass's constructor ends with it.
    void start();

    virtual QList<FilterOption> options() const = 0;
    virtual QString emptyText() const = 0;
    // Whatever else of a successful answer the view keeps.
    virtual void read(const QJsonObject& answer) { Q_UNUSED(answer); }
    // Each entry arrives as the queue's item; the view reads it as its model.
    virtual QueueCard* makeCard(const QJsonObject& entry) = 0;
    virtual void updateCard(QueueCard* card, const QJsonObject& entry) = 0;
    virtual QWidget* detailPage(qint64 id) = 0;
    void rebuild() override {}

    AppState& _state;
    // Lines above the chips go here, before start().
    QVBoxLayout* _column;

private:
    QString _name;
    QString _path;
    QString _chipPrefix;
    QString _status;
    std::optional<ModQueue> _items;
    std::optional<QString> _error;
    QWidget* _chips;
    QLabel* _errorText;
    QWidget* _progress;
    QLabel* _empty;
    KeyedList* _list;

    void render();
    void choose(const QString& status);
    QCoro::Task<> open(qint64 id);
};

// ---- Reports --------------------------------------------------------------------------

// The chip label of a report status: the status, with the count when above 0 ("all" never).
QString reportChipLabel(const QString& status, const ReportCounts& counts);

class ReportsView : public QueueView {
    Q_OBJECT

public:
    explicit ReportsView(AppState& state, QWidget* parent = nullptr);

protected:
    QList<FilterOption> options() const override;
    QString emptyText() const override;
    void read(const QJsonObject& answer) override;
    QueueCard* makeCard(const QJsonObject& entry) override;
    void updateCard(QueueCard* card, const QJsonObject& entry) override;
    QWidget* detailPage(qint64 id) override;

private:
    ReportCounts _counts;
};

class ReportDetailScreen : public StateScreen {
    Q_OBJECT

public:
    ReportDetailScreen(AppState& state, qint64 reportId, QWidget* parent = nullptr);

    QCoro::Task<> _load();
    QCoro::Task<> _act(QString code, bool sendsDuration);
    QCoro::Task<> _useSuggestion();
    QCoro::Task<> _submit(QJsonObject action);
    // Sends a review's whole request through the state, whether or not screen
    // is still there: while there it is busy meanwhile, and closes after a
    // success. The outcome is toasted from the screen while it is open, else
    // at toastAt (none: not at all).
    static QCoro::Task<> _send(AppState& state, QPointer<ReportDetailScreen> screen,
                               QPointer<QWidget> toastAt, QJsonObject body);
    QCoro::Task<> _assign();
    QCoro::Task<> _dismiss();

    bool busy() const { return _busy; }
    bool loaded() const { return _detail.has_value(); }
    const QString& templateKey() const { return _templateKey; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    qint64 _id;
    std::optional<ReportDetail> _detail;
    std::optional<QString> _error;
    qint64 _duration = 86400000;
    bool _busy = false;
    QList<ModTemplate> _templates;
    QString _templateKey;

    TitledPage* _page;
    ReviewBody* _body;
    QVBoxLayout* _column;
    QWidget* _info = nullptr;
    QWidget* _templateBox = nullptr;
    // What the info and the template box were made from: the same again leaves them alone.
    struct InfoShown {
        ReportDetail detail;
        bool canSeeHistory = false;
        bool operator==(const InfoShown&) const = default;
    };
    std::optional<InfoShown> _infoShown;
    struct TemplateShown {
        QList<ModTemplate> templates;
        QString key;
        std::optional<QString> serverName;
        bool busy = false;
        bool operator==(const TemplateShown&) const = default;
    };
    std::optional<TemplateShown> _templateShown;
    TextArea* _reason;
    TextArea* _internal;
    QWidget* _actions = nullptr;
    // The buttons the actions row shows, as key=label.
    QStringList _shownActions;
    QComboBox* _durationPick;

    ReportEntry report() const;
    // The request of action with what the review holds now.
    QJsonObject bodyOf(QJsonObject action) const;
    std::optional<qint64> targetId() const;
    // The template chosen; none without one.
    const ModTemplate* chosenTemplate() const;
    void showDetail();
    void renderTemplateBox();
    void renderActions();
    void setBusy(bool busy);
    void close();
};

// ---- Appeals ----------------------------------------------------------------------------

class AppealsView : public QueueView {
    Q_OBJECT

public:
    explicit AppealsView(AppState& state, QWidget* parent = nullptr);

protected:
    void rebuild() override;
    QList<FilterOption> options() const override;
    QString emptyText() const override;
    QueueCard* makeCard(const QJsonObject& entry) override;
    void updateCard(QueueCard* card, const QJsonObject& entry) override;
    QWidget* detailPage(qint64 id) override;

private:
    QLabel* _rights;
};

class AppealDetailScreen : public QWidget {
    Q_OBJECT

public:
    AppealDetailScreen(AppState& state, qint64 appealId, QWidget* parent = nullptr);

    // sanction is the code of the sanction under appeal.
    QCoro::Task<> _decide(QString decision, QString sanction);
    bool busy() const { return _busy; }
    bool loaded() const { return _detail.has_value(); }

private:
    AppState& _state;
    qint64 _id;
    std::optional<AppealDetail> _detail;
    std::optional<QString> _error;
    QString _reduceAction = QStringLiteral("TEMPORARY_RESTRICTION");
    qint64 _reduceDuration = 604800000;
    bool _override = false;
    bool _busy = false;

    TitledPage* _page;
    ReviewBody* _body;
    QVBoxLayout* _column;
    TextArea* _response = nullptr;
    TextArea* _internal = nullptr;
    QList<QPointer<QPushButton>> _decisionButtons;
    QPointer<QPushButton> _clarify;

    QCoro::Task<> load();
    void showDetail();
    void refreshButtons();
    void close();
};

}  // namespace zendrel
