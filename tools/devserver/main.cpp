// A local Zendrel network for running the client without the real services:
//   devserver [--port N]      (default 8787; 0 takes any free port)
//             [--call-room ws://127.0.0.1:P | --no-call-room]
// Voice rooms are the loopback call room's: started here (at a free port)
// unless one is given, or none is wanted. The first line on standard output
// is "origin <url>", the value for ZENDREL_SERVICE_ORIGIN; later lines stand in
// for the e-mails the network sends.
#include "dev_network.h"
#include "support/call_room_double.h"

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
    const QCommandLineOption roomOption(
        QStringLiteral("call-room"),
        QStringLiteral("A running loopback call room (ws://127.0.0.1:<port>) to use."),
        QStringLiteral("url"));
    parser.addOption(roomOption);
    const QCommandLineOption noRoomOption(
        QStringLiteral("no-call-room"),
        QStringLiteral("No voice rooms: joining a call is refused."));
    parser.addOption(noRoomOption);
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

    test::CallRoomDouble room;
    QString roomUrl = parser.value(roomOption);
    if (!roomUrl.isEmpty() && !roomUrl.startsWith(QLatin1String("ws://127.0.0.1:"))) {
        std::fprintf(stderr, "devserver: --call-room takes ws://127.0.0.1:<port>\n");
        return 2;
    }
    if (roomUrl.isEmpty() && !parser.isSet(noRoomOption)) {
        if (room.start()) {
            roomUrl = room.url();
        } else {
            std::fprintf(stderr, "devserver: no voice rooms: %s\n", qPrintable(room.error()));
        }
    }
    network.setCallRoom(roomUrl);

    say(QStringLiteral("origin ") + network.origin());
    say(QStringLiteral("sign in with %1, password %2")
            .arg(dev::DevNetwork::memberEmail, dev::DevNetwork::password));
    if (!roomUrl.isEmpty()) say(QStringLiteral("voice rooms at ") + roomUrl);
    // Nothing is kept on disk, so Ctrl+C or TERM may end it at any moment (the
    // call room we started ends with us: its standard input closes).
    return app.exec();
}
