/*
 * Offers built-in and organisation emoji in tabbed, searchable grids and turns a click into an
 * EmojiInfo for the caller. The choice travels as a string key: the cell's click makes its grid
 * emit picked, choose closes the sheet with that key, and pickEmoji, suspended until then, looks
 * the entry up again. Pictures take another path: a cell requests its picture when made, and the
 * grid hands it over once AvatarImages reports it. Tabs, _categoryGrids and pages share one index,
 * with the results page last, so they must be filled in the same order.
 */
#include "ui/common/emoji_picker.h"

#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/common/avatar.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zendrel {

// --- the organisation's emoji ------------------------------------------------------

QString customEmojiUrl(const AppState& state, const QString& id) {
    // Deactivated emoji are found here too, unlike in customEmojiEntries, so an id already in use
    // still gets its picture.
    if (!state.snapshot || id.isEmpty()) return {};
    const auto it = state.snapshot->realmEmoji.constFind(id);
    if (it == state.snapshot->realmEmoji.constEnd()) return {};
    return state.backend.absolute(it->sourceUrl);
}

QImage customEmojiPicture(AppState& state, const QString& url) {
    if (url.isEmpty()) return {};
    return AvatarImages::of(state).request(url);
}

QList<EmojiInfo> customEmojiEntries(const AppState& state) {
    QList<EmojiInfo> out;
    if (!state.snapshot) return out;
    out.reserve(state.snapshot->realmEmoji.size());
    for (const RealmEmoji& e : state.snapshot->realmEmoji) {
        if (e.deactivated) continue;
        EmojiInfo info;
        info.name = e.name;
        info.code = e.id;
        info.type = realmEmojiType();
        // The address stays as the server gave it; _EmojiCell makes it absolute before asking for
        // the picture.
        info.pictureUrl = e.sourceUrl;
        out.append(info);
    }
    // std::sort is not stable, so the code breaks ties: two emoji of the same name keep one order
    // from call to call.
    std::sort(out.begin(), out.end(), [](const EmojiInfo& a, const EmojiInfo& b) {
        return a.name < b.name || (a.name == b.name && a.code < b.code);
    });
    return out;
}

QList<EmojiInfo> searchCustomEmoji(const AppState& state, const QString& query) {
    const QString q = lower(trimWhite(query));
    // Every name contains the empty string, so without this a blank query would return the whole
    // list.
    if (q.isEmpty()) return {};
    QList<EmojiInfo> out = customEmojiEntries(state);
    out.removeIf([&](const EmojiInfo& e) { return !lower(e.name).contains(q); });
    return out;
}

namespace {

constexpr int _maxCell = 46;
constexpr int _inset = 8;

// The colour emoji font first: the text faces have no emoji, and the generic
// fallbacks may draw them in black.
QFont _emojiFont(qreal size) {
    QStringList families{QStringLiteral("Noto Color Emoji")};
    families += outfitFamilies;
    return faceFont(families, size);
}

}  // namespace

// --- cells and grids ---------------------------------------------------------------

namespace {

// The prefix keeps an organisation's emoji apart from a built-in one of the same name; pickEmoji
// splits the key again at that prefix.
QString keyOf(const EmojiInfo& emoji) {
    return emoji.type == realmEmojiType() ? realmEmojiType() + u':' + emoji.code : emoji.name;
}

}  // namespace

_EmojiCell::_EmojiCell(const EmojiInfo& emoji, AppState* state, QWidget* parent)
    : QAbstractButton(parent), _name(emoji.name), _key(keyOf(emoji)) {
    if (emoji.type == realmEmojiType()) {
        setObjectName(QStringLiteral("emoji-custom-") + emoji.code);
        // Until its picture comes, the name stands in.
        _char = u':' + emoji.name + u':';
        if (state && !emoji.pictureUrl.isEmpty()) {
            // The address requested is also the one kept: the grid finds the cells for an arrived
            // picture by comparing this string. Without a state or an address the cell goes on
            // showing its name.
            _url = state->backend.absolute(emoji.pictureUrl);
            _picture = customEmojiPicture(*state, _url);
        }
    } else {
        setObjectName(QStringLiteral("emoji-") + emoji.name);
        _char = emoji.char_();
    }
    setToolTip(u':' + emoji.name + u':');
    setAccessibleName(emoji.name);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches a cell but a click does not move the focus to it, so the search field keeps it
    // while the mouse is used.
    setFocusPolicy(Qt::TabFocus);
}

