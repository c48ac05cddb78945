#pragma once

// The chat servers the state's main paths are tried against: the oldest the
// client supports, the newest the double speaks, and the last before presences
// came in the modern form (the first that leaves out most of a large channel's
// subscribers). A test class that calls serverLevels() from its
// initTestCase_data runs every function once against each, and reads the
// level with QFETCH_GLOBAL(int, level).

#include "support/chat_server_double.h"

#include <QString>
#include <QTest>

namespace zendrel::test {

// Beside each level, the request forms its API takes (QFETCH_GLOBAL them by
// name): a direct message's "type", sent and typed ("direct" from level 174);
// a direct conversation's narrow operator ("dm" from 177); what names the
// channel of a channel's typing notice ("stream_id" from 215, a "to" list
// before); whether the presence ping asks only for what changed since the last
// answer ("last_update_id" from 263). A test row that sets a level of its own
// overrides the run's.
inline void serverLevels() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("directType");
    QTest::addColumn<QString>("dmOperator");
    QTest::addColumn<QString>("typingChannelBy");
    QTest::addColumn<bool>("presenceSinceLast");
    QTest::newRow("oldest server") << ChatServerDouble::oldestLevel << QStringLiteral("private")
                                   << QStringLiteral("pm-with") << QStringLiteral("to") << false;
    QTest::newRow("server of older presences")
        << ChatServerDouble::partialSubscribersLevel << QStringLiteral("direct")
        << QStringLiteral("dm") << QStringLiteral("stream_id") << true;
    QTest::newRow("newest server") << ChatServerDouble::newestLevel << QStringLiteral("direct")
                                   << QStringLiteral("dm") << QStringLiteral("stream_id") << true;
}

}  // namespace zendrel::test
