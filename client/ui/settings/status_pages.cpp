/*
 * Two settings pages that let the member edit a copy of their own state and send it on a Save
 * press. StatusPage builds its widgets once in the constructor, fills them on the first rebuild
 * and closes itself after a successful save. NameRankPage loads the cosmetics first, and its
 * rebuild makes the whole page anew from the loaded cosmetics, the current picks and the saving
 * flag, so its changes end in requestRebuild. Both saves are coroutines that copy their values
 * before waiting, and after the wait check that the page still exists before touching its members.
 */
#include "ui/settings/status_pages.h"

#include "data/emoji_data.h"
#include "data/text_util.h"
#include "ui/common/app_scope.h"
#include "ui/common/avatar.h"
#include "ui/common/emoji_picker.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

namespace {}  // namespace

// ---- Status -------------------------------------------------------------------------------

const QList<StatusPreset>& statusPresets() {
    // Built on the first call and kept, so the returned reference stays valid. The emoji name also
    // makes the object name of the preset's button ("preset-car"), and name and code are both sent
    // when the status is saved.
    static const QList<StatusPreset> list = {
        {QStringLiteral("briefcase"), QStringLiteral("1f4bc"), QStringLiteral("Working")},
        {QStringLiteral("video_game"), QStringLiteral("1f3ae"), QStringLiteral("Gaming")},
        {QStringLiteral("books"), QStringLiteral("1f4da"), QStringLiteral("Studying")},
        {QStringLiteral("hamburger"), QStringLiteral("1f354"), QStringLiteral("Eating")},
        {QStringLiteral("sleeping"), QStringLiteral("1f634"), QStringLiteral("AFK / sleeping")},
        {QStringLiteral("car"), QStringLiteral("1f697"), QStringLiteral("Driving")},
    };
    return list;
}

QString _limitStatus(const QString& text) {
    // 59 letters followed by an emoji of two units come out of the field as 60 units ending in a
    // lone high surrogate. That is within the limit, so the length cut alone would keep it;
    // dropping the half leaves 59.
    QString cut = cutUtf16(text, statusMaxLength);
    // The field's own limit may already have cut a pair in half.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

namespace {

// The characters of an emoji code ("1f4bc", code points joined by "-").
QString emojiChars(const QString& code) {
    // Only the code is filled in, as that is the part this conversion is about; the name and type
    // stay at their defaults.
    EmojiInfo info;
    info.code = code;
    return info.char_();
}

}  // namespace

StatusPage::StatusPage(QWidget* context)
    : _StatePage(QStringLiteral("status-page"), QStringLiteral("Status"), context) {
    reads(aspect::people | aspect::session);
    auto* top = new QWidget;
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _emoji = new QPushButton(top);
    _emoji->setObjectName(QStringLiteral("status-emoji"));
    _emoji->setToolTip(QStringLiteral("Emoji"));
    _emoji->setFixedSize(48, 48);
    _emoji->setCursor(Qt::PointingHandCursor);
    _emoji->setStyleSheet(
        QStringLiteral("QPushButton { border-radius: 24px; padding: 0; font-size: 22px; }"));
    connect(_emoji, &QPushButton::clicked, this, [this] { chooseEmoji(); });
    // A custom emoji's picture may come after the button was drawn. The handler redraws when the
    // address that arrived is the one showEmoji last noted, and ignores other pictures arriving
    // through the same signal.
    connect(&AvatarImages::of(_state), &AvatarImages::arrived, this, [this](const QString& url) {
        if (!_pictureUrl.isEmpty() && url == _pictureUrl) showEmoji();
    });
    row->addWidget(_emoji);
    auto* fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(2);
    _field = new QLineEdit(top);
    _field->setObjectName(QStringLiteral("status-text"));
    _field->setPlaceholderText(QStringLiteral("What's happening?"));
    _field->setMaxLength(int(statusMaxLength));
    _counter = new QLabel(top);
    _counter->setObjectName(QStringLiteral("status-counter"));
    _counter->setAlignment(Qt::AlignRight);
    TextStyle{faceFont(outfitFamilies, 11.5), themeColor(palette::dim)}.applyTo(_counter);
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Pasted text is cut by the field itself, which may leave half a pair.
        const QString cut = _limitStatus(text);
        if (cut != text) {
            // setText emits textChanged again with the shortened text, and that inner call sets
            // the counter. Returning here keeps the outer call from writing the old, longer count
            // over it. The second pass finds nothing more to cut, so it ends there.
            _field->setText(cut);
            return;
        }
        _counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(statusMaxLength));
    });
    // An empty field has sent no textChanged yet, so the first count is written by hand.
    _counter->setText(QStringLiteral("0/%1").arg(statusMaxLength));
    fieldColumn->addWidget(_field);
    fieldColumn->addWidget(_counter);
    row->addLayout(fieldColumn, 1);

    auto* picksLabel = _text(QStringLiteral("Quick picks"), 13, palette::muted);
    auto* picks = new QWidget;
    auto* flow = new FlowLayout(picks, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const StatusPreset& preset : statusPresets()) {
        auto* chip = new QPushButton(emojiChars(preset.emojiCode) + u' ' + preset.text, picks);
        chip->setObjectName(QStringLiteral("preset-") + preset.emojiName);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 14px; color: %1;"
                                           " border-radius: 16px; }")
                                .arg(themeColor(palette::text).name()));
        // A preset replaces the emoji and the text but leaves away as it is. The type is emptied,
        // which _save sends as "unicode_emoji"; a type left from an earlier custom emoji would
        // otherwise go out with the preset's code.
        connect(chip, &QPushButton::clicked, this, [this, preset] {
            _emojiName = preset.emojiName;
            _emojiCode = preset.emojiCode;
            _emojiType = QString();
            _field->setText(preset.text);
            showEmoji();
        });
        flow->addWidget(chip);
    }

    auto* awayRow = _switchRow(QStringLiteral("status-away"), QStringLiteral("Away"),
                               QStringLiteral("Show as away to everyone"), false,
                               [this](bool on) { _away = on; });
    // Found by the object name given to _switchRow just above; the two strings must stay the same,
    // since rebuild uses the pointer without a check.
    _awaySwitch = awayRow->findChild<Switch*>(QStringLiteral("status-away"));

    auto* actions = new QWidget;
    auto* line = new QHBoxLayout(actions);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    _saveButton = sheetButton(QStringLiteral("status-save"), QStringLiteral("Save"), "filled");
    _clearButton =
        sheetButton(QStringLiteral("status-clear"), QStringLiteral("Clear status"), "text");
    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(_clearButton, &QPushButton::clicked, this, [this] { _save(true); });
    line->addWidget(_saveButton);
    line->addWidget(_clearButton);
    line->addStretch(1);

    _page->setElements(
        {top, _gap(12), picksLabel, _gap(8), picks, _gap(12), awayRow, _gap(16), actions});
    // Gives the button its placeholder face until the first rebuild fills in the current status.
    showEmoji();
}

