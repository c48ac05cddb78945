#include "ui/chat/composer.h"

#include "data/emoji_data.h"
#include "data/errors.h"
#include "data/text_util.h"
#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "state/app_state.h"
#include "ui/chat/message_html.h"
#include "ui/common/app_scope.h"
#include "ui/common/avatar.h"
#include "ui/common/emoji_picker.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace zendrel {

namespace {

constexpr int maxSuggestions = 6;
constexpr int maxLines = 6;

// A drag or paste of files from a file manager: the window takes those.
bool carriesLocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() &&
           std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// One row of the completion box.
class _SuggestionRow : public QWidget {
public:
    _SuggestionRow(const _Suggestion& suggestion, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("suggest-") + suggestion.label);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 4, 10, 4);
        row->setSpacing(10);
        if (suggestion.leading) row->addWidget(suggestion.leading(this));
        auto* label = new QLabel(suggestion.label, this);
        label->setTextFormat(Qt::PlainText);
        TextStyle{faceFont(outfitFamilies, 14), themeColor(palette::text)}.applyTo(label);
        row->addWidget(label, 1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onTap();
    }
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter p(this);
        p.fillRect(rect(), themeColor(palette::accent, 0.08));
    }

private:
    std::function<void()> _onTap;
};

// One line cut with an ellipsis to the width it is given.
class _ElidedLine : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        _full = text;
        setToolTip(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    QString _full;
    void fit() { setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(width(), 1))); }
};

// A bordered square around a button, as the desktop draws the upload and emoji buttons.
QWidget* squareAround(QWidget* button, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFixedSize(44, 44);
    frame->setObjectName(QStringLiteral("composer-square"));
    frame->setStyleSheet(
        QStringLiteral("#composer-square { border: 1px solid %1; border-radius: 6px; }")
            .arg(themeColor(palette::divider).name(QColor::HexArgb)));
    auto* box = new QHBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(button, 0, Qt::AlignCenter);
    return frame;
}

QCoro::Task<QList<FileToSend>> readDropped(QPointer<DesktopState> desktop, QStringList paths) {
    if (!desktop) co_return {};
    co_return co_await desktop->readFiles(paths);
}

QCoro::Task<QList<FileToSend>> given(QList<FileToSend> files) {
    co_return files;
}

// The producer's files as the state uploads them: each opened as it goes up.
QCoro::Task<QList<AppState::FileToUpload>> toUpload(
    std::function<QCoro::Task<QList<FileToSend>>()> produce) {
    const QList<FileToSend> files = co_await produce();
    QList<AppState::FileToUpload> out;
    for (const FileToSend& file : files)
        out.append(AppState::FileToUpload{file.name, [file] { return file.open(); }});
    co_return out;
}

// One change that turns a into b: the range [from, to) of a replaced by text.
// Its ends never split a surrogate pair.
struct Hunk {
    qsizetype from = 0;
    qsizetype to = 0;
    QString text;
};

Hunk hunkOf(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype head = 0;
    while (head < n && a[head] == b[head]) ++head;
    if (head > 0 && head < a.size() && a[head - 1].isHighSurrogate()) --head;
    qsizetype tail = 0;
    while (tail < n - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    if (tail > 0 && a[a.size() - tail].isLowSurrogate()) --tail;
    return {head, a.size() - tail, b.mid(head, b.size() - tail - head)};
}

}  // namespace

// ---- Rules -------------------------------------------------------------------------------

std::optional<_Word> _word(const QString& text, int selectionStart, int selectionEnd) {
    if (selectionStart != selectionEnd || selectionStart < 0 || selectionStart > text.size())
        return std::nullopt;
    // \z, not $: a "$" would also match before a final line break.
    static const QRegularExpression word(QStringLiteral("(^|\\s)([@:][^\\s@:]*)\\z"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = word.match(QStringView(text).left(selectionStart));
    if (!match.hasMatch()) return std::nullopt;
    const QString found = match.captured(2);
    return _Word{found, int(selectionStart - found.size())};
}

int _mentionRank(const QString& name, const QString& query) {
    if (query.isEmpty() || name.startsWith(query)) return 0;
    int rank = -1;
    for (qsizetype at = name.indexOf(query); at >= 0; at = name.indexOf(query, at + 1)) {
        if (name.at(at - 1).isSpace()) return 1;
        rank = 2;
    }
    return rank;
}

QString _withMention(const QString& text, const QString& mention) {
    if (text.isEmpty() || text.back().isSpace()) return text + mention;
    return text + u' ' + mention;
}

QString _uploadText(const QStringList& names, qint64 sent, qint64 total) {
    QString text =
        QStringLiteral("Uploading ") +
        (names.size() == 1 ? names.first() : QStringLiteral("%1 files").arg(names.size())) +
        QStringLiteral("…");
    if (total > 0) {
        const qint64 share = std::clamp<qint64>(sent * 100 / total, 0, 100);
        text += QStringLiteral(" %1%").arg(share);
    }
    return text;
}

QString _reconciled(const QString& base, const QString& typed, const QString& kept) {
    if (kept == base) return typed;
    if (typed == base) return kept;
    const Hunk mine = hunkOf(base, typed);
    const Hunk theirs = hunkOf(base, kept);
    const bool bothInsertHere =
        mine.from == mine.to && theirs.from == theirs.to && mine.from == theirs.from;
    if (mine.to < theirs.from || (mine.to == theirs.from && !bothInsertHere)) {
        // Before the state's change, whose text before it is the base's.
        return kept.left(mine.from) + mine.text + kept.mid(mine.to);
    }
    if (mine.from >= theirs.to) {
        // After it: the base's text after it moved by what the state changed.
        const qsizetype shift = kept.size() - base.size();
        return kept.left(mine.from + shift) + mine.text + kept.mid(mine.to + shift);
    }
    // Both changed the same text (the member composed over what a send took
    // out): the state's change stands and the composed text follows it.
    const qsizetype at = theirs.from + theirs.text.size();
    return kept.left(at) + mine.text + kept.mid(at);
}

bool _sendEnabled(bool desktop, bool sending, const QString& text) {
    if (sending) return false;
    return !desktop || !trimWhite(text).isEmpty();
}

// ---- The field -----------------------------------------------------------------------------

_ComposerField::_ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitLines(); });
    fitLines();
}

