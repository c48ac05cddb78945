// The Isle panel: commands to the game through the account service, the
// outcome of the latest one at the page's foot.
#include "ui/community/isle_panel.h"

#include "data/models.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/community/games_screen.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace zendrel {

namespace {

constexpr qint64 repollMs = 3000;

QString successText(const QString& verb) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("prime.now"), QStringLiteral("Your dinosaur is prime-eligible.")},
        {QStringLiteral("food.drop"), QStringLiteral("Your food drop landed near you.")},
        {QStringLiteral("dino.store"), QStringLiteral("Your dinosaur was stored.")},
        {QStringLiteral("dino.redeem"), QStringLiteral("Your dinosaur is back in the game.")},
        {QStringLiteral("cosmetic.skin"), QStringLiteral("Your skin was applied.")},
    };
    return texts.value(verb, QStringLiteral("Done."));
}

QPushButton* commandButton(const QString& key, const QString& text, bool enabled) {
    auto* b = new QPushButton(text);
    if (!key.isEmpty()) b->setObjectName(key);
    b->setProperty("kind", QStringLiteral("filled"));
    b->setCursor(Qt::PointingHandCursor);
    b->setEnabled(enabled);
    return b;
}

// The skin's colours as equal blocks.
class _Swatch : public QWidget {
public:
    explicit _Swatch(QList<QRgb> colors) : _colors(std::move(colors)) { setFixedHeight(26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        p.setClipPath(clip);
        if (_colors.isEmpty()) return;
        const qreal w = qreal(width()) / _colors.size();
        for (int i = 0; i < _colors.size(); ++i)
            p.fillRect(QRectF(i * w, 0, w + 0.5, height()), QColor::fromRgb(_colors[i]));
    }

private:
    QList<QRgb> _colors;
};

// Empties layout of its items, leaving their widgets where they are.
void takeAll(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
}

}  // namespace

std::optional<IsleStatus> isleStatus(const std::optional<IsleAnswer>& answer,
                                     const QString& error) {
    if (!error.isEmpty()) return IsleStatus{error, games::bad, QStringLiteral("isle-error")};
    if (!answer || !answer->linked || answer->commands.isEmpty()) return std::nullopt;
    const IsleCommand& last = answer->commands.first();
    if (last.state == QLatin1String("failed")) {
        QString text = last.error;
        if (text.isEmpty()) text = QStringLiteral("The game turned that down.");
        return IsleStatus{text, games::bad, QStringLiteral("isle-last")};
    }
    if (last.state == QLatin1String("succeeded"))
        return IsleStatus{successText(last.verb), games::good, QStringLiteral("isle-last")};
    return IsleStatus{QStringLiteral("Working on it…"), games::between,
                      QStringLiteral("isle-last")};
}

std::optional<IsleStatus> isleStatus(const std::optional<QJsonObject>& answer,
                                     const QString& error) {
    return isleStatus(
        answer ? std::optional<IsleAnswer>(IsleAnswer::fromJson(*answer)) : std::nullopt, error);
}

qint64 foodWaitMinutes(double at, qint64 nowMs) {
    if (!(at > 0)) return 0;
    return std::max<qint64>(1, saturatedWhole(std::ceil((at - double(nowMs)) / 60000.0)));
}

qint64 foodWaitMinutes(const QJsonValue& nextAt, qint64 nowMs) {
    return foodWaitMinutes(_n(nextAt), nowMs);
}

QString checkoutPath(const IsleBuy& buy) {
    const QString item = buy.serverId + u':' + buy.sku;
    // As a URI component: - _ . ! ~ * ' ( ) stay as they are.
    return QStringLiteral("/checkout/?add=") +
           QString::fromLatin1(QUrl::toPercentEncoding(item, "!~*'()"));
}

QString checkoutPath(const QJsonObject& buy) {
    return checkoutPath(IsleBuy::fromJson(buy));
}

IslePanelScreen::IslePanelScreen(AppState& state, GameServer server, QWidget* parent)
    : StateScreen(&state, parent),
      _state(state),
      _server(std::move(server)),
      _frame(std::make_unique<GamePanelFrame>(QStringLiteral("isle-panel"),
                                              QStringLiteral("Loading your dinosaurs…"),
                                              palette::text, [this] { return _load(); })) {
    setObjectName(QStringLiteral("isle-screen"));
    reads(Aspects());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame->placeholder->setObjectName(QStringLiteral("isle-placeholder"));
    _page = new TitledPage(_server.name, _frame->body, this);
    outer->addWidget(_page);
    _load();
}

IslePanelScreen::~IslePanelScreen() = default;

