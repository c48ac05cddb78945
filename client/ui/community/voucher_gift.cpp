/*
 * Asks who should get a rank voucher and hands back the chosen person, or nothing when the sheet
 * closes without an answer. Each edit of the field starts a search, whose results become clickable
 * rows; a click fixes the choice and swaps the search for a question and the Give button. What is
 * visible depends on _chosen alone, and changes to the results or the choice reach the widgets
 * through render(). The dialog only answers: giving the voucher is left to whoever awaits
 * askGiftRecipient().
 */
#include "ui/community/voucher_gift.h"

#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/kit/frame.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr int contentWidth = 380;

// One result: the full name and, when there is one, the Minecraft name under it.
QPushButton* recipientRow(const GiftRecipient& r, QWidget* parent) {
    auto* row = new QPushButton(parent);
    row->setObjectName(QStringLiteral("give-to-") + QString::number(r.userId));
    row->setCursor(Qt::PointingHandCursor);
    row->setFlat(true);
    row->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; border-radius: 6px;"
        " text-align: left; padding: 0; }"
        "QPushButton:hover, QPushButton:focus { background: rgba(61, 255, 160, 20); }"));
    auto* box = new QVBoxLayout(row);
    box->setContentsMargins(10, 6, 10, 6);
    box->setSpacing(1);
    auto* name = new QLabel(r.fullName, row);
    name->setObjectName(QStringLiteral("give-name"));
    // Plain text, because a label left to detect the format could render a name such as "<b>x</b>"
    // as markup.
    name->setTextFormat(Qt::PlainText);
    // The labels cover the button, so mouse events must pass through them for hover and clicks to
    // reach it.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextStyle{faceFont(outfitFamilies, 14, QFont::DemiBold), QColor::fromRgba(palette::text)}
        .applyTo(name);
    box->addWidget(name);
    if (!r.minecraft.isEmpty()) {
        auto* mc = new QLabel(r.minecraft, row);
        mc->setObjectName(QStringLiteral("give-minecraft"));
        mc->setTextFormat(Qt::PlainText);
        mc->setAttribute(Qt::WA_TransparentForMouseEvents);
        monoStyle(11.5).applyTo(mc);
        box->addWidget(mc);
    }
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // Without this minimum the row could be squeezed below the height of its labels.
    row->setMinimumHeight(box->sizeHint().height());
    return row;
}

}  // namespace

// Falls back to the name picked in the dialog when the answer carries none: "" with a choice of
// "Ada" gives "Given to Ada. They have been told."
QString giftToast(const QString& answeredName, const GiftRecipient& chosen) {
    const QString name = answeredName.isEmpty() ? chosen.fullName : answeredName;
    return QStringLiteral("Given to ") + name + QStringLiteral(". They have been told.");
}

// The title reads voucher.label before the voucher is moved into _voucher, since the base class is
// initialised first. render() comes last because it touches the widgets made above it.
GiveVoucherDialog::GiveVoucherDialog(AppState& state, RankVoucher voucher, QWidget* parent)
    : ModSheet(QStringLiteral("Give your ") + voucher.label + QStringLiteral(" voucher"), parent),
      _state(state),
      _voucher(std::move(voucher)) {
    setObjectName(QStringLiteral("give-voucher"));
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("give-search"));
    _field->setPlaceholderText(QStringLiteral("Their name or Minecraft name"));
    addBody(_field, 12);
    _rows = new KeyedList(Qt::Vertical);
    _rows->setObjectName(QStringLiteral("give-results"));
    _rows->boxLayout()->setSpacing(2);
    addBody(_rows, 8);
    _confirm = new QLabel;
    _confirm->setObjectName(QStringLiteral("give-question"));
    _confirm->setWordWrap(true);
    _confirm->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::text)}.applyTo(_confirm);
    addBody(_confirm, 12);

    auto* cancel = sheetButton(QString(), QStringLiteral("Cancel"), "text");
    connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this); });
    addAction(cancel);
    _give = sheetButton(QStringLiteral("give-confirm"), QStringLiteral("Give"), "filled");
    connect(_give, &QPushButton::clicked, this, [this] {
        if (!_chosen) return;
        // askGiftRecipient() reads these same three keys back, so a key renamed here must be
        // renamed there too.
        closeSheet(this, QVariantMap{{QStringLiteral("zulip_user_id"), _chosen->userId},
                                     {QStringLiteral("full_name"), _chosen->fullName},
                                     {QStringLiteral("minecraft"), _chosen->minecraft}});
    });
    addAction(_give);
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) { _search(text); });
    render();
}

