#include "common/async/task.h"

#include "common/async/unhandled_exception.h"

namespace common {
namespace detail {

void unhandledTaskException(TaskPromiseBase& promise, std::exception_ptr exception) noexcept {
  handleUnhandledException(std::move(exception));
  promise.continuation = {};
}

void forgetScopedTask(TaskScope& scope, TaskPromiseBase& promise) noexcept {
  (promise.scopePrevious != nullptr ? promise.scopePrevious->scopeNext : scope.first_) =
      promise.scopeNext;
  (promise.scopeNext != nullptr ? promise.scopeNext->scopePrevious : scope.last_) =
      promise.scopePrevious;
  promise.scope = nullptr;
  --scope.size_;
}

}  // namespace detail

// The tasks leave the scope before any is ended: ending one may spawn more, which the next round
// ends, or let another one finish, which then waits at its end for the second pass.
void TaskScope::cancelAll() noexcept {
  while (first_ != nullptr) {
    detail::TaskPromiseBase* const taken = std::exchange(first_, nullptr);
    last_ = nullptr;
    size_ = 0;
    for (detail::TaskPromiseBase* promise = taken; promise != nullptr;
         promise = promise->scopeNext) {
      promise->scope = nullptr;
      promise->continuation = {};
    }
    for (detail::TaskPromiseBase* promise = taken; promise != nullptr;) {
      detail::TaskPromiseBase* const next = promise->scopeNext;
      if (promise->running) {
        promise->orphaned = true;
      } else {
        promise->scopeHandle.destroy();
      }
      promise = next;
    }
  }
}

}  // namespace common
