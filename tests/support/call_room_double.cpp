#include "support/call_room_double.h"

#include "support/child_process.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace zendrel::test {

namespace {

QByteArray base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

CallRoomDouble::~CallRoomDouble() {
    kill();
}

bool CallRoomDouble::start(int guardMs) {
    if (running()) return true;
    _error.clear();
    _url.clear();
    _stderr.clear();
    const QStringList arguments{QStringLiteral(ZENDREL_CALL_ROOM_JS),
                                QStringLiteral("--port"),
                                QStringLiteral("0"),
                                QStringLiteral("--key"),
                                QString::fromLatin1(key),
                                QStringLiteral("--secret"),
                                QString::fromLatin1(secret),
                                QStringLiteral("--exit-with-stdin")};
    const auto line =
        startAndReadFirstLine(_process, QStringLiteral(ZENDREL_NODE), arguments, guardMs);
    const QByteArray said = line.value_or(QByteArray());
    const qsizetype at = said.indexOf("ws://127.0.0.1:");
    if (at < 0) {
        _error = QStringLiteral("the call room did not start: ") +
                 (_process.errorString() + u' ' + errors()).trimmed();
        kill();
        return false;
    }
    _url = QString::fromUtf8(said.mid(at)).trimmed();
    return true;
}

QString CallRoomDouble::errors() {
    _stderr += _process.readAllStandardError();
    return QString::fromUtf8(_stderr);
}

void CallRoomDouble::stop(int guardMs) {
    if (!running()) return;
    _process.terminate();
    if (!_process.waitForFinished(guardMs)) kill();
    _url.clear();
}

void CallRoomDouble::kill() {
    if (running()) {
        _process.kill();
        _process.waitForFinished(5000);
    }
    _url.clear();
}

QString CallRoomDouble::token(const QString& identity, const QString& name, const QString& room,
                              qint64 ttlSeconds) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    const QJsonObject claims{
        {"iss", QString::fromLatin1(key)},
        {"sub", identity},
        {"name", name},
        {"nbf", now - 60},
        {"exp", now + ttlSeconds},
        {"video", QJsonObject{{"room", room},
                              {"roomJoin", true},
                              {"canPublish", true},
                              {"canSubscribe", true},
                              {"canPublishData", true}}},
    };
    const QByteArray signing = base64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) +
                               '.' +
                               base64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signing, QByteArray(secret), QCryptographicHash::Sha256);
    return QString::fromLatin1(signing + '.' + base64url(signature));
}

}  // namespace zendrel::test
