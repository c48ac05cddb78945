/*
 * Starts and stops a screen share, and shows the dialog in which the user picks a source.
 * shareScreenFlow() either stops a running share or awaits SharePicker::pick() and starts a share
 * from its answer. The picker keeps its state in plain fields; showScreens(), select() and _load()
 * change them and call _render(), which brings the widgets into line. _go() closes the dialog with
 * a SharePick, which pick() unpacks. _load() and the flow check the dialog, the desktop state or
 * the calling widget after an await, since these may be gone by then.
 */
#include "ui/voice/share_picker.h"

#include "desktop/desktop_state.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "voice/voice_engine.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <memory>

namespace zendrel {

namespace {

constexpr int _contentWidth = 640;
constexpr int _gapBetween = 10;

// Sources in rows of three, each tile 1.35 times as wide as it is high.
class _TileGrid : public QWidget {
public:
    explicit _TileGrid(QWidget* parent = nullptr) : QWidget(parent) {}
    // Replaces the shown tiles and becomes the owner of the new ones, which arrive without a
    // parent.
    void setTiles(const QList<QWidget*>& tiles) {
        // Later: the tile that was tapped may be the one asking for this.
        for (QWidget* t : _tiles) {
            // deleteLater() leaves the old tile alive until control is back in the event loop, so
            // without hide() it would still be drawn among the new ones.
            t->hide();
            t->deleteLater();
        }
        _tiles = tiles;
        for (QWidget* t : _tiles) {
            // setParent() leaves the widget hidden, and a child added to a visible parent does not
            // appear by itself, so show() has to follow.
            t->setParent(this);
            t->show();
        }
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Tile size follows from the width alone. At 640 wide, w is (640 - 20) / 3 = 206 and h is
    // int(206 / 1.35) = 152. Because the height plays no part, a resize caused by the new minimum
    // height gives the same tiles again. The floor of 30 keeps the sizes positive while the grid
    // is still very narrow.
    void place() {
        const int w = std::max(30, (width() - 2 * _gapBetween) / 3);
        const int h = int(w / 1.35);
        for (qsizetype i = 0; i < _tiles.size(); ++i) {
            const int row = int(i / 3);
            const int col = int(i % 3);
            _tiles[i]->setGeometry(col * (w + _gapBetween), row * (h + _gapBetween), w, h);
        }
        // Adding 2 rounds the division up: 7 tiles give (7 + 2) / 3 = 3 rows, and with 152 high
        // tiles a minimum height of 3 * 152 + 2 * 10 = 476. An empty grid gets 0, as the gap term
        // would otherwise be negative.
        const int rows = int((_tiles.size() + 2) / 3);
        setMinimumHeight(rows > 0 ? rows * h + (rows - 1) * _gapBetween : 0);
    }

    QList<QWidget*> _tiles;
};

// One source: its thumbnail (or a placeholder icon) over its name.
class _SourceTile : public QWidget {
public:
    _SourceTile(const ShareSource& source, bool selected, std::function<void()> tap,
                QWidget* parent)
        : QWidget(parent), _source(source), _selected(selected), _tap(std::move(tap)) {
        setObjectName(QStringLiteral("share-source-") + source.id());
        setCursor(Qt::PointingHandCursor);
        // Bytes that cannot be decoded give a null image, so such a source falls back to the
        // placeholder icon just like one without a thumbnail.
        if (source.thumbnail()) _thumb = QImage::fromData(*source.thumbnail());
    }
    bool selected() const { return _selected; }
    bool hasPicture() const { return !_thumb.isNull(); }

protected:
    // A release outside the tile does nothing, so a press can be abandoned by dragging away. The
    // tap leads through select() to setTiles(), which schedules this very tile for deletion; _tap
    // and the id it captured stay valid until the call has returned.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _tap) {
            _tap();
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 1 so that the 2 wide selection pen, which is centred on the path, fits inside
        // the widget instead of being cut at its edge.
        const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(_selected ? QPen(QColor::fromRgba(palette::accent), 2) : QPen(Qt::NoPen));
        p.setBrush(QColor::fromRgba(palette::surface));
        p.drawRoundedRect(frame, 10, 10);
        const QFont font = faceFont(outfitFamilies, 12.5);
        const QFontMetricsF m(font);
        const QRectF inner = frame.adjusted(8, 8, -8, -8);
        // The picture gets what is left above the name line and a gap of 6. For a 206 x 152 tile
        // the frame is 204 x 150 and the inner area 188 x 134; with a text height of 16 the
        // picture is 188 x 112.
        const QRectF picture(inner.left(), inner.top(), inner.width(),
                             inner.height() - m.height() - 6);
        QPainterPath clip;
        clip.addRoundedRect(picture, 6, 6);
        p.save();
        p.setClipPath(clip);
        if (!_thumb.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Fits the whole thumbnail without cropping. A 1600 x 900 image in a 188 x 112 picture
            // becomes 188 x 105.75, and the dark fill shows in the 3.125 left above and below it.
            const QSizeF fitted = QSizeF(_thumb.size()).scaled(picture.size(), Qt::KeepAspectRatio);
            const QRectF at(picture.center().x() - fitted.width() / 2,
                            picture.center().y() - fitted.height() / 2, fitted.width(),
                            fitted.height());
            p.fillRect(picture, QColor::fromRgba(0xFF0C1A13));
            p.drawImage(at, _thumb);
        } else {
            p.fillRect(picture, QColor::fromRgba(0xFF0C1A13));
            const QPixmap icon =
                Icon::pixmap(_source.isScreen() ? QStringLiteral("desktop_windows")
                                                : QStringLiteral("web_asset"),
                             32, QColor::fromRgba(palette::muted), devicePixelRatioF());
            // 16 is half the icon's size of 32, which centres it; the two numbers have to change
            // together.
            p.drawPixmap(QPointF(picture.center().x() - 16, picture.center().y() - 16), icon);
        }
        // Drops the rounded clip before the name is drawn. The name lies below the picture, so it
        // would be clipped away entirely.
        p.restore();
        p.setFont(font);
        p.setPen(QColor::fromRgba(palette::text));
        const QRectF name(inner.left(), picture.bottom() + 6, inner.width(), m.height());
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(_source.name(), Qt::ElideRight, name.width()));
    }

private:
    ShareSource _source;
    bool _selected;
    std::function<void()> _tap;
    QImage _thumb;
};

QPushButton* _kindButton(const QString& key, const QString& icon, const QString& label,
                         QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(key);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(Icon::pixmap(icon, 18, QColor::fromRgba(palette::text), 2.0));
    return b;
}

}  // namespace

