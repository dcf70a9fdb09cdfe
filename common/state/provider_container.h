#pragma once

#include <QString>

#include <cstdint>
#include <deque>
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

// Ends the process on a misuse that would otherwise corrupt the graph (cycle, wrong thread).
void stateCheck(bool condition, const char* message);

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

// The state of one provider in one container and its place in the dependency graph.
class NodeBase {
 public:
  explicit NodeBase(ProviderContainer& owner) : container(owner), ref(*this) {}
  NodeBase(const NodeBase&) = delete;
  NodeBase& operator=(const NodeBase&) = delete;
  virtual ~NodeBase() = default;

  // The first build, when the provider is first used.
  virtual void create() = 0;
  // A build after a dependency notified (or an invalidation).
  virtual void rebuild() = 0;

  // Ends the current build's resources: onDispose callbacks, listens, tasks, dependencies.
  void teardown() noexcept;
  void removeDependent(const NodeBase& dependent) noexcept;

  struct Edge {
    NodeBase* dependent;
    // Whether a change of this node reaches the dependent; empty: always (a plain watch).
    std::function<bool()> fires;
  };

  ProviderContainer& container;
  Ref ref;
  std::vector<NodeBase*> dependencies;
  std::vector<Edge> dependents;
  std::vector<std::function<void()>> disposers;
  std::vector<Subscription> buildSubscriptions;
  TaskScope buildTasks;
  std::uint64_t createdOrder = 0;
  bool building = false;
  bool maybeStale = false;
  bool stale = false;
  bool visiting = false;
};

// Marks a build: tears the previous one down first, collects dependencies while it runs.
class BuildScope {
 public:
  explicit BuildScope(NodeBase& node);
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
  ~BuildScope();

 private:
  NodeBase& node_;
};

template <typename S>
class StateNode : public NodeBase {
 public:
  using Listener = std::function<void(const S&, const S&)>;
  using NodeBase::NodeBase;

  [[nodiscard]] const S& state() const {
    stateCheck(state_.has_value(), "a provider read its own state during its first build");
    return *state_;
  }

  Subscription addListener(Listener listener) {
    auto entry = std::make_shared<Entry>(Entry{std::move(listener)});
    listeners_->push_back(entry);
    return Subscription([weak = std::weak_ptr<List>(listeners_), entry] {
      entry->removed = true;
      if (const auto list = weak.lock()) {
        std::erase(*list, entry);
      }
    });
  }

 protected:
  // Sets the state; when `notify`, dependents rebuild in this wave and listeners hear of it after.
  void setStateValue(S next, bool notify);
  // A change from outside the graph (event, set, holder): applied in a wave of its own.
  void enqueueState(S next, std::function<bool(const S&, const S&)> shouldNotify);

  std::optional<S> state_;

 private:
  struct Entry {
    Listener listener;
    bool removed = false;
  };
  using List = std::vector<std::shared_ptr<Entry>>;

  void dispatch(const S& previous) {
    const List snapshot = *listeners_;
    for (const auto& entry : snapshot) {
      if (!entry->removed) {
        entry->listener(previous, *state_);
      }
    }
  }

  std::shared_ptr<List> listeners_ = std::make_shared<List>();
};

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
  ~ProviderContainer() { dispose(); }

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
    ~Batch();

   private:
    ProviderContainer& container_;
  };

  detail::NodeBase& nodeFor(const ProviderBase& provider);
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

// ---- implementation -------------------------------------------------------------------------

namespace detail {

template <typename S>
void StateNode<S>::setStateValue(S next, bool notify) {
  if (!notify || listeners_->empty()) {
    state_ = std::move(next);
    if (notify) {
      container.recordChange(*this, {});
    }
    return;
  }
  S previous = std::move(*state_);
  state_ = std::move(next);
  container.recordChange(*this, [this, previous = std::move(previous)] { dispatch(previous); });
}

template <typename S>
void StateNode<S>::enqueueState(S next, std::function<bool(const S&, const S&)> shouldNotify) {
  container.enqueue([this, next = std::move(next), shouldNotify = std::move(shouldNotify)] {
    const bool notify = !shouldNotify || shouldNotify(*state_, next);
    setStateValue(next, notify);
  });
}

template <typename T>
class ComputedNode final : public StateNode<T> {
 public:
  ComputedNode(ProviderContainer& owner, const Provider<T>& provider)
      : StateNode<T>(owner), provider_(provider) {}

  void create() override { this->state_.emplace(build()); }

  void rebuild() override {
    T next = build();
    bool notify = true;
    if constexpr (std::equality_comparable<T>) {
      notify = provider_.policy_ == NotifyPolicy::always || !(next == *this->state_);
    }
    this->setStateValue(std::move(next), notify);
  }