void StatusPage::rebuild() {
    if (_filled) return;
    // Filled once from the current status; later changes elsewhere do not
    // overwrite what is being edited.
    _filled = true;
    // 0 stands for no snapshot yet; statusOf is not asked in that case and the form is filled as
    // for no status.
    const qint64 me = _state.snapshot ? _state.snapshot->me.userId : 0;
    const std::optional<UserStatus> status =
        _state.snapshot ? _state.statusOf(me) : std::optional<UserStatus>();
    // Goes through the textChanged handler, so a loaded text is held to the limit and counted like
    // a typed one.
    _field->setText(status ? status->text : QString());
    _emojiName = status ? status->emojiName : QString();
    _emojiCode = status ? status->emojiCode : QString();
    _emojiType = status ? status->reactionType : QString();
    _away = status && status->away;
    _awaySwitch->setChecked(_away);
    showEmoji();
}

// Draws the button from the chosen emoji in one of three ways: a muted face icon when nothing is
// chosen, a picture or ":name:" for a custom emoji, the characters themselves for the rest. It is
// called after each change of the emoji fields.
void StatusPage::showEmoji() {
    if (_emojiCode.isEmpty() && _emojiName.isEmpty()) {
        _emoji->setText(QString());
        _emoji->setIcon(QIcon(Icon::pixmap(QStringLiteral("sentiment_satisfied_alt"), 24,
                                           themeColor(palette::muted), devicePixelRatioF())));
        _emoji->setIconSize(QSize(24, 24));
        return;
    }
    if (_emojiType == realmEmojiType()) {
        // The organisation's own emoji: its picture once it has come, its name until then.
        _pictureUrl = customEmojiUrl(_state, _emojiCode);
        const QImage picture = customEmojiPicture(_state, _pictureUrl);
        if (!picture.isNull()) {
            _emoji->setText(QString());
            _emoji->setIcon(QIcon(QPixmap::fromImage(picture)));
            _emoji->setIconSize(QSize(28, 28));
        } else {
            _emoji->setIcon(QIcon());
            _emoji->setText(u':' + _emojiName + u':');
        }
        return;
    }
    // With no address noted, a picture arriving late for the previous choice no longer matches in
    // the arrived handler.
    _pictureUrl.clear();
    // A button shows its icon and its text side by side, so a leftover picture has to go before
    // the characters are set.
    _emoji->setIcon(QIcon());
    _emoji->setText(emojiChars(_emojiCode));
}