void _ComposerField::setText(const QString& text) {
    _settingText = true;
    setPlainText(text);
    _settingText = false;
    // Whatever was composed went with the old text.
    _preedit.clear();
    _composeBase.reset();
    moveCursor(QTextCursor::End);
}

void _ComposerField::edit(int from, int to, const QString& text) {
    const int end = document()->characterCount() - 1;
    from = std::clamp(from, 0, end);
    to = std::clamp(to, from, end);
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    _settingText = true;
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    _settingText = false;
    setTextCursor(cursor);
}

void _ComposerField::setHint(const QString& hint) {
    _hint = hint;
    fitHint();
}

void _ComposerField::fitHint() {
    const int room = viewport()->width() - int(std::ceil(2 * document()->documentMargin()));
    setPlaceholderText(fontMetrics().elidedText(_hint, Qt::ElideRight, std::max(room, 0)));
}

void _ComposerField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHint();
}

int _ComposerField::heightFor(int lines) const {
    // A style sheet's padding shows in the frame width and the margins alike.
    const QMargins m = contentsMargins();
    const int chrome = std::max(2 * frameWidth(), m.top() + m.bottom());
    return lines * fontMetrics().lineSpacing() + int(std::ceil(2 * document()->documentMargin())) +
           chrome;
}

void _ComposerField::fitLines() {
    const int lines = std::clamp(int(document()->size().height()), 1, maxLines);
    setFixedHeight(heightFor(lines));
}

QSize _ComposerField::sizeHint() const {
    return {240, height()};
}

QSize _ComposerField::minimumSizeHint() const {
    return {80, heightFor(1)};
}

