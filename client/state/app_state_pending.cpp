// Operations that the connection and sign-out already call, owned by later
// issues. Each does nothing yet; the issue named moves it to its own file.
#include "state/app_state.h"

namespace zendrel {

// Issue 15: shows the current call in its place.
QCoro::Task<> AppState::goToCall() {
    co_return;
}
// Issue 15: the account service's live stream; runs until the generation changes.
QCoro::Task<> AppState::_live(int) {
    co_return;
}
// Issue 15: one event of the host.
QCoro::Task<> AppState::_fromShell(QString, QVariant) {
    co_return;
}
// Issue 15: stops the ringing when the rooms show me in that call on another device.
void AppState::_answeredElsewhere() {}

}  // namespace zendrel