QCoro::Task<> IslePanelScreen::_load() {
    _repoll.reset();
    auto got = co_await loadFor(this, _state.backend.isle(_server.id));
    if (got.gone()) co_return;
    if (got) {
        _model = IsleAnswer::fromJson(*got);
        _answer = std::move(*got);
        _error.clear();
        if (_model->moving()) _repoll = _state.clock.singleShot(repollMs, [this] { _load(); });
    } else {
        _error = got.error();
    }
    requestRebuild();
}

QCoro::Task<> IslePanelScreen::_send(QString verb, std::optional<QString> skin,
                                     std::optional<qint64> slot) {
    if (_busy) co_return;
    _busy = true;
    requestRebuild();
    auto got = co_await loadFor(this, _state.backend.isleCommand(_server.id, verb, skin, slot));
    if (got.gone()) co_return;
    _busy = false;
    if (!got) _error = got.error();
    requestRebuild();
    if (got) co_await _load();
}

void IslePanelScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The slot grid's columns follow the width.
    if (_model && _frame->scroll->viewport()->width() / 190 != _laidOutWidth / 190)
        requestRebuild();
}

void IslePanelScreen::rebuild() {
    const std::optional<IsleStatus> status = isleStatus(_model, _model ? _error : QString());
    QLabel* placeholder = _frame->placeholder;
    if (!_model) {
        placeholder->setObjectName(QStringLiteral("isle-placeholder"));
        _frame->showPlaceholder(_error.isEmpty() ? QStringLiteral("Loading your dinosaurs…")
                                                 : _error);
        return;
    }
    if (!_model->linked) {
        placeholder->setText(QStringLiteral(
            "Link your Steam account in Settings to use the garage, skins and food drops."));
        placeholder->setObjectName(QStringLiteral("isle-unlinked"));
        placeholder->show();
        _frame->scroll->hide();
    } else {
        _frame->showBody();
        _layOut();
    }
    QLabel* foot = _frame->foot;
    if (status) {
        foot->setObjectName(status->key);
        foot->setText(status->text);
        QPalette p = foot->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(status->color));
        foot->setPalette(p);
        foot->show();
    } else {
        foot->setObjectName(QString());
        foot->hide();
    }
}

void IslePanelScreen::_makeParts() {
    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(16, 14, 16, 24);
    column->setSpacing(12);
    _offline = gamesText(QStringLiteral("These controls switch on while the server is online."), 13,
                         palette::gold);
    _offline->setObjectName(QStringLiteral("isle-offline"));
    column->addWidget(_offline);

    // Prime.
    {
        auto* inner = new QWidget;
        auto* c = new QVBoxLayout(inner);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(6);
        c->addWidget(gamesText(QStringLiteral("Auto prime"), 14, palette::text, QFont::DemiBold));
        c->addWidget(gamesText(
            QStringLiteral(
                "Every dinosaur on the server is prime-eligible from the moment it spawns."),
            12.5, palette::muted));
        _prime = commandButton(QStringLiteral("isle-prime"), QStringLiteral("Prime me now"), false);
        connect(_prime, &QPushButton::clicked, this,
                [this] { _send(QStringLiteral("prime.now")); });
        c->addWidget(_prime, 0, Qt::AlignLeft);
        column->addWidget(_box(inner, games::panelBorder, QStringLiteral("isle-prime-box")));
    }
    // Food.
    {
        auto* inner = new QWidget;
        auto* c = new QVBoxLayout(inner);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(6);
        c->addWidget(gamesText(QStringLiteral("Food drops"), 14, palette::text, QFont::DemiBold));
        _foodText = gamesText(QString(), 12.5, palette::muted);
        _foodText->setObjectName(QStringLiteral("isle-food-text"));
        c->addWidget(_foodText);
        _drop = commandButton(QStringLiteral("isle-food"), QString(), false);
        connect(_drop, &QPushButton::clicked, this, [this] { _send(QStringLiteral("food.drop")); });
        c->addWidget(_drop, 0, Qt::AlignLeft);
        column->addWidget(_box(inner, games::panelBorder, QStringLiteral("isle-food-box")));
    }
    // Garage.
    column->addWidget(sectionHeading(QStringLiteral("GARAGE")));
    _garageText = gamesText(QString(), 12.5, palette::muted);
    _garageText->setObjectName(QStringLiteral("isle-garage-text"));
    column->addWidget(_garageText);
    _slots = new QWidget;
    _slots->setObjectName(QStringLiteral("isle-slots"));
    _slotGrid = new QGridLayout(_slots);
    _slotGrid->setContentsMargins(0, 0, 0, 0);
    _slotGrid->setSpacing(8);
    column->addWidget(_slots);
    // Skins.
    _skinsHead = new QWidget;
    auto* skinsHead = new QVBoxLayout(_skinsHead);
    skinsHead->setContentsMargins(0, 0, 0, 0);
    skinsHead->setSpacing(12);
    skinsHead->addWidget(sectionHeading(QStringLiteral("SKINS")));
    skinsHead->addWidget(gamesText(QStringLiteral("Higher ranks unlock rarer skins. Your skin is "
                                                  "painted back on every time you spawn."),
                                   12.5, palette::muted));
    column->addWidget(_skinsHead);
    _skins = new QWidget;
    _skins->setObjectName(QStringLiteral("isle-skins"));
    auto* flow = new FlowLayout(_skins, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_skins);
    column->addStretch(1);
    _frame->scroll->replace(_content);
}