QSize GiveVoucherDialog::sizeHint() const {
    const QMargins m = column()->contentsMargins();
    const int w = contentWidth + m.left() + m.right();
    return QSize(w, heightForWidth(w));
}

// Takes the text by value: the coroutine can outlive the signal's argument once it suspends.
QCoro::Task<> GiveVoucherDialog::_search(QString text) {
    // Counted before the length check, so shortening the text also retires a search still in
    // flight. If search 4 is waiting when the next edit makes the counter 5, the answer to 4 is
    // dropped.
    const quint64 number = ++_counter;
    const QString query = trimWhite(text);
    if (query.size() < minSearch) {
        _results.clear();
        render();
        co_return;
    }
    auto got = co_await loadFor(this, _state.backend.giftRecipients(query));
    // A failed search leaves the results as they were; a later one has taken over.
    if (!got || !stillOpen(this) || _counter != number) co_return;
    _results = std::move(*got);
    render();
}

void GiveVoucherDialog::choose(qint64 userId) {
    // The first choice stands; later calls change nothing.
    if (_chosen) return;
    for (const GiftRecipient& r : _results) {
        if (r.userId == userId) {
            // A copy, so the choice survives a late search replacing _results. An id not among the
            // results leaves nothing chosen.
            _chosen = r;
            break;
        }
    }
    render();
}

void GiveVoucherDialog::render() {
    const bool searching = !_chosen;
    _field->setVisible(searching);
    _rows->setVisible(searching);
    _confirm->setVisible(!searching);
    _give->setVisible(!searching);
    if (_chosen) {
        _confirm->setText(QStringLiteral("Give it to ") + _chosen->fullName +
                          QStringLiteral("? You can't take it back."));
    }
    _rows->sync(
        searching ? _results : QList<GiftRecipient>(),
        // What a row shows is in its key, so a row whose texts changed is made anew.
        [](const GiftRecipient& r) {
            // The line breaks keep the parts apart; without them id 1 with name "2x" and id 12
            // with name "x" would share a key.
            return QString::number(r.userId) + u'\n' + r.fullName + u'\n' + r.minecraft;
        },
        [this](const GiftRecipient& r) -> QWidget* {
            QPushButton* row = recipientRow(r, _rows);
            // The handler keeps the id, not r, which is only a reference to a list element.
            const qint64 id = r.userId;
            connect(row, &QPushButton::clicked, this, [this, id] { choose(id); });
            return row;
        },
        [](QWidget*, const GiftRecipient&) {});
    fitLater();
}

QCoro::Task<std::optional<GiftRecipient>> askGiftRecipient(QWidget* context, AppState& state,
                                                           RankVoucher voucher) {
    auto* dialog = new GiveVoucherDialog(state, std::move(voucher));
    Answer answer = showDialog(context, dialog);
    if (!answer.isDone()) dialog->searchField()->setFocus(Qt::PopupFocusReason);
    const QVariant value = co_await answer;
    // An invalid value means no recipient was confirmed.
    if (!value.isValid()) co_return std::nullopt;
    const QVariantMap m = value.toMap();
    co_return GiftRecipient{m.value(QStringLiteral("zulip_user_id")).toLongLong(),
                            m.value(QStringLiteral("full_name")).toString(),
                            m.value(QStringLiteral("minecraft")).toString()};
}

}  // namespace zendrel
