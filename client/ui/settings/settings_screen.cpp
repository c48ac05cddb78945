/*
 * Draws one list of settings entries in two forms: rows that push pages on the surrounding
 * navigator in a narrow window, and a sidebar beside a pane with its own navigator in a wide one.
 * rebuild() refreshes the current form or, when the width class changes, calls cross(), which
 * takes the open pages out of the old form before dropping it and hands them to the new one. Route
 * names starting with entryRoute tie a moved page to its entry. The account, voice, notifications
 * and appearance pages gather their elements anew in rebuild() but keep the account card and
 * desktop sections between runs.
 */
#include "ui/settings/settings_screen.h"

#include "config.h"
#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/badge_emblem.h"
#include "ui/common/home_routes.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/community/linked_accounts.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/member_input.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/moderation.h"
#include "ui/settings/desktop_sections.h"
#include "ui/settings/licences_page.h"
#include "ui/settings/notices_page.h"
#include "ui/settings/problems_page.h"
#include "ui/settings/release_notes.h"
#include "ui/settings/status_pages.h"
#include "ui/voice/devices_page.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// The gold pill of a count.
QLabel* badgePill(qint64 count, QWidget* parent) {
    auto* pill = new QLabel(_badgeText(count), parent);
    pill->setObjectName(QStringLiteral("settings-badge"));
    pill->setAlignment(Qt::AlignCenter);
    pill->setMinimumWidth(18);
    // The fixed height of 18 matches the corner radius of 9 in the style sheet below, which gives
    // round ends. The width is just a minimum, so "99+" can stretch the pill sideways; change
    // height and radius together.
    pill->setFixedHeight(18);
    monoStyle(10.5, themeColor(palette::gold), 0, QFont::DemiBold).applyTo(pill);
    pill->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px; padding: 0 5px;")
                            .arg(cssColor(themeColor(palette::gold, 0.16))));
    return pill;
}

// The list at the top of a holder that takes the rest of the height.
QWidget* topAligned(KeyedList* list) {
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(list);
    // The stretch takes the height the rows leave over. Without it a short list would be spread or
    // centred in the scroll area instead of sitting at its top.
    box->addStretch(1);
    list->boxLayout()->setContentsMargins(0, 0, 0, 0);
    return holder;
}

}  // namespace

// ---- Entries -------------------------------------------------------------------------------

QString _badgeText(qint64 count) {
    // Keeps the pill narrow: 99 still shows as "99", while 100 and anything above show as "99+".
    // Zero gives "0", so hiding an empty badge is up to the callers.
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

// The order here is the order on screen in both forms. A key must be unique, as it identifies the
// row for the list, names its widget and forms the route name by which cross() finds the entry of
// a moved page. "account" is added without a condition, so the list is never empty and _sidebar()
// can fall back on the first entry.
QList<SettingsEntry> SettingsScreen::_entries(const AppState& state, bool desktop) {
    QList<SettingsEntry> out;
    const auto add = [&](qint64 badge, const char* key, const QString& label,
                         std::function<QWidget*(QWidget*)> page) {
        // The page is stored as a function, not a widget, so listing the entries is cheap and can
        // be repeated on each rebuild or tap. A page is built when its entry is opened, with the
        // widget passed in as its context.
        out.append(SettingsEntry{badge, QLatin1String(key), label, std::move(page)});
    };
    add(0, "account", QStringLiteral("Account"), [](QWidget* p) { return new AccountPage(p); });
    add(0, "rank", QStringLiteral("Name & Rank"), [](QWidget* p) { return new NameRankPage(p); });
    add(state.unreadNotices, "notices", QStringLiteral("Notices"),
        [](QWidget* p) { return new NoticesPage(p); });
    add(0, "devices", QStringLiteral("Audio & Video Devices"),
        [](QWidget* p) { return new DevicesPage(p); });
    add(0, "voice", desktop ? QStringLiteral("Voice & Push-to-Talk") : QStringLiteral("Voice"),
        [](QWidget* p) { return new VoiceSettingsPage(p); });
    add(0, "notifications", QStringLiteral("Notifications"),
        [](QWidget* p) { return new NotificationsPage(p); });
    // The entry comes and goes with the permission. Its badge adds both queues: 3 open reports and
    // 2 pending appeals show as 5.
    if (state.can(QStringLiteral("reports.view"))) {
        add(state.reportsOpen + state.appealsPending, "moderation", QStringLiteral("Moderation"),
            [](QWidget* p) { return new ModerationScreen(AppScope::read(p), p); });
    }
    add(0, "appearance", QStringLiteral("Appearance"),
        [](QWidget* p) { return new AppearancePage(p); });
    if (desktop) {
        add(0, "keybinds", QStringLiteral("Keybinds"), [](QWidget* p) { return keybindsPage(p); });
    }
    add(0, "problems", QStringLiteral("Problems & Bug Reports"),
        [](QWidget* p) { return new ProblemsPage(p); });
    return out;
}

// ---- _SideItem -----------------------------------------------------------------------------

_SideItem::_SideItem(const QString& label, bool selected, std::function<void()> onTap,
                     QWidget* trailing, QWidget* parent)
    : QWidget(parent), _selected(selected), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 12, 0);
    row->setSpacing(8);
    _label = new QLabel(label, this);
    _label->setObjectName(QStringLiteral("side-label"));
    // With an ignored width hint a long label gets cut off instead of forcing the row wider than
    // the sidebar; the stretch given below lets it take the room the badge leaves.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_label, 1);
    _badge = qobject_cast<QLabel*>(trailing);
    // A row made without a badge still gets a hidden pill, so _badge is set from here on and set()
    // can show a count later without creating or checking anything.
    if (!_badge) _badge = badgePill(0, this);
    _badge->setParent(this);
    row->addWidget(_badge);
    _badge->setVisible(trailing != nullptr);
    restyle();
}

