#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace zendrel::test {

// Generous guards against a hung child or server; nothing here measures time.
inline constexpr int kXGuardMs = 60000;

// A private X server (Xvfb on a display that nobody uses, as -displayfd picks
// it), with a window manager (openbox) and a system tray (trayer) when asked.
// Everything it started ends with it.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // screen: Xvfb's WxHxD of its one screen.
    bool start(const QString& screen = QStringLiteral("1920x1080x24"));
    // ":<number>"
    const QString& name() const { return _name; }

    // Each answers once its program manages the screen (holds its selection).
    bool startWindowManager();
    bool startTray();
    // Ends the tray started last; answers once its selection has no owner.
    bool stopTray();

    // For a child process on this display, with its own runtime folder.
    QProcessEnvironment environment(const QString& runtimeFolder,
                                    const QString& platform = QStringLiteral("xcb")) const;
    // For this process: the display and the xcb platform, before QApplication.
    void useInThisProcess() const;

private:
    bool startChild(const QString& program, const QStringList& arguments,
                    const QByteArray& selection);

    QTemporaryDir _home;
    QProcess _xvfb;
    std::vector<std::unique_ptr<QProcess>> _children;
    QProcess* _tray = nullptr;
    QString _name;
};

// A plain X connection of the test's own, for looking at what the server shows.
class XConnection {
public:
    explicit XConnection(const QString& display);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool ok() const;
    uint32_t intern(const char* name);
    QByteArray property(uint32_t window, const char* name);
    // The atoms of an atom-list property (_NET_WM_STATE).
    std::vector<uint32_t> atoms(uint32_t window, const char* name);
    uint32_t selectionOwner(const char* selection);
    uint32_t parentOf(uint32_t window);
    // Where the server has the window now, in root coordinates.
    QPoint rootPosition(uint32_t window);
    QSize sizeOf(uint32_t window);
    bool viewable(uint32_t window);
    uint32_t root();
    // Top-level windows with this name that the server shows.
    int viewableWindowsNamed(const QByteArray& name);
    // Synthesised input (XTest): the pointer to a root position, a button.
    void movePointer(int x, int y);
    void button(int number, bool press);
    // A key by its X key code (keycodeFor finds the code of a key symbol).
    void key(int keycode, bool press);
    int keycodeFor(uint32_t keysym);
    // A plain window of one colour (0xRRGGBB), mapped; overrideRedirect keeps
    // the window manager away from it.
    uint32_t createWindow(const QRect& at, uint32_t rgb, bool overrideRedirect);
    // Asks for the window to be shown (again).
    void map(uint32_t window);
    void focus(uint32_t window);
    // Gives a new window the focus once it is shown, after the window manager
    // has done what it does when it maps one; false when it does not keep it.
    bool focusWhenShown(uint32_t window);
    uint32_t focusedWindow();
    // The colour (0xRRGGBB) that the screen shows at a root position.
    uint32_t pixelAt(int x, int y);
    void flush();

private:
    xcb_connection_t* _c = nullptr;
};

}  // namespace zendrel::test
