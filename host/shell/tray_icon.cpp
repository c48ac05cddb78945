/*
 * Builds the program's icon pictures, sends the unread count to docks over D-Bus and runs the tray
 * icon with its menu. ProgramIcon and BadgedIcon paint one pixmap per entry of a shared size list,
 * so a badged icon offers the same sizes as the plain one. TrayIcon keeps what the caller wants
 * (_wanted) apart from what is shown (_present): Add and Remove set the wish, and
 * onTrayHostChanged brings the shown state in line when a tray host comes or goes. Clicks and menu
 * choices leave as signals.
 */
#include "tray_icon.h"

#include "data/text_util.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include <cstring>

namespace zendrel {

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The mark drawn plainly: a gold-rimmed dark shield.
QImage drawnMark(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The shape is laid out in a square of 128 units and scaled to the image. At size 32 the
    // factor is 0.25, so the 8 unit rim comes out 2 pixels wide.
    p.scale(size / 128.0, size / 128.0);
    QPainterPath shield;
    shield.moveTo(64, 6);
    shield.lineTo(112, 22);
    shield.lineTo(112, 60);
    shield.cubicTo(112, 90, 92, 110, 64, 122);
    shield.cubicTo(36, 110, 16, 90, 16, 60);
    shield.lineTo(16, 22);
    shield.closeSubpath();
    p.setPen(QPen(QColor(0xD3, 0xB1, 0x5A), 8));
    p.setBrush(QColor(0x04, 0x12, 0x0B));
    p.drawPath(shield);
    return image;
}

}  // namespace

QIcon ProgramIcon(const QString& dataPath) {
    QSvgRenderer svg;
    const QString path = dataPath + QStringLiteral("/assets/images/zendrel_logo.svg");
    // Decided once for all sizes, so an icon never mixes the file's picture with the drawn one.
    // The tests run left to right: nothing is loaded from a path that does not exist.
    const bool drawn = !QFile::exists(path) || !svg.load(path) || !svg.isValid();
    QIcon icon;
    for (const int size : kIconSizes) {
        QImage image;
        if (drawn) {
            image = drawnMark(size);
        } else {
            image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            svg.render(&p);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QImage ImageFromRgba(const QByteArray& rgba, int width, int height) {
    // Must come before the casts below: a negative side turned into quint64 would become a huge
    // number.
    if (width <= 0 || height <= 0) return {};
    // Both sides are below 2^31, so the product fits 64 unsigned bits.
    const quint64 needed = quint64(width) * quint64(height) * 4u;
    // A 2 x 2 picture needs 16 bytes: 15 give a null image, while bytes beyond the 16th are
    // ignored.
    if (quint64(rgba.size()) < needed) return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return {};
    const auto* source = reinterpret_cast<const uchar*>(rgba.constData());
    // Widened before the multiplication, so a large width cannot overflow int. Rows go through
    // scanLine one at a time, so the source's tight packing need not match the image's own line
    // length.
    const qsizetype row = qsizetype(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), source + row * y, size_t(row));
    }
    return image;
}

QString BadgeDescription(int count) {
    if (count <= 0) return QStringLiteral("Unread messages");
    return QString::number(count) + QStringLiteral(" unread");
}

QIcon BadgedIcon(const QIcon& program, const QImage& badge) {
    if (badge.isNull()) return program;
    QIcon icon;
    for (const int size : kIconSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        program.paint(&p, QRect(0, 0, size, size));
        // At size 22 half is 11, so the badge fills the square from (11, 11) to the lower right
        // corner.
        const int half = size / 2;
        p.drawImage(QRect(size - half, size - half, half, half), badge);
        // The painter is still in scope here, so it is ended by hand before the image is read.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void PublishLauncherCount(const QDBusConnection& bus, int count) {
    if (!bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/com/brisko_industries/kvx/launcher"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    // A count of -3 goes out as 0 with count-visible false, so docks drop a number shown earlier.
    properties.insert(QStringLiteral("count"), qint64(std::max(count, 0)));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    update << QStringLiteral("application://com.brisko-industries.kvx.desktop") << properties;
    bus.send(update);
}

TrayIcon::TrayIcon(QIcon program, const QDBusConnection& bus, QObject* parent)
    : QObject(parent),
      _program(std::move(program)),
      _menu(std::make_unique<QMenu>()),
      _tray(std::make_unique<QSystemTrayIcon>()) {
    QAction* open = _menu->addAction(QStringLiteral("Open Zendrel"));
    open->setObjectName(QStringLiteral("tray-open"));
    _menu->setDefaultAction(open);
    _menu->addSeparator();
    QAction* quit = _menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("tray-quit"));
    connect(open, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);

    // Uses the member, since the parameter was moved from in the initialiser list.
    _tray->setIcon(_program);
    _tray->setToolTip(QStringLiteral("Zendrel"));
    // QSystemTrayIcon does not take ownership of the menu; _menu keeps it alive.
    _tray->setContextMenu(_menu.get());
    connect(_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    Q_EMIT openRequested();
                }
            });
    connect(_tray.get(), &QSystemTrayIcon::messageClicked, this, &TrayIcon::balloonClicked);

    // The X tray: the platform tells when the owner of _NET_SYSTEM_TRAY_S<n>
    // changes or its window goes (other platforms have no such signal).
    // Its class (a QObject, its only base) is only declared in Qt's private
    // headers, so it is reached as the QObject it is.
    if (auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface())) {
        // Asked first, because a string-based connect to a signal that does not exist only fails
        // at run time with a warning. The queued connection lets the sender finish its own
        // handling before the slot looks for a tray.
        if (native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this,
                    SLOT(onTrayHostChanged()), Qt::QueuedConnection);
        }
    }
    if (bus.isConnected()) {
        auto* watcher =
            new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                    QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &TrayIcon::onTrayHostChanged, Qt::QueuedConnection);
    }
}

