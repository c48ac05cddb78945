// Linked gaming accounts: the platform catalogue with the member's entries,
// saved field by field.
#include "ui/community/linked_accounts.h"

#include "data/models.h"
#include "data/text_util.h"
#include "ui/common/mod_sheets.h"
#include "ui/community/games_screen.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

LinkedBadge linkedBadge(const QString& input, const QString& resolved) {
    if (input.isEmpty()) return {QStringLiteral("not linked"), 0xFF4F6259};
    if (!resolved.isEmpty()) return {QStringLiteral("verified"), 0xFF3DFFA0};
    return {QStringLiteral("unverified"), 0xFFD3B15A};
}

QList<std::pair<QString, QString>> changedFields(const QList<LinkPlatform>& catalogue,
                                                 const QHash<QString, LinkedAccount>& platforms,
                                                 const QHash<QString, QString>& texts) {
    QList<std::pair<QString, QString>> out;
    QSet<QString> seen;
    for (const LinkPlatform& p : catalogue) {
        if (seen.contains(p.key)) continue;
        seen.insert(p.key);
        const QString typed = trimWhite(texts.value(p.key));
        if (platforms.value(p.key).input != typed) out.append({p.key, typed});
    }
    return out;
}

QList<std::pair<QString, QString>> changedFields(const QJsonArray& catalogue,
                                                 const QJsonObject& platforms,
                                                 const QHash<QString, QString>& texts) {
    AnswerReader r("identity");
    return changedFields(LinkPlatform::listFromJson(catalogue, r),
                         LinkedAccount::mapFromJson(platforms, r), texts);
}

