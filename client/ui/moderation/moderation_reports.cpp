// The report queue and the review page of one report.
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
#include "ui/moderation/mod_view.h"
#include "ui/moderation/moderation_parts.h"
#include "ui/moderation/report_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// The order here is the order of the filter chips built by ReportsView::options(). "all" spans the
// other entries and is treated apart in reportChipLabel(), which gives it no count.
const QStringList reportStatuses{"open", "assigned", "actioned", "dismissed", "all"};
const QString reportsPath = QStringLiteral("/api/mod/reports");
const QString actionsPath = QStringLiteral("/api/mod/actions");

// One kind of sanction the review page can offer. The code goes to the server as "action" and also
// names the button ("act-MUTE"), so changing a code changes both. The capability decides whether
// the viewer gets the button, and sendsDuration whether _act() adds the picked duration to the
// request.
struct ReportAction {
    QString code;
    QString label;
    QString capability;
    bool sendsDuration;
};

// The order is the order of the buttons. The list is built on the first call and shared from then
// on, so the returned reference stays valid. The bar from a single server is not listed, because
// it depends on the report having an origin server; renderActions() adds it itself.
const QList<ReportAction>& reportActions() {
    static const QList<ReportAction> actions{
        {QStringLiteral("WARNING"), QStringLiteral("Warn"), QStringLiteral("action.warn"), false},
        {QStringLiteral("MUTE"), QStringLiteral("Mute"), QStringLiteral("action.mute"), false},
        {QStringLiteral("KICK"), QStringLiteral("Kick"), QStringLiteral("action.kick"), false},
        {QStringLiteral("TEMPORARY_RESTRICTION"), QStringLiteral("Temporary restriction"),
         QStringLiteral("action.restrict"), true},
        {QStringLiteral("NETWORK_BAN"), QStringLiteral("Network ban"),
         QStringLiteral("action.network_ban"), false},
    };
    return actions;
}

// Works on its own copy of the argument, so the caller's category keeps its underscores:
// "hate_speech" comes back as "hate speech" while the stored value can still be compared with a
// template's category.
QString spaced(QString code) {
    return code.replace(u'_', u' ');
}

QPushButton* actionButton(const QString& key, const QString& label, QWidget* parent) {
    QPushButton* b = sheetButton(key, label, "outlined", parent);
    return b;
}

}  // namespace

// ---- Queue ----------------------------------------------------------------------------------

QString reportChipLabel(const QString& status, const ReportCounts& counts) {
    // A count is shown only when there is one above zero. With 3 open reports "open" becomes "open
    // 3"; a status with a count of 0, or with none in the answer, stays the bare word.
    if (status == QLatin1StringView("all")) return status;
    const std::optional<qint64> n = counts.byStatus.value(status);
    return n && *n > 0 ? status + QLatin1Char(' ') + QString::number(*n) : status;
}

ReportsView::ReportsView(AppState& state, QWidget* parent)
    : QueueView(state, QStringLiteral("reports"), reportsPath, QStringLiteral("status"),
                QStringLiteral("open"), parent) {
    // Started from this constructor's body, where virtual calls already reach the methods of
    // ReportsView. Made from the base constructor, the same calls would not get to them.
    start();
}

// The labels are made afresh from _counts on each call, so they are as recent as the last answer
// passed to read(). The option's key remains the plain status, whatever count its label carries.
QList<FilterOption> ReportsView::options() const {
    QList<FilterOption> out;
    for (const QString& s : reportStatuses) out.append({s, reportChipLabel(s, _counts)});
    return out;
}

QString ReportsView::emptyText() const {
    return QStringLiteral("Nothing in the ") + status() + QStringLiteral(" queue.");
}

// Replaces the counts as a whole: a status missing from the new answer loses its number instead of
// keeping an old one.
void ReportsView::read(const QJsonObject& answer) {
    _counts = ReportCounts::fromJson(answer);
}

namespace {

// The target's name is preferred, then the identity the report was filed against. A report on
// category "hate_speech" with no name and the identity "Steve" reads "hate speech — Steve"; with
// neither, the category stands alone without the dash.
QString reportTitle(const ReportEntry& r) {
    QString t = spaced(r.category);
    QString who = r.targetName;
    if (who.isEmpty()) who = r.targetIdentity;
    if (!who.isEmpty()) t += QStringLiteral(" — ") + who;
    return t;
}

QString reportLine(const ReportEntry& r) {
    return r.sourceService.toUpper() + QStringLiteral(" · ") + dateTime(r.createdAt);
}

}  // namespace

