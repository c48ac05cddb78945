/*
 * Lets a member choose chat users from a searchable list, keeps the picks as chips, and hands them
 * to a step its caller supplied. A change of the state or the search asks for a rebuild, which
 * works out the candidates afresh and gives the virtual list callbacks to make and fill rows. A
 * click on a row comes back through _toggle(), which changes _picked and with it the chips, rows
 * and foot. Confirming awaits the caller's step and closes the screen when that answers no error.
 * The two flows at the end both open their conversation after that, through startConversation().
 */
#include "ui/people/people_picker.h"

#include "data/text_util.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/virtual_list.h"
#include "ui/people/profile_card.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

namespace {

// The list is told this height for each row, so a row's content has to fit it: the 32 avatar
// leaves 10 above and 10 below.
constexpr int rowHeight = 52;

// One person of the list: avatar, name, "FRIEND", and a checkbox or the tag.
class _PickRow : public QWidget {
public:
    // Leaves the name, tag and box unset, so set() must follow before the row is shown. The avatar
    // is bound to its user here and set() gives it no other, so a row has to stay with the person
    // it was made for; the keys in rebuild() are built from the user id.
    _PickRow(AppState& state, const UserInfo& user, std::function<void(qint64)> toggle,
             QWidget* parent)
        : QWidget(parent), _toggle(std::move(toggle)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(12);
        _avatar = new PersonAvatar(user.userId, state, 32, this);
        row->addWidget(_avatar, 0, Qt::AlignVCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        _name = new QLabel(this);
        // A name is free text: in plain format a name with angle brackets shows as typed instead
        // of being read as markup.
        _name->setTextFormat(Qt::PlainText);
        // Ignored lets the label be narrower than its text, so a long name cannot push the
        // checkbox or tag out of the row.
        _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        TextStyle{faceFont(outfitFamilies, 14.5, QFont::Medium), QColor::fromRgba(palette::text)}
            .applyTo(_name);
        text->addWidget(_name);
        _friend = new QLabel(QStringLiteral("FRIEND"), this);
        _friend->setObjectName(QStringLiteral("pick-friend"));
        monoStyle(10, QColor::fromRgba(palette::accent)).applyTo(_friend);
        text->addWidget(_friend);
        row->addLayout(text, 1);
        _tag = new QLabel(this);
        _tag->setObjectName(QStringLiteral("pick-tag"));
        monoStyle(11, QColor::fromRgba(palette::accent)).applyTo(_tag);
        row->addWidget(_tag, 0, Qt::AlignVCenter);
        _check = new QCheckBox(this);
        _check->setObjectName(QStringLiteral("pick-check"));
        _check->setCursor(Qt::PointingHandCursor);
        row->addWidget(_check, 0, Qt::AlignVCenter);
        // The box shows the pick; a click asks for the change instead of making it.
        connect(_check, &QCheckBox::clicked, this, [this] {
            // Qt has flipped the box before clicked arrives, so this puts it back to what set()
            // last gave; the new value comes with the rebuild that _toggle() asks for.
            // setChecked() does not emit clicked, so the handler does not call itself.
            _check->setChecked(_picked);
            if (_toggle) _toggle(_userId);
        });
    }

    // Writes a person's present standing into the row, both when it is made and on later updates.
    // Someone already in gets the tag and a disabled row; anyone else gets the checkbox, with
    // FRIEND under the name of a friend.
    void set(const UserInfo& user, bool isFriend, bool in, const QString& tag, bool picked) {
        setObjectName(QStringLiteral("pick-") + QString::number(user.userId));
        _userId = user.userId;
        _in = in;
        _picked = picked;
        _avatar->refresh();
        _name->setText(user.fullName);
        _friend->setVisible(isFriend && !in);
        _tag->setText(tag.toUpper());
        _tag->setVisible(in);
        _check->setVisible(!in);
        _check->setChecked(picked);
        // Qt sends no mouse events to a disabled widget, so a click on someone already in does
        // nothing. _toggle() refuses them as well.
        setEnabled(!in);
        setCursor(in ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // The tint is painted from _picked by the row itself, so the row asks for its own repaint
        // instead of counting on a child's change.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!_picked) return;
        QPainter p(this);
        p.fillRect(rect(), themeColor(palette::accent, 0.08));
    }
    // Counts a release inside the row, so a press dragged off the row before letting go picks no
    // one. A click on the checkbox is taken by the checkbox, which reports it through its own
    // signal, so one click does not toggle twice.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && !_in && rect().contains(e->position().toPoint()) &&
            _toggle) {
            _toggle(_userId);
        }
    }

private:
    std::function<void(qint64)> _toggle;
    PersonAvatar* _avatar;
    QLabel* _name;
    QLabel* _friend;
    QLabel* _tag;
    QCheckBox* _check;
    // These three are as set() last gave them: the id is what a click reports, and _picked is both
    // the tint and the value the box returns to after a click.
    qint64 _userId = 0;
    bool _in = false;
    bool _picked = false;
};

// Answers an error text for an empty pick, which keeps the picker open. Otherwise it books the
// opening for later and answers none, on which _confirm() closes the picker. The booked step runs
// after that, so it captures its own copy of the ids and nothing of the picker.
QCoro::Task<std::optional<QString>> startConversation(AskedFrom caller, AppState* state,
                                                      QList<qint64> ids) {
    if (ids.isEmpty()) co_return QStringLiteral("Pick at least one person.");
    // The picker closes first; the conversation opens after it, from the
    // window when what opened the picker went meanwhile.
    afterFrame(state, [caller, state, ids] {
        // With no widget left to open from, the conversation is not opened.
        if (QWidget* from = caller.get()) openDm(from, *state, ids);
    });
    co_return std::nullopt;
}

}  // namespace

