#pragma once

// The message input at the foot of a conversation, and the rules card that
// stands in its place until the member has agreed to the community's rules.
// With a desktop layer above it, the composer takes the desktop's keys
// (Enter sends, Tab and Enter complete, Escape backs out), pasted files and
// files dropped on the window, and shows the desktop look.
// What it shows is kept by the state under its conversation: the text, the
// send or the uploads on their way, a send's or an upload's failure. Several
// composers of one conversation may live at once (pages stacked over each
// other); only the one on screen takes pasted files and the mentions asked
// for, and one of the open conversation's takes dropped files, also under a page.

#include "api/zulip.h"
#include "data/models.h"
#include "desktop/pasted_files.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

class AppState;
class DesktopState;
class Icon;
class IconButton;

// One completion: what the list shows, what replaces the typed word, and the
// view before the label (made anew for each row).
struct _Suggestion {
    QString label;
    QString insertion;
    std::function<QWidget*(QWidget* parent)> leading;
};

// The word before the caret ("@an" or ":sm") and where it starts.
struct _Word {
    QString text;
    int start = 0;
    bool operator==(const _Word&) const = default;
};

// The word before a collapsed caret: an "@" or ":" word at the start of the
// text or after a white space (Unicode blanks count), running up to the caret.
std::optional<_Word> _word(const QString& text, int selectionStart, int selectionEnd);
// How well a lower-cased name matches a lower-cased "@" query: 0 when it
// starts with it (an empty query matches every name so), 1 when a later word
// does, 2 when it holds it elsewhere, -1 when it does not hold it.
int _mentionRank(const QString& name, const QString& query);
// The field's text after a pending mention was appended.
QString _withMention(const QString& text, const QString& mention);
// The field's text once an input method's composition ends: base is what
// the field held when it began, typed what it holds now, kept what the state
// holds now. Both changes are kept: what landed in the state meanwhile (a
// link, a merged draft, a sent text taken out) and what the member composed;
// added at the same place, the state's comes first, as it would have had the
// field followed it at once.
QString _reconciled(const QString& base, const QString& typed, const QString& kept);
// The send control is enabled on the desktop only with a text to send.
bool _sendEnabled(bool desktop, bool sending, const QString& text);
// What the upload line says for the files going up and how much of them has
// gone: "Uploading a.txt… 40%", "Uploading 2 files… 40%"; no share while
// the size is not known.
QString _uploadText(const QStringList& names, qint64 sent, qint64 total);

// The text field: plain text, one to six lines high. Keys go to a handler
// first; file drags are left to the window, which takes dropped files.
class _ComposerField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit _ComposerField(QWidget* parent = nullptr);

    // Answers whether it consumed the key; none leaves every key to the field.
    std::function<bool(QKeyEvent*)> keyHandler;
    // Keys the handler would consume now, kept from the window's shortcuts.
    std::function<bool(QKeyEvent*)> claims;
    // An input method is composing text now.
    bool composing() const { return !_preedit.isEmpty(); }
    // From an input method's first text until it commits or its composition
    // has ended, and compositionEnded was told (the field's own text changes
    // meanwhile are the member's, not yet the state's). A commit that comes
    // with the next preedit ends one composition and begins the next; a key
    // that types, reaching the field, ends one whose end never came.
    bool inComposition() const { return _composeBase.has_value(); }
    QString text() const { return toPlainText(); }
    // Replaces the text (not the member's typing); the caret goes to the end.
    void setText(const QString& text);
    // Puts text in place of the range [from, to) as one step that Ctrl+Z
    // undoes, keeping the undo steps before it; the caret goes after it.
    void edit(int from, int to, const QString& text);
    // The text is being replaced by the composer now.
    bool settingText() const { return _settingText; }
    // The placeholder, cut with "…" to one line of the field's width: wrapped,
    // its second line would show cut in half in a field one line high.
    void setHint(const QString& hint);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // An input method's composition ended (committed or cancelled); base is
    // what the field held when it began.
    void compositionEnded(const QString& base);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _preedit;
    std::optional<QString> _composeBase;
    // A composition whose end never reached the field ends now.
    void endStaleComposition();
    // A preedit shows in the text.
    bool preeditShown() const;
    QString _hint;
    void fitHint();
    bool _settingText = false;
    void fitLines();
    int heightFor(int lines) const;
};

