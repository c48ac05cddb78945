/*
 * Builds the bug report page: a text field with its send button, the reference of the last report
 * sent, and a view of the app's log. The constructor creates the widgets once; afterwards _send
 * and _deleteReport change the state members and call requestRebuild, and rebuild copies that
 * state into the widgets. New state therefore needs its line in rebuild to be seen. Log text
 * passes through scrubSecrets both for the view and for the copy button.
 */
#include "ui/settings/problems_page.h"

#include "data/app_log.h"
#include "data/text_util.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

// Takes the last problemsLogLines lines first and scrubs only those; the copy button calls text()
// without that limit.
QString _shownLog() {
    const QString text = AppLog::instance().text(problemsLogLines);
    return text.isEmpty() ? QStringLiteral("(empty)") : scrubSecrets(text);
}

namespace {}  // namespace

ProblemsPage::ProblemsPage(QWidget* context)
    : _StatePage(QStringLiteral("problems-page"), QStringLiteral("Problems & Bug Reports"),
                 context) {
    reads(aspect::session);
    QList<QWidget*> out;
    auto* heading = new QLabel(QStringLiteral("Report a problem"));
    TextStyle{faceFont(outfitFamilies, 15, QFont::Bold), themeColor(palette::text)}.applyTo(
        heading);
    out << heading << _gap(4);
    out << _text(QStringLiteral("Say what happened. The report carries the app's log below "
                                "(what the app did, never your messages or passwords)."),
                 13, palette::muted)
        << _gap(10);
    _field = new QPlainTextEdit;
    _field->setObjectName(QStringLiteral("report-text"));
    _field->setPlaceholderText(QStringLiteral("What went wrong?"));
    // The heights follow the field's own font: with a line spacing of 20 it is at least 3 * 20 +
    // 24 = 84 and at most 8 * 20 + 24 = 184 pixels high, and longer text scrolls.
    const int line = _field->fontMetrics().lineSpacing();
    _field->setMinimumHeight(3 * line + 24);
    _field->setMaximumHeight(8 * line + 24);
    // Lets Tab move the focus on instead of typing a tab character into the report.
    _field->setTabChangesFocus(true);
    out << _field << _gap(8);
    _errorLabel = _text(QString(), 13, palette::red);
    _errorLabel->setObjectName(QStringLiteral("report-error"));
    out << _errorLabel;
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 4, 0, 0);
    _sendButton = sheetButton(QStringLiteral("report-send"), QStringLiteral("Send report"),
                              "filled", actions);
    connect(_sendButton, &QPushButton::clicked, this, [this] { _send(); });
    row->addWidget(_sendButton);
    row->addStretch(1);
    out << actions;

    _sentBlock = new QWidget;
    auto* sent = new QVBoxLayout(_sentBlock);
    sent->setContentsMargins(0, 10, 0, 0);
    sent->setSpacing(4);
    _refLabel = _text(QString(), 13.5, palette::accent, _sentBlock);
    _refLabel->setObjectName(QStringLiteral("report-ref"));
    _refLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sent->addWidget(_refLabel);
    auto* deleteRow = new QHBoxLayout;
    QPushButton* deleteReport = sheetButton(
        QStringLiteral("report-delete"), QStringLiteral("Delete this report"), "text", _sentBlock);
    connect(deleteReport, &QPushButton::clicked, this, [this] { _deleteReport(); });
    deleteRow->addWidget(deleteReport);
    deleteRow->addStretch(1);
    sent->addLayout(deleteRow);
    out << _sentBlock << _gap(16) << hairline(nullptr) << _gap(10);

    auto* logBar = new QWidget;
    auto* bar = new QHBoxLayout(logBar);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* logTitle = new QLabel(QStringLiteral("Diagnostic log"), logBar);
    TextStyle{faceFont(outfitFamilies, 15, QFont::Bold), themeColor(palette::text)}.applyTo(
        logTitle);
    bar->addWidget(logTitle, 1);
    QPushButton* copy =
        sheetButton(QStringLiteral("log-copy"), QStringLiteral("Copy log"), "text", logBar);
    connect(copy, &QPushButton::clicked, this, [this] {
        copyText(this, scrubSecrets(AppLog::instance().text()), QStringLiteral("Log copied"));
    });
    QPushButton* clear =
        sheetButton(QStringLiteral("log-delete"), QStringLiteral("Delete log"), "text", logBar);
    connect(clear, &QPushButton::clicked, this, [this] {
        AppLog::instance().clear();
        // The label holds its own copy of the text, so without a rebuild the deleted lines would
        // stay on screen.
        requestRebuild();
    });
    bar->addWidget(copy);
    bar->addWidget(clear);
    out << logBar << _gap(6);
    _log = new QLabel;
    _log->setObjectName(QStringLiteral("report-log"));
    _log->setWordWrap(true);
    // QLabel would otherwise guess the format and could render a log line with angle brackets as
    // markup.
    _log->setTextFormat(Qt::PlainText);
    _log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _log->setMargin(12);
    monoStyle(11, themeColor(palette::muted)).applyTo(_log);
    // A label doesn't fill its background by default, so the Window colour set below needs this to
    // show.
    _log->setAutoFillBackground(true);
    QPalette pal = _log->palette();
    pal.setColor(QPalette::Window, themeColor(palette::bar));
    _log->setPalette(pal);
    out << _log << _gap(24) << new AboutSection(context);
    _page->setElements(out);
}

