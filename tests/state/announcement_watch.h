// Holds each changed() of a state to the fields that changed since the one
// before: what an announcement left out is noted, a line each, and untold()
// names what changed after the last one.
#pragma once

#include "state/app_state.h"
#include "state/change_capture.h"

#include <QObject>
#include <QStringList>

namespace zendrel::test {

class AnnouncementWatch {
public:
    explicit AnnouncementWatch(AppState& state) : _state(state), _last(state) {
        _connection = QObject::connect(&state, &AppState::changed, &state, [this](Aspects told) {
            ChangeCapture now(_state);
            const Aspects missed = now.changedSince(_last) & ~told;
            if (missed) {
                leftOut.append(QStringLiteral("changed(%1) left out %2")
                                   .arg(aspect::namesOf(told), aspect::namesOf(missed)));
            }
            _last = std::move(now);
        });
    }
    ~AnnouncementWatch() { QObject::disconnect(_connection); }
    AnnouncementWatch(const AnnouncementWatch&) = delete;
    AnnouncementWatch& operator=(const AnnouncementWatch&) = delete;

    Aspects untold() const { return ChangeCapture(_state).changedSince(_last); }

    QStringList leftOut;

private:
    AppState& _state;
    ChangeCapture _last;
    QMetaObject::Connection _connection;
};

}  // namespace zendrel::test