QString shareSoundSubtitle(const std::optional<ShareSource>& selected) {
    if (selected && !selected->isScreen()) return QStringLiteral("That application's own sound.");
    return QStringLiteral(
        "Everything your computer plays, except this call (nobody hears "
        "themselves back).");
}

// ---- SharePicker ---------------------------------------------------------------------------

SharePicker::SharePicker(VoiceEngine& engine, StreamQuality quality, QWidget* parent)
    : QWidget(parent), _engineGuard(&engine), _engine(engine), _quality(quality) {
    // The widgets are built once here, and later changes go through _render(). That call has to
    // stay at the end, because it uses the buttons, the stack, the message, the grid, the subtitle
    // and the Go Live button.
    setObjectName(QStringLiteral("share-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Share your screen"), this);
    title->setObjectName(QStringLiteral("share-picker-title"));
    TextStyle{faceFont(outfitFamilies, 18, QFont::Bold), QColor::fromRgba(palette::text)}.applyTo(
        title);
    column->addWidget(title);

    auto* content = new QWidget(this);
    // A fixed height keeps the dialog from changing size when the spinner, a message or the tiles
    // take turns in the area.
    content->setFixedHeight(420);
    content->setMaximumWidth(_contentWidth);
    // The 48 is the column's left and right margin of 24 each, so the content can reach its full
    // 640 in a dialog 688 wide.
    setMinimumWidth(_contentWidth + 48);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    column->addWidget(content);

    // 1. The kind toggle.
    auto* kinds = new QWidget(content);
    kinds->setObjectName(QStringLiteral("share-kind"));
    auto* kindLine = new QHBoxLayout(kinds);
    kindLine->setContentsMargins(0, 0, 0, 0);
    kindLine->setSpacing(0);
    _screensButton =
        _kindButton(QStringLiteral("share-kind-screens"), QStringLiteral("desktop_windows"),
                    QStringLiteral("Screens"), kinds);
    _appsButton = _kindButton(QStringLiteral("share-kind-apps"), QStringLiteral("web_asset"),
                              QStringLiteral("Applications"), kinds);
    kindLine->addWidget(_screensButton);
    kindLine->addWidget(_appsButton);
    kindLine->addStretch(1);
    connect(_screensButton, &QPushButton::clicked, this, [this] { showScreens(true); });
    connect(_appsButton, &QPushButton::clicked, this, [this] { showScreens(false); });
    inner->addWidget(kinds);

    // 2. The source area.
    _area = new QWidget(content);
    _stack = new QStackedLayout(_area);
    _message = new QLabel(_area);
    _message->setObjectName(QStringLiteral("share-message"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    // The turning arc in the middle of the area while the list loads.
    _spinner = new QWidget(_area);
    _spinner->setObjectName(QStringLiteral("share-loading"));
    auto* spin = new QVBoxLayout(_spinner);
    spin->addWidget(makeSpinner(40, QColor::fromRgba(palette::accent), _spinner), 0,
                    Qt::AlignCenter);
    _grid = new _TileGrid;
    _grid->setObjectName(QStringLiteral("share-grid"));
    auto* scroll = clearScrollArea(_grid, _area);
    // The order of the pages matters: the scroll area is not kept in a field, and _render()
    // selects it by its index, 2.
    _stack->addWidget(_message);
    _stack->addWidget(_spinner);
    _stack->addWidget(scroll);
    inner->addWidget(_area, 1);

    // 3. Sound.
    auto* soundRow = new QWidget(content);
    auto* soundLine = new QVBoxLayout(soundRow);
    soundLine->setContentsMargins(0, 0, 0, 0);
    soundLine->setSpacing(0);
    _soundBox = new QCheckBox(QStringLiteral("Share sound"), soundRow);
    _soundBox->setObjectName(QStringLiteral("share-sound"));
    _soundBox->setChecked(_sound);
    TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::text)}.applyTo(_soundBox);
    // The field, not the box, is what _go() reads. It starts as true and is copied into the box
    // before this connection is made.
    connect(_soundBox, &QCheckBox::toggled, this, [this](bool on) { _sound = on; });
    _soundSubtitle = new QLabel(soundRow);
    _soundSubtitle->setObjectName(QStringLiteral("share-sound-subtitle"));
    _soundSubtitle->setContentsMargins(26, 0, 0, 0);
    TextStyle{faceFont(outfitFamilies, 12.5), QColor::fromRgba(palette::muted)}.applyTo(
        _soundSubtitle);
    soundLine->addWidget(_soundBox);
    soundLine->addWidget(_soundSubtitle);
    inner->addWidget(soundRow);

    // 4. Quality.
    auto* qualityLine =
        new QLabel(QStringLiteral("Quality: ") + _quality.label() +
                       QStringLiteral(" (change it in Settings > Voice & Push-to-Talk)"),
                   content);
    qualityLine->setObjectName(QStringLiteral("share-quality"));
    TextStyle{faceFont(outfitFamilies, 12), QColor::fromRgba(palette::muted)}.applyTo(qualityLine);
    inner->addWidget(qualityLine);

    // 5. Actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("share-cancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1;"
                                         " border: none; padding: 8px 16px; }")
                              .arg(cssColor(QColor::fromRgba(palette::muted))));
    // Closes without a SharePick, which pick() reports as no choice.
    connect(cancel, &QPushButton::clicked, this, [this] { OverlayRoute::closeFrom(this); });
    _goButton = new QPushButton(QStringLiteral("Go Live"), this);
    _goButton->setObjectName(QStringLiteral("share-go"));
    _goButton->setCursor(Qt::PointingHandCursor);
    _goButton->setIcon(
        Icon::pixmap(QStringLiteral("screen_share"), 18, QColor::fromRgba(palette::onAccent), 2.0));
    _goButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                       " padding: 8px 18px; font-weight: 600; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(cssColor(QColor::fromRgba(palette::accent)),
                 cssColor(QColor::fromRgba(palette::onAccent)),
                 cssColor(themeColor(palette::dim, 0.4)),
                 cssColor(QColor::fromRgba(palette::dim))));
    connect(_goButton, &QPushButton::clicked, this, [this] { _go(); });
    actions->addWidget(cancel);
    actions->addWidget(_goButton);
    column->addLayout(actions);

    // A plain child widget does not paint its Window colour unless this is set. In the next line
    // palette() is QWidget's method, while palette::surface names the theme's colours, as name
    // lookup before :: ignores functions.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(palette::surface));
    setPalette(pal);
    _render();
}