// Refreshes a row that already exists, so a new count or selection needs no new widget and the
// hover state is kept. A badge of 0 or less hides the pill, though its text is still written.
void _SideItem::set(const QString& label, bool selected, qint64 badge) {
    _label->setText(label);
    _selected = selected;
    _badge->setText(_badgeText(badge));
    _badge->setVisible(badge >= 1);
    restyle();
}

QString _SideItem::label() const {
    return _label->text();
}

QString _SideItem::badge() const {
    // isVisibleTo() asks whether the pill would show if the row were shown. isVisible() would
    // report an empty badge while the row or its window is still hidden.
    return _badge->isVisibleTo(this) ? _badge->text() : QString();
}

// Selection wins over hover, so the selected row keeps its tint under the pointer. paintEvent()
// asks for this colour on each paint, which is why nothing has to store it.
QColor _SideItem::background() const {
    if (_selected) return themeColor(palette::accent, 0.1);
    if (_hovered) return themeColor(palette::bar);
    return Qt::transparent;
}

// Call this after each change of _selected or _hovered. The label's style is set here and doesn't
// follow by itself, while update() schedules the repaint in which background() picks up the new
// state.
void _SideItem::restyle() {
    const bool bright = _selected || _hovered;
    TextStyle{faceFont(outfitFamilies, 14, _selected ? QFont::DemiBold : QFont::Normal),
              bright ? themeColor(palette::text) : themeColor(palette::muted)}
        .applyTo(_label);
    QWidget::update();
}

void _SideItem::enterEvent(QEnterEvent*) {
    _hovered = true;
    restyle();
}

void _SideItem::leaveEvent(QEvent*) {
    _hovered = false;
    restyle();
}

void _SideItem::mouseReleaseEvent(QMouseEvent* e) {
    // A tap counts on release and inside the row, so a member can press, drag off and let go to
    // cancel. The callback is optional here. It can rebuild the whole screen, so nothing of the
    // row is used after it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
        _onTap();
}

void _SideItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    // The inset leaves a gap around the tint while the whole row stays clickable: in a row 40 high
    // the rounded shape is 36 high, with 8 free on each side.
    p.drawRoundedRect(QRectF(rect()).adjusted(8, 2, -8, -2), 8, 8);
}

// ---- SettingsScreen ------------------------------------------------------------------------

namespace {

// Every page of the pane wears its look, those pushed later too: a page is a
// titled page or holds one directly.
void paneLook(PageNavigator* nav) {
    // Looks no deeper than the page's direct children, so a titled page nested further down isn't
    // restyled by mistake. A page without one is left as it is. The back button follows the depth:
    // at 2 the entry's own page has nothing to go back to and hides it, at 3 a page opened from it
    // shows it.
    QWidget* page = nav->currentPage();
    auto* titled = qobject_cast<TitledPage*>(page);
    if (!titled && page) {
        titled = page->findChild<TitledPage*>(QString(), Qt::FindDirectChildrenOnly);
    }
    if (!titled) return;
    paneTheme(titled);
    // The first route is the pane's empty ground, the second the entry's page.
    titled->setBackVisible(nav->depth() > 2);
}

// The route name of an entry's page, in the pane or over the narrow list.
const QString entryRoute = QStringLiteral("settings:");

// A row of the narrow list: the label, the badge, a chevron.
class PhoneRow : public QWidget {
public:
    // onTap must hold a callable, since the release handler calls it unchecked and an empty
    // std::function throws. The label and badge stay blank and unset until set() is called, so
    // call it right after construction.
    PhoneRow(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(54);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 0, 12, 0);
        row->setSpacing(10);
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("side-label"));
        TextStyle{faceFont(outfitFamilies, 15), themeColor(palette::text)}.applyTo(label);
        row->addWidget(label, 1);
        badge = badgePill(0, this);
        row->addWidget(badge);
        row->addWidget(
            new Icon(QStringLiteral("chevron_right"), 22, themeColor(palette::muted), this));
    }
    // Serves both a new row and an existing one in the list's sync, so it must write everything
    // that can change between rebuilds. The pill is hidden at 0 and shown from 1 on.
    void set(const SettingsEntry& entry) {
        label->setText(entry.label);
        badge->setText(_badgeText(entry.badge));
        badge->setVisible(entry.badge > 0);
    }
    QLabel* label;
    QLabel* badge;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) _onTap();
    }
    void enterEvent(QEnterEvent*) override {
        _hover = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hover = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (_hover) p.fillRect(rect(), themeColor(palette::bar, 0.4));
        // The dividing line starts at 20, the left margin of the row's layout, so it lines up with
        // the label. It is drawn after the hover fill to stay visible on top of it.
        p.fillRect(QRect(20, height() - 1, width() - 20, 1), themeColor(palette::divider));
    }

private:
    std::function<void()> _onTap;
    bool _hover = false;
};

}  // namespace

