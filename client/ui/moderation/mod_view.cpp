#include "ui/moderation/mod_view.h"

#include "data/models.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_parts.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr QRgb good = 0xFF3DFFA0;
constexpr QRgb amber = 0xFFD3B15A;
constexpr QRgb banRed = 0xFFFF9A9A;
constexpr QRgb plainIcon = 0xFFD6E6DD;
constexpr int historyShown = 30;

bool isTimeout(const ModSanction& s) {
    return s.action == QLatin1StringView("MUTE");
}
bool isBan(const ModSanction& s) {
    const QString& a = s.action;
    return a == QLatin1StringView("NETWORK_BAN") || a == QLatin1StringView("TEMPORARY_RESTRICTION");
}

// shortDate with the year of a value that reads as an integer other than 0; "—" otherwise.
QString _date(qint64 ms) {
    if (ms == 0) return QStringLiteral("—");
    return shortDate(ms, true);
}

// A card: the title in capitals over its lines.
QFrame* card(const QString& key, const QString& title, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(key);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3;"
                                        " border-radius: 10px; }")
                             .arg(key, rgba(palette::surface).name(), rgba(0xFF1B2E24).name()));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(16, 12, 16, 14);
    box->setSpacing(8);
    QLabel* heading = sheetCaption(title.toUpper(), frame);
    heading->setObjectName(key + QStringLiteral("-title"));
    box->addWidget(heading);
    return frame;
}

// A line with a label at the left and a value at the right.
QWidget* factLine(const QString& label, const QString& value, QRgb valueColor, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QLabel* left = sheetText(label, line);
    left->setWordWrap(false);
    row->addWidget(left);
    auto* right = new ElidedLines(value, 1, line);
    right->setObjectName(QStringLiteral("value"));
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    TextStyle{faceFont(outfitFamilies, 14), rgba(valueColor)}.applyTo(right);
    row->addWidget(right, 1);
    line->setProperty("factLabel", label);
    line->setProperty("factValue", value);
    return line;
}

}  // namespace

QString modViewSanctionLabel(const QString& kind) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("WARNING"), QStringLiteral("Warning")},
        {QStringLiteral("MUTE"), QStringLiteral("Timeout")},
        {QStringLiteral("CHANNEL_MUTE"), QStringLiteral("Channel mute")},
        {QStringLiteral("KICK"), QStringLiteral("Kick")},
        {QStringLiteral("LOCAL_QUARANTINE"), QStringLiteral("Quarantine")},
        {QStringLiteral("SERVER_SPECIFIC_RESTRICTION"), QStringLiteral("Server ban")},
        {QStringLiteral("TEMPORARY_RESTRICTION"), QStringLiteral("Temporary ban")},
        {QStringLiteral("NETWORK_BAN"), QStringLiteral("Ban")},
    };
    return labels.value(kind, kind);
}

QString platformLabel(const QString& platform) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("minecraft"), QStringLiteral("Minecraft")},
        {QStringLiteral("steam"), QStringLiteral("Steam")},
        {QStringLiteral("xbox"), QStringLiteral("Xbox")},
        {QStringLiteral("riot"), QStringLiteral("Riot")},
    };
    return labels.value(platform, platform);
}