// A show event comes again when a hidden dialog reappears. _started keeps the list from being
// loaded twice, which also means that a failed load is not tried again in the same picker.
void SharePicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    _load();
}

// Ends in exactly one of two states, _error or _sources set, unless the engine or the dialog is
// gone. Until then both are empty, which _render() shows as the spinner.
QCoro::Task<> SharePicker::_load() {
    QPointer<VoiceEngine> engine = _engineGuard;
    if (!engine) co_return;
    auto sources = co_await loadFor(this, engine->shareSources());
    // A dialog closed meanwhile drops the list.
    if (sources.gone() || !stillOpen(this)) co_return;
    if (sources.failed()) {
        _error = sources.error();
    } else {
        _sources = std::move(*sources);
        // Preselects the first screen, which matches the kind shown at the start, so Go Live is
        // usable at once. For a list of window A, screen 1, screen 2 this picks screen 1. Without
        // a screen nothing is selected and the button stays disabled.
        for (const ShareSource& s : *_sources) {
            if (s.isScreen()) {
                _selected = s.id();
                break;
            }
        }
    }
    _render();
}

// Changes the filter but not the selection. A screen picked earlier stays selected while the
// applications are listed, so Go Live still refers to it until another tile is tapped.
void SharePicker::showScreens(bool screens) {
    _screens = screens;
    _render();
}

