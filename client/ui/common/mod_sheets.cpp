/*
 * Builds sheets, a confirmation dialog and an action menu, with the fields and buttons used in
 * them. openSheet shows a widget and waits as a coroutine until closeSheet, called with a widget
 * inside it, hands back a value. SheetColumn stacks its content in a scroll area and has the sheet
 * placed again when that content changes height; ModSheet adds a title, body, error box and button
 * row to it. ModSheet::work keeps the controls busy during a request, then either closes the sheet
 * with the result or shows the error and leaves it open.
 */
#include "ui/common/mod_sheets.h"

#include "ui/kit/plain_views.h"

#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/kit/answer.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

namespace {

// Writes a colour for a Qt style sheet, with the alpha as a whole number from 0 to 255, as the
// rgba() literals in the styles below also do.
QString css(QRgb v) {
    const QColor c = rgba(v);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// The red tint of the error box: the error colour at the given opacity.
QString errorTint(qreal opacity) {
    // The opacity runs from 0 to 1 and is scaled to the 0 to 255 alpha: 0.08 gives 20 (20.4
    // rounded) and 0.32 gives 82 (81.6 rounded).
    QColor c = rgba(palette::red);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(qRound(opacity * 255));
}

// The kit's see-through scroll area, kept out of the Tab order (its fields take focus).
QScrollArea* plainScroll(QWidget* parent, QWidget* content) {
    auto* scroll = clearScrollArea(content, parent);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The type selector keeps the rule to the scroll area itself; a bare rule would be inherited
    // by the fields inside it.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    return scroll;
}

// The scroll view's content: its layout sets no minimum size, so the view
// scrolls only when the content's height for its width does not fit.
class ColumnContent : public QWidget {
public:
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

// One line of text, cut with an ellipsis to the width it gets.
class OneLineLabel : public QLabel {
public:
    OneLineLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
        // The width hint is ignored, so a long text cannot widen the layout, and the setText in
        // resizeEvent cannot start a round of width changes.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setText(text);
    }
    const QString& fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from the full text each time, not from what is shown, so the words come back when
        // the label gets wider.
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    // The uncut text; QLabel::text() may hold the shortened one.
    QString _full;
};

// The body of askConfirm: title, the text (scrolling when long) and the two buttons.
class ConfirmBody : public QWidget {
public:
    ConfirmBody(const QString& title, const QString& body, const ConfirmOptions& options)
        : QWidget(nullptr) {
        setObjectName(QStringLiteral("confirm-dialog"));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(24, 22, 24, 16);
        box->setSpacing(0);

        _title = new QLabel(title, this);
        _title->setWordWrap(true);
        _title->setFont(faceFont(outfitFamilies, 18, QFont::Bold));
        box->addWidget(_title);
        box->addSpacing(12);

        // Made without a parent because the scroll area made below takes it as its content.
        _text = new QLabel(body);
        _text->setObjectName(QStringLiteral("confirm-text"));
        _text->setWordWrap(true);
        // The body is shown as written; text that looks like markup is not rendered as HTML.
        _text->setTextFormat(Qt::PlainText);
        TextStyle{faceFont(outfitFamilies, 14), rgba(palette::muted)}.applyTo(_text);
        // The only stretching item in the column, so the text takes up spare height and scrolls
        // when there is too little, while title and buttons keep their place.
        box->addWidget(plainScroll(this, _text), 1);
        box->addSpacing(20);

        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch();
        auto* no = sheetButton(QString(), options.cancel, "text", this);
        auto* yes = sheetButton(options.confirmKey, options.confirm, "filled", this);
        if (options.danger) {
            yes->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white;"
                                              " border: 1px solid %1; }"
                                              "QPushButton:hover { background: #E25C5C; }")
                                   .arg(rgba(dangerFill).name()));
        }
        // The two buttons answer false and true, which askConfirm reads once the dialog is closed.
        QObject::connect(no, &QPushButton::clicked, this, [this] { closeSheet(this, false); });
        QObject::connect(yes, &QPushButton::clicked, this, [this] { closeSheet(this, true); });
        row->addWidget(no);
        row->addWidget(yes);
        box->addLayout(row);
    }

