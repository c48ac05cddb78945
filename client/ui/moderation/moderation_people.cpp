// The console's people tab and the person page with its sections.
#include "ui/moderation/moderation_people.h"

#include "data/models.h"
#include "data/text_util.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/mod_view.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_log.h"
#include "ui/moderation/moderation_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// Opaque ARGB gold for a holder's name and the "Also used by" line. Where it goes into rich text,
// QColor::name() drops the alpha byte, so this value comes out as "#d3b15a".
constexpr QRgb highlight = 0xFFD3B15A;
// Cap on the earlier accounts listed: with nine aliases the page shows the first six in the order
// received, and says nothing of the other three.
constexpr qsizetype aliasesShown = 6;
// Thirty days in milliseconds: 30 × 86,400,000 = 2,592,000,000, too large for a signed 32-bit int.
// The "30 days" in the prompt and the toast of Addresses::_restrict is fixed text, so change them
// together.
constexpr qint64 addressRestrictMs = 2592000000LL;
// One answer serves two callers: the people tab takes the role holders from it, the person page
// takes the role list and whether the viewer may grant roles.
const QString modRolesPath = QStringLiteral("/api/mod/roles");

// Base path for one member's record; callers append "/identity" or "/addresses" to it.
QString userPath(qint64 id) {
    return QStringLiteral("/api/mod/users/") + idSegment(QString::number(id));
}

// Hands back the widget and drops the layout pointer, so callers reach the layout through
// layout(), some by casting it to QVBoxLayout. With a null parent the column is built detached and
// later handed to keepOrReplace.
QWidget* column(QWidget* parent, int spacing = 6) {
    QVBoxLayout* box;
    return plainColumn(&box, spacing, parent);
}

}  // namespace

// Order matters here: the evasion form fills its combo box in this order, looks a hint up again by
// the combo index, and starts with the hint of the first entry. The key is what goes to the server
// and what the person page files its edit fields under; label and hint are display text.
const QList<IdentityPlatform>& identityPlatforms() {
    static const QList<IdentityPlatform> platforms{
        {QStringLiteral("minecraft"), QStringLiteral("Minecraft"),
         QStringLiteral("Exact Java username")},
        {QStringLiteral("steam"), QStringLiteral("Steam"),
         QStringLiteral("Profile URL or SteamID64")},
        {QStringLiteral("xbox"), QStringLiteral("Xbox"), QStringLiteral("Gamertag")},
        {QStringLiteral("riot"), QStringLiteral("Riot"), QStringLiteral("Name#TAG")},
    };
    return platforms;
}

// ---- People ------------------------------------------------------------------------------

PeopleView::PeopleView(AppState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("people-view"));
    // The callback lets the scrolling column start the same staff load that the constructor starts
    // below.
    _column = scrollingColumn(this, QStringLiteral("people"), 8, [this] { return _loadStaff(); });
    QWidget* content = _column->parentWidget();
    _column->addWidget(sheetCaption(QStringLiteral("STAFF"), content));
    // Stays in the column for good, shown or hidden, because renderStaff finds the place for its
    // rows by looking up this label's index.
    _noStaff = sheetText(QStringLiteral("No roles held."), content, palette::muted);
    _column->addWidget(_noStaff);
    // An empty column holds the place until the first staff answer is rendered.
    _staffRows = column(content, 8);
    _column->addWidget(_staffRows);
    _column->addSpacing(8);
    _column->addWidget(sheetCaption(QStringLiteral("FIND A MEMBER"), content));
    _field = new QLineEdit(content);
    _field->setObjectName(QStringLiteral("people-search"));
    _field->setPlaceholderText(QStringLiteral("Display name or game name"));
    // Each change of the text starts its own search with no delay, so several can be under way at
    // once; _search sorts out which answer counts.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& t) { _search(t); });
    _column->addWidget(_field);
    _hitRows = column(content, 8);
    _column->addWidget(_hitRows);
    _column->addStretch(1);
    // Runs before the request so that the tab starts with "No roles held." instead of a bare
    // caption.
    renderStaff();
    _loadStaff();
}

// Runs at construction, from the scrolling column's callback and after a person page opened from
// here is done. A failure is silent.
QCoro::Task<> PeopleView::_loadStaff() {
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), modRolesPath));
    // Without an answer the staff shown stay.
    if (!got) co_return;
    _staff = ModRoles::fromJson(*got).holders;
    renderStaff();
}

// The text is taken by value because the coroutine goes on after the signal's own argument has
// gone.
QCoro::Task<> PeopleView::_search(QString text) {
    // Raised before the length check, so a text too short to search still cancels what is under
    // way. For example "al" is search 1; deleting a letter makes search 2, which clears the hits,
    // and when the answer to 1 arrives it finds _seq at 2 and is dropped.
    const quint64 seq = ++_seq;
    const QString q = trimWhite(text);
    // Counted after trimming: "a " is one character and clears the hits without a request.
    if (q.size() < 2) {
        _hits.clear();
        renderHits();
        co_return;
    }
    // Encoding keeps typed characters from being read as query syntax: "a&b" is sent as "a%26b".
    // The encoded bytes are plain ASCII, so fromLatin1 loses nothing.
    const QString path =
        QStringLiteral("/api/mod/members?q=") + QString::fromLatin1(QUrl::toPercentEncoding(q));
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    // Only the newest search may show: an older answer that arrives late is dropped.
    if (!got || _seq != seq) co_return;
    _hits = modMembersFromJson(*got);
    renderHits();
}