// ---- Candidates ------------------------------------------------------------------------

QList<UserInfo> pickerCandidates(const AppState& state, const QString& search) {
    // Without a snapshot there are no users to offer and no own id to leave out.
    if (!state.snapshot) return {};
    const qint64 me = state.snapshot->me.userId;
    QSet<qint64> friends;
    // A set, so that the loop over all users can look up a friend without walking the friend list
    // each time.
    for (const Friend& f : state.friends.friends) friends.insert(f.userId);
    const QString query = lower(trimWhite(search));

    // The sort keys of one user, worked out once so that the comparisons need not lower-case names
    // or ask for presence again. Lower ranks come first and friendship outweighs presence: an
    // offline friend (0, 2) sorts before an active stranger (1, 0). The pointer refers into the
    // snapshot's users, which stay untouched until the function returns.
    struct Entry {
        int friendRank;
        int presenceRank;
        QString name;
        const UserInfo* user;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(state.snapshot->users.size()));
    for (const UserInfo& u : state.snapshot->users) {
        if (u.isBot || u.userId == me) continue;
        const QString name = lower(u.fullName);
        if (!query.isEmpty() && !name.contains(query) && !lower(u.email).contains(query)) continue;
        const QString presence = state.presenceOf(u.userId);
        // A presence other than "active" or "idle" ranks last, whatever it is called.
        const int rank = presence == QLatin1String("active") ? 0
                         : presence == QLatin1String("idle") ? 1
                                                             : 2;
        entries.push_back(Entry{friends.contains(u.userId) ? 0 : 1, rank, name, &u});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.friendRank != b.friendRank) return a.friendRank < b.friendRank;
        if (a.presenceRank != b.presenceRank) return a.presenceRank < b.presenceRank;
        if (a.name != b.name) return a.name < b.name;
        // Equal names keep one order from build to build.
        return a.user->userId < b.user->userId;
    });
    // Users are copied here, after filtering and sorting, so those the search drops are not copied
    // at all.
    QList<UserInfo> out;
    out.reserve(qsizetype(entries.size()));
    for (const Entry& e : entries) out.append(*e.user);
    return out;
}

// ---- The screen ---------------------------------------------------------------------------

