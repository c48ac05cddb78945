// The server settings screen and its pages.
#include "ui/server/server_settings.h"

#include "ui/common/kept_part.h"

#include "data/community_models.h"
#include "data/models.h"
#include "data/text_util.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/press_area.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/kit/virtual_list.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/mod_view.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_ip.h"
#include "ui/moderation/moderation_log.h"
#include "ui/moderation/moderation_parts.h"
#include "ui/people/profile_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace zendrel {

namespace {

constexpr QRgb red = 0xFFE85A5A;
constexpr QRgb amber = 0xFFD3B15A;

const QStringList ladder{"member",         "helper",        "moderator",
                         "head_moderator", "administrator", "head_administrator",
                         "owner"};

QLabel* muted(const QString& text, QWidget* parent) {
    return sheetText(text, parent, palette::muted);
}

// A small state label: the text in the colour, on the colour at 15 %.
QLabel* _chip(const QString& text, QColor color, QWidget* parent = nullptr) {
    auto* chip = new QLabel(text, parent);
    chip->setObjectName(QStringLiteral("chip-") + text);
    QColor fill = color;
    fill.setAlphaF(0.15);
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, %5);"
                                       " border-radius: 8px; padding: 2px 8px; }")
                            .arg(color.name())
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue())
                            .arg(fill.alpha()));
    QFont f = faceFont(outfitFamilies, 10.5, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    chip->setFont(f);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// A list row: something in front, a title, a subtitle, something at the end.
class _Row : public PressArea {
public:
    _Row(Clock& clock, const QString& key, QWidget* leading, const QString& title,
         const QString& subtitle, QWidget* trailing, QWidget* parent = nullptr)
        : PressArea(clock, parent) {
        setObjectName(key);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        if (leading) {
            leading->setParent(this);
            row->addWidget(leading, 0, Qt::AlignVCenter);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* head = new QLabel(title, this);
        head->setTextFormat(Qt::PlainText);
        head->setObjectName(QStringLiteral("row-title"));
        TextStyle{faceFont(outfitFamilies, 15), themeColor(palette::text)}.applyTo(head);
        texts->addWidget(head);
        if (!subtitle.isEmpty()) {
            auto* sub = new QLabel(subtitle, this);
            sub->setObjectName(QStringLiteral("row-subtitle"));
            sub->setWordWrap(true);
            TextStyle{faceFont(outfitFamilies, 12.5), themeColor(palette::muted)}.applyTo(sub);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        if (trailing) {
            trailing->setParent(this);
            row->addWidget(trailing, 0, Qt::AlignVCenter);
        }
        for (QLabel* l : findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hovered() && !down()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, themeColor(palette::text, down() ? 0.10 : 0.05));
    }
};

Icon* chevron() {
    return new Icon(QStringLiteral("chevron_right"), 22, themeColor(palette::muted));
}

QWidget* column(QVBoxLayout** box, int spacing = 6) {
    return plainColumn(box, spacing);
}

// A list page: the page with its bar, a scrolling column keyed key.
TitledPage* listPage(QWidget* owner, const QString& title, const QString& key,
                     QVBoxLayout** column) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new TitledPage(title, nullptr, owner);
    outer->addWidget(page);
    auto* content = new QWidget;
    content->setObjectName(key);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(16, 14, 16, 24);
    (*column)->setSpacing(8);
    page->setBody(clearScrollArea(content, nullptr));
    return page;
}

void putRows(QVBoxLayout* column, QWidget*& slot, QWidget* fresh, int index) {
    if (!keepOrReplace(column, slot, fresh)) return;
    column->removeWidget(fresh);
    column->insertWidget(index, fresh);
}

// How long a ban lasts: "permanently", or until its end; no end counts as permanent.
QString banDuration(const ServerBan& ban, qint64 now) {
    if (ban.permanent || !ban.expiresAt) return QStringLiteral("permanently");
    return untilText(QVariant(*ban.expiresAt), now);
}

QString dateOr(const std::optional<qint64>& ms) {
    return ms ? shortDate(*ms) : QStringLiteral("—");
}

}  // namespace

// ---- Tables ------------------------------------------------------------------------------

const QList<CapabilityInfo>& capabilityTable() {
    static const QList<CapabilityInfo> table{
        {QStringLiteral("reports.view"), QStringLiteral("See reports")},
        {QStringLiteral("reports.assign"), QStringLiteral("Take reports")},
        {QStringLiteral("reports.dismiss"), QStringLiteral("Dismiss reports")},
        {QStringLiteral("identities.view"), QStringLiteral("See members' linked game accounts")},
        {QStringLiteral("identities.manage"), QStringLiteral("Link game accounts for members")},
        {QStringLiteral("history.view"), QStringLiteral("See moderation history and Mod View")},
        {QStringLiteral("action.warn"), QStringLiteral("Warn members")},
        {QStringLiteral("action.mute"), QStringLiteral("Time out members, up to an hour")},
        {QStringLiteral("action.mute_long"), QStringLiteral("Time out for longer, or for good")},
        {QStringLiteral("action.kick"), QStringLiteral("Kick members")},
        {QStringLiteral("action.restrict"), QStringLiteral("Temporary and single-server bans")},
        {QStringLiteral("action.quarantine"), QStringLiteral("Quarantine")},
        {QStringLiteral("action.network_ban"), QStringLiteral("Ban from the network")},
        {QStringLiteral("action.revoke"), QStringLiteral("Lift sanctions")},
        {QStringLiteral("evasion.associate"), QStringLiteral("Link ban-evading accounts")},
        {QStringLiteral("ip.restrict"), QStringLiteral("Restrict IP addresses")},
        {QStringLiteral("appeals.view"), QStringLiteral("See appeals")},
        {QStringLiteral("appeals.decide"), QStringLiteral("Decide appeals")},
        {QStringLiteral("staffchat.use"), QStringLiteral("Staff chat in game")},
        {QStringLiteral("vanish.use"), QStringLiteral("Vanish in game")},
        {QStringLiteral("grief.inspect"), QStringLiteral("Inspect grief logs")},
        {QStringLiteral("grief.rollback"), QStringLiteral("Roll back grief")},
        {QStringLiteral("protect.alerts"), QStringLiteral("See anticheat alerts")},
        {QStringLiteral("hub.build"), QStringLiteral("Edit the hub map")},
        // The app checks it for voice channels and voice moderation, so it is named here too.
        {QStringLiteral("voice.manage"),
         QStringLiteral("Manage voice channels and who is in them")},
        {QStringLiteral("roles.grant"), QStringLiteral("Give and take roles")},
        {QStringLiteral("ranks.grant"), QStringLiteral("Give and take store ranks")},
        {QStringLiteral("audit.view"), QStringLiteral("See the audit log")},
    };
    return table;
}

QString capabilityLabel(const QString& capability) {
    for (const CapabilityInfo& c : capabilityTable()) {
        if (c.capability == capability) return c.label;
    }
    return capability;
}

namespace {

// The places in entries of the members a search shows, highest role first, then by name.
QList<qsizetype> shownOrder(const QList<ServerMember>& entries, const QString& search) {
    const QString q = trimWhite(search).toLower();
    struct Keyed {
        int rank;
        QString name;
        qsizetype at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ServerMember& e = entries[i];
        const QString name = e.fullName.toLower();
        if (!q.isEmpty() && !name.contains(q) && QString::number(e.userId) != q &&
            !e.minecraft.toLower().contains(q))
            continue;
        keyed.push_back({AppState::rankOf(e.role), name, i});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.name < b.name;
    });
    QList<qsizetype> out;
    out.reserve(qsizetype(keyed.size()));
    for (const Keyed& k : keyed) out.append(k.at);
    return out;
}

}  // namespace