bool _ComposerField::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress && _composeBase &&
        !static_cast<QKeyEvent*>(event)->text().isEmpty() && !preeditShown())
        endStaleComposition();
    // Before the widget's own Tab handling, which moves the focus.
    if (event->type() == QEvent::KeyPress && keyHandler &&
        keyHandler(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride && claims &&
        claims(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    const bool handled = QPlainTextEdit::event(event);
    // The style sheet's padding and the font come with the polish, after the
    // first fitting: a field never typed in would keep a height too short for
    // its one line.
    if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        fitLines();
        fitHint();
    }
    return handled;
}

void _ComposerField::keyPressEvent(QKeyEvent* event) {
    // A plain line break for every held modifier, not a line separator.
    if (isEnter(event->key()) &&
        (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void _ComposerField::inputMethodEvent(QInputMethodEvent* event) {
    // The text as the composition began: whatever the state took in while it
    // ran is joined with what it committed once it ends.
    if (!_composeBase) _composeBase = toPlainText();
    QPlainTextEdit::inputMethodEvent(event);
    _preedit = event->preeditString();
    // A commit ends the composition, also one that comes with the next
    // preedit (a Korean syllable, a Japanese phrase): what it committed is
    // the draft's at once, and the next composition begins after it.
    const bool committed = !event->commitString().isEmpty() || event->replacementLength() > 0;
    if (!_preedit.isEmpty() && !committed) return;
    const QString base = *std::exchange(_composeBase, std::nullopt);
    Q_EMIT compositionEnded(base);
    if (!_preedit.isEmpty()) _composeBase = toPlainText();
}

bool _ComposerField::preeditShown() const {
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (b.layout() && !b.layout()->preeditAreaText().isEmpty()) return true;
    }
    return false;
}

void _ComposerField::endStaleComposition() {
    // A key that types reached the field and no preedit shows (the text
    // control put it away, at a focus change or a click): the composition
    // whose end never came is over.
    _preedit.clear();
    const QString base = *std::exchange(_composeBase, std::nullopt);
    Q_EMIT compositionEnded(base);
}

void _ComposerField::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

bool _ComposerField::canInsertFromMimeData(const QMimeData* source) const {
    return !carriesLocalFiles(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void _ComposerField::insertFromMimeData(const QMimeData* source) {
    // Copied files are uploaded, not pasted as their addresses.
    if (carriesLocalFiles(source)) return;
    QPlainTextEdit::insertFromMimeData(source);
}

// ---- Composer ---------------------------------------------------------------------------------

Composer::Composer(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)),
      _desktop(DesktopScope::read(parent)) {
    reads(aspect::composer | aspect::navigation | aspect::channels | aspect::community |
          aspect::session);
    setObjectName(QStringLiteral("composer-") + _narrow.key());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 16);
    outer->setSpacing(0);

    _gate = new RulesGate(this);
    outer->addWidget(_gate);
    _noPosting = new QLabel(QStringLiteral("Only staff can post in this channel."), this);
    _noPosting->setObjectName(QStringLiteral("no-posting"));
    _noPosting->setAlignment(Qt::AlignCenter);
    _noPosting->setContentsMargins(0, 8, 0, 8);
    TextStyle{faceFont(outfitFamilies, 13), themeColor(palette::muted)}.applyTo(_noPosting);
    outer->addWidget(_noPosting);

    _main = new QWidget(this);
    auto* column = new QVBoxLayout(_main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    outer->addWidget(_main);

    _suggestionBox = new QFrame(_main);
    _suggestionBox->setObjectName(QStringLiteral("suggestions"));
    _suggestionBox->setStyleSheet(
        QStringLiteral("#suggestions { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(themeColor(palette::surface).name(),
                 themeColor(palette::divider).name(QColor::HexArgb)));
    _suggestionRows = new QVBoxLayout(_suggestionBox);
    _suggestionRows->setContentsMargins(0, 4, 0, 4);
    _suggestionRows->setSpacing(0);
    _suggestionBox->hide();
    column->addWidget(_suggestionBox);

    _bar = new QWidget(_main);
    auto* barRow = new QHBoxLayout(_bar);
    barRow->setContentsMargins(4, 0, 0, 0);
    barRow->setSpacing(8);
    _barIcon = new Icon(QStringLiteral("reply"), 16, themeColor(palette::accent), _bar);
    barRow->addWidget(_barIcon);
    _barText = new _ElidedLine(_bar);
    _barText->setTextFormat(Qt::PlainText);
    _barText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextStyle{faceFont(outfitFamilies, 13), themeColor(palette::muted)}.applyTo(_barText);
    barRow->addWidget(_barText, 1);
    auto* cancel = new IconButton(QStringLiteral("close"), 16, themeColor(palette::muted),
                                  QStringLiteral("Cancel"), _bar);
    cancel->setObjectName(QStringLiteral("cancel-bar"));
    connect(cancel, &IconButton::clicked, this, [this] {
        if (editing()) {
            _state.cancelEdit(_narrow);
        } else {
            _state.clearReply(_narrow);
        }
    });
    barRow->addWidget(cancel);
    _bar->hide();
    column->addWidget(_bar);

    _uploadBar = new QWidget(_main);
    _uploadBar->setObjectName(QStringLiteral("upload-bar"));
    auto* uploadRow = new QHBoxLayout(_uploadBar);
    uploadRow->setContentsMargins(4, 0, 0, 0);
    uploadRow->setSpacing(8);
    uploadRow->addWidget(
        new Icon(QStringLiteral("upload"), 16, themeColor(palette::accent), _uploadBar));
    _uploadLine = new QLabel(_uploadBar);
    _uploadLine->setObjectName(QStringLiteral("upload-progress"));
    _uploadLine->setTextFormat(Qt::PlainText);
    _uploadLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextStyle{faceFont(outfitFamilies, 13), themeColor(palette::muted)}.applyTo(_uploadLine);
    uploadRow->addWidget(_uploadLine, 1);
    auto* stopUploads = new IconButton(QStringLiteral("close"), 16, themeColor(palette::muted),
                                       QStringLiteral("Cancel the upload"), _uploadBar);
    stopUploads->setObjectName(QStringLiteral("upload-cancel"));
    connect(stopUploads, &IconButton::clicked, this, [this] { cancelUploads(); });
    uploadRow->addWidget(stopUploads);
    _uploadBar->hide();
    column->addWidget(_uploadBar);

    _errorLine = new QLabel(_main);
    _errorLine->setObjectName(QStringLiteral("composer-error"));
    _errorLine->setTextFormat(Qt::PlainText);
    _errorLine->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13), QColor::fromRgba(0xFFE85A5A)}.applyTo(_errorLine);
    _errorLine->hide();
    column->addWidget(_errorLine);

    const bool desk = _desktop != nullptr;
    auto* row = new QHBoxLayout;
    row->setSpacing(desk ? 6 : 4);
    column->addLayout(row);

    _attach = new IconButton(QStringLiteral("add"), 22, themeColor(palette::muted),
                             QStringLiteral("Upload a file"));
    _attach->setObjectName(QStringLiteral("attach"));
    connect(_attach, &IconButton::clicked, this, [this] { _chooseAndUpload(); });
    _attachSpinner = makeSpinner(18, themeColor(palette::accent));
    _attachSpinner->setObjectName(QStringLiteral("attach-progress"));
    _attachBox = new QWidget;
    auto* attachStack = new QHBoxLayout(_attachBox);
    attachStack->setContentsMargins(0, 0, 0, 0);
    attachStack->addWidget(_attach, 0, Qt::AlignCenter);
    attachStack->addWidget(_attachSpinner, 0, Qt::AlignCenter);
    _emoji = new IconButton(QStringLiteral("emoji_emotions_outlined"), 22,
                            themeColor(palette::muted), QStringLiteral("Emoji"));
    _emoji->setObjectName(QStringLiteral("composer-emoji"));
    connect(_emoji, &IconButton::clicked, this, [this] { _insertEmoji(); });
    if (desk) {
        row->addWidget(squareAround(_attachBox, _main), 0, Qt::AlignBottom);
        row->addWidget(squareAround(_emoji, _main), 0, Qt::AlignBottom);
    } else {
        _attachBox->setParent(_main);
        _emoji->setParent(_main);
        row->addWidget(_attachBox, 0, Qt::AlignBottom);
        row->addWidget(_emoji, 0, Qt::AlignBottom);
    }

    _field = new _ComposerField(_main);
    row->addWidget(_field, 1, Qt::AlignBottom);
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        // The state keeps what is written here, under this conversation. While
        // an input method composes it waits: the field's text then lacks what
        // landed in the state meanwhile, and both are joined at the end.
        if (!_field->inComposition()) _state.setDraft(_narrow, _field->text());
        // Only the member's own typing is typing; an emptied draft is typing no more.
        if (!_field->settingText()) {
            if (trimWhite(_field->toPlainText()).isEmpty()) {
                _state.stopTyping();
            } else {
                _state.noteTyping();
            }
        }
        updateControls();
        _suggest();
    });
    connect(_field, &QPlainTextEdit::cursorPositionChanged, this, [this] { _suggest(); });
    connect(_field, &_ComposerField::compositionEnded, this, &Composer::endComposition);

    if (desk) {
        _sendText = new QPushButton(QStringLiteral("SEND"), _main);
        _sendText->setObjectName(QStringLiteral("send"));
        _sendText->setMinimumHeight(44);
        _sendText->setCursor(Qt::PointingHandCursor);
        TextStyle mono = monoStyle(13, QColor::fromRgba(palette::onAccent), 1.5, QFont::Bold);
        _sendText->setFont(mono.font);
        _sendText->setStyleSheet(QStringLiteral(
            "QPushButton#send { background: #3DFFA0; color: #03150B; border: none;"
            " border-radius: 6px; padding: 0 18px; min-height: 44px; min-width: 64px; }"
            "QPushButton#send:disabled { background: rgba(61, 255, 160, 102);"
            " color: rgba(3, 21, 11, 102); }"));
        connect(_sendText, &QPushButton::clicked, this, [this] { _send(); });
        row->addWidget(_sendText, 0, Qt::AlignBottom);
        _field->keyHandler = [this](QKeyEvent* event) { return _desktopKey(event); };
        _field->claims = [this](QKeyEvent* event) {
            if (event->key() != Qt::Key_Escape) return false;
            return !_suggestions.isEmpty() || editing() || _state.replyTo.contains(_narrow.key());
        };
        _drops = connect(_desktop, &DesktopState::dropped, this, &Composer::_dropped);
    } else {
        _sendIcon = new IconButton(QStringLiteral("send"), 22, themeColor(palette::accent),
                                   QStringLiteral("Send"), _main);
        _sendIcon->setObjectName(QStringLiteral("send"));
        connect(_sendIcon, &IconButton::clicked, this, [this] { _send(); });
        _sendSpinner = makeSpinner(20, themeColor(palette::accent), _main);
        row->addWidget(_sendIcon, 0, Qt::AlignBottom);
        row->addWidget(_sendSpinner, 0, Qt::AlignBottom);
    }
    // What the state keeps reaches a field on screen at once, not a frame
    // later: a key pressed meanwhile would write the older text back.
    connect(&_state, &AppState::changed, this, [this](Aspects aspects) {
        if ((aspects & aspect::composer) && _main->isVisible()) followState();
    });
    // A failure of this conversation is taken as it comes back by the
    // composer its window shows, whichever composer started the work; also
    // while the window is in the tray, where rebuilds wait.
    connect(&_state, &AppState::writingFailed, this, [this](const Narrow& where) {
        if (where == _narrow) afterFrame(this, [this] { takeWaiting(); });
    });
    // A refused send found delivered after all: its failure no longer holds.
    connect(&_state, &AppState::sendTakenBack, this,
            [this](const Narrow& where, const QString& error) {
                if (where != _narrow || !_errorOfSend || _error != error) return;
                _error.reset();
                requestRebuild();
            });
    rebuildNow();
}

