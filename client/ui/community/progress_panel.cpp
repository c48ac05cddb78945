// The games progress box of the achievements page.
#include "ui/community/progress_panel.h"

#include "data/models.h"
#include "ui/common/util.h"
#include "ui/community/games_screen.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

namespace zendrel {

namespace {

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

QString isleProgressLine(const GameProgress& game) {
    QString line = fmtNum(QVariant(qint64(game.stored.size()))) + QStringLiteral(" of ") +
                   fmtNum(game.slotLimit) + QStringLiteral(" garage slots used");
    if (!game.stored.isEmpty()) {
        QStringList dinos;
        for (const StoredDinosaur& d : game.stored) {
            QString one = d.species;
            if (d.growth)
                one += u' ' + QString::number(saturatedWhole(std::round(*d.growth * 100))) + u'%';
            dinos << one;
        }
        line += QStringLiteral(": ") + dinos.join(QStringLiteral(", "));
    }
    if (game.skin) line += QStringLiteral(". Skin: ") + game.skin->label;
    return line + u'.';
}

QString isleProgressLine(const QJsonObject& game) {
    return isleProgressLine(GameProgress::fromJson(game));
}

QString minigamesLine(const GameProgress& game) {
    if (game.games.isEmpty()) return QStringLiteral("No matches yet.");
    QStringList parts;
    for (const MinigameScore& g : game.games) {
        QString one = g.label + u' ' + fmtNum(g.wins);
        if (g.winsRank) one += QStringLiteral(" (#") + *g.winsRank + u')';
        parts << one;
    }
    return fmtNum(game.wins) + QStringLiteral(" wins, ") + fmtNum(game.kills) +
           QStringLiteral(" kills: ") + parts.join(QStringLiteral(", "));
}

QString minigamesLine(const QJsonObject& game) {
    return minigamesLine(GameProgress::fromJson(game));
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
        _profile = GamesProfile::fromJson(*got);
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
    for (const GameProgress& game : _profile->games) column->addWidget(_game(game));
    const QList<Highlight>& highlights = _profile->highlights;
    if (!highlights.isEmpty()) {
        auto* inner = new QWidget;
        auto* list = new QVBoxLayout(inner);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(4);
        list->addWidget(
            gamesText(QStringLiteral("Recently across the network"), 12.5, palette::muted));
        int i = 0;
        for (const Highlight& h : highlights) {
            auto* row = new QHBoxLayout;
            const QString& name = h.name;
            const QString& title = h.title;
            QLabel* line =
                richLine(coloredText(name, palette::text) + QStringLiteral(" earned ") +
                             coloredText(title, palette::gold),
                         name + QStringLiteral(" earned ") + title, 12.5, palette::muted);
            line->setWordWrap(false);
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->setObjectName(QStringLiteral("highlight-") + QString::number(i));
            row->addWidget(line, 1);
            const double at = h.at;
            if (at > 0) {
                QLabel* date = gamesText(shortDate(saturatedWhole(at), false), 11.5, palette::dim);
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

QWidget* ProgressPanel::_game(const GameProgress& game) const {
    const QString& slug = game.slug;
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(gamesText(game.name, 14, palette::text, QFont::DemiBold));
    if (game.hidden) head->addWidget(staffMark());
    head->addStretch(1);
    if (slug == QLatin1String("dayz")) {
        QLabel* count = gamesText(fmtNum(game.earned) + QStringLiteral(" of ") +
                                      fmtNum(game.total) + QStringLiteral(" milestones"),
                                  12, palette::muted);
        count->setWordWrap(false);
        count->setObjectName(QStringLiteral("progress-milestones"));
        head->addWidget(count);
    }
    column->addLayout(head);

    if (slug == QLatin1String("dayz")) {
        int i = 0;
        for (const ProgressLadder& ladder : game.ladders) {
            auto* rowInner = new QWidget;
            auto* rows = new QVBoxLayout(rowInner);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(4);
            rows->addWidget(gamesText(ladder.title, 13, palette::text));
            const QString& label = ladder.label;
            const QString amount = amountText(ladder.shown, ladder.unit);
            rows->addWidget(richLine(
                label.toHtmlEscaped() + QStringLiteral(": ") + coloredText(amount, palette::gold),
                label + QStringLiteral(": ") + amount, 12.5, palette::muted));
            if (ladder.next) {
                rows->addWidget(_bar(ladder.progress));
                const QString& title = ladder.next->title;
                const QString rarity = ladder.next->rarity.label.toUpper();
                QLabel* line =
                    richLine(QStringLiteral("Next: ") + title.toHtmlEscaped() + u' ' +
                                 coloredText(rarity, rarityColor(ladder.next->rarity.key)),
                             QStringLiteral("Next: ") + title + u' ' + rarity, 12, palette::muted);
                line->setObjectName(QStringLiteral("progress-next-") + QString::number(i));
                rows->addWidget(line);
            } else {
                QLabel* all =
                    gamesText(QStringLiteral("All ") + ladder.total + QStringLiteral(" earned"), 12,
                              games::good);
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
        if (game.skin) {
            const QString& label = game.skin->label;
            const QString tail = QStringLiteral(". Skin: ") + label + u'.';
            html = plain.left(plain.size() - tail.size()).toHtmlEscaped() +
                   QStringLiteral(". Skin: ") + coloredText(label, rarityColor(game.skin->key)) +
                   u'.';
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
