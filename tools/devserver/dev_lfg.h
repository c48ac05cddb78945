#pragma once

#include "data/clock.h"
#include "support/http_double.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace zendrel::dev {

// Playing together on the local network: sessions with their people, who is
// open to playing what, and the games members ask to have hosted. Seeded so
// every play-together tab has something to show; kept in memory.
class DevLfg {
public:
    // nameOf answers a chat user's full name; isFriend whether two people are friends.
    DevLfg(Clock& clock, std::function<QString(qint64)> nameOf,
           std::function<bool(qint64, qint64)> isFriend);

    // Whether the path is this service's ("/api/lfg…", "/api/proposals…").
    static bool owns(const QString& path);
    // A request from userId; staff may change any session and decide requests.
    test::HttpAnswer route(qint64 userId, bool staff, const test::HttpRecord& r);

private:
    struct Person {
        qint64 id = 0;
        QString state;  // "joined" or "interested"
    };
    struct Session {
        qint64 id = 0;
        qint64 host = 0;
        QJsonObject fields;  // what the form sent
        QList<Person> people;
        QList<qint64> invited;
        QString state;  // "" while live, else "cancelled" or "over"
    };
    struct Open {
        qint64 userId = 0;
        QString game;
        QString note;
        QString visibility;
        qint64 expiresAt = 0;
    };
    struct Proposal {
        qint64 id = 0;
        qint64 proposer = 0;
        QString game;
        QString modded;
        QString pvp;
        QString description;
        QString status;
        QString staffNote;
        QList<qint64> interested;
    };

    Clock& _clock;
    std::function<QString(qint64)> _nameOf;
    std::function<bool(qint64, qint64)> _isFriend;
    QList<Session> _sessions;
    QList<Open> _open;
    QList<Proposal> _proposals;
    qint64 _nextId = 40;

    void seed();
    QJsonObject sessionJson(const Session& s, qint64 me, bool staff) const;
    QJsonObject listing(qint64 me, bool staff);
    Session* session(const QString& segment);
    test::HttpAnswer sessionAction(qint64 me, bool staff, Session& s, const QString& action,
                                   const QJsonObject& body);
    QJsonObject proposalJson(const Proposal& p, qint64 me, bool staff) const;
    test::HttpAnswer proposals(qint64 me, bool staff, const test::HttpRecord& r);
};

}  // namespace zendrel::dev