Composer::~Composer() {
    disconnect(_drops);
}

bool Composer::editing() const {
    return _state.editIn(_narrow) != nullptr;
}

bool Composer::sending() const {
    return _state.sendingIn(_narrow);
}

bool Composer::uploading() const {
    return _state.uploadingIn(_narrow);
}

bool Composer::current() const {
    return _state.narrow && *_state.narrow == _narrow && PageNavigator::isCurrent(this);
}

bool Composer::takesFailures() const {
    return current() && isVisibleTo(window()) && _main->isVisibleTo(this);
}

bool Composer::takingFailures(const QWidget* window, const Narrow& narrow) {
    if (!window) return false;
    for (const Composer* c : window->findChildren<Composer*>()) {
        if (c->narrow() == narrow && c->takesFailures()) return true;
    }
    return false;
}

bool Composer::takesDrops() const {
    if (!_state.narrow || *_state.narrow != _narrow) return false;
    if (current()) return true;
    // Under a page the files still go to the open conversation, through one
    // of its composers only, so that they go up once.
    const Composer* first = nullptr;
    for (const Composer* c : window()->findChildren<Composer*>()) {
        if (c->narrow() != _narrow) continue;
        if (c->current()) return false;
        if (!first) first = c;
    }
    return first == this;
}

void Composer::showEvent(QShowEvent* event) {
    StateScreen::showEvent(event);
    // A notice shows above the composer, never over its field and Send.
    ToastHost::keepClear(this);
    // Shown again (the page above it closed): once its navigator shows it,
    // it takes what waited for its conversation.
    requestRebuild();
}

