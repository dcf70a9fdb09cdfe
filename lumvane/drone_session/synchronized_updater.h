#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/logger/logger.h"

namespace lumvane {

// Runs ordered asynchronous handlers over a stream of states, one state at a time. A state that
// arrives while the handlers still run for the previous one is dropped, not queued, so handlers
// see a thinned sequence and never overlap. `S` has copy(), which gives every state's handlers a
// copy of their own. Loop thread only.
template <typename S>
class SynchronizedUpdater {
 public:
  // Called with the last state whose handlers all ran (nothing before the first) and a copy of
  // the current one; a returned error is logged and the next handler still runs.
  using Handler = std::function<common::Task<common::QxErrorPtr>(std::optional<S>, S)>;

  explicit SynchronizedUpdater(common::Stream<S> stream) : stream_(std::move(stream)) {
    streamSub_ = stream_.listen([this](const S& state) { scope_.spawn(onNewState(state)); },
                                [](const common::QxErrorPtr& error) {
                                  common::logError(common::lcFlight(),
                                                   "SynchronizedUpdater stream error", error);
                                });
  }
  SynchronizedUpdater(const SynchronizedUpdater&) = delete;
  SynchronizedUpdater& operator=(const SynchronizedUpdater&) = delete;

  void addHandler(Handler handler) { handlers_.push_back(std::move(handler)); }

  // True when every handler ran for `state`; false when it was dropped because handlers were
  // still running.
  common::Task<bool> onNewState(S state) {
    if (isUpdating_) {
      co_return false;
    }
    isUpdating_ = true;
    const UpdatingGuard guard(this);
    const S current = state.copy();
    // By index: dispose() may empty the list while a handler is suspended.
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
      const Handler handler = handlers_[i];
      auto error = co_await handler(previousState_, current);
      if (error) {
        common::logError(common::lcFlight(), "Error in handler for " + error->format());
      }
    }
    previousState_ = std::move(state);
    co_return true;
  }

  [[nodiscard]] const std::optional<S>& previousState() const noexcept { return previousState_; }
  [[nodiscard]] bool isUpdating() const noexcept { return isUpdating_; }

  // Stops listening and forgets the handlers; a pass under way runs no further handler.
  void dispose() {
    streamSub_.cancel();
    handlers_.clear();
  }

 private:
  class UpdatingGuard {
   public:
    explicit UpdatingGuard(SynchronizedUpdater* updater) noexcept : updater_(updater) {}
    UpdatingGuard(const UpdatingGuard&) = delete;
    UpdatingGuard& operator=(const UpdatingGuard&) = delete;
    ~UpdatingGuard() { updater_->isUpdating_ = false; }

   private:
    SynchronizedUpdater* updater_;
  };

  std::vector<Handler> handlers_;
  common::Stream<S> stream_;
  bool isUpdating_ = false;
  std::optional<S> previousState_;
  common::Subscription streamSub_;
  common::TaskScope scope_;  // last: its passes use the members above
};

}  // namespace lumvane
