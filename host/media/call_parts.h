#pragma once

#include "shell/host_parts.h"

namespace zendrel {

// Fills in the call page's window and its media.
void AddCallParts(HostParts& parts);

}  // namespace zendrel
