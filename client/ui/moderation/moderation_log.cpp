// The audit log, one member's history, and the sentences of audit events.
#include "ui/moderation/moderation_log.h"

#include "data/models.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/moderation_parts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace zendrel {

namespace {

// Turns audit events into English sentences and shows them in a filtered, paged log and in one
// member's history. Both views fetch a page of JSON, parse it to AuditPage and make a LogLine for
// each event; LogLine asks describeAudit for its sentence. describeAudit first settles the names,
// then looks the action up in the sentences table, and falls back to general wording for actions
// not listed there. The log's paging rests on two shared values: _nextBefore, where the next older
// page starts, and _listNumber, which tells a late answer from a current one.
const QString auditPath = QStringLiteral("/api/mod/audit?");
// Used twice in MemberLog::_load: as the limit asked for and as a cap on the lines drawn, whatever
// number comes back.
constexpr int memberLogLimit = 25;

// Lower case because the word lands in the middle of a sentence. An event that doesn't say which
// sanction it was about gets the general word.
QString kindOf(const QString& code) {
    if (code.isEmpty()) return QStringLiteral("sanction");
    return sanctionLabel(code).toLower();
}

// Fills gaps where an event lacks a field. Calls can be nested to try several fields in turn, as
// voice.move does.
QString orElse(const QString& a, const QString& b) {
    return a.isEmpty() ? b : a;
}

// The parts of one event that the sentences are made of.
struct AuditParts {
    // describeAudit fills this with a name, a label or "The system", so the sentences use it
    // without checking.
    QString actor;
    // Filled only for events whose target is a user; for the others it stays empty, and a sentence
    // that can meet both must check.
    QString target;
    // Set for any kind of target, so reports and IP restrictions can be named by number.
    QString targetId;
    // The state before the change. Sentences about something deleted, lifted or unlinked read it
    // from here, since the state after no longer describes it.
    AuditState prev;
    AuditState next;
};

using Sentence = std::function<QString(const AuditParts&)>;

// Keyed by the full action code, with each function seeing only AuditParts. A new action needs
// just an entry here; without one it is still shown through the fallbacks in describeAudit. The
// table is built on first use and lives on, so iterators into it stay valid.
const QHash<QString, Sentence>& sentences() {
    static const QHash<QString, Sentence> table{
        {QStringLiteral("channels.create"),
         [](const AuditParts& e) { return e.actor + " created #" + e.next.topic; }},
        {QStringLiteral("channels.edit"),
         [](const AuditParts& e) {
             // An edit that leaves the topic the same is read as a change of category; "#general"
             // to "#general" gives "moved", "#general" to "#lobby" gives "renamed".
             if (e.next.topic == e.prev.topic)
                 return e.actor + " moved #" + e.next.topic + " to another category";
             return e.actor + " renamed #" + e.prev.topic + " to #" + e.next.topic;
         }},
        {QStringLiteral("channels.delete"),
         [](const AuditParts& e) { return e.actor + " deleted #" + e.prev.topic; }},
        {QStringLiteral("channels.move"),
         [](const AuditParts& e) { return e.actor + " moved #" + e.next.topic; }},
        {QStringLiteral("channels.category_create"),
         [](const AuditParts& e) { return e.actor + " created the " + e.next.name + " category"; }},
        {QStringLiteral("channels.category_rename"),
         [](const AuditParts& e) {
             return e.actor + " renamed the " + e.prev.name + " category to " + e.next.name;
         }},
        {QStringLiteral("channels.category_delete"),
         [](const AuditParts& e) { return e.actor + " deleted the " + e.prev.name + " category"; }},
        {QStringLiteral("channels.category_move"),
         [](const AuditParts& e) { return e.actor + " moved the " + e.next.name + " category"; }},
        {QStringLiteral("channels.voice_create"),
         [](const AuditParts& e) {
             return e.actor + " created the voice channel " +
                    orElse(e.next.room, "a voice channel");
         }},
        {QStringLiteral("channels.voice_edit"),
         [](const AuditParts& e) {
             return e.actor + " edited the voice channel " + orElse(e.prev.room, "a voice channel");
         }},
        {QStringLiteral("channels.voice_delete"),
         [](const AuditParts& e) {
             return e.actor + " deleted the voice channel " +
                    orElse(e.prev.room, "a voice channel");
         }},
        {QStringLiteral("channels.voice_move"),
         [](const AuditParts& e) {
             return e.actor + " moved the voice channel " + orElse(e.next.room, "a voice channel");
         }},
        {QStringLiteral("channels.voice_status"),
         [](const AuditParts& e) {
             const QString room = orElse(e.next.room, "a voice channel");
             // One action covers both setting and clearing: an empty new status means it was
             // cleared.
             if (!e.next.status.isEmpty())
                 return e.actor + " set " + room + "'s status to \"" + e.next.status + "\"";
             return e.actor + " cleared " + room + "'s status";
         }},
        {QStringLiteral("voice.server_mute"),
         [](const AuditParts& e) { return e.actor + " server-muted " + e.target; }},
        {QStringLiteral("voice.server_unmute"),
         [](const AuditParts& e) { return e.actor + " lifted " + e.target + "'s server mute"; }},
        {QStringLiteral("voice.move"),
         [](const AuditParts& e) {
             // Takes the title first, then the room, then a general phrase, so the sentence never
             // ends after "to".
             const QString to = orElse(orElse(e.next.title, e.next.room), "another channel");
             return e.actor + " moved " + e.target + " to " + to;
         }},
        {QStringLiteral("voice.disconnect"),
         [](const AuditParts& e) { return e.actor + " disconnected " + e.target + " from voice"; }},
        {QStringLiteral("rules.accept"),
         [](const AuditParts& e) { return e.actor + " agreed to the rules"; }},
        {QStringLiteral("moderation.messages_deleted"),
         [](const AuditParts& e) {
             // The count is optional text; without it the sentence reads "deleted some of".
             const QString count = e.next.deleted.value_or(QStringLiteral("some"));
             return e.actor + " deleted " + count + " of " + e.target + "'s recent messages";
         }},
        {QStringLiteral("moderation.revoke"),
         [](const AuditParts& e) {
             // What was lifted is in the earlier state, as the action itself only says "revoke".
             return e.actor + " lifted " + e.target + "'s " + kindOf(e.prev.action);
         }},
        {QStringLiteral("moderation.expire"),
         [](const AuditParts& e) { return e.target + "'s " + kindOf(e.prev.action) + " ran out"; }},
        {QStringLiteral("report.create"),
         [](const AuditParts& e) {
             QString s = e.actor + " filed a report";
             // A report may be about something other than a member, and then the sentence ends
             // after "filed a report".
             if (!e.target.isEmpty()) s += " about " + e.target;
             return s;
         }},
        {QStringLiteral("report.view"),
         [](const AuditParts& e) { return e.actor + " opened report #" + e.targetId; }},
        {QStringLiteral("report.assign"),
         [](const AuditParts& e) { return e.actor + " took report #" + e.targetId; }},
        {QStringLiteral("report.dismiss"),
         [](const AuditParts& e) { return e.actor + " dismissed report #" + e.targetId; }},
        {QStringLiteral("appeal.create"),
         [](const AuditParts& e) { return e.actor + " appealed"; }},
        {QStringLiteral("appeal.reply"),
         [](const AuditParts& e) {
             return e.actor + " answered a moderator's question on their appeal";
         }},
        {QStringLiteral("appeal.view"),
         [](const AuditParts& e) { return e.actor + " opened " + e.target + "'s appeal"; }},
        {QStringLiteral("appeal.approve"),
         [](const AuditParts& e) { return e.actor + " approved " + e.target + "'s appeal"; }},
        {QStringLiteral("appeal.deny"),
         [](const AuditParts& e) { return e.actor + " declined " + e.target + "'s appeal"; }},
        {QStringLiteral("appeal.reduce"),
         [](const AuditParts& e) {
             return e.actor + " reduced " + e.target + "'s sanction on appeal";
         }},
        {QStringLiteral("appeal.clarify"),
         [](const AuditParts& e) {
             return e.actor + " asked " + e.target + " a question about their appeal";
         }},
        {QStringLiteral("identity.link"),
         [](const AuditParts& e) {
             // Linking reads the platform and account from the new state; unlinking, below, reads
             // them from the old one.
             return e.actor + " linked " + e.next.platform + " " + e.next.input + " to " + e.target;
         }},
        {QStringLiteral("identity.unlink"),
         [](const AuditParts& e) {
             return e.actor + " unlinked " + e.prev.platform + " " + e.prev.input + " from " +
                    e.target;
         }},
        {QStringLiteral("role.grant"),
         [](const AuditParts& e) {
             return e.actor + " made " + e.target + " " + modRoleLabel(e.next.role);
         }},
        {QStringLiteral("evasion.associate"),
         [](const AuditParts& e) {
             // Prefers what was typed in over what it resolved to, and uses the second only when
             // the first is empty.
             return e.actor + " linked " + orElse(e.next.input, e.next.resolved) + " to " +
                    e.target + "'s ban";
         }},
        {QStringLiteral("evasion.unlink"),
         [](const AuditParts& e) {
             return e.actor + " removed " + orElse(e.prev.input, e.prev.resolved) + " from " +
                    e.target + "'s ban";
         }},
        {QStringLiteral("ip.restrict"),
         [](const AuditParts& e) {
             return e.actor + " restricted " + orElse(e.next.ip, "an address");
         }},
        {QStringLiteral("ip.unrestrict"),
         [](const AuditParts& e) { return e.actor + " lifted IP restriction #" + e.targetId; }},
        {QStringLiteral("ip.view"),
         [](const AuditParts& e) {
             return e.actor + " looked at " + e.target + "'s sign-in addresses";
         }},
    };
    return table;
}

}  // namespace

