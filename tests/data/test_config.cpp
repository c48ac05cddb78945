#include "config.h"
#include "support/test_main.h"

#include <QTest>

namespace test_config {

using namespace zendrel;

class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versions() {
        QCOMPARE(appVersion, QStringLiteral("0.2.68"));
        QCOMPARE(appFullVersion(), QStringLiteral("0.2.68+28"));
        QCOMPARE(voiceBase, QStringLiteral("https://") + voiceHost);
        for (const QString& base : {zulipBase, apiBase, voiceBase, siteBase}) {
            QVERIFY(!base.endsWith(u'/'));
        }
    }

    void table() {
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].slug, QStringLiteral("brisko-industries"));
        QCOMPARE(servers[1].slug, QStringLiteral("zendrel-gaming-network"));
        QCOMPARE(servers[1].groups.size(), 3);
        QCOMPARE(servers[1].groups[2].channels.last(), QStringLiteral("kitpvp"));
        QCOMPARE(servers[0].color, 0xFF3DFFA0u);
        QVERIFY(!servers[0].allMembers);
        QVERIFY(servers[1].allMembers);
    }

    void roles_data() {
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<PostRole>("role");
        QTest::newRow("padded announcements, first")
            << 0 << " Announcements " << PostRole::moderator;
        QTest::newRow("padded announcements, second")
            << 1 << " Announcements " << PostRole::moderator;
        QTest::newRow("general, first") << 0 << "general" << PostRole::moderator;
        QTest::newRow("general, second") << 1 << "general" << PostRole::everyone;
        QTest::newRow("unicode blank trimmed")
            << 1 << "\u3000announcements\u00a0" << PostRole::moderator;
    }
    void roles() {
        QFETCH(int, server);
        QFETCH(QString, channel);
        QFETCH(PostRole, role);
        QCOMPARE(toString(servers[server].roleFor(channel)), toString(role));
    }

    void roleOrderAndText() {
        QVERIFY(PostRole::admin > PostRole::moderator);
        QVERIFY(PostRole::owner > PostRole::admin);
        QCOMPARE(toString(PostRole::moderator), QStringLiteral("PostRole.moderator"));
    }

    void streams_data() {
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("stream");  // null: main stream
        QTest::newRow("STAFF on first") << 0 << "STAFF"
                                        << "staff";
        QTest::newRow("general on first") << 0 << "general" << QString();
        QTest::newRow("staff on second") << 1 << "staff" << QString();
    }
    void streams() {
        QFETCH(int, server);
        QFETCH(QString, channel);
        QFETCH(QString, stream);
        const auto got = servers[server].streamFor(channel);
        QCOMPARE(got.has_value(), !stream.isNull());
        if (got) QCOMPARE(*got, stream);
    }

    void hides_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("other case") << "Channel Events" << true;
        QTest::newRow("trailing blank is not trimmed") << "Channel Events " << false;
        QTest::newRow("towny") << "TOWNY" << true;
        QTest::newRow("shown") << "general" << false;
    }
    void hides() {
        QFETCH(QString, channel);
        QFETCH(bool, hidden);
        QCOMPARE(servers[1].hides(channel), hidden);
        QVERIFY(!servers[0].hides(channel));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestConfig)

}  // namespace test_config

#include "test_config.moc"
