/*
 * Keeps one process-wide hook for escaped exceptions, guarded by a mutex, and falls back to
 * logging and std::terminate when no hook is set or the hook itself throws. Handling copies the
 * shared pointer under the lock and calls it after unlocking, so a hook may replace itself without
 * deadlock and stays alive until it returns.
 */
#include "common/async/unhandled_exception.h"

#include <memory>
#include <mutex>

#include "common/logger/logger.h"

namespace common {
namespace {

std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const UnhandledExceptionHook>& installedHook() {
  static std::shared_ptr<const UnhandledExceptionHook> hook;
  return hook;
}

}  // namespace

void setUnhandledExceptionHook(UnhandledExceptionHook hook) {
  auto next = hook ? std::make_shared<const UnhandledExceptionHook>(std::move(hook)) : nullptr;
  const std::scoped_lock lock(hookMutex());
  installedHook() = std::move(next);
}

void handleUnhandledException(std::exception_ptr exception) noexcept {
  std::shared_ptr<const UnhandledExceptionHook> hook;
  {
    const std::scoped_lock lock(hookMutex());
    hook = installedHook();
  }
  if (hook) {
    try {
      (*hook)(std::move(exception));
      return;
    } catch (...) {
      // The hook's own exception takes the place of the first one and is what gets logged.
      exception = std::current_exception();
    }
  }
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& caught) {
    logError(lcUi(), "Unhandled exception", caught);
  } catch (...) {
    logError(lcUi(), "Unhandled exception");
  }
  std::terminate();
}

}  // namespace common