// The scopes are looked up from the context because the screen itself has no parent yet. A null
// desktop scope is a normal case: it leaves the keybinds entry out and gives the voice entry its
// shorter label. No form is built here, as the width of the window isn't known yet; the first
// rebuild() does that.
SettingsScreen::SettingsScreen(const QString& initialKey, QWidget* context)
    : StateScreen(&AppScope::read(context), nullptr),
      _state(AppScope::read(context)),
      _desktop(DesktopScope::maybeOf(context)),
      _current(initialKey) {
    reads(aspect::session | aspect::moderation | aspect::community);
    setObjectName(QStringLiteral("settings-screen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, themeColor(palette::background));
    setPalette(pal);
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);
    _outer->setSpacing(0);
    if (_desktop) watch(_desktop);
}

void SettingsScreen::showEvent(QShowEvent* event) {
    // The scopes above are known once the screen is in place.
    if (DesktopState* desktop = DesktopScope::maybeOf(this); desktop != _desktop) {
        _desktop = desktop;
        if (desktop) watch(desktop);
    }
    watchWindow();
    StateScreen::showEvent(event);
}

void SettingsScreen::watchWindow() {
    // Without a parent, window() returns the screen itself, and watching that would follow the
    // wrong width. When the screen lands in another window, the filter is taken off the old one
    // first, so that its resizes no longer switch the form. It is called on show and on rebuild,
    // and does nothing if the window is unchanged.
    QWidget* w = window();
    if (w == _watchedWindow || w == this) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    w->installEventFilter(this);
}

bool SettingsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize) {
        // A width equal to sidebarMinWidth counts as wide. rebuild() must use the same comparison,
        // or the two would disagree at the limit and switch the form back and forth.
        const bool wide = _watchedWindow->width() >= sidebarMinWidth;
        // At once, hidden under a page or not: the open pane's pages move
        // with the width, as the home's pages do.
        if (_built && wide != _wide) cross(wide);
    }
    // The event is passed on to the base class even after a switch, so watching the window doesn't
    // swallow its resize.
    return StateScreen::eventFilter(watched, event);
}

void SettingsScreen::rebuild() {
    watchWindow();
    const bool wide = window()->width() >= sidebarMinWidth;
    // The first run and a changed width class need a whole new form. Otherwise the existing form
    // gets its rows synced in place, which keeps the open page, and what is typed in it, through a
    // change of badge or permission.
    if (!_built || wide != _wide) {
        cross(wide);
        return;
    }
    const QList<SettingsEntry> entries = _entries(_state, _desktop != nullptr);
    if (_wide)
        _sidebar(entries);
    else
        _phone(entries);
}

// Takes the open settings pages out of the form that is about to go, bottom page first, and gives
// their ownership to the caller. An empty result means the new form starts fresh. It has to run
// while _paneNav and the outer navigator still stand as the old form left them, so cross() calls
// it before resetting anything.
std::vector<PageNavigator::Route> SettingsScreen::takePaneRoutes() {
    if (_paneNav) {
        // The entry the sidebar showed by itself stays behind while it is its
        // bare page, nothing typed or picked in it: the narrow form opens on
        // its list. Anything more is the member's and moves.
        if (!_paneChosen && _paneNav->depth() <= 2 && !holdsMemberInput(_paneNav->currentPage()))
            return {};
        return _paneNav->takeRoutes([](const QWidget*) { return true; });
    }
    // Over the narrow list: the entry's page right above the screen's own
    // route and the pages opened from it above that (a page asked for from
    // outside the window comes under a name and stays the home's).
    PageNavigator* outer = PageNavigator::of(this);
    // The screen's own route is the anchor for the search. If the screen isn't on a navigator
    // there is nothing to take.
    const QWidget* own = outer ? outer->pageHolding(this) : nullptr;
    if (!own) return {};
    QSet<const QWidget*> pane;
    // Collects one unbroken run above the screen. With the screen at 1, "settings:rank" at 2,
    // unnamed pages at 3 and 4 and another named page at 5, it takes 2, 3 and 4 and stops at 5. If
    // the route right above the screen isn't an entry's page, nothing is taken, even if one lies
    // further up.
    for (int i = 1; i < outer->depth(); ++i) {
        if (outer->pageAt(i) != own) continue;
        if (!outer->nameAt(i + 1).startsWith(entryRoute)) break;
        pane.insert(outer->pageAt(i + 1));
        for (int j = i + 2; j < outer->depth() && outer->nameAt(j).isEmpty(); ++j)
            pane.insert(outer->pageAt(j));
        break;
    }
    if (pane.isEmpty()) return {};
    return outer->takeRoutes([&pane](const QWidget* page) { return pane.contains(page); });
}

