#include "common/async/task.h"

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

// Set once the thread's pool is destroyed: frames allocated later (by objects destroyed after it)
// come from the general allocator.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool threadPoolGone = false;

// Owns the thread's lists and the idle frames on them.
class FramePool {
 public:
  FramePool() noexcept { threadFrameLists = &lists_; }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool() {
    threadFrameLists = nullptr;
    threadPoolGone = true;
    for (FrameLists::Free*& head : lists_.heads) {
      while (head != nullptr) {
        ::operator delete(std::exchange(head, head->next));
      }
    }
  }

 private:
  FrameLists lists_;
};

}  // namespace

[[gnu::tls_model("initial-exec")]] constinit thread_local FrameLists* threadFrameLists = nullptr;

void* allocateFrameElsewhere(std::size_t size) {
  const std::size_t sizeClass = FrameLists::classOf(size);
  if (!kPoolFrames || sizeClass >= FrameLists::kClasses || threadPoolGone) {
    return ::operator new(size);
  }
  // Made on the thread's first frame; it sets threadFrameLists.
  thread_local const FramePool pool;
  // The class is empty: a frame of the class's full size, so any frame of it may reuse it.
  return ::operator new((sizeClass + 1) * FrameLists::kStep);
}

void unhandledTaskException(TaskPromiseBase& promise, std::exception_ptr exception) noexcept {
  handleUnhandledException(std::move(exception));
  promise.continuation = {};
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