void _EmojiCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_hovered || isDown() || hasFocus()) {
        QColor tint = QColor::fromRgba(palette::accent);
        tint.setAlpha(isDown() ? 46 : 26);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, tint);
    }
    if (!_picture.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture fits a 30 x 30 box or three quarters of the cell, whichever is smaller, and
        // keeps its proportions: a cell of 46 allows 34.5, so 30 holds; one of 36 allows 27.
        const QSizeF side =
            QSizeF(_picture.size())
                .scaled(QSizeF(30, 30).boundedTo(QSizeF(size()) * 0.75), Qt::KeepAspectRatio);
        p.drawImage(
            QRectF(QPointF((width() - side.width()) / 2, (height() - side.height()) / 2), side),
            _picture);
        return;
    }
    const bool named = !_url.isEmpty() || _char.startsWith(u':');
    p.setFont(named ? faceFont(outfitFamilies, 9) : _emojiFont(26));
    p.setPen(QColor::fromRgba(palette::text));
    p.drawText(rect(), Qt::AlignCenter | (named ? Qt::TextWrapAnywhere : 0), _char);
}

void _EmojiCell::setPicture(const QImage& picture) {
    _picture = picture;
    update();
}

void _EmojiCell::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void _EmojiCell::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

_EmojiGrid::_EmojiGrid(AppState* state, QWidget* parent) : QWidget(parent), _state(state) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A resizable scroll area reads this flag from the size policy of a widget without a layout;
    // without it the grid would get the viewport's height and its lower rows could not be scrolled
    // to.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (state) {
        connect(&AvatarImages::of(*state), &AvatarImages::arrived, this,
                [this](const QString& url) {
                    // The loop goes on after a match, since several cells may show the same
                    // address.
                    for (_EmojiCell* cell : std::as_const(_cells)) {
                        if (cell->pictureUrl() == url)
                            cell->setPicture(AvatarImages::of(*_state).image(url));
                    }
                });
    }
}