// Replaces the form in a fixed order: take the open pages out, drop the old body, clear the
// pointers into it, then build the new form around the pages. Dropping the body first would
// destroy the pages in the pane along with their navigator.
void SettingsScreen::cross(bool wide) {
    // Noted before the pages move, as taking a widget out of its place can cost it the focus. The
    // guarded pointer turns null if the widget is deleted on the way, and refocus then does
    // nothing.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    std::vector<PageNavigator::Route> routes = _built ? takePaneRoutes() : decltype(routes)();
    bool focusMoves = false;
    for (const PageNavigator::Route& route : routes) {
        if (route.page && focused && (route.page == focused || route.page->isAncestorOf(focused)))
            focusMoves = true;
    }
    _built = true;
    _wide = wide;
    if (_body) {
        _body->hide();
        // Deletion waits for the event loop because this can run from a click on a row inside the
        // old body, whose handler is still on the stack. Hiding it at once keeps the two forms
        // from showing together.
        _body->deleteLater();
    }
    // A null _body is what tells _phone() and _sidebar() to build from scratch, and the others
    // point into the body that is going. Clearing _shownKey and _paneNav also keeps _sidebar()
    // from taking its early return and leaving the new pane empty.
    _body = nullptr;
    _items = nullptr;
    _paneArea = nullptr;
    _paneNav = nullptr;
    _shownKey.clear();
    // The entry whose page moves is the one the sidebar selects.
    for (const PageNavigator::Route& route : routes) {
        if (route.page && route.settings.name.startsWith(entryRoute)) {
            // Cuts the prefix off the route name, so "settings:rank" selects "rank".
            _current = route.settings.name.mid(entryRoute.size());
            break;
        }
    }
    // Pages that moved count as chosen, so they also move on the next switch. With none, the
    // sidebar opens an entry by itself, and that page may be left behind. This must be read before
    // the routes are moved away below.
    _paneChosen = !routes.empty();
    const QList<SettingsEntry> entries = _entries(_state, _desktop != nullptr);
    if (_wide) {
        _sidebar(entries, std::move(routes));
    } else {
        _phone(entries);
        // Out of the pane, pages wear the look of every other page again
        // (a settings page gives it back itself when shown).
        for (const PageNavigator::Route& route : routes) {
            auto* titled = qobject_cast<TitledPage*>(route.page.data());
            if (!titled && route.page) {
                titled = route.page->findChild<TitledPage*>(QString(), Qt::FindDirectChildrenOnly);
            }
            if (titled && !qobject_cast<_Page*>(titled)) {
                pageTheme(titled);
                titled->setBackVisible(true);
            }
        }
        if (PageNavigator* outer = PageNavigator::of(this); outer && !routes.empty())
            outer->adoptRoutes(std::move(routes), outer->pageHolding(this));
    }
    _body->show();
    // What the member was typing in stays focused in the page's new place,
    // once the home has placed its own pages for the width too.
    const auto refocus = [focused] {
        if (focused && focused->isVisible() && QApplication::focusWidget() != focused)
            focused->setFocus(Qt::OtherFocusReason);
    };
    refocus();
    // Repeated after the next frame if the focus was inside a moved page, since the page may not
    // be visible yet at the first try, and refocus skips a hidden widget.
    if (focusMoves) afterFrame(this, refocus);
}

void SettingsScreen::_phone(const QList<SettingsEntry>& entries) {
    if (!_body) {
        auto* page = new TitledPage(QStringLiteral("Settings"), nullptr, this);
        page->setObjectName(QStringLiteral("settings-phone"));
        KeyedList* list = nullptr;
        page->setBody(clearScrollArea(topAligned(list = new KeyedList(Qt::Vertical)), page));
        list->setObjectName(QStringLiteral("settings-list"));
        _items = list;
        _body = page;
        _outer->addWidget(page);
    }
    const auto open = [this](const QString& key) {
        // The entries are listed again at the tap instead of being kept from the build, so an
        // entry whose permission has gone in the meantime opens nothing.
        for (const SettingsEntry& entry : _entries(_state, _desktop != nullptr)) {
            if (entry.key != key) continue;
            if (PageNavigator* nav = PageNavigator::of(this))
                nav->push(entry.page(nav), RouteSettings(entryRoute + key));
            return;
        }
    };
    // Rows are matched by key: one function makes a missing row, the other refreshes an existing
    // one. The row's callback holds the key, not the entry, because the entry belongs to this
    // call.
    _items->sync(
        entries, [](const SettingsEntry& e) { return e.key; },
        [&](const SettingsEntry& e) -> QWidget* {
            const QString key = e.key;
            auto* row = new PhoneRow([open, key] { open(key); }, _items);
            row->setObjectName(QStringLiteral("settings-") + key);
            row->set(e);
            return row;
        },
        [](QWidget* w, const SettingsEntry& e) { static_cast<PhoneRow*>(w)->set(e); });
}