PeoplePickerScreen::PeoplePickerScreen(AppState& state, Inputs inputs, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _in(std::move(inputs)) {
    reads(aspect::community | aspect::people | aspect::session);
    setObjectName(QStringLiteral("people-picker"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);

    _chips = new QWidget(body);
    _chips->setObjectName(QStringLiteral("picker-chips"));
    _chipFlow = new FlowLayout(_chips, 6, 6);
    _chipFlow->setContentsMargins(16, 4, 16, 4);
    column->addWidget(_chips);

    _search = new QLineEdit(body);
    _search->setObjectName(QStringLiteral("picker-search"));
    _search->setPlaceholderText(QStringLiteral("Search for people"));
    _search->addAction(QIcon(Icon::pixmap(QStringLiteral("search"), 18,
                                          QColor::fromRgba(palette::dim), devicePixelRatioF())),
                       QLineEdit::LeadingPosition);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 4, 16, 8);
    searchRow->addWidget(_search);
    column->addLayout(searchRow);
    // Asks for a rebuild and does not run it here, so the list can be behind the typed text for a
    // moment. enterPressed() rebuilds first for that reason.
    connect(_search, &QLineEdit::textChanged, this, [this] { requestRebuild(); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { enterPressed(); });

    _list = new VirtualList(body);
    _list->setObjectName(QStringLiteral("picker-list"));
    column->addWidget(_list, 1);
    _empty = new QLabel(body);
    _empty->setObjectName(QStringLiteral("picker-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setTextFormat(Qt::PlainText);
    _empty->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::muted)}.applyTo(_empty);
    // Has the same stretch as the list and so fills the same place; rebuild() shows one of the two
    // and hides the other.
    column->addWidget(_empty, 1);

    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(16, 8, 16, 16);
    foot->setSpacing(8);
    _note = new QLineEdit(body);
    _note->setObjectName(QStringLiteral("picker-note"));
    _note->setPlaceholderText(QStringLiteral("Add a note (optional)"));
    _note->setMaxLength(noteMaxLength);
    // The field is made even when no note is wanted, so _note is never null. _confirm() reads its
    // text only when withNote is set.
    _note->setVisible(_in.withNote);
    foot->addWidget(_note);
    _errorLabel = new QLabel(body);
    _errorLabel->setObjectName(QStringLiteral("picker-error"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(palette::gold)}.applyTo(_errorLabel);
    _errorLabel->hide();
    foot->addWidget(_errorLabel);
    _confirmButton = new QPushButton(body);
    _confirmButton->setObjectName(QStringLiteral("picker-confirm"));
    _confirmButton->setProperty("kind", QStringLiteral("filled"));
    _confirmButton->setCursor(Qt::PointingHandCursor);
    connect(_confirmButton, &QPushButton::clicked, this, [this] { _confirm(); });
    foot->addWidget(_confirmButton);
    if (_in.hint) {
        auto* hint = new QLabel(*_in.hint, body);
        hint->setObjectName(QStringLiteral("picker-hint"));
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 12), QColor::fromRgba(palette::dim)}.applyTo(hint);
        foot->addWidget(hint);
    }
    column->addLayout(foot);

    _page = new TitledPage(_in.title, body, this);
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    auto* close = new IconButton(QStringLiteral("close"), 22, QColor::fromRgba(palette::text),
                                 QStringLiteral("Close"), title);
    close->setObjectName(QStringLiteral("picker-close"));
    // Hidden until showEvent() finds that an overlay holds the screen; on a plain page the back
    // control does this work.
    close->hide();
    connect(close, &QAbstractButton::clicked, this, [this] { OverlayRoute::closeFrom(this); });
    titleRow->addWidget(close);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addStretch(1);
    auto* main = new QLabel(_in.title, title);
    main->setObjectName(QStringLiteral("picker-title"));
    main->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 18, QFont::Medium), QColor::fromRgba(palette::text)}.applyTo(
        main);
    lines->addWidget(main);
    auto* sub = new QLabel(_in.subtitle, title);
    sub->setObjectName(QStringLiteral("picker-subtitle"));
    sub->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 12.5), QColor::fromRgba(palette::muted)}.applyTo(sub);
    lines->addWidget(sub);
    lines->addStretch(1);
    titleRow->addLayout(lines, 1);
    _page->setTitleWidget(title);
    outer->addWidget(_page);

    // rebuild() does not touch the chips, so they are brought in line here once. rebuildNow() then
    // fills the list and, through syncFoot(), gives the confirm button its first label and enabled
    // state. Both need the widgets above to exist.
    syncChips();
    rebuildNow();
}

