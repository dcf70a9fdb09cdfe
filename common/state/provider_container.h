#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/async/observable.h"
#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/state/async_value.h"

namespace common {

class ProviderContainer;
class ProviderBase;
class Ref;

namespace detail {

class NodeBase;
class BuildScope;

// Ends the process on a misuse that would otherwise corrupt the graph (cycle, wrong thread).
void stateCheck(bool condition, const char* message);
// A build of a provider whose state is a plain value threw: ends the process with its text.
[[noreturn]] void plainBuildThrew(const std::exception_ptr& exception) noexcept;
// A build of a provider whose state is an AsyncValue threw: the error its state takes.
[[nodiscard]] QxErrorPtr buildError(const std::exception_ptr& exception);

template <typename T>
struct IsScalarState : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T>> {};
template <>
struct IsScalarState<std::string> : std::true_type {};
template <>
struct IsScalarState<QString> : std::true_type {};
template <typename T>
struct IsScalarState<std::optional<T>> : IsScalarState<T> {};

}  // namespace detail

// What a provider's build uses: watch (read and depend), select (depend on one part), read
// (no dependency), listen, onDispose. Dependencies are collected again on every build, so one
// not watched in the latest build no longer rebuilds it. A Ref lives as long as its provider's
// state in the container.
class Ref {
 public:
  explicit Ref(detail::NodeBase& node) noexcept : node_(node) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  // The provider's current state; this provider rebuilds whenever that state notifies.
  template <typename P>
  typename P::State watch(const P& provider);
  // selector(state); this provider rebuilds only when that result changes (by ==).
  template <typename P, typename F>
  auto select(const P& provider, F selector)
      -> std::decay_t<std::invoke_result_t<const F&, const typename P::State&>>;
  // A service-owned holder's value; this provider rebuilds on every notification of it.
  template <typename T>
  T watch(Observable<T>& holder);
  // The provider's current state, creating it when needed, without depending on it.
  template <typename P>
  typename P::State read(const P& provider);
  // Later changes of the provider, until this provider rebuilds or is disposed.
  template <typename P>
  void listen(const P& provider,
              std::function<void(const typename P::State&, const typename P::State&)> listener);
  template <typename P>
  typename P::NotifierType& notifier(const P& provider);

  // Runs when this provider rebuilds (before the new build starts) or is disposed.
  void onDispose(std::function<void()> callback);
  // Rebuilds this provider in a wave of its own, queued behind any running one.
  void invalidateSelf();

  [[nodiscard]] ProviderContainer& container() const noexcept;

 private:
  detail::NodeBase& node_;
};

namespace detail {

template <typename S>
class StateNode;
template <typename T>
class ComputedNode;
template <typename T>
class StreamNode;
template <typename N>
class NotifierNode;
template <typename N>
class AsyncNotifierNode;
template <typename T>
class ObservableNode;

template <typename S>
class NotifierCore;

}  // namespace detail

// Declares a provider: a global object identified by its address. Its state lives in a
// container, created on first use and kept until the container is disposed.
class ProviderBase {
 public:
  ProviderBase() = default;
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;
  virtual ~ProviderBase() = default;

 private:
  friend class ProviderContainer;
  [[nodiscard]] virtual std::unique_ptr<detail::NodeBase> createNode(
      ProviderContainer& container) const = 0;
};

// A computed provider: build(ref) from other providers' states. Notifies when the result
// differs (types with ==) or on every build (types without ==, or NotifyPolicy::always).
template <typename T>
class Provider final : public ProviderBase {
 public:
  using State = T;
  using Build = std::function<T(Ref&)>;

  explicit Provider(Build build, NotifyPolicy policy = defaultNotifyPolicy<T>())
      : build_(std::move(build)), policy_(policy) {}

 private:
  friend class detail::ComputedNode<T>;
  [[nodiscard]] std::unique_ptr<detail::NodeBase> createNode(
      ProviderContainer& container) const override {
    return std::make_unique<detail::ComputedNode<T>>(container, *this);
  }

  Build build_;
  NotifyPolicy policy_;
};

// The pushing end a stream provider's build may use instead of returning a Stream. Events after
// the build was torn down are ignored.
template <typename T>
class StreamEmitter {
 public:
  void add(T value) const;
  void addError(QxErrorPtr error) const;

 private:
  friend class detail::StreamNode<T>;
  explicit StreamEmitter(std::weak_ptr<detail::StreamNode<T>*> target) noexcept
      : target_(std::move(target)) {}