QString describeAudit(const QJsonObject& event) {
    return describeAudit(AuditEvent::fromJson(event));
}

// Works in three stages: name the actor and target, try the exact action, then fall back by
// prefix. The result is plain text and isn't escaped for HTML.
QString describeAudit(const AuditEvent& event) {
    AuditParts e;
    e.actor = event.actorName;
    // The name wins over the label. A label such as "agent:Rook" becomes "in game: Rook"; mid(6)
    // drops the six characters of "agent:".
    if (e.actor.isEmpty()) {
        e.actor = event.actorLabel;
        if (e.actor.startsWith(QLatin1StringView("agent:")))
            e.actor = QStringLiteral("in game: ") + e.actor.mid(6);
    }
    if (e.actor.isEmpty()) e.actor = QStringLiteral("The system");
    e.targetId = event.targetIdText;
    // Other kinds leave the target empty instead of calling, say, a report number a member.
    if (event.targetKind == QLatin1StringView("user")) {
        e.target = event.targetName;
        // A member without a name is shown by number, as in "member #42", and as "someone" only
        // when the event carries no id.
        if (e.target.isEmpty())
            e.target = !event.hasTargetId ? QStringLiteral("someone")
                                          : QStringLiteral("member #") + e.targetId;
    }
    e.prev = event.prev;
    e.next = event.next;

    const QString& action = event.action;
    // The exact match must come before the prefix test: moderation.revoke, moderation.expire and
    // moderation.messages_deleted share the prefix below but are not sanctions being given.
    if (const auto it = sentences().constFind(action); it != sentences().cend()) return (*it)(e);
    if (action.startsWith(QLatin1StringView("moderation."))) {
        QString until;
        // permanent is tested first, so it wins if an expiry is present too. With neither, the
        // sentence simply has no ending about time.
        if (e.next.permanent) {
            until = QStringLiteral(" (permanent)");
        } else if (const auto ms = e.next.expiresAt) {
            until = QStringLiteral(" until ") + dateTime(*ms);
        }
        // "moderation." has 11 characters, so mid(11) turns "moderation.ban" into the code "ban",
        // which kindOf puts into words.
        return e.actor + " gave " + e.target + " a " + kindOf(action.mid(11)) + until;
    }
    // The last resort shows the raw action code, so an action unknown to this client still appears
    // in the log.
    QString s = e.actor + ": " + action;
    if (!e.target.isEmpty()) s += " (" + e.target + ")";
    return s;
}

