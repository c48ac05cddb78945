/*
 * Turns the state's grouped members of a server or stream into numbered lines, headings and
 * people, and shows them in a list that makes widgets for the lines in view. Each rebuild first
 * checks whether the membership is still partial and, if so, shows a spinner or a failure page
 * instead. Otherwise it takes the groups from the state, wraps them in line lookups and hands the
 * list callbacks that read those lines by index. Rows are reused for other people, so a refresh
 * must renew all that depends on the person. The side panel and the full page wrap the same list.
 */
#include "ui/people/people.h"

#include "data/server_clock.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/badge_emblem.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/kit/spinner.h"
#include "ui/kit/theme.h"
#include "ui/kit/virtual_list.h"
#include "ui/people/profile_card.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr QRgb headingGrey = 0xFF8AA194;
constexpr qreal dimOpacity = 0.45;

// "Online" with 12 people gives "ONLINE — 12". MemberList::rebuild() cuts its row key at this same
// " — ", so the separator must be the same in both places.
QString headingText(const QString& label, qsizetype count) {
    return (label + QStringLiteral(" — ") + QString::number(count)).toUpper();
}

TextStyle nameStyle() {
    return TextStyle{faceFont(outfitFamilies, 14, QFont::DemiBold),
                     QColor::fromRgba(palette::text)};
}

// Empty text gives a span without runs rather than one empty run.
StyledSpan plainSpan(const QString& text, const QFont& font, QColor color) {
    StyledSpan span;
    if (!text.isEmpty()) span.runs.append(SpanRun{text, font, color, std::nullopt});
    return span;
}

// A group heading of the member list.
class MemberHeading : public QLabel {
public:
    MemberHeading(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("members-heading"));
        QFont f = faceFont(outfitFamilies, 12, QFont::Bold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        setFont(f);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(headingGrey));
        setPalette(p);
        setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        setContentsMargins(16, 0, 12, 6);
    }
};

}  // namespace

// ---- Grouping --------------------------------------------------------------------------

MemberLines::MemberLines(AppState::MemberGroups groups) : _groups(std::move(groups)) {
    const auto section = [this](const QString& label, const QList<qsizetype>& people, bool dim) {
        if (people.isEmpty()) return;
        _sections.push_back(Section{headingText(label, people.size()), people, dim, _count});
        _count += 1 + int(people.size());
    };
    // A role that is no group ("member") leaves the member out.
    for (const StaffRoleGroup& g : staffRoleGroups())
        section(g.label, _groups.aroundByRole.value(g.role), false);
    // People around without a role are stored under the default-constructed key. They follow the
    // staff groups, and the offline section comes last as the one dimmed section.
    section(QStringLiteral("Online"), _groups.aroundByRole.value(QString()), false);
    section(QStringLiteral("Offline"), _groups.offline, true);
}

const MemberLines::Section& MemberLines::sectionOf(int line) const {
    // A handful of sections: the last one starting at or before the line.
    auto it = std::upper_bound(_sections.cbegin(), _sections.cend(), line,
                               [](int l, const Section& s) { return l < s.first; });
    return *std::prev(it);
}

bool MemberLines::isHeading(int line) const {
    return sectionOf(line).first == line;
}

QString MemberLines::heading(int line) const {
    const Section& s = sectionOf(line);
    return s.first == line ? s.heading : QString();
}

const UserInfo& MemberLines::user(int line) const {
    const Section& s = sectionOf(line);
    return _groups.members.at(s.people.at(line - s.first - 1));
}

bool MemberLines::dim(int line) const {
    return sectionOf(line).dim;
}

MemberEntry MemberLines::entry(int line) const {
    MemberEntry e;
    if (isHeading(line)) {
        e.kind = MemberEntry::Kind::heading;
        e.heading = heading(line);
        return e;
    }
    // The kind isn't set here, so person entries rely on the default of MemberEntry.
    e.user = user(line);
    e.dim = dim(line);
    return e;
}

// Copies a UserInfo for every member, which is why rebuild() asks for single lines instead.
QList<MemberEntry> MemberLines::entries() const {
    QList<MemberEntry> out;
    out.reserve(_count);
    for (int i = 0; i < _count; ++i) out.append(entry(i));
    return out;
}

// The entries are copies, so they outlive the temporary MemberLines.
QList<MemberEntry> memberEntries(const AppState::MemberGroups& groups) {
    return MemberLines(groups).entries();
}