QueueCard* ReportsView::makeCard(const QJsonObject& entry) {
    const ReportEntry r = ReportEntry::fromJson(entry);
    auto* card =
        new QueueCard(QString(), QLatin1Char('#') + r.id.text + QLatin1Char(' '), reportTitle(r));
    // The object name is how updateCard() finds this line again, so the two must use the same
    // string. If they differ, an updated card gets its new title but keeps the old service and
    // time.
    card->addLine(reportLine(r))->setObjectName(QStringLiteral("card-line"));
    card->addChevron();
    return card;
}

// Changes the existing card in place instead of making another. It has to set the same parts from
// the same helpers as makeCard(), or a refreshed card would read differently from a new one.
void ReportsView::updateCard(QueueCard* card, const QJsonObject& entry) {
    const ReportEntry r = ReportEntry::fromJson(entry);
    card->setTitle(QLatin1Char('#') + r.id.text + QLatin1Char(' '), reportTitle(r));
    if (auto* line = card->findChild<ElidedLines*>(QStringLiteral("card-line")))
        line->setFullText(reportLine(r));
}

QWidget* ReportsView::detailPage(qint64 id) {
    return new ReportDetailScreen(_state, id);
}

// ---- Review page ------------------------------------------------------------------------------

ReportDetailScreen::ReportDetailScreen(AppState& state, qint64 reportId, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _id(reportId) {
    reads(aspect::moderation | aspect::session);
    setObjectName(QStringLiteral("report-detail-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(QStringLiteral("Report #") + QString::number(reportId), nullptr, this);
    outer->addWidget(_page);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("report-detail"));
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(20, 16, 20, 24);
    _column->setSpacing(6);
    _reason =
        new TextArea(QStringLiteral("report-reason"), QStringLiteral("Reason (shown to the user)"),
                     QString(), 2, 5, 0, content);
    _internal =
        new TextArea(QStringLiteral("report-internal"),
                     QStringLiteral("Internal note (moderators only, never shown to the user)"),
                     QString(), 2, 5, 0, content);
    _durationPick = new QComboBox(content);
    _durationPick->setObjectName(QStringLiteral("report-duration"));
    _durationPick->setAccessibleName(QStringLiteral("Duration"));
    // Each item carries its length in milliseconds as its data, which is what _act() later sends
    // as duration_ms. The label is for display and is never parsed.
    for (const DurationChoice& c : durationChoices()) _durationPick->addItem(c.label, c.ms);
    // This selection is made before the signal is connected, so it does not write _duration. The
    // member's initial value therefore has to agree with the second choice in the list.
    _durationPick->setCurrentIndex(1);
    // Qt reports index -1 when a combo box has no current item; the check keeps _duration at its
    // last real choice then.
    connect(_durationPick, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) _duration = _durationPick->itemData(i).toLongLong();
    });
    // Placeholders hold the places of the parts made anew as the page changes.
    _info = new QWidget(content);
    _templateBox = new QWidget(content);
    _actions = new QWidget(content);
    _column->addWidget(_info);
    _column->addWidget(_templateBox);
    _column->addWidget(_reason);
    _column->addSpacing(8);
    _column->addWidget(_internal);
    _column->addSpacing(8);
    _column->addWidget(_actions);
    _column->addStretch(1);
    _body = new ReviewBody(content);
    _page->setBody(_body);
    // The first pass finds neither a report nor an error, so rebuild() returns at once and the
    // placeholders stay until _load() has an answer. The task is not awaited: it runs on by
    // itself, and the page may be closed before it ends.
    rebuildNow();
    _load();
}

// Returns a copy, or an empty entry while nothing is loaded, so callers need no check of their
// own. The copy matters in the coroutines: theirs stays unchanged across a co_await even if
// _load() puts a new _detail in place.
ReportEntry ReportDetailScreen::report() const {
    return _detail ? _detail->report : ReportEntry();
}

std::optional<qint64> ReportDetailScreen::targetId() const {
    return _detail ? _detail->report.targetUserId : std::nullopt;
}

// The pointer leads into _templates and is good only until that list is replaced, which _load()
// does. Use it before the next co_await or copy what is needed, as _useSuggestion() does with the
// suggestion. Null means no template is chosen or the key is not in the list.
const ModTemplate* ReportDetailScreen::chosenTemplate() const {
    if (_templateKey.isEmpty()) return nullptr;
    for (const ModTemplate& t : _templates) {
        if (t.key == _templateKey) return &t;
    }
    return nullptr;
}