void Composer::followState() {
    const AppState::Edit* edit = _state.editIn(_narrow);
    const std::optional<qint64> editId = edit ? std::optional(edit->message.id) : std::nullopt;
    const QString kept = _state.draftOf(_narrow);
    const QString shown = _field->text();
    // Not under an input method's composition: endComposition joins them.
    if (kept != shown && !_field->inComposition()) {
        if (editId == _loadedEditId && !shown.isEmpty() && kept.startsWith(shown)) {
            // Added at its end (an upload's link, the draft of a topic merged
            // into this one): one step that Ctrl+Z undoes, after the typing.
            _field->edit(int(shown.size()), int(shown.size()), kept.mid(shown.size()));
        } else {
            _field->setText(kept);
        }
    }
    // A new edit takes the focus once.
    if (editId && editId != _loadedEditId) _field->setFocus();
    _loadedEditId = editId;
}

void Composer::rebuild() {
    const bool gate = _state.rules && _state.rules->pending;
    const bool canPost = _state.canPostIn(_narrow);
    _gate->setVisible(gate);
    _noPosting->setVisible(!gate && !canPost);
    _main->setVisible(!gate && canPost);
    if (gate || !canPost) return;

    // The field shows what the state keeps for this conversation: the edit
    // under way here, else the draft. The member's typing is written there as
    // it comes, so they differ only after a change from elsewhere (an edit
    // started or ended, a send done, an upload's link).
    followState();
    // What waited for this conversation's composer on screen is taken once
    // the screen settled: a page shown only while the stack changes (popped
    // to, then covered in the same step) leaves it for the one the member sees.
    const QString k = _narrow.key();
    if (_state.uploadErrors.contains(k) || _state.sendErrors.contains(k) ||
        _state.pendingMentions.contains(k))
        afterFrame(this, [this] { takeWaiting(); });
    watchUploads();
    updateControls();
}

void Composer::takeWaiting() {
    // Only the composer its window shows (also from the tray): a hidden one
    // (its page under another of the same conversation) leaves it to that one.
    if (!takesFailures()) return;
    if (std::optional<QString> error = _state.takeUploadError(_narrow)) {
        _error = error;
        _errorOfSend = false;
        updateControls();
    }
    if (std::optional<QString> error = _state.takeSendError(_narrow)) {
        _error = error;
        _errorOfSend = true;
        updateControls();
    }
    // A mention waits for the end of a composition, as the state's changes do.
    if (_field->inComposition()) return;
    if (const std::optional<QString> mention = _state.takeMention(_narrow)) {
        // After the text the state keeps, as one step, so Ctrl+Z still
        // undoes the typing before it.
        followState();
        const QString text = _field->text();
        const int end = int(text.size());
        _field->edit(end, end, _withMention(text, *mention).mid(end));
        _field->setFocus();
    }
}

