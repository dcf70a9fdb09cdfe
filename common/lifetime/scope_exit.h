#pragma once

#include <utility>

namespace common {

// Runs `action` when the scope ends, also when a coroutine's frame is destroyed while it waits
// (its task cancelled). In a coroutine, declare it as a named local, never inside a co_await.
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) noexcept(noexcept(Action(std::move(action))))
      : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { action_(); }

 private:
  Action action_;
};

}  // namespace common
