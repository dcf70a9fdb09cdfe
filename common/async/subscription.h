#pragma once

#include <functional>
#include <utility>

namespace common {

// The RAII end of a listener registration (stream, observable, state container): destroying it,
// cancel() or close() stops further calls. Cancelling twice, from inside the listener itself or
// after the source is gone is safe.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(cancel_, {})) {
      cancel();
    }
  }
  // The state container's word for cancel().
  void close() { cancel(); }

  // Whether this still holds a registration it has not cancelled.
  [[nodiscard]] bool active() const noexcept { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

}  // namespace common
