#pragma once

#include <array>
#include <cassert>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/errors/error_types.h"

namespace common {

template <typename T = void>
class Task;
class TaskScope;

namespace detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

struct TaskPromiseBase;

// Gives an exception no error value can carry to the unhandled-exception hook (the process ends
// without one). The task is then done without a result, so whoever awaits it never resumes.
void unhandledTaskException(TaskPromiseBase& promise, std::exception_ptr exception) noexcept;
inline void forgetScopedTask(TaskScope& scope, TaskPromiseBase& promise) noexcept;

// The state every task's promise shares, which lets an owner cancel a task safely: a suspended
// task is destroyed at once; a running one (its owner was destroyed from inside it) ends itself
// at its next suspension and never resumes.
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  // A spawned task's place among its scope's tasks, linked through the promises so that a spawn
  // allocates nothing.
  TaskScope* scope = nullptr;
  std::coroutine_handle<> scopeHandle;
  TaskPromiseBase* scopePrevious = nullptr;
  TaskPromiseBase* scopeNext = nullptr;
  bool running = true;
  bool orphaned = false;
};

struct FinalAwaiter {
  [[nodiscard]] bool await_ready() const noexcept { return false; }
  template <typename P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
    TaskPromiseBase& promise = handle.promise();
    promise.running = false;
    if (promise.orphaned) {
      handle.destroy();
      return std::noop_coroutine();
    }
    if (promise.scope != nullptr) {
      forgetScopedTask(*promise.scope, promise);
      handle.destroy();
      return std::noop_coroutine();
    }
    if (promise.continuation) {
      return promise.continuation;
    }
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <typename A>
concept HasMemberCoAwait = requires(A&& a) {
  std::forward<A>(a).operator co_await();
};

template <typename A>
decltype(auto) awaiterOf(A&& awaitable) {
  if constexpr (HasMemberCoAwait<A>) {
    return std::forward<A>(awaitable).operator co_await();
  } else {
    return std::forward<A>(awaitable);
  }
}

// Wraps every awaiter of a task so the promise knows whether the task is running, and so an
// orphaned task never suspends into a wait it could be resumed from.
template <typename Awaiter>
struct TrackedAwaiter {
  Awaiter inner;
  TaskPromiseBase* promise;

  bool await_ready() { return !promise->orphaned && inner.await_ready(); }
  template <typename P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) {
    promise->running = false;
    if (promise->orphaned) {
      handle.destroy();
      return std::noop_coroutine();
    }
    using Returned = decltype(inner.await_suspend(handle));
    if constexpr (std::is_void_v<Returned>) {
      inner.await_suspend(handle);
      return std::noop_coroutine();
    } else if constexpr (std::is_same_v<Returned, bool>) {
      if (inner.await_suspend(handle)) {
        return std::noop_coroutine();
      }
      return handle;
    } else {
      return inner.await_suspend(handle);
    }
  }
  decltype(auto) await_resume() {
    promise->running = true;
    return inner.await_resume();
  }
};

// Coroutine frames and completer states come from per-thread free lists by size class, so a
// short-lived task costs no trip to the general allocator; frames too large for a class, and every
// frame in sanitizer builds (which must see each frame's own lifetime), go to the general one.
// Taking and giving back are inline: every task passes here four times.
struct FrameLists {
  // Classes of 64-byte steps up to 1 KiB; each keeps at most kKept idle frames, so a burst of
  // tasks leaves a bounded reserve behind.
  static constexpr std::size_t kStep = 64;
  static constexpr std::size_t kClasses = 16;
  static constexpr std::size_t kKept = 256;

  struct Free {
    Free* next;
  };
  std::array<Free*, kClasses> heads{};
  std::array<std::size_t, kClasses> counts{};

  // A size of 0 falls outside every class.
  static constexpr std::size_t classOf(std::size_t size) noexcept { return (size - 1) / kStep; }
};

// The calling thread's lists while its pool lives (never in sanitizer builds), read without a
// call into the dynamic linker.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local FrameLists* threadFrameLists;

// A frame from the pool made on the thread's first frame, or from the general allocator.
void* allocateFrameElsewhere(std::size_t size);

inline void* allocateFrame(std::size_t size) {
  const std::size_t sizeClass = FrameLists::classOf(size);
  if (FrameLists* const lists = threadFrameLists;
      lists != nullptr && sizeClass < FrameLists::kClasses) {
    if (FrameLists::Free* const frame = lists->heads[sizeClass]) {
      lists->heads[sizeClass] = frame->next;
      --lists->counts[sizeClass];
      return frame;
    }
  }
  return allocateFrameElsewhere(size);
}

// A thread without a pool, or with a full class, hands the frame to the general allocator, where
// every frame came from.
inline void freeFrame(void* frame, std::size_t size) noexcept {
  const std::size_t sizeClass = FrameLists::classOf(size);
  if (FrameLists* const lists = threadFrameLists; lists != nullptr &&
                                                  sizeClass < FrameLists::kClasses &&
                                                  lists->counts[sizeClass] < FrameLists::kKept) {
    lists->heads[sizeClass] = ::new (frame) FrameLists::Free{lists->heads[sizeClass]};
    ++lists->counts[sizeClass];
    return;
  }
  ::operator delete(frame);
}

struct TaskPromiseCommon : TaskPromiseBase {
  static void* operator new(std::size_t size) { return allocateFrame(size); }
  static void operator delete(void* frame, std::size_t size) noexcept { freeFrame(frame, size); }

