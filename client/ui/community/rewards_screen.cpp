#include "ui/community/rewards_screen.h"

#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/community/voucher_gift.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/refresh_gesture.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>

namespace zendrel {

namespace {

struct Rank {
    const char* key;
    QRgb colour;
};

// In order of rarity, the most common first.
constexpr std::array<Rank, 10> rankTable{{
    {"copper", 0xFF9AA3A0},
    {"iron", 0xFF7FD47F},
    {"gold", 0xFF4FC3F7},
    {"lapis", 0xFF3D7BFF},
    {"redstone", 0xFF8C5CFF},
    {"diamond", 0xFFC08CFF},
    {"jester", 0xFFFF7AD9},
    {"consort", 0xFFFF5A5A},
    {"lord_lady", 0xFFFF9A3C},
    {"king_queen", 0xFFFFD54F},
}};

constexpr QRgb unknownRank = 0xFF8AA194;
constexpr QRgb neutralBorder = 0x384E8063;
constexpr int listMargin = 16;

int rankIndex(const QString& key) {
    for (size_t i = 0; i < rankTable.size(); ++i) {
        if (key == QLatin1String(rankTable[i].key)) return int(i);
    }
    return -1;
}

QColor faded(QColor c, qreal alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = faceFont(outfitFamilies, 12.5, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    TextStyle{f, QColor::fromRgba(palette::gold)}.applyTo(label);
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(palette::muted)}.applyTo(label);
    return label;
}

// One rank a crate can give, with its chance: 128 wide, tinted in the rank's colour.
class _OddsChip : public QWidget {
public:
    _OddsChip(const CrateChance& chance, QWidget* parent)
        : QWidget(parent),
          _label(chance.label),
          _percent(fmtNum(QVariant(chance.weight)) + u'%'),
          _colour(rankColour(chance.key)) {
        setObjectName(QStringLiteral("odds-chip"));
        setFixedSize(128, 30);
        setToolTip(_label + QStringLiteral(" · ") + _percent);
    }
    QString percentText() const { return _percent; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        p.fillPath(shape, faded(_colour, 0.10));
        p.save();
        p.setClipPath(shape);
        p.fillRect(QRectF(0, box.height() - 2, box.width(), 2), _colour);
        p.restore();
        const QFont percentFont = faceFont(monoFamilies, 11.5, QFont::DemiBold);
        const qreal percentWidth = QFontMetricsF(percentFont).horizontalAdvance(_percent);
        const QRectF text = box.adjusted(8, 0, -8, -2);
        p.setFont(percentFont);
        p.setPen(_colour);
        p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, _percent);
        const QFont labelFont = faceFont(outfitFamilies, 12.5);
        p.setFont(labelFont);
        p.setPen(QColor::fromRgba(palette::text));
        const qreal room = std::max<qreal>(0, text.width() - percentWidth - 6);
        p.drawText(QRectF(text.left(), text.top(), room, text.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(labelFont).elidedText(_label, Qt::ElideRight, room));
    }

private:
    QString _label;
    QString _percent;
    QColor _colour;
};

// A tier's card: its keys, the buttons that open and preview a crate, and the odds.
class _KeyCard : public QWidget {
public:
    _KeyCard(int tier, QWidget* parent) : QWidget(parent), _tier(tier) {
        const QString t = QString::number(tier);
        setObjectName(QStringLiteral("key-tier-") + t);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(10);

        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(new Icon(QStringLiteral("vpn_key"), 20, tierColour(tier), this));
        auto* name = new ElidedLabel(this, tierName(tier));
        TextStyle{faceFont(outfitFamilies, 15, QFont::Bold), QColor::fromRgba(palette::text)}
            .applyTo(name);
        top->addWidget(name, 1);
        _count = new QLabel(this);
        _count->setObjectName(QStringLiteral("key-count-") + t);
        TextStyle{faceFont(monoFamilies, 14, QFont::Bold), tierColour(tier)}.applyTo(_count);
        top->addWidget(_count);
        column->addLayout(top);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        _open =
            sheetButton(QStringLiteral("open-key-") + t, QStringLiteral("Open"), "filled", this);
        buttons->addWidget(_open);
        _preview =
            sheetButton(QStringLiteral("preview-") + t, QStringLiteral("Preview"), "text", this);
        buttons->addWidget(_preview);
        _oddsToggle =
            sheetButton(QStringLiteral("odds-") + t, QStringLiteral("What's inside"), "text", this);
        buttons->addWidget(_oddsToggle);
        buttons->addStretch();
        column->addLayout(buttons);

        _chips = new QWidget(this);
        _chips->setObjectName(QStringLiteral("odds-chips-") + t);
        _chipFlow = new FlowLayout(_chips, 6, 6);
        _chipFlow->setContentsMargins(0, 0, 0, 0);
        column->addWidget(_chips);
        _chips->hide();
        // Three buttons share a 300 px card.
        _open->setStyleSheet(QStringLiteral("QPushButton { padding: 9px 16px; }"));
        for (QPushButton* b : {_preview, _oddsToggle}) {
            b->setStyleSheet(QStringLiteral("QPushButton { padding: 9px 8px; }"));
        }

        connect(_oddsToggle, &QPushButton::clicked, this, [this] {
            _oddsShown = !_oddsShown;
            renderOdds();
        });
    }