void SettingsScreen::_sidebar(const QList<SettingsEntry>& entries,
                              std::vector<PageNavigator::Route> moved) {
    if (!_body) {
        auto* body = new QWidget(this);
        body->setObjectName(QStringLiteral("settings-wide"));
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);

        struct Sidebar : QWidget {
            using QWidget::QWidget;
            void paintEvent(QPaintEvent*) override {
                QPainter p(this);
                p.fillRect(rect(), themeColor(palette::surface));
                // The divider fills the last pixel column. The column layout below keeps a right
                // margin of 1 so that the list doesn't cover it.
                p.fillRect(QRect(width() - 1, 0, 1, height()), themeColor(palette::divider));
            }
        };
        auto* side = new Sidebar(body);
        side->setObjectName(QStringLiteral("settings-sidebar"));
        side->setFixedWidth(240);
        auto* column = new QVBoxLayout(side);
        column->setContentsMargins(0, 24, 1, 16);
        column->setSpacing(8);
        auto* heading = new QLabel(QStringLiteral("SETTINGS"), side);
        heading->setContentsMargins(22, 0, 0, 8);
        serifStyle(2.0, 15).applyTo(heading);
        column->addWidget(heading);
        auto* items = new KeyedList(Qt::Vertical);
        items->boxLayout()->setSpacing(2);
        column->addWidget(clearScrollArea(topAligned(items), side), 1);
        _items = items;
        row->addWidget(side);

        _paneArea = new QWidget(body);
        _paneArea->setObjectName(QStringLiteral("settings-pane-area"));
        auto* paneRow = new QHBoxLayout(_paneArea);
        paneRow->setContentsMargins(0, 0, 0, 0);
        paneRow->setSpacing(0);
        row->addWidget(_paneArea, 1);
        _body = body;
        _outer->addWidget(body);
    }

    // Falls back on the first entry if _current is empty, unknown or no longer offered. _current
    // itself is left alone, so an entry that comes back with its permission is selected again at
    // the next rebuild.
    const SettingsEntry* selected = &entries.first();
    for (const SettingsEntry& e : entries) {
        if (e.key == _current) {
            selected = &e;
            break;
        }
    }
    const QString selectedKey = selected->key;
    _items->sync(
        entries, [](const SettingsEntry& e) { return e.key; },
        [&](const SettingsEntry& e) -> QWidget* {
            const QString key = e.key;
            auto* item = new _SideItem(
                e.label, e.key == selectedKey, [this, key] { select(key); },
                e.badge >= 1 ? badgePill(e.badge, nullptr) : nullptr, _items);
            item->setObjectName(QStringLiteral("settings-") + key);
            return item;
        },
        [&](QWidget* w, const SettingsEntry& e) {
            static_cast<_SideItem*>(w)->set(e.label, e.key == selectedKey, e.badge);
        });

    // Same entry, same pane: the rows have been refreshed above and the open pages stay untouched.
    // Clicking the selected row again ends here too, so it doesn't close pages opened inside the
    // entry.
    if (_shownKey == selectedKey && _paneNav) return;
    // A fresh navigator for the entry, with the pages that moved in from the
    // narrow list or else a new page: pages pushed inside the one before go with it.
    auto* paneRow = static_cast<QHBoxLayout*>(_paneArea->layout());
    // The layout gives up its items but not their widgets, so both have to go: the item by delete,
    // the widget later, as the call may come from inside it. The loop also removes the trailing
    // stretch, which would otherwise pile up with each change of entry.
    while (QLayoutItem* item = paneRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto* pane = new QWidget(_paneArea);
    pane->setMaximumWidth(880);
    auto* grid = new QGridLayout(pane);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* nav = new PageNavigator(nullptr, {}, nullptr);
    nav->setObjectName(QStringLiteral("settings-pane-") + selectedKey);
    // Connected before the first page goes in, so that later pushes and pops restyle the current
    // page and set its back button. The navigator is also the context object, so the connection
    // ends with it.
    connect(nav, &PageNavigator::routesChanged, nav, [nav] { paneLook(nav); });
    if (moved.empty()) {
        // Uses the same route name as the narrow list, so a page can cross in either direction,
        // and more than once, and still be matched to its entry.
        nav->push(selected->page(_paneArea), RouteSettings(entryRoute + selectedKey));
    } else {
        nav->adoptRoutes(std::move(moved));
    }
    paneLook(nav);
    auto* marker = new _SettingsPane(nav, pane);
    grid->addWidget(marker, 0, 0);
    auto* close = new IconButton(QStringLiteral("close"), 20, themeColor(palette::muted),
                                 QStringLiteral("Close (Esc)"), pane);
    close->setObjectName(QStringLiteral("settings-close"));
    close->setStyleSheet(QStringLiteral("border-radius: 18px;"));
    connect(close, &IconButton::clicked, this, [this] {
        // Looks for the navigator around the screen, not the pane's own, so the button leaves the
        // settings as a whole instead of going back one page inside the pane.
        if (PageNavigator* outer = PageNavigator::of(this)) outer->maybePop();
    });
    // Shares the grid cell with the pane's content and so floats over its top right corner.
    // raise() further down keeps it above the pages, which would otherwise take its clicks.
    grid->addWidget(close, 0, 0, Qt::AlignTop | Qt::AlignRight);
    grid->setRowStretch(0, 1);
    paneRow->addWidget(pane, 1);
    paneRow->addStretch(0);
    pane->show();
    close->raise();
    _paneNav = nav;
    _shownKey = selectedKey;
}

PageNavigator* SettingsScreen::paneNavigator() const {
    return _paneNav;
}

void SettingsScreen::select(const QString& key) {
    _current = key;
    // Marks the page as the member's own choice, even if the same entry was already on show, so
    // takePaneRoutes() moves it to the narrow form instead of falling back to the list. Set it
    // before rebuild(), which may switch the form.
    _paneChosen = true;
    rebuild();
}

// ---- AccountPage -----------------------------------------------------------------------------

QString roleName(PostRole role) {
    switch (role) {
        case PostRole::owner:
            return QStringLiteral("Owner");
        case PostRole::admin:
            return QStringLiteral("Administrator");
        case PostRole::moderator:
            return QStringLiteral("Moderator");
        case PostRole::everyone:
            // Leaves the switch for the shared return, so a plain member and any value outside the
            // listed roles both read "Member".
            break;
    }
    return QStringLiteral("Member");
}

// Gives no value when there is no status at all, which lets the caller word that case itself.
// Someone away with the text "Lunch" reads "Away · Lunch"; with just one of the two there is no
// separator.
std::optional<QString> statusLine(const std::optional<UserStatus>& status) {
    if (!status || (status->text.isEmpty() && status->emojiName.isEmpty() && !status->away))
        return std::nullopt;
    QStringList parts;
    if (status->away) parts << QStringLiteral("Away");
    if (!status->text.isEmpty()) parts << status->text;
    return parts.join(QStringLiteral(" · "));
}

