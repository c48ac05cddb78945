#pragma once

// The pieces through which the client asks a user to act: the bottom sheet,
// the body every acting sheet shares, the yes-or-no dialog, the action menu,
// and the reason field and red confirm button of the moderation sheets.
// None of them talks to a service; the sheet that uses them owns its work.
//
// From inside a coroutine, pass these (and every other coroutine) named
// values, not temporaries built in the call: g++ 12 destroys such a
// temporary of a co_await expression twice.

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace zendrel {

// The fill of destructive buttons (white text on it).
constexpr QRgb dangerFill = 0xFFD94A4A;

// ---- Sheets -------------------------------------------------------------------------

// Shows content as a modal bottom sheet that may grow to the window's full
// height. Answers the value the content closes it with (closeSheet), or an
// invalid QVariant when the user dismissed it (a click outside, Escape).
QCoro::Task<QVariant> openSheet(QWidget* context, QWidget* content);

// Closes the sheet, menu or dialog that holds w with value; false when w is in none.
bool closeSheet(const QWidget* w, QVariant value = {});

// A column of controls inside a scroll view that reports the height of its
// content, so the sheet around it is as tall as it needs (up to the window)
// and long content scrolls. When the content's height changes while shown,
// the sheet around it is placed anew.
class SheetColumn : public QWidget {
    Q_OBJECT

public:
    explicit SheetColumn(QWidget* parent = nullptr);

    QVBoxLayout* column() const { return _column; }
    QWidget* inner() const { return _inner; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Has the sheet around it placed anew once control is back in the event
    // loop, for content that changed its height.
    void fitLater();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* _scroll;
    QWidget* _inner;
    QVBoxLayout* _column;
    bool _refitDue = false;

    void refit();
};

// A push button that reads busyLabel and cannot be pressed while busy. Apart
// from that it is enabled while ready.
class BusyButton : public QPushButton {
    Q_OBJECT

public:
    BusyButton(const QString& label, QWidget* parent = nullptr,
               const QString& busyLabel = QStringLiteral("Working…"));

    void setBusy(bool busy);
    bool busy() const { return _busy; }
    void setReady(bool ready);
    bool ready() const { return _ready; }
    const QString& label() const { return _label; }

private:
    QString _label;
    QString _busyLabel;
    bool _busy = false;
    bool _ready = true;

    void refresh();
};

// What a sheet's work answers when it succeeded: the toast to show (none
// when empty) and the value the sheet closes with.
struct SheetDone {
    QString toast;
    QVariant closeWith;
};

// The body of every sheet that edits or acts: the title, the sheet's own
// controls in order, the error box (key "mod-error") when there is an error
// text, and the buttons in one row at the trailing end. Sheets build on it
// and change it in place as their state changes.
class ModSheet : public SheetColumn {
    Q_OBJECT

public:
    explicit ModSheet(const QString& title, QWidget* parent = nullptr);
    ModSheet(const QString& title, const QList<QWidget*>& body, const QList<QWidget*>& actions,
             const std::optional<QString>& error, QWidget* parent = nullptr);

    // A control under the ones before it, space pixels below them.
    void addBody(QWidget* control, int space = 0);
    // A button at the end of the action row, space pixels after the one before.
    void addAction(QWidget* button, int space = 8);
    // Flexible space in the action row; once a sheet adds its own, the row
    // no longer starts with one.
    void addActionStretch();

    // None hides the error box.
    void setError(const std::optional<QString>& error);
    const std::optional<QString>& error() const { return _error; }

    // While busy the sheet's BusyButtons read their busy text and the locked
    // controls are disabled.
    void setBusy(bool busy);
    bool busy() const { return _busy; }
    void lockWhileBusy(QWidget* control);

    QString title() const;

protected:
    // The working pattern: busy on and the error cleared, then step. On
    // success, while the sheet is still open, the toast and closing with the
    // answered value; on failure, while it is open, the failure's friendly
    // text in the error box. Busy goes off at the end while the sheet is open.
    // step must not touch the sheet after its first wait.
    QCoro::Task<> work(std::function<QCoro::Task<SheetDone>()> step);

private:
    QLabel* _title;
    QVBoxLayout* _body;
    QWidget* _errorRow;
    QWidget* _errorBox;
    QLabel* _errorText;
    QHBoxLayout* _actions;
    bool _leadingStretch = false;
    std::optional<QString> _error;
    bool _busy = false;
    QList<QPointer<QWidget>> _locked;

    void build(const QString& title);
};

// ---- Dialogs and menus -----------------------------------------------------------------

struct ConfirmOptions {
    QString confirm = QStringLiteral("Confirm");
    QString cancel = QStringLiteral("Cancel");
    bool danger = false;
    QString confirmKey = QStringLiteral("confirm-yes");
};

// The yes-or-no dialog: a text button with the cancel text and a filled
// button with the confirm text (key confirmKey), red when danger. True only
// when the confirm button closed it; cancel and dismissing both give false.
QCoro::Task<bool> askConfirm(QWidget* context, QString title, QString body,
                             ConfirmOptions options = {});

// One entry of an action menu.
struct MenuAction {
    QString key;   // the row's key, such as "srv-copy-id"
    QString icon;  // a Material icon name
    QString label;
    bool danger = false;
    std::function<QCoro::Task<>()> action;
};

// One entry's row in a menu: its icon and label, red when danger.
QPushButton* menuRow(const MenuAction& entry, QWidget* parent);

// A titled list of entries in a bottom sheet. Completes once the menu has
// closed and, when an entry was chosen, once that entry's action (run after
// the menu is gone) has completed. Dismissing it runs nothing.
QCoro::Task<> showActions(QWidget* context, QString title, QList<MenuAction> entries);

// ---- Controls of the sheets --------------------------------------------------------------

// A multi-line text field between minLines and maxLines high, with a label
// above it or a hint inside; with maxLength above 0 it takes no more than
// that many characters and counts them under the field.
class TextArea : public QWidget {
    Q_OBJECT

public:
    TextArea(const QString& key, const QString& label, const QString& hint, int minLines,
             int maxLines, int maxLength = 0, QWidget* parent = nullptr);

    QString text() const;
    // Trimmed; empty when only blanks were typed.
    QString trimmed() const;
    void setText(const QString& text);
    QPlainTextEdit* edit() const { return _edit; }
    QString counterText() const;

private:
    QPlainTextEdit* _edit;
    QLabel* _counter = nullptr;
    int _maxLength;

    void limit();
};

// The moderation sheets' reason field (key "mod-reason"): 2 to 4 lines, at
// most 500 characters, 10 below the control above it.
TextArea* reasonField(QWidget* parent = nullptr);

// The red confirm button of the moderation sheets (key "mod-confirm"); it runs
// pressed unless busy.
BusyButton* dangerButton(const QString& label, std::function<void()> pressed,
                         QWidget* parent = nullptr);

// A plain filled or text button with a key.
QPushButton* sheetButton(const QString& key, const QString& text, const char* kind,
                         QWidget* parent = nullptr);
// A filled button whose text may be busy.
BusyButton* filledBusyButton(const QString& key, const QString& label, QWidget* parent = nullptr,
                             const QString& busyLabel = QStringLiteral("Working…"));

// A selectable chip of a wrapping choice row.
QPushButton* choiceChip(const QString& key, const QString& label, QWidget* parent = nullptr);
// A muted, letter-spaced caption in capitals over a group of controls.
QLabel* sheetCaption(const QString& text, QWidget* parent = nullptr);
// A wrapping paragraph.
QLabel* sheetText(const QString& text, QWidget* parent = nullptr, QRgb color = 0xFFD6E6DD);

// Puts text under key when it is not empty after trimming (trimmed); leaves
// the key out otherwise, so that no key is sent empty or null.
void putText(QJsonObject& body, const QString& key, const QString& text);

}  // namespace zendrel