QList<ServerMember> membersShown(const QList<ServerMember>& entries, const QString& search) {
    QList<ServerMember> out;
    for (qsizetype at : shownOrder(entries, search)) out.append(entries[at]);
    return out;
}

QList<QJsonObject> membersShown(const QList<QJsonObject>& entries, const QString& search) {
    QList<ServerMember> members;
    members.reserve(entries.size());
    for (const QJsonObject& e : entries) members.append(ServerMember::fromJson(e));
    QList<QJsonObject> out;
    for (qsizetype at : shownOrder(members, search)) out.append(entries[at]);
    return out;
}

QStringList capabilitiesAddedBy(const QMap<QString, QString>& map, const QString& role) {
    QStringList out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value() == role) out << it.key();
    }
    return out;
}

QStringList capabilitiesAddedBy(const QJsonObject& map, const QString& role) {
    return capabilitiesAddedBy(
        roleCapabilitiesFromJson(QJsonObject{{QStringLiteral("capabilities"), map}}), role);
}

const QList<ServerMember>& StandingView::of(const QHash<qint64, QJsonObject>& table) {
    QHash<qint64, std::pair<QJsonObject, ServerMember>> read;
    read.reserve(table.size());
    _members.clear();
    _members.reserve(table.size());
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        auto known = _read.find(it.key());
        if (known == _read.end() || known->first != it.value())
            known = _read.insert(it.key(), {it.value(), ServerMember::fromJson(it.value())});
        read.insert(it.key(), *known);
        _members.append(known->second);
    }
    _read = std::move(read);
    // The table is a hash; its order is made stable by id.
    std::sort(_members.begin(), _members.end(),
              [](const ServerMember& a, const ServerMember& b) { return a.userId < b.userId; });
    return _members;
}