// Runs in two steps so the report can be read before the templates arrive: the detail is stored
// and a rebuild requested, then the templates are fetched. It also runs again after _assign(), and
// then the template choice is worked out anew as well.
QCoro::Task<> ReportDetailScreen::_load() {
    auto got = co_await loadFor(
        this, callOnEntry(_state, QByteArray("GET"), reportsPath, QString::number(_id)));
    // This test comes before any member is touched, because the page may have been destroyed while
    // the request was out.
    if (got.gone()) co_return;
    if (got.failed()) {
        _error = got.error();
        requestRebuild();
        co_return;
    }
    _detail = ReportDetail::fromJson(*got);
    // Waits, as a change of the state does, for a held button to be let go.
    requestRebuild();

    const ReportEntry r = report();
    const std::optional<qint64> target = targetId();
    // Suggestions are worked out for a particular member, so a report whose target is not linked
    // to an account asks for no templates. renderTemplateBox() then shows no box.
    if (!target || *target <= 0) co_return;
    QString query = QStringLiteral("/api/mod/templates?user_id=") + QString::number(*target);
    if (const std::optional<qint64> server = r.originServerId)
        query += QStringLiteral("&server_id=") + QString::number(*server);
    auto answer = co_await loadFor(this, _state.biCall(QByteArray("GET"), query));
    if (answer.gone()) co_return;
    if (answer.failed()) {
        _error = answer.error();
        requestRebuild();
        co_return;
    }
    _templates = ModTemplate::listFromJson(*answer);
    // The first template whose category equals the report's raw category is preselected. With
    // templates for "spam" and "harassment" and a report on "harassment", the second is chosen.
    // Without a match the key stays empty, which the picker shows as "No template".
    _templateKey.clear();
    for (const ModTemplate& t : std::as_const(_templates)) {
        if (t.category == r.category) {
            _templateKey = t.key;
            break;
        }
    }
    requestRebuild();
}

// Can run for any change of the state the page reads, so the parts it calls compare what they
// would show with what is up and leave equal parts alone. That keeps a focused button or an open
// picker from being swapped out. An error takes over the page only while no report has been
// loaded; after that the report stays up.
void ReportDetailScreen::rebuild() {
    if (!_detail) {
        if (_error) _body->showFailure(*_error);
        return;
    }
    _body->showContent();
    showDetail();
    renderTemplateBox();
    const ModTemplate* t = chosenTemplate();
    // Tells the moderator what an empty reason field leads to: _act() sends the chosen template's
    // reason when nothing was typed. The label has to change with the template, so it is set on
    // each rebuild.
    if (auto* label = _reason->findChild<QLabel*>(QStringLiteral("report-reason-label"))) {
        label->setText(!t ? QStringLiteral("Reason (shown to the user)")
                          : QStringLiteral("Reason (shown to them) — default: ") + t->reason);
    }
    renderActions();
}

