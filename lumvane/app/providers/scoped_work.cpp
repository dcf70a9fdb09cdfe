#include "lumvane/app/providers/scoped_work.h"

#include "common/lifetime/scope_exit.h"

namespace lumvane {

namespace {

common::Task<void> finishThenSignal(common::Task<void> work, common::Completer<void> finished) {
  // Also when the scope destroys this frame while the work waits.
  const common::ScopeExit signal([finished] { finished.complete(); });
  co_await work;
}

common::Task<void> waitFor(common::Completer<void> finished) { co_await finished; }

}  // namespace

common::Task<void> runInScope(common::TaskScope& scope, common::Task<void> work) {
  common::Completer<void> finished;
  scope.spawn(finishThenSignal(std::move(work), finished));
  return waitFor(finished);
}

}  // namespace lumvane