// ---- The screen --------------------------------------------------------------------------

ServerSettingsScreen::ServerSettingsScreen(AppState& state, ServerDef server, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _server(std::move(server)) {
    reads(aspect::moderation | aspect::channels | aspect::session | aspect::community);
    setObjectName(QStringLiteral("server-settings-screen"));
    _page = listPage(this, _server.name, QStringLiteral("server-settings"), &_column);
    _column->addStretch(1);
    rebuildNow();
}

QStringList ServerSettingsScreen::entryKeys() const {
    const auto can = [this](const char* c) { return _state.can(QLatin1StringView(c)); };
    QStringList keys{QStringLiteral("profile")};
    const bool members = can("history.view");
    const bool roles = can("reports.view");
    if (members || roles) keys << QStringLiteral("(PEOPLE)");
    if (members) keys << QStringLiteral("members");
    if (roles) keys << QStringLiteral("roles");
    QStringList moderation;
    if (can("reports.view")) moderation << QStringLiteral("reports");
    if (can("appeals.view")) moderation << QStringLiteral("appeals");
    if (can("audit.view")) moderation << QStringLiteral("audit");
    if (can("history.view")) moderation << QStringLiteral("bans");
    if (can("ip.restrict")) moderation << QStringLiteral("safety");
    if (!moderation.isEmpty()) keys << QStringLiteral("(MODERATION)") << moderation;
    return keys;
}

void ServerSettingsScreen::rebuild() {
    static const QHash<QString, QString> labels{
        {QStringLiteral("profile"), QStringLiteral("Server Profile")},
        {QStringLiteral("members"), QStringLiteral("Members")},
        {QStringLiteral("roles"), QStringLiteral("Roles")},
        {QStringLiteral("reports"), QStringLiteral("Reports")},
        {QStringLiteral("appeals"), QStringLiteral("Appeals")},
        {QStringLiteral("audit"), QStringLiteral("Audit Log")},
        {QStringLiteral("bans"), QStringLiteral("Bans")},
        {QStringLiteral("safety"), QStringLiteral("IP Restrictions")},
    };
    const QStringList keys = entryKeys();
    QStringList shows = keys;
    shows << QString::number(_state.reportsOpen) << QString::number(_state.appealsPending)
          << (_state.modMe ? _state.modMe->role : QString());
    const QString shownFor = shows.join(u'|');
    if (_list && shownFor == _shownFor) return;
    _shownFor = shownFor;
    QVBoxLayout* box;
    QWidget* list = column(&box, 2);
    for (const QString& key : keys) {
        if (key.startsWith(QLatin1Char('('))) {
            box->addSpacing(10);
            box->addWidget(sheetCaption(key.mid(1, key.size() - 2), list));
            continue;
        }
        QWidget* trailing = nullptr;
        const qint64 count = key == QLatin1StringView("reports")   ? _state.reportsOpen
                             : key == QLatin1StringView("appeals") ? _state.appealsPending
                                                                   : 0;
        if (count > 0) {
            auto* badge = new CountBadge(int(std::min<qint64>(count, 1000)), true);
            badge->setObjectName(QStringLiteral("ss-count-") + key);
            trailing = badge;
        } else {
            trailing = chevron();
        }
        auto* row = new _Row(_state.clock, QStringLiteral("ss-") + key, nullptr, labels.value(key),
                             QString(), trailing, list);
        connect(row, &PressArea::tapped, this, [this, key] { open(key); });
        box->addWidget(row);
    }
    if (_state.modMe) {
        const QString role = _state.modMe->role;
        auto* closing = new QLabel(list);
        closing->setObjectName(QStringLiteral("ss-closing"));
        closing->setWordWrap(true);
        closing->setTextFormat(Qt::RichText);
        closing->setText(
            QStringLiteral("You're <span style=\"color:%1\">%2</span>. What you see here is what "
                           "your role can do.")
                .arg(modRoleColor(role).name(), modRoleLabel(role).toHtmlEscaped()));
        closing->setProperty("plain",
                             QStringLiteral("You're ") + modRoleLabel(role) +
                                 QStringLiteral(". What you see here is what your role can do."));
        TextStyle{faceFont(outfitFamilies, 13), themeColor(palette::muted)}.applyTo(closing);
        box->addSpacing(16);
        box->addWidget(closing);
    }
    putRows(_column, _list, list, 0);
}

void ServerSettingsScreen::open(const QString& key) {
    QWidget* page = nullptr;
    if (key == QLatin1StringView("profile"))
        page = new _ProfilePage(_state, _server);
    else if (key == QLatin1StringView("members"))
        page = new _MembersPage(_state);
    else if (key == QLatin1StringView("roles"))
        page = new _RolesPage(_state);
    else if (key == QLatin1StringView("bans"))
        page = new _BansPage(_state);
    else if (key == QLatin1StringView("reports"))
        page = new _Section(
            QStringLiteral("Reports"),
            QStringLiteral(
                "Reports from members, from every part of the network. Open one to act on it."),
            new ReportsView(_state));
    else if (key == QLatin1StringView("appeals"))
        page = new _Section(QStringLiteral("Appeals"),
                            QStringLiteral("Members asking for a sanction to be reviewed."),
                            new AppealsView(_state));
    else if (key == QLatin1StringView("audit"))
        page = new _Section(QStringLiteral("Audit Log"),
                            QStringLiteral("Every moderator action and role change, newest first."),
                            new AuditLogView(_state));
    else
        page = new _Section(
            QStringLiteral("IP Restrictions"),
            QStringLiteral("Addresses blocked from signing up or joining, for ban evasion."),
            new IpRestrictionsView(_state));
    const RouteSettings settings(QStringLiteral("server-settings-") + key);
    openPage(this, page, settings);
}

_Section::_Section(const QString& title, const QString& description, QWidget* view, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ss-section"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new TitledPage(title, nullptr, this);
    outer->addWidget(page);
    auto* body = new QWidget;
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    QLabel* text = muted(description, body);
    text->setContentsMargins(16, 12, 16, 0);
    box->addWidget(text);
    view->setParent(body);
    box->addWidget(view, 1);
    page->setBody(body);
}

// ---- Profile -------------------------------------------------------------------------------

_ProfilePage::_ProfilePage(AppState& state, ServerDef server, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _server(std::move(server)) {
    reads(aspect::channels | aspect::people | aspect::session);
    setObjectName(QStringLiteral("ss-profile-page"));
    QVBoxLayout* column;
    listPage(this, QStringLiteral("Server Profile"), QStringLiteral("server-profile"), &column);
    column->addWidget(muted(QStringLiteral("How this server appears in the app."), nullptr));

    const QColor color = QColor::fromRgba(_server.color);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("server-card"));
    card->setStyleSheet(
        QStringLiteral("QFrame#server-card { background: %1; border-radius: 12px; }")
            .arg(themeColor(palette::surface).name()));
    auto* cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(0, 0, 0, 14);
    auto* banner = new QWidget(card);
    banner->setFixedHeight(64);
    QColor top = color;
    top.setAlphaF(0.33);
    banner->setStyleSheet(
        QStringLiteral(
            "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(%1,%2,%3,%4),"
            " stop:1 transparent); border-top-left-radius: 12px;"
            " border-top-right-radius: 12px;")
            .arg(top.red())
            .arg(top.green())
            .arg(top.blue())
            .arg(top.alpha()));
    cardBox->addWidget(banner);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 16, 0);
    head->setSpacing(12);
    auto* tile = new QLabel(_server.initial, card);
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(48, 48);
    tile->setFont(faceFont(outfitFamilies, 22, QFont::Bold));
    tile->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: #0B1510; border-radius: 10px; }")
            .arg(color.name()));
    head->addWidget(tile);
    auto* names = new QVBoxLayout;
    auto* name = new QLabel(_server.name, card);
    name->setFont(faceFont(outfitFamilies, 18, QFont::Bold));
    names->addWidget(name);
    _counts = muted(QString(), card);
    _counts->setObjectName(QStringLiteral("server-counts"));
    names->addWidget(_counts);
    head->addLayout(names, 1);
    cardBox->addLayout(head);
    column->addWidget(card);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(10);
    const auto figure = [&](const QString& label, QLabel** value) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("figure"));
        box->setStyleSheet(QStringLiteral(
            "QFrame#figure { border: 1px solid rgba(214, 230, 221, 30); border-radius: 10px; }"));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(14, 10, 14, 10);
        *value = new QLabel(box);
        (*value)->setFont(faceFont(outfitFamilies, 22, QFont::Bold));
        v->addWidget(*value);
        v->addWidget(sheetCaption(label.toUpper(), box));
        figures->addWidget(box, 1);
    };
    figure(QStringLiteral("Text channels"), &_textChannels);
    _textChannels->setObjectName(QStringLiteral("server-text-channels"));
    figure(QStringLiteral("Categories"), &_categories);
    _categories->setObjectName(QStringLiteral("server-categories"));
    column->addLayout(figures);
    column->addWidget(
        muted(_server.allMembers
                  ? QStringLiteral("Everyone in the Zendrel is a member of this server.")
                  : QStringLiteral("Private: only the members of its Zulip channel can see it. "
                                   "Add or remove people in Zulip."),
              nullptr));
    column->addStretch(1);
    rebuildNow();
}