// The id is not checked here. One that is not in the list makes selectedSource() empty, and
// _render() then disables Go Live.
void SharePicker::select(const QString& id) {
    _selected = id;
    _render();
}

// Looks the id up afresh at each call and returns a copy. The result is empty while the list is
// missing, when nothing is selected, or when the id is not in the list. The sound subtitle, the Go
// Live button and _go() all rely on this one answer.
std::optional<ShareSource> SharePicker::selectedSource() const {
    if (!_sources || !_selected) return std::nullopt;
    for (const ShareSource& s : *_sources) {
        if (s.id() == *_selected) return s;
    }
    return std::nullopt;
}

// Derives the look of the dialog from the fields, so it can be called after any change and as
// often as needed.
void SharePicker::_render() {
    const auto kindStyle = [](bool on, bool first) {
        return QStringLiteral(
                   "QPushButton { border: 1px solid %1; %2 padding: 7px 16px;"
                   " background: %3; color: %4; }")
            .arg(cssColor(on ? themeColor(palette::accent, 0.6) : themeColor(palette::divider)),
                 first ? QStringLiteral("border-top-left-radius: 16px; "
                                        "border-bottom-left-radius: 16px;")
                       : QStringLiteral("border-top-right-radius: 16px; "
                                        "border-bottom-right-radius: 16px;"),
                 on ? cssColor(themeColor(palette::accent, 0.18)) : QStringLiteral("transparent"),
                 cssColor(on ? themeColor(palette::accent) : themeColor(palette::muted)));
    };
    // A click on a checkable button flips its check mark, even on the kind that is already active.
    // Setting both from _screens puts that right and keeps exactly one checked.
    _screensButton->setChecked(_screens);
    _appsButton->setChecked(!_screens);
    _screensButton->setStyleSheet(kindStyle(_screens, true));
    _appsButton->setStyleSheet(kindStyle(!_screens, false));

    if (_error) {
        _message->setText(*_error);
        TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::red)}.applyTo(_message);
        _stack->setCurrentWidget(_message);
    } else if (!_sources) {
        _stack->setCurrentWidget(_spinner);
    } else {
        QList<ShareSource> shown;
        for (const ShareSource& s : *_sources) {
            if (s.isScreen() == _screens) shown.append(s);
        }
        if (shown.isEmpty()) {
            _message->setText(_screens ? QStringLiteral("No screens found.")
                                       : QStringLiteral("No windows to share."));
            TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::muted)}.applyTo(
                _message);
            _stack->setCurrentWidget(_message);
        } else {
            // The tiles are made anew at each render, since a tile takes its selected state in the
            // constructor. This also decodes the thumbnails again.
            QList<QWidget*> tiles;
            for (const ShareSource& source : shown) {
                const QString id = source.id();
                tiles << new _SourceTile(
                    source, _selected && *_selected == id, [this, id] { select(id); }, nullptr);
            }
            // The cast is valid because the constructor stores a _TileGrid in _grid. The header
            // has to use QWidget*, as the class is local to this source.
            static_cast<_TileGrid*>(_grid)->setTiles(tiles);
            _stack->setCurrentIndex(2);
        }
    }
    // Runs for the error and loading cases too: no source is found then, so the screen wording is
    // shown and Go Live is disabled.
    _soundSubtitle->setText(shareSoundSubtitle(selectedSource()));
    _goButton->setEnabled(selectedSource().has_value());
}