// Opens the person page and waits for it to finish, then reloads the staff, since a role may have
// been changed there. If this view itself has gone by then, nothing more is touched.
QCoro::Task<> PeopleView::_open(ModMember row) {
    const qint64 id = row.userId.value_or(0);
    QWidget* page = new PersonScreen(_state, id);
    const RouteSettings settings(QStringLiteral("person"));
    if (!(co_await loadFor(this, openPage(this, page, settings))).gone()) co_await _loadStaff();
}

// Rebuilds the staff cards when the list differs from the one last shown. The empty-state label is
// updated first, as the early return would otherwise skip it.
void PeopleView::renderStaff() {
    _noStaff->setVisible(_staff.isEmpty());
    if (_staffRows && _staffShown == _staff) return;
    _staffShown = _staff;
    // The new cards are built off the page, so the old ones stay up until keepOrReplace decides.
    QWidget* rows = column(nullptr, 8);
    for (const ModMember& h : std::as_const(_staff)) {
        auto* card = new QueueCard(QStringLiteral("holder-") + h.userIdText, QString(),
                                   h.nameOr(QStringLiteral("Member ")), rows);
        if (h.implicit) card->addLine(QStringLiteral("via chat-server admin"));
        card->addLine(modRoleLabel(h.role).toUpper())->setObjectName(QStringLiteral("row-role"));
        // The row is captured by value, so the card does not depend on _staff, which the next load
        // replaces.
        connect(card, &QueueCard::tapped, this, [this, h] { _open(h); });
        rows->layout()->addWidget(card);
    }
    // When the new rows went in, they are taken out of the layout and put back right after
    // _noStaff, so the staff stay under their caption and above the search section.
    if (keepOrReplace(_column, _staffRows, rows)) {
        _column->removeWidget(rows);
        _column->insertWidget(_column->indexOf(_noStaff) + 1, rows);
    }
}

// Same scheme as renderStaff, but without a text for an empty result: a search that finds nobody
// shows no rows.
void PeopleView::renderHits() {
    if (_hitRows && _hitsShown == _hits) return;
    _hitsShown = _hits;
    QWidget* rows = column(nullptr, 8);
    for (const ModMember& h : std::as_const(_hits)) {
        auto* card = new QueueCard(QStringLiteral("person-") + h.userIdText, QString(),
                                   h.nameOr(QStringLiteral("Member ")), rows);
        if (!h.minecraft.isEmpty()) card->addLine(h.minecraft);
        const QString& role = h.role;
        // Ordinary members get no role line, so a line here marks someone with a higher or special
        // role.
        if (role != QLatin1StringView("member"))
            card->addLine(modRoleLabel(role).toUpper())->setObjectName(QStringLiteral("row-role"));
        // Clearing the field fires textChanged, which runs _search with an empty text: the hits go
        // and any search still under way is made stale. Coming back from the person page therefore
        // finds an empty search.
        connect(card, &QueueCard::tapped, this, [this, h] {
            _field->clear();
            _open(h);
        });
        rows->layout()->addWidget(card);
    }
    if (keepOrReplace(_column, _hitRows, rows)) {
        _column->removeWidget(rows);
        _column->insertWidget(_column->indexOf(_field) + 1, rows);
    }
}

// ---- The person page -----------------------------------------------------------------------

PersonScreen::PersonScreen(AppState& state, qint64 userId, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _userId(userId), _roles{"member",
                                                                          "helper",
                                                                          "moderator",
                                                                          "head_moderator",
                                                                          "administrator",
                                                                          "head_administrator",
                                                                          "owner"} {
    // The page depends on these parts of the state; rebuild() then decides for itself whether the
    // sections really need redoing.
    reads(aspect::moderation | aspect::community | aspect::people | aspect::session);
    setObjectName(QStringLiteral("person-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(title(), nullptr, this);
    outer->addWidget(_page);
    auto* shield = new IconButton(QStringLiteral("shield"), 22, QColor::fromRgba(palette::muted),
                                  QStringLiteral("Mod View"), _page);
    shield->setObjectName(QStringLiteral("person-mod-view"));
    connect(shield, &IconButton::clicked, this, [this] { openModView(this, _userId); });
    _page->addAction(shield);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("person"));
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(16, 14, 16, 24);
    _column->setSpacing(8);
    // The stretch goes in first and stays last. Sections are inserted at 0, evasion links at 1,
    // and the addresses and the log at count() - 1, which is just above it.
    _column->addStretch(1);
    // One edit per platform lives as long as the page. makeSections moves these fields into each
    // new set of rows instead of making new ones, so half-typed text survives a rebuild.
    for (const IdentityPlatform& p : identityPlatforms()) {
        auto* edit = new QLineEdit(content);
        edit->setObjectName(QStringLiteral("person-id-") + p.key);
        edit->setPlaceholderText(p.hint);
        edit->hide();
        _identityFields.insert(p.key, edit);
    }
    _reason = new QLineEdit(content);
    _reason->setObjectName(QStringLiteral("person-id-reason"));
    _reason->setPlaceholderText(
        QStringLiteral("Why (goes to the audit log), e.g. typo in their username"));
    _reason->hide();
    _body = new ReviewBody(clearScrollArea(content, nullptr));
    _page->setBody(_body);
    // There is no record yet, so this first pass sets the title and returns before building
    // sections.
    rebuildNow();
    // The two loads are independent and may finish in either order. Until the roles answer is in,
    // the role list from the constructor is used.
    loadRoles();
    _load();
}

// Falls back to "Member 42" for user 42 while the record is loading or when it has no full name.
// Also used in the question that _saveRole asks.
QString PersonScreen::title() const {
    const QString full = _record ? _record->fullName : QString();
    return full.isEmpty() ? QStringLiteral("Member ") + QString::number(_userId) : full;
}

// Empty both before the record is loaded and when the record holds no role. It is the baseline
// against which _role, the choice in the picker, counts as changed.
QString PersonScreen::storedRole() const {
    return _record ? _record->role.value_or(QString()) : QString();
}

// The value _saveIdentity compares with the typed text to tell whether there is anything to save.
QString PersonScreen::storedIdentity(const QString& platform) const {
    return _record ? _record->identity(platform) : QString();
}

// On failure the role list and the grant flag stay as they were, and nothing is reported.
QCoro::Task<> PersonScreen::loadRoles() {
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), modRolesPath));
    if (!got) co_return;
    ModRoles answer = ModRoles::fromJson(*got);
    _roles = std::move(answer.roles);
    _canGrant = answer.canGrant;
    // rebuild() skips its work while its key is unchanged, so data that arrives outside the
    // state's capabilities has to raise the revision to be shown.
    ++_revision;
    requestRebuild();
}