void _ProfilePage::rebuild() {
    // A list registration gave in part is fetched whole first; a failed fetch
    // is tried again by the state.
    if (const std::optional<qint64> part = _state.partialMembersOf(_server)) {
        if (!_state.membersFailed.contains(*part)) _state.fetchMembers(*part);
        _counts->setText(QStringLiteral("● Counting members…"));
    } else {
        const QList<UserInfo> members = _state.membersOf(_server);
        qsizetype online = 0;
        for (const UserInfo& u : members) {
            if (_state.presenceOf(u.userId) == QLatin1StringView("active")) ++online;
        }
        _counts->setText(QStringLiteral("● ") + QString::number(online) +
                         QStringLiteral(" Online    ● ") + QString::number(members.size()) +
                         QStringLiteral(" Members"));
    }
    qsizetype channels = _server.channels.size();
    for (const ChannelGroupDef& g : _server.groups) channels += g.channels.size();
    qsizetype categories = _server.groups.size();
    const std::optional<ChannelLayout> layout = _state.layouts.value(_server.slug);
    if (layout && (!layout->categories.isEmpty() || !layout->channels.isEmpty())) {
        channels = layout->channels.size();
        categories = layout->categories.size();
    }
    _textChannels->setText(QString::number(channels));
    _categories->setText(QString::number(categories));
}

