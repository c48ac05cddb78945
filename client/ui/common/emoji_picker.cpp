#include "ui/common/emoji_picker.h"

#include "data/text_util.h"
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

#include <cmath>

namespace zendrel {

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

_EmojiCell::_EmojiCell(const EmojiInfo& emoji, QWidget* parent)
    : QAbstractButton(parent), _name(emoji.name), _char(emoji.char_()) {
    setObjectName(QStringLiteral("emoji-") + emoji.name);
    setToolTip(u':' + emoji.name + u':');
    setAccessibleName(emoji.name);
    setCursor(Qt::PointingHandCursor);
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
    p.setFont(_emojiFont(26));
    p.setPen(QColor::fromRgba(palette::text));
    p.drawText(rect(), Qt::AlignCenter, _char);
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

_EmojiGrid::_EmojiGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void _EmojiGrid::setEmoji(const QList<EmojiInfo>& emoji) {
    qDeleteAll(_cells);
    _cells.clear();
    for (const EmojiInfo& e : emoji) {
        auto* cell = new _EmojiCell(e, this);
        connect(cell, &QAbstractButton::clicked, this,
                [this, name = e.name] { Q_EMIT picked(name); });
        cell->show();
        _cells.append(cell);
    }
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
    const qreal inner = std::max(1, width - 2 * _inset);
    const int columns = std::max(1, int(std::ceil(inner / _maxCell)));
    return {columns, inner / columns};
}

}  // namespace

int _EmojiGrid::heightForWidth(int width) const {
    const auto [columns, cell] = _columns(width);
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
        _cells[i]->setGeometry(QRectF(at, QSizeF(cell, cell)).toAlignedRect());
    }
}

// --- the picker --------------------------------------------------------------------

EmojiPicker::EmojiPicker(QWidget* parent) : QWidget(parent) {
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
    for (const EmojiCategory& category : emojiCategories()) {
        const int index = _tabs->addTab(category.icon);
        _tabs->setTabToolTip(index, category.label);
        auto* grid = new _EmojiGrid;
        grid->setObjectName(QStringLiteral("picker-page-") + category.key);
        _categoryGrids.append(grid);
        _pages->addWidget(scrolling(grid));
    }
    _results = new _EmojiGrid;
    _results->setObjectName(QStringLiteral("picker-results"));
    _pages->addWidget(scrolling(_results));
    connect(_tabs, &QTabBar::currentChanged, this, &EmojiPicker::showTab);
    column->addWidget(_tabs);
    column->addWidget(_pages, 1);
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
    if (searching()) {
        _results->setEmoji(searchEmoji(_query));
        _tabs->hide();
        _pages->setCurrentIndex(int(_categoryGrids.size()));
    } else {
        _results->setEmoji({});
        _tabs->show();
        showTab(_tabs->currentIndex());
    }
}

void EmojiPicker::showTab(int index) {
    if (index < 0 || index >= _categoryGrids.size()) return;
    _EmojiGrid* grid = _categoryGrids[index];
    // A category's cells are made the first time its tab shows.
    if (grid->names().isEmpty()) grid->setEmoji(emojiCategories()[index].emoji);
    if (!searching()) _pages->setCurrentIndex(index);
}

QSize EmojiPicker::sizeHint() const {
    const QWidget* w = window();
    const int height = w && w != this ? int(w->height() * 0.6) : 420;
    return QSize(8 * _maxCell + 2 * _inset + 24, height);
}

void EmojiPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _search->setFocus();
}

void EmojiPicker::choose(const QString& name) {
    Q_EMIT picked(name);
    OverlayRoute::closeFrom(this, name);
}

QCoro::Task<std::optional<EmojiInfo>> pickEmoji(QWidget* context) {
    // Every call starts afresh: an empty query on the first category.
    Answer answer = showSheet(context, new EmojiPicker, true);
    const QVariant chosen = co_await answer;
    if (!chosen.isValid()) co_return std::nullopt;
    const EmojiInfo* emoji = emojiByName(chosen.toString());
    if (!emoji) co_return std::nullopt;
    co_return *emoji;
}

}  // namespace zendrel