const QList<FilterOption>& auditGroups() {
    // The first entry has an empty code, which query() leaves out of the request, so no group
    // filter is sent. The other codes go into the address unescaped and must stay plain words.
    static const QList<FilterOption> groups{
        {QString(), QStringLiteral("Everything")},
        {QStringLiteral("sanctions"), QStringLiteral("Sanctions")},
        {QStringLiteral("reports"), QStringLiteral("Reports")},
        {QStringLiteral("appeals"), QStringLiteral("Appeals")},
        {QStringLiteral("accounts"), QStringLiteral("Accounts & roles")},
        {QStringLiteral("evasion"), QStringLiteral("Evasion & IP")},
        {QStringLiteral("channels"), QStringLiteral("Channels & voice")},
    };
    return groups;
}

// ---- A line ------------------------------------------------------------------------------

LogLine::LogLine(const QJsonObject& event, QWidget* parent)
    : LogLine(AuditEvent::fromJson(event), parent) {}

LogLine::LogLine(const AuditEvent& event, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("log-line"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QLabel* sentence = sheetText(describeAudit(event), this);
    sentence->setObjectName(QStringLiteral("log-sentence"));
    // The sentence takes the spare width and wraps; the time keeps to one line at the top, level
    // with the start of the sentence.
    row->addWidget(sentence, 1);
    const qint64 at = event.createdAt;
    QLabel* time = sheetText(dateTime(at), this, palette::muted);
    time->setObjectName(QStringLiteral("log-time"));
    time->setWordWrap(false);
    row->addWidget(time, 0, Qt::AlignTop);
    column->addLayout(row);
    const QString& reason = event.reason;
    if (!reason.isEmpty()) {
        QLabel* quoted =
            sheetText(QLatin1Char('"') + reason + QLatin1Char('"'), this, palette::muted);
        quoted->setObjectName(QStringLiteral("log-reason"));
        // font() gives a read-only reference, so the change is made on a copy and set back.
        QFont italic = quoted->font();
        italic.setItalic(true);
        quoted->setFont(italic);
        column->addWidget(quoted);
    }
}

// ---- The log -------------------------------------------------------------------------------

AuditLogView::AuditLogView(AppState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("audit-log-view"));
    _column = scrollingColumn(this, QStringLiteral("audit"), 8, [this] { return _load(); });
    QWidget* content = _column->parentWidget();
    // Called while the column is still empty, which puts the chips at the top; later calls keep
    // them there by index.
    renderChips();
    _views = new QCheckBox(QStringLiteral("Include who looked at what"), content);
    _views->setObjectName(QStringLiteral("log-include-views"));
    connect(_views, &QCheckBox::toggled, this, [this](bool on) { setIncludeViews(on); });
    _column->addWidget(_views, 0, Qt::AlignLeft);
    _empty = sheetText(QStringLiteral("Nothing here yet."), content, palette::muted);
    _empty->setObjectName(QStringLiteral("audit-empty"));
    _column->addWidget(_empty);
    // The lines have a widget and layout of their own, so a new list can empty that layout without
    // touching the chips, checkbox or button.
    _lines = new QWidget(content);
    _lineBox = new QVBoxLayout(_lines);
    _lineBox->setContentsMargins(0, 0, 0, 0);
    _lineBox->setSpacing(0);
    _column->addWidget(_lines);
    _older = sheetButton(QStringLiteral("audit-older"), QStringLiteral("Older"), "text", content);
    connect(_older, &QPushButton::clicked, this, [this] { _load(true); });
    _column->addWidget(_older, 0, Qt::AlignLeft);
    _column->addStretch(1);
    // Needs _empty and _older, so it comes after both are made. _load calls it again as soon as it
    // starts.
    renderFoot();
    _load();
}