// Fetches the record and resets the page to it. Besides the first load it runs after each
// successful save, lift or evasion change, so the page shows what the server stored and not what
// was sent.
QCoro::Task<> PersonScreen::_load() {
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), userPath(_userId)));
    // Gone means the page no longer exists, so not even a toast is possible; it has to be tested
    // before the failure.
    if (got.gone()) co_return;
    if (got.failed()) {
        if (stillOpen(this)) _toast(this, got.error());
        co_return;
    }
    _record = ModRecord::fromJson(*got);
    // Picker and identity fields go back to the stored values, which discards unsaved edits in all
    // of them, also when the reload came from another section. The reason field is left alone.
    _role = storedRole();
    for (auto it = _identityFields.cbegin(); it != _identityFields.cend(); ++it)
        it.value()->setText(storedIdentity(it.key()));
    _body->showContent();
    ++_revision;
    requestRebuild();
}

// Buttons take their enabled state when the sections are built, so a change of busy needs a new
// revision and a rebuild to become visible.
void PersonScreen::setBusy(bool busy) {
    _busy = busy;
    ++_revision;
    // Waits, as a change of the state does, for a held button to be let go.
    requestRebuild();
}

// Brings the page in line with the record and the viewer's capabilities. The title is set before
// the record check, so it is right even while nothing else can be shown.
void PersonScreen::rebuild() {
    _page->setTitle(title());
    if (!_record) return;
    // Rebuilding the sections moves the typing fields: only when something they show changed.
    QStringList held;
    if (_state.modMe) {
        held = QStringList(_state.modMe->capabilities.cbegin(), _state.modMe->capabilities.cend());
        // Sorted so that the same capabilities in another order give the same key and cause no
        // rebuild. The user id goes in after sorting because the role picker depends on whether
        // the viewer is looking at their own page.
        held.sort();
        held << QString::number(_state.modMe->userId);
    }
    // With revision 3, capabilities "audit.view" and "ip.restrict" and viewer 7 the key reads
    // "3|audit.view,ip.restrict,7".
    const QString shownFor =
        QString::number(_revision) + QLatin1Char('|') + held.join(QLatin1Char(','));
    // The child widgets below can be skipped too: what they are given comes from the record, which
    // has a revision of its own for each load, or from the capabilities in the key.
    if (shownFor == _shownFor) return;
    _shownFor = shownFor;
    QWidget* fresh = makeSections();
    if (keepOrReplace(_column, _sections, fresh)) {
        _column->removeWidget(fresh);
        _column->insertWidget(0, fresh);
    }

    const ModRecord& r = *_record;
    const bool banned = r.networkBanned;
    const QList<ModAssociation>& links = r.associations;
    const bool canLink = _state.can(QStringLiteral("evasion.associate"));
    // Created the first time there is a ban or a link to show, and kept from then on; later
    // rebuilds pass it new data.
    if (banned || !links.isEmpty()) {
        if (!_evasion) {
            // The callback may run after this page has been destroyed, so it holds a guarded
            // pointer and does nothing once that is null.
            QPointer<PersonScreen> self(this);
            _evasion = new EvasionLinks(_state, _userId, banned, links, canLink,
                                        [self]() -> QCoro::Task<> {
                                            if (self) co_await self->_load();
                                        });
            // Index 1 is right below the sections, which were put at 0 above.
            _column->insertWidget(1, _evasion);
        } else {
            _evasion->setData(banned, links, canLink);
        }
    }
    // Hidden, not deleted, once the ban and the last link are gone, so the form keeps its text if
    // the section is needed again.
    if (_evasion) _evasion->setVisible(banned || !links.isEmpty());
    // Made when the viewer first has the right. The line below hides it if the right is lost, and
    // addresses already fetched are still there if it comes back.
    if (_state.can(QStringLiteral("ip.restrict")) && !_addresses) {
        _addresses = new Addresses(_state, _userId);
        _column->insertWidget(_column->count() - 1, _addresses);
    }
    if (_addresses) _addresses->setVisible(_state.can(QStringLiteral("ip.restrict")));
    // Same pattern as the addresses: created once, then shown or hidden with the capability.
    if (_state.can(QStringLiteral("audit.view")) && !_log) {
        _log = new MemberLog(_state, _userId);
        _column->insertWidget(_column->count() - 1, _log);
    }
    if (_log) _log->setVisible(_state.can(QStringLiteral("audit.view")));
}

