#pragma once

// The audit log: the network-wide log read page by page, one member's
// history on the person page, and the sentence each event reads as.

#include "state/app_state.h"
#include "ui/moderation/moderation.h"

#include <QCoroTask>
#include "data/moderation_models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

// The sentence an audit event reads as; any event, however incomplete, gives one.
QString describeAudit(const AuditEvent& event);
QString describeAudit(const QJsonObject& event);

// The log's filter chips, in order: the value sent as "group" and its label.
const QList<FilterOption>& auditGroups();

// One event: the sentence with its time at the end, and the reason quoted below.
class LogLine : public QWidget {
    Q_OBJECT

public:
    explicit LogLine(const AuditEvent& event, QWidget* parent = nullptr);
    explicit LogLine(const QJsonObject& event, QWidget* parent = nullptr);
};

class AuditLogView : public QWidget {
    Q_OBJECT

public:
    explicit AuditLogView(AppState& state, QWidget* parent = nullptr);

    // The query after "/api/mod/audit?" for the first page, or the page before before.
    QString query(std::optional<qint64> before = std::nullopt) const;
    // The first page when older is false, else the page before the last one shown.
    QCoro::Task<> _load(bool older = false);
    void chooseGroup(const QString& group);
    void setIncludeViews(bool on);

    const QJsonArray& events() const { return _events; }
    std::optional<qint64> nextBefore() const { return _nextBefore; }
    bool loading() const { return _loading; }
    const QString& group() const { return _group; }

private:
    AppState& _state;
    QString _group;
    bool _includeViews = false;
    QJsonArray _events;
    std::optional<qint64> _nextBefore;
    bool _loading = true;
    // Counts the lists asked for (each group or views choice starts one).
    quint64 _listNumber = 0;

    QVBoxLayout* _column;
    QWidget* _chips = nullptr;
    QCheckBox* _views;
    QLabel* _empty;
    QWidget* _lines;
    QVBoxLayout* _lineBox;
    QPushButton* _older;

    void renderChips();
    void renderFoot();
};

// One member's history: a button until the moderator asks, then up to 25 events.
class MemberLog : public QWidget {
    Q_OBJECT

public:
    MemberLog(AppState& state, qint64 userId, QWidget* parent = nullptr);
    QCoro::Task<> _load();
    bool loaded() const { return _events.has_value(); }

private:
    AppState& _state;
    qint64 _userId;
    std::optional<QJsonArray> _events;
    QVBoxLayout* _box;
    QPushButton* _show;
    QWidget* _body = nullptr;
};

}  // namespace zendrel
