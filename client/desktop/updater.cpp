#include "desktop/updater.h"

namespace zendrel {

QCoro::Task<bool> NullUpdater::install(bool) {
    co_return false;
}

}  // namespace zendrel
