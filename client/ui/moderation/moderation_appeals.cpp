// The appeal queue and the review page of one appeal.
#include "ui/moderation/moderation.h"

#include "data/models.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/moderation_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// Each value doubles as the chip's label, and "pending" has to stay in step with the status
// AppealsView starts on. These are filters of the queue, not the statuses an entry carries, such
// as "open" or "denied".
const QStringList appealStatuses{"pending", "decided", "all"};
// The queue requests this path as it is; the review page appends a slash and the appeal's id to
// load, and "/decide" after that to send a decision.
const QString appealsPath = QStringLiteral("/api/mod/appeals");
// Counts the rows actually shown under "Their other actions"; the sanction under appeal is skipped
// without using one up.
constexpr qsizetype otherActionsShown = 6;

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. It is a function of its own because _decide() also has to ask whether a code is known,
// which sanctionLabel() cannot tell it.
const QHash<QString, QString>& sanctionTable() {
    static const QHash<QString, QString> labels{
        {QStringLiteral("WARNING"), QStringLiteral("Warning")},
        {QStringLiteral("CHANNEL_MUTE"), QStringLiteral("Channel mute")},
        {QStringLiteral("MUTE"), QStringLiteral("Mute")},
        {QStringLiteral("KICK"), QStringLiteral("Kick")},
        {QStringLiteral("LOCAL_QUARANTINE"), QStringLiteral("Local quarantine")},
        {QStringLiteral("SERVER_SPECIFIC_RESTRICTION"), QStringLiteral("Server restriction")},
        {QStringLiteral("TEMPORARY_RESTRICTION"), QStringLiteral("Temporary restriction")},
        {QStringLiteral("NETWORK_BAN"), QStringLiteral("Network ban")},
    };
    return labels;
}

}  // namespace

QString sanctionLabel(const QString& code) {
    return sanctionTable().value(code, code);
}

QString appealStatusLabel(const QString& status) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("open"), QStringLiteral("Waiting for review")},
        {QStringLiteral("clarification_requested"), QStringLiteral("Waiting on the member")},
        {QStringLiteral("approved"), QStringLiteral("Approved")},
        {QStringLiteral("denied"), QStringLiteral("Denied")},
        {QStringLiteral("reduced"), QStringLiteral("Reduced")},
    };
    return labels.value(status, status);
}

// Decides whether showDetail() builds the decision form or the closing line. A status not named
// here counts as closed, so a new waiting status must be added here or its appeals get no form.
bool appealOpen(const QString& status) {
    return status == QLatin1StringView("open") ||
           status == QLatin1StringView("clarification_requested");
}

// The first entry has to match the initial value of _reduceAction: the review page's combo box
// starts on it without reporting a change. Both are "TEMPORARY_RESTRICTION" now.
const QList<ReduceAction>& reduceActions() {
    static const QList<ReduceAction> actions{
        {QStringLiteral("TEMPORARY_RESTRICTION"), QStringLiteral("Temporary restriction")},
        {QStringLiteral("KICK"), QStringLiteral("Kick")},
        {QStringLiteral("WARNING"), QStringLiteral("Warning only")},
    };
    return actions;
}

// ---- Queue ---------------------------------------------------------------------------------

AppealsView::AppealsView(AppState& state, QWidget* parent)
    : QueueView(state, QStringLiteral("appeals"), appealsPath, QStringLiteral("appeal-filter"),
                QStringLiteral("pending"), parent) {
    // The label starts empty and without a parent; the layout gives it one on insertion, and
    // rebuild() supplies the text. Index 0 puts it above everything the queue adds to the column.
    _rights = sheetText(QString(), nullptr, palette::muted);
    _rights->setObjectName(QStringLiteral("appeal-rights"));
    _column->insertWidget(0, _rights);
    // The base constructor could not do this itself: while it runs, the overrides of options() and
    // emptyText() are not reachable yet.
    start();
}