void ReportDetailScreen::showDetail() {
    // Needs a loaded report, which rebuild() makes sure of before calling. The history.view
    // capability is part of the comparison because it decides whether the target is a link or
    // plain text; without it, a changed role would leave the old form standing.
    InfoShown shown{*_detail, _state.can(QStringLiteral("history.view"))};
    if (_info && _infoShown == shown) return;
    _infoShown = std::move(shown);
    const ReportEntry r = report();
    auto* info = new QWidget;
    auto* box = new QVBoxLayout(info);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);

    auto* heading = new QLabel(conductLabel(r.category), info);
    heading->setObjectName(QStringLiteral("report-category"));
    heading->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 22, QFont::Bold), rgba(palette::text)}.applyTo(heading);
    box->addWidget(heading);
    QLabel* status =
        monoLine(r.status.toUpper() + QStringLiteral(" · ") + dateTime(r.createdAt), info);
    status->setObjectName(QStringLiteral("report-status"));
    box->addWidget(status);

    // Target.
    const std::optional<qint64> target = targetId();
    QString targetText;
    // A report can be filed against an identity that belongs to no known account. With neither
    // identity nor platform given, the text is "unknown (no platform) — not linked"; a linked
    // target reads like "Steve (#42)".
    if (!target) {
        const QString& identity = r.targetIdentity;
        const QString& platform = r.targetPlatform;
        targetText = (identity.isEmpty() ? QStringLiteral("unknown") : identity) +
                     QStringLiteral(" (") +
                     (platform.isEmpty() ? QStringLiteral("no platform") : platform) +
                     QStringLiteral(") — not linked");
    } else {
        const QString& name = r.targetName;
        targetText = (name.isEmpty() ? QStringLiteral("Member") : name) + QStringLiteral(" (#") +
                     QString::number(*target) + QLatin1Char(')');
    }
    // The link opens the member's page, so it takes both a linked account and the right to view
    // history. Otherwise the same text is shown as a label under the same object name.
    if (target && _state.can(QStringLiteral("history.view"))) {
        QPushButton* link = sheetButton(QStringLiteral("report-target"), targetText, "text");
        link->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 2px 0; }"));
        // Copied so that the click handler holds its own value; the local target is gone by the
        // time the button is pressed.
        const qint64 id = *target;
        connect(link, &QPushButton::clicked, this, [this, id] {
            QWidget* page = new ModViewScreen(_state, id);
            openPage(this, page);
        });
        box->addWidget(field(QStringLiteral("Target"), link, info));
    } else {
        QLabel* t = sheetText(targetText, info);
        t->setObjectName(QStringLiteral("report-target"));
        box->addWidget(field(QStringLiteral("Target"), t, info));
    }

    // Reporter.
    const std::optional<qint64>& reporter = r.reporterUserId;
    QString reporterText = QStringLiteral("in-game / system");
    if (reporter) {
        const QString& name = r.reporterName;
        reporterText = (name.isEmpty() ? QStringLiteral("Member") : name) + QStringLiteral(" (#") +
                       QString::number(*reporter) + QLatin1Char(')');
    }
    QLabel* reporterLine = sheetText(reporterText, info);
    reporterLine->setObjectName(QStringLiteral("report-reporter"));
    box->addWidget(field(QStringLiteral("Reporter"), reporterLine, info));

    const bool hasServerName = r.originServerName.has_value();
    const QString& context = r.context;
    // The field appears when at least one part is known, and the separator only between two: a
    // server name alone gives no trailing dot.
    if (hasServerName || !context.isEmpty()) {
        QStringList where;
        if (hasServerName) where.append(*r.originServerName);
        if (!context.isEmpty()) where.append(context);
        QLabel* w = sheetText(where.join(QStringLiteral(" · ")), info);
        w->setObjectName(QStringLiteral("report-where"));
        box->addWidget(field(QStringLiteral("Where"), w, info));
    }
    if (const QString& why = r.explanation; !why.isEmpty())
        box->addWidget(field(QStringLiteral("Explanation"), sheetText(why, info), info));

    const QStringList& evidence = _detail->evidence;
    if (!evidence.isEmpty()) {
        auto* list = new QWidget;
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        for (const QString& e : evidence) lines->addWidget(boxed(e, list));
        box->addWidget(field(QStringLiteral("Evidence attached by the reporter"), list, info));
    }

    // Adds one captioned field with a line per item. An empty list adds nothing, not even the
    // caption, and a longer list is cut after the first entries: of 12 previous identities, with a
    // limit of 8, the first 8 in the server's order are shown.
    const auto lineList = [&](const QString& label, const auto& items, qsizetype most,
                              const auto& line, bool mono, const QString& key) {
        if (items.isEmpty()) return;
        auto* list = new QWidget;
        list->setObjectName(key);
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(3);
        for (qsizetype i = 0; i < std::min(items.size(), most); ++i) {
            const QString text = line(items[i]);
            lines->addWidget(mono ? monoLine(text, list) : sheetText(text, list));
        }
        box->addWidget(field(label, list, info));
    };
    lineList(
        QStringLiteral("Linked identities"), _detail->identities,
        std::numeric_limits<qsizetype>::max(),
        [](const ModIdentity& e) {
            QString line = e.platform + QStringLiteral(": ") + e.input;
            const QString& resolved = e.resolved;
            // The resolved form is added only when it says something new. Input "Steve" resolved
            // to "abc" on minecraft gives "minecraft: Steve (abc)"; input and resolved both "abc"
            // give "minecraft: abc".
            if (!resolved.isEmpty() && resolved != e.input)
                line += QStringLiteral(" (") + resolved + QLatin1Char(')');
            return line;
        },
        true, QStringLiteral("report-identities"));
    lineList(
        QStringLiteral("Previous identities"), _detail->aliases, 8,
        [](const ModIdentity& e) {
            return e.platform + QStringLiteral(": ") + e.input + QStringLiteral(" · ") +
                   dateTime(e.seenAt);
        },
        true, QStringLiteral("report-aliases"));
    lineList(
        QStringLiteral("Prior actions"), _detail->history, 8,
        [](const ModSanction& e) {
            QString line = e.action;
            if (e.revoked) line += QStringLiteral(" (revoked)");
            if (const QString& why = e.reason; !why.isEmpty()) line += QStringLiteral(" — ") + why;
            return line + QStringLiteral(" · ") + dateTime(e.createdAt);
        },
        false, QStringLiteral("report-history"));
    box->addSpacing(10);
    keepOrReplace(_column, _info, info);
}