namespace {

// The guarded pointers are taken by value because the coroutine outlives the click that started
// it, and the page or the state may be gone once the dialog is answered.
QCoro::Task<> signOutFrom(QPointer<QWidget> page, QPointer<AppState> state) {
    ConfirmOptions options;
    options.confirm = QStringLiteral("Sign out");
    options.danger = true;
    QWidget* context = page.data();
    const AskedFrom asked(context);
    const bool yes =
        co_await askConfirm(context, QStringLiteral("Sign out?"),
                            QStringLiteral("Sign out of the Zendrel on this device?"), options);
    // Confirmed is confirmed, whatever became of the page that asked.
    if (!yes || !state) co_return;
    // The root is found through the place noted before the dialog, since the page may no longer
    // exist. The pages are popped first, so none of them is left open over the first one while
    // signing out runs.
    if (PageNavigator* root = PageNavigator::rootOf(asked.get())) root->popUntilFirst();
    co_await state->signOut();
}

// A list entry with a title, a subtitle and a chevron.
QWidget* chevronEntry(const QString& key, const QString& title, const QString& subtitle,
                      std::function<void()> onTap) {
    struct Entry : QWidget {
        std::function<void()> tap;
        using QWidget::QWidget;
        void mouseReleaseEvent(QMouseEvent* e) override {
            // The callback isn't checked for being empty, so chevronEntry() must be given a
            // callable one.
            if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
        }
    };
    auto* entry = new Entry;
    entry->tap = std::move(onTap);
    entry->setObjectName(key);
    entry->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 10, 0, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_text(title, 14.5, palette::text, entry));
    texts->addWidget(_text(subtitle, 12.5, palette::muted, entry));
    row->addLayout(texts, 1);
    row->addWidget(
        new Icon(QStringLiteral("chevron_right"), 22, themeColor(palette::muted), entry));
    return entry;
}

}  // namespace

AccountPage::AccountPage(QWidget* context)
    : _StatePage(QStringLiteral("account-page"), QStringLiteral("Account"), context) {
    reads(aspect::session | aspect::community | aspect::people);
}

// Makes the rows and the button anew on each run but keeps the card as long as what it shows is
// unchanged, so its avatar and badges aren't rebuilt for an unrelated change. Until the snapshot
// names a user with an id above 0, the card is left out and the rows show placeholders.
void AccountPage::rebuild() {
    QList<QWidget*> out;
    const Snapshot* snap = _state.snapshot.get();
    const bool known = snap && snap->me.userId > 0;
    const qint64 me = known ? snap->me.userId : 0;
    QString shows;
    if (known) {
        // Builds a fingerprint of the card's content. Anything newly shown on the card that
        // refreshPeople() doesn't cover has to be added here, or the card goes stale. The line
        // break stands for "no status", as an empty status line is a different case and is drawn
        // differently.
        const std::optional<QString> line = statusLine(_state.statusOf(me));
        QStringList parts{QString::number(me), snap->me.fullName, snap->me.email,
                          line.value_or(QStringLiteral("\n"))};
        if (const auto style = _state.nameStyles.constFind(me); style != _state.nameStyles.cend())
            parts << style->rankKey << style->rankLabel << style->rankColor
                  << style->nameColor.value_or(QString()) << style->nameEffect.value_or(QString());
        for (const MemberBadge& badge : _state.badges.value(me))
            parts << badge.key << badge.label << badge.glyph << badge.description;
        // The separator is a control character that isn't expected in names or labels. Joined
        // without one, "ab" and "c" would look the same as "a" and "bc", and such a change would
        // be missed.
        shows = parts.join(QChar(0x1f));
    }
    if (known && (!_card || shows != _cardShows)) {
        if (_card) _card->deleteLater();
        _cardShows = shows;
        struct Card : QWidget {
            using QWidget::QWidget;
            void paintEvent(QPaintEvent*) override {
                QPainter p(this);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(themeColor(palette::surface, 0.8));
                p.drawRoundedRect(QRectF(rect()), 14, 14);
            }
        };
        auto* card = new Card;
        card->setObjectName(QStringLiteral("account-card"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(16);
        row->addWidget(new PersonAvatar(me, _state, 64, card), 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* names = new QWidget(card);
        auto* flow = new FlowLayout(names, 8, 4);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->addWidget(new StyledName(
            me, snap->me.fullName, _state,
            TextStyle{faceFont(outfitFamilies, 18, QFont::DemiBold), themeColor(palette::text)},
            names));
        if (_state.nameStyles.contains(me))
            flow->addWidget(new RankBadge(_state.nameStyles.value(me), names));
        for (const MemberBadge& badge : _state.badges.value(me))
            flow->addWidget(new BadgeMark(badge, 18, names));
        column->addWidget(names);
        const std::optional<QString> line = statusLine(_state.statusOf(me));
        auto* status = _text(line.value_or(QStringLiteral("No status set")), 12.5,
                             line ? palette::muted : palette::dim, card);
        status->setObjectName(QStringLiteral("account-status"));
        column->addWidget(status);
        auto* email = new QLabel(snap->me.email, card);
        email->setObjectName(QStringLiteral("account-email"));
        monoStyle(11, themeColor(palette::dim)).applyTo(email);
        column->addWidget(email);
        column->addStretch(1);
        row->addLayout(column, 1);
        _card = card;
    }
    if (known && _card) {
        // A kept card still needs this, as its fingerprint covers the texts and styles listed
        // above and not the picture, for example.
        refreshPeople(_card);
        out << _card << _gap(8);
    }
    const auto orDash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("—") : s; };
    out << _row(QStringLiteral("Display name"), orDash(known ? snap->me.fullName : QString()));
    out << _row(QStringLiteral("Email"), orDash(known ? snap->me.email : QString()));
    // Before the snapshot is known this reads "Member", not a dash, since the role falls back on
    // everyone.
    out << _row(QStringLiteral("Role"), roleName(known ? snap->me.role : PostRole::everyone));
    out << chevronEntry(QStringLiteral("open-linked"), QStringLiteral("Linked gaming accounts"),
                        QStringLiteral("Add these before joining a game server."), [this] {
                            if (PageNavigator* nav = PageNavigator::of(this))
                                nav->push(new LinkedAccountsScreen(_state, nav));
                        });
    out << hairline(nullptr) << _gap(16);
    auto* signOut = new QPushButton(QStringLiteral("SIGN OUT"));
    signOut->setObjectName(QStringLiteral("sign-out"));
    signOut->setCursor(Qt::PointingHandCursor);
    signOut->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 10px; padding: 10px 24px; letter-spacing: 2px; }"
                       "QPushButton:hover { background: %4; }")
            .arg(cssColor(themeColor(palette::red, 0.12)), cssColor(themeColor(palette::red)),
                 cssColor(themeColor(palette::red, 0.4)), cssColor(themeColor(palette::red, 0.2))));
    QPointer<QWidget> self(this);
    QPointer<AppState> state(&_state);
    connect(signOut, &QPushButton::clicked, this, [self, state] { signOutFrom(self, state); });
    out << signOut;
    _page->setElements(out);
}

