// A local Zendrel network for running the client without the real services:
//   devserver [--port N]      (default 8787; 0 takes any free port)
// The first line on standard output is "origin <url>", the value for
// ZENDREL_SERVICE_ORIGIN; later lines stand in for the e-mails the network sends.
#include "dev_network.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace zendrel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local Zendrel network on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("8787"));
    parser.addOption(portOption);
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "devserver: --port takes a number from 0 to 65535\n");
        return 2;
    }

    RealClock clock;
    dev::DevNetwork network(clock, quint16(port));
    if (!network.listening()) {
        std::fprintf(stderr, "devserver: port %u on 127.0.0.1 is not free\n", port);
        return 1;
    }
    const auto say = [](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    QObject::connect(&network, &dev::DevNetwork::said, &app, say);
    say(QStringLiteral("origin ") + network.origin());
    say(QStringLiteral("sign in with %1, password %2")
            .arg(dev::DevNetwork::memberEmail, dev::DevNetwork::password));
    // Nothing is kept on disk, so Ctrl+C or TERM may end it at any moment.
    return app.exec();
}