// Builds the part after the "?" in auditPath, for example
// "limit=50&group=reports&include_views=1&before=900". Filters that are off are left out, and
// before is given only for an older page.
QString AuditLogView::query(std::optional<qint64> before) const {
    QStringList parts{QStringLiteral("limit=50")};
    if (!_group.isEmpty()) parts << QStringLiteral("group=") + _group;
    if (_includeViews) parts << QStringLiteral("include_views=1");
    if (before) parts << QStringLiteral("before=") + QString::number(*before);
    return parts.join(QLatin1Char('&'));
}

void AuditLogView::chooseGroup(const QString& group) {
    // The group is stored first because both calls below read it: the chips to mark the choice,
    // the request to filter by it.
    _group = group;
    renderChips();
    _load();
}

void AuditLogView::setIncludeViews(bool on) {
    _includeViews = on;
    // A click has already changed the box, so this does nothing then. When the method is called
    // from code the box must follow, and the blocker keeps its toggled signal from coming back
    // here and loading twice.
    if (_views->isChecked() != on) {
        const QSignalBlocker quiet(_views);
        _views->setChecked(on);
    }
    _load();
}

// Loads a first page that replaces the list, or, with older set, the page after the last one
// shown. The filters are read when the request is made.
QCoro::Task<> AuditLogView::_load(bool older) {
    const std::optional<qint64> before = older ? _nextBefore : std::nullopt;
    // No cursor means that there is no older page to ask for.
    if (older && !before) co_return;
    // A first page starts a new list; answers for the one before are dropped.
    if (!older) ++_listNumber;
    // This call's own copy, compared after the wait. If list 3 is pending and a chip is pressed,
    // _listNumber becomes 4, and the answer for 3 no longer matches. An older page keeps the
    // number, as it belongs to the current list.
    const quint64 list = _listNumber;
    _loading = true;
    renderFoot();
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), auditPath + query(before)));
    // A superseded answer also leaves _loading alone: the newer request set it and will clear it.
    if (got.gone() || _listNumber != list) co_return;
    if (got.failed()) {
        if (stillOpen(this)) _toast(this, got.error());
    } else {
        const AuditPage page = AuditPage::fromJson(*got);
        // The old lines go only once the new page is here, so they stay readable during the wait
        // and after a failure.
        if (!older) {
            _events = QJsonArray();
            // takeAt hands over the layout item but not its widget, so each is released
            // separately. deleteLater puts off the widget's end until control is back in the event
            // loop.
            while (QLayoutItem* item = _lineBox->takeAt(0)) {
                if (QWidget* w = item->widget()) w->deleteLater();
                delete item;
            }
        }
        // events and sent are read by the same index, the parsed event and the JSON it came from,
        // so the two must run in step.
        for (qsizetype i = 0; i < page.events.size(); ++i) {
            _events.append(page.sent[i]);
            _lineBox->addWidget(new LogLine(page.events[i], _lines));
        }
        // Replaced after each page that arrives; a page without a cursor ends the paging, and
        // renderFoot then hides the button.
        _nextBefore = page.nextBefore;
    }
    _loading = false;
    renderFoot();
}