void ReportDetailScreen::renderTemplateBox() {
    // The empty placeholder has no object name while the real box does, so the name tells whether
    // there is a box to take away. Resetting _templateShown makes the next call with templates
    // draw the box again instead of taking it for already shown.
    if (!targetId() || _templates.isEmpty()) {
        _templateShown.reset();
        if (!_templateBox->objectName().isEmpty()) replaceIn(_column, _templateBox, new QWidget);
        return;
    }
    const ReportEntry r = report();
    const std::optional<QString>& serverName = r.originServerName;
    // The busy flag belongs in the comparison because it decides whether "Use this" is enabled;
    // that is how setBusy() gets the button redrawn.
    TemplateShown shown{_templates, _templateKey, serverName, _busy};
    if (_templateShown == shown) return;
    _templateShown = std::move(shown);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("report-template"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(
        QStringLiteral("#report-template { border: 1px solid rgba(211, 177, 90, 90);"
                       " border-radius: 10px; background: rgba(211, 177, 90, 10); }"));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(14, 10, 14, 12);
    box->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->addWidget(sheetCaption(QStringLiteral("USUAL ANSWER"), frame));
    top->addStretch();
    auto* pick = new QComboBox(frame);
    pick->setObjectName(QStringLiteral("template-pick"));
    pick->addItem(QStringLiteral("No template"), QString());
    for (const ModTemplate& t : std::as_const(_templates)) pick->addItem(t.label, t.key);
    // findData() gives -1 for a key that is not in the list; the lower bound of 0 turns that into
    // the "No template" entry.
    pick->setCurrentIndex(std::max(0, pick->findData(_templateKey)));
    // The activated signal comes from the user's choice alone, so the setCurrentIndex() above does
    // not set off another rebuild. The rebuild is needed beyond this box, as the reason label
    // names the template's default text.
    connect(pick, &QComboBox::activated, this, [this, pick](int i) {
        _templateKey = pick->itemData(i).toString();
        rebuild();
    });
    top->addWidget(pick);
    box->addLayout(top);

    const ModTemplate* t = chosenTemplate();
    if (!t || !t->suggestion) {
        QLabel* hint =
            sheetText(QStringLiteral("Pick a template to see what it suggests for this member."),
                      frame, palette::muted);
        hint->setObjectName(QStringLiteral("template-hint"));
        box->addWidget(hint);
    } else {
        auto* line = new QLabel(frame);
        line->setObjectName(QStringLiteral("template-suggestion"));
        line->setWordWrap(true);
        line->setTextFormat(Qt::RichText);
        line->setFont(faceFont(outfitFamilies, 14));
        const ModSuggestion& suggestion = *t->suggestion;
        // The line is rich text, so the label and the explanation are escaped before they go in; a
        // server named "<b>" then shows as typed. Passing both values in one arg() call also keeps
        // a "%1" inside a name from being taken for a placeholder.
        QString html = QStringLiteral("<span style=\"color:%1\">%2</span>")
                           .arg(rgba(palette::text).name(),
                                rungLabel(suggestion.step, serverName).toHtmlEscaped());
        if (const QString& why = suggestion.why; !why.isEmpty())
            html += QStringLiteral("<span style=\"color:%1\"> — %2</span>")
                        .arg(rgba(palette::muted).name(), why.toHtmlEscaped());
        line->setText(html);
        line->setProperty("plain", rungLabel(suggestion.step, serverName) + QStringLiteral(" — ") +
                                       suggestion.why);
        box->addWidget(line);
        if (const QString& guidance = t->guidance; !guidance.isEmpty()) {
            QLabel* advice = sheetText(guidance, frame, palette::gold);
            advice->setObjectName(QStringLiteral("template-guidance"));
            box->addWidget(advice);
        }
        QStringList steps;
        for (const ModStep& s : t->ladder) steps.append(rungLabel(s, serverName));
        QLabel* ladder = sheetText(QStringLiteral("Ladder: ") + steps.join(QStringLiteral(" → ")),
                                   frame, palette::muted);
        ladder->setObjectName(QStringLiteral("template-ladder"));
        box->addWidget(ladder);
        auto* row = new QHBoxLayout;
        const bool allowed = suggestion.allowed;
        QPushButton* use = sheetButton(QStringLiteral("use-suggestion"), QStringLiteral("Use this"),
                                       "filled", frame);
        // Two separate conditions: busy passes when the request ends, while a suggestion that is
        // not allowed stays disabled, and the text beside the button says who could carry it out.
        use->setEnabled(!_busy && allowed);
        connect(use, &QPushButton::clicked, this, [this] { _useSuggestion(); });
        row->addWidget(use);
        if (!allowed) {
            QLabel* needs =
                sheetText(QStringLiteral("Needs ") +
                              (suggestion.step.action == QLatin1StringView("NETWORK_BAN")
                                   ? QStringLiteral("a head moderator or above")
                                   : QStringLiteral("a higher role")) +
                              QStringLiteral(": pass it on."),
                          frame, palette::muted);
            needs->setObjectName(QStringLiteral("template-needs"));
            row->addWidget(needs, 1);
        } else {
            row->addStretch();
        }
        box->addLayout(row);
    }
    keepOrReplace(_column, _templateBox, frame);
}

void ReportDetailScreen::renderActions() {
    const ReportEntry r = report();
    // What the row offers: its key, label, whether it is an action button, and what it does.
    struct Offer {
        QString key;
        QString label;
        bool action;
        std::function<void()> run;
    };
    QList<Offer> offers;
    // Taking a report is offered for the status "open" alone, so once a reload brings another
    // status the button disappears.
    if (_state.can(QStringLiteral("reports.assign")) && r.status == QLatin1StringView("open"))
        offers.append({QStringLiteral("report-assign"), QStringLiteral("Take it"), false,
                       [this] { _assign(); }});
    if (r.originServerId && _state.can(QStringLiteral("action.restrict"))) {
        const QString name = r.originServerName.value_or(QStringLiteral("this server"));
        offers.append({QStringLiteral("act-SERVER_SPECIFIC_RESTRICTION"),
                       QStringLiteral("Bar from ") + name, true,
                       [this] { _act(QStringLiteral("SERVER_SPECIFIC_RESTRICTION"), true); }});
    }
    for (const ReportAction& a : reportActions()) {
        if (!_state.can(a.capability)) continue;
        const QString code = a.code;
        const bool sends = a.sendsDuration;
        offers.append({QStringLiteral("act-") + a.code, a.label, true,
                       [this, code, sends] { _act(code, sends); }});
    }
    if (_state.can(QStringLiteral("reports.dismiss")))
        offers.append({QStringLiteral("report-dismiss"), QStringLiteral("Dismiss"), false,
                       [this] { _dismiss(); }});

    // The same offers: the buttons shown stay (one may be held or focused), only their state moves.
    QStringList shown;
    // The label is part of the comparison as well as the key, since "Bar from ..." contains the
    // server's name. The first call never matches: the duration picker still sits in the page's
    // content then, not in _actions.
    for (const Offer& o : std::as_const(offers)) shown << o.key + u'=' + o.label;
    if (_durationPick->parentWidget() == _actions && shown == _shownActions) {
        for (const Offer& o : std::as_const(offers)) {
            // The kept buttons hold the handlers of an earlier call. That works because the
            // handlers capture only the page, a code and a flag, and _act() reads the report when
            // pressed.
            if (auto* b = _actions->findChild<QPushButton*>(o.key)) b->setEnabled(!_busy);
        }
        return;
    }
    _shownActions = shown;

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("report-actions"));
    auto* flow = new FlowLayout(row, 8, 8);
    flow->setContentsMargins(0, 6, 0, 0);
    const auto add = [&](const Offer& o) {
        QPushButton* b =
            o.action ? actionButton(o.key, o.label, row)
                     : sheetButton(o.key, o.label, o.key == u"report-assign" ? "filled" : "text");
        if (o.key == u"act-NETWORK_BAN") {
            b->setStyleSheet(
                QStringLiteral("QPushButton { color: #FFB1B1;"
                               " border: 1px solid rgba(232, 90, 90, 102); }"));
        }
        connect(b, &QPushButton::clicked, this, o.run);
        b->setParent(row);
        b->setEnabled(!_busy);
        flow->addWidget(b);
    };
    for (const Offer& o : std::as_const(offers)) {
        // The picker goes just before "Dismiss", after the sanctions. A viewer who may not dismiss
        // has no such offer, so the check after the loop puts the picker at the end.
        if (o.key == u"report-dismiss") {
            // The picker lives with the page; only its place in the row is new.
            _durationPick->setParent(row);
            flow->addWidget(_durationPick);
        }
        add(o);
    }
    if (_durationPick->parentWidget() != row) {
        _durationPick->setParent(row);
        flow->addWidget(_durationPick);
    }
    // By now the picker has been moved to the new row. Qt deletes children together with their
    // parent, so it must have left the old row before that row is given up.
    replaceIn(_column, _actions, row);
    // Setting a new parent hides a widget in Qt, so the picker has to be shown again explicitly.
    _durationPick->show();
}