// ---- Members -------------------------------------------------------------------------------

_MembersPage::_MembersPage(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::people | aspect::moderation | aspect::community | aspect::session);
    setObjectName(QStringLiteral("ss-members-page"));
    // The whole network can be listed: only the rows in view exist, so the
    // list is not inside the page's scrolling column but scrolls by itself.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new TitledPage(QStringLiteral("Server Members"), nullptr, this);
    outer->addWidget(page);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ss-members-list"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 0);
    column->setSpacing(8);
    column->addWidget(muted(
        QStringLiteral(
            "Everyone in the Zendrel. Tap someone for Mod View; long-press for every action."),
        nullptr));
    auto* row = new QHBoxLayout;
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("members-search"));
    _search->setPlaceholderText(QStringLiteral("Search by username, ID or Minecraft name"));
    connect(_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    row->addWidget(_search, 1);
    _shown = muted(QString(), nullptr);
    _shown->setObjectName(QStringLiteral("members-shown"));
    _shown->setWordWrap(false);
    row->addWidget(_shown);
    column->addLayout(row);
    _nobody = muted(QStringLiteral("Nobody matches."), nullptr);
    column->addWidget(_nobody);
    _list = new VirtualList(content);
    _list->setObjectName(QStringLiteral("ss-members-rows"));
    _list->setFrameShape(QFrame::NoFrame);
    column->addWidget(_list, 1);
    page->setBody(content);
    // Every row has the same lines, so one measured row gives every height.
    ServerMember sample;
    sample.fullName = QStringLiteral("Sample");
    sample.banned = true;
    QWidget* measured = _memberRow(sample);
    _rowHeight = measured->sizeHint().height() + 2;
    delete measured;
    rebuildNow();
    _state.refreshStanding();
}

