#pragma once

// The licence page: every component and font the program ships or draws
// with, each opening the full text of its licence.

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace zendrel {

// One entry of the licence page: a package and the text of its licence.
struct LicenseEntry {
    QString package;
    QString text;
};

// The licences the licence page lists. Producers run only when the page asks
// for the entries, in the order they were added.
class LicenseRegistry {
public:
    using Producer = std::function<QList<LicenseEntry>()>;
    static void addLicense(Producer producer);
    static QList<LicenseEntry> entries();
    // For tests: forgets every producer.
    static void reset();
};

// Adds the producer of the fonts' and the call page's licences, read from the
// asset files under assetsDir when the licence page opens.
void _registerFontLicences(const QString& assetsDir);

// One component the program ships, and its licence's files under the asset
// folder, shown one after the other.
struct ShippedComponent {
    QString name;
    QStringList files;
};
// The libraries the program links and the icon and emoji fonts it draws with
// (the text faces and the call page register their own).
const QList<ShippedComponent>& shippedComponents();

// Adds the producer of shippedComponents' licences, read from assetsDir when
// the licence page opens.
void _registerComponentLicences(const QString& assetsDir);

// The list of licences (key "licences-page"); a row per entry, key
// "licence-" + its position, opens the text.
class LicencesPage : public QWidget {
    Q_OBJECT

public:
    explicit LicencesPage(QWidget* parent = nullptr);
    const QList<LicenseEntry>& entries() const { return _entries; }

private:
    QList<LicenseEntry> _entries;
};

}  // namespace zendrel