// A running game wins over a status text, and a status with empty text counts as none. Having no
// value, rather than an empty string, is what lets PersonRow hide the line.
std::optional<QString> personSubtitle(const AppState& state, qint64 userId) {
    const auto game = state.liveGames.constFind(userId);
    if (game != state.liveGames.cend()) return QStringLiteral("Playing on ") + *game;
    const std::optional<UserStatus> status = state.statusOf(userId);
    if (status && !status->text.isEmpty()) return status->text;
    return std::nullopt;
}

// ---- PersonRow -------------------------------------------------------------------------

PersonRow::PersonRow(const UserInfo& user, AppState& state, bool dim, QWidget* parent)
    : PressArea(state.clock, parent), _user(user), _state(state), _dim(dim) {
    setObjectName(QStringLiteral("member-") + QString::number(user.userId));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(12);
    _avatar = new PersonAvatar(user.userId, state, 34, this);
    row->addWidget(_avatar, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addStretch(1);
    _title = new QHBoxLayout;
    _title->setContentsMargins(0, 0, 0, 0);
    _title->setSpacing(0);
    _name = new StyledName(user.userId, user.fullName, state, nameStyle(), this);
    // The name gives way first when the row is short of room.
    _name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _title->addWidget(_name, 0);
    // An empty placeholder: fillMarks() swaps in the real marks with replaceWidget(), which needs
    // a widget already in the layout.
    _marks = new QWidget(this);
    _title->addWidget(_marks, 0);
    // Takes the spare width, so the marks stay right behind the name instead of drifting to the
    // row's end.
    _title->addStretch(1);
    column->addLayout(_title);
    _subtitle = new SpanLabel({}, this);
    // The width hint is ignored, so a long status text can't widen the row.
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(_subtitle);
    column->addStretch(1);
    row->addLayout(column, 1);

    _fade = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(_fade);

    // Reads _user when tapped, not when connected, so a reused row opens the profile of the person
    // it shows now.
    connect(this, &PressArea::tapped, this, [this] { showProfile(this, _state, _user.userId); });
    // _user already holds this person, so this takes the same-person branch and fills in marks,
    // subtitle and opacity for the first time.
    refresh(user, dim);
}

// Serves both a change to the same person and the handing over of the row to another one. The ids
// must be compared before _user is overwritten, or the avatar and name would keep the earlier
// person.
void PersonRow::refresh(const UserInfo& user, bool dim) {
    if (user.userId != _user.userId) {
        setObjectName(QStringLiteral("member-") + QString::number(user.userId));
        _avatar->setPerson(user.userId);
        _name->setPerson(user.userId, user.fullName);
    } else {
        _avatar->refresh();
        _name->setName(user.fullName);
        _name->refresh();
    }
    // Must come before the calls below: fillMarks(), subtitle() and opacity() read _user and _dim,
    // not the arguments.
    _user = user;
    _dim = dim;
    fillMarks();
    const std::optional<QString> sub = subtitle();
    _subtitle->setSpan(plainSpan(sub.value_or(QString()), faceFont(outfitFamilies, 12),
                                 QColor::fromRgba(palette::muted)));
    // With the subtitle hidden, the stretches above and below centre the name alone in the row.
    _subtitle->setVisible(sub.has_value());
    _fade->setOpacity(opacity());
    // Fully opaque rows draw without the effect's extra pass.
    _fade->setEnabled(dim);
}

std::optional<QString> PersonRow::subtitle() const {
    return personSubtitle(_state, _user.userId);
}

qreal PersonRow::opacity() const {
    return _dim ? dimOpacity : 1.0;
}

// Compares what the marks would show with what they were last built from, and swaps in a new
// container only if that differs. The user id is part of the comparison because the badges' object
// names contain it: two people with equal badges still need their own marks.
void PersonRow::fillMarks() {
    const qint64 id = _user.userId;
    const auto style = _state.nameStyles.constFind(id);
    auto show =
        std::tuple(id, style != _state.nameStyles.cend() ? std::optional(*style) : std::nullopt,
                   _state.badges.value(id));
    // A list refreshes every row in view on each change of the people: the
    // marks (badges paint a blurred shadow) are made again only when they differ.
    if (_marksShow == show) return;
    // The marks are few; remaking them keeps their keys and tooltips exact.
    auto* marks = new QWidget(this);
    auto* line = new QHBoxLayout(marks);
    line->setContentsMargins(6, 0, 0, 0);
    line->setSpacing(3);
    if (const auto& rank = std::get<1>(show))
        line->addWidget(new RankBadge(*rank, marks), 0, Qt::AlignVCenter);
    for (const MemberBadge& badge : std::get<2>(show)) {
        auto* mark = new BadgeMark(badge, 15, marks);
        mark->setObjectName(QStringLiteral("row-badge-%1-%2").arg(id).arg(badge.key));
        line->addWidget(mark, 0, Qt::AlignVCenter);
    }
    // Moved only after the loops above, which read the rank and the badges by reference out of
    // show.
    _marksShow = std::move(show);
    marks->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without marks the container is hidden, so its 6 px left margin leaves no gap after the name.
    marks->setVisible(line->count() > 0);
    // The layout hands back the old item for the caller to free.
    delete _title->replaceWidget(_marks, marks);
    // deleteLater() frees the old marks only once control is back in the event loop, so they are
    // hidden now to keep them from being drawn along with the new ones.
    _marks->hide();
    _marks->deleteLater();
    _marks = marks;
}

// ---- MemberList ------------------------------------------------------------------------

MemberList::MemberList(const ServerDef& server, const std::optional<QString>& stream,
                       QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _server(server),
      _stream(stream) {
    reads(aspect::people | aspect::channels | aspect::navigation | aspect::community |
          aspect::moderation | aspect::session);
    setObjectName(QStringLiteral("members"));
    // Holds three pages, the list, the spinner and the failure with its retry button; rebuild()
    // and _awaitingMembers() choose which one is current.
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _list = new VirtualList(this);
    _stack->addWidget(_list);

    _loading = new QWidget(this);
    _loading->setObjectName(QStringLiteral("members-loading"));
    auto* spin = new QVBoxLayout(_loading);
    spin->addWidget(makeSpinner(28, rgba(palette::accent), _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);

    _failed = new QWidget(this);
    _failed->setObjectName(QStringLiteral("members-failed"));
    auto* fail = new QVBoxLayout(_failed);
    fail->setContentsMargins(16, 0, 16, 0);
    fail->addStretch(1);
    _failure = new QLabel(_failed);
    _failure->setWordWrap(true);
    _failure->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 13), rgba(palette::muted)}.applyTo(_failure);
    fail->addWidget(_failure);
    auto* retry = new QPushButton(QStringLiteral("Try again"), _failed);
    retry->setObjectName(QStringLiteral("members-retry"));
    retry->setProperty("kind", "text");
    // The stream id is looked up at the click, and nothing is fetched if the state has none then.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (const std::optional<qint64> id = _state.memberStreamOf(_server, _stream))
            _state.fetchMembers(*id);
    });
    fail->addWidget(retry, 0, Qt::AlignHCenter);
    fail->addStretch(1);
    _stack->addWidget(_failed);
}