  std::weak_ptr<detail::StreamNode<T>*> target_;
};

// A stream provider: its state is an AsyncValue fed by the stream its build returns (or by the
// emitter its build is given). Every event notifies, equal or not; an error keeps the previous
// value; a rebuild cancels the old subscription first and enters loading with the previous value.
template <typename T>
class StreamProvider final : public ProviderBase {
 public:
  using State = AsyncValue<T>;
  using Build = std::function<Stream<T>(Ref&)>;
  using EmitterBuild = std::function<void(Ref&, StreamEmitter<T>)>;

  explicit StreamProvider(Build build) : build_(std::move(build)) {}
  explicit StreamProvider(EmitterBuild build) : emitterBuild_(std::move(build)) {}

 private:
  friend class detail::StreamNode<T>;
  [[nodiscard]] std::unique_ptr<detail::NodeBase> createNode(
      ProviderContainer& container) const override {
    return std::make_unique<detail::StreamNode<T>>(container, *this);
  }

  Build build_;
  EmitterBuild emitterBuild_;
};

namespace detail {

// What Notifier and AsyncNotifier share: the state they set and the provider's Ref.
template <typename S>
class NotifierCore {
 public:
  using State = S;
  static constexpr bool isAsyncNotifier = false;

  NotifierCore() = default;
  NotifierCore(const NotifierCore&) = delete;
  NotifierCore& operator=(const NotifierCore&) = delete;
  virtual ~NotifierCore() = default;

  // The state last set (or built), also while its wave is still queued.
  [[nodiscard]] const S& state() const {
    stateCheck(latest_.has_value(), "a notifier read its state inside its first build");
    return *latest_;
  }

  // Takes a new state. It reaches watchers and listeners in a wave: at once, or behind the wave
  // running now.
  void setState(S next);

  // Expires with the notifier (when its container is disposed). A method that awaits checks it
  // after every co_await before it touches a member.
  [[nodiscard]] std::weak_ptr<const void> lifetime() const noexcept { return alive_; }

 protected:
  [[nodiscard]] Ref& ref() const noexcept { return *ref_; }
  // Whether a set notifies: scalar states (numbers, enums, texts, optionals of these) only when
  // they differ; records and lists on every set.
  [[nodiscard]] virtual bool updateShouldNotify(const S& previous, const S& next) const {
    if constexpr (IsScalarState<S>::value) {
      return !(previous == next);
    } else {
      return true;
    }
  }

 private:
  template <typename N>
  friend class NotifierNode;
  template <typename N>
  friend class AsyncNotifierNode;

  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void push(S next) = 0;
  };

  Ref* ref_ = nullptr;
  Sink* sink_ = nullptr;
  std::optional<S> latest_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace detail

// A notifier: an object whose build() gives the initial state and whose methods call setState.
// Its build may watch other providers; it is re-run on the same object when they notify.
template <typename T>
class Notifier : public detail::NotifierCore<T> {
 public:
  virtual T build() = 0;
};

// An asynchronous notifier: its build() is a task; the state is loading until it finishes, then
// data or error. Every set notifies.
template <typename T>
class AsyncNotifier : public detail::NotifierCore<AsyncValue<T>> {
 public:
  static constexpr bool isAsyncNotifier = true;

  virtual Task<Result<T>> build() = 0;

  void setData(T value) { this->setState(AsyncValue<T>::data(std::move(value))); }

 protected:
  [[nodiscard]] bool updateShouldNotify(const AsyncValue<T>& /*previous*/,
                                        const AsyncValue<T>& /*next*/) const final {
    return true;
  }
};

// Declares the provider of a Notifier or AsyncNotifier subclass N; N is made by `factory`
// (default construction without one).
template <typename N>
class NotifierProvider final : public ProviderBase {
 public:
  using NotifierType = N;
  using State = typename N::State;
  using Factory = std::function<std::unique_ptr<N>()>;

  NotifierProvider() : factory_([] { return std::make_unique<N>(); }) {}
  explicit NotifierProvider(Factory factory) : factory_(std::move(factory)) {}

  static constexpr bool isAsync = N::isAsyncNotifier;

 private:
  template <typename M>
  friend class detail::NotifierNode;
  template <typename M>
  friend class detail::AsyncNotifierNode;
  [[nodiscard]] std::unique_ptr<detail::NodeBase> createNode(
      ProviderContainer& container) const override;

  Factory factory_;
};

// An adaptor over a value holder a service owns: its state is the holder's value and it notifies
// on every notification of the holder. The build picks the holder (nullptr: none, state T{}) and
// may watch providers to choose it.
template <typename T>
class ObservableProvider final : public ProviderBase {
 public:
  using State = T;
  using Build = std::function<Observable<T>*(Ref&)>;

  explicit ObservableProvider(Build build) : build_(std::move(build)) {}