LinkedAccountsScreen::LinkedAccountsScreen(AppState& state, QWidget* parent)
    : TitledPage(QStringLiteral("Linked gaming accounts"), nullptr, parent), _state(state) {
    setObjectName(QStringLiteral("linked-accounts"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    _status = gamesText(QStringLiteral("Loading your linked accounts…"), 13, palette::muted);
    _status->setObjectName(QStringLiteral("linked-status"));
    _status->setAlignment(Qt::AlignCenter);
    column->addWidget(_status, 1);
    setBody(body);
    _load();
}

QCoro::Task<> LinkedAccountsScreen::_load() {
    auto got = co_await loadFor(this, _state.backend.identity());
    if (got.gone()) co_return;
    if (got) {
        LinkedIdentity identity = LinkedIdentity::fromJson(*got);
        _catalogue = std::move(identity.catalogue);
        _platforms = std::move(identity.platforms);
        for (const LinkPlatform& p : std::as_const(_catalogue)) {
            const QString& key = p.key;
            QLineEdit*& field = _fields[key];
            if (!field) {
                field = new QLineEdit;
                field->setObjectName(QStringLiteral("linked-") + key);
                connect(field, &QLineEdit::textChanged, this, [this] { _changedText(); });
                connect(field, &QLineEdit::returnPressed, this, [this] { _save(); });
            }
            field->setText(_platforms.value(key).input);
        }
        _loading = false;
        build();
    } else {
        const QString text = got.error();
        _loadError = text;
        _loading = false;
        _status->setText(QString());
        auto* failure = new QWidget;
        auto* column = new QVBoxLayout(failure);
        column->addStretch(1);
        QLabel* error = gamesText(text, 13, games::bad);
        error->setObjectName(QStringLiteral("linked-error"));
        error->setAlignment(Qt::AlignCenter);
        column->addWidget(error);
        QLabel* site =
            gamesText(QStringLiteral("You can also manage these on your Zendrel account page."),
                      12.5, palette::muted);
        site->setAlignment(Qt::AlignCenter);
        column->addWidget(site);
        column->addStretch(1);
        setBody(failure);
    }
}

QList<std::pair<QString, QString>> LinkedAccountsScreen::_changed() const {
    QHash<QString, QString> texts;
    for (auto it = _fields.constBegin(); it != _fields.constEnd(); ++it)
        texts.insert(it.key(), it.value()->text());
    return changedFields(_catalogue, _platforms, texts);
}

void LinkedAccountsScreen::build() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 24);
    column->setSpacing(14);
    column->addWidget(gamesText(
        QStringLiteral(
            "Add your game accounts here before joining a game server. Servers check these to let "
            "you in: they no longer hand out linking codes. These are the same fields as your "
            "Zendrel account page on the website, and changes appear in both."),
        13, palette::muted));
    QSet<QString> placed;
    for (const LinkPlatform& p : std::as_const(_catalogue)) {
        if (placed.contains(p.key)) continue;  // one field per key
        placed.insert(p.key);
        column->addWidget(_provider(p));
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    _saveButton =
        sheetButton(QStringLiteral("linked-save"), QStringLiteral("Save changes"), "filled");
    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    row->addWidget(_saveButton);
    _savedText = gamesText(QStringLiteral("Saved."), 13, 0xFF3DFFA0);
    _savedText->setObjectName(QStringLiteral("linked-saved"));
    row->addWidget(_savedText);
    _unsavedText = gamesText(QStringLiteral("Unsaved changes."), 13, palette::muted);
    _unsavedText->setObjectName(QStringLiteral("linked-unsaved"));
    row->addWidget(_unsavedText);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(
        gamesText(QStringLiteral("Clearing a field unlinks that account. Unlinking does not remove "
                                 "any moderation history attached to it."),
                  12.5, palette::dim));
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("linked-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    _list = scroll;
    setBody(scroll);
    refresh();
}

QWidget* LinkedAccountsScreen::_provider(const LinkPlatform& platform) {
    const QString& key = platform.key;
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("linked-block-") + key);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(gamesText(platform.label, 14, palette::text, QFont::DemiBold));
    Block b;
    b.badge = new QLabel;
    b.badge->setObjectName(QStringLiteral("linked-badge-") + key);
    head->addWidget(b.badge);
    head->addStretch(1);
    column->addLayout(head);
    const QString& hint = platform.hint;
    if (!hint.isEmpty()) column->addWidget(gamesText(hint, 12, palette::muted));
    QLineEdit* field = _fields.value(key);
    field->setPlaceholderText(platform.placeholder);
    column->addWidget(field);
    b.error = gamesText(QString(), 12, games::bad);
    b.error->setObjectName(QStringLiteral("linked-error-") + key);
    column->addWidget(b.error);
    b.resolved = new QLabel;
    b.resolved->setObjectName(QStringLiteral("linked-resolved-") + key);
    b.resolved->setTextFormat(Qt::PlainText);
    b.resolved->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    monoStyle(11, QColor::fromRgba(palette::muted)).applyTo(b.resolved);
    column->addWidget(b.resolved);
    _blocks.insert(key, b);
    return block;
}

void LinkedAccountsScreen::_changedText() {
    refresh();
}

void LinkedAccountsScreen::refresh() {
    if (_loading || !_saveButton) return;
    for (auto it = _blocks.constBegin(); it != _blocks.constEnd(); ++it) {
        const QString& key = it.key();
        const Block& b = it.value();
        const LinkedAccount stored = _platforms.value(key);
        const QString& input = stored.input;
        const QString& resolved = stored.resolved;
        const LinkedBadge badge = linkedBadge(input, resolved);
        const QColor c = QColor::fromRgba(badge.color);
        b.badge->setText(badge.word.toUpper());
        b.badge->setProperty("plain", badge.word.toUpper());
        monoStyle(10, c, 1, QFont::DemiBold).applyTo(b.badge);
        b.badge->setStyleSheet(
            QStringLiteral("background: rgba(%1,%2,%3,31); border-radius: 4px; padding: 1px 6px;")
                .arg(c.red())
                .arg(c.green())
                .arg(c.blue()));
        const QString error = _errors.value(key);
        b.error->setText(error);
        b.error->setVisible(!error.isEmpty());
        const bool showResolved = error.isEmpty() && !resolved.isEmpty() && resolved != input;
        b.resolved->setText(showResolved ? resolved : QString());
        b.resolved->setToolTip(resolved);
        b.resolved->setVisible(showResolved);
    }
    const bool unsaved = !_loading && !_changed().isEmpty();
    _saveButton->setText(_saving ? QStringLiteral("Saving…") : QStringLiteral("Save changes"));
    _saveButton->setEnabled(unsaved && !_saving);
    _savedText->setVisible(_saved && !unsaved && !_saving);
    _unsavedText->setVisible(unsaved && !_saving);
}

QCoro::Task<> LinkedAccountsScreen::_save() {
    const QList<std::pair<QString, QString>> changed = _changed();
    if (changed.isEmpty() || _saving) co_return;
    _saving = true;
    _errors.clear();
    _saved = false;
    refresh();
    QJsonObject platforms;
    for (const auto& [key, text] : changed) platforms.insert(key, text);
    // The fields stay open while the save runs: what is typed meanwhile is kept.
    QHash<QString, QString> sent;
    for (auto it = _fields.constBegin(); it != _fields.constEnd(); ++it)
        sent.insert(it.key(), it.value()->text());
    auto got = co_await loadFor(this, _state.backend.saveIdentity(platforms));
    if (got.gone()) co_return;
    if (got) {
        LinkedSaved saved = LinkedSaved::fromJson(*got);
        _errors = std::move(saved.errors);
        _platforms = std::move(saved.platforms);
        _saved = _errors.isEmpty();
        _saving = false;
        for (auto it = _fields.constBegin(); it != _fields.constEnd(); ++it) {
            if (_errors.contains(it.key())) continue;                  // keeps what was typed
            if (it.value()->text() != sent.value(it.key())) continue;  // typed since
            it.value()->setText(_platforms.value(it.key()).input);
        }
    } else {
        _toast(this, got.error());
    }
    _saving = false;
    refresh();
}

}  // namespace zendrel
