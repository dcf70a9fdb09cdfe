#include "common/async/task.h"

#include <array>
#include <cstddef>
#include <new>
#include <utility>

#include "common/async/unhandled_exception.h"

namespace common {
namespace detail {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolFrames = false;
#else
constexpr bool kPoolFrames = true;
#endif

// Classes of 64-byte steps up to 1 KiB; each keeps at most kKept idle frames, so a burst of tasks
// leaves a bounded reserve behind.
constexpr std::size_t kStep = 64;
constexpr std::size_t kClasses = 16;
constexpr std::size_t kKept = 256;

struct FreeFrame {
  FreeFrame* next;
};

class FramePool;

// The calling thread's pool, read without a call into the dynamic linker (every task's frame
// passes here twice, its completer state twice more): a plain pointer set while the pool lives.
// The pool itself is made on the thread's first frame. Once it is destroyed, frames freed later
// (by objects destroyed after it) go straight back to the general allocator.
[[gnu::tls_model("initial-exec")]] constinit thread_local FramePool* threadPool = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local bool threadPoolGone = false;

class FramePool {
 public:
  FramePool() noexcept { threadPool = this; }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool() {
    threadPool = nullptr;
    threadPoolGone = true;
    for (FreeFrame*& head : heads_) {
      while (head != nullptr) {
        ::operator delete(std::exchange(head, head->next));
      }
    }
  }

  void* take(std::size_t sizeClass) {
    FreeFrame*& head = heads_[sizeClass];
    if (head == nullptr) {
      return ::operator new((sizeClass + 1) * kStep);
    }
    --counts_[sizeClass];
    return std::exchange(head, head->next);
  }

  void give(void* frame, std::size_t sizeClass) noexcept {
    if (counts_[sizeClass] == kKept) {
      ::operator delete(frame);
      return;
    }
    ++counts_[sizeClass];
    heads_[sizeClass] = new (frame) FreeFrame{heads_[sizeClass]};
  }

 private:
  std::array<FreeFrame*, kClasses> heads_{};
  std::array<std::size_t, kClasses> counts_{};
};

// Null once the thread's pool is gone.
FramePool* poolOfThread() {
  if (FramePool* const pool = threadPool) [[likely]] {
    return pool;
  }
  if (threadPoolGone) {
    return nullptr;
  }
  thread_local FramePool pool;
  return &pool;
}

std::size_t classOf(std::size_t size) noexcept { return (size - 1) / kStep; }

}  // namespace

void* allocateFrame(std::size_t size) {
  if constexpr (kPoolFrames) {
    if (size != 0 && classOf(size) < kClasses) {
      if (FramePool* const pool = poolOfThread()) {
        return pool->take(classOf(size));
      }
    }
  }
  return ::operator new(size);
}

void freeFrame(void* frame, std::size_t size) noexcept {
  if constexpr (kPoolFrames) {
    // A thread without a pool hands the frame to the general allocator, where it came from.
    if (FramePool* const pool = threadPool;
        pool != nullptr && size != 0 && classOf(size) < kClasses) {
      pool->give(frame, classOf(size));
      return;
    }
  }
  ::operator delete(frame);
}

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