    QPushButton* openButton() const { return _open; }
    QPushButton* previewButton() const { return _preview; }
    bool oddsShown() const { return _oddsShown; }
    void hideOdds() {
        _oddsShown = false;
        renderOdds();
    }

    // The flow of cards asks only for size hints: the card keeps its own
    // height in line with its width and the chips shown.
    void fitHeight() {
        if (width() <= 0) return;
        QLayout* box = layout();
        const int h = box->hasHeightForWidth() ? box->totalHeightForWidth(width())
                                               : box->totalSizeHint().height();
        if (h != height() || minimumHeight() != h) setFixedHeight(h);
    }

    void set(qint64 count, const QList<CrateChance>& odds, bool beingOpened) {
        _countValue = count;
        _count->setText(QStringLiteral("× ") + fmtNum(QVariant(count)));
        _open->setText(beingOpened ? QStringLiteral("Opening…") : QStringLiteral("Open"));
        _open->setEnabled(count >= 1 && !beingOpened);
        _preview->setEnabled(!odds.isEmpty());
        if (odds != _odds) {
            _odds = odds;
            while (QLayoutItem* item = _chipFlow->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const CrateChance& chance : _odds)
                _chipFlow->addWidget(new _OddsChip(chance, _chips));
        }
        renderOdds();
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) fitHeight();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = tierColour(_tier);
        const bool empty = _countValue < 1;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, faded(c, empty ? 0.05 : 0.14));
        fill.setColorAt(1, QColor::fromRgba(palette::surface));
        p.setBrush(fill);
        p.setPen(QPen(empty ? QColor::fromRgba(neutralBorder) : faded(c, 0.6), 1));
        p.drawRoundedRect(box, 12, 12);
    }

private:
    int _tier;
    qint64 _countValue = 0;
    QList<CrateChance> _odds;
    bool _oddsShown = false;
    QLabel* _count;
    QPushButton* _open;
    QPushButton* _preview;
    QPushButton* _oddsToggle;
    QWidget* _chips;
    FlowLayout* _chipFlow;

    void renderOdds() {
        _oddsToggle->setText(_oddsShown ? QStringLiteral("Hide odds")
                                        : QStringLiteral("What's inside"));
        _chips->setVisible(_oddsShown && !_odds.isEmpty());
        fitHeight();
    }
};