// Redraws the two parts that hold request buttons. Before the report is loaded there are none, and
// the flag is picked up by the first rebuild.
void ReportDetailScreen::setBusy(bool busy) {
    _busy = busy;
    if (_detail) {
        renderTemplateBox();
        renderActions();
    }
}

void ReportDetailScreen::close() {
    closeOwnPage(this);
}

QCoro::Task<> ReportDetailScreen::_act(QString code, bool sendsDuration) {
    const ReportEntry r = report();
    const std::optional<qint64> target = targetId();
    // Sanctions are placed on an account, so a report on an unlinked identity ends here with a
    // message and nothing is sent.
    if (!target) {
        _toast(this, QStringLiteral("This report has no linked Zendrel account to action."));
        co_return;
    }
    // What was typed wins, then the chosen template's reason. With neither, the request carries no
    // reason key at all.
    std::optional<QString> reason;
    if (const QString typed = _reason->trimmed(); !typed.isEmpty()) {
        reason = typed;
    } else if (const ModTemplate* t = chosenTemplate()) {
        reason = t->reason;
    }
    QJsonObject action{{"action", code}};
    if (reason) putText(action, QStringLiteral("reason"), *reason);
    if (code == QLatin1StringView("NETWORK_BAN")) action.insert(QStringLiteral("permanent"), true);
    if (sendsDuration) action.insert(QStringLiteral("duration_ms"), _duration);
    if (code == QLatin1StringView("SERVER_SPECIFIC_RESTRICTION")) {
        if (const std::optional<qint64> server = r.originServerId)
            action.insert(QStringLiteral("server_id"), *server);
    }
    // All codes but the network ban are sent at once without a question, using what the page holds
    // at the moment of the click.
    if (code != QLatin1StringView("NETWORK_BAN")) {
        co_await _submit(action);
        co_return;
    }
    // The request is made before the question, from what the review holds
    // then, and sent on a yes even when the review went meanwhile.
    AppState& state = _state;
    const QPointer<ReportDetailScreen> self(this);
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const QJsonObject body = bodyOf(action);
    const QString& name = r.targetName;
    const QString title = QStringLiteral("Network ban ") +
                          (name.isEmpty() ? QStringLiteral("this member") : name) +
                          QStringLiteral(" (#") + QString::number(*target) + QStringLiteral(")?");
    const QString message = QStringLiteral(
        "This removes them from KVX, the website and every game server. It can be revoked, "
        "and the history is kept either way.");
    ConfirmOptions options;
    options.confirm = QStringLiteral("Network ban");
    options.danger = true;
    // A refusal ends it before anything is sent or marked busy. After this wait the page may be
    // gone, so the code below uses the locals taken beforehand and no member.
    if (!co_await askConfirm(this, title, message, options)) co_return;
    co_await _send(state, self, layer, body);
}