    bool hasHeightForWidth() const override { return true; }
    // Adds up the column by hand, because a text in a scroll area does not pass its full height on
    // to the layout. The 12 and 20 repeat the spacings set in the constructor and 40 is the share
    // of the button row, so a change there must be made here too. At width 420 the inner width is
    // 420 - 24 - 24 = 372; a text 500 high counts as 360, and the rest scrolls.
    int heightForWidth(int width) const override {
        const QMargins m = layout()->contentsMargins();
        const int inner = std::max(0, width - m.left() - m.right());
        const int text = std::min(_text->heightForWidth(inner), 360);
        return m.top() + _title->heightForWidth(inner) + 12 + text + 20 + 40 + m.bottom();
    }
    QSize sizeHint() const override { return QSize(420, heightForWidth(420)); }

private:
    QLabel* _title;
    QLabel* _text;
};

}  // namespace

// Makes one row of the menu; the caller connects the click. The parent must not be null, since the
// icon is drawn at the parent's pixel ratio to stay sharp on scaled screens. A dangerous entry has
// icon and label in red; otherwise the icon is muted and the label has the normal text colour.
QPushButton* menuRow(const MenuAction& entry, QWidget* parent) {
    const QRgb colour = entry.danger ? palette::red : palette::muted;
    auto* row = new QPushButton(entry.label, parent);
    row->setObjectName(entry.key);
    row->setCursor(Qt::PointingHandCursor);
    row->setIcon(QIcon(Icon::pixmap(entry.icon, 22, rgba(colour), parent->devicePixelRatioF())));
    row->setIconSize(QSize(22, 22));
    row->setProperty("danger", entry.danger);
    row->setStyleSheet(
        QStringLiteral(
            "QPushButton { text-align: left; border: none; border-radius: 0;"
            " padding: 12px 20px; background: transparent; color: %1;"
            " font-weight: normal; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(61, 255, 160, 20); }")
            .arg(css(entry.danger ? palette::red : palette::text)));
    return row;
}

// ---- Sheets -------------------------------------------------------------------------

QCoro::Task<QVariant> openSheet(QWidget* context, QWidget* content) {
    // The answer is held in the coroutine's frame, so it outlives the wait.
    Answer answer = showSheet(context, content, true);
    co_return co_await answer;
}

// Ends the overlay that w sits in, so any widget inside a sheet can close it without knowing the
// sheet. The value becomes the result of the openSheet or askConfirm waiting on it.
bool closeSheet(const QWidget* w, QVariant value) {
    return OverlayRoute::closeFrom(w, std::move(value));
}

SheetColumn::SheetColumn(QWidget* parent) : QWidget(parent) {
    // No layout of its own: a layout would answer for the height in its place.
    _inner = new ColumnContent;
    _column = new QVBoxLayout(_inner);
    _column->setSizeConstraint(QLayout::SetNoConstraint);
    _column->setContentsMargins(24, 20, 24, 20);
    _column->setSpacing(0);
    _scroll = plainScroll(this, _inner);
    // Layout requests of the content stop at the scroll area, so they are picked up here to start
    // a refit.
    _inner->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without a layout, QWidget::hasHeightForWidth answers from the size policy; unless this is
    // set, refit and the layouts around would never ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SheetColumn::heightForWidth(int width) const {
    // Measured as if the scroll bar took its room: then the content fits with
    // or without it, and a bar that showed up once does not stay for nothing.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _scroll);
    // With a scroll bar 14 wide, a column 360 wide is measured at 346. A column with no wrapping
    // content has one height for any width and gives its size hint.
    return _column->hasHeightForWidth() ? _column->totalHeightForWidth(std::max(0, width - bar))
                                        : _column->totalSizeHint().height();
}

QSize SheetColumn::sizeHint() const {
    // At least 360 wide: content that asks for 300 gets 360, content that asks for 450 keeps 450.
    // The height is then measured for that width.
    const int w = std::max(_column->totalSizeHint().width(), 360);
    return QSize(w, heightForWidth(w));
}

void SheetColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout places the scroll area, so it must follow the widget's size here.
    _scroll->setGeometry(rect());
}

bool SheetColumn::eventFilter(QObject* watched, QEvent* event) {
    // Only watches: the event still goes on to the content, whose layout needs it to arrange
    // itself.
    if (watched == _inner && event->type() == QEvent::LayoutRequest) fitLater();
    return QWidget::eventFilter(watched, event);
}