 private:
  T build() {
    const BuildScope scope(*this);
    return provider_.build_(this->ref);
  }

  const Provider<T>& provider_;
};

template <typename T>
class StreamNode final : public StateNode<AsyncValue<T>> {
 public:
  StreamNode(ProviderContainer& owner, const StreamProvider<T>& provider)
      : StateNode<AsyncValue<T>>(owner), provider_(provider) {}

  void create() override {
    this->state_.emplace(AsyncValue<T>::loading());
    build();
  }

  void rebuild() override {
    build();
    this->setStateValue(this->state_->toLoading(), true);
  }

  void push(AsyncValue<T> next) { this->enqueueState(std::move(next), {}); }
  void pushError(QxErrorPtr error) {
    this->container.enqueue([this, error = std::move(error)] {
      this->setStateValue(this->state_->toError(error), true);
    });
  }

 private:
  void build() {
    const BuildScope scope(*this);
    auto target = std::make_shared<StreamNode*>(this);
    this->disposers.emplace_back([target] { *target = nullptr; });
    if (provider_.emitterBuild_) {
      provider_.emitterBuild_(this->ref, StreamEmitter<T>(target));
      return;
    }
    const Stream<T> stream = provider_.build_(this->ref);
    this->buildSubscriptions.push_back(
        stream.listen([this](const T& value) { push(AsyncValue<T>::data(value)); },
                      [this](const QxErrorPtr& error) { pushError(error); }));
  }

  const StreamProvider<T>& provider_;
};

template <typename N>
class NotifierNode final : public StateNode<typename N::State> {
  using S = typename N::State;

 public:
  NotifierNode(ProviderContainer& owner, const NotifierProvider<N>& provider)
      : StateNode<S>(owner), sink_(*this), notifier_(provider.factory_()) {
    notifier_->ref_ = &this->ref;
    notifier_->sink_ = &sink_;
  }

  void create() override {
    S initial = build();
    notifier_->latest_ = initial;
    this->state_.emplace(std::move(initial));
  }

  void rebuild() override {
    S next = build();
    notifier_->latest_ = next;
    const bool notify = core().updateShouldNotify(*this->state_, next);
    this->setStateValue(std::move(next), notify);
  }

  [[nodiscard]] N& notifier() const noexcept { return *notifier_; }

 private:
  class Sink final : public NotifierCore<S>::Sink {
   public:
    explicit Sink(NotifierNode& node) : node_(node) {}
    void push(S next) override {
      node_.enqueueState(std::move(next), [&core = node_.core()](const S& a, const S& b) {
        return core.updateShouldNotify(a, b);
      });
    }

   private:
    NotifierNode& node_;
  };

  // Notify decisions go through the base, where NotifierNode is a friend.
  [[nodiscard]] const NotifierCore<S>& core() const noexcept { return *notifier_; }

  S build() {
    const BuildScope scope(*this);
    return notifier_->build();
  }

  Sink sink_;
  std::unique_ptr<N> notifier_;
};

template <typename N>
class AsyncNotifierNode final : public StateNode<typename N::State> {
  using S = typename N::State;
  using T = typename S::value_type;

 public:
  AsyncNotifierNode(ProviderContainer& owner, const NotifierProvider<N>& provider)
      : StateNode<S>(owner), sink_(*this), notifier_(provider.factory_()) {
    notifier_->ref_ = &this->ref;
    notifier_->sink_ = &sink_;
  }

  void create() override {
    std::optional<S> finished = build();
    S initial = finished ? std::move(*finished) : S::loading();
    notifier_->latest_ = initial;
    this->state_.emplace(std::move(initial));
  }

  void rebuild() override {
    std::optional<S> finished = build();
    S next = finished ? std::move(*finished) : this->state_->toLoading();
    notifier_->latest_ = next;
    this->setStateValue(std::move(next), true);
  }

  [[nodiscard]] N& notifier() const noexcept { return *notifier_; }

 private:
  class Sink final : public NotifierCore<S>::Sink {
   public:
    explicit Sink(AsyncNotifierNode& node) : node_(node) {}
    void push(S next) override { node_.enqueueState(std::move(next), {}); }

   private:
    AsyncNotifierNode& node_;
  };

  // The finished state when the build completed without suspending.
  std::optional<S> build() {
    Task<Result<T>> task;
    {
      const BuildScope scope(*this);
      task = notifier_->build();
    }
    if (task.done()) {
      return S::fromResult(task.takeResult());
    }
    this->buildTasks.spawn(finish(std::move(task)));
    return std::nullopt;
  }