QList<qint64> PeoplePickerScreen::listed() const {
    QList<qint64> out;
    out.reserve(_candidates.size());
    for (const UserInfo& u : _candidates) out.append(u.userId);
    return out;
}

// What holds the screen is settled after construction, as the flows below build the picker first
// and push it afterwards, so the first showing is where the bar is adapted. _framed keeps a later
// showing from taking the focus back to the search.
void PeoplePickerScreen::showEvent(QShowEvent* event) {
    StateScreen::showEvent(event);
    if (!_framed) {
        _framed = true;
        // In a dialog or sheet the bar leads with a close button, not the back control.
        if (OverlayRoute::holding(this)) {
            _page->setBackVisible(false);
            // Found by its object name, as no member keeps it: a change of the name in the
            // constructor has to be made here too.
            if (auto* close = findChild<QWidget*>(QStringLiteral("picker-close"))) close->show();
        }
        _search->setFocus(Qt::OtherFocusReason);
    }
}

// Replaces the candidates and hands the list a fresh set of callbacks. Each callback holds its own
// copies of the friends, picks and people it draws, so a row made later by scrolling agrees with
// the count given here.
void PeoplePickerScreen::rebuild() {
    _candidates = pickerCandidates(_state, _search->text());
    QSet<qint64> friends;
    for (const Friend& f : _state.friends.friends) friends.insert(f.userId);
    const QSet<qint64> in(_in.alreadyIn.cbegin(), _in.alreadyIn.cend());
    const QSet<qint64> picked(_picked.cbegin(), _picked.cend());

    AppState& state = _state;
    // Only a short name for _candidates here, but the lambdas below capture it by value and so
    // copy the list, cheaply because QList shares its data. Their indexes stay valid when a later
    // rebuild replaces _candidates.
    const QList<UserInfo>& list = _candidates;
    const QString tag = _in.alreadyInTag;
    // Turns null when the screen is destroyed, so a row's late click does nothing instead of
    // reaching a dead object.
    QPointer<PeoplePickerScreen> self(this);
    const auto toggle = [self](qint64 id) {
        if (self) self->_toggle(id);
    };
    const auto fill = [list, friends, in, picked, tag](QWidget* w, int i) {
        const UserInfo& u = list.at(i);
        // The cast holds because the make callback below builds nothing but _PickRow.
        static_cast<_PickRow*>(w)->set(u, friends.contains(u.userId), in.contains(u.userId), tag,
                                       picked.contains(u.userId));
    };
    VirtualList::Rows rows;
    rows.count = int(list.size());
    rows.key = [list](int i) {
        return QStringLiteral("pick-") + QString::number(list.at(i).userId);
    };
    rows.height = [](int) { return rowHeight; };
    rows.make = [&state, list, toggle, fill, this](int i) -> QWidget* {
        auto* row = new _PickRow(state, list.at(i), toggle, _list->viewport());
        // Filled at once, since the constructor alone leaves the row without a name.
        fill(row, i);
        return row;
    };
    rows.update = fill;
    _list->setRows(std::move(rows));

    const bool none = list.isEmpty();
    _list->setVisible(!none);
    _empty->setVisible(none);
    if (none) {
        // Trimmed as in pickerCandidates(), so a search of blanks alone counts as no search in the
        // message too.
        const QString typed = trimWhite(_search->text());
        _empty->setText(typed.isEmpty() ? QStringLiteral("No one to show.")
                                        : QStringLiteral("No one matches \"%1\".").arg(typed));
    }
    syncFoot();
}

