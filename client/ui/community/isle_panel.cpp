// The Isle panel: commands to the game through the account service, the
// outcome of the latest one at the page's foot.
#include "ui/community/isle_panel.h"

#include "data/models.h"
#include "ui/common/kept_part.h"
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
#include <QJsonArray>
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

QList<QJsonObject> isleObjects(const QJsonValue& v) {
    QList<QJsonObject> out;
    for (const QJsonValue& item : _l(v)) out << _m(item);
    return out;
}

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

// Puts each tile in the holder of its key (its object name), where
// keepOrReplace leaves the tile shown when the fresh one looks the same;
// holders of keys that went away go. Answers the holders in the tiles' order.
QList<QWidget*> keepTiles(QHash<QString, QWidget*>& holders, QWidget* parent,
                          const QList<QWidget*>& tiles) {
    QHash<QString, QWidget*> next;
    next.reserve(tiles.size());
    QList<QWidget*> order;
    order.reserve(tiles.size());
    for (QWidget* tile : tiles) {
        const QString key = tile->objectName();
        if (next.contains(key)) {
            delete tile;
            continue;
        }
        QWidget* holder = holders.take(key);
        if (!holder) {
            holder = new QWidget(parent);
            auto* box = new QVBoxLayout(holder);
            box->setContentsMargins(0, 0, 0, 0);
        }
        auto* box = static_cast<QBoxLayout*>(holder->layout());
        QWidget* shown = box->count() > 0 ? box->itemAt(0)->widget() : nullptr;
        keepOrReplace(box, shown, tile);
        next.insert(key, holder);
        order << holder;
    }
    for (QWidget* gone : std::as_const(holders)) {
        gone->hide();
        gone->deleteLater();
    }
    holders = std::move(next);
    return order;
}

// Empties layout of its items, leaving their widgets where they are.
void takeAll(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
}

}  // namespace

std::optional<IsleStatus> isleStatus(const std::optional<QJsonObject>& answer,
                                     const QString& error) {
    if (!error.isEmpty()) return IsleStatus{error, games::bad, QStringLiteral("isle-error")};
    if (!answer || !flag(answer->value(QLatin1StringView("linked")))) return std::nullopt;
    const QList<QJsonObject> commands = isleObjects(answer->value(QLatin1StringView("commands")));
    if (commands.isEmpty()) return std::nullopt;
    const QJsonObject& last = commands.first();
    const QString state = _s(last.value(QLatin1StringView("state")));
    if (state == QLatin1String("failed")) {
        QString text = _s(last.value(QLatin1StringView("error")));
        if (text.isEmpty()) text = QStringLiteral("The game turned that down.");
        return IsleStatus{text, games::bad, QStringLiteral("isle-last")};
    }
    if (state == QLatin1String("succeeded"))
        return IsleStatus{successText(_s(last.value(QLatin1StringView("verb")))), games::good,
                          QStringLiteral("isle-last")};
    return IsleStatus{QStringLiteral("Working on it…"), games::between,
                      QStringLiteral("isle-last")};
}

qint64 foodWaitMinutes(const QJsonValue& nextAt, qint64 nowMs) {
    const double at = _n(nextAt);
    if (!(at > 0)) return 0;
    return std::max<qint64>(1, qint64(std::ceil((at - double(nowMs)) / 60000.0)));
}

QRgb swatchColor(const QJsonValue& entry) {
    QString text = _s(entry);
    if (text.startsWith(u'#')) text.remove(0, 1);
    bool ok = false;
    const uint rgb = text.toUInt(&ok, 16);
    if (text.isEmpty() || !ok || text.size() > 6) return 0xFF888888;
    return 0xFF000000 | rgb;
}

QString checkoutPath(const QJsonObject& buy) {
    const QString item = _s(buy.value(QLatin1StringView("server_id"))) + u':' +
                         _s(buy.value(QLatin1StringView("sku")));
    // As a URI component: - _ . ! ~ * ' ( ) stay as they are.
    return QStringLiteral("/checkout/?add=") +
           QString::fromLatin1(QUrl::toPercentEncoding(item, "!~*'()"));
}