// Gathers a burst of changes into one refit: calls made while one is due do nothing.
void SheetColumn::fitLater() {
    if (_refitDue) return;
    _refitDue = true;
    afterFrame(this, [this] {
        // Cleared before refit runs, so a change that refit itself brings about can ask for
        // another pass.
        _refitDue = false;
        refit();
    });
}

void SheetColumn::refit() {
    OverlayRoute* route = OverlayRoute::holding(this);
    // Placed also while the window is hidden in the tray: content that changed
    // meanwhile (an error that came in) fits when it is back.
    if (!route || route->closed() || !route->parentWidget()) return;
    // Changes inside the scroll view do not reach the layouts around it.
    updateGeometry();
    QWidget* content = route->content();
    const int want = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                  : content->sizeHint().height();
    // Ends the chain: placing the content may raise new layout requests, and once the height is
    // right they stop here.
    if (want == content->height()) return;
    // The sheet places its content when its window changes size; that is the
    // way to have it placed again for content that grew or shrank.
    QWidget* window = route->parentWidget();
    // Old and new size are the same, as the window does not change; sendEvent delivers at once, so
    // the content has been placed when this returns.
    QResizeEvent resize(window->size(), window->size());
    QCoreApplication::sendEvent(window, &resize);
}

BusyButton::BusyButton(const QString& label, QWidget* parent, const QString& busyLabel)
    : QPushButton(label, parent), _label(label), _busyLabel(busyLabel) {
    setCursor(Qt::PointingHandCursor);
}

// Busy and ready are kept apart: a button made unready while busy stays disabled when the work
// ends, until setReady(true).
void BusyButton::setBusy(bool busy) {
    _busy = busy;
    refresh();
}

void BusyButton::setReady(bool ready) {
    _ready = ready;
    refresh();
}

void BusyButton::refresh() {
    setText(_busy ? _busyLabel : _label);
    // The one place that sets the enabled state; a setEnabled call from outside is overwritten at
    // the next change of either flag.
    setEnabled(!_busy && _ready);
}

ModSheet::ModSheet(const QString& title, QWidget* parent) : SheetColumn(parent) {
    build(title);
}

ModSheet::ModSheet(const QString& title, const QList<QWidget*>& body,
                   const QList<QWidget*>& actions, const std::optional<QString>& error,
                   QWidget* parent)
    : SheetColumn(parent) {
    // Must come first: addBody, addAction and setError use the layouts and labels made there.
    build(title);
    for (QWidget* w : body) addBody(w);
    for (QWidget* w : actions) addAction(w);
    setError(error);
}

// Stacks title, body, error row and buttons in this order. The body and button layouts start
// without controls and are filled later, so controls added at any time still land in their own
// section.
void ModSheet::build(const QString& title) {
    _title = new QLabel(title, inner());
    _title->setObjectName(QStringLiteral("sheet-title"));
    _title->setWordWrap(true);
    _title->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 18, QFont::Bold), rgba(palette::text)}.applyTo(_title);
    column()->addWidget(_title);

    _body = new QVBoxLayout;
    _body->setSpacing(0);
    _body->setContentsMargins(0, 4, 0, 0);
    column()->addLayout(_body);

    // The box and the space above it come and go together.
    _errorRow = new QWidget(inner());
    auto* errorSpace = new QVBoxLayout(_errorRow);
    errorSpace->setContentsMargins(0, 16, 0, 0);
    _errorBox = new QWidget(_errorRow);
    _errorBox->setObjectName(QStringLiteral("mod-error-box"));
    errorSpace->addWidget(_errorBox);
    _errorBox->setAttribute(Qt::WA_StyledBackground);
    _errorBox->setStyleSheet(QStringLiteral("#mod-error-box { background: %1; border: 1px solid %2;"
                                            " border-radius: 6px; }")
                                 .arg(errorTint(0.08), errorTint(0.32)));
    auto* errorRow = new QVBoxLayout(_errorBox);
    errorRow->setContentsMargins(12, 10, 12, 10);
    _errorText = new QLabel(_errorBox);
    _errorText->setObjectName(QStringLiteral("mod-error"));
    _errorText->setWordWrap(true);
    _errorText->setTextFormat(Qt::PlainText);
    _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle{faceFont(outfitFamilies, 12.5), rgba(palette::red)}.applyTo(_errorText);
    errorRow->addWidget(_errorText);
    column()->addWidget(_errorRow);
    // A hidden widget takes no room in its layout, so the sheet has no gap until setError shows
    // the row.
    _errorRow->hide();

    _actions = new QHBoxLayout;
    _actions->setSpacing(0);
    _actions->setContentsMargins(0, 20, 0, 0);
    // Buttons sit at the trailing end unless the sheet places its own space.
    _actions->addStretch();
    // Tells addAction and addActionStretch that item 0 of the row is this stretch and not a
    // button.
    _leadingStretch = true;
    column()->addLayout(_actions);
}

