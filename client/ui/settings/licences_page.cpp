/*
 * Gathers licence texts from registered producers and shows them as a list whose rows each open
 * one text in full. The register functions add producers to a shared list; building the page runs
 * them, reads the asset files and keeps the result, so a producer added later is missing from a
 * page that already exists. A clicked row pushes a page with its text onto the enclosing
 * navigator. A file that can't be read is logged, and its component stays in the list.
 */
#include "ui/settings/licences_page.h"

#include "data/app_log.h"
#include "ui/kit/icon.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/settings/settings_screen.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace zendrel {

// ---- Licences ------------------------------------------------------------------------

namespace {

// The list is created on the first call, so producers can be added at any point of start-up;
// addLicense, entries and reset share this one instance.
QList<LicenseRegistry::Producer>& producers() {
    static QList<LicenseRegistry::Producer> list;
    return list;
}

// Gives an empty string when the file can't be opened, so the entry keeps its name and licenceText
// shows its fallback sentence.
QString assetText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(QStringLiteral("app"), QStringLiteral("licence text missing: ") + path);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

void LicenseRegistry::addLicense(Producer producer) {
    producers().append(std::move(producer));
}

// Nothing is cached: each call runs the producers again. A producer must not add or reset
// producers while it runs, since the loop is walking that same list.
QList<LicenseEntry> LicenseRegistry::entries() {
    QList<LicenseEntry> out;
    for (const Producer& p : producers()) out += p();
    return out;
}

void LicenseRegistry::reset() {
    producers().clear();
}

void _registerFontLicences(const QString& assetsDir) {
    // assetsDir is captured by value because the producer runs after this function has returned;
    // the inner lambda may capture by reference, as it is used only within one run.
    LicenseRegistry::addLicense([assetsDir] {
        const auto at = [&](const QString& rel) { return assetText(assetsDir + u'/' + rel); };
        return QList<LicenseEntry>{
            {QStringLiteral("Outfit"), at(QStringLiteral("fonts/OFL-Outfit.txt"))},
            {QStringLiteral("JetBrains Mono"), at(QStringLiteral("fonts/OFL-JetBrainsMono.txt"))},
            {QStringLiteral("Cinzel"), at(QStringLiteral("fonts/OFL-Cinzel.txt"))},
            {QStringLiteral("livekit-client (calls)"),
             at(QStringLiteral("call/LICENSE-livekit-client.txt"))},
            // The call page's browser here: Qt WebEngine, in place of WebView2.
            {QStringLiteral("Qt WebEngine"), at(QStringLiteral("call/LICENSE-QtWebEngine.txt"))},
        };
    });
}

// ---- The page ----------------------------------------------------------------------------

const QList<ShippedComponent>& shippedComponents() {
    // Paths are relative to the asset folder, and their order is the reading order. A text shared
    // by several components, such as LICENSE-Apache-2.0.txt, is named under each of them.
    static const QList<ShippedComponent> list = {
        {QStringLiteral("Qt 6"),
         {QStringLiteral("licences/Qt.txt"), QStringLiteral("licences/LGPL-3.0.txt"),
          QStringLiteral("licences/GPL-3.0.txt")}},
        {QStringLiteral("QCoro"), {QStringLiteral("licences/QCoro.txt")}},
        {QStringLiteral("QtKeychain"), {QStringLiteral("licences/QtKeychain.txt")}},
        {QStringLiteral("libsecret"),
         {QStringLiteral("licences/libsecret.txt"), QStringLiteral("licences/LGPL-2.1.txt")}},
        {QStringLiteral("Gumbo"),
         {QStringLiteral("licences/Gumbo.txt"), QStringLiteral("icons/LICENSE-Apache-2.0.txt")}},
        {QStringLiteral("libxcb"), {QStringLiteral("licences/libxcb.txt")}},
        {QStringLiteral("Material Icons"),
         {QStringLiteral("icons/LICENSE-MaterialIcons.txt"),
          QStringLiteral("icons/LICENSE-Apache-2.0.txt")}},
        {QStringLiteral("Noto Color Emoji"),
         {QStringLiteral("licences/NotoColorEmoji.txt"), QStringLiteral("licences/OFL-1.1.txt"),
          QStringLiteral("icons/LICENSE-Apache-2.0.txt")}},
    };
    return list;
}

void _registerComponentLicences(const QString& assetsDir) {
    LicenseRegistry::addLicense([assetsDir] {
        QList<LicenseEntry> out;
        for (const ShippedComponent& c : shippedComponents()) {
            QStringList parts;
            for (const QString& rel : c.files) {
                QFile file(assetsDir + u'/' + rel);
                if (!file.open(QIODevice::ReadOnly)) {
                    logWarn(QStringLiteral("app"), QStringLiteral("licence text missing: ") + rel);
                    // Only this file is skipped. If LGPL-3.0.txt is missing, Qt 6 still shows
                    // Qt.txt followed by GPL-3.0.txt; with none of its files readable, the text is
                    // empty and the fallback sentence appears.
                    continue;
                }
                // Trimmed so that the separator below leaves one blank line between texts, however
                // a file begins or ends.
                parts << QString::fromUtf8(file.readAll()).trimmed();
            }
            out.append(LicenseEntry{c.name, parts.join(QStringLiteral("\n\n"))});
        }
        return out;
    });
}

namespace {

// A page with one licence's text.
QWidget* licenceText(const LicenseEntry& entry, QWidget* parent) {
    auto* page = new _Page(entry.package, parent);
    page->setObjectName(QStringLiteral("licence-text-page"));
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("licence-text"));
    text->setReadOnly(true);
    text->setPlainText(entry.text.isEmpty() ? QStringLiteral("The licence text is missing.")
                                            : entry.text);
    monoStyle(11.5, QColor::fromRgba(palette::text)).applyTo(text);
    text->setMinimumHeight(480);
    page->setElements({text});
    return page;
}

class LicenceRow : public QWidget {
public:
    LicenceRow(const LicenseEntry& entry, QWidget* parent) : QWidget(parent), _entry(entry) {
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 12, 0, 12);
        auto* name = new QLabel(entry.package, this);
        TextStyle{faceFont(outfitFamilies, 14.5), QColor::fromRgba(palette::text)}.applyTo(name);
        row->addWidget(name, 1);
        row->addWidget(
            new Icon(QStringLiteral("chevron_right"), 22, QColor::fromRgba(palette::muted), this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release, and only inside the row, so dragging off before letting go cancels the
        // click.
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
        // Without an enclosing navigator the click does nothing.
        if (PageNavigator* nav = PageNavigator::of(this)) nav->push(licenceText(_entry, nav));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(0, height() - 1, width(), 1),
                                QColor::fromRgba(palette::divider));
    }

private:
    LicenseEntry _entry;
};

}  // namespace

LicencesPage::LicencesPage(QWidget* parent)
    : QWidget(parent), _entries(LicenseRegistry::entries()) {
    setObjectName(QStringLiteral("licences-page"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    auto* page = new _Page(QStringLiteral("Open-source licences"), this);
    box->addWidget(page);
    QList<QWidget*> rows;
    rows << _text(QStringLiteral("The Zendrel is built on these components."), 13.5,
                  palette::muted);
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        auto* row = new LicenceRow(_entries[i], nullptr);
        // The number counts over all producers: with the fonts' five entries registered first, Qt
        // 6 is "licence-5". An entry added to an earlier producer shifts the later names.
        row->setObjectName(QStringLiteral("licence-") + QString::number(i));
        rows << row;
    }
    page->setElements(rows);
}

}  // namespace zendrel