 private:
  friend class detail::ObservableNode<T>;
  [[nodiscard]] std::unique_ptr<detail::NodeBase> createNode(
      ProviderContainer& container) const override {
    return std::make_unique<detail::ObservableNode<T>>(container, *this);
  }

  Build build_;
};

// Holds the state of every provider used through it. A change (notifier set, stream event,
// holder notification) starts one wave: every dependent rebuilds at most once, after its
// dependencies, and only when one of them notified; listeners run after the wave in the order
// the providers changed; changes made during a wave run as the next waves. Loop thread only.
class ProviderContainer {
 public:
  ProviderContainer() = default;
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;
  ~ProviderContainer();

  // The current state, creating the provider on first use.
  template <typename P>
  typename P::State read(const P& provider);
  // Calls `listener(previous, next)` on every later change (never for the current state) until
  // the subscription is closed or the container disposed.
  template <typename P>
  [[nodiscard]] Subscription listen(
      const P& provider,
      std::function<void(const typename P::State&, const typename P::State&)> listener);
  template <typename P>
  typename P::NotifierType& notifier(const P& provider);
  // Rebuilds a provider already in use, in a wave of its own.
  void invalidate(const ProviderBase& provider);

  // For tests, before `provider` is first used in this container: its state comes from
  // `replacement`'s build instead (same kind and state type), which must outlive the container.
  template <typename P>
  void overrideWith(const P& provider, const P& replacement) {
    addOverride(provider, replacement);
  }
  // Before `provider` is first used (tests; objects its owner made): its state is `value`, fixed.
  template <typename T>
  void overrideWithValue(const Provider<T>& provider, T value) {
    auto replacement =
        std::make_unique<const Provider<T>>([value = std::move(value)](Ref&) { return value; });
    addOverride(provider, *replacement);
    ownedOverrides_.push_back(std::move(replacement));
  }

  // Disposes every provider, dependents before their dependencies; later changes are ignored.
  void dispose() noexcept;
  [[nodiscard]] bool isDisposed() const noexcept { return disposed_; }

 private:
  friend class Ref;
  friend class detail::NodeBase;
  friend class detail::BuildScope;
  template <typename S>
  friend class detail::StateNode;
  template <typename T>
  friend class detail::StreamNode;
  template <typename N>
  friend class detail::AsyncNotifierNode;

  // Defers waves until the outermost entry into the container returns.
  class Batch {
   public:
    explicit Batch(ProviderContainer& container);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Runs the queued waves, also when one of them throws, unless an exception is already
    // unwinding through it: those waves then run at the next entry.
    ~Batch() noexcept(false);

   private:
    ProviderContainer& container_;
    int exceptions_;
  };

  detail::NodeBase& nodeFor(const ProviderBase& provider);
  void addOverride(const ProviderBase& provider, const ProviderBase& replacement);
  template <typename P>
  auto& typedNode(const P& provider);

  void enqueue(std::function<void()> change);
  void enqueueRebuild(detail::NodeBase& node);
  void runWaves();
  void ensureFresh(detail::NodeBase& node);
  void markDependents(detail::NodeBase& source);
  // A node's state notified: its dependents (where the edge fires) rebuild in this wave, and
  // `dispatch` calls its listeners after the wave.
  void recordChange(detail::NodeBase& node, std::function<void()> dispatch);
  // Checks for a cycle and brings `dependency` up to date before `dependent` reads it.
  void prepareDependency(detail::NodeBase& dependency, const detail::NodeBase& dependent);
  void addEdge(detail::NodeBase& dependency, detail::NodeBase& dependent,
               std::function<bool()> fires);
  // A build reached `provider` without watching it: `user` is disposed before it.
  void recordReach(const ProviderBase& provider, detail::NodeBase& user);
  // Clears what a wave that ended with an exception left: the marks of the nodes it had not
  // brought up to date and the listener calls it had not made.
  void abandonWave() noexcept;

  // Before nodes_, so the nodes built from them go first.
  std::vector<std::unique_ptr<const ProviderBase>> ownedOverrides_;
  std::unordered_map<const ProviderBase*, const ProviderBase*> overrides_;
  std::unordered_map<const ProviderBase*, std::unique_ptr<detail::NodeBase>> nodes_;
  std::vector<detail::NodeBase*> buildStack_;
  std::deque<std::function<void()>> queue_;
  std::vector<detail::NodeBase*> candidates_;
  std::vector<std::function<void()>> changes_;
  std::uint64_t lastCreated_ = 0;
  int batchDepth_ = 0;
  bool inWave_ = false;
  bool disposed_ = false;
};

}  // namespace common

#include "common/state/detail/provider_nodes.h"