// A voucher waiting to be redeemed or given, striped in its rank's colour.
class _VoucherRow : public QWidget {
public:
    _VoucherRow(const RankVoucher& v, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("voucher-") + v.id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 12, 10);
        row->setSpacing(10);
        _icon = new Icon(QStringLiteral("confirmation_number"), 22, rankColour(v.rankKey), this);
        row->addWidget(_icon);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        _title = new ElidedLabel(this, QString());
        _title->setObjectName(QStringLiteral("voucher-title"));
        TextStyle{faceFont(outfitFamilies, 14.5, QFont::DemiBold), QColor::fromRgba(palette::text)}
            .applyTo(_title);
        text->addWidget(_title);
        _subtitle = new ElidedLabel(this, QString());
        _subtitle->setObjectName(QStringLiteral("voucher-subtitle"));
        TextStyle{faceFont(outfitFamilies, 12.5), QColor::fromRgba(palette::muted)}.applyTo(
            _subtitle);
        text->addWidget(_subtitle);
        row->addLayout(text, 1);
        _give = sheetButton(QStringLiteral("give-") + v.id, QStringLiteral("Give"), "text", this);
        row->addWidget(_give);
        _redeem =
            sheetButton(QStringLiteral("redeem-") + v.id, QStringLiteral("Redeem"), "filled", this);
        row->addWidget(_redeem);
        set(v);
    }

    const RankVoucher& voucher() const { return _voucher; }
    QPushButton* giveButton() const { return _give; }
    QPushButton* redeemButton() const { return _redeem; }

    void set(const RankVoucher& v) {
        _voucher = v;
        _icon->setColor(rankColour(v.rankKey));
        _title->setFull(voucherTitle(v));
        const QString sub = voucherSubtitle(v);
        _subtitle->setFull(sub);
        _subtitle->setVisible(!sub.isEmpty());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, QColor::fromRgba(palette::surface));
        p.save();
        p.setClipPath(shape);
        p.fillRect(QRectF(0, 0, 3, height()), rankColour(_voucher.rankKey));
        p.restore();
        p.setPen(QPen(QColor::fromRgba(neutralBorder), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    RankVoucher _voucher;
    Icon* _icon;
    ElidedLabel* _title;
    ElidedLabel* _subtitle;
    QPushButton* _give;
    QPushButton* _redeem;
};

QWidget* supplyRow(const SupplyWaiting& s, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("supply-") + s.slug);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(2, 4, 2, 4);
    row->setSpacing(10);
    row->addWidget(new Icon(QStringLiteral("inventory_2"), 20, QColor::fromRgba(palette::muted), w),
                   0, Qt::AlignTop);
    auto* text = new QLabel(w);
    text->setObjectName(QStringLiteral("supply-text"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setText(QStringLiteral("<b>") + s.server.toHtmlEscaped() + QStringLiteral("</b>") +
                  QStringLiteral(" · ").toHtmlEscaped() + supplyDetail(s).toHtmlEscaped());
    text->setProperty("plain", s.server + QStringLiteral(" · ") + supplyDetail(s));
    TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(palette::text)}.applyTo(text);
    row->addWidget(text, 1);
    return w;
}

}  // namespace

// ---- Ranks and tiers -------------------------------------------------------------------------

QColor rankColour(const QString& rankKey) {
    const int i = rankIndex(rankKey);
    return QColor::fromRgba(i < 0 ? unknownRank : rankTable[size_t(i)].colour);
}

int rankRarity(const QString& rankKey) {
    return std::max(0, rankIndex(rankKey));
}

QString tierNumeral(qint64 tier) {
    static const QStringList numerals{QString(), QStringLiteral("I"), QStringLiteral("II"),
                                      QStringLiteral("III")};
    return numerals.at(tier == 2 || tier == 3 ? tier : 1);
}

QString tierName(qint64 tier) {
    return QStringLiteral("Rank Key ") + tierNumeral(tier);
}

QColor tierColour(qint64 tier) {
    if (tier == 2) return QColor::fromRgba(0xFFB9C6CF);
    if (tier == 3) return QColor::fromRgba(0xFFD3B15A);
    return QColor::fromRgba(0xFFC98A5A);
}

// ---- Texts -----------------------------------------------------------------------------------

QString vouchersHeading(qsizetype count) {
    QString text = QStringLiteral("RANK VOUCHERS");
    if (count > 0) text += QStringLiteral(" (") + QString::number(count) + u')';
    return text;
}