TrayIcon::~TrayIcon() {
    Remove();
    // The icon goes before its menu.
    _tray.reset();
}

bool TrayIcon::Add() {
    // Set before the availability check, so an Add that answers false still leaves the icon
    // waiting for a host.
    _wanted = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        _present = false;
        return false;
    }
    _tray->show();
    _present = _tray->isVisible();
    return _present;
}

void TrayIcon::Remove() {
    // Cleared even when nothing is shown, which calls off an Add still waiting for a tray.
    _wanted = false;
    if (!_present) return;
    _tray->hide();
    _present = false;
}

void TrayIcon::onTrayHostChanged() {
    if (!_wanted) return;
    const bool there = QSystemTrayIcon::isSystemTrayAvailable();
    // Both the platform signal and the D-Bus watcher lead here, so one change may be told twice;
    // the second finds nothing to do.
    if (there == _present) return;
    if (there) {
        // Qt docks an icon it shows into the new tray itself.
        _tray->show();
        _present = _tray->isVisible();
    } else {
        _present = false;
    }
    // Stays silent when a tray is there but the icon did not become visible: _present is then
    // false as before.
    if (_present == there) Q_EMIT presenceChanged(_present);
}

void TrayIcon::SetTooltip(const QString& tooltip) {
    const QString text = tooltip.isEmpty() ? QStringLiteral("Zendrel") : tooltip;
    _tray->setToolTip(cutUtf16(text, kTooltipLimit));
}

QString TrayIcon::tooltip() const {
    return _tray->toolTip();
}

void TrayIcon::SetBadge(const QImage& badge) {
    // Painted from _program and not from the current icon, so a new badge replaces the last one
    // instead of piling up on it.
    _tray->setIcon(BadgedIcon(_program, badge));
}

QIcon TrayIcon::icon() const {
    return _tray->icon();
}

void TrayIcon::ShowBalloon(const QString& title, const QString& body) {
    if (!_present) return;
    _tray->showMessage(cutUtf16(title, kBalloonTitleLimit), cutUtf16(body, kBalloonBodyLimit),
                       _program);
}

}  // namespace zendrel