// Adds a control below the earlier ones, with space above it when space is over 0. The control
// becomes a child of the scrolled content, which then owns it and lets setBusy find any BusyButton
// in it.
void ModSheet::addBody(QWidget* control, int space) {
    if (space > 0) _body->addSpacing(space);
    control->setParent(inner());
    _body->addWidget(control);
}

void ModSheet::addAction(QWidget* button, int space) {
    // The leading stretch does not count, so the first button gets no space before it: the row
    // holds 1 item, and 1 - 1 = 0. For the second button it is 2 - 1 = 1, and the space goes in.
    const int before = _actions->count() - (_leadingStretch ? 1 : 0);
    if (before > 0 && space > 0) _actions->addSpacing(space);
    button->setParent(inner());
    _actions->addWidget(button);
    // A button added while work is running starts out busy like the others.
    if (auto* b = qobject_cast<BusyButton*>(button)) b->setBusy(_busy);
}

void ModSheet::addActionStretch() {
    if (_leadingStretch) {
        // takeAt hands over the item, so it is deleted here. With the leading stretch left in,
        // both would share the spare width; without it, a button, this stretch and another button
        // put the two at opposite ends.
        delete _actions->takeAt(0);
        _leadingStretch = false;
    }
    _actions->addStretch();
}

void ModSheet::setError(const std::optional<QString>& error) {
    _error = error;
    _errorText->setText(error.value_or(QString()));
    // The row shows whenever there is a value, even an empty text; only nullopt hides it.
    _errorRow->setVisible(error.has_value());
    fitLater();
}

// Reaches the BusyButtons at any depth in the sheet, those in the body included, and the controls
// given to lockWhileBusy. Ending the busy state enables each locked control, whatever its state
// was before.
void ModSheet::setBusy(bool busy) {
    _busy = busy;
    for (BusyButton* b : inner()->findChildren<BusyButton*>()) b->setBusy(busy);
    for (const QPointer<QWidget>& w : std::as_const(_locked)) {
        // A control deleted since it was locked has left a null pointer and is passed over.
        if (w) w->setEnabled(!busy);
    }
}

void ModSheet::lockWhileBusy(QWidget* control) {
    _locked.append(control);
    control->setEnabled(!_busy);
}

QString ModSheet::title() const {
    return _title->text();
}

// Runs step with the sheet busy. step is taken by value and so lives in the coroutine's frame;
// when it is a lambda that is itself a coroutine, its captures must stay alive until it ends.
QCoro::Task<> ModSheet::work(std::function<QCoro::Task<SheetDone>()> step) {
    // The sheet may be deleted during the wait, so after it nothing of the sheet is touched until
    // this pointer has been checked.
    QPointer<ModSheet> self(this);
    setBusy(true);
    // Takes away the error of an earlier try before the new one starts.
    setError(std::nullopt);
    std::optional<SheetDone> done;
    std::optional<QString> failure;
    try {
        done = co_await step();
    } catch (...) {
        // Only kept here and shown further down, after the check that the sheet is still open.
        failure = friendlyError(std::current_exception());
    }
    // A sheet closed meanwhile shows nothing; the request itself went on.
    if (!stillOpen(self)) co_return;
    if (done) {
        if (!done->toast.isEmpty()) _toast(self, done->toast);
        self->setBusy(false);
        // closeWith becomes the result of the openSheet call that waits on this sheet.
        closeSheet(self, done->closeWith);
        co_return;
    }
    // After a failure the sheet stays open with its fields as they were, so the user can try
    // again.
    self->setError(failure);
    self->setBusy(false);
}

// ---- Dialogs and menus -----------------------------------------------------------------

QCoro::Task<bool> askConfirm(QWidget* context, QString title, QString body,
                             ConfirmOptions options) {
    Answer answer = showDialog(context, new ConfirmBody(title, body, options));
    const QVariant value = co_await answer;
    // A dialog that ends without a value counts as a no.
    co_return value.isValid() && value.toBool();
}