void ProblemsPage::rebuild() {
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _sendButton->setText(_sending ? QStringLiteral("Sending…") : QStringLiteral("Send report"));
    _sendButton->setEnabled(!_sending);
    _sentBlock->setVisible(_reference.has_value());
    // For the reference "AB12" and 30 days this reads "Sent. Your reference is AB12; it is kept
    // for 30 days."
    if (_reference) {
        _refLabel->setText(QStringLiteral("Sent. Your reference is %1; it is kept for %2 days.")
                               .arg(*_reference)
                               .arg(_keptDays));
    }
    // Taken at each build: the log keeps growing while the page is open.
    _log->setText(_shownLog());
}

QCoro::Task<> ProblemsPage::_send() {
    const QString text = trimWhite(_field->toPlainText());
    if (text.isEmpty()) {
        _error = QStringLiteral("Say what went wrong first.");
        requestRebuild();
        co_return;
    }
    // Keeps a second report from starting while one is under way. The flag is set before the
    // co_await, since the event loop runs during the wait and could deliver another click.
    if (_sending) co_return;
    _sending = true;
    _error.reset();
    requestRebuild();
    auto sent = co_await loadFor(this, _state.sendBugReport(text));
    if (sent.gone()) co_return;
    if (sent) {
        const auto& [reference, days] = *sent;
        logInfo(QStringLiteral("report"), QStringLiteral("bug report filed: ") + reference);
        _reference = reference;
        _keptDays = days;
        // Cleared only on success, so a failed send leaves the text in place for another try.
        _field->clear();
    } else {
        _error = sent.error();
    }
    // Success and failure both pass here; otherwise a failed send would leave the button disabled.
    _sending = false;
    requestRebuild();
}

QCoro::Task<> ProblemsPage::_deleteReport() {
    if (!_reference) co_return;
    // This copy lives in the coroutine's frame, so it stays valid during the wait whatever happens
    // to _reference.
    const QString reference = *_reference;
    auto deleted = co_await loadFor(this, _state.deleteBugReport(reference));
    if (deleted.gone() || !stillOpen(this)) co_return;
    if (deleted.failed()) {
        // _reference stays set, so the delete button remains for another try.
        _toast(this, deleted.error());
        co_return;
    }
    _toast(this, *deleted ? QStringLiteral("Report deleted")
                          : QStringLiteral("That report was already gone"));
    // Whether the report was deleted now or was already gone, its reference is of no more use; the
    // rebuild then hides the block.
    _reference.reset();
    requestRebuild();
}

}  // namespace zendrel
