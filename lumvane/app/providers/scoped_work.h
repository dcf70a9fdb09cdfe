#pragma once

#include "common/async/completer.h"
#include "common/async/task.h"

namespace lumvane {

// Runs `work` in `scope`, so that it belongs to the scope's owner (a notifier that lives as long
// as its container) and not to the caller: dropping the returned task, as a closed page does,
// leaves the work running. The returned task finishes when the work has finished or its scope
// cancelled it.
[[nodiscard]] common::Task<void> runInScope(common::TaskScope& scope, common::Task<void> work);

}  // namespace lumvane