void IslePanelScreen::_layOut() {
    if (!_content) _makeParts();
    const IsleAnswer& a = *_model;
    const qint64 wait = foodWaitMinutes(a.foodNextAt, _state.clock.nowMs());
    const QString& rank = a.rank;

    _offline->setVisible(!a.online);
    _prime->setEnabled(a.allows(QStringLiteral("prime.auto")) && !_busy);

    QString food =
        QStringLiteral(
            "Food lands right in front of you, sized to your dinosaur. Each dinosaur you "
            "play can call one every ") +
        a.foodCooldown + QStringLiteral(" minutes");
    if (!rank.isEmpty()) food += QStringLiteral(" with your ") + rank + QStringLiteral(" rank");
    food += QStringLiteral("; higher ranks wait less.");
    _foodText->setText(food);
    _drop->setText(wait < 1 ? QStringLiteral("Call a food drop")
                            : QStringLiteral("Ready in %1 min").arg(wait));
    _drop->setEnabled(a.allows(QStringLiteral("food.drops")) && wait < 1 && !_busy);

    const QString rest = QStringLiteral(
        " Store at full health. Redeem works from any dinosaur: you become the stored one, and the "
        "one you "
        "were playing takes its slot (a fresh hatchling is let go).");
    _garageText->setText(
        (rank.isEmpty() ? QStringLiteral("You have ") + a.slotLimit + QStringLiteral(" save slots.")
                        : QStringLiteral("Your ") + rank + QStringLiteral(" rank gives you ") +
                              a.slotLimit + QStringLiteral(" save slots.")) +
        rest);

    QList<std::pair<QString, SlotLook>> slotLooks;
    slotLooks.reserve(a.slots.size());
    for (const IsleSlot& slot : a.slots) {
        const bool enabled = a.allows(slot.stored() ? QStringLiteral("garage.redeem")
                                                    : QStringLiteral("garage.store")) &&
                             !slot.moving() && !_busy;
        slotLooks.append({QStringLiteral("isle-slot-") + slot.slot, SlotLook{slot, enabled}});
    }
    const QList<QWidget*> slotHolders = keyedTiles(
        _slotTiles, _slots, slotLooks, [this](const SlotLook& look) { return _slot(look); });
    const int width = std::max(0, _frame->scroll->viewport()->width() - 32);
    _laidOutWidth = _frame->scroll->viewport()->width();
    const int columns = std::max(2, width / 190);
    takeAll(_slotGrid);
    for (int i = 0; i < slotHolders.size(); ++i)
        _slotGrid->addWidget(slotHolders[i], i / columns, i % columns);
    for (int i = 0; i < std::max(columns, _slotGrid->columnCount()); ++i)
        _slotGrid->setColumnStretch(i, i < columns ? 1 : 0);

    const bool skinsAllowed = a.allows(QStringLiteral("cosmetic.skin"));
    QList<std::pair<QString, SkinLook>> skinLooks;
    skinLooks.reserve(a.skins.size());
    for (const IsleSkin& skin : a.skins) {
        skinLooks.append({QStringLiteral("isle-skin-") + skin.key,
                          SkinLook{skin, a.equippedSkin == skin.key, skinsAllowed && !_busy}});
    }
    const QList<QWidget*> skinHolders = keyedTiles(
        _skinTiles, _skins, skinLooks, [this](const SkinLook& look) { return _skin(look); });
    QLayout* flow = _skins->layout();
    takeAll(flow);
    for (QWidget* holder : skinHolders) flow->addWidget(holder);
    _skinsHead->setVisible(!a.skins.isEmpty());
    _skins->setVisible(!a.skins.isEmpty());
}

