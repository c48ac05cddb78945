#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zendrel {

inline constexpr int kTooltipLimit = 127;
inline constexpr int kBalloonTitleLimit = 63;
inline constexpr int kBalloonBodyLimit = 255;

// The program's icon: the mark from the assets, or a plain drawn one when the
// file cannot be read.
QIcon ProgramIcon(const QString& dataPath);

// A picture from straight-alpha RGBA bytes, rows top to bottom; a null image
// unless rgba holds at least width x height x 4 bytes (counted in 64 bits,
// so no size can wrap the check) and both sides are above 0.
QImage ImageFromRgba(const QByteArray& rgba, int width, int height);

// "Unread messages" for a count of 0 or less, else "<count> unread".
QString BadgeDescription(int count);

// The program icon with the badge drawn over its lower right quarter.
QIcon BadgedIcon(const QIcon& program, const QImage& badge);

// Tells docks the unread count as a launcher entry
// (com.canonical.Unity.LauncherEntry): shown when above 0.
void PublishLauncherCount(const QDBusConnection& bus, int count);

// The tray icon: its tooltip, its menu ("Open Zendrel", a separator, "Quit")
// and the balloon shown where desktop notifications are missing.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Follows the tray host: the X tray's manager selection through the
    // platform, and the owner of the StatusNotifierWatcher name on bus.
    explicit TrayIcon(QIcon program, const QDBusConnection& bus = QDBusConnection(QString()),
                      QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon when a tray is there; answers whether it is shown now.
    // Once added, the icon comes back whenever a tray host appears, until
    // Remove.
    bool Add();
    void Remove();
    bool present() const { return _present; }

    // Empty gives "Zendrel"; cut to 127 characters.
    void SetTooltip(const QString& tooltip);
    QString tooltip() const;

    // A null badge shows the plain icon.
    void SetBadge(const QImage& badge);
    QIcon icon() const;

    // Title cut to 63 characters, body to 255; only when the icon is shown.
    void ShowBalloon(const QString& title, const QString& body);

    QMenu* menu() const { return _menu.get(); }
    QSystemTrayIcon* systemTrayIcon() const { return _tray.get(); }

Q_SIGNALS:
    // A click on the icon or "Open Zendrel".
    void openRequested();
    void quitRequested();
    void balloonClicked();
    // The tray host went away or (again) took the icon in.
    void presenceChanged(bool present);

private Q_SLOTS:
    void onTrayHostChanged();

private:
    QIcon _program;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _tray;
    bool _wanted = false;
    bool _present = false;
};

}  // namespace zendrel