// Shows the entries as a menu and runs the chosen one's action after the menu has closed. entries
// is a copy held by the coroutine, so the actions remain valid during the wait and while the
// chosen one runs.
QCoro::Task<> showActions(QWidget* context, QString title, QList<MenuAction> entries) {
    auto* menu = new SheetColumn;
    menu->setObjectName(QStringLiteral("action-menu"));
    menu->column()->setContentsMargins(0, 18, 0, 12);
    auto* heading = new OneLineLabel(title, menu->inner());
    heading->setObjectName(QStringLiteral("action-menu-title"));
    heading->setContentsMargins(20, 0, 20, 8);
    TextStyle{faceFont(outfitFamilies, 16, QFont::Bold), rgba(palette::text)}.applyTo(heading);
    menu->column()->addWidget(heading);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QPushButton* row = menuRow(entries[i], menu->inner());
        // The row answers with its index and does not run the action itself, as the row belongs to
        // the menu that is closing.
        QObject::connect(row, &QPushButton::clicked, row,
                         [row, i] { closeSheet(row, QVariant::fromValue(int(i))); });
        menu->column()->addWidget(row);
    }

    const QVariant chosen = co_await openSheet(context, menu);
    bool isIndex = false;
    // No value gives -1 and leaves isIndex false, so nothing runs. With three entries, a click on
    // the last answers 2, which is below 3, and entries[2] runs if it has an action.
    const int at = chosen.isValid() ? chosen.toInt(&isIndex) : -1;
    if (!isIndex || at < 0 || at >= entries.size() || !entries[at].action) co_return;
    co_await entries[at].action();
}

// ---- Controls of the sheets --------------------------------------------------------------

TextArea::TextArea(const QString& key, const QString& label, const QString& hint, int minLines,
                   int maxLines, int maxLength, QWidget* parent)
    : QWidget(parent), _maxLength(maxLength) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    if (!label.isEmpty()) {
        auto* caption = new QLabel(label, this);
        caption->setObjectName(key + QStringLiteral("-label"));
        TextStyle{faceFont(outfitFamilies, 12.5), rgba(palette::muted)}.applyTo(caption);
        box->addWidget(caption);
    }
    _edit = new QPlainTextEdit(this);
    _edit->setObjectName(key);
    _edit->setPlaceholderText(hint);
    // Tab moves on to the next control instead of typing a tab character.
    _edit->setTabChangesFocus(true);
    // Screen readers get the hint as the name when there is no label.
    _edit->setAccessibleName(label.isEmpty() ? hint : label);
    box->addWidget(_edit);

    // Grows with its text between the two heights, then scrolls.
    const int line = _edit->fontMetrics().lineSpacing();
    // Room around the lines: with a document margin of 4 it comes to 20 + 8 + 2 = 30.
    const int pad = 2 * 10 + 2 * int(_edit->document()->documentMargin()) + 2;
    const auto fit = [this, line, pad, minLines, maxLines] {
        // The layout of a QPlainTextEdit gives its document height in lines, not pixels, wrapped
        // lines included. With limits of 2 and 4, a text of 7 lines gets 4 * line + pad and
        // scrolls.
        const int lines = int(_edit->document()->documentLayout()->documentSize().height());
        _edit->setFixedHeight(std::clamp(lines, minLines, maxLines) * line + pad);
    };
    _edit->setFixedHeight(minLines * line + pad);
    connect(_edit, &QPlainTextEdit::textChanged, this, [this, fit] {
        // The text is cut first, so that the height is measured on what remains.
        limit();
        fit();
    });

    // A limit of 0 or less means no limit and no counter.
    if (maxLength > 0) {
        _counter = new QLabel(counterText(), this);
        _counter->setObjectName(key + QStringLiteral("-counter"));
        _counter->setAlignment(Qt::AlignRight);
        TextStyle{faceFont(outfitFamilies, 11.5), rgba(palette::dim)}.applyTo(_counter);
        box->addWidget(_counter);
    }
}

QString TextArea::text() const {
    return _edit->toPlainText();
}

QString TextArea::trimmed() const {
    return trimWhite(text());
}

void TextArea::setText(const QString& text) {
    // Sets off textChanged, so a text set by the program is cut, counted and fitted like a typed
    // one.
    _edit->setPlainText(text);
}