QWidget* IslePanelScreen::_slot(const SlotLook& look) {
    const IsleSlot& slot = look.slot;
    const QString& number = slot.slot;
    const QString& state = slot.state;
    const bool stored = slot.stored();
    const bool moving = slot.moving();
    auto* inner = new QWidget;
    auto* c = new QVBoxLayout(inner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    QString head = QStringLiteral("SLOT ") + number;
    if (slot.overLimit) head += QStringLiteral(" · REDEEM ONLY");
    auto* headLabel = new QLabel(head);
    monoStyle(11, QColor::fromRgba(palette::muted), 1).applyTo(headLabel);
    c->addWidget(headLabel);
    QString line;
    if (stored) {
        line = slot.species;
        if (line.isEmpty()) line = QStringLiteral("Dinosaur");
        if (slot.growth)
            line += QStringLiteral(" · ") +
                    QString::number(saturatedWhole(std::round(*slot.growth * 100))) + u'%';
    } else if (moving) {
        line = state + QStringLiteral("…");
    } else {
        line = QStringLiteral("Empty");
    }
    auto* what = new QLabel;
    what->setObjectName(QStringLiteral("isle-slot-line-") + number);
    TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(palette::text)}.applyTo(what);
    what->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    what->setText(line);
    what->setProperty("plain", line);
    c->addWidget(what);
    QPushButton* act = commandButton(
        QStringLiteral("isle-slot-act-") + number,
        stored ? QStringLiteral("Redeem") : QStringLiteral("Store here"), look.enabled);
    const qint64 n = slot.number;
    // The verb follows the button's text, so a kept button sends what it says.
    const QString verb = stored ? QStringLiteral("dino.redeem") : QStringLiteral("dino.store");
    connect(act, &QPushButton::clicked, this, [this, verb, n] { _send(verb, std::nullopt, n); });
    c->addWidget(act);
    return _box(inner, stored ? 0x733DFFA0 : games::panelBorder,
                QStringLiteral("isle-slot-") + number);
}

QWidget* IslePanelScreen::_skin(const SkinLook& look) {
    const IsleSkin& skin = look.skin;
    const QString& key = skin.key;
    const bool worn = look.worn;
    const bool available = skin.available;
    auto* inner = new QWidget;
    auto* c = new QVBoxLayout(inner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    const QList<QRgb> colors(skin.swatch.begin(), skin.swatch.end());
    auto* swatch = new _Swatch(colors);
    swatch->setObjectName(QStringLiteral("isle-swatch-") + key);
    swatch->setProperty("colors", QVariant::fromValue(QList<uint>(colors.begin(), colors.end())));
    swatch->setProperty("glow", skin.glow);
    if (skin.glow) {
        auto* glow = new QGraphicsDropShadowEffect;
        glow->setBlurRadius(14);
        glow->setOffset(0, 0);
        glow->setColor(QColor::fromRgba(0x8CB48CFF));
        swatch->setGraphicsEffect(glow);
    }
    // One effect per widget: the dimming goes on a holder around the strip.
    auto* holder = new QWidget;
    auto* holderBox = new QVBoxLayout(holder);
    holderBox->setContentsMargins(0, 0, 0, 0);
    holderBox->addWidget(swatch);
    if (!available) {
        auto* dim = new QGraphicsOpacityEffect;
        dim->setOpacity(0.45);
        holder->setGraphicsEffect(dim);
    }
    c->addWidget(holder);
    QColor labelColor = QColor::fromRgba(palette::text);
    if (!available) labelColor.setAlphaF(0.6f);
    QLabel* label = gamesText(skin.label, 13, labelColor.rgba(), QFont::DemiBold);
    c->addWidget(label);
    auto* tier = new QLabel(skin.tier.label.toUpper());
    monoStyle(10, QColor::fromRgba(rarityShade(skin.tier.key)), 1).applyTo(tier);
    c->addWidget(tier);
    if (available) {
        QPushButton* apply = commandButton(
            QStringLiteral("isle-apply-") + key,
            worn ? QStringLiteral("Equipped") : QStringLiteral("Apply"), !worn && look.enabled);
        connect(apply, &QPushButton::clicked, this,
                [this, key] { _send(QStringLiteral("cosmetic.skin"), key, std::nullopt); });
        c->addWidget(apply);
    } else {
        const QString& unlock = skin.unlockRank;
        QLabel* locked = gamesText(unlock.isEmpty() ? QStringLiteral("Locked") : unlock + u'+', 12,
                                   palette::muted);
        locked->setObjectName(QStringLiteral("isle-locked-") + key);
        c->addWidget(locked);
        if (skin.buy) {
            QString text = QStringLiteral("Buy");
            if (skin.buy->price) text += QStringLiteral(" $") + *skin.buy->price;
            auto* b = new QPushButton(text);
            b->setObjectName(QStringLiteral("isle-buy-") + key);
            b->setCursor(Qt::PointingHandCursor);
            // The item is looked up when clicked, in the answer shown then.
            connect(b, &QPushButton::clicked, this, [this, key] { _buy(key); });
            c->addWidget(b);
        }
    }
    QFrame* card =
        _box(inner, worn ? games::good : games::panelBorder, QStringLiteral("isle-skin-") + key);
    card->setFixedWidth(150);
    return card;
}

void IslePanelScreen::_buy(const QString& key) {
    if (!_model) return;
    for (const IsleSkin& skin : _model->skins) {
        if (skin.key != key) continue;
        if (skin.buy) openSite(this, checkoutPath(*skin.buy));
        return;
    }
}

}  // namespace zendrel