void AuditLogView::renderChips() {
    QWidget* fresh = filterChips(
        auditGroups(), _group, [this](const QString& g) { chooseGroup(g); }, QStringLiteral("log"));
    // The first call only adds the row. Later ones hand the old and new rows to keepOrReplace, and
    // when it returns true the new row is moved to index 0, above the checkbox.
    if (_chips) {
        if (keepOrReplace(_column, _chips, fresh)) {
            _column->removeWidget(fresh);
            _column->insertWidget(0, fresh);
        }
    } else {
        _column->addWidget(fresh);
        _chips = fresh;
    }
}

void AuditLogView::renderFoot() {
    // "Nothing here yet." waits until loading is over, so it doesn't flash up before the first
    // answer.
    _empty->setVisible(_events.isEmpty() && !_loading);
    _older->setVisible(_nextBefore.has_value());
    // Disabled during a load, so a second click can't ask for the same older page again.
    _older->setEnabled(!_loading);
    _older->setText(_loading ? QStringLiteral("Loading…") : QStringLiteral("Older"));
}

// ---- One member's history ------------------------------------------------------------------

MemberLog::MemberLog(AppState& state, qint64 userId, QWidget* parent)
    : QWidget(parent), _state(state), _userId(userId) {
    setObjectName(QStringLiteral("member-log"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 10, 0, 4);
    _box->setSpacing(6);
    _box->addWidget(sheetCaption(QStringLiteral("HISTORY OF CHANGES"), this));
    _show = sheetButton(QStringLiteral("member-log-show"),
                        QStringLiteral("Show everything moderators have done about this member"),
                        "text", this);
    // Nothing is fetched until the button is pressed, so opening a member doesn't cost an audit
    // request.
    connect(_show, &QPushButton::clicked, this, [this] { _load(); });
    _box->addWidget(_show, 0, Qt::AlignLeft);
}

QCoro::Task<> MemberLog::_load() {
    // For member 42 the query is "target_id=42&limit=25". There is no cursor, so this view shows a
    // single page.
    const QString path = auditPath + QStringLiteral("target_id=") + QString::number(_userId) +
                         QStringLiteral("&limit=") + QString::number(memberLogLimit);
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    if (got.gone()) co_return;
    // Returning here leaves the button visible, so the member's history can be asked for again
    // after a failure.
    if (got.failed()) {
        if (stillOpen(this)) _toast(this, got.error());
        co_return;
    }
    const AuditPage page = AuditPage::fromJson(*got);
    const QList<AuditEvent>& events = page.events;
    _events = page.sent;
    // Hidden only after an answer was received and parsed, since the list now takes its place.
    _show->hide();
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // An empty answer gets a line of its own; otherwise the button would vanish with nothing to
    // show for the click.
    if (events.isEmpty())
        column->addWidget(sheetText(QStringLiteral("Nothing yet."), body, palette::muted));
    for (qsizetype i = 0; i < events.size() && i < memberLogLimit; ++i)
        column->addWidget(new LogLine(events[i], body));
    keepOrReplace(_box, _body, body);
}

}  // namespace zendrel