// The sentence informs and locks nothing. Whether the review page offers decision buttons depends
// on canDecide in the appeal's own answer, not on this capability check.
void AppealsView::rebuild() {
    _rights->setText(_state.can(QStringLiteral("appeals.decide"))
                         ? QStringLiteral("You can decide appeals.")
                         : QStringLiteral("You can review appeals and ask questions. Deciding "
                                          "needs a head moderator."));
}

QList<FilterOption> AppealsView::options() const {
    QList<FilterOption> out;
    for (const QString& s : appealStatuses) out.append({s, s});
    return out;
}

// Any status but "pending" is placed into the sentence as it is, so "decided" gives "No decided
// appeals.".
QString AppealsView::emptyText() const {
    return status() == QLatin1StringView("pending")
               ? QStringLiteral("No appeals waiting. Nothing to do here.")
               : QStringLiteral("No ") + status() + QStringLiteral(" appeals.");
}

namespace {

// Falls back to the id when the member has no name: member 17 with a "KICK" reads "Member 17
// Kick". makeCard() and updateCard() both use it, so a refreshed card keeps the same wording.
QString appealTitle(const AppealEntry& a) {
    QString who = a.memberName;
    if (who.isEmpty()) who = QStringLiteral("Member ") + a.memberId;
    return who + QStringLiteral("  ") + sanctionLabel(a.action);
}

QString appealLine(const AppealEntry& a) {
    QString line =
        appealStatusLabel(a.status) + QStringLiteral(" · filed ") + dateTime(a.createdAt);
    if (const QString& by = a.issuedByName; !by.isEmpty())
        line += QStringLiteral(" · sanction issued by ") + by;
    return line;
}

}  // namespace

// The object names set here are how updateCard() finds the two lines again. Rename one, or add a
// line, in both methods, or the card keeps showing old text after the queue loads again.
QueueCard* AppealsView::makeCard(const QJsonObject& entry) {
    const AppealEntry a = AppealEntry::fromJson(entry);
    auto* card =
        new QueueCard(QString(), QLatin1Char('#') + a.id.text + QLatin1Char(' '), appealTitle(a));
    card->addLine(a.excerpt, 2)->setObjectName(QStringLiteral("card-excerpt"));
    card->addLine(appealLine(a))->setObjectName(QStringLiteral("card-line"));
    return card;
}

void AppealsView::updateCard(QueueCard* card, const QJsonObject& entry) {
    const AppealEntry a = AppealEntry::fromJson(entry);
    card->setTitle(QLatin1Char('#') + a.id.text + QLatin1Char(' '), appealTitle(a));
    // findChild() gives null when no line has that name and type; that line is then left alone.
    if (auto* l = card->findChild<ElidedLines*>(QStringLiteral("card-excerpt")))
        l->setFullText(a.excerpt);
    if (auto* l = card->findChild<ElidedLines*>(QStringLiteral("card-line")))
        l->setFullText(appealLine(a));
}

// Each opening gets a new page, so the override tick, the typed texts and the chosen reduction
// never carry over from one appeal to the next.
QWidget* AppealsView::detailPage(qint64 id) {
    return new AppealDetailScreen(_state, id);
}

// ---- Review page ------------------------------------------------------------------------------

