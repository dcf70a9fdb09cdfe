#pragma once

#include <cassert>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/async/post.h"
#include "common/async/task.h"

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
  class Shared;

 public:
  Completer() : state_(Shared::make()) {}

  // Returns whether this call completed it.
  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) const {
    return completeState(*state_, std::move(value));
  }
  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() const { return completeState(*state_, std::monostate{}); }

  [[nodiscard]] bool isCompleted() const noexcept { return state_->value.has_value(); }

  // A handle another thread can complete through; the completion reaches this Completer on the
  // loop, or nowhere when every copy of it and every waiter is gone by then.
  [[nodiscard]] RemoteCompleter<T> remote() const;

  class Awaiter {
   public:
    explicit Awaiter(Shared state) noexcept : state_(std::move(state)) {}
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

    Shared state_;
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

  // Where a remote completion finds its state: cleared on the loop when the state's last owner
  // goes, so a late completion reaches nothing.
  struct RemoteLink {
    State* state;
  };

  // One per completer and its copies, counted without atomics (loop thread only) and pooled like
  // coroutine frames. Copies and waiters own it; a resumption on its way only watches it: the
  // value ends with the last owner, the memory once the resumption has run too.
  struct State {
    static void* operator new(std::size_t size) { return detail::allocateFrame(size); }
    static void operator delete(void* state, std::size_t size) noexcept {
      detail::freeFrame(state, size);
    }

    std::optional<Stored> value;
    Awaiter* first = nullptr;
    Awaiter* last = nullptr;
    std::shared_ptr<RemoteLink> remote;
    std::uint32_t owners = 1;
    std::uint32_t watchers = 0;
  };

  static void freeState(State& state) noexcept { std::default_delete<State>()(&state); }

  class Shared {
   public:
    static Shared make() { return Shared(std::make_unique<State>().release()); }
    // A new owner of a state that still has one.
    static Shared of(State& state) noexcept {
      ++state.owners;
      return Shared(&state);
    }

    Shared(const Shared& other) noexcept : state_(other.state_) { ++state_->owners; }
    Shared(Shared&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Shared& operator=(Shared other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Shared() {
      if (state_ != nullptr && --state_->owners == 0) {
        end(*state_);
      }
    }

    State* operator->() const noexcept { return state_; }
    State& operator*() const noexcept { return *state_; }

   private:
    explicit Shared(State* state) noexcept : state_(state) {}

    static void end(State& state) noexcept {
      if (state.remote) {
        state.remote->state = nullptr;
        state.remote.reset();
      }
      state.value.reset();
      if (state.watchers == 0) {
        freeState(state);
      }
    }

    State* state_;
  };

  // The posted call that resumes the waiters of a completed state, if it still has owners.
  class Resumption {
   public:
    using relocatesBitwise = void;

    explicit Resumption(State& state) noexcept : state_(&state) { ++state.watchers; }
    Resumption(Resumption&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;
    Resumption& operator=(Resumption&&) = delete;
    ~Resumption() {
      if (state_ != nullptr && --state_->watchers == 0 && state_->owners == 0) {
        freeState(*state_);
      }
    }

    void operator()() const {
      if (state_->owners > 0) {
        resumeWaiters(Shared::of(*state_));
      }
    }

   private:
    State* state_;
  };

  static bool completeState(State& state, Stored value) {
    if (state.value) {
      return false;
    }
    state.value.emplace(std::move(value));
    if (state.first != nullptr) {
      postLater(Resumption(state));
    }
    return true;
  }

  // A resumed waiter may destroy other waiters, which then leave the list themselves.
  static void resumeWaiters(const Shared& state) {
    while (state->first != nullptr) {
      Awaiter* waiter = state->first;
      waiter->unlink();
      waiter->handle_.resume();
    }
  }

  Shared state_;
};

// The thread-safe completing end of a Completer (see Completer::remote). Copyable.
template <typename T>
class RemoteCompleter {
  using Link = typename Completer<T>::RemoteLink;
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
  explicit RemoteCompleter(std::shared_ptr<const Link> link) : link_(std::move(link)) {}

  void deliver(Stored value) const {
    postToLoop([link = link_, value = std::move(value)]() mutable {
      if (link != nullptr && link->state != nullptr) {
        const auto owner = Completer<T>::Shared::of(*link->state);
        Completer<T>::completeState(*owner, std::move(value));
      }
    });
  }

  std::shared_ptr<const Link> link_;
};

template <typename T>
RemoteCompleter<T> Completer<T>::remote() const {
  if (!state_->remote) {
    state_->remote = std::make_shared<RemoteLink>(RemoteLink{&*state_});
  }
  return RemoteCompleter<T>(state_->remote);
}

}  // namespace common