QString TextArea::counterText() const {
    // size() counts UTF-16 units, so an emoji outside the basic plane counts as 2; the limit is
    // checked in the same unit.
    return QStringLiteral("%1/%2").arg(text().size()).arg(_maxLength);
}

void TextArea::limit() {
    if (_maxLength > 0 && text().size() > _maxLength) {
        // What does not fit is not taken, also when pasted.
        QSignalBlocker quiet(_edit);
        _edit->setPlainText(cutUtf16(text(), _maxLength));
        QTextCursor end = _edit->textCursor();
        // setPlainText puts the cursor at the start; without this, further typing would go in
        // front of the text.
        end.movePosition(QTextCursor::End);
        _edit->setTextCursor(end);
    }
    // Outside the block above, so the counter also follows edits within the limit.
    if (_counter) _counter->setText(counterText());
}

// An optional reason of at most 500 UTF-16 units, in a field that grows from two lines to four.
TextArea* reasonField(QWidget* parent) {
    return new TextArea(QStringLiteral("mod-reason"),
                        QStringLiteral("Reason (optional, shown to them)"), QString(), 2, 4, 500,
                        parent);
}

BusyButton* dangerButton(const QString& label, std::function<void()> pressed, QWidget* parent) {
    auto* b = new BusyButton(label, parent);
    b->setObjectName(QStringLiteral("mod-confirm"));
    b->setProperty("kind", QStringLiteral("filled"));
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; }"
                       "QPushButton:hover { background: #E25C5C; }"
                       "QPushButton:disabled { background: rgba(217, 74, 74, 90);"
                       " color: rgba(255, 255, 255, 150); border-color: transparent; }")
            .arg(rgba(dangerFill).name()));
    // The button is also the context of the connection, so the callback goes away with it. An
    // empty pressed is allowed and does nothing.
    QObject::connect(b, &QPushButton::clicked, b, [b, pressed = std::move(pressed)] {
        if (!b->busy() && pressed) pressed();
    });
    return b;
}

QPushButton* sheetButton(const QString& key, const QString& text, const char* kind,
                         QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // An empty key leaves the button without an object name, as for the cancel button of
    // ConfirmBody.
    if (!key.isEmpty()) b->setObjectName(key);
    b->setProperty("kind", QLatin1String(kind));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

BusyButton* filledBusyButton(const QString& key, const QString& label, QWidget* parent,
                             const QString& busyLabel) {
    auto* b = new BusyButton(label, parent, busyLabel);
    b->setObjectName(key);
    b->setProperty("kind", QStringLiteral("filled"));
    return b;
}

QPushButton* choiceChip(const QString& key, const QString& label, QWidget* parent) {
    // A label is shown as written: "&" marks no shortcut ("Accounts & roles").
    auto* chip = new QPushButton(QString(label).replace(u'&', QStringLiteral("&&")), parent);
    chip->setObjectName(key);
    // A click toggles the chip by itself; allowing only one chosen chip in a group is up to the
    // caller.
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    // The order of the rules matters, since the later of two equal ones wins: a checked chip keeps
    // its stronger background under the mouse, and a disabled one is dimmed even when checked.
    chip->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                       " border-radius: 15px; padding: 5px 14px; font-weight: normal; }"
                       "QPushButton:hover { background: rgba(61, 255, 160, 20); }"
                       "QPushButton:checked { background: rgba(61, 255, 160, 40); color: %3;"
                       " border-color: %3; }"
                       "QPushButton:disabled { color: %4; border-color: rgba(78, 128, 99, 60); }")
            .arg(css(palette::text), css(0xFF2A4A3A), css(palette::accent), css(palette::dim)));
    return chip;
}

QLabel* sheetCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    monoStyle(10.5, rgba(palette::muted), 1.5).applyTo(label);
    label->setContentsMargins(0, 4, 0, 0);
    return label;
}

QLabel* sheetText(const QString& text, QWidget* parent, QRgb color) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Shown as written, so names or messages with angle brackets are not taken for markup.
    label->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 14), rgba(color)}.applyTo(label);
    return label;
}

void putText(QJsonObject& body, const QString& key, const QString& text) {
    const QString t = trimWhite(text);
    // A text with nothing left after trimming adds no key, so the field is absent and not an empty
    // string; a value already stored under key then stays.
    if (!t.isEmpty()) body.insert(key, t);
}

}  // namespace zendrel
