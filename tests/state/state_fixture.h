#pragma once

// An application state with no services behind it: tests of its read-only
// views set the snapshot and the other fields directly.

#include "api/backend.h"
#include "config.h"
#include "state/app_state.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace zendrel::test {

class ViewState : public AppState {
public:
    using AppState::_loadCollapsed;
    using AppState::AppState;
};

struct StateFixture {
    TestClock clock;
    MemoryStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<ViewState> state;

    StateFixture() {
        auto s = std::make_unique<MemoryStore>();
        store = s.get();
        const QString nowhere = QStringLiteral("http://127.0.0.1:1");
        backend = std::make_unique<RealBackend>(std::move(s), clock,
                                                BackendConfig{nowhere, nowhere, nowhere});
        state = std::make_unique<ViewState>(*backend, nullptr, clock);
    }

    // A snapshot of member `me` subscribed to the named streams, whose ids
    // are 100, 101, ... in the order given.
    Snapshot& subscribe(const QStringList& streams, qint64 me = 1,
                        PostRole role = PostRole::everyone) {
        state->snapshot = std::make_shared<Snapshot>();
        state->snapshot->me.userId = me;
        state->snapshot->me.role = role;
        for (qsizetype i = 0; i < streams.size(); ++i) {
            state->snapshot->streamIds.insert(streams[i].toLower(), 100 + i);
        }
        return *state->snapshot;
    }

    static const ServerDef& byslug(const QString& slug) {
        for (const ServerDef& s : servers) {
            if (s.slug == slug) return s;
        }
        qFatal("no such server");
    }
};

inline const QString network = QStringLiteral("zendrel-gaming-network");
inline const QString makers = QStringLiteral("brisko-industries");

}  // namespace zendrel::test
