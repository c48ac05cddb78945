#pragma once

#include <QPointer>
#include <QWidget>

namespace zendrel {

// Owns the program's top-level window: creates it hidden at a logical origin
// and size, keeps one content widget filling it inside its contents margins, and ends the event
// loop when the window is destroyed if asked to.
class Win32Window : public QWidget {
public:
    Win32Window();
    // Tears down what is left; only the base's WindowDestroyed runs by then.
    ~Win32Window() override;

    // Creates the window, not shown. False when the window cannot be made,
    // else what WindowCreated answers.
    bool Open(const QString& title, const QPoint& origin, const QSize& size);
    // Shows the window in its normal state, raised and active.
    bool Present();
    // WindowDestroyed, then the window goes; the event loop ends when the
    // window went and quit-with-window is set.
    void Teardown();
    // The child that fills the whole window and holds the keyboard focus.
    void AttachContent(QWidget* content);
    void SetQuitWithWindow(bool quit) { _quitWithWindow = quit; }
    bool IsOpen() const { return _open; }
    // The window less its contents margins (a frameless window's resize bands).
    QRect ContentRect() const { return contentsRect(); }

protected:
    // Whether creation may go on.
    virtual bool WindowCreated() { return true; }
    virtual void WindowDestroyed() {}

    // Closing the window destroys it.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool _quitWithWindow = false;
    bool _open = false;
    QPointer<QWidget> _content;
};

// Asks the window manager for a dark frame, whatever the desktop's theme.
void ApplyDarkFrame(QWidget* window);

}  // namespace zendrel