// ---- VoiceSettingsPage ---------------------------------------------------------------------

VoiceSettingsPage::VoiceSettingsPage(QWidget* context)
    : _StatePage(QStringLiteral("voice-page"), QStringLiteral("Voice"), context) {
    reads(aspect::call);
}

void VoiceSettingsPage::rebuild() {
    QList<QWidget*> out;
    if (DesktopState* d = desktop()) {
        _page->setTitle(QStringLiteral("Voice & Push-to-Talk"));
        // The section is made once and put back into the page on each rebuild, so it keeps its own
        // state. The list holds guarded pointers, which turn null if a widget is deleted
        // elsewhere.
        if (_desktopParts.isEmpty())
            _desktopParts << desktopSection(QStringLiteral("voice"), *d, nullptr);
        for (const QPointer<QWidget>& part : std::as_const(_desktopParts)) out << part;
        out << _gap(16);
        out << _text(QStringLiteral("Echo cancellation, noise suppression and automatic gain are "
                                    "always on. Volumes you set for people are kept per person."),
                     12.5, palette::dim);
    } else {
        _page->setTitle(QStringLiteral("Voice"));
        QPointer<AppState> state(&_state);
        out << _switchRow(QStringLiteral("voice-speaker"), QStringLiteral("Use the loudspeaker"),
                          QStringLiteral("Calls start on the loudspeaker rather than the "
                                         "earpiece. You can switch in a call too."),
                          _state.speakerphone, [state](bool on) {
                              if (state) state->setSpeakerphone(on);
                          });
        out << _gap(8);
        out << _text(QStringLiteral("Echo cancellation, noise suppression and automatic gain are "
                                    "always on, as on the desktop. Volumes you set for people are "
                                    "kept per person."),
                     12.5, palette::dim);
    }
    _page->setElements(out);
}

// ---- NotificationsPage -------------------------------------------------------------------

QList<NotifyRow> notifyRows(const AppState& state) {
    QList<NotifyRow> out;
    if (!state.snapshot) return out;
    const Snapshot& snap = *state.snapshot;
    for (const ServerDef& server : state.visibleServers()) {
        const auto id = snap.streamIds.constFind(server.stream.toLower());
        if (id == snap.streamIds.constEnd()) continue;
        out.append(NotifyRow{server.slug, server.name, *id,
                             snap.levels.value(*id, QStringLiteral("all"))});
    }
    return out;
}

namespace {

// Sends the new level and reports back in a toast if the call fails or answers with a message. It
// doesn't touch the segments: they show the level held in the state and change when the page is
// rebuilt.
QCoro::Task<> changeLevel(QWidget* page, AppState& state, qint64 streamId, QString level) {
    auto set = co_await loadFor(page, state.setNotifyLevel(streamId, level));
    // The member may have left the page while the call was under way; there is then no place for a
    // toast, and the page must not be used.
    if (set.gone() || !stillOpen(page)) co_return;
    if (set.failed())
        _toast(page, set.error());
    else if (*set)
        _toast(page, **set);
}

// The three segments All, Mentions and Muted; the current one filled.
QWidget* levelControl(const NotifyRow& row, std::function<void(QString)> choose) {
    auto* control = new QWidget;
    control->setObjectName(QStringLiteral("notify-") + row.slug);
    control->setProperty("level", row.level);
    auto* line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    const QList<std::pair<QString, QString>> segments = {
        {QStringLiteral("all"), QStringLiteral("All")},
        {QStringLiteral("mentions"), QStringLiteral("Mentions")},
        {QStringLiteral("muted"), QStringLiteral("Muted")}};
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const auto& [level, label] = segments[i];
        auto* button = new QPushButton(label, control);
        button->setObjectName(QStringLiteral("notify-") + row.slug + u'-' + level);
        button->setCursor(Qt::PointingHandCursor);
        const bool on = level == row.level;
        // Rounds just the outer corners: the left ones of the first segment, the right ones of the
        // last and none in between. It goes into the style after "border-radius: 0", because a
        // later rule wins.
        const QString radius = i == 0 ? QStringLiteral(
                                            "border-top-left-radius: 16px; "
                                            "border-bottom-left-radius: 16px;")
                               : i == segments.size() - 1 ? QStringLiteral(
                                                                "border-top-right-radius: 16px; "
                                                                "border-bottom-right-radius: 16px;")
                                                          : QString();
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 0; %2"
                           " padding: 7px 18px; background: %3; color: %4; }")
                .arg(cssColor(themeColor(palette::divider)), radius,
                     on ? cssColor(themeColor(palette::accent, 0.18))
                        : QStringLiteral("transparent"),
                     on ? cssColor(themeColor(palette::accent))
                        : cssColor(themeColor(palette::muted))));
        QObject::connect(button, &QPushButton::clicked, control,
                         [choose, level = level] { choose(level); });
        line->addWidget(button);
    }
    line->addStretch(1);
    return control;
}

}  // namespace