  // A failed build keeps the value held before it, like a failed stream event.
  Task<void> finish(Task<Result<T>> task) {
    Result<T> result = co_await task;
    if (result.ok()) {
      notifier_->setState(S::data(std::move(result).value()));
    } else {
      notifier_->setState(notifier_->state().toError(result.error()));
    }
  }

  Sink sink_;
  std::unique_ptr<N> notifier_;
};

template <typename T>
class ObservableNode final : public StateNode<T> {
 public:
  ObservableNode(ProviderContainer& owner, const ObservableProvider<T>& provider)
      : StateNode<T>(owner), provider_(provider) {}

  void create() override { this->state_.emplace(build()); }
  void rebuild() override { this->setStateValue(build(), true); }

 private:
  T build() {
    const BuildScope scope(*this);
    Observable<T>* holder = provider_.build_(this->ref);
    if (holder == nullptr) {
      return T{};
    }
    this->buildSubscriptions.push_back(
        holder->listen([this](const T& value) { this->enqueueState(value, {}); }));
    return holder->value();
  }

  const ObservableProvider<T>& provider_;
};

template <typename S>
void NotifierCore<S>::setState(S next) {
  stateCheck(sink_ != nullptr, "setState on a notifier outside a container");
  latest_ = next;
  sink_->push(std::move(next));
}

}  // namespace detail

template <typename T>
void StreamEmitter<T>::add(T value) const {
  if (const auto target = target_.lock(); target && *target != nullptr) {
    (*target)->push(AsyncValue<T>::data(std::move(value)));
  }
}

template <typename T>
void StreamEmitter<T>::addError(QxErrorPtr error) const {
  if (const auto target = target_.lock(); target && *target != nullptr) {
    (*target)->pushError(std::move(error));
  }
}

template <typename N>
std::unique_ptr<detail::NodeBase> NotifierProvider<N>::createNode(
    ProviderContainer& container) const {
  if constexpr (isAsync) {
    return std::make_unique<detail::AsyncNotifierNode<N>>(container, *this);
  } else {
    return std::make_unique<detail::NotifierNode<N>>(container, *this);
  }
}

template <typename P>
auto& ProviderContainer::typedNode(const P& provider) {
  using State = typename P::State;
  return static_cast<detail::StateNode<State>&>(nodeFor(provider));
}

template <typename P>
typename P::State ProviderContainer::read(const P& provider) {
  const Batch batch(*this);
  auto& node = typedNode(provider);
  if (inWave_) {
    ensureFresh(node);
  }
  return node.state();
}

template <typename P>
Subscription ProviderContainer::listen(
    const P& provider,
    std::function<void(const typename P::State&, const typename P::State&)> listener) {
  const Batch batch(*this);
  return typedNode(provider).addListener(std::move(listener));
}

template <typename P>
typename P::NotifierType& ProviderContainer::notifier(const P& provider) {
  const Batch batch(*this);
  using N = typename P::NotifierType;
  detail::NodeBase& node = nodeFor(provider);
  if constexpr (P::isAsync) {
    return static_cast<detail::AsyncNotifierNode<N>&>(node).notifier();
  } else {
    return static_cast<detail::NotifierNode<N>&>(node).notifier();
  }
}

template <typename P>
typename P::State Ref::watch(const P& provider) {
  ProviderContainer& owner = container();
  detail::stateCheck(node_.building, "watch outside a build");
  auto& dependency = owner.typedNode(provider);
  owner.prepareDependency(dependency, node_);
  owner.addEdge(dependency, node_, {});
  return dependency.state();
}

template <typename P, typename F>
auto Ref::select(const P& provider, F selector)
    -> std::decay_t<std::invoke_result_t<const F&, const typename P::State&>> {
  ProviderContainer& owner = container();
  detail::stateCheck(node_.building, "select outside a build");
  auto& dependency = owner.typedNode(provider);
  owner.prepareDependency(dependency, node_);
  auto selected = selector(dependency.state());
  owner.addEdge(dependency, node_, [&dependency, selector = std::move(selector), selected] {
    return !(selector(dependency.state()) == selected);
  });
  return selected;
}

template <typename T>
T Ref::watch(Observable<T>& holder) {
  detail::stateCheck(node_.building, "watch outside a build");
  node_.buildSubscriptions.push_back(
      holder.listen([this](const T&) { container().enqueueRebuild(node_); }));
  return holder.value();
}

template <typename P>
typename P::State Ref::read(const P& provider) {
  return container().read(provider);
}

template <typename P>
void Ref::listen(const P& provider,
                 std::function<void(const typename P::State&, const typename P::State&)> listener) {
  node_.buildSubscriptions.push_back(container().listen(provider, std::move(listener)));
}

template <typename P>
typename P::NotifierType& Ref::notifier(const P& provider) {
  return container().notifier(provider);
}

}  // namespace common
