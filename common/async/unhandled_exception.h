#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace common {

// Receives an exception that escaped a task or a loop callback. It runs on the thread where the
// exception escaped and must not throw.
using UnhandledExceptionHook = std::function<void(std::exception_ptr)>;

// Installs the process's hook (an empty one removes it). Without a hook such an exception is
// logged and ends the process.
void setUnhandledExceptionHook(UnhandledExceptionHook hook);

// Hands `exception` to the installed hook; without one it logs it and ends the process.
void handleUnhandledException(std::exception_ptr exception) noexcept;

// Runs `callback`, giving any exception that escapes it to the hook.
template <typename F>
void runGuarded(F&& callback) noexcept {
  try {
    std::forward<F>(callback)();
  } catch (...) {
    handleUnhandledException(std::current_exception());
  }
}

}  // namespace common
