// Entry of the client library, called by the engine once data/libapp.so is loaded.
#include "config.h"
#include "engine/engine.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <type_traits>

namespace {

// A plain splash until the client's real start-up takes its place.
QWidget* _splash() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("splash"));
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0xFF03060A));
    palette.setColor(QPalette::WindowText, QColor(0xFF3DFFA0));
    root->setPalette(palette);

    auto* title = new QLabel(QStringLiteral("Zendrel"), root);
    title->setObjectName(QStringLiteral("splash-title"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(28);
    font.setBold(true);
    title->setFont(font);

    auto* layout = new QVBoxLayout(root);
    layout->addWidget(title);
    return root;
}

}  // namespace

extern "C" Q_DECL_EXPORT QWidget* zendrel_app_main(const zendrel::AppStartup& startup) {
    Q_UNUSED(startup);
    return _splash();
}

static_assert(std::is_same_v<decltype(&zendrel_app_main), zendrel::AppEntry>,
              "the entry must have the type the engine calls");