QWidget* _MembersPage::_memberRow(const ServerMember& e) {
    const qint64 id = e.userId;
    const QString& role = e.role;
    QString sub = QStringLiteral("● ") + modRoleLabel(role);
    const QString& minecraft = e.minecraft;
    if (!minecraft.isEmpty()) sub += QStringLiteral("  ·  MC ") + minecraft;
    sub += QStringLiteral("\nSince ") + dateOr(e.firstSeen) + QStringLiteral(" · seen ") +
           dateOr(e.lastSeen);
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(4);
    if (e.banned) chipRow->addWidget(_chip(QStringLiteral("BANNED"), QColor::fromRgba(red), chips));
    if (e.timedOut)
        chipRow->addWidget(_chip(QStringLiteral("TIMED OUT"), QColor::fromRgba(amber), chips));
    const QString& name = e.fullName;
    auto* r =
        new _Row(_state.clock, QStringLiteral("ss-member-") + QString::number(id),
                 new PersonAvatar(id, _state, 30),
                 name.isEmpty() ? QStringLiteral("User ") + QString::number(id) : name, sub, chips);
    // The dot before the role in the role's colour; two fixed lines, so every row is as high.
    if (auto* subLabel = r->findChild<QLabel*>(QStringLiteral("row-subtitle"))) {
        subLabel->setWordWrap(false);
        subLabel->setTextFormat(Qt::RichText);
        subLabel->setText(
            QStringLiteral("<span style=\"color:%1\">●</span> ").arg(modRoleColor(role).name()) +
            sub.mid(2)
                .toHtmlEscaped()
                .replace(QStringLiteral("  "), QStringLiteral("&nbsp; "))
                .replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    AppState* state = &_state;
    connect(r, &PressArea::tapped, this, [this, id] { openModView(this, id); });
    const auto profile = [this, state, id] { showProfile(this, *state, id); };
    connect(r, &PressArea::longPressed, this, profile);
    connect(r, &PressArea::secondaryClicked, this, profile);
    return r;
}

void _MembersPage::rebuild() {
    // The rows in view show the presences and pictures of now; a row whose
    // entry is unchanged is kept, so it is refreshed here.
    refreshPeople(_list);
    QList<ServerMember> shown = membersShown(_standing.of(_state.memberStanding), _search->text());
    if (_listed == shown) return;
    _listed = std::move(shown);
    const qsizetype count = _listed->size();
    _shown->setText(QString::number(count) + QStringLiteral(" shown"));
    _nobody->setVisible(count == 0);
    // Each list keeps its own entries: the view may still ask the last list about its rows.
    const auto listed = std::make_shared<const QList<ServerMember>>(*_listed);
    VirtualList::Rows rows;
    rows.count = int(count);
    // A member whose entry changed is a new row; an unchanged one keeps its widget.
    rows.key = [listed](int i) {
        const ServerMember& e = listed->at(i);
        return QString::number(e.userId) + u':' + QString::number(qHash(e));
    };
    rows.height = [h = _rowHeight](int) { return h; };
    rows.make = [this, listed](int i) { return _memberRow(listed->at(i)); };
    rows.update = [](QWidget*, int) {};
    _list->setRows(std::move(rows));
}

// ---- Roles ---------------------------------------------------------------------------------

_RolesPage::_RolesPage(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::moderation | aspect::community | aspect::session);
    setObjectName(QStringLiteral("ss-roles-page"));
    listPage(this, QStringLiteral("Roles"), QStringLiteral("roles"), &_column);
    _column->addWidget(muted(
        QStringLiteral("Staff roles, highest first. Each role can do everything the roles below "
                       "it can. To give someone a role, open them (or long-press them) and "
                       "choose Roles."),
        nullptr));
    _column->addStretch(1);
    rebuildNow();
    _state.refreshStanding();
    _load();
}

QCoro::Task<> _RolesPage::_load() {
    auto got =
        co_await loadFor(this, _state.biCall(QByteArray("GET"), QStringLiteral("/api/mod/roles")));
    // Without an answer the roles show without what each adds.
    if (!got) co_return;
    _capabilities = roleCapabilitiesFromJson(*got);
    // Waits, as a change of the state does, for a held member's button to be let go.
    requestRebuild();
}

void _RolesPage::toggle(const QString& role) {
    if (_open == role)
        _open.reset();
    else
        _open = role;
    rebuild();
}

void _RolesPage::rebuild() {
    const QList<ServerMember>& entries = _standing.of(_state.memberStanding);
    Shown shows{_open, _capabilities, {}};
    shows.members.reserve(entries.size());
    for (const ServerMember& e : entries) shows.members.append({e.userId, e.role, e.fullName});
    if (_blocks && _shown == shows) return;
    _shown = std::move(shows);
    QHash<QString, QList<ServerMember>> byRole;
    for (const ServerMember& e : entries) byRole[e.role].append(e);
    QVBoxLayout* box;
    QWidget* blocks = column(&box, 2);
    for (auto it = ladder.crbegin(); it != ladder.crend(); ++it) {
        const QString role = *it;
        const bool member = role == QLatin1StringView("member");
        auto* dot = new QLabel(QStringLiteral("●"));
        dot->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(modRoleColor(role).name()));
        QLabel* count = muted(
            member ? QStringLiteral("everyone else") : QString::number(byRole.value(role).size()),
            nullptr);
        count->setWordWrap(false);
        auto* row = new _Row(_state.clock, QStringLiteral("role-row-") + role, dot,
                             modRoleLabel(role), QString(), count, blocks);
        connect(row, &PressArea::tapped, this, [this, role] { toggle(role); });
        box->addWidget(row);
        if (_open != role) continue;
        auto* block = new QWidget(blocks);
        block->setObjectName(QStringLiteral("role-block-") + role);
        auto* inner = new QVBoxLayout(block);
        inner->setContentsMargins(34, 2, 12, 10);
        inner->setSpacing(4);
        inner->addWidget(sheetCaption(QStringLiteral("ADDS"), block));
        const QStringList adds = capabilitiesAddedBy(_capabilities, role);
        if (adds.isEmpty())
            inner->addWidget(muted(QStringLiteral("Nothing beyond the role below."), block));
        for (const QString& c : adds)
            inner->addWidget(sheetText(QStringLiteral("• ") + capabilityLabel(c), block));
        if (!member) {
            inner->addSpacing(6);
            inner->addWidget(sheetCaption(QStringLiteral("MEMBERS"), block));
            const QList<ServerMember> holders = byRole.value(role);
            if (holders.isEmpty()) inner->addWidget(muted(QStringLiteral("Nobody yet."), block));
            for (const ServerMember& h : holders) {
                const qint64 id = h.userId;
                const QString& name = h.fullName;
                QPushButton* line = sheetButton(
                    QStringLiteral("role-member-") + QString::number(id),
                    name.isEmpty() ? QStringLiteral("User ") + QString::number(id) : name, "text",
                    block);
                connect(line, &QPushButton::clicked, this, [this, id] { openModView(this, id); });
                inner->addWidget(line, 0, Qt::AlignLeft);
            }
        }
        box->addWidget(block);
    }
    putRows(_column, _blocks, blocks, 1);
}