// Drops the chips and makes one for each pick, in the order picked. The call can come from the
// remove button inside a chip, whose click runs _toggle(); the old widgets are therefore hidden
// now and deleted later, not while their own signal is still being handled.
void PeoplePickerScreen::syncChips() {
    while (QLayoutItem* item = _chipFlow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    QPointer<PeoplePickerScreen> self(this);
    for (const qint64 id : _picked) {
        auto* chip = new QWidget(_chips);
        chip->setObjectName(QStringLiteral("picked-") + QString::number(id));
        chip->setAttribute(Qt::WA_StyledBackground);
        // The selector names this chip's own id, such as #picked-42, so the background does not
        // spread to the label and button inside it.
        chip->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 14px; }")
                                .arg(chip->objectName(), QColor::fromRgba(palette::bar).name()));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(4, 3, 4, 3);
        row->setSpacing(6);
        row->addWidget(new PersonAvatar(id, _state, 20, chip));
        auto* name = new QLabel(_state.nameOf(id), chip);
        name->setTextFormat(Qt::PlainText);
        TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(palette::text)}.applyTo(name);
        row->addWidget(name);
        auto* remove = new IconButton(QStringLiteral("close"), 14, QColor::fromRgba(palette::muted),
                                      QStringLiteral("Remove"), chip);
        remove->setObjectName(QStringLiteral("picked-remove"));
        connect(remove, &QAbstractButton::clicked, this, [self, id] {
            if (self) self->_toggle(id);
        });
        row->addWidget(remove);
        _chipFlow->addWidget(chip);
    }
    _chips->setVisible(!_picked.isEmpty());
}

// Draws the error line and the confirm button from _error, _picked and _busy, so code that changes
// one of them calls this afterwards. The button needs at least one pick and no step under way.
void PeoplePickerScreen::syncFoot() {
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    const int n = int(_picked.size());
    _confirmButton->setText(_busy ? QStringLiteral("Working…")
                                  : (_in.confirmLabel ? _in.confirmLabel(n) : QString()));
    _confirmButton->setEnabled(n > 0 && !_busy);
}

// removeOne() tells whether it found the id, so one call both tests and un-picks: with [4, 7]
// picked, 7 leaves [4], while 9 gives [4, 7, 9]. The chips and the foot follow at once, the rows
// with the rebuild asked for.
void PeoplePickerScreen::_toggle(qint64 userId) {
    if (_in.alreadyIn.contains(userId)) return;
    if (!_picked.removeOne(userId)) _picked.append(userId);
    syncChips();
    requestRebuild();
    syncFoot();
}

// Enter picks the first person listed who is neither in nor picked yet, and clears the search for
// the next name. It confirms only when the list offers no such person and someone is picked
// already.
void PeoplePickerScreen::enterPressed() {
    // The list as the search reads now, not as last drawn.
    rebuildNow();
    for (const UserInfo& u : _candidates) {
        if (_in.alreadyIn.contains(u.userId) || _picked.contains(u.userId)) continue;
        _toggle(u.userId);
        _search->clear();
        // Leaves the loop at once, because the rebuild both calls above ask for replaces the list
        // being walked.
        return;
    }
    if (!_picked.isEmpty()) _confirm();
}

QCoro::Task<> PeoplePickerScreen::_confirm() {
    // The disabled button alone would not be enough, since Enter in the search also leads here
    // while a step is running.
    if (_picked.isEmpty() || _busy) co_return;
    _busy = true;
    _error.reset();
    syncFoot();
    // The step gets the picks as they are now; a chip removed during the wait changes _picked but
    // not this copy.
    const QList<qint64> picks = _picked;
    const QString note = _in.withNote ? trimWhite(_note->text()) : QString();
    // The step's own copy: a lambda's captures must outlive a picker closed meanwhile.
    const ConfirmStep step = _in.onConfirm;
    // None means success. Without a step it stays none, and confirming just closes the picker.
    std::optional<QString> answer;
    if (step) {
        const auto got = co_await loadFor(this, step(picks, note));
        // Returns without touching a member, because the screen may have been destroyed during the
        // wait.
        if (got.gone()) co_return;
        answer = got ? *got : std::optional<QString>(got.error());
    }
    if (!stillOpen(this)) co_return;
    if (!answer) {
        // _busy stays set on this path, so a further press while the screen is closing starts no
        // second run.
        close();
        co_return;
    }
    _error = answer;
    _busy = false;
    syncFoot();
}