void Composer::updateControls() {
    const bool edit = editing();
    QString title = _state.titleOf(_narrow).value_or(QString());
    if (_narrow.isChannel()) title.prepend(u'#');
    if (_desktop) {
        _field->setHint(edit ? QStringLiteral("Edit message…  (Esc to cancel)")
                             : QStringLiteral("Message ") + title +
                                   QStringLiteral("…  (Enter to send, Shift+Enter for new line)"));
    } else {
        _field->setHint(QStringLiteral("Message ") + title);
    }

    const auto reply = _state.replyTo.constFind(_narrow.key());
    if (edit) {
        _bar->setObjectName(QStringLiteral("editing-bar"));
        _barIcon->setName(QStringLiteral("edit"));
        static_cast<_ElidedLine*>(_barText)->setFullText(QStringLiteral("Editing your message"));
    } else if (reply != _state.replyTo.cend()) {
        _bar->setObjectName(QStringLiteral("reply-bar"));
        _barIcon->setName(QStringLiteral("reply"));
        static_cast<_ElidedLine*>(_barText)->setFullText(QStringLiteral("Replying to ") +
                                                         reply->senderName);
    }
    _bar->setVisible(edit || reply != _state.replyTo.cend());

    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());

    _attach->setEnabled(!uploading() && !edit);
    _attach->setVisible(!uploading());
    _attachSpinner->setVisible(uploading());
    showUploads();

    const QString text = _field->text();
    const bool going = sending();
    if (_sendText) {
        _sendText->setText(going  ? QStringLiteral("…")
                           : edit ? QStringLiteral("SAVE")
                                  : QStringLiteral("SEND"));
        _sendText->setEnabled(_sendEnabled(true, going, text));
    } else {
        _sendIcon->setIconName(edit ? QStringLiteral("check") : QStringLiteral("send"));
        _sendIcon->setToolTip(edit ? QStringLiteral("Save") : QStringLiteral("Send"));
        _sendIcon->setEnabled(_sendEnabled(false, going, text));
        _sendIcon->setVisible(!going);
        _sendSpinner->setVisible(going);
    }
}

// ---- Sending and completing ----------------------------------------------------------------

QCoro::Task<> Composer::_send() {
    const QString text = _field->text();
    // One send at a time from a conversation, whichever composer shows it.
    if (trimWhite(text).isEmpty() || sending()) co_return;
    _error.reset();
    const QPointer<Composer> self(this);
    AppState& state = _state;
    // What the member sees typed here goes to this conversation, whichever is open.
    std::function<QString(const Message&)> quoteOf = [](const Message& m) {
        return plainText(m.content);
    };
    QCoro::Task<std::optional<QString>> going = state.send(_narrow, text, quoteOf);
    // Now on its way: the send control says so.
    updateControls();
    co_await std::move(going);
    if (!self) co_return;
    // A refusal waits in the state for the composer its window shows for
    // this conversation, this one or another (writingFailed), and it put the
    // text back in the draft, which the field follows.
    rebuild();
}

void Composer::endComposition(const QString& base) {
    const QString typed = _field->text();
    const QString merged = _reconciled(base, typed, _state.draftOf(_narrow));
    if (merged != typed) {
        // One step from the field's text to the joined one; the caret stays
        // by what the member composed.
        const Hunk change = hunkOf(typed, merged);
        const qsizetype caret = _field->textCursor().position();
        qsizetype at = change.from + change.text.size();
        if (caret < change.from) {
            at = caret;
        } else if (caret >= change.to) {
            at = caret + merged.size() - typed.size();
        }
        _field->edit(int(change.from), int(change.to), change.text);
        QTextCursor cursor = _field->textCursor();
        cursor.setPosition(int(std::clamp<qsizetype>(at, 0, merged.size())));
        _field->setTextCursor(cursor);
    }
    _state.setDraft(_narrow, _field->text());
    followState();
    // What waited for the end of the composition (a mention) is taken now.
    if (_state.pendingMentions.contains(_narrow.key())) requestRebuild();
}

void Composer::_complete(const _Suggestion& suggestion) {
    const QTextCursor cursor = _field->textCursor();
    const QString text = _field->text();
    const std::optional<_Word> word = _word(text, cursor.selectionStart(), cursor.selectionEnd());
    if (!word) return;
    _field->edit(word->start, cursor.position(), suggestion.insertion);
    _suggestions.clear();
    showSuggestions();
    _field->setFocus();
}