// ---- Bans ----------------------------------------------------------------------------------

_BansPage::_BansPage(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::people);
    setObjectName(QStringLiteral("ss-bans-page"));
    listPage(this, QStringLiteral("Server Ban List"), QStringLiteral("bans"), &_column);
    _column->addWidget(muted(
        QStringLiteral("Bans cover chat, the game servers and the website. A banned member can "
                       "still sign in to the website to appeal, and their ban lifts by itself "
                       "when it runs out."),
        nullptr));
    auto* row = new QHBoxLayout;
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("bans-search"));
    _search->setPlaceholderText(QStringLiteral("Search Bans by User ID or Username"));
    connect(_search, &QLineEdit::returnPressed, this, [this] { _load(); });
    row->addWidget(_search, 1);
    QPushButton* go =
        sheetButton(QStringLiteral("bans-search-go"), QStringLiteral("Search"), "filled");
    connect(go, &QPushButton::clicked, this, [this] { _load(); });
    row->addWidget(go);
    _column->addLayout(row);
    _errorText = sheetText(QString(), nullptr, red);
    _errorText->setObjectName(QStringLiteral("bans-error"));
    _column->addWidget(_errorText);
    _empty = muted(QString(), nullptr);
    _empty->setObjectName(QStringLiteral("bans-empty"));
    _column->addWidget(_empty);
    _column->addStretch(1);
    render();
    _load();
}

