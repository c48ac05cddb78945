#include <QApplication>
#include <QLabel>

// Shows an empty window until the engine layer loads the client library.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Zendrel"));
    window.setObjectName(QStringLiteral("placeholder"));
    window.setAlignment(Qt::AlignCenter);
    window.resize(960, 640);
    window.setWindowTitle(QStringLiteral("Zendrel"));
    window.show();
    return app.exec();
}