void Composer::_suggest() {
    const QTextCursor cursor = _field->textCursor();
    const std::optional<_Word> word =
        _word(_field->text(), cursor.selectionStart(), cursor.selectionEnd());
    QList<_Suggestion> next;
    if (word) {
        const QString query = word->text.mid(1).toLower();
        if (word->text.startsWith(u'@') && _state.snapshot) {
            const Snapshot& s = *_state.snapshot;
            // As a person looks for a name: those whose name starts with the
            // query, then those with a later word that does, then the rest,
            // each by name; only the first few are sorted.
            struct Found {
                int rank;
                QString name;
                const UserInfo* user;
                bool operator<(const Found& o) const {
                    if (rank != o.rank) return rank < o.rank;
                    if (const int c = name.compare(o.name); c != 0) return c < 0;
                    return user->userId < o.user->userId;
                }
            };
            std::vector<Found> found;
            for (const UserInfo& u : s.users) {
                if (u.userId == s.me.userId) continue;
                const int rank = _mentionRank(u.fullName.toLower(), query);
                if (rank >= 0) found.push_back({rank, u.fullName.toLower(), &u});
            }
            const auto cut = found.begin() + std::min<qsizetype>(maxSuggestions, found.size());
            std::partial_sort(found.begin(), cut, found.end());
            AppState* state = &_state;
            for (auto it = found.begin(); it != cut; ++it) {
                const UserInfo user = *it->user;
                next.append(_Suggestion{
                    user.fullName, QStringLiteral("@**") + user.fullName + QStringLiteral("** "),
                    [state, user](QWidget* parent) -> QWidget* {
                        return new Avatar(user.fullName, user.avatarUrl, *state, 24, parent);
                    }});
            }
        } else if (word->text.startsWith(u':') && query.size() >= 2) {
            const QList<EmojiInfo> emoji = searchEmoji(query);
            for (const EmojiInfo& e : emoji.mid(0, maxSuggestions)) {
                const QString glyph = e.char_();
                next.append(_Suggestion{u':' + e.name + u':', u':' + e.name + QStringLiteral(": "),
                                        [glyph](QWidget* parent) -> QWidget* {
                                            auto* label = new QLabel(glyph, parent);
                                            QFont font = label->font();
                                            font.setPixelSize(20);
                                            label->setFont(font);
                                            return label;
                                        }});
            }
        }
    }
    if (next.isEmpty() && _suggestions.isEmpty()) return;
    _suggestions = next;
    showSuggestions();
}

void Composer::showSuggestions() {
    while (QLayoutItem* item = _suggestionRows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const _Suggestion& suggestion : _suggestions) {
        _suggestionRows->addWidget(new _SuggestionRow(
            suggestion, [this, suggestion] { _complete(suggestion); }, _suggestionBox));
    }
    _suggestionBox->setVisible(!_suggestions.isEmpty());
}

// ---- Keys ---------------------------------------------------------------------------------------

