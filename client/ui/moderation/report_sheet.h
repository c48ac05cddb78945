#pragma once

// Any member reports another member, or one of their messages, to the moderators.

#include "state/app_state.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

namespace zendrel {

// Opens the report sheet for the member. where names the place the report is
// made from ("Profile", "Direct message"); messageBody is the reported
// message's text. Completes when the sheet has closed.
QCoro::Task<> showReportDialog(QWidget* context, AppState& state, QString name, qint64 userId,
                               std::optional<QString> where,
                               std::optional<QString> messageBody = std::nullopt);

// The label of a report category; an unknown key with its underscores as blanks.
QString conductLabel(const QString& key);

// The reported message as the sheet quotes it: at most 160 characters, then "…".
QString quotedPreview(const QString& message);

}  // namespace zendrel