QCoro::Task<> ReportDetailScreen::_useSuggestion() {
    const ReportEntry r = report();
    const ModTemplate* t = chosenTemplate();
    // Copied out of the template list, because the list can be replaced while the question is
    // open. Without a chosen template or suggestion an empty one stands in.
    const ModSuggestion suggestion = t && t->suggestion ? *t->suggestion : ModSuggestion();
    const std::optional<QString>& serverName = r.originServerName;
    const QString label = rungLabel(suggestion.step, serverName);
    QString reason = _reason->trimmed();
    if (reason.isEmpty()) reason = suggestion.reason;
    const QString& name = r.targetName;
    const QString title = label + QStringLiteral(" for ") +
                          (name.isEmpty() ? QStringLiteral("this member") : name) +
                          QLatin1Char('?');
    const QString message =
        suggestion.why + QStringLiteral("\n\nThey will be told: \"") + reason + QLatin1Char('"');
    // The request is what the question shows, sent on a yes even when the
    // review went meanwhile.
    QJsonObject action{{"action", suggestion.actionSent}};
    // The duration is the one in the suggested step, not the page's picker, and it is left out
    // when the step has none. The action code is likewise the suggestion's actionSent, not the
    // step's own action.
    if (const qint64 ms = suggestion.step.durationMs; ms > 0)
        action.insert(QStringLiteral("duration_ms"), ms);
    if (suggestion.permanent) action.insert(QStringLiteral("permanent"), true);
    if (const std::optional<qint64> server = suggestion.serverId)
        action.insert(QStringLiteral("server_id"), *server);
    action.insert(QStringLiteral("reason"), reason);
    AppState& state = _state;
    const QPointer<ReportDetailScreen> self(this);
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const QJsonObject body = bodyOf(action);
    ConfirmOptions options;
    options.confirm = QStringLiteral("Use this");
    if (!co_await askConfirm(this, title, message, options)) co_return;
    co_await _send(state, self, layer, body);
}

