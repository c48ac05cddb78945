// A local Zendrel network for running the client without the real services:
//   devserver [--port N]      (default 8787; 0 takes any free port)
//             [--call-room ws://127.0.0.1:P | --no-call-room]
//             [--large] [--people N] [--channels N] [--unread N] [--history N]
//             [--rate PER_SECOND] [--hold PATH=MS ...]
// --large makes a network of the size users have (20,000 people, 2,000
// channels, 50,000 unread, a 10,000-message conversation, 50 new messages a
// second); the other size options change one figure of it, or alone add just
// that much to the seeded network. --hold keeps the answers to one path (say
// /api/community/crates/open=4000) for that many milliseconds, so a late
// answer can be tried by hand; it may be given for several paths.
// Voice rooms are the loopback call room's: started here (at a free port)
// unless one is given, or none is wanted. The first line on standard output
// is "origin <url>", the value for ZENDREL_SERVICE_ORIGIN; later lines stand in
// for the e-mails the network sends. The line "quiet" on standard input stops
// the messages of --rate (scripts/scale-trial measures a call at rest so).
#include "dev_network.h"
#include "support/call_room_double.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QSocketNotifier>

#include <cstdio>
#include <utility>

#include <malloc.h>
#include <unistd.h>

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
    const QCommandLineOption largeOption(QStringLiteral("large"),
                                         QStringLiteral("A network of the size users have."));
    parser.addOption(largeOption);
    const auto sizeOption = [&](const char* name, const char* what) {
        const QCommandLineOption option(QLatin1String(name), QLatin1String(what),
                                        QStringLiteral("n"));
        parser.addOption(option);
        return option;
    };
    const QCommandLineOption peopleOption = sizeOption("people", "People in the network.");
    const QCommandLineOption channelsOption =
        sizeOption("channels", "Channels the member is in, besides the seeded ones.");
    const QCommandLineOption unreadOption =
        sizeOption("unread", "Unread messages in those channels.");
    const QCommandLineOption historyOption =
        sizeOption("history", "Messages in the long conversation.");
    const QCommandLineOption rateOption =
        sizeOption("rate", "New messages a second from others in those channels.");
    const QCommandLineOption holdOption(
        QStringLiteral("hold"),
        QStringLiteral("Answers to the path (as /api/community/crates/open) go out ms after "
                       "their request; may be given again for other paths."),
        QStringLiteral("path=ms"));
    parser.addOption(holdOption);
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "devserver: --port takes a number from 0 to 65535\n");
        return 2;
    }

    dev::DevNetwork::Size size;
    if (parser.isSet(largeOption)) size = dev::DevNetwork::Size::large();
    for (const auto& [option, field] :
         {std::pair{&peopleOption, &size.people}, std::pair{&channelsOption, &size.channels},
          std::pair{&unreadOption, &size.unread}, std::pair{&historyOption, &size.history}}) {
        if (!parser.isSet(*option)) continue;
        const int n = parser.value(*option).toInt(&ok);
        if (!ok || n < 0 || n > 1000000) {
            std::fprintf(stderr, "devserver: --%s takes a number from 0 to 1000000\n",
                         qPrintable(option->names().first()));
            return 2;
        }
        *field = n;
    }
    if (parser.isSet(rateOption)) {
        size.rate = parser.value(rateOption).toDouble(&ok);
        if (!ok || size.rate < 0 || size.rate > 10000) {
            std::fprintf(stderr, "devserver: --rate takes a number from 0 to 10000\n");
            return 2;
        }
    }

    if (size.people > 0) {
        // Memory freed after one answer stays for the next: a large network's
        // answers are megabytes, and copying them into freshly mapped pages
        // cost more than making them. The network's making leaves the room.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
    }
    QList<std::pair<QString, qint64>> holds;
    for (const QString& hold : parser.values(holdOption)) {
        const qsizetype at = hold.lastIndexOf(QLatin1Char('='));
        const qint64 ms = at > 0 ? hold.mid(at + 1).toLongLong(&ok) : 0;
        if (at <= 0 || !hold.startsWith(QLatin1Char('/')) || !ok || ms < 0 || ms > 600000) {
            std::fprintf(stderr,
                         "devserver: --hold takes a path and a delay in ms up to 600000, as "
                         "/api/community/crates/open=4000\n");
            return 2;
        }
        holds.append({hold.left(at), ms});
    }

    RealClock clock;
    QElapsedTimer made;
    made.start();
    dev::DevNetwork network(clock, quint16(port), size);
    if (!network.listening()) {
        std::fprintf(stderr, "devserver: port %u on 127.0.0.1 is not free\n", port);
        return 1;
    }
    const auto say = [](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    QObject::connect(&network, &dev::DevNetwork::said, &app, say);
    for (const auto& [path, ms] : std::as_const(holds)) network.holdAnswers(path, ms);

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
    if (size.people || size.channels || size.unread || size.history || size.rate) {
        say(QStringLiteral("made %1 people, %2 channels, %3 unread, a conversation of %4 "
                           "(\"%5\" in the main stream), %6 messages a second, in %7 ms")
                .arg(size.people)
                .arg(size.channels)
                .arg(size.unread)
                .arg(size.history)
                .arg(dev::DevNetwork::longTopic)
                .arg(size.rate)
                .arg(made.elapsed()));
    }
    say(QStringLiteral("sign in with %1, password %2")
            .arg(dev::DevNetwork::memberEmail, dev::DevNetwork::password));
    if (!roomUrl.isEmpty()) say(QStringLiteral("voice rooms at ") + roomUrl);
    for (const auto& [path, ms] : std::as_const(holds))
        say(QStringLiteral("answers to %1 wait %2 ms").arg(path).arg(ms));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // Closed (or no input at all): nothing more comes.
            input.setEnabled(false);
            return;
        }
        typed.append(chunk, n);
        for (qsizetype end; (end = typed.indexOf('\n')) >= 0; typed.remove(0, end + 1)) {
            if (typed.left(end).trimmed() == "quiet") {
                network.stopTraffic();
                say(QStringLiteral("quiet"));
            }
        }
    });
    // Nothing is kept on disk, so Ctrl+C or TERM may end it at any moment (the
    // call room we started ends with us: its standard input closes).
    return app.exec();
}