// The old cells are deleted at once, so pointers taken earlier from cells() are invalid after this
// call.
void _EmojiGrid::setEmoji(const QList<EmojiInfo>& emoji) {
    qDeleteAll(_cells);
    _cells.clear();
    for (const EmojiInfo& e : emoji) {
        auto* cell = new _EmojiCell(e, _state, this);
        connect(cell, &QAbstractButton::clicked, this,
                [this, key = cell->key()] { Q_EMIT picked(key); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        cell->show();
        _cells.append(cell);
    }
    // New cells need not change the grid's size, so no resize event can be relied on to place
    // them. The height does depend on their number, hence the updateGeometry after it.
    place();
    updateGeometry();
}

QStringList _EmojiGrid::names() const {
    QStringList out;
    for (const _EmojiCell* c : _cells) out.append(c->name());
    return out;
}

namespace {

// Columns and cell size for a width: as many columns as needed to keep cells at most 46.
std::pair<int, qreal> _columns(int width) {
    // The lower bounds keep the divisions valid for a grid with no width yet. A width of 384
    // leaves 368 inside, which makes 8 columns of 46; 385 leaves 369, which needs 9 columns of 41.
    const qreal inner = std::max(1, width - 2 * _inset);
    const int columns = std::max(1, int(std::ceil(inner / _maxCell)));
    return {columns, inner / columns};
}

}  // namespace

int _EmojiGrid::heightForWidth(int width) const {
    const auto [columns, cell] = _columns(width);
    // Rounds up to whole rows: 9 cells in 8 columns give (9 + 7) / 8 = 2 rows. No cells give 0
    // rows, which leaves just the two insets.
    const int rows = (int(_cells.size()) + columns - 1) / columns;
    return int(std::ceil(rows * cell)) + 2 * _inset;
}

QSize _EmojiGrid::sizeHint() const {
    const int w = width() > 0 ? width() : 8 * _maxCell + 2 * _inset;
    return QSize(w, heightForWidth(w));
}

void _EmojiGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void _EmojiGrid::place() {
    const auto [columns, cell] = _columns(width());
    for (int i = 0; i < _cells.size(); ++i) {
        const int row = i / columns;
        const int col = i % columns;
        const QPointF at(_inset + col * cell, _inset + row * cell);
        // Cell sizes may be fractional; rounding outwards leaves no gaps, at the price of
        // neighbours overlapping by a pixel.
        _cells[i]->setGeometry(QRectF(at, QSizeF(cell, cell)).toAlignedRect());
    }
}

// --- the picker --------------------------------------------------------------------

EmojiPicker::EmojiPicker(QWidget* parent, AppState* state)
    : QWidget(parent),
      _state(state),
      _custom(state ? customEmojiEntries(*state) : QList<EmojiInfo>()) {
    setObjectName(QStringLiteral("emoji-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(8);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("emoji-search"));
    _search->setPlaceholderText(QStringLiteral("Search emoji"));
    _search->setStyleSheet(QStringLiteral("QLineEdit { padding: 6px 10px; }"));
    _search->addAction(QIcon(Icon::pixmap(QStringLiteral("search"), 18,
                                          QColor::fromRgba(palette::muted), devicePixelRatioF())),
                       QLineEdit::LeadingPosition);
    connect(_search, &QLineEdit::textChanged, this, &EmojiPicker::setQuery);
    column->addWidget(_search);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("picker-tabs"));
    _tabs->setUsesScrollButtons(true);
    _tabs->setExpanding(false);
    _tabs->setDrawBase(false);
    _tabs->setFont(_emojiFont(20));
    _tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; padding: 6px 10px; border: none;"
                       " border-bottom: 2px solid transparent; }"
                       "QTabBar::tab:selected { border-bottom: 2px solid %1; }")
            .arg(QColor::fromRgba(palette::accent).name()));
    _pages = new QStackedWidget(this);
    // _custom was read once, when the picker was made. Whether it is empty decides if this extra
    // first tab exists, and showTab relies on the same test to shift its index.
    if (!_custom.isEmpty()) {
        const int index = _tabs->addTab(QString());
        _tabs->setTabIcon(
            index, QIcon(Icon::pixmap(QStringLiteral("star"), 22, QColor::fromRgba(palette::muted),
                                      devicePixelRatioF())));
        _tabs->setTabToolTip(index, QStringLiteral("Custom"));
        auto* grid = new _EmojiGrid(_state);
        grid->setObjectName(QStringLiteral("picker-page-custom"));
        _categoryGrids.append(grid);
        _pages->addWidget(scrolling(grid));
    }
    for (const EmojiCategory& category : emojiCategories()) {
        const int index = _tabs->addTab(category.icon);
        _tabs->setTabToolTip(index, category.label);
        auto* grid = new _EmojiGrid(_state);
        grid->setObjectName(QStringLiteral("picker-page-") + category.key);
        _categoryGrids.append(grid);
        _pages->addWidget(scrolling(grid));
    }
    _results = new _EmojiGrid(_state);
    _results->setObjectName(QStringLiteral("picker-results"));
    // Added after the category pages, because setQuery takes the number of category grids as this
    // page's index.
    _pages->addWidget(scrolling(_results));
    connect(_tabs, &QTabBar::currentChanged, this, &EmojiPicker::showTab);
    column->addWidget(_tabs);
    column->addWidget(_pages, 1);
    // The first tab became current while it was being added, before showTab was connected, so its
    // page has to be filled by hand.
    showTab(0);
}

QScrollArea* EmojiPicker::scrolling(_EmojiGrid* grid) {
    connect(grid, &_EmojiGrid::picked, this, &EmojiPicker::choose);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(grid);
    area->viewport()->setAutoFillBackground(false);
    // setWidget switches the grid's background filling on, so this has to come after it.
    grid->setAutoFillBackground(false);
    return area;
}

bool EmojiPicker::searching() const {
    return !trimWhite(_query).isEmpty();
}

int EmojiPicker::currentTab() const {
    return _tabs->currentIndex();
}

QStringList EmojiPicker::resultNames() const {
    return _results->names();
}

void EmojiPicker::setQuery(const QString& text) {
    _query = text;
    // A query of nothing but spaces counts as no search and leaves the tabs in place.
    if (searching()) {
        QList<EmojiInfo> found = _state ? searchCustomEmoji(*_state, _query) : QList<EmojiInfo>();
        found += searchEmoji(_query);
        _results->setEmoji(found);
        _tabs->hide();
        _pages->setCurrentIndex(int(_categoryGrids.size()));
    } else {
        // Drops the cells of the last search. The hidden tab bar has kept its index, so the tab
        // open before the search comes back.
        _results->setEmoji({});
        _tabs->show();
        showTab(_tabs->currentIndex());
    }
}

void EmojiPicker::showTab(int index) {
    // Covers the -1 that a tab bar without a current tab reports.
    if (index < 0 || index >= _categoryGrids.size()) return;
    _EmojiGrid* grid = _categoryGrids[index];
    // A category's cells are made the first time its tab shows.
    if (grid->names().isEmpty()) {
        // With a custom tab, tab 0 gives -1 and so _custom, and tab 1 gives the first built-in
        // category; without one, tab 0 gives that category.
        const int builtIn = index - (_custom.isEmpty() ? 0 : 1);
        grid->setEmoji(builtIn < 0 ? _custom : emojiCategories()[builtIn].emoji);
    }
    // During a search the results page stays in front, even if the current tab changes.
    if (!searching()) _pages->setCurrentIndex(index);
}

QSize EmojiPicker::sizeHint() const {
    const QWidget* w = window();
    // A picker that is its own window has no surrounding height to go by and takes 420; in a
    // window 800 high it asks for 480.
    const int height = w && w != this ? int(w->height() * 0.6) : 420;
    // Room for 8 columns of the largest cell, both grid insets and the layout's side margins of 12
    // each: 368 + 16 + 24 = 408.
    return QSize(8 * _maxCell + 2 * _inset + 24, height);
}

void EmojiPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _search->setFocus();
}