AppealDetailScreen::AppealDetailScreen(AppState& state, qint64 appealId, QWidget* parent)
    : QWidget(parent), _state(state), _id(appealId) {
    setObjectName(QStringLiteral("appeal-detail-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(QStringLiteral("Appeal #") + QString::number(appealId), nullptr, this);
    outer->addWidget(_page);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("appeal-detail"));
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(20, 16, 20, 24);
    _column->setSpacing(6);
    _body = new ReviewBody(content);
    _page->setBody(_body);
    // The task is not awaited: it starts at once and runs up to its first suspension inside this
    // constructor. The page, body and column must therefore all exist before this line.
    load();
}

QCoro::Task<> AppealDetailScreen::load() {
    const QString path = appealsPath + QLatin1Char('/') + idSegment(QString::number(_id));
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    // Checked before any member is touched, since the page may have been closed while the request
    // was under way.
    if (got.gone()) co_return;
    if (got.failed()) {
        // _detail stays empty on this path, so loaded() remains false and none of the sections is
        // built.
        _error = got.error();
        _body->showFailure(*_error);
        co_return;
    }
    _detail = AppealDetail::fromJson(*got);
    showDetail();
}

// Fills the column from top to bottom and needs _detail to be set. It appends without clearing, so
// it may run once per page; a second call would double every section and replace the pointers to
// the text areas and buttons.
void AppealDetailScreen::showDetail() {
    const AppealDetail& d = *_detail;
    const AppealEntry& appeal = d.appeal;
    // The code of the sanction under appeal, for the decisions.
    const QString sanctionCode = d.sanction ? d.sanction->action : QString();
    QWidget* content = _column->parentWidget();
    const auto add = [&](const QString& label, QWidget* w) {
        _column->addWidget(field(label, w, content));
    };

    const QString& full = d.memberFullName;
    QLabel* member = sheetText(full.isEmpty() ? QStringLiteral("Member ") + appeal.memberId : full);
    member->setObjectName(QStringLiteral("appeal-member"));
    add(QStringLiteral("Member"), member);

    if (d.sanction) {
        const ModSanction& sanction = *d.sanction;
        auto* lines = new QWidget;
        lines->setObjectName(QStringLiteral("appeal-sanction"));
        auto* box = new QVBoxLayout(lines);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(3);
        QString first = sanctionLabel(sanction.action) + QStringLiteral(" · ");
        // Permanent wins over an expiry date if both are set, and "no expiry" is left for a
        // sanction with neither. A lifted mute with an end date reads "Mute · until <date>
        // (already lifted)".
        if (sanction.permanent) {
            first += QStringLiteral("permanent");
        } else if (const auto end = sanction.expiresAt) {
            first += QStringLiteral("until ") + dateTime(*end);
        } else {
            first += QStringLiteral("no expiry");
        }
        if (sanction.revoked) first += QStringLiteral(" (already lifted)");
        box->addWidget(monoLine(first, lines));
        const QString& reason = sanction.reason;
        box->addWidget(sheetText(QStringLiteral("Reason shown to them: ") +
                                     (reason.isEmpty() ? QStringLiteral("—") : reason),
                                 lines));
        if (const QString& note = sanction.internalNote; !note.isEmpty())
            box->addWidget(
                sheetText(QStringLiteral("Internal note: ") + note, lines, palette::muted));
        // The issuer comes from the first of three that is not empty: the name in the appeal's
        // answer, the label kept with the sanction, then "system".
        QString by = d.issuedByName;
        if (by.isEmpty()) by = sanction.issuedByLabel;
        if (by.isEmpty()) by = QStringLiteral("system");
        box->addWidget(sheetText(
            QStringLiteral("Issued ") + dateTime(sanction.createdAt) + QStringLiteral(" by ") + by,
            lines, palette::muted));
        add(QStringLiteral("Sanction under appeal"), lines);
    }

    QLabel* body = boxed(appeal.body);
    body->setObjectName(QStringLiteral("appeal-body"));
    add(QStringLiteral("The appeal, and any replies"), body);

    // An appeal waiting on the member is still open, so the stored response is then the last
    // message sent to them and not a final answer. The same flag picks the form or the closing
    // line further down.
    const bool open = appealOpen(appeal.status);
    if (const QString& response = appeal.response; !response.isEmpty()) {
        add(open ? QStringLiteral("Last message to the member")
                 : QStringLiteral("Response they were given"),
            sheetText(response));
    }

    if (d.report) {
        const ReportEntry& report = *d.report;
        auto* lines = new QWidget;
        lines->setObjectName(QStringLiteral("appeal-report"));
        auto* box = new QVBoxLayout(lines);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        // replace() changes the string in place and the report is const, so it works on a copy. A
        // category "a_b" is shown as "a b".
        QString line = QLatin1Char('#') + report.id.text + QStringLiteral(" · ") +
                       QString(report.category).replace(u'_', u' ');
        if (const QString& why = report.explanation; !why.isEmpty())
            line += QStringLiteral(" — ") + why;
        box->addWidget(sheetText(line, lines));
        for (const QString& e : d.evidence) box->addWidget(boxed(e, lines));
        add(QStringLiteral("The report behind the sanction"), lines);
    }

    const QList<ModSanction>& history = d.history;
    // The history may include the sanction under appeal, which the loop skips. With one entry
    // there could be nothing left to list, so the heading is left out too.
    if (history.size() > 1) {
        auto* lines = new QWidget;
        lines->setObjectName(QStringLiteral("appeal-history"));
        auto* box = new QVBoxLayout(lines);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(3);
        // Without a sanction this is empty and no entry that has an id is skipped.
        const QString own = d.sanction ? d.sanction->id.text : QString();
        qsizetype shown = 0;
        for (const ModSanction& h : history) {
            // Tested before the skip and counted after it. With nine entries and the appealed
            // sanction third, the rows are entries 1, 2, 4, 5, 6 and 7, and the loop stops at the
            // eighth.
            if (shown == otherActionsShown) break;
            if (h.id.text == own) continue;
            QString line = sanctionLabel(h.action);
            if (h.revoked) line += QStringLiteral(" (lifted)");
            if (const QString& why = h.reason; !why.isEmpty()) line += QStringLiteral(" — ") + why;
            line += QStringLiteral(" · ") + dateTime(h.createdAt);
            box->addWidget(sheetText(line, lines));
            ++shown;
        }
        add(QStringLiteral("Their other actions"), lines);
    }

    // A closed appeal leaves _response and _internal null and has no buttons. _decide() allows for
    // that: it reads a missing response as empty and stops at its first check.
    if (open) {
        auto* area = new QWidget(content);
        area->setObjectName(QStringLiteral("appeal-decision"));
        auto* box = new QVBoxLayout(area);
        box->setContentsMargins(0, 12, 0, 0);
        box->setSpacing(10);
        const bool mine = d.youIssuedIt;
        if (mine) {
            QLabel* note = sheetText(QStringLiteral("You issued this sanction, so another head "
                                                    "moderator should decide the appeal. You "
                                                    "can still ask the member a question."),
                                     area, palette::gold);
            note->setObjectName(QStringLiteral("appeal-own-note"));
            note->setStyleSheet(
                QStringLiteral("QLabel { border: 1px solid rgba(211, 177, 90, 140);"
                               " border-radius: 8px; padding: 10px 12px; }"));
            box->addWidget(note);
            // Without this box _override can never become true, so the decision buttons stay
            // disabled for the moderator who issued the sanction, and asking a question is all
            // that is left.
            if (d.canOverride) {
                auto* check = new QCheckBox(
                    QStringLiteral("Nobody else is available: decide it anyway (needs an internal "
                                   "note; recorded in the audit log)"),
                    area);
                check->setObjectName(QStringLiteral("appeal-override"));
                // The tick does three things: it unlocks the decision buttons through
                // refreshButtons(), makes _decide() insist on an internal note, and adds
                // "override_conflict" to the request.
                connect(check, &QCheckBox::toggled, this, [this](bool on) {
                    _override = on;
                    refreshButtons();
                });
                box->addWidget(check);
            }
        }
        _response = new TextArea(QStringLiteral("appeal-response"),
                                 QStringLiteral("Response to the member"),
                                 QStringLiteral("They read this on their standing page. For a "
                                                "question, write the question."),
                                 3, 6, 0, area);
        box->addWidget(_response);
        _internal = new TextArea(QStringLiteral("appeal-internal"),
                                 QStringLiteral("Internal note (moderators only)"), QString(), 2, 4,
                                 0, area);
        box->addWidget(_internal);

        auto* row = new QWidget(area);
        auto* flow = new FlowLayout(row, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        // Offered whether or not the viewer can decide, and kept out of _decisionButtons, so that
        // the issuer of the sanction can still use it.
        _clarify = sheetButton(QStringLiteral("appeal-clarify"), QStringLiteral("Ask a question"),
                               "outlined", row);
        connect(_clarify, &QPushButton::clicked, this,
                [this, sanctionCode] { _decide(QStringLiteral("clarify"), sanctionCode); });
        flow->addWidget(_clarify);
        // Without this right _decisionButtons stays empty and refreshButtons() has just the
        // question button to handle.
        if (d.canDecide) {
            QPushButton* approve = sheetButton(QStringLiteral("appeal-approve"),
                                               QStringLiteral("Approve: lift it"), "filled", row);
            QPushButton* deny = sheetButton(QStringLiteral("appeal-deny"),
                                            QStringLiteral("Deny: it stands"), "outlined", row);
            auto* action = new QComboBox(row);
            action->setObjectName(QStringLiteral("appeal-reduce-action"));
            // The label is what the viewer sees; the code travels as the item's data and ends up
            // in the request. The items go in before the connection below, so filling the box does
            // not call the handler.
            for (const ReduceAction& a : reduceActions()) action->addItem(a.label, a.code);
            connect(action, &QComboBox::currentIndexChanged, this, [this, action](int i) {
                // The index is -1 when nothing is selected; the last choice is then kept.
                if (i >= 0) _reduceAction = action->itemData(i).toString();
            });
            auto* duration = new QComboBox(row);
            duration->setObjectName(QStringLiteral("appeal-reduce-duration"));
            for (const DurationChoice& c : durationChoices()) duration->addItem(c.label, c.ms);
            // Must point at the entry equal to the initial _reduceDuration, 604800000 ms or 7 days
            // (7 × 86400000). It is set before the connection, so the handler does not run and
            // would not correct a mismatch; reordering durationChoices() means changing this index
            // as well.
            duration->setCurrentIndex(2);
            connect(duration, &QComboBox::currentIndexChanged, this, [this, duration](int i) {
                if (i >= 0) _reduceDuration = duration->itemData(i).toLongLong();
            });
            QPushButton* reduce = sheetButton(QStringLiteral("appeal-reduce"),
                                              QStringLiteral("Reduce"), "outlined", row);
            connect(approve, &QPushButton::clicked, this,
                    [this, sanctionCode] { _decide(QStringLiteral("approve"), sanctionCode); });
            connect(deny, &QPushButton::clicked, this,
                    [this, sanctionCode] { _decide(QStringLiteral("deny"), sanctionCode); });
            connect(reduce, &QPushButton::clicked, this,
                    [this, sanctionCode] { _decide(QStringLiteral("reduce"), sanctionCode); });
            flow->addWidget(approve);
            flow->addWidget(deny);
            flow->addWidget(action);
            flow->addWidget(duration);
            flow->addWidget(reduce);
            // Just the three buttons that settle the appeal; the two combo boxes are not locked
            // with them.
            _decisionButtons = {approve, deny, reduce};
        }
        box->addWidget(row);
        _column->addWidget(area);
        // Applies the lock from the start: on an appeal against the viewer's own sanction the
        // decision buttons open disabled.
        refreshButtons();
    } else {
        // Builds for example "Denied on <date>. Internal note: <text>"; the date and the note are
        // each left out when the answer has none.
        QString line = appealStatusLabel(appeal.status);
        if (const auto at = appeal.decidedAt) line += QStringLiteral(" on ") + dateTime(*at);
        line += QLatin1Char('.');
        if (const QString& note = appeal.reviewerNote; !note.isEmpty())
            line += QStringLiteral(" Internal note: ") + note;
        QLabel* decided = sheetText(line, content, palette::gold);
        decided->setObjectName(QStringLiteral("appeal-decided"));
        _column->addSpacing(10);
        _column->addWidget(decided);
    }
    // Takes up the spare height, so the sections stay together at the top of a short page.
    _column->addStretch(1);
    _body->showContent();
}

// Call it after every change of _busy or _override; the buttons do not follow those by themselves.
void AppealDetailScreen::refreshButtons() {
    const bool mine = _detail && _detail->youIssuedIt;
    if (_clarify) _clarify->setEnabled(!_busy);
    for (const QPointer<QPushButton>& b : std::as_const(_decisionButtons)) {
        // For the viewer's own sanction this is false until the override is ticked, then true
        // unless a request is running. For another's sanction _busy alone decides.
        if (b) b->setEnabled(!_busy && !(mine && !_override));
    }
}

void AppealDetailScreen::close() {
    closeOwnPage(this);
}

// Checks the texts, fixes the request, asks for confirmation on an approval, then sends and
// reports. Both parameters are taken by value because they must survive the suspensions, after the
// click handler's temporaries are gone. The sanction code serves just the wording of the question
// and is not sent.
QCoro::Task<> AppealDetailScreen::_decide(QString decision, QString sanction) {
    const QString response = _response ? _response->trimmed() : QString();
    // All four decisions need this text; for "clarify" it is the question itself.
    if (response.isEmpty()) {
        _toast(this, decision == QLatin1StringView("clarify")
                         ? QStringLiteral("Write the question you want the member to answer.")
                         : QStringLiteral(
                               "Write a response: the member reads it on their standing page."));
        co_return;
    }
    const QString note = _internal ? _internal->trimmed() : QString();
    if (_override && note.isEmpty()) {
        _toast(this,
               QStringLiteral("Deciding an appeal against your own sanction needs an internal "
                              "note saying why."));
        co_return;
    }
    // The request is put together before anything is awaited, so edits to the texts or combo boxes
    // while the question or the request is pending do not change what is sent.
    QJsonObject body{{"decision", decision}, {"response", response}};
    putText(body, QStringLiteral("note"), note);
    // Only a reduction carries a replacement sanction. The duration goes along whichever of the
    // lighter actions is chosen.
    if (decision == QLatin1StringView("reduce")) {
        body.insert(QStringLiteral("action"), _reduceAction);
        body.insert(QStringLiteral("duration_ms"), _reduceDuration);
    }
    if (_override) body.insert(QStringLiteral("override_conflict"), true);
    // Built now because _id is a member and must not be read after the page has gone.
    const QString path = appealsPath + QLatin1Char('/') + idSegment(QString::number(_id)) +
                         QStringLiteral("/decide");
    // From here on the decision is sent on a yes even when the page went
    // while the question was up; `this` is then only reached through self.
    const QPointer<AppealDetailScreen> self(this);
    // Taken out of the page while it still exists; the code below relies on the state living
    // longer than the page.
    AppState& state = _state;
    // Looked up now so that a failure can still be shown after the page is gone; it is a guarded
    // pointer because the layer may go as well.
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    if (decision == QLatin1StringView("approve")) {
        const QString& code = sanction;
        // Asks the table first because sanctionLabel() would return an unknown code raw.
        // "CHANNEL_MUTE" gives "This lifts the Channel mute immediately", an unknown or empty code
        // "This lifts the sanction immediately".
        const QString what =
            sanctionTable().contains(code) ? sanctionLabel(code) : QStringLiteral("sanction");
        const QString title = QStringLiteral("Approve this appeal?");
        const QString message = QStringLiteral("This lifts the ") + what +
                                QStringLiteral(
                                    " immediately. Game servers pick it up on their next "
                                    "whitelist sync, within about a minute.");
        ConfirmOptions options;
        options.confirm = QStringLiteral("Approve");
        // A no ends here with nothing sent. _busy is not set yet, so there is nothing to undo.
        if (!co_await askConfirm(this, title, message, options)) co_return;
    }
    // Locks the buttons before the request starts, so that a second click cannot send another
    // decision while this one is running.
    if (self) {
        self->_busy = true;
        self->refreshButtons();
    }
    // Carries the outcome out of the try block, so that success and failure share the steps below.
    // An exception leaving this method would skip them and keep the buttons locked.
    std::optional<QString> failure;
    try {
        co_await thenRefresh(state, state.biCall(QByteArray("POST"), path, body), Refresh::queue,
                             Refresh::standing);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    // Comes before the check of self on purpose: a failure is reported even when the page has been
    // closed. A success shows no toast here.
    if (failure) toastOutcome(self, layer, *failure);
    if (!self) co_return;
    self->_busy = false;
    // After a success the page closes, if it is still open, and is not touched again. After a
    // failure it stays with the typed texts in place and the buttons unlocked below, ready for
    // another try.
    if (!failure && stillOpen(self)) {
        self->close();
        co_return;
    }
    self->refreshButtons();
}

}  // namespace zendrel
