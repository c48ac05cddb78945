// The games progress box of the achievements page.
#include "ui/community/progress_panel.h"

#include "data/models.h"
#include "ui/common/util.h"
#include "ui/community/games_screen.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

namespace zendrel {

namespace {

QString colored(const QString& text, std::optional<QRgb> color) {
    const QString escaped = text.toHtmlEscaped();
    if (!color) return escaped;
    return QStringLiteral("<span style=\"color:%1\">%2</span>")
        .arg(QColor::fromRgba(*color).name(), escaped);
}

// A label of rich text that also keeps its words as plain text for readers.
QLabel* richLine(const QString& html, const QString& plain, qreal size, QRgb color) {
    QLabel* label = gamesText(QString(), size, color);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setProperty("plain", plain);
    return label;
}

QList<QJsonObject> entryObjects(const QJsonValue& v) {
    QList<QJsonObject> out;
    for (const QJsonValue& item : _l(v)) out << _m(item);
    return out;
}

class _Header : public QWidget {
public:
    std::function<void()> tap;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap) tap();
    }
};

}  // namespace

QString isleProgressLine(const QJsonObject& game) {
    const QList<QJsonObject> stored = entryObjects(game.value(QLatin1StringView("stored")));
    QString line = fmtNum(QVariant(qint64(stored.size()))) + QStringLiteral(" of ") +
                   fmtNum(game.value(QLatin1StringView("slot_limit"))) +
                   QStringLiteral(" garage slots used");
    if (!stored.isEmpty()) {
        QStringList dinos;
        for (const QJsonObject& d : stored) {
            QString one = _s(d.value(QLatin1StringView("species")));
            const QJsonValue growth = d.value(QLatin1StringView("growth"));
            if (growth.isDouble())
                one += u' ' + QString::number(qint64(std::llround(growth.toDouble() * 100))) + u'%';
            dinos << one;
        }
        line += QStringLiteral(": ") + dinos.join(QStringLiteral(", "));
    }
    const QJsonObject skin = _m(game.value(QLatin1StringView("skin")));
    if (!skin.isEmpty())
        line += QStringLiteral(". Skin: ") + _s(skin.value(QLatin1StringView("label")));
    return line + u'.';
}

QString minigamesLine(const QJsonObject& game) {
    const QList<QJsonObject> games = entryObjects(game.value(QLatin1StringView("games")));
    if (games.isEmpty()) return QStringLiteral("No matches yet.");
    QStringList parts;
    for (const QJsonObject& g : games) {
        QString label = _s(g.value(QLatin1StringView("label")));
        if (!g.contains(QLatin1StringView("label"))) label = _s(g.value(QLatin1StringView("game")));
        QString one = label + u' ' + fmtNum(g.value(QLatin1StringView("wins")));
        const QJsonValue rank = g.value(QLatin1StringView("wins_rank"));
        if (!isNone(rank)) one += QStringLiteral(" (#") + _s(rank) + u')';
        parts << one;
    }
    return fmtNum(game.value(QLatin1StringView("wins"))) + QStringLiteral(" wins, ") +
           fmtNum(game.value(QLatin1StringView("kills"))) + QStringLiteral(" kills: ") +
           parts.join(QStringLiteral(", "));
}

ProgressPanel::ProgressPanel(AppState& state, QWidget* parent) : QWidget(parent), _state(state) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    _content = new QVBoxLayout(inner);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(10);
    auto* header = new _Header;
    header->setObjectName(QStringLiteral("progress-toggle"));
    header->setCursor(Qt::PointingHandCursor);
    header->tap = [this] { _toggle(); };
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(sectionHeading(QStringLiteral("YOUR GAMES")));
    row->addStretch(1);
    _toggleText = gamesText(QStringLiteral("Show"), 12.5, palette::muted);
    _toggleText->setObjectName(QStringLiteral("progress-toggle-text"));
    _toggleText->setWordWrap(false);
    row->addWidget(_toggleText);
    _content->addWidget(header);
    outer->addWidget(_box(inner, games::panelBorder, QStringLiteral("progress-panel")));
    render();
}

QCoro::Task<> ProgressPanel::_toggle() {
    _open = !_open;
    render();
    if (!_open || _profile) co_return;
    auto got = co_await loadFor(this, _state.backend.profile());
    if (got.gone()) co_return;
    if (got) {
        _profile = std::move(*got);
        _error.clear();
    } else {
        _error = got.error();
    }
    render();
}

void ProgressPanel::render() {
    _toggleText->setText(_open ? QStringLiteral("Hide") : QStringLiteral("Show"));
    if (_shown) {
        _shown->hide();
        _shown->deleteLater();
        _shown = nullptr;
    }
    if (!_open) return;
    if (!_profile) {
        QLabel* wait = gamesText(_error.isEmpty() ? QStringLiteral("Loading…") : _error, 12.5,
                                 _error.isEmpty() ? palette::muted : games::bad);
        wait->setObjectName(QStringLiteral("progress-wait"));
        _shown = wait;
    } else {
        _shown = _body();
    }
    _content->addWidget(_shown);
}

