#pragma once

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QTemporaryDir>

namespace zendrel::test {

// A self-signed certificate for the names, made now with the openssl tool, for
// an HTTPS double that only the test trusts. Null when it could not be made.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    bool isNull() const { return certificate.isNull() || key.isNull(); }

    QSslConfiguration serverConfiguration() const {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return tls;
    }

    static TestCertificate make(const QStringList& names) {
        TestCertificate out;
        QTemporaryDir dir;
        if (!dir.isValid() || names.isEmpty()) return out;
        QStringList alt;
        for (const QString& n : names) alt << QStringLiteral("DNS:") + n;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=") + names.first(), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=") + alt.join(u',')});
        // A guard against a hung tool, not a timing check.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return out;
        QFile cert(dir.filePath(QStringLiteral("cert.pem")));
        QFile key(dir.filePath(QStringLiteral("key.pem")));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return out;
        out.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
        out.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        return out;
    }
};

}  // namespace zendrel::test