ModViewScreen::ModViewScreen(AppState& state, qint64 userId, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _userId(userId) {
    reads(aspect::moderation | aspect::community | aspect::people | aspect::session);
    setObjectName(QStringLiteral("mod-view-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(QStringLiteral("Mod View"), nullptr, this);
    outer->addWidget(_page);
    auto* refresh = new IconButton(QStringLiteral("refresh"), 22, rgba(palette::muted),
                                   QStringLiteral("Refresh"), _page);
    refresh->setObjectName(QStringLiteral("mv-refresh"));
    connect(refresh, &IconButton::clicked, this, [this] { _load(); });
    _page->addAction(refresh);

    auto* content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(20, 18, 20, 24);
    _column->setSpacing(12);

    auto* header = new QWidget(content);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    _avatar = new PersonAvatar(userId, state, 44, header);
    _avatar->setObjectName(QStringLiteral("mv-avatar"));
    headerRow->addWidget(_avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    _name = new QLabel(header);
    _name->setObjectName(QStringLiteral("mv-name"));
    _name->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 17, QFont::Bold), rgba(palette::text)}.applyTo(_name);
    names->addWidget(_name);
    QLabel* id = monoLine(QStringLiteral("ID ") + QString::number(userId), header);
    id->setObjectName(QStringLiteral("mv-id"));
    monoStyle(11, rgba(palette::muted)).applyTo(id);
    names->addWidget(id);
    headerRow->addLayout(names, 1);
    _column->addWidget(header);

    auto* buttons = new QWidget(content);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    const auto button = [&](const QString& key, const QString& icon, const QString& tip) {
        auto* b = new IconButton(icon, 22, rgba(plainIcon), tip, buttons);
        b->setObjectName(key);
        b->setMinimumHeight(44);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setAttribute(Qt::WA_StyledBackground);
        b->setStyleSheet(QStringLiteral("IconButton, zendrel--IconButton { background: %1;"
                                        " border-radius: 8px; }")
                             .arg(rgba(palette::bar).name()));
        buttonRow->addWidget(b, 1);
        return b;
    };
    _message = button(QStringLiteral("mv-message"), QStringLiteral("chat_bubble"),
                      QStringLiteral("Message"));
    _timeout =
        button(QStringLiteral("mv-timeout"), QStringLiteral("timer"), QStringLiteral("Timeout"));
    _kick = button(QStringLiteral("mv-kick"), QStringLiteral("logout"), QStringLiteral("Kick"));
    _ban = button(QStringLiteral("mv-ban"), QStringLiteral("gavel"), QStringLiteral("Ban"));
    _copy =
        button(QStringLiteral("mv-copy"), QStringLiteral("badge"), QStringLiteral("Copy User ID"));
    connect(_message, &IconButton::clicked, this, [this] {
        const Narrow dm = DmNarrow({_userId});
        _state.selectDms();
        HomeNavigation::openChatOnTop(this, dm);
    });
    connect(_timeout, &IconButton::clicked, this, [this] { runSheet(QStringLiteral("timeout")); });
    connect(_kick, &IconButton::clicked, this, [this] { runSheet(QStringLiteral("kick")); });
    connect(_ban, &IconButton::clicked, this, [this] { runSheet(QStringLiteral("ban")); });
    connect(_copy, &IconButton::clicked, this,
            [this] { copyText(this, QString::number(_userId), QStringLiteral("User ID copied")); });
    _column->addWidget(buttons);

    _errorText = errorLine(content);
    _column->addWidget(_errorText);
    _loading = sheetText(QStringLiteral("Loading…"), content, palette::muted);
    _loading->setObjectName(QStringLiteral("mv-loading"));
    _column->addWidget(_loading);
    _column->addStretch(1);

    QScrollArea* scroll = clearScrollArea(content, _page);
    scroll->setObjectName(QStringLiteral("mod-view"));
    // F5 or the wheel turned up at the top loads again, as the console's lists do.
    new RefreshGesture(scroll, this, [this] { return _load(); });
    _page->setBody(scroll);
    rebuildNow();
    _load();
}

QString ModViewScreen::name() const {
    if (_record) {
        const QString& full = _record->fullName;
        if (!full.isEmpty()) return full;
    }
    if (_state.snapshot) {
        const auto it = _state.snapshot->users.constFind(_userId);
        if (it != _state.snapshot->users.cend() && !it->fullName.isEmpty()) return it->fullName;
    }
    return QStringLiteral("User ") + QString::number(_userId);
}

QCoro::Task<> ModViewScreen::_load() {
    const QString path = QStringLiteral("/api/mod/users/") + idSegment(QString::number(_userId));
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    if (got.gone()) co_return;
    if (got) {
        _record = ModRecord::fromJson(*got);
        _error.reset();
    } else {
        _error = got.error();
    }
    // Waits, as a change of the state does, for a held button to be let go.
    requestRebuild();
}

void ModViewScreen::rebuild() {
    _avatar->refresh();
    _name->setText(name());
    const QList<ModSanction> active = _record ? _record->active : QList<ModSanction>();
    bool timedOut = false;
    bool banned = false;
    for (const ModSanction& s : active) {
        timedOut = timedOut || isTimeout(s);
        banned = banned || isBan(s);
    }
    const bool mayAct = _state.canActOn(_userId);
    const auto gate = [](IconButton* b, bool on, bool danger) {
        b->setEnabled(on);
        b->setColor(rgba(danger ? banRed : plainIcon));
    };
    _timeout->setToolTip(timedOut ? QStringLiteral("Remove Timeout") : QStringLiteral("Timeout"));
    _timeout->setAccessibleName(_timeout->toolTip());
    gate(_timeout, mayAct && _state.can(QStringLiteral("action.mute")), !timedOut);
    gate(_kick, mayAct && _state.can(QStringLiteral("action.kick")), true);
    gate(_ban, mayAct && _state.can(QStringLiteral("action.network_ban")) && !banned, true);

    _errorText->setText(_error.value_or(QString()));
    _errorText->setVisible(_error.has_value());
    _loading->setVisible(!_record && !_error);
    QWidget* cards = _record ? makeCards() : nullptr;
    if ((cards || _cards) && keepOrReplace(_column, _cards, cards)) {
        _column->removeWidget(cards);
        _column->insertWidget(_column->indexOf(_loading) + 1, cards);
    }
}

QWidget* ModViewScreen::makeCards() {
    const ModRecord& record = *_record;
    const QList<ModSanction>& active = record.active;
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("mv-cards"));
    auto* box = new QVBoxLayout(cards);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);

    // Standing.
    QFrame* standing = card(QStringLiteral("mv-standing"), QStringLiteral("Standing"), cards);
    QList<ModSanction> bans;
    QList<ModSanction> timeouts;
    for (const ModSanction& s : active) {
        if (isBan(s)) bans.append(s);
        if (isTimeout(s)) timeouts.append(s);
    }
    if (bans.isEmpty() && timeouts.isEmpty())
        standing->layout()->addWidget(
            factLine(QStringLiteral("In good standing"), QStringLiteral("✓"), good, standing));
    const bool mayLift = _state.can(QStringLiteral("action.revoke"));
    const qint64 now = _state.clock.nowMs();
    for (const ModSanction& s : bans + timeouts) {
        const bool timeout = isTimeout(s);
        const QString lead = timeout ? QStringLiteral("Timed out ")
                                     : modViewSanctionLabel(s.action) + QLatin1Char(' ');
        const QString end = s.permanent || !s.expiresAt
                                ? untilText(QStringLiteral("permanent"), now)
                                : untilText(QVariant(*s.expiresAt), now);
        auto* line = new QWidget(standing);
        line->setObjectName(QStringLiteral("mv-active-") + s.id.text);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* label = new QLabel(line);
        label->setObjectName(QStringLiteral("mv-active-text"));
        label->setTextFormat(Qt::RichText);
        label->setFont(faceFont(outfitFamilies, 14));
        label->setText(
            QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                .arg(rgba(timeout ? amber : banRed).name(), lead.toHtmlEscaped(),
                     rgba(palette::dim).name(), end.toHtmlEscaped()));
        label->setProperty("plain", lead + end);
        row->addWidget(label, 1);
        if (mayLift) {
            QPushButton* lift = sheetButton(QStringLiteral("mv-lift-") + s.id.text,
                                            QStringLiteral("Lift"), "text", line);
            const ModSanction sanction = s;
            connectPart(lift, &QPushButton::clicked, this, [this, sanction] { _lift(sanction); });
            row->addWidget(lift);
        }
        standing->layout()->addWidget(line);
    }
    box->addWidget(standing);

    // Roles.
    QFrame* roles = card(QStringLiteral("mv-roles"), QStringLiteral("Roles"), cards);
    const QString role = record.role ? *record.role : _state.modRoleOf(_userId);
    auto* roleRow = new QHBoxLayout;
    auto* chip = new QLabel(roles);
    chip->setObjectName(QStringLiteral("mv-role"));
    chip->setTextFormat(Qt::RichText);
    chip->setText(QStringLiteral("<span style=\"color:%1\">●</span>&nbsp;%2")
                      .arg(modRoleColor(role).name(), modRoleLabel(role).toHtmlEscaped()));
    chip->setProperty("plain", modRoleLabel(role));
    chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid rgba(214, 230, 221, 40);"
                                       " border-radius: 12px; padding: 3px 10px; color: %1; }")
                            .arg(rgba(palette::text).name()));
    roleRow->addWidget(chip);
    if (_state.can(QStringLiteral("roles.grant")) && _state.canActOn(_userId)) {
        auto* change = new IconButton(QStringLiteral("edit"), 18, rgba(palette::muted),
                                      QStringLiteral("Change role"), roles);
        change->setObjectName(QStringLiteral("mv-role"));
        chip->setObjectName(QStringLiteral("mv-role-chip"));
        connect(change, &IconButton::clicked, this, [this] {
            QPointer<ModViewScreen> self(this);
            showRolePicker(this, _state, _userId, name(), [self] {
                if (self) self->_load();
            });
        });
        roleRow->addWidget(change);
    } else {
        chip->setObjectName(QStringLiteral("mv-role-chip"));
    }
    roleRow->addStretch();
    static_cast<QVBoxLayout*>(roles->layout())->addLayout(roleRow);
    box->addWidget(roles);

    // Account.
    QFrame* account = card(QStringLiteral("mv-account"), QStringLiteral("Account"), cards);
    account->layout()->addWidget(factLine(QStringLiteral("Joined the Zendrel"),
                                          _date(record.firstSeen), palette::muted, account));
    if (record.rulesAcceptedAt > 0) {
        account->layout()->addWidget(factLine(QStringLiteral("Agreed to Rules"),
                                              QStringLiteral("✓ ") + _date(record.rulesAcceptedOn),
                                              good, account));
    } else {
        account->layout()->addWidget(factLine(QStringLiteral("Agreed to Rules"),
                                              record.rulesPending
                                                  ? QStringLiteral("Not yet")
                                                  : QStringLiteral("Joined before screening"),
                                              palette::muted, account));
    }
    account->layout()->addWidget(
        factLine(QStringLiteral("Last seen"), _date(record.lastSeen), palette::muted, account));
    const QList<ModIdentity>& identities = record.identities;
    if (identities.isEmpty()) {
        account->layout()->addWidget(factLine(QStringLiteral("Linked accounts"),
                                              QStringLiteral("None"), palette::muted, account));
    }
    for (const ModIdentity& i : identities) {
        account->layout()->addWidget(
            factLine(platformLabel(i.platform), i.input, palette::muted, account));
    }
    box->addWidget(account);

    // History.
    const QList<ModSanction>& history = record.history;
    QFrame* past =
        card(QStringLiteral("mv-history"),
             QStringLiteral("Moderation History — ") + QString::number(history.size()), cards);
    if (history.isEmpty()) {
        QLabel* none = sheetText(QStringLiteral("Nothing on record."), past, palette::muted);
        none->setObjectName(QStringLiteral("mv-history-empty"));
        past->layout()->addWidget(none);
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(history.size(), historyShown); ++i) {
        const ModSanction& h = history[i];
        const QString& kind = h.action;
        const bool revoked = h.revoked;
        auto* entry = new QWidget(past);
        entry->setObjectName(QStringLiteral("mv-history-entry"));
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* top = new QHBoxLayout;
        const QString label = kind.isEmpty() ? QString() : modViewSanctionLabel(kind);
        QLabel* what = sheetText(label, entry, revoked ? palette::dim : palette::text);
        QFont f = what->font();
        f.setStrikeOut(revoked);
        what->setFont(f);
        top->addWidget(what, 1);
        QLabel* when = sheetText(_date(h.createdAt), entry, palette::muted);
        when->setWordWrap(false);
        top->addWidget(when);
        column->addLayout(top);
        if (const QString& why = h.reason; !why.isEmpty()) {
            QLabel* reason = sheetText(why, entry, palette::muted);
            reason->setFont(faceFont(outfitFamilies, 12.5));
            column->addWidget(reason);
        }
        past->layout()->addWidget(entry);
    }
    box->addWidget(past);
    return cards;
}