QWidget* MemberList::shown() const {
    return _stack->currentWidget();
}

// Returns true when it has put the spinner or the failure page in front, and rebuild() must then
// stop, as the members aren't complete. False means there is no partial membership and leaves the
// stack alone.
bool MemberList::_awaitingMembers() {
    const std::optional<qint64> id = _state.partialMembersOf(_server, _stream);
    if (!id) return false;
    const auto failed = _state.membersFailed.constFind(*id);
    // A failure shows only while no fetch is running, so a retry under way shows the spinner.
    // Returning here also keeps rebuilds from repeating a failed fetch by themselves; that is left
    // to the button.
    if (failed != _state.membersFailed.cend() && !_state.fetchingMembers.contains(*id)) {
        _failure->setText(QStringLiteral("Couldn't load the members. ") + *failed);
        _stack->setCurrentWidget(_failed);
        return true;
    }
    // Opened, or asked again by a registration that gave a part anew.
    if (!_state.fetchingMembers.contains(*id)) _state.fetchMembers(*id);
    _stack->setCurrentWidget(_loading);
    return true;
}

void MemberList::rebuild() {
    if (_awaitingMembers()) return;
    _stack->setCurrentWidget(_list);
    // The state sorts and groups once per change; the lines are asked for in
    // view only, so nothing here is per member.
    const AppState::MemberGroups groups = _state.memberGroupsOf(_server, _stream);
    // Counts people without headings: 12 around and 30 offline give 42, while _lines.count() is
    // larger by one for each section.
    const int count = int(groups.around + groups.offline.size());
    // Dropped on each pass that gets here, even if no new one follows, so a timer set for earlier
    // groups doesn't linger.
    _ageing.reset();
    if (groups.nextLeaving) {
        // The groups can change by time alone, so a rebuild is set for that moment. nextLeaving is
        // in seconds and the server's clock in milliseconds: 1000 s against 997500 ms gives a wait
        // of 2500 ms. A moment already past gives 0 through the max below.
        const qint64 due = *groups.nextLeaving * 1000 - serverNowMs(_state.clock);
        _ageing = _state.clock.singleShot(std::max<qint64>(0, due), [this] { requestRebuild(); });
    }
    // Replaced before setRows(), because the callbacks below capture this and read _lines whenever
    // the list calls them, not a copy taken now.
    _lines = MemberLines(groups);
    VirtualList::Rows rows;
    rows.count = _lines.count();
    // A heading's key leaves out its count: "ONLINE — 12" and "ONLINE — 13" both give "h:ONLINE",
    // so the heading stays the same row when people come and go. The prefixes keep headings and
    // people from sharing a key.
    rows.key = [this](int i) {
        return _lines.isHeading(i)
                   ? QStringLiteral("h:") + _lines.heading(i).section(QStringLiteral(" — "), 0, 0)
                   : QStringLiteral("m:") + QString::number(_lines.user(i).userId);
    };
    rows.height = [this](int i) {
        return _lines.isHeading(i) ? headingHeight : PersonRow::rowHeight;
    };
    rows.make = [this](int i) -> QWidget* {
        if (_lines.isHeading(i)) return new MemberHeading(_lines.heading(i), _list);
        return new PersonRow(_lines.user(i), _state, _lines.dim(i), _list);
    };
    // A row scrolled or moved into view takes over one that left.
    rows.kind = [this](int i) { return _lines.isHeading(i) ? 0 : 1; };
    // MemberHeading has no Q_OBJECT, so it is told apart with dynamic_cast, while PersonRow can
    // use qobject_cast.
    rows.update = [this](QWidget* w, int i) {
        if (auto* row = qobject_cast<PersonRow*>(w)) {
            row->refresh(_lines.user(i), _lines.dim(i));
        } else if (auto* heading = dynamic_cast<MemberHeading*>(w)) {
            heading->setText(_lines.heading(i));
        }
    };
    _list->setRows(std::move(rows));
    // Emitted only when the number differs and after the rows are set. While members are awaited
    // rebuild() returns earlier, so listeners keep the last count.
    if (count != _members) {
        _members = count;
        Q_EMIT memberCountChanged(count);
    }
}