QCoro::Task<> StatusPage::chooseEmoji() {
    auto got = co_await loadFor(this, pickEmoji(this, &_state));
    // Two layers are checked: whether the wait gave a result at all, and whether that result holds
    // an emoji. Without both, the earlier choice stands and no member is touched.
    if (!got || !*got) co_return;
    const std::optional<EmojiInfo>& picked = *got;
    _emojiName = picked->name;
    _emojiCode = picked->code;
    _emojiType = picked->type;
    showEmoji();
}

void StatusPage::setSaving(bool saving) {
    _saving = saving;
    _saveButton->setEnabled(!saving);
    _clearButton->setEnabled(!saving);
}

// Sends the form, or with clear an empty status, and closes the page on success. The fields are
// not changed by clearing, so after a failed clear the member still has what they typed.
QCoro::Task<> StatusPage::_save(bool clear) {
    // A second press (a double click) while one save runs sends nothing.
    if (_saving) co_return;
    setSaving(true);
    const bool away = _away;
    const QString code = _emojiCode;
    const QString name = _emojiName;
    // Presets, and a form filled from no status, leave the type empty; the request needs a named
    // one.
    const QString type = _emojiType.isEmpty() ? QStringLiteral("unicode_emoji") : _emojiType;
    // Spaces at the ends are dropped here and not in the field, so the counter may show more than
    // is sent: " Gaming " counts 8 and goes out as 6 units.
    const QString text = trimWhite(_field->text());
    // Made before the wait: a choice between tasks inside it would be gone too early.
    auto saving = clear ? _state.setMyStatus() : _state.setMyStatus(away, code, name, text, type);
    auto saved = co_await loadFor(this, std::move(saving));
    // Must come before setSaving, which uses the page's buttons; once the page is gone they are
    // gone with it.
    if (saved.gone()) co_return;
    setSaving(false);
    if (!stillOpen(this)) co_return;
    // An error can come in two ways: the task itself failed, or it finished and returned an error
    // text. An empty optional means the status was saved.
    const std::optional<QString> error =
        saved.failed() ? std::optional<QString>(saved.error()) : *saved;
    if (error) {
        _toast(this, *error);
        co_return;
    }
    if (PageNavigator* nav = PageNavigator::of(this)) {
        // Removes the route that holds this page, wherever it lies in the navigator, rather than
        // whichever is on top. Nothing of the page is used after this.
        if (QWidget* holder = nav->pageHolding(this)) nav->removeRoute(holder);
    }
}

// ---- Name & Rank ------------------------------------------------------------------------

const QStringList& colourKeys() {
    // The order here is the order of the chips. The keys are compared as they stand with the
    // member's unlocked colours and the saved choice, so their spelling matters; chipLabel makes
    // the readable form.
    static const QStringList keys = {
        QStringLiteral("WHITE"),      QStringLiteral("GRAY"),         QStringLiteral("GREEN"),
        QStringLiteral("AQUA"),       QStringLiteral("YELLOW"),       QStringLiteral("GOLD"),
        QStringLiteral("BLUE"),       QStringLiteral("RED"),          QStringLiteral("DARK_AQUA"),
        QStringLiteral("DARK_GREEN"), QStringLiteral("LIGHT_PURPLE"), QStringLiteral("DARK_PURPLE"),
        QStringLiteral("DARK_RED"),   QStringLiteral("DARK_BLUE"),    QStringLiteral("DARK_GRAY"),
        QStringLiteral("BLACK")};
    return keys;
}

const QStringList& effectKeys() {
    static const QStringList keys = {
        QStringLiteral("BOLD"),        QStringLiteral("ITALIC"),        QStringLiteral("UNDERLINE"),
        QStringLiteral("BOLD_ITALIC"), QStringLiteral("STRIKETHROUGH"), QStringLiteral("RAINBOW"),
        QStringLiteral("JESTER"),      QStringLiteral("COURT"),         QStringLiteral("NOBLE"),
        QStringLiteral("ROYAL"),       QStringLiteral("OWNER")};
    return keys;
}

