// A screen's load: the value or the failure's text while the screen is still
// there (and its connection the same); nothing at all once it is gone.
#include "support/await.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "ui/kit/answer.h"
#include "ui/kit/load.h"

#include <QTest>

#include <memory>

namespace test_kit_load {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// How the awaited work finishes once its gate opens: by returning a value or by throwing one of
// two error types, whose texts reach the screen differently.
enum class Ends { value, stateError, networkError };
enum class During { nothing, ownerDeleted, reconnected };

// The coroutine holds its own copy of the gate and waits there, so the outcome is decided only
// after the test completes the gate.
QCoro::Task<int> later(Answer gate, Ends ends) {
    co_await gate;
    if (ends == Ends::stateError) throw StateError(QStringLiteral("No such server"));
    if (ends == Ends::networkError) throw NetworkError(QStringLiteral("Connection refused"));
    co_return 7;
}

// Awaiting the other coroutine drops its 7 and lets its exceptions through, so the void loads fail
// in the same ways.
QCoro::Task<> laterVoid(Answer gate, Ends ends) {
    co_await later(gate, ends);
}

// Member order matters: the backend is built on the clock and the state on both, and destruction
// runs in reverse.
struct World {
    TestClock clock;
    // Nothing listens here: the loads of these tests are their own.
    RealBackend backend{
        std::make_unique<MemoryStore>(), clock,
        BackendConfig{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"}};
    AppState state{backend, nullptr, clock};
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    Answer gate;

    // The change comes before the gate opens, so the load is still pending when its owner goes or
    // the generation moves. Completing the gate first could let it finish with nothing changed.
    void meanwhile(During during) {
        if (during == During::ownerDeleted) owner.reset();
        if (during == During::reconnected) ++state.generation;
        gate.complete();
    }
};

}  // namespace

class TestKitLoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data() {
        QTest::addColumn<Ends>("ends");
        QTest::addColumn<During>("during");
        QTest::addColumn<bool>("withState");
        QTest::addColumn<QString>("shown");  // "gone", "7", or the error text
        const QString gone = QStringLiteral("gone");
        // Built from a different detail than the one thrown, so the row holds only if the friendly
        // text leaves the detail out.
        const QString unreachable = friendlyError(NetworkError(QStringLiteral("x")));
        QTest::newRow("value") << Ends::value << During::nothing << true << "7";
        QTest::newRow("state's own words")
            << Ends::stateError << During::nothing << true << "No such server";
        QTest::newRow("transport failure, friendly")
            << Ends::networkError << During::nothing << false << unreachable;
        QTest::newRow("owner deleted, value")
            << Ends::value << During::ownerDeleted << false << gone;
        QTest::newRow("owner deleted, failure")
            << Ends::stateError << During::ownerDeleted << true << gone;
        QTest::newRow("reconnected, value") << Ends::value << During::reconnected << true << gone;
        QTest::newRow("reconnected, failure")
            << Ends::networkError << During::reconnected << true << gone;
        // Without the state the load has no generation to compare, so the same reconnection still
        // yields 7.
        QTest::newRow("reconnected, state not asked")
            << Ends::value << During::reconnected << false << "7";
    }
    void outcomes() {
        QFETCH(Ends, ends);
        QFETCH(During, during);
        QFETCH(bool, withState);
        QFETCH(QString, shown);
        // A value gives an empty string here, which matches no row.
        const auto tell = [](const auto& got) -> QString {
            if (got.gone()) return QStringLiteral("gone");
            if (got.failed()) return got.error();
            return QString();
        };
        {
            World w;
            // The task is made before the change, while the owner still exists for its pointer to
            // be taken.
            auto task = withState ? loadFor(w.owner.get(), w.state, later(w.gate, ends))
                                  : loadFor(w.owner.get(), later(w.gate, ends));
            w.meanwhile(during);
            const Loaded<int> got = await(task);
            QCOMPARE(bool(got), !got.gone() && !got.failed());
            QCOMPARE(got ? QString::number(*got) : tell(got), shown);
        }
        {
            // A fresh world, since the first run has used up the gate and perhaps the owner.
            World w;
            auto task = withState ? loadFor(w.owner.get(), w.state, laterVoid(w.gate, ends))
                                  : loadFor(w.owner.get(), laterVoid(w.gate, ends));
            w.meanwhile(during);
            const Loaded<void> got = await(task);
            // A void load has no value to print, so "7" stands for success and both halves share
            // the rows.
            QCOMPARE(got ? QStringLiteral("7") : tell(got), shown);
        }
    }
};

ZENDREL_TEST_MAIN(TestKitLoad)

}  // namespace test_kit_load

#include "test_kit_load.moc"