  std::suspend_never initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }

  template <typename A>
  auto await_transform(A&& awaitable) {
    using Awaiter = decltype(awaiterOf(std::forward<A>(awaitable)));
    using Stored = std::conditional_t<std::is_lvalue_reference_v<Awaiter>, Awaiter,
                                      std::remove_cvref_t<Awaiter>>;
    return TrackedAwaiter<Stored>{awaiterOf(std::forward<A>(awaitable)), this};
  }
};

template <typename T>
struct TaskPromise : TaskPromiseCommon {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  void return_value(T result) { value.emplace(std::move(result)); }

  // Error-shaped tasks turn a stray library exception into an InternalError with its text.
  void unhandled_exception() {
    if constexpr (std::is_same_v<T, QxErrorPtr> || IsResult<T>::value) {
      try {
        throw;
      } catch (const std::exception& exception) {
        value.emplace(internalErrorFrom(exception));
      } catch (...) {
        value.emplace(InternalError::create("Unknown exception"));
      }
    } else {
      unhandledTaskException(*this, std::current_exception());
    }
  }
};

template <>
struct TaskPromise<void> : TaskPromiseCommon {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void unhandled_exception() { unhandledTaskException(*this, std::current_exception()); }
};

}  // namespace detail

// A coroutine that starts at once and runs on the event loop. Destroying a Task that is still
// suspended cancels it: its frame, and whatever it awaits, is destroyed and it never resumes.
// `co_await task` waits for its result (moved out; await a task once).
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // True once the coroutine has returned; an empty Task counts as done.
  [[nodiscard]] bool done() const noexcept { return !handle_ || handle_.done(); }
  [[nodiscard]] bool valid() const noexcept { return static_cast<bool>(handle_); }

  // The returned value of a finished task.
  template <typename U = T>
  requires(!std::is_void_v<U>) [[nodiscard]] const U& result() const& {
    assert(handle_ && handle_.done());
    return *handle_.promise().value;
  }
  template <typename U = T>
  requires(!std::is_void_v<U>) [[nodiscard]] U takeResult() {
    assert(handle_ && handle_.done());
    return std::move(*handle_.promise().value);
  }

  // Cancels a suspended task now (see the class comment); a finished one is only released.
  void reset() noexcept {
    if (!handle_) {
      return;
    }
    promise_type& promise = handle_.promise();
    promise.continuation = {};
    if (promise.running) {
      promise.orphaned = true;
    } else {
      handle_.destroy();
    }
    handle_ = {};
  }

  class Awaiter {
   public:
    explicit Awaiter(Handle handle) noexcept : handle_(handle) {}
    Awaiter(Awaiter&& other) noexcept
        : handle_(std::exchange(other.handle_, {})),
          awaiting_(std::exchange(other.awaiting_, {})) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    Awaiter& operator=(Awaiter&&) = delete;
    ~Awaiter() {
      if (awaiting_ && handle_ && handle_.promise().continuation == awaiting_) {
        handle_.promise().continuation = {};
      }
    }

    [[nodiscard]] bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
      awaiting_ = awaiting;
      handle_.promise().continuation = awaiting;
    }
    T await_resume() {
      awaiting_ = {};
      assert(handle_ && "awaiting an empty Task");
      if constexpr (!std::is_void_v<T>) {
        return std::move(*handle_.promise().value);
      }
    }

   private:
    Handle handle_;
    std::coroutine_handle<> awaiting_;
  };

  Awaiter operator co_await() & noexcept { return Awaiter(handle_); }
  Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

 private:
  friend promise_type;
  friend class TaskScope;
  explicit Task(Handle handle) noexcept : handle_(handle) {}

  Handle handle_;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(Task<T>::Handle::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(Task<void>::Handle::from_promise(*this));
}

}  // namespace detail

// Owns fire-and-forget tasks. A finished task leaves the scope by itself; destroying the scope
// cancels every task still in it, so none resumes into the destroyed owner.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancelAll(); }

  template <typename T>
  void spawn(Task<T> task) {
    if (task.done()) {
      return;
    }
    auto handle = std::exchange(task.handle_, {});
    detail::TaskPromiseBase& promise = handle.promise();
    promise.scope = this;
    promise.scopeHandle = handle;
    promise.scopePrevious = last_;
    promise.scopeNext = nullptr;
    (last_ != nullptr ? last_->scopeNext : first_) = &promise;
    last_ = &promise;
    ++size_;
  }

  void cancelAll() noexcept;

  // How many spawned tasks are still unfinished.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  friend void detail::forgetScopedTask(TaskScope& scope, detail::TaskPromiseBase& promise) noexcept;

  detail::TaskPromiseBase* first_ = nullptr;
  detail::TaskPromiseBase* last_ = nullptr;
  std::size_t size_ = 0;
};

namespace detail {

inline void forgetScopedTask(TaskScope& scope, TaskPromiseBase& promise) noexcept {
  (promise.scopePrevious != nullptr ? promise.scopePrevious->scopeNext : scope.first_) =
      promise.scopeNext;
  (promise.scopeNext != nullptr ? promise.scopeNext->scopePrevious : scope.last_) =
      promise.scopePrevious;
  promise.scope = nullptr;
  --scope.size_;
}

}  // namespace detail

}  // namespace common