NotificationsPage::NotificationsPage(QWidget* context)
    : _StatePage(QStringLiteral("notifications-page"), QStringLiteral("Notifications"), context) {
    reads(aspect::channels);
}

void NotificationsPage::rebuild() {
    QList<QWidget*> out;
    // The sections are made on the first run that has a desktop and reused afterwards. Each
    // heading is added together with its section, so a section that isn't offered leaves no lone
    // heading. If neither is offered the list stays empty and they are asked for again next time.
    if (DesktopState* d = desktop(); d && _desktopParts.isEmpty()) {
        // The status asks the host once, when it is made.
        if (QWidget* status = desktopSection(QStringLiteral("notify-status"), *d, nullptr)) {
            _desktopParts << _sub(QStringLiteral("Desktop")) << status << _gap(20);
        }
        if (QWidget* sound = desktopSection(QStringLiteral("notification-sound"), *d, nullptr)) {
            _desktopParts << _sub(QStringLiteral("Servers")) << sound << hairline(nullptr);
        }
    }
    for (const QPointer<QWidget>& part : std::as_const(_desktopParts)) out << part;
    out << _text(QStringLiteral("Each server's notifications: everything, only @-mentions, or "
                                "muted (muted servers stop counting unread)."),
                 13.5, palette::muted)
        << _gap(12);
    QPointer<QWidget> self(this);
    for (const NotifyRow& row : notifyRows(_state)) {
        auto* name = new QLabel(row.name);
        TextStyle{faceFont(outfitFamilies, 14.5, QFont::Bold), themeColor(palette::text)}.applyTo(
            name);
        out << name << _gap(6);
        const qint64 id = row.streamId;
        out << levelControl(row, [self, this, id](QString level) {
            // The guard is tested before the members are used, as the callback is stored in a
            // widget and reaches the state through this page.
            if (self) changeLevel(self, _state, id, level);
        });
        out << _gap(16);
    }
    _page->setElements(out);
}

// ---- AppearancePage -------------------------------------------------------------------------

AppearancePage::AppearancePage(QWidget* context)
    : _StatePage(QStringLiteral("appearance-page"), QStringLiteral("Appearance"), context) {
    // An empty set, since nothing on this page comes from the app's state.
    reads(Aspects());
}

void AppearancePage::rebuild() {
    QList<QWidget*> out;
    out << _text(QStringLiteral("Jade & gold is the only theme right now. More to come."), 14,
                 palette::text);
    // Made once and kept, so the controls in the window section survive a rebuild. Without a
    // desktop, or if the section isn't offered, the page is just the line of text.
    if (DesktopState* d = desktop(); d && _desktopParts.isEmpty()) {
        if (QWidget* window = desktopSection(QStringLiteral("window"), *d, nullptr))
            _desktopParts << _gap(24) << _sub(QStringLiteral("Window")) << window;
    }
    for (const QPointer<QWidget>& part : std::as_const(_desktopParts)) out << part;
    _page->setElements(out);
}

// ---- AboutSection ---------------------------------------------------------------------------

AboutSection::AboutSection(QWidget* context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("about-section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_sub(QStringLiteral("About this app"), this));
    column->addWidget(_row(QStringLiteral("App"), QStringLiteral("Zendrel"), this));
    column->addWidget(_row(QStringLiteral("Version"), appVersion, this));
    if (DesktopState* d = DesktopScope::maybeOf(context)) {
        if (QWidget* updates = desktopSection(QStringLiteral("updates"), *d, this))
            column->addWidget(updates);
    }
    column->addWidget(_gap(12, this));
    // Follows the order of the table, newest version first, and names each heading after its
    // version, so a version listed twice would give two widgets with the same name.
    for (const ReleaseNotes& release : releaseNotes()) {
        auto* heading = new QLabel(QStringLiteral("What's new in ") + release.version, this);
        heading->setObjectName(QStringLiteral("release-") + release.version);
        TextStyle{faceFont(outfitFamilies, 14, QFont::Bold), themeColor(palette::text)}.applyTo(
            heading);
        column->addWidget(heading);
        for (const QString& note : release.notes) {
            auto* line = _text(QStringLiteral("• ") + note, 13, palette::muted, this);
            line->setContentsMargins(8, 4, 0, 0);
            column->addWidget(line);
        }
        column->addWidget(_gap(10, this));
    }
    auto* welcome = sheetButton(QStringLiteral("open-welcome"),
                                QStringLiteral("Getting started: where things are"), "text", this);
    connect(welcome, &QPushButton::clicked, this, [this] { showWelcome(this); });
    auto* licences = sheetButton(QStringLiteral("open-licences"),
                                 QStringLiteral("Open-source licences"), "text", this);
    connect(licences, &QPushButton::clicked, this, [this] {
        // The navigator is looked up at the click, when the section is in its place, and not while
        // it is being built. If there is none, the click does nothing.
        if (PageNavigator* nav = PageNavigator::of(this)) nav->push(new LicencesPage(nav));
    });
    for (QPushButton* b : {welcome, licences}) {
        auto* line = new QHBoxLayout;
        line->addWidget(b);
        // The stretch keeps each button at its natural width on the left; added straight to the
        // column, it would span the whole page.
        line->addStretch(1);
        column->addLayout(line);
    }
}

}  // namespace zendrel