// Completes an action with what ties it to this report: the target, the internal note, the report
// id and the chosen template. It reads the fields at the time of the call, so callers that ask
// first call it before the question. With "No template" the template_key is left out.
QJsonObject ReportDetailScreen::bodyOf(QJsonObject action) const {
    const ReportEntry r = report();
    QJsonObject body = std::move(action);
    body.insert(QStringLiteral("zulip_user_id"), r.targetUserIdSent);
    putText(body, QStringLiteral("internal_note"), _internal->text());
    body.insert(QStringLiteral("report_id"), r.idSent);
    if (!_templateKey.isEmpty()) body.insert(QStringLiteral("template_key"), _templateKey);
    return body;
}

QCoro::Task<> ReportDetailScreen::_submit(QJsonObject action) {
    co_await _send(_state, this, nullptr, bodyOf(std::move(action)));
}

QCoro::Task<> ReportDetailScreen::_send(AppState& state, QPointer<ReportDetailScreen> screen,
                                        QPointer<QWidget> toastAt, QJsonObject body) {
    // Works through its arguments alone, since the page can close before or during the request.
    // The page pointer turns null when that happens, so it is tested again after the wait.
    if (screen) screen->setBusy(true);
    std::optional<QString> failure;
    try {
        co_await thenRefresh(state, state.biCall(QByteArray("POST"), actionsPath, body),
                             Refresh::standing, Refresh::queue);
    } catch (...) {
        // The error is turned into text here, and the steps below run for both outcomes: the
        // buttons are released first, then the result is told, and the page closes on success.
        // After a failure it stays open with the typed text, ready for another try.
        failure = friendlyError(std::current_exception());
    }
    if (screen) screen->setBusy(false);
    toastOutcome(
        screen, toastAt,
        failure ? *failure : QStringLiteral("Done. They have been told, and so has the reporter."));
    if (!failure && stillOpen(screen)) screen->close();
}

// Both go on whatever becomes of the page; a failure is told where the
// member is (on the page, else the window), a success on the page only.
QCoro::Task<> ReportDetailScreen::_assign() {
    // Taken before the request because the closing message needs it when the page may no longer
    // exist.
    const QString id = report().id.text;
    const QPointer<ReportDetailScreen> self(this);
    const AskedFrom asked(this);
    AppState& state = _state;
    // The request is tied to the application state, not to the page, so closing the page does not
    // end it.
    auto taken = co_await loadFor(
        &state, state,
        callOnEntry(state, QByteArray("POST"), reportsPath, id, QStringLiteral("/assign")));
    QWidget* at = asked.get();
    if (taken.gone() || !at) co_return;
    if (taken.failed()) {
        _toast(at, taken.error());
        co_return;
    }
    if (!stillOpen(self)) co_return;
    _toast(self, QStringLiteral("You took report #") + id + QLatin1Char('.'));
    // The page stays open, unlike after a sanction or a dismissal, and loads the report again so
    // that its status and the offered buttons follow.
    co_await self->_load();
}

QCoro::Task<> ReportDetailScreen::_dismiss() {
    // Disables the buttons before the request goes out, which keeps a second click from sending
    // another one.
    setBusy(true);
    const QString typed = _reason->trimmed();
    // An outcome is always sent: an empty reason field becomes "No action required."
    const QJsonObject fields{
        {"outcome", typed.isEmpty() ? QStringLiteral("No action required.") : typed}};
    const QPointer<ReportDetailScreen> self(this);
    const AskedFrom asked(this);
    AppState& state = _state;
    auto dismissed = co_await loadFor(
        &state, state,
        thenRefresh(state,
                    callOnEntry(state, QByteArray("POST"), reportsPath, report().id.text,
                                QStringLiteral("/dismiss"), fields),
                    Refresh::queue));
    QWidget* at = asked.get();
    if (dismissed.gone() || !at) co_return;
    if (dismissed.failed()) _toast(at, dismissed.error());
    if (!stillOpen(self)) co_return;
    self->setBusy(false);
    // The page closes on success. After a failure it stays open with its buttons enabled again and
    // the typed reason in place.
    if (dismissed) self->close();
}

}  // namespace zendrel