void EmojiPicker::choose(const QString& key) {
    // Listeners hear of the choice before the sheet closes; the key given to closeFrom is what
    // pickEmoji receives as its answer.
    Q_EMIT picked(key);
    OverlayRoute::closeFrom(this, key);
}

QCoro::Task<std::optional<EmojiInfo>> pickEmoji(QWidget* context, AppState* state) {
    // Every call starts afresh: an empty query on the first category.
    const QPointer<AppState> kept(state);
    Answer answer = showSheet(context, new EmojiPicker(nullptr, state), true);
    const QVariant chosen = co_await answer;
    // An invalid variant means that the sheet was dismissed without a choice.
    if (!chosen.isValid()) co_return std::nullopt;
    const QString key = chosen.toString();
    const QString customPrefix = realmEmojiType() + u':';
    if (key.startsWith(customPrefix)) {
        if (!kept) co_return std::nullopt;
        const QString id = key.mid(customPrefix.size());
        // Looks in the state as it is now, not in the picker's list: an emoji removed or
        // deactivated while the sheet was open gives no answer. The key "realm_emoji:17" leads to
        // the entry whose code is "17".
        for (const EmojiInfo& e : customEmojiEntries(*kept)) {
            if (e.code == id) co_return e;
        }
        co_return std::nullopt;
    }
    const EmojiInfo* emoji = emojiByName(key);
    if (!emoji) co_return std::nullopt;
    co_return *emoji;
}

}  // namespace zendrel
