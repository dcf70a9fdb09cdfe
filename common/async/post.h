#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "common/async/ring_queue.h"

namespace common {

// A move-only `void()` callable for the loop's run queue. Callables of up to `inlineSize` bytes
// (a resumption, a stream event) live inside it, so posting them allocates nothing; larger ones
// are kept on the heap.
class PostedWork {
 public:
  static constexpr std::size_t inlineSize = 6 * sizeof(void*);

  PostedWork() noexcept = default;

  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, PostedWork> && std::is_invocable_v<std::decay_t<F>&>)
      PostedWork(F&& work) {  // NOLINT(google-explicit-constructor)
    using Callable = std::decay_t<F>;
    if constexpr (fitsInline<Callable>) {
      ::new (static_cast<void*>(storage_)) Callable(std::forward<F>(work));
    } else {
      ::new (static_cast<void*>(storage_))
          std::unique_ptr<Callable>(std::make_unique<Callable>(std::forward<F>(work)));
    }
    ops_ = &opsFor<Callable>;
  }

  PostedWork(PostedWork&& other) noexcept : ops_(std::exchange(other.ops_, nullptr)) {
    takeCallable(other);
  }
  PostedWork& operator=(PostedWork&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = std::exchange(other.ops_, nullptr);
      takeCallable(other);
    }
    return *this;
  }
  PostedWork(const PostedWork&) = delete;
  PostedWork& operator=(const PostedWork&) = delete;
  ~PostedWork() { reset(); }

  [[nodiscard]] explicit operator bool() const noexcept { return ops_ != nullptr; }
  void operator()() { ops_->invoke(storage_); }

  void reset() noexcept {
    if (ops_ != nullptr) {
      std::exchange(ops_, nullptr)->destroy(storage_);
    }
  }

 private:
  struct Ops {
    void (*invoke)(void* storage);
    // Moves the callable from `from` into the empty `to` and ends it at `from`; null when copying
    // the bytes does that.
    void (*relocate)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  // Runs once per queue slot a callable passes through, so the common callables move as bytes.
  void takeCallable(PostedWork& other) noexcept {
    if (ops_ == nullptr) {
      return;
    }
    if (ops_->relocate == nullptr) {
      std::memcpy(storage_, other.storage_, inlineSize);
    } else {
      ops_->relocate(other.storage_, storage_);
    }
  }

  template <typename Callable>
  static constexpr bool fitsInline = sizeof(Callable) <= inlineSize &&
                                     alignof(Callable) <= alignof(std::max_align_t) &&
                                     std::is_nothrow_move_constructible_v<Callable>;

  // A callable that holds no pointer into itself may move by copying its bytes, its source then
  // counting as ended: trivially copyable ones, and those that declare
  // `using relocatesBitwise = void;`.
  template <typename Callable>
  static constexpr bool relocatesBitwise = fitsInline<Callable> &&
                                           (std::is_trivially_copyable_v<Callable> ||
                                            requires { typename Callable::relocatesBitwise; });

  template <typename Callable>
  using Stored = std::conditional_t<fitsInline<Callable>, Callable, std::unique_ptr<Callable>>;

  template <typename Callable>
  static constexpr Ops opsFor{
      [](void* storage) {
        auto& stored = *std::launder(static_cast<Stored<Callable>*>(storage));
        if constexpr (fitsInline<Callable>) {
          stored();
        } else {
          (*stored)();
        }
      },
      relocatesBitwise<Callable> ? nullptr
                                 : +[](void* from, void* to) noexcept {
                                     auto& source =
                                         *std::launder(static_cast<Stored<Callable>*>(from));
                                     ::new (to) Stored<Callable>(std::move(source));
                                     std::destroy_at(&source);
                                   },
      [](void* storage) noexcept {
        std::destroy_at(std::launder(static_cast<Stored<Callable>*>(storage)));
      }};

  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) std::byte storage_[inlineSize];
};

namespace detail {

// A scheduler's run queue: work posted in order, drained by the scheduler on later turns. Posting
// is inline and asks the scheduler to wake only when no wake-up is due yet, so an item costs a
// push and no call through the scheduler. Loop thread only.
class RunQueue {
 public:
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // Runs `work` on a later turn of the loop, in posting order.
  void post(PostedWork&& work) {
    ++posted_;
    work_.push(std::move(work));
    if (!wakeUpDue_) {
      wakeUp();
    }
  }

  // How many works were posted here so far: the same count at two moments means that nothing was
  // posted between them, so work posted at the first is still the last in the queue.
  [[nodiscard]] std::uint64_t posted() const noexcept { return posted_; }

 protected:
  RunQueue() = default;
  ~RunQueue() = default;

  // Work came while no wake-up was due: the scheduler arranges a drain and marks it due.
  virtual void wakeUp() = 0;
  void setWakeUpDue(bool due) noexcept { wakeUpDue_ = due; }

  [[nodiscard]] bool hasWork() const noexcept { return !work_.empty(); }
  // Only when hasWork().
  [[nodiscard]] PostedWork takeWork() noexcept { return work_.pop(); }

 private:
  RingQueue<PostedWork> work_;
  std::uint64_t posted_ = 0;
  bool wakeUpDue_ = false;
};

// The run queue of Scheduler::current(); null until the first post after a change of scheduler,
// which finds it through postToCurrent.
inline RunQueue* currentRunQueue = nullptr;
void postToCurrent(PostedWork&& work);

}  // namespace detail

// Runs `work` on a later turn of the event loop through the current scheduler, in posting order.
// Call on the loop thread only.
inline void postLater(PostedWork&& work) {
  if (detail::RunQueue* const queue = detail::currentRunQueue) [[likely]] {
    queue->post(std::move(work));
  } else {
    detail::postToCurrent(std::move(work));
  }
}

// Hands `work` to the event loop from any thread (the database worker); it runs on the loop thread
// on a later turn. The fake scheduler runs such work when it drains.
void postToLoop(std::function<void()> work);

// Whether the calling thread is the one running the application's event loop.
[[nodiscard]] bool onLoopThread() noexcept;

}  // namespace common