QCoro::Task<> _BansPage::_load() {
    const QString path = QStringLiteral("/api/mod/bans?q=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(trimWhite(_search->text())));
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    if (got.gone()) co_return;
    if (got) {
        _bans = serverBansFromJson(*got);
        _error.reset();
    } else {
        _error = got.error();
    }
    render();
}

void _BansPage::rebuild() {
    // Presence dots and pictures of now.
    refreshPeople(_rows);
}

void _BansPage::render() {
    _errorText->setText(_error.value_or(QString()));
    _errorText->setVisible(_error.has_value());
    _empty->setVisible(_bans && _bans->isEmpty());
    _empty->setText(_search->text().isEmpty() ? QStringLiteral("No bans. Nice.")
                                              : QStringLiteral("No bans match."));
    QVBoxLayout* box;
    QWidget* rows = column(&box, 2);
    const qint64 now = _state.clock.nowMs();
    for (const ServerBan& ban : _bans.value_or(QList<ServerBan>())) {
        const qint64 uid = ban.userId;
        const QString& name = ban.fullName;
        const QString& reason = ban.reason;
        const QString duration = banDuration(ban, now);
        const QString kind = ban.action == QLatin1StringView("NETWORK_BAN")
                                 ? QStringLiteral("Banned")
                                 : QStringLiteral("Temporary");
        QLabel* trailing = muted(kind + QLatin1Char(' ') + duration, nullptr);
        trailing->setWordWrap(false);
        auto* r =
            new _Row(_state.clock, QStringLiteral("ban-") + QString::number(ban.id),
                     new PersonAvatar(uid, _state, 30),
                     name.isEmpty() ? QStringLiteral("User ") + QString::number(uid) : name,
                     reason.isEmpty() ? QStringLiteral("No reason given") : reason, trailing, rows);
        connectPart(r, &PressArea::tapped, this, [this, ban] { revoke(ban); });
        box->addWidget(r);
    }
    putRows(_column, _rows, rows, _column->indexOf(_empty) + 1);
}

QCoro::Task<> _BansPage::revoke(ServerBan ban) {
    QPointer<_BansPage> self(this);
    const qint64 id = ban.id;
    const qint64 uid = ban.userId;
    const QString& full = ban.fullName;
    const QString name = full.isEmpty() ? QStringLiteral("User ") + QString::number(uid) : full;
    const std::optional<QString> reason =
        ban.reasonSent ? std::optional<QString>(ban.reason) : std::nullopt;
    const QString duration = banDuration(ban, _state.clock.nowMs());
    QString issuer = ban.issuedByName;
    if (issuer.isEmpty()) issuer = ban.issuedByLabel;
    if (issuer.isEmpty()) issuer = QStringLiteral("the system");
    const QString line = duration + QStringLiteral(", by ") + issuer;
    const std::optional<bool> done =
        co_await showRevokeBanDialog(this, _state, id, name, reason, line);
    if (done == true && self) co_await self->_load();
}

}  // namespace zendrel
