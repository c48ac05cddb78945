#pragma once

// "Problems & Bug Reports": sends a report that carries the app's log,
// shows its reference and deletes it again on request; shows, copies and
// clears the log. The about block closes it.

#include "ui/settings/settings_screen.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zendrel {

// How many of the log's last lines the page shows.
constexpr qsizetype problemsLogLines = 60;

// The log as the page shows it: the last lines, secrets hidden, "(empty)" for none.
QString _shownLog();

class ProblemsPage : public _StatePage {
    Q_OBJECT

public:
    explicit ProblemsPage(QWidget* context);

    bool sending() const { return _sending; }
    const std::optional<QString>& reference() const { return _reference; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<> _send();
    QCoro::Task<> _deleteReport();

protected:
    void rebuild() override;

private:
    QPlainTextEdit* _field;
    QLabel* _errorLabel;
    QPushButton* _sendButton;
    QWidget* _sentBlock;
    QLabel* _refLabel;
    QLabel* _log;
    bool _sending = false;
    std::optional<QString> _reference;
    qint64 _keptDays = 30;
    std::optional<QString> _error;
};

}  // namespace zendrel