void PeoplePickerScreen::close() {
    // An overlay is tried first. Otherwise the page that holds the picker is removed by name, and
    // not simply the top page, which may be another one.
    if (OverlayRoute::closeFrom(this)) return;
    if (PageNavigator* nav = PageNavigator::of(this)) {
        if (QWidget* page = nav->pageHolding(this)) nav->removeRoute(page);
    }
}

// ---- The conversation flows ------------------------------------------------------------------

QCoro::Task<> newDirectMessage(QWidget* context, AppState& state) {
    // From a widget outside a navigator no picker opens, and the task completes at once.
    PageNavigator* nav = PageNavigator::of(context);
    if (!nav) co_return;
    // The confirm step runs long after this line, when context may be gone, so it captures this
    // holder and not the bare pointer.
    const AskedFrom caller(context);
    AppState* s = &state;
    PeoplePickerScreen::Inputs in;
    in.title = QStringLiteral("New direct message");
    in.subtitle = QStringLiteral("Pick one person, or several for a group.");
    // Asked for with nobody picked too, hence n <= 1; with three picked it reads "Start group with
    // 3".
    in.confirmLabel = [](int n) {
        return n <= 1 ? QStringLiteral("Start conversation")
                      : QStringLiteral("Start group with ") + QString::number(n);
    };
    in.alreadyInTag = QStringLiteral("already here");
    in.onConfirm = [caller, s](QList<qint64> picked, QString) {
        return startConversation(caller, s, std::move(picked));
    };
    auto* picker = new PeoplePickerScreen(state, std::move(in));
    picker->setObjectName(QStringLiteral("new-dm-picker"));
    Answer answer = nav->push(picker);
    co_await answer;
}

QCoro::Task<> addPeopleToDm(QWidget* context, AppState& state, DmNarrow dm) {
    PageNavigator* nav = PageNavigator::of(context);
    if (!nav) co_return;
    const AskedFrom caller(context);
    AppState* s = &state;
    const QList<qint64> members = dm.userIds();
    PeoplePickerScreen::Inputs in;
    in.title = QStringLiteral("Add people to this conversation");
    in.subtitle = state.titleOf(Narrow(dm)).value_or(QString());
    // With nobody picked this reads "Add 0 people", on a button that is disabled then.
    in.confirmLabel = [](int n) {
        return n == 1 ? QStringLiteral("Add 1 person")
                      : QStringLiteral("Add ") + QString::number(n) + QStringLiteral(" people");
    };
    // The members stay in the list with the tag, and the picker refuses to pick them.
    in.alreadyIn = members;
    in.alreadyInTag = QStringLiteral("already here");
    in.hint = QStringLiteral(
        "This opens a separate conversation with everyone included. Zulip identifies a direct "
        "message by exactly who is in it, so the original stays where it is with its history.");
    in.onConfirm = [caller, s, members](QList<qint64> picked, QString) {
        // The conversation's members first, then the picks, without repeats.
        QList<qint64> everyone = members;
        // With members 3 and 8 and the pick 5, the conversation opened is for 3, 8 and 5. The loop
        // starts from a copy, so running the step again after an error begins from the members
        // alone.
        for (const qint64 id : picked) {
            if (!everyone.contains(id)) everyone.append(id);
        }
        return startConversation(caller, s, std::move(everyone));
    };
    auto* picker = new PeoplePickerScreen(state, std::move(in));
    picker->setObjectName(QStringLiteral("add-people-picker"));
    Answer answer = nav->push(picker);
    co_await answer;
}

}  // namespace zendrel