QString voucherTitle(const RankVoucher& voucher) {
    return voucher.label + QStringLiteral(" rank voucher");
}

QString voucherSubtitle(const RankVoucher& voucher) {
    QStringList parts;
    if (voucher.tier) {
        parts << QStringLiteral("From a Rank Key ") +
                     tierNumeral(std::clamp<qint64>(*voucher.tier, 1, 3));
    }
    if (voucher.createdAt > 0) parts << shortDate(voucher.createdAt);
    return parts.join(QStringLiteral(" · "));
}

QString supplyDetail(const SupplyWaiting& supply) {
    QString text = supply.keys == 1 ? QStringLiteral("1 key")
                                    : QString::number(supply.keys) + QStringLiteral(" keys");
    if (supply.fromVotes >= 1) {
        text += QStringLiteral(" (") + QString::number(supply.fromVotes) +
                QStringLiteral(" from voting)");
    }
    return text + QStringLiteral(", handed over next time you join");
}

int keyCardWidth(int windowWidth, int listWidth) {
    return windowWidth >= 600 ? 300 : std::max(0, listWidth);
}

// ---- The page --------------------------------------------------------------------------------

RewardsScreen::RewardsScreen(QWidget* parent)
    : QWidget(parent), _state(AppScope::read(parent)), _platform(ReelPlatform::desktop()) {
    setObjectName(QStringLiteral("rewards-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _views = new QStackedWidget;
    _page = new TitledPage(QStringLiteral("Rewards"), _views, this);
    outer->addWidget(_page);

    // Nothing loaded yet: a spinner in the middle.
    _spinner = new QWidget;
    auto* spin = new QVBoxLayout(_spinner);
    spin->addStretch();
    spin->addWidget(makeSpinner(28, QColor::fromRgba(palette::accent), _spinner), 0,
                    Qt::AlignHCenter);
    spin->addStretch();
    _views->addWidget(_spinner);

    _failure = new QWidget;
    _failure->setObjectName(QStringLiteral("rewards-failure"));
    auto* fail = new QVBoxLayout(_failure);
    fail->setContentsMargins(24, 24, 24, 24);
    fail->addStretch();
    _failureText = note(QString(), _failure);
    _failureText->setObjectName(QStringLiteral("rewards-error"));
    _failureText->setAlignment(Qt::AlignHCenter);
    fail->addWidget(_failureText);
    auto* retry =
        sheetButton(QStringLiteral("rewards-retry"), QStringLiteral("Try again"), "text", _failure);
    connect(retry, &QPushButton::clicked, this, [this] { _reload(); });
    fail->addWidget(retry, 0, Qt::AlignHCenter);
    fail->addStretch();
    _views->addWidget(_failure);

    auto* listPage = new QWidget;
    _listPage = listPage;
    auto* listBox = new QVBoxLayout(listPage);
    listBox->setContentsMargins(0, 0, 0, 0);
    listBox->setSpacing(0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("rewards-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(listMargin, listMargin, listMargin, listMargin + 8);
    column->setSpacing(0);
    column->addWidget(heading(QStringLiteral("RANK KEYS"), content));
    column->addSpacing(4);
    column->addWidget(
        note(QStringLiteral("Earned from achievements, Mini-Games wins and the store. Each opens a "
                            "crate that gives a rank voucher. The odds are the same here as at the "
                            "hub."),
             content));
    column->addSpacing(12);
    _cards = new QWidget(content);
    _cards->setObjectName(QStringLiteral("key-cards"));
    _cardFlow = new FlowLayout(_cards, 10, 10);
    _cardFlow->setContentsMargins(0, 0, 0, 0);
    for (int tier = 1; tier <= 3; ++tier) {
        auto* card = new _KeyCard(tier, _cards);
        connect(card->openButton(), &QPushButton::clicked, this, [this, tier] { _open(tier); });
        connect(card->previewButton(), &QPushButton::clicked, this, [this, tier] {
            _preview(tier, _shown ? _shown->odds.value(tier) : QList<CrateChance>());
        });
        _cardFlow->addWidget(card);
        _keyCards.append(card);
    }
    column->addWidget(_cards);

    column->addSpacing(24);
    _vouchersHeading = heading(vouchersHeading(0), content);
    _vouchersHeading->setObjectName(QStringLiteral("vouchers-heading"));
    column->addWidget(_vouchersHeading);
    column->addSpacing(8);
    _noVouchers =
        note(QStringLiteral("No vouchers waiting. Opening a Rank Key gives one."), content);
    _noVouchers->setObjectName(QStringLiteral("no-vouchers"));
    column->addWidget(_noVouchers);
    _vouchers = new KeyedList(Qt::Vertical, content);
    _vouchers->setObjectName(QStringLiteral("vouchers"));
    _vouchers->boxLayout()->setSpacing(6);
    column->addWidget(_vouchers);

    column->addSpacing(24);
    column->addWidget(heading(QStringLiteral("SUPPLY KEYS WAITING"), content));
    column->addSpacing(8);
    _noSupply =
        note(QStringLiteral("None waiting. Supply Keys from votes and achievements arrive on their "
                            "server."),
             content);
    _noSupply->setObjectName(QStringLiteral("no-supply"));
    column->addWidget(_noSupply);
    _supply = new KeyedList(Qt::Vertical, content);
    _supply->setObjectName(QStringLiteral("supply"));
    _supply->boxLayout()->setSpacing(2);
    column->addWidget(_supply);
    column->addStretch(1);

    _list = clearScrollArea(content, listPage);
    _list->setObjectName(QStringLiteral("rewards-list"));
    _list->viewport()->installEventFilter(this);
    new RefreshGesture(_list, this, [this] { return _reload(); });
    listBox->addWidget(_list, 1);
    _views->addWidget(listPage);

    render();
    _reload();
}

RewardsScreen::~RewardsScreen() = default;

bool RewardsScreen::oddsShown(int tier) const {
    if (tier < 1 || tier > _keyCards.size()) return false;
    return static_cast<const _KeyCard*>(_keyCards.at(tier - 1))->oddsShown();
}

QCoro::Task<> RewardsScreen::_reload() {
    // This request is the current load at once; an older one's answer is dropped.
    _load = Load{_load.number + 1, true, std::nullopt, std::nullopt};
    const quint64 number = _load.number;
    auto got = co_await loadFor(this, _state.backend.rewards());
    if (got.gone() || _load.number != number) co_return;
    _load.pending = false;
    if (got) {
        _load.value = *got;
        _shown = std::move(*got);
        _shownError.reset();
    } else {
        _load.error = got.error();
        _shownError = got.error();
    }
    render();
}

QCoro::Task<> RewardsScreen::_open(int tier) {
    if (_opening) co_return;
    _opening = tier;
    render();
    auto got = co_await loadFor(this, _state.backend.openCrate(tier, newRollId()));
    // The page may be in a window hidden to the tray meanwhile: the reel then
    // waits in it for the member's return, and the opening ends all the same.
    if (got.gone()) co_return;
    if (got) {
        auto* dialog = new CrateOpenDialog(_state, tier, std::move(*got), false, _platform);
        auto closed = co_await loadFor(this, showCrateOpening(this, dialog));
        if (closed.gone()) co_return;
    } else {
        _toast(this, got.error());
    }
    _opening.reset();
    render();
    co_await _reload();
}

QCoro::Task<> RewardsScreen::_preview(int tier, QList<CrateChance> odds) {
    if (odds.isEmpty()) co_return;
    auto* dialog = new CrateOpenDialog(_state, tier, previewOpening(tier, odds), true, _platform);
    co_await showCrateOpening(this, dialog);
}

QCoro::Task<> RewardsScreen::_redeem(RankVoucher voucher) {
    QPointer<RewardsScreen> self(this);
    AppState& state = _state;
    // Where the outcome shows should the page go while the question is up.
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    ConfirmOptions options;
    options.confirm = QStringLiteral("Redeem");
    options.cancel = QStringLiteral("Cancel");
    options.confirmKey = QStringLiteral("redeem-confirm");
    const QString title = QStringLiteral("Redeem ") + voucher.label + u'?';
    const QString body = QStringLiteral("The rank applies across the network straight away.");
    const bool yes = co_await askConfirm(this, title, body, options);
    if (!yes) co_return;
    // A yes is sent even when the page went meanwhile. A window hidden to the
    // tray still gets the toast and the reload, so the used voucher is not
    // listed when the member comes back.
    QString told;
    try {
        const QString rank = co_await state.backend.redeemVoucher(voucher.id);
        told = QStringLiteral("Redeemed. You are now ") + (rank.isEmpty() ? voucher.label : rank) +
               u'.';
    } catch (...) {
        told = friendlyError(std::current_exception());
    }
    toastOutcome(self, layer, told);
    if (self) co_await self->_reload();
}

QCoro::Task<> RewardsScreen::_give(RankVoucher voucher) {
    QPointer<RewardsScreen> self(this);
    AppState& state = _state;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    const std::optional<GiftRecipient> to = co_await askGiftRecipient(this, state, voucher);
    if (!to) co_return;
    // As for a redemption: sent even when the page went, told and reloaded
    // while hidden to the tray.
    QString told;
    try {
        told = giftToast(co_await state.backend.giftVoucher(voucher.id, to->userId), *to);
    } catch (...) {
        told = friendlyError(std::current_exception());
    }
    toastOutcome(self, layer, told);
    if (self) co_await self->_reload();
}

void RewardsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCards();
}

bool RewardsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == _list->viewport()) fitCards();
    return QWidget::eventFilter(watched, event);
}

void RewardsScreen::fitCards() {
    const int listWidth = _list->viewport()->width() - 2 * listMargin;
    const int w = keyCardWidth(window()->width(), listWidth);
    for (QWidget* card : _keyCards) card->setFixedWidth(std::max(0, w));
}

void RewardsScreen::render() {
    if (!_shown && !_shownError) {
        _views->setCurrentWidget(_spinner);
        return;
    }
    if (!_shown || _shownError) {
        if (_views->currentWidget() != _failure) {
            // The cards start again with their odds hidden after a failure.
            for (QWidget* card : _keyCards) static_cast<_KeyCard*>(card)->hideOdds();
        }
        _failureText->setText(_shownError.value_or(QString()));
        _views->setCurrentWidget(_failure);
        return;
    }
    const Rewards& r = *_shown;
    for (int tier = 1; tier <= 3; ++tier) {
        static_cast<_KeyCard*>(_keyCards.at(tier - 1))
            ->set(r.keys.value(tier), r.odds.value(tier), _opening == tier);
    }
    _vouchersHeading->setText(vouchersHeading(r.vouchers.size()));
    _noVouchers->setVisible(r.vouchers.isEmpty());
    _vouchers->sync(
        r.vouchers, [](const RankVoucher& v) { return QStringLiteral("voucher-") + v.id; },
        [this](const RankVoucher& v) -> QWidget* {
            auto* row = new _VoucherRow(v, _vouchers);
            connect(row->giveButton(), &QPushButton::clicked, this,
                    [this, row] { _give(row->voucher()); });
            connect(row->redeemButton(), &QPushButton::clicked, this,
                    [this, row] { _redeem(row->voucher()); });
            return row;
        },
        [](QWidget* w, const RankVoucher& v) { static_cast<_VoucherRow*>(w)->set(v); });
    _noSupply->setVisible(r.supply.isEmpty());
    _supply->sync(
        r.supply,
        [](const SupplyWaiting& s) {
            // Remade when what it says changed; the slug keys it.
            return QStringLiteral("supply-") + s.slug + u'\n' + s.server + u'\n' +
                   QString::number(s.keys) + u'/' + QString::number(s.fromVotes);
        },
        [this](const SupplyWaiting& s) { return supplyRow(s, _supply); },
        [](QWidget*, const SupplyWaiting&) {});
    _views->setCurrentWidget(_listPage);
    fitCards();
}

}  // namespace zendrel
