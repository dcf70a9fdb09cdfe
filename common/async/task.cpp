#include "common/async/task.h"

#include <string>

#include "common/logger/logger.h"

namespace common {
namespace detail {

void unhandledTaskException(std::exception_ptr exception) noexcept {
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& caught) {
    logError("Unhandled exception in a task", caught);
  } catch (...) {
    logError("Unhandled exception in a task");
  }
  std::terminate();
}

void forgetScopedTask(TaskScope& scope, std::uint64_t id) noexcept { scope.tasks_.erase(id); }

}  // namespace detail

void TaskScope::cancelAll() noexcept {
  while (!tasks_.empty()) {
    auto tasks = std::exchange(tasks_, {});
    for (auto& [id, entry] : tasks) {
      entry.promise->scope = nullptr;
      entry.promise->continuation = {};
      if (entry.promise->running) {
        entry.promise->orphaned = true;
      } else {
        entry.handle.destroy();
      }
    }
  }
}

}  // namespace common