class Composer : public StateScreen {
    Q_OBJECT

public:
    // Finds the application state and the desktop state above parent.
    explicit Composer(Narrow narrow, QWidget* parent);
    ~Composer() override;

    const Narrow& narrow() const { return _narrow; }
    // Whether a composer of the conversation on screen in window (or the one
    // its window shows from the tray) takes a send's or an upload's failure
    // that waits for it.
    static bool takingFailures(const QWidget* window, const Narrow& narrow);
    // A send or save from this conversation is on its way.
    bool sending() const;
    // While any upload into this conversation runs, however many were started.
    bool uploading() const;
    // Stops every upload into this conversation; the files already up stay linked.
    void cancelUploads();
    const std::optional<QString>& error() const { return _error; }
    const QList<_Suggestion>& suggestions() const { return _suggestions; }
    _ComposerField* field() const { return _field; }
    DesktopState* desktop() const { return _desktop; }

    // Sends the field's text; a refused send keeps it and shows why.
    QCoro::Task<> _send();
    // Puts the suggestion in place of the word before the caret.
    void _complete(const _Suggestion& suggestion);
    // Fills the suggestions for the word before the caret.
    void _suggest();
    // The desktop's keys; answers whether the key was consumed.
    bool _desktopKey(QKeyEvent* event);
    // Uploads the clipboard's files, if it holds any.
    QCoro::Task<> _pasted();
    // Uploads the files dropped on the window while this composer is the
    // open conversation's, on screen.
    void _dropped(const QStringList& paths);
    // Uploads the files the producer gives into this conversation; each link
    // joins its draft as it lands, whether or not this composer still exists.
    QCoro::Task<> _upload(std::function<QCoro::Task<QList<FileToSend>>()> produce);
    // The upload button: the system's file dialog, then the chosen files.
    QCoro::Task<> _chooseAndUpload();
    // The emoji button: inserts the picked emoji at the caret.
    QCoro::Task<> _insertEmoji();

protected:
    void rebuild() override;
    void showEvent(QShowEvent* event) override;

private:
    // The upload line: what goes up and how much has gone; hidden when nothing does.
    void showUploads();
    // Follows the progress of every file going up into this conversation.
    void watchUploads();
    // The field shows what the state keeps for this conversation.
    void followState();
    // This composer is the open conversation's, on top of every navigator
    // around it: the one that takes dropped and pasted files, mentions and
    // an upload's failure.
    bool current() const;
    // This composer is the open conversation's that its window shows (also
    // from the tray): the one that takes a failure of its conversation.
    bool takesFailures() const;
    // Takes what waited for this conversation's composer, when this is the
    // one on screen: a send's or an upload's failure, the mentions asked for.
    void takeWaiting();
    // The field and the state's draft agree again after a composition.
    void endComposition(const QString& base);
    // This composer takes files dropped on the window now: its conversation
    // is the open one and no other composer of it is on screen.
    bool takesDrops() const;

    AppState& _state;
    Narrow _narrow;
    DesktopState* _desktop;
    std::optional<QString> _error;
    // The error shown is a refused send's (which may yet be taken back).
    bool _errorOfSend = false;
    QList<_Suggestion> _suggestions;
    std::optional<qint64> _loadedEditId;
    QMetaObject::Connection _drops;

    QWidget* _gate;
    QLabel* _noPosting;
    QWidget* _main;
    QWidget* _suggestionBox;
    QVBoxLayout* _suggestionRows;
    QWidget* _bar;
    Icon* _barIcon;
    QLabel* _barText;
    QLabel* _errorLine;
    QWidget* _uploadBar;
    QLabel* _uploadLine;
    IconButton* _attach;
    QWidget* _attachSpinner;
    QWidget* _attachBox;
    IconButton* _emoji;
    _ComposerField* _field;
    QPushButton* _sendText = nullptr;  // the desktop look
    IconButton* _sendIcon = nullptr;   // elsewhere
    QWidget* _sendSpinner = nullptr;

    bool editing() const;
    void updateControls();
    void showSuggestions();
};

// The card that asks the member to agree to the community's rules.
class RulesGate : public StateScreen {
    Q_OBJECT

public:
    explicit RulesGate(QWidget* parent);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QVBoxLayout* _rules;
    QList<QString> _shown;
    bool _accepting = false;
    QPushButton* _agree;
    QCoro::Task<> accept();
};

}  // namespace zendrel