void SharePicker::_go() {
    const std::optional<ShareSource> source = selectedSource();
    if (!source) return;
    SharePick pick{*source, _sound};
    // The answer travels as a QVariant holding a shared_ptr<SharePick>, a type registered at the
    // end of the header. pick() has to ask for exactly this type, or the choice would be read as a
    // cancel.
    OverlayRoute::closeFrom(this, QVariant::fromValue(std::make_shared<SharePick>(pick)));
}

QCoro::Task<std::optional<SharePick>> SharePicker::pick(QWidget* context, VoiceEngine& engine,
                                                        StreamQuality quality) {
    auto* picker = new SharePicker(engine, quality);
    Answer answer = showDialog(context, picker, QStringLiteral("Close"));
    const QVariant value = co_await answer;
    // A dialog closed without a choice gives a value of another type, which ends here as no pick.
    // The null test below keeps the dereference at the end valid.
    if (!value.canConvert<std::shared_ptr<SharePick>>()) co_return std::nullopt;
    const auto chosen = value.value<std::shared_ptr<SharePick>>();
    if (!chosen) co_return std::nullopt;
    co_return *chosen;
}

// ---- The flow ------------------------------------------------------------------------------

QCoro::Task<> shareScreenFlow(QWidget* context, AppState& state, DesktopState& desktop) {
    // The dialog can stay open for long, and the widget or the desktop state may be destroyed
    // meanwhile. These pointers turn null then, while the plain parameters would dangle, so they
    // are what is used after the await.
    QPointer<QWidget> guard(context);
    QPointer<DesktopState> desk(&desktop);
    // 1, 2.
    if (!state.call || !state.call->engine) co_return;
    if (state.sharingScreen()) {
        co_await state.stopScreenShare();
        co_return;
    }
    // 3.
    const std::optional<SharePick> chosen =
        co_await SharePicker::pick(context, *state.call->engine, desktop.streamQuality);
    if (!chosen || !desk) co_return;
    // 4. The quality as it is now, not as the dialog showed it.
    const StreamQuality quality = desk->streamQuality;
    const QString id = chosen->source.id();
    const std::optional<int> height = quality.height();
    const std::optional<QString> error =
        co_await state.shareScreen(id, chosen->withSound, height, quality.frameRate());
    // An empty error means the share has started. The message needs a live widget to appear on, so
    // it is dropped if the caller has closed by now.
    if (error && stillOpen(guard)) _toast(guard, *error);
}

}  // namespace zendrel