QString chipLabel(const QString& key) {
    if (key.isEmpty()) return key;
    // The first letter is kept and the rest lowered, with underscores made spaces: "BOLD_ITALIC"
    // gives "B" and "old italic", so "Bold italic".
    return key.left(1) + key.mid(1).toLower().replace(u'_', u' ');
}

bool rankSaveEnabled(const MyCosmetics& cosmetics, const std::optional<QString>& colour,
                     const std::optional<QString>& effect) {
    // An empty optional counts as a choice of its own: with "RED" saved and nothing picked the two
    // differ, so taking a colour off can be saved too.
    return colour != cosmetics.nameColor || effect != cosmetics.nameEffect;
}

namespace {

// A chip showing a colour or an effect on its own name.
class NameChip : public QAbstractButton {
public:
    NameChip(const StyledSpan& span, bool selected, QWidget* parent)
        : QAbstractButton(parent), _selected(selected) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setProperty("selected", selected);
        auto* box = new QHBoxLayout(this);
        box->setContentsMargins(14, 0, 14, 0);
        auto* label = new SpanLabel(span, this);
        // The label covers most of the chip; without this the presses could land on it instead of
        // the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->addWidget(label);
        setFixedHeight(32);
    }
    QSize sizeHint() const override { return QSize(layout()->sizeHint().width(), 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_selected ? themeColor(palette::accent) : themeColor(palette::divider), 1));
        p.setBrush(_selected ? themeColor(palette::accent, 0.14) : themeColor(palette::bar));
        // The half pixel inset puts the 1 pixel outline inside the widget on whole pixels, and the
        // radius of 16 is half the fixed height of 32, giving round ends.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::EnabledChange) {
            // Chips start enabled, so a locked one fades when setEnabled(false) sends this event.
            // setGraphicsEffect deletes the effect set before, so a new one each time does not
            // pile up.
            auto* fade = new QGraphicsOpacityEffect(this);
            fade->setOpacity(isEnabled() ? 1.0 : 0.35);
            setGraphicsEffect(fade);
        }
        QAbstractButton::changeEvent(e);
    }

private:
    bool _selected;
};

}  // namespace

bool NameRankPage::holdsMemberInput() const {
    // Until the cosmetics have loaded there is nothing to compare with, and so no input to hold.
    return _cosmetics && rankSaveEnabled(*_cosmetics, _colour, _effect);
}

NameRankPage::NameRankPage(QWidget* context)
    : _StatePage(QStringLiteral("rank-page"), QStringLiteral("Name & Rank"), context) {
    reads(aspect::community | aspect::session);
    // Not awaited: the task starts at once and goes on by itself, while the page shows its
    // spinner.
    load();
}

QCoro::Task<> NameRankPage::load() {
    auto got = co_await loadFor(this, _state.myCosmetics());
    if (got.gone()) co_return;
    if (got) {
        // The picks start as the saved choice, so Save begins disabled. They are copied before the
        // move below, which may empty the strings in got.
        _colour = got->nameColor;
        _effect = got->nameEffect;
        _cosmetics = std::move(*got);
    } else {
        _error = got.error();
    }
    requestRebuild();
}

void NameRankPage::pick(bool colour, const QString& key) {
    std::optional<QString>& picked = colour ? _colour : _effect;
    // Tapping the picked chip takes the pick off: with "RED" picked, "RED" leaves none and "GOLD"
    // replaces it. Nothing is sent until save.
    if (picked == key)
        picked.reset();
    else
        picked = key;
    requestRebuild();
}

QCoro::Task<> NameRankPage::save() {
    // A second press (a double click) while one save runs sends nothing.
    if (_saving) co_return;
    _saving = true;
    requestRebuild();
    // The chips stay usable during the wait, so the picks may change. These copies are what was
    // sent, and they are what gets recorded as saved below.
    const std::optional<QString> colour = _colour;
    const std::optional<QString> effect = _effect;
    auto saved = co_await loadFor(this, _state.setMyCosmetics(colour, effect));
    if (saved.gone()) co_return;
    _saving = false;
    requestRebuild();
    if (!stillOpen(this)) co_return;
    const std::optional<QString> error =
        saved.failed() ? std::optional<QString>(saved.error()) : *saved;
    if (error) {
        _toast(this, *error);
        co_return;
    }
    if (_cosmetics) {
        // Recording the sent values makes picks equal to them count as saved, which disables Save
        // and ends holdsMemberInput. If "RED" was sent and "GOLD" picked meanwhile, the two still
        // differ and Save comes back enabled.
        _cosmetics->nameColor = colour;
        _cosmetics->nameEffect = effect;
    }
    requestRebuild();
    _toast(this, QStringLiteral("Saved"));
}