IslePanelScreen::IslePanelScreen(AppState& state, GameServer server, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _server(std::move(server)) {
    setObjectName(QStringLiteral("isle-screen"));
    reads(Aspects());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _placeholder = gamesText(QStringLiteral("Loading your dinosaurs…"), 13, palette::muted);
    _placeholder->setObjectName(QStringLiteral("isle-placeholder"));
    _placeholder->setAlignment(Qt::AlignCenter);
    column->addWidget(_placeholder, 1);
    _scroll = new _RefreshingScroll(QStringLiteral("isle-panel"), [this] { return _load(); });
    _scroll->hide();
    column->addWidget(_scroll, 1);
    _foot = gamesText(QString(), 13, palette::text);
    _foot->setContentsMargins(16, 10, 16, 10);
    _foot->setStyleSheet(QStringLiteral("background: #04120B;"));
    _foot->hide();
    column->addWidget(_foot);
    _page = new TitledPage(_server.name, body, this);
    outer->addWidget(_page);
    _load();
}

IslePanelScreen::~IslePanelScreen() = default;

QCoro::Task<> IslePanelScreen::_load() {
    _repoll.reset();
    auto got = co_await loadFor(this, _state.backend.isle(_server.id));
    if (got.gone()) co_return;
    if (got) {
        _answer = std::move(*got);
        _error.clear();
        bool moving = false;
        for (const QJsonObject& slot : isleObjects(_answer->value(QLatin1StringView("slots")))) {
            const QString state = _s(slot.value(QLatin1StringView("state")));
            if (state == QLatin1String("storing") || state == QLatin1String("redeeming"))
                moving = true;
        }
        for (const QJsonObject& c : isleObjects(_answer->value(QLatin1StringView("commands")))) {
            const QString state = _s(c.value(QLatin1StringView("state")));
            if (state == QLatin1String("queued") || state == QLatin1String("leased")) moving = true;
        }
        if (moving) _repoll = _state.clock.singleShot(repollMs, [this] { _load(); });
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
    if (_answer && _scroll->viewport()->width() / 190 != _laidOutWidth / 190) requestRebuild();
}

void IslePanelScreen::rebuild() {
    const std::optional<IsleStatus> status = isleStatus(_answer, _answer ? _error : QString());
    if (!_answer) {
        _placeholder->setObjectName(QStringLiteral("isle-placeholder"));
        _placeholder->setText(_error.isEmpty() ? QStringLiteral("Loading your dinosaurs…")
                                               : _error);
        _placeholder->show();
        _scroll->hide();
        _foot->hide();
        return;
    }
    if (!flag(_answer->value(QLatin1StringView("linked")))) {
        _placeholder->setText(QStringLiteral(
            "Link your Steam account in Settings to use the garage, skins and food drops."));
        _placeholder->setObjectName(QStringLiteral("isle-unlinked"));
        _placeholder->show();
        _scroll->hide();
    } else {
        _placeholder->hide();
        _scroll->show();
        _layOut();
    }
    if (status) {
        _foot->setObjectName(status->key);
        _foot->setText(status->text);
        QPalette p = _foot->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(status->color));
        _foot->setPalette(p);
        _foot->show();
    } else {
        _foot->setObjectName(QString());
        _foot->hide();
    }
}

void IslePanelScreen::_layOut() {
    const QJsonObject& a = *_answer;
    const QJsonObject adapter = _m(a.value(QLatin1StringView("adapter")));
    const bool available = flag(adapter.value(QLatin1StringView("available")));
    const QJsonObject caps = _m(adapter.value(QLatin1StringView("capabilities")));
    const auto allowed = [&](const char* cap) {
        return available && flag(caps.value(QLatin1StringView(cap)));
    };
    const QJsonObject perks = _m(a.value(QLatin1StringView("perks")));
    const qint64 wait =
        foodWaitMinutes(perks.value(QLatin1StringView("food_next_at")), _state.clock.nowMs());
    const QString rank = _rankName(a.value(QLatin1StringView("rank")));
    const QJsonValue cooldownValue = perks.value(QLatin1StringView("food_cooldown_minutes"));
    const QString cooldown = cooldownValue.isUndefined() ? QStringLiteral("60") : _s(cooldownValue);

    if (!_content) {
        _content = new QWidget;
        _column = new QVBoxLayout(_content);
        _column->setContentsMargins(16, 14, 16, 24);
        _column->setSpacing(12);
        _slots = new QWidget(_content);
        _slots->setObjectName(QStringLiteral("isle-slots"));
        _slotGrid = new QGridLayout(_slots);
        _slotGrid->setContentsMargins(0, 0, 0, 0);
        _slotGrid->setSpacing(8);
        _skins = new QWidget(_content);
        _skins->setObjectName(QStringLiteral("isle-skins"));
        auto* flow = new FlowLayout(_skins, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        _scroll->replace(_content);
    }
    // Made anew and compared: a part that looks the same stays, with the focus in it.
    QList<QWidget*> parts;
    if (!available) {
        QLabel* off =
            gamesText(QStringLiteral("These controls switch on while the server is online."), 13,
                      palette::gold);
        off->setObjectName(QStringLiteral("isle-offline"));
        parts << off;
    }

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
        QPushButton* prime =
            commandButton(QStringLiteral("isle-prime"), QStringLiteral("Prime me now"),
                          allowed("prime.auto") && !_busy);
        connect(prime, &QPushButton::clicked, this, [this] { _send(QStringLiteral("prime.now")); });
        c->addWidget(prime, 0, Qt::AlignLeft);
        parts << _box(inner, games::panelBorder, QStringLiteral("isle-prime-box"));
    }
    // Food.
    {
        auto* inner = new QWidget;
        auto* c = new QVBoxLayout(inner);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(6);
        c->addWidget(gamesText(QStringLiteral("Food drops"), 14, palette::text, QFont::DemiBold));
        QString text =
            QStringLiteral(
                "Food lands right in front of you, sized to your dinosaur. Each dinosaur you "
                "play can call one every ") +
            cooldown + QStringLiteral(" minutes");
        if (!rank.isEmpty()) text += QStringLiteral(" with your ") + rank + QStringLiteral(" rank");
        text += QStringLiteral("; higher ranks wait less.");
        QLabel* food = gamesText(text, 12.5, palette::muted);
        food->setObjectName(QStringLiteral("isle-food-text"));
        c->addWidget(food);
        QPushButton* drop = commandButton(QStringLiteral("isle-food"),
                                          wait < 1 ? QStringLiteral("Call a food drop")
                                                   : QStringLiteral("Ready in %1 min").arg(wait),
                                          allowed("food.drops") && wait < 1 && !_busy);
        connect(drop, &QPushButton::clicked, this, [this] { _send(QStringLiteral("food.drop")); });
        c->addWidget(drop, 0, Qt::AlignLeft);
        parts << _box(inner, games::panelBorder, QStringLiteral("isle-food-box"));
    }
    // Garage.
    parts << sectionHeading(QStringLiteral("GARAGE"));
    const QString limit = _s(a.value(QLatin1StringView("slot_limit")));
    const QString rest = QStringLiteral(
        " Store at full health. Redeem works from any dinosaur: you become the stored one, and the "
        "one you "
        "were playing takes its slot (a fresh hatchling is let go).");
    QLabel* garage = gamesText(
        (rank.isEmpty() ? QStringLiteral("You have ") + limit + QStringLiteral(" save slots.")
                        : QStringLiteral("Your ") + rank + QStringLiteral(" rank gives you ") +
                              limit + QStringLiteral(" save slots.")) +
            rest,
        12.5, palette::muted);
    garage->setObjectName(QStringLiteral("isle-garage-text"));
    parts << garage;

    QList<QWidget*> tiles;
    for (const QJsonObject& slot : isleObjects(a.value(QLatin1StringView("slots"))))
        tiles << _slot(slot, allowed);
    const QList<QWidget*> slotHolders = keepTiles(_slotHolders, _slots, tiles);
    const int width = std::max(0, _scroll->viewport()->width() - 32);
    _laidOutWidth = _scroll->viewport()->width();
    const int columns = std::max(2, width / 190);
    takeAll(_slotGrid);
    for (int i = 0; i < slotHolders.size(); ++i)
        _slotGrid->addWidget(slotHolders[i], i / columns, i % columns);
    for (int i = 0; i < std::max(columns, _slotGrid->columnCount()); ++i)
        _slotGrid->setColumnStretch(i, i < columns ? 1 : 0);
    parts << _slots;

    const QList<QJsonObject> skins = isleObjects(a.value(QLatin1StringView("skins")));
    if (!skins.isEmpty()) {
        parts << sectionHeading(QStringLiteral("SKINS"));
        parts << gamesText(QStringLiteral("Higher ranks unlock rarer skins. Your skin is "
                                          "painted back on every time you spawn."),
                           12.5, palette::muted);
    }
    QList<QWidget*> cards;
    cards.reserve(skins.size());
    for (const QJsonObject& skin : skins) cards << _skin(skin, allowed("cosmetic.skin"));
    const QList<QWidget*> skinHolders = keepTiles(_skinHolders, _skins, cards);
    QLayout* flow = _skins->layout();
    takeAll(flow);
    for (QWidget* holder : skinHolders) flow->addWidget(holder);
    // The row stays in the column (a part left out would go) and hides when empty.
    parts << _skins;
    keepOrReplaceAll(_column, _content, parts);
    _column->addStretch(1);
    _skins->setVisible(!skins.isEmpty());
}

QWidget* IslePanelScreen::_slot(const QJsonObject& slot,
                                const std::function<bool(const char*)>& allowed) {
    const QString number = _s(slot.value(QLatin1StringView("slot")));
    const QString state = _s(slot.value(QLatin1StringView("state")));
    const bool stored = state == QLatin1String("stored");
    const bool moving = state == QLatin1String("storing") || state == QLatin1String("redeeming");
    auto* inner = new QWidget;
    auto* c = new QVBoxLayout(inner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    QString head = QStringLiteral("SLOT ") + number;
    if (flag(slot.value(QLatin1StringView("over_limit")))) head += QStringLiteral(" · REDEEM ONLY");
    auto* headLabel = new QLabel(head);
    monoStyle(11, QColor::fromRgba(palette::muted), 1).applyTo(headLabel);
    c->addWidget(headLabel);
    QString line;
    if (stored) {
        const QJsonObject dino = _m(slot.value(QLatin1StringView("dinosaur")));
        line = _s(dino.value(QLatin1StringView("species")));
        if (line.isEmpty()) line = QStringLiteral("Dinosaur");
        const QJsonValue growth = dino.value(QLatin1StringView("growth"));
        if (growth.isDouble())
            line += QStringLiteral(" · ") +
                    QString::number(qint64(std::llround(growth.toDouble() * 100))) + u'%';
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
    const bool ok = allowed(stored ? "garage.redeem" : "garage.store") && !moving && !_busy;
    QPushButton* act =
        commandButton(QStringLiteral("isle-slot-act-") + number,
                      stored ? QStringLiteral("Redeem") : QStringLiteral("Store here"), ok);
    const qint64 n = qint64(_n(slot.value(QLatin1StringView("slot"))));
    // The verb follows the button's text, so a kept button sends what it says.
    const QString verb = stored ? QStringLiteral("dino.redeem") : QStringLiteral("dino.store");
    connect(act, &QPushButton::clicked, this, [this, verb, n] { _send(verb, std::nullopt, n); });
    c->addWidget(act);
    return _box(inner, stored ? 0x733DFFA0 : games::panelBorder,
                QStringLiteral("isle-slot-") + number);
}

QWidget* IslePanelScreen::_skin(const QJsonObject& skin, bool allowed) {
    const QString key = _s(skin.value(QLatin1StringView("key")));
    const bool worn = _s(_answer->value(QLatin1StringView("equipped_skin"))) == key;
    const bool available = flag(skin.value(QLatin1StringView("available")));
    auto* inner = new QWidget;
    auto* c = new QVBoxLayout(inner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    QList<QRgb> colors;
    for (const QJsonValue& entry : _l(skin.value(QLatin1StringView("swatch"))))
        colors << swatchColor(entry);
    auto* swatch = new _Swatch(colors);
    swatch->setObjectName(QStringLiteral("isle-swatch-") + key);
    swatch->setProperty("colors", QVariant::fromValue(QList<uint>(colors.begin(), colors.end())));
    // The glow is an effect, which the comparison of kept parts does not see.
    swatch->setProperty("glow", flag(skin.value(QLatin1StringView("glow"))));
    if (flag(skin.value(QLatin1StringView("glow")))) {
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
    QLabel* label = gamesText(_s(skin.value(QLatin1StringView("label"))), 13, labelColor.rgba(),
                              QFont::DemiBold);
    c->addWidget(label);
    auto* tier = new QLabel(_s(skin.value(QLatin1StringView("tier_label"))).toUpper());
    monoStyle(10,
              QColor::fromRgba(
                  rarityColor(_s(skin.value(QLatin1StringView("tier")))).value_or(0xFF8AA194)),
              1)
        .applyTo(tier);
    c->addWidget(tier);
    if (available) {
        QPushButton* apply =
            commandButton(QStringLiteral("isle-apply-") + key,
                          worn ? QStringLiteral("Equipped") : QStringLiteral("Apply"),
                          !worn && allowed && !_busy);
        connect(apply, &QPushButton::clicked, this,
                [this, key] { _send(QStringLiteral("cosmetic.skin"), key, std::nullopt); });
        c->addWidget(apply);
    } else {
        const QString unlock = _s(skin.value(QLatin1StringView("unlock_rank")));
        QLabel* locked = gamesText(unlock.isEmpty() ? QStringLiteral("Locked") : unlock + u'+', 12,
                                   palette::muted);
        locked->setObjectName(QStringLiteral("isle-locked-") + key);
        c->addWidget(locked);
        const QJsonObject buy = _m(skin.value(QLatin1StringView("buy")));
        if (!buy.isEmpty()) {
            QString text = QStringLiteral("Buy");
            if (buy.contains(QLatin1StringView("price")) &&
                !isNone(buy.value(QLatin1StringView("price"))))
                text += QStringLiteral(" $") + _s(buy.value(QLatin1StringView("price")));
            auto* b = new QPushButton(text);
            b->setObjectName(QStringLiteral("isle-buy-") + key);
            b->setCursor(Qt::PointingHandCursor);
            // The text shows the price only: a kept button looks the item up when clicked.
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
    if (!_answer) return;
    for (const QJsonObject& skin : isleObjects(_answer->value(QLatin1StringView("skins")))) {
        if (_s(skin.value(QLatin1StringView("key"))) != key) continue;
        const QJsonObject buy = _m(skin.value(QLatin1StringView("buy")));
        if (!buy.isEmpty()) openSite(this, checkoutPath(buy));
        return;
    }
}

}  // namespace zendrel