// Builds the role, account and sanction sections as one detached column. It reads _record without
// a check, so the caller must have made sure there is one.
QWidget* PersonScreen::makeSections() {
    const ModRecord& r = *_record;
    QWidget* all = column(nullptr, 8);
    auto* box = static_cast<QVBoxLayout*>(all->layout());
    box->addWidget(monoLine(QStringLiteral("#") + QString::number(_userId), all));

    // Role.
    const bool picker = _canGrant && !(_state.modMe && _state.modMe->userId == _userId);
    if (picker) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* pick = new QComboBox(row);
        pick->setObjectName(QStringLiteral("person-role"));
        for (const QString& role : std::as_const(_roles)) pick->addItem(modRoleLabel(role), role);
        // A role that is not in the list gives index -1, which leaves the combo box with nothing
        // selected.
        pick->setCurrentIndex(int(_roles.indexOf(_role)));
        // activated fires for a choice by the user and not for setCurrentIndex above, so building
        // the picker does not call back into rebuild(). The rebuild is needed to enable or disable
        // the save button for the new choice.
        connect(pick, &QComboBox::activated, this, [this, pick](int i) {
            _role = pick->itemData(i).toString();
            ++_revision;
            rebuild();
        });
        line->addWidget(pick, 1);
        QPushButton* save = sheetButton(QStringLiteral("person-role-save"),
                                        QStringLiteral("Save role"), "filled", row);
        save->setEnabled(!_busy && _role != storedRole());
        connect(save, &QPushButton::clicked, this, [this] { _saveRole(); });
        line->addWidget(save);
        box->addWidget(field(QStringLiteral("Role"), row));
    } else {
        box->addWidget(field(QStringLiteral("Role"), sheetText(modRoleLabel(storedRole()))));
    }

    // Linked accounts.
    box->addWidget(sheetCaption(QStringLiteral("LINKED ACCOUNTS"), all));
    if (_state.can(QStringLiteral("identities.manage"))) {
        for (const IdentityPlatform& p : identityPlatforms()) {
            auto* row = new QWidget(all);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            QLabel* label = sheetText(p.label, row);
            label->setFixedWidth(90);
            line->addWidget(label);
            QLineEdit* edit = _identityFields.value(p.key);
            // A QWidget is hidden when its parent changes, so show() has to follow. The move also
            // takes the field out of the previous rows, whose children are destroyed along with
            // them.
            edit->setParent(row);
            edit->show();
            line->addWidget(edit, 1);
            QPushButton* save = sheetButton(QStringLiteral("person-id-save-") + p.key,
                                            QStringLiteral("Save"), "text", row);
            save->setEnabled(!_busy);
            const QString key = p.key;
            connect(save, &QPushButton::clicked, this, [this, key] { _saveIdentity(key); });
            line->addWidget(save);
            box->addWidget(row);
        }
        _reason->setParent(all);
        _reason->show();
        box->addWidget(_reason);
        box->addWidget(
            sheetText(QStringLiteral("Names are checked with the platform, an account someone "
                                     "else already holds is refused, and the old value is "
                                     "kept in their history."),
                      all, palette::muted));
    } else {
        // The fields stay the page's own while the section is read-only.
        for (QLineEdit* edit : std::as_const(_identityFields)) {
            // Qt deletes children with their parent: a field left in the old rows would go with
            // them, while _identityFields still pointed at it. The same holds for _reason below.
            edit->setParent(this);
            edit->hide();
        }
        _reason->setParent(this);
        _reason->hide();
        const QList<ModIdentity>& ids = r.identities;
        if (ids.isEmpty())
            box->addWidget(sheetText(QStringLiteral("None linked."), all, palette::muted));
        for (const ModIdentity& i : ids)
            box->addWidget(sheetText(i.platform + QStringLiteral(": ") + i.input, all));
    }

    // Earlier accounts.
    const QList<ModIdentity>& aliases = r.aliases;
    if (!aliases.isEmpty()) {
        box->addWidget(sheetCaption(QStringLiteral("EARLIER ACCOUNTS"), all));
        for (qsizetype i = 0; i < aliases.size() && i < aliasesShown; ++i) {
            const ModIdentity& a = aliases[i];
            QLabel* line =
                sheetText(a.platform + QStringLiteral(": ") + a.input + QStringLiteral(" · ") +
                              dateTime(a.seenAt) + QStringLiteral(" · ") + a.source,
                          all);
            line->setObjectName(QStringLiteral("person-alias"));
            box->addWidget(line);
        }
    }

    // Active sanctions.
    const QList<ModSanction>& active = r.active;
    if (!active.isEmpty()) {
        box->addWidget(sheetCaption(QStringLiteral("ACTIVE SANCTIONS"), all));
        const bool mayLift = _state.can(QStringLiteral("action.revoke"));
        for (const ModSanction& s : active) {
            QString text = sanctionLabel(s.action);
            const QString& reason = s.reason;
            if (!reason.isEmpty()) text += QStringLiteral(" — ") + reason;
            text += QStringLiteral(" · ") + dateTime(s.createdAt);
            // A permanent sanction is labelled so even if it carries an expiry; one that is
            // neither permanent nor has an expiry gets no ending text.
            if (s.permanent)
                text += QStringLiteral(" · permanent");
            else if (const auto ends = s.expiresAt)
                text += QStringLiteral(" · ends ") + dateTime(*ends);
            auto* row = new QWidget(all);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            QLabel* label = sheetText(text, row);
            label->setObjectName(QStringLiteral("person-sanction-") + s.id.text);
            line->addWidget(label, 1);
            if (mayLift) {
                QPushButton* lift = sheetButton(QStringLiteral("person-lift-") + s.id.text,
                                                QStringLiteral("Lift"), "text", row);
                lift->setEnabled(!_busy);
                // A copy of the sanction is captured, because the reload after an action replaces
                // the record this list belongs to.
                connect(lift, &QPushButton::clicked, this, [this, s] { _lift(s); });
                line->addWidget(lift);
            }
            box->addWidget(row);
        }
    }
    return all;
}