void NameRankPage::rebuild() {
    QList<QWidget*> out;
    const qint64 me = _state.snapshot ? _state.snapshot->me.userId : 0;
    // Checked before the loading case: after a failed load _cosmetics is still empty, and the
    // spinner would hide the error.
    if (_error) {
        auto* error = _text(*_error, 14, palette::red);
        error->setObjectName(QStringLiteral("rank-error"));
        _page->setElements({error});
        return;
    }
    // The preview needs the member's own name as well as the cosmetics, so the spinner stays until
    // both are there.
    if (!_cosmetics || me <= 0) {
        auto* holder = new QWidget;
        auto* box = new QHBoxLayout(holder);
        box->addWidget(makeSpinner(28, themeColor(palette::accent), holder));
        box->addStretch(1);
        holder->setObjectName(QStringLiteral("rank-loading"));
        _page->setElements({holder});
        return;
    }
    const MyCosmetics& c = *_cosmetics;
    auto* preview = new QWidget;
    preview->setObjectName(QStringLiteral("rank-preview"));
    auto* row = new QHBoxLayout(preview);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const TextStyle big{faceFont(outfitFamilies, 20, QFont::ExtraBold), themeColor(palette::text)};
    // Drawn from the picks, not from the saved choice, so a tap shows on the name before it is
    // saved.
    auto* name = new SpanLabel(nameSpan(_state.nameOf(me), big, _effect, _colour), preview);
    name->setObjectName(QStringLiteral("rank-name"));
    row->addWidget(name);
    if (c.rank) row->addWidget(new RankBadge(*c.rank, preview));
    row->addStretch(1);
    out << preview << _gap(16);
    // Without a rank the page ends after the hint, with no chips and no Save; the code below may
    // therefore read c.rank freely.
    if (!c.rank) {
        out << _text(QStringLiteral("You don't have a rank yet. Ranks unlock name colours and "
                                    "effects here and on every Zendrel server."),
                     13.5, palette::muted);
        _page->setElements(out);
        return;
    }
    const TextStyle chipStyle{faceFont(outfitFamilies, 13.5, QFont::DemiBold),
                              themeColor(palette::text)};
    // Makes the row of chips for colours (true) or effects (false). The lambda is used within this
    // call, so capturing by reference is fine, but the click handlers outlive it and copy colour
    // and key.
    const auto chips = [&](bool colour) {
        auto* box = new QWidget;
        auto* flow = new FlowLayout(box, 6, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        const QStringList& keys = colour ? colourKeys() : effectKeys();
        const QList<QString>& owned = colour ? c.colors : c.effects;
        const std::optional<QString>& picked = colour ? _colour : _effect;
        for (const QString& key : keys) {
            const StyledSpan span = colour ? nameSpan(chipLabel(key), chipStyle, std::nullopt, key)
                                           : nameSpan(chipLabel(key), chipStyle, key);
            auto* chip = new NameChip(span, picked == key, box);
            chip->setObjectName((colour ? QStringLiteral("color-") : QStringLiteral("effect-")) +
                                key);
            // Keys the member has not unlocked are still listed, faded and not clickable. The
            // selected look is decided separately, from the pick alone.
            chip->setEnabled(owned.contains(key));
            connect(chip, &QAbstractButton::clicked, this,
                    [this, colour, key] { pick(colour, key); });
            flow->addWidget(chip);
        }
        return box;
    };
    // Counts the unlocked colours, not the chips: with 5 unlocked the line says 5, though all 16
    // are shown.
    out << _text(QStringLiteral("Name colour (%1 with %2)")
                     .arg(c.colors.size())
                     .arg(c.rank->rankLabel),
                 13, palette::muted)
        << _gap(8) << chips(true) << _gap(16) << _text(QStringLiteral("Effect"), 13, palette::muted)
        << _gap(8) << chips(false) << _gap(20);
    auto* actions = new QWidget;
    auto* line = new QHBoxLayout(actions);
    line->setContentsMargins(0, 0, 0, 0);
    QPushButton* saveButton =
        sheetButton(QStringLiteral("rank-save"), QStringLiteral("Save"), "filled");
    // save requests a rebuild when it starts and again when it ends, and this line is where the
    // button follows the saving flag.
    saveButton->setEnabled(!_saving && rankSaveEnabled(c, _colour, _effect));
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    line->addWidget(saveButton);
    line->addStretch(1);
    out << actions;
    _page->setElements(out);
}

}  // namespace zendrel