bool Composer::_desktopKey(QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (isEnter(key)) {
        if (mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;
        if (_field->composing()) return false;
        // Enter held down sends once.
        if (event->isAutoRepeat()) return true;
        if (!_suggestions.isEmpty()) {
            _complete(_suggestions.first());
        } else {
            _send();
        }
        return true;
    }
    if (key == Qt::Key_Tab && !_suggestions.isEmpty()) {
        _complete(_suggestions.first());
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (!_suggestions.isEmpty()) {
            _suggestions.clear();
            showSuggestions();
            return true;
        }
        if (editing()) {
            _state.cancelEdit(_narrow);
            return true;
        }
        if (_state.replyTo.contains(_narrow.key())) {
            _state.clearReply(_narrow);
            return true;
        }
        return false;
    }
    if (key == Qt::Key_V && (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) &&
        !event->isAutoRepeat() && _desktop && !uploading() && !editing() && current()) {
        _pasted();
    }
    return false;
}

// ---- Files -------------------------------------------------------------------------------------

QCoro::Task<> Composer::_pasted() {
    if (!_desktop) co_return;
    const auto files = co_await loadFor(this, _desktop->pastedFiles());
    if (files.gone()) co_return;
    if (files.failed()) {
        // Reading the clipboard's files failed: say so where uploads fail.
        _error = files.error();
        _errorOfSend = false;
        updateControls();
        co_return;
    }
    if (files->isEmpty()) co_return;
    // A named producer: g++ 12 would destroy a temporary one twice.
    std::function<QCoro::Task<QList<FileToSend>>()> produce = [files = *files] {
        return given(files);
    };
    co_await _upload(produce);
}

void Composer::_dropped(const QStringList& paths) {
    // One composer of the open conversation: another of it on a page below
    // would send the files a second time.
    if (!_desktop || !takesDrops() || editing()) return;
    const QPointer<DesktopState> desktop = _desktop;
    _upload([desktop, paths] { return readDropped(desktop, paths); });
}

QCoro::Task<> Composer::_upload(std::function<QCoro::Task<QList<FileToSend>>()> produce) {
    _error.reset();
    // The run belongs to the conversation: it goes on when this composer
    // goes, and whichever composer shows the conversation shows it.
    // A named producer: g++ 12 would destroy a temporary one twice.
    std::function<QCoro::Task<QList<AppState::FileToUpload>>()> files = [produce] {
        return toUpload(produce);
    };
    QCoro::Task<> run = _state.upload(_narrow, files);
    updateControls();
    return run;
}

void Composer::cancelUploads() {
    _state.cancelUploads(_narrow);
}

void Composer::watchUploads() {
    for (const AppState::Upload& u : _state.uploads.value(_narrow.key())) {
        if (u.progress)
            connect(u.progress.data(), &UploadProgress::progressed, this, &Composer::showUploads,
                    Qt::UniqueConnection);
    }
}

void Composer::showUploads() {
    QStringList names;
    qint64 sent = 0;
    qint64 total = 0;
    bool sized = true;
    for (const AppState::Upload& u : _state.uploads.value(_narrow.key())) {
        if (!u.progress) continue;
        names << u.name;
        sent += u.progress->sent();
        total += u.progress->total();
        if (u.progress->total() <= 0) sized = false;
    }
    _uploadBar->setVisible(!names.isEmpty());
    if (!names.isEmpty()) _uploadLine->setText(_uploadText(names, sent, sized ? total : 0));
}

namespace {

// The conversation a composer asked for, kept up to date while something
// asked for there is chosen: it follows the conversation's moves.
std::shared_ptr<Narrow> followMoves(AppState& state, Narrow narrow, QObject* during) {
    auto where = std::make_shared<Narrow>(std::move(narrow));
    QObject::connect(&state, &AppState::conversationMoved, during,
                     [where](const Narrow& from, const Narrow& to) {
                         if (*where == from) *where = to;
                     });
    return where;
}

}  // namespace

QCoro::Task<> Composer::_chooseAndUpload() {
    const QPointer<Composer> self(this);
    const QPointer<AppState> state(&_state);
    const QPointer<QFileDialog> dialog = new QFileDialog(window(), QStringLiteral("Upload a file"));
    dialog->setObjectName(QStringLiteral("upload-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const std::shared_ptr<Narrow> where = followMoves(_state, _narrow, dialog.data());
    dialog->open();
    const std::optional<int> result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog) co_return;
    const QStringList paths =
        *result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    if (paths.isEmpty() || !state) co_return;
    QList<FileToSend> files;
    for (const QString& path : paths) files.append(FileToSend{fileNameOf(path), {}, path});
    // A named producer: g++ 12 would destroy a temporary one twice.
    std::function<QCoro::Task<QList<FileToSend>>()> produce = [files] { return given(files); };
    if (self) {
        co_await self->_upload(produce);
        co_return;
    }
    // The composer went meanwhile (a crossing, another conversation opened):
    // the files go up to its conversation all the same, whose composer shows them.
    std::function<QCoro::Task<QList<AppState::FileToUpload>>()> upload = [produce] {
        return toUpload(produce);
    };
    co_await state->upload(*where, upload);
}

QCoro::Task<> Composer::_insertEmoji() {
    const QPointer<Composer> self(this);
    const QPointer<AppState> state(&_state);
    const QPointer<QObject> during = new QObject(this->window());
    const std::shared_ptr<Narrow> where = followMoves(_state, _narrow, during);
    const std::optional<EmojiInfo> picked = co_await pickEmoji(this);
    if (during) during->deleteLater();
    if (!picked || !state) co_return;
    const QString code = u':' + picked->name + QStringLiteral(": ");
    if (self) {
        const int base = self->_field->textCursor().anchor();
        self->_field->edit(base, base, code);
        self->_field->setFocus();
        co_return;
    }
    // The composer went meanwhile: the emoji joins what is written in its
    // conversation, at its end, and shows when that conversation does.
    const QString text = state->draftOf(*where);
    const bool spaced = text.isEmpty() || text.back().isSpace();
    state->setDraft(*where, spaced ? text + code : text + u' ' + code);
}

// ---- Rules gate ---------------------------------------------------------------------------------

RulesGate::RulesGate(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::community | aspect::session);
    setObjectName(QStringLiteral("rules-gate"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#rules-gate { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(themeColor(palette::surface).name(),
                 themeColor(palette::divider).name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Agree to the Zendrel's rules to post"), this);
    TextStyle{faceFont(outfitFamilies, 15, QFont::Bold), themeColor(palette::text)}.applyTo(title);
    column->addWidget(title);
    _rules = new QVBoxLayout;
    _rules->setSpacing(4);
    column->addLayout(_rules);
    _agree = new QPushButton(QStringLiteral("I agree"), this);
    _agree->setObjectName(QStringLiteral("rules-agree"));
    _agree->setProperty("kind", "filled");
    connect(_agree, &QPushButton::clicked, this, [this] { accept(); });
    column->addWidget(_agree, 0, Qt::AlignLeft);
    rebuildNow();
}

void RulesGate::rebuild() {
    const QList<QString> rules = _state.rules ? _state.rules->rules : QList<QString>();
    _agree->setEnabled(!_accepting);
    if (rules == _shown) return;
    _shown = rules;
    while (QLayoutItem* item = _rules->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < rules.size(); ++i) {
        auto* line = new QLabel(QString::number(i + 1) + QStringLiteral(". ") + rules[i], this);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 13), themeColor(palette::muted)}.applyTo(line);
        _rules->addWidget(line);
    }
}

QCoro::Task<> RulesGate::accept() {
    if (_accepting) co_return;
    const QPointer<RulesGate> self(this);
    AppState& state = _state;
    _accepting = true;
    _agree->setEnabled(false);
    const std::optional<QString> error = co_await state.acceptRules();
    if (!self) co_return;
    _accepting = false;
    _agree->setEnabled(true);
    if (error) _toast(this, *error);
}

}  // namespace zendrel