// Asks, sends, reports, then reloads. Old and chosen role are copied before the question, so what
// is sent is exactly what the question named.
QCoro::Task<> PersonScreen::_saveRole() {
    const QString old = storedRole();
    const QString chosen = _role;
    if (chosen == old || _busy) co_return;
    const QString question = QStringLiteral("Change ") + title() + QStringLiteral("'s role from ") +
                             modRoleLabel(old) + QStringLiteral(" to ") + modRoleLabel(chosen) +
                             QLatin1Char('?');
    // A yes is sent even when the page went while the question was up; the
    // page is then only reached through self.
    const QPointer<PersonScreen> self(this);
    // State, user id and overlay layer are fetched while the page surely exists, since none of
    // them may be read through this after the wait.
    AppState& state = _state;
    const qint64 userId = _userId;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    // Declining sends nothing and leaves the picker on the unsaved choice.
    if (!co_await askConfirm(this, QStringLiteral("Change role"), question)) co_return;
    if (self) self->setBusy(true);
    std::optional<QString> failure;
    // Caught here and not through loadFor, because the outcome has to be reported on the layer
    // even when there is no page left.
    try {
        co_await thenRefresh(state, setModRole(state, userId, chosen), Refresh::standing);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    toastOutcome(self, layer, failure.value_or(QStringLiteral("Role updated.")));
    if (!self) co_return;
    // After success the reload sets _role from the new record; after a failure the picker is put
    // back by hand to the role that still holds.
    if (!failure) {
        if ((co_await loadFor(self, self->_load())).gone()) co_return;
    } else if (stillOpen(self)) {
        self->_role = self->storedRole();
    }
    // Comes last so that the buttons stay disabled until the reload is through. A page that went
    // during the reload has already returned above.
    self->setBusy(false);
}

// Unlike the role change there is no question to wait for, so the call is tied to the page by
// loadFor and nothing is reported if the page goes.
QCoro::Task<> PersonScreen::_saveIdentity(QString platform) {
    QLineEdit* edit = _identityFields.value(platform);
    if (!edit || _busy) co_return;
    const QString fresh = trimWhite(edit->text());
    // Tested before the reason, so pressing Save on an unchanged field does nothing instead of
    // asking why.
    if (fresh == storedIdentity(platform)) co_return;
    const QString reason = trimWhite(_reason->text());
    if (reason.isEmpty()) {
        _toast(this, QStringLiteral("Say why you are changing someone else's linked account."));
        co_return;
    }
    setBusy(true);
    const QString path = userPath(_userId) + QStringLiteral("/identity");
    // An empty value is allowed and means unlinking: clearing the field of a linked account and
    // saving sends "" and leads to the "Unlinked" toast.
    const QJsonObject body{{QStringLiteral("platform"), platform},
                           {QStringLiteral("value"), fresh},
                           {QStringLiteral("reason"), reason}};
    auto saved = co_await loadFor(this, _state.biCall(QByteArray("POST"), path, body));
    if (saved.gone()) co_return;
    if (saved) {
        if (stillOpen(this)) {
            // The toast names the account as the server returned it, which may differ from what
            // was typed.
            const QString input = ModSaved::fromJson(*saved).identityInput;
            _toast(this, fresh.isEmpty()
                             ? QStringLiteral("Unlinked ") + platform + QLatin1Char('.')
                             : QStringLiteral("Linked ") + platform + QStringLiteral(": ") + input);
        }
        // This reload refills every platform's field, so unsaved text in the others is lost as
        // well. After a failure there is no reload and the typed text stays for another try.
        if ((co_await loadFor(this, _load())).gone()) co_return;
    } else if (stillOpen(this)) {
        _toast(this, saved.error());
    }
    setBusy(false);
}

// The sanction comes by value so that it outlasts both the button that started this and the record
// it was taken from.
QCoro::Task<> PersonScreen::_lift(ModSanction sanction) {
    if (_busy) co_return;
    const QString label = sanctionLabel(sanction.action);
    const QPointer<PersonScreen> self(this);
    AppState& state = _state;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const std::optional<QString> reason =
        co_await askText(this, QStringLiteral("Lift ") + label + QStringLiteral(" early?"),
                         QStringLiteral("They will be told. Say why (moderators see this):"));
    // No value means the question was cancelled, and nothing is sent.
    if (!reason) co_return;
    // Sent even when the page went while the question was up.
    if (self) self->setBusy(true);
    std::optional<QString> failure;
    try {
        co_await thenRefresh(state, revokeAction(state, sanction.id.text, *reason),
                             Refresh::standing);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    // Only a failure gets a toast; success shows itself when the reloaded record no longer lists
    // the sanction as active.
    if (failure) toastOutcome(self, layer, *failure);
    if (!self) co_return;
    if (!failure && (co_await loadFor(self, self->_load())).gone()) co_return;
    self->setBusy(false);
}

// ---- Ban-evasion links -------------------------------------------------------------------

EvasionLinks::EvasionLinks(AppState& state, qint64 userId, bool banned, QList<ModAssociation> links,
                           bool canLink, std::function<QCoro::Task<>()> reload, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _userId(userId),
      _banned(banned),
      _links(std::move(links)),
      _canLink(canLink),
      _reload(std::move(reload)) {
    setObjectName(QStringLiteral("evasion"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 10, 0, 4);
    _box->setSpacing(6);
    _box->addWidget(sheetCaption(QStringLiteral("EVADING ACCOUNTS LINKED TO THIS BAN"), this));
    // The form is built once, apart from the rows that render() replaces, so text being typed
    // survives new data.
    _form = new QWidget(this);
    auto* form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 6, 0, 0);
    form->setSpacing(6);
    auto* top = new QHBoxLayout;
    _platformPick = new QComboBox(_form);
    _platformPick->setObjectName(QStringLiteral("evasion-platform"));
    // The visible label and the key sent to the server are stored together, so a choice is read
    // back from the item data.
    for (const IdentityPlatform& p : identityPlatforms()) _platformPick->addItem(p.label, p.key);
    top->addWidget(_platformPick);
    _value = new QLineEdit(_form);
    _value->setObjectName(QStringLiteral("evasion-value"));
    _value->setPlaceholderText(identityPlatforms().front().hint);
    top->addWidget(_value, 1);
    form->addLayout(top);
    connect(_platformPick, &QComboBox::activated, this, [this](int i) {
        _platform = _platformPick->itemData(i).toString();
        // Combo index and list index match because the box was filled from the same list; value()
        // gives an empty hint for an index out of range.
        _value->setPlaceholderText(identityPlatforms().value(i).hint);
    });
    _evidence = new QLineEdit(_form);
    _evidence->setObjectName(QStringLiteral("evasion-evidence"));
    _evidence->setPlaceholderText(
        QStringLiteral("What shows it is the same person (kept on record)"));
    form->addWidget(_evidence);
    auto* foot = new QHBoxLayout;
    _add = sheetButton(QStringLiteral("evasion-add"), QStringLiteral("Link to this ban"), "filled",
                       _form);
    connect(_add, &QPushButton::clicked, this, [this] { _link(); });
    foot->addWidget(_add);
    foot->addWidget(
        sheetText(QStringLiteral("A shared address or a similar name is not proof on its own."),
                  _form, palette::muted),
        1);
    form->addLayout(foot);
    _box->addWidget(_form);
    // Has to wait until the form and the add button exist, as render() uses both.
    render();
}

// Called by the page on each of its rebuilds; render() works out whether the rows need replacing.
void EvasionLinks::setData(bool banned, QList<ModAssociation> links, bool canLink) {
    _banned = banned;
    _links = std::move(links);
    _canLink = canLink;
    render();
}

void EvasionLinks::render() {
    // Busy is left out of the comparison because it affects only the add button, which both paths
    // update. The link permission is in it because it decides whether rows have a Remove button.
    Shown shown{_banned, _links, _canLink};
    // The rows show the links alone: the same links leave them as they are.
    if (_rows && _shown == shown) {
        _form->setVisible(_canLink && _banned);
        _add->setEnabled(!_busy);
        return;
    }
    _shown = std::move(shown);
    QWidget* rows = column(nullptr, 6);
    auto* box = static_cast<QVBoxLayout*>(rows->layout());
    if (!_banned)
        box->addWidget(sheetText(
            QStringLiteral("The ban has been lifted, so these links no longer do anything."), rows,
            palette::muted));
    if (_links.isEmpty()) box->addWidget(sheetText(QStringLiteral("None."), rows, palette::muted));
    for (const ModAssociation& link : std::as_const(_links)) {
        auto* row = new QWidget(rows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        // The label is rich text, so every outside string is escaped first: a name like "<b>x"
        // shows as typed instead of turning the rest bold.
        QString first = (link.platform + QStringLiteral(": ") + link.account()).toHtmlEscaped();
        const QString& holder = link.linkedName;
        if (!holder.isEmpty())
            first += QStringLiteral(" · held by <span style=\"color:%1\">%2</span>")
                         .arg(QColor::fromRgba(highlight).name(), holder.toHtmlEscaped());
        QLabel* head = sheetText(QString(), row);
        // The format is set explicitly, so Qt does not guess from the text whether it holds
        // markup.
        head->setTextFormat(Qt::RichText);
        head->setText(first);
        head->setObjectName(QStringLiteral("evasion-link"));
        text->addWidget(head);
        const QString& by = link.confirmedByName;
        const qint64 at = link.confirmedAt;
        text->addWidget(sheetText(link.evidence + QStringLiteral(" — ") +
                                      (by.isEmpty() ? QStringLiteral("a moderator") : by) +
                                      QStringLiteral(", ") + dateTime(at),
                                  row, palette::muted));
        line->addLayout(text, 1);
        if (_canLink) {
            QPushButton* remove = sheetButton(QString(), QStringLiteral("Remove"), "text", row);
            connect(remove, &QPushButton::clicked, this, [this, link] { _unlink(link); });
            line->addWidget(remove);
        }
        box->addWidget(row);
    }
    if (keepOrReplace(_box, _rows, rows)) {
        _box->removeWidget(rows);
        // Index 1 puts the rows between the caption at 0 and the form.
        _box->insertWidget(1, rows);
    }
    // New links can be added only while the ban stands, but old ones stay listed, and can be
    // removed, after it is lifted.
    _form->setVisible(_canLink && _banned);
    _add->setEnabled(!_busy);
}

QCoro::Task<> EvasionLinks::_link() {
    const QString account = trimWhite(_value->text());
    const QString evidence = trimWhite(_evidence->text());
    // An empty account is ignored without a word, whereas missing evidence gets a message.
    if (account.isEmpty() || _busy) co_return;
    if (evidence.isEmpty()) {
        _toast(this,
               QStringLiteral("Say what shows these are the same person. It goes in the record."));
        co_return;
    }
    // Set before the first wait, so a second click during the request stops at the check above.
    _busy = true;
    render();
    const QString path = QStringLiteral("/api/mod/evasion/associate");
    // JSON numbers in Qt are doubles, which hold whole numbers exactly up to 2^53.
    const QJsonObject body{{QStringLiteral("banned_user_id"), double(_userId)},
                           {QStringLiteral("platform"), _platform},
                           {QStringLiteral("value"), account},
                           {QStringLiteral("evidence"), evidence}};
    auto linked = co_await loadFor(this, _state.biCall(QByteArray("POST"), path, body));
    if (linked.gone()) co_return;
    if (linked && stillOpen(this)) {
        const ModAssociation a = ModSaved::fromJson(*linked).association;
        const QString& holder = a.linkedName;
        // The wording depends on whether the answer names a member who holds the account: without
        // one the bare account is reported as on the ban list.
        _toast(this, holder.isEmpty()
                         ? QStringLiteral("Linked. ") + a.account() +
                               QStringLiteral(" is now on the ban list.")
                         : QStringLiteral("Linked. ") + holder + QStringLiteral("'s ") + _platform +
                               QStringLiteral(" account is now barred with this ban."));
        _value->clear();
        _evidence->clear();
        // A local copy keeps the callable alive while its task runs, even if this widget and its
        // member go in the meantime.
        const auto reload = _reload;
        if (reload && (co_await loadFor(this, reload())).gone()) co_return;
    } else if (linked.failed() && stillOpen(this)) {
        _toast(this, linked.error());
    }
    _busy = false;
    render();
}

// Reload callback, state and layer are copied out before the question, so the removal can be sent
// and a failure reported without this widget.
QCoro::Task<> EvasionLinks::_unlink(ModAssociation link) {
    const QPointer<EvasionLinks> self(this);
    AppState& state = _state;
    const auto reload = _reload;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const std::optional<QString> reason =
        co_await askText(this, QStringLiteral("Remove the link?"),
                         QStringLiteral("Remove the link to ") + link.account() +
                             QStringLiteral("? Say why (it goes in the log):"));
    if (!reason) co_return;
    // Sent even when the page went while the question was up.
    const QJsonObject body{{QStringLiteral("reason"), *reason}};
    try {
        // The link's own id names the entry to delete; the reason travels in the body of the
        // DELETE.
        co_await callOnEntry(state, QByteArray("DELETE"), QStringLiteral("/api/mod/evasion"),
                             link.id.text, QString(), body);
    } catch (...) {
        toastOutcome(self, layer, friendlyError(std::current_exception()));
        co_return;
    }
    // Success has no toast; the reload passes the shorter list back through setData.
    if (self && reload) co_await reload();
}

// ---- Sign-in addresses -------------------------------------------------------------------

Addresses::Addresses(AppState& state, qint64 userId, QWidget* parent)
    : QWidget(parent), _state(state), _userId(userId) {
    setObjectName(QStringLiteral("addresses"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 10, 0, 4);
    _box->setSpacing(6);
    _box->addWidget(sheetCaption(QStringLiteral("SIGN-IN ADDRESSES"), this));
    _show = sheetButton(QStringLiteral("addresses-show"),
                        QStringLiteral("Show where they signed in from (this is logged)"), "text",
                        this);
    // Nothing is fetched when the section is built. The button text tells the moderator that
    // looking is logged, so the request waits for the click.
    connect(_show, &QPushButton::clicked, this, [this] { _load(); });
    _box->addWidget(_show, 0, Qt::AlignLeft);
}

// Also used after a restriction. A failed first load leaves the button in place for another try; a
// failed later one leaves the old list standing.
QCoro::Task<> Addresses::_load() {
    const QString path = userPath(_userId) + QStringLiteral("/addresses");
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    if (got.gone()) co_return;
    if (got.failed()) {
        if (stillOpen(this)) _toast(this, got.error());
        co_return;
    }
    _list = modAddressesFromJson(*got);
    render();
}

void Addresses::render() {
    // _list has two empty states: no value means not loaded yet, so the button shows; an empty
    // list means loaded with no sign-ins, which gets its own text below.
    _show->setVisible(!_list);
    if (!_list) return;
    // Busy counts as part of what is shown, because each Restrict button takes its enabled state
    // when its row is built.
    if (_rows && _shown && _shown->first == *_list && _shown->second == _busy) return;
    _shown = std::pair(*_list, _busy);
    QWidget* rows = column(nullptr, 6);
    auto* box = static_cast<QVBoxLayout*>(rows->layout());
    if (_list->isEmpty())
        box->addWidget(sheetText(QStringLiteral("No sign-ins on record."), rows, palette::muted));
    for (const ModAddress& a : std::as_const(*_list)) {
        auto* row = new QWidget(rows);
        row->setObjectName(QStringLiteral("address-") + a.ip);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        const QString& count = a.signIns;
        // The count arrives as text and is compared as text: "1" gives "1 sign-in", "3" gives "3
        // sign-ins". The whole line is escaped before the coloured mark is added, so that the
        // mark's own markup still works.
        QString first = (a.ip + QStringLiteral(" · ") + count + QStringLiteral(" sign-in") +
                         (count == QLatin1StringView("1") ? QString() : QStringLiteral("s")) +
                         QStringLiteral(", last ") + a.lastSeen + QStringLiteral(" UTC"))
                            .toHtmlEscaped();
        const bool restricted = a.restricted;
        if (restricted)
            first += QStringLiteral("<span style=\"color:%1\"> · restricted</span>")
                         .arg(QColor::fromRgba(palette::red).name());
        QLabel* head = sheetText(QString(), row);
        head->setTextFormat(Qt::RichText);
        head->setText(first);
        text->addWidget(head);
        QStringList others;
        for (const ModMember& o : a.others) others << o.nameOr(QStringLiteral("#"));
        if (!others.isEmpty())
            text->addWidget(
                sheetText(QStringLiteral("Also used by ") + others.join(QStringLiteral(", ")), row,
                          highlight));
        line->addLayout(text, 1);
        // A restricted address has the red mark instead of a button, so it cannot be restricted
        // again from here.
        if (!restricted) {
            QPushButton* restrict = sheetButton(QString(), QStringLiteral("Restrict"), "text", row);
            restrict->setEnabled(!_busy);
            connect(restrict, &QPushButton::clicked, this, [this, a] { _restrict(a); });
            line->addWidget(restrict);
        }
        box->addWidget(row);
    }
    if (!_list->isEmpty())
        box->addWidget(sheetText(
            QStringLiteral("Addresses are often shared by a household, a school or a "
                           "phone network. Restricting one blocks website and app "
                           "sign-in and new accounts from it; game servers cannot see it."),
            rows, palette::muted));
    // No repositioning is needed, unlike in the other sections: nothing in this box belongs below
    // the rows.
    keepOrReplace(_box, _rows, rows);
}

// The address is a by-value parameter, so it lives in the coroutine's frame and the reference to
// its other members stays valid across the waits.
QCoro::Task<> Addresses::_restrict(ModAddress address) {
    if (_busy) co_return;
    const QString ip = address.ip;
    const QList<ModMember>& others = address.others;
    QString prompt = QStringLiteral("Say why:");
    // Others who would be hit are named before the moderator decides. With two of them the prompt
    // starts "2 other account(s) have signed in from here:", then their names, then the warning.
    if (!others.isEmpty()) {
        QStringList names;
        for (const ModMember& o : others) names << o.fullName;
        prompt = QString::number(others.size()) +
                 QStringLiteral(" other account(s) have signed in from here: ") +
                 names.join(QStringLiteral(", ")) +
                 QStringLiteral(". They will be blocked too.\n\nSay why:");
    }
    const QPointer<Addresses> self(this);
    AppState& state = _state;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const std::optional<QString> reason = co_await askText(
        this, QStringLiteral("Restrict ") + ip + QStringLiteral(" for 30 days?"), prompt);
    if (!reason) co_return;
    // Sent even when the page went while the question was up.
    if (self) {
        // Rendered at once so that all Restrict buttons are disabled while the request runs.
        self->_busy = true;
        self->render();
    }
    const QString path = QStringLiteral("/api/mod/ip-restrictions");
    const QJsonObject body{{QStringLiteral("ip"), ip},
                           {QStringLiteral("reason"), *reason},
                           {QStringLiteral("duration_ms"), double(addressRestrictMs)}};
    std::optional<QString> failure;
    try {
        co_await state.biCall(QByteArray("POST"), path, body);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    toastOutcome(self, layer, failure.value_or(ip + QStringLiteral(" restricted for 30 days.")));
    if (!self) co_return;
    // Reloading brings in the new restricted mark. After a failure the list has not changed, so it
    // is skipped.
    if (!failure && stillOpen(self) && (co_await loadFor(self, self->_load())).gone()) co_return;
    self->_busy = false;
    // The render inside _load ran while _busy was still true and left the buttons disabled; this
    // one, with the flag cleared, enables them again.
    self->render();
}

}  // namespace zendrel
