#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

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

// Runs `work` on a later turn of the event loop through the current scheduler, in posting order.
// Call on the loop thread only.
void postLater(PostedWork&& work);

// Hands `work` to the event loop from any thread (the database worker); it runs on the loop thread
// on a later turn. The fake scheduler runs such work when it drains.
void postToLoop(std::function<void()> work);

// Whether the calling thread is the one running the application's event loop.
[[nodiscard]] bool onLoopThread() noexcept;

}  // namespace common
