#pragma once

#include <cassert>
#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/async/post.h"

namespace common {

template <typename T>
class RemoteCompleter;

// A one-shot result. The first complete() wins and later ones are ignored. Coroutines awaiting
// it are resumed on a later turn of the loop, never inside complete(); one that awaits an already
// completed Completer continues at once. Copies share one state. Loop thread only.
template <typename T>
class Completer {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State;

 public:
  Completer() : state_(std::make_shared<State>()) {}

  // Returns whether this call completed it.
  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) const {
    return completeState(state_, std::move(value));
  }
  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() const { return completeState(state_, std::monostate{}); }

  [[nodiscard]] bool isCompleted() const noexcept { return state_->value.has_value(); }

  // A handle another thread can complete through; the completion reaches this Completer on the
  // loop, or nowhere when every copy of it and every waiter is gone by then.
  [[nodiscard]] RemoteCompleter<T> remote() const;

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<typename Completer::State> state) : state_(std::move(state)) {}
    Awaiter(Awaiter&& other) noexcept : state_(std::move(other.state_)) {
      assert(!other.waiting_ && "a waiting awaiter cannot move");
    }
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    Awaiter& operator=(Awaiter&&) = delete;
    ~Awaiter() {
      if (waiting_) {
        unlink();
      }
    }

    [[nodiscard]] bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) {
      handle_ = handle;
      waiting_ = true;
      previous_ = state_->last;
      (previous_ != nullptr ? previous_->next_ : state_->first) = this;
      state_->last = this;
    }
    T await_resume() const {
      if constexpr (!std::is_void_v<T>) {
        return *state_->value;
      }
    }

   private:
    friend class Completer;
    void unlink() noexcept {
      (previous_ != nullptr ? previous_->next_ : state_->first) = next_;
      (next_ != nullptr ? next_->previous_ : state_->last) = previous_;
      previous_ = nullptr;
      next_ = nullptr;
      waiting_ = false;
    }

    std::shared_ptr<typename Completer::State> state_;
    std::coroutine_handle<> handle_;
    // The waiters of a state in the order they came, linked through themselves so that a wait
    // allocates nothing.
    Awaiter* previous_ = nullptr;
    Awaiter* next_ = nullptr;
    bool waiting_ = false;
  };

  Awaiter operator co_await() const { return Awaiter(state_); }

 private:
  friend class RemoteCompleter<T>;

  struct State {
    std::optional<Stored> value;
    Awaiter* first = nullptr;
    Awaiter* last = nullptr;
  };

  static bool completeState(const std::shared_ptr<State>& state, Stored value) {
    if (state->value) {
      return false;
    }
    state->value.emplace(std::move(value));
    if (state->first != nullptr) {
      postLater([weak = std::weak_ptr<State>(state)] { resumeWaiters(weak.lock()); });
    }
    return true;
  }

  // A resumed waiter may destroy other waiters, which then leave the list themselves.
  static void resumeWaiters(const std::shared_ptr<State>& state) {
    if (!state) {
      return;
    }
    while (state->first != nullptr) {
      Awaiter* waiter = state->first;
      waiter->unlink();
      waiter->handle_.resume();
    }
  }

  std::shared_ptr<State> state_;
};

// The thread-safe completing end of a Completer (see Completer::remote). Copyable.
template <typename T>
class RemoteCompleter {
  using State = typename Completer<T>::State;
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  RemoteCompleter() = default;

  template <typename U = T>
  requires(!std::is_void_v<U>) void complete(U value) const { deliver(std::move(value)); }
  template <typename U = T>
  requires std::is_void_v<U>
  void complete() const { deliver(std::monostate{}); }

 private:
  friend class Completer<T>;
  explicit RemoteCompleter(std::weak_ptr<State> state) : state_(std::move(state)) {}

  void deliver(Stored value) const {
    postToLoop([state = state_, value = std::move(value)]() mutable {
      if (auto alive = state.lock()) {
        Completer<T>::completeState(alive, std::move(value));
      }
    });
  }

  std::weak_ptr<State> state_;
};

template <typename T>
RemoteCompleter<T> Completer<T>::remote() const {
  return RemoteCompleter<T>(state_);
}

}  // namespace common