QList<MemberEntry> MemberList::entries() const {
    return _lines.entries();
}

// ---- MemberPanel -----------------------------------------------------------------------

MemberPanel::MemberPanel(const ServerDef& server, const QString& stream, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("member-panel"));
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    // The border is painted in the first pixel.
    layout->setContentsMargins(1, 8, 0, 0);
    // An empty stream name lists the whole server.
    const std::optional<QString> within =
        stream.isEmpty() ? std::nullopt : std::optional<QString>(stream);
    _list = new MemberList(server, within, this);
    layout->addWidget(_list);
}

void MemberPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The fill covers the whole panel, so the divider has to be painted after it.
    p.fillRect(rect(), QColor::fromRgba(palette::surface));
    p.fillRect(QRect(0, 0, 1, height()), QColor::fromRgba(palette::divider));
}

// ---- MembersScreen ---------------------------------------------------------------------

MembersScreen::MembersScreen(const ServerDef& server, const std::optional<QString>& stream,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("members-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(QStringLiteral("Members — 0"), nullptr, this);
    layout->addWidget(_page);
    _list = new MemberList(server, stream, this);
    _page->setBody(_list);
    // Connected before rebuildNow() below, so the first count already reaches the title; until a
    // count arrives it reads "Members — 0".
    connect(_list, &MemberList::memberCountChanged, this, [this](int count) {
        _page->setTitle(QStringLiteral("Members — ") + QString::number(count));
    });
    _list->rebuildNow();
}

QString MembersScreen::title() const {
    return _page->title();
}

// Server and stream are taken by value, so the coroutine holds its own copies while suspended. An
// empty stream name becomes no stream, which lists the whole server, and the task ends when
// openPage() does.
QCoro::Task<> openMembersScreen(QWidget* context, ServerDef server, QString stream) {
    const std::optional<QString> listed =
        stream.isEmpty() ? std::nullopt : std::optional<QString>(stream);
    QWidget* const page = new MembersScreen(server, listed, context);
    co_await openPage(context, page);
}

}  // namespace zendrel