QCoro::Task<> ModViewScreen::runSheet(QString kind) {
    const QString who = name();
    bool timedOut = false;
    if (_record) {
        for (const ModSanction& s : _record->active) timedOut = timedOut || isTimeout(s);
    }
    auto sheet = kind == QLatin1StringView("timeout")
                     ? (timedOut ? showRemoveTimeoutDialog(this, _state, _userId, who)
                                 : showTimeoutDialog(this, _state, _userId, who))
                 : kind == QLatin1StringView("kick") ? showKickDialog(this, _state, _userId, who)
                                                     : showBanDialog(this, _state, _userId, who);
    auto done = co_await loadFor(this, std::move(sheet));
    if (done && *done == true) co_await _load();
}

QCoro::Task<> ModViewScreen::_lift(ModSanction sanction) {
    const QString label = modViewSanctionLabel(sanction.action);
    // Lifting is recorded in the audit log and told to the member: it asks
    // for the reason first, as the person page does.
    const QString title = QStringLiteral("Lift ") + label + QStringLiteral(" early?");
    const QString prompt = QStringLiteral("They will be told. Say why (moderators see this):");
    const QPointer<ModViewScreen> self(this);
    AppState& state = _state;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const std::optional<QString> reason = co_await askText(this, title, prompt);
    if (!reason) co_return;
    // Sent even when the page went while the question was up.
    try {
        co_await thenRefresh(state, revokeAction(state, sanction.id.text, *reason),
                             Refresh::standing);
    } catch (...) {
        toastOutcome(self, layer, friendlyError(std::current_exception()));
        co_return;
    }
    toastOutcome(self, layer, label + QStringLiteral(" lifted."));
    if (self) co_await self->_load();
}

QCoro::Task<> openModView(QWidget* context, qint64 userId) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    QWidget* page = new ModViewScreen(state, userId);
    const RouteSettings settings(QStringLiteral("mod-view"));
    co_await openPage(context, page, settings);
}

}  // namespace zendrel