QWidget* ProgressPanel::_body() const {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("progress-body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const QJsonObject& game : entryObjects(_profile->value(QLatin1StringView("games"))))
        column->addWidget(_game(game));
    const QList<QJsonObject> highlights =
        entryObjects(_profile->value(QLatin1StringView("highlights")));
    if (!highlights.isEmpty()) {
        auto* inner = new QWidget;
        auto* list = new QVBoxLayout(inner);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(4);
        list->addWidget(
            gamesText(QStringLiteral("Recently across the network"), 12.5, palette::muted));
        int i = 0;
        for (const QJsonObject& h : highlights) {
            auto* row = new QHBoxLayout;
            const QString name = _s(h.value(QLatin1StringView("name")));
            const QString title = _s(h.value(QLatin1StringView("title")));
            QLabel* line =
                richLine(colored(name, palette::text) + QStringLiteral(" earned ") +
                             colored(title, palette::gold),
                         name + QStringLiteral(" earned ") + title, 12.5, palette::muted);
            line->setWordWrap(false);
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->setObjectName(QStringLiteral("highlight-") + QString::number(i));
            row->addWidget(line, 1);
            const double at = _n(h.value(QLatin1StringView("at")));
            if (at > 0) {
                QLabel* date = gamesText(shortDate(qint64(at), false), 11.5, palette::dim);
                date->setWordWrap(false);
                date->setObjectName(QStringLiteral("highlight-date-") + QString::number(i));
                row->addWidget(date);
            }
            list->addLayout(row);
            ++i;
        }
        column->addWidget(_box(inner, games::panelBorder, QStringLiteral("progress-highlights")));
    }
    return body;
}

QWidget* ProgressPanel::_game(const QJsonObject& game) const {
    const QString slug = _s(game.value(QLatin1StringView("slug")));
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(
        gamesText(_s(game.value(QLatin1StringView("name"))), 14, palette::text, QFont::DemiBold));
    if (flag(game.value(QLatin1StringView("hidden")))) head->addWidget(staffMark());
    head->addStretch(1);
    if (slug == QLatin1String("dayz")) {
        QLabel* count = gamesText(
            fmtNum(game.value(QLatin1StringView("earned"))) + QStringLiteral(" of ") +
                fmtNum(game.value(QLatin1StringView("total"))) + QStringLiteral(" milestones"),
            12, palette::muted);
        count->setWordWrap(false);
        count->setObjectName(QStringLiteral("progress-milestones"));
        head->addWidget(count);
    }
    column->addLayout(head);

    if (slug == QLatin1String("dayz")) {
        int i = 0;
        for (const QJsonObject& ladder : entryObjects(game.value(QLatin1StringView("ladders")))) {
            auto* rowInner = new QWidget;
            auto* rows = new QVBoxLayout(rowInner);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(4);
            rows->addWidget(
                gamesText(_s(ladder.value(QLatin1StringView("title"))), 13, palette::text));
            const QString label = _s(ladder.value(QLatin1StringView("label")));
            const QString amount = amountText(ladder.value(QLatin1StringView("shown")),
                                              _s(ladder.value(QLatin1StringView("unit"))));
            rows->addWidget(richLine(
                label.toHtmlEscaped() + QStringLiteral(": ") + colored(amount, palette::gold),
                label + QStringLiteral(": ") + amount, 12.5, palette::muted));
            const QJsonObject next = _m(ladder.value(QLatin1StringView("next")));
            if (!next.isEmpty()) {
                rows->addWidget(_bar(_n(ladder.value(QLatin1StringView("progress")))));
                const QString title = _s(next.value(QLatin1StringView("title")));
                const QString rarity = _s(next.value(QLatin1StringView("rarity_label"))).toUpper();
                QLabel* line = richLine(
                    QStringLiteral("Next: ") + title.toHtmlEscaped() + u' ' +
                        colored(rarity, rarityColor(_s(next.value(QLatin1StringView("rarity"))))),
                    QStringLiteral("Next: ") + title + u' ' + rarity, 12, palette::muted);
                line->setObjectName(QStringLiteral("progress-next-") + QString::number(i));
                rows->addWidget(line);
            } else {
                QLabel* all = gamesText(QStringLiteral("All ") +
                                            _s(ladder.value(QLatin1StringView("total"))) +
                                            QStringLiteral(" earned"),
                                        12, games::good);
                all->setObjectName(QStringLiteral("progress-next-") + QString::number(i));
                rows->addWidget(all);
            }
            column->addWidget(_box(rowInner, games::panelBorder,
                                   QStringLiteral("progress-ladder-") + QString::number(i)));
            ++i;
        }
    } else if (slug == QLatin1String("isle")) {
        const QString plain = isleProgressLine(game);
        QString html = plain.toHtmlEscaped();
        const QJsonObject skin = _m(game.value(QLatin1StringView("skin")));
        if (!skin.isEmpty()) {
            const QString label = _s(skin.value(QLatin1StringView("label")));
            const QString tail = QStringLiteral(". Skin: ") + label + u'.';
            html = plain.left(plain.size() - tail.size()).toHtmlEscaped() +
                   QStringLiteral(". Skin: ") +
                   colored(label, rarityColor(_s(skin.value(QLatin1StringView("tier"))))) + u'.';
        }
        QLabel* line = richLine(html, plain, 12.5, palette::muted);
        line->setObjectName(QStringLiteral("progress-isle"));
        column->addWidget(line);
    } else if (slug == QLatin1String("minigames")) {
        QLabel* line = gamesText(minigamesLine(game), 12.5, palette::muted);
        line->setObjectName(QStringLiteral("progress-minigames"));
        column->addWidget(line);
    }
    return _box(inner, games::panelBorder, QStringLiteral("progress-game-") + slug);
}

}  // namespace zendrel
