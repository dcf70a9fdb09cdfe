/*
 * Keeps each provider's state in a node and renews it when something it depends on changes. A
 * build runs inside a BuildScope; create stores the first result, and rebuild passes later ones to
 * setStateValue, which records the change with the container. Stream events, notifier sets and
 * observable changes arrive from outside a build and are queued on the container first. The Ref
 * and ProviderContainer templates at the end look up nodes and link the building node to what it
 * uses. create has to fill state_ before a rebuild or a queued change runs, since both work on the
 * existing state.
 */
#pragma once

// The nodes that hold the providers' states and the template definitions of the container's API.
// Part of provider_container.h, which includes it at its end.

#include "common/async/listener_list.h"
#include "common/state/provider_container.h"

namespace common {

namespace detail {

// The state of one provider in one container and its place in the dependency graph.
class NodeBase {
 public:
  explicit NodeBase(ProviderContainer& owner) : container(owner), ref(*this) {}
  // Edges, the ref and captured this pointers all hold the node's address, so a node must stay
  // where it was built.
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
  // Both lists hold plain pointers that own nothing, so a link has to go before the node it names
  // is destroyed.
  std::vector<NodeBase*> dependencies;
  std::vector<Edge> dependents;
  // Providers the current build reached without watching them (read, notifier, listen), and
  // the nodes whose build reached this one: disposal order only, never a rebuild.
  std::vector<NodeBase*> reached;
  std::vector<NodeBase*> reachedBy;
  std::vector<std::function<void()>> disposers;
  // Subscriptions belong to one build; the next build has to subscribe again.
  std::vector<Subscription> buildSubscriptions;
  // Holds the unfinished part of an asynchronous build, so that it ends together with that build.
  TaskScope buildTasks;
  std::uint64_t createdOrder = 0;
  // watch and select check this flag, so dependencies are added only while the node builds.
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

// The typed part of a node. state_ is empty until create finishes and holds a value from then on.
template <typename S>
class StateNode : public NodeBase {
 public:
  using Listener = std::function<void(const S&, const S&)>;
  using NodeBase::NodeBase;

  // During a rebuild this still gives the previous state, because state_ is replaced only once the
  // new one is ready. The reference points into the node, so copy the state to keep it past the
  // next change.
  [[nodiscard]] const S& state() const {
    stateCheck(state_.has_value(), "a provider read its own state during its first build");
    return *state_;
  }

  Subscription addListener(Listener listener) { return listeners_.add(std::move(listener)); }

 protected:
  // Sets the state; when `notify`, dependents rebuild in this wave and listeners hear of it after.
  void setStateValue(S next, bool notify);
  // A change from outside the graph (event, set, holder): applied in a wave of its own.
  void enqueueState(S next, std::function<bool(const S&, const S&)> shouldNotify);

  std::optional<S> state_;

 private:
  // The previous state was saved when the change was made; the new one is read when this runs.
  void dispatch(const S& previous) { listeners_.notify(previous, *state_); }

  ListenerList<Listener> listeners_;
};

template <typename S>
void StateNode<S>::setStateValue(S next, bool notify) {
  // Without listeners nobody needs the old state, so it is simply overwritten. A notifying change
  // is still recorded, with an empty action, for the sake of the dependents; a silent one is
  // stored and not recorded.
  if (!notify || listeners_.empty()) {
    state_ = std::move(next);
    if (notify) {
      container.recordChange(*this, {});
    }
    return;
  }
  // The old state must be moved out before the next line overwrites it. The closure then owns it,
  // because listeners are called later, when this function's locals are gone.
  S previous = std::move(*state_);
  state_ = std::move(next);
  container.recordChange(*this, [this, previous = std::move(previous)] { dispatch(previous); });
}

template <typename S>
void StateNode<S>::enqueueState(S next, std::function<bool(const S&, const S&)> shouldNotify) {
  container.enqueue([this, next = std::move(next), shouldNotify = std::move(shouldNotify)] {
    // The comparison waits until the change is applied, because other changes may have replaced
    // state_ since it was queued. An empty shouldNotify means the change notifies even when the
    // states are equal.
    const bool notify = !shouldNotify || shouldNotify(*state_, next);
    // The lambda is not mutable, so next is const here and is copied into the parameter.
    setStateValue(next, notify);
  });
}

// Runs the build of a provider whose state is a plain value: there is no error to hold, so an
// exception ends the process with its text.
template <typename F>
auto runPlainBuild(F&& build) -> decltype(build()) {
  try {
    return build();
  } catch (...) {
    plainBuildThrew(std::current_exception());
  }
}

// Holds a state that is simply what the provider's build function returns.
template <typename T>
class ComputedNode final : public StateNode<T> {
 public:
  ComputedNode(ProviderContainer& owner, const Provider<T>& provider)
      : StateNode<T>(owner), provider_(provider) {}

  void create() override { this->state_.emplace(build()); }

  void rebuild() override {
    T next = build();
    bool notify = true;
    // A type without == cannot be compared, so its rebuilds notify. With ==, a result of 5 after 5
    // does not wake dependents unless the policy is always.
    if constexpr (std::equality_comparable<T>) {
      notify = provider_.policy_ == NotifyPolicy::always || !(next == *this->state_);
    }
    this->setStateValue(std::move(next), notify);
  }

 private:
  T build() {
    // Opening the scope ends what the previous build set up. It must stay open until the build
    // function returns, as watch calls are accepted only during a build.
    const BuildScope scope(*this);
    return runPlainBuild([this] { return provider_.build_(this->ref); });
  }

  // Held by reference, so the provider must outlive the node.
  const Provider<T>& provider_;
};

// Turns the events of a stream into loading, data and error states.
template <typename T>
class StreamNode final : public StateNode<AsyncValue<T>> {
 public:
  StreamNode(ProviderContainer& owner, const StreamProvider<T>& provider)
      : StateNode<AsyncValue<T>>(owner), provider_(provider) {}

  void create() override {
    // A first build that throws has no earlier value to keep, so its error carries none; otherwise
    // the node starts as loading.
    QxErrorPtr failure = build();
    this->state_.emplace(failure ? AsyncValue<T>::error(std::move(failure))
                                 : AsyncValue<T>::loading());
  }

  void rebuild() override {
    QxErrorPtr failure = build();
    // The value held so far is carried along: data 5 becomes loading with 5, or an error with 5 if
    // the build threw.
    this->setStateValue(
        failure ? this->state_->toError(std::move(failure)) : this->state_->toLoading(), true);
  }

  void push(AsyncValue<T> next) { this->enqueueState(std::move(next), {}); }
  void pushError(QxErrorPtr error) {
    // The error state is made when the queued change runs, so it carries the value held at that
    // time and not the one held when the error arrived. enqueueState would need the finished state
    // up front.
    this->container.enqueue([this, error = std::move(error)] {
      this->setStateValue(this->state_->toError(error), true);
    });
  }

 private:
  // The exception a build threw, as an error; null when it succeeded.
  QxErrorPtr build() {
    // The scope comes first: it tears down the previous build, so a disposer added before it would
    // go with the old ones.
    const BuildScope scope(*this);
    // A slot that points at this node for one build. The disposer keeps it alive and nulls it at
    // teardown, while emitters hold it weakly, so an emitter left over from an earlier build can
    // no longer reach the node.
    auto target = std::make_shared<StreamNode*>(this);
    this->disposers.emplace_back([target] { *target = nullptr; });
    try {
      // An emitter function takes precedence; otherwise the build function returns a stream to
      // listen to.
      if (provider_.emitterBuild_) {
        provider_.emitterBuild_(this->ref, StreamEmitter<T>(target));
        return nullptr;
      }
      const Stream<T> stream = provider_.build_(this->ref);
      // The callbacks capture this, so the subscription is tied to the build and must not outlast
      // the node.
      this->buildSubscriptions.push_back(
          stream.listen([this](const T& value) { push(AsyncValue<T>::data(value)); },
                        [this](const QxErrorPtr& error) { pushError(error); }));
    } catch (...) {
      return buildError(std::current_exception());
    }
    return nullptr;
  }

  const StreamProvider<T>& provider_;
};

// Hosts a notifier whose build gives the state directly. The factory runs once, so the notifier
// object and its fields survive rebuilds, and only its build method is called again.
template <typename N>
class NotifierNode final : public StateNode<typename N::State> {
  using S = typename N::State;

 public:
  NotifierNode(ProviderContainer& owner, const NotifierProvider<N>& provider)
      : StateNode<S>(owner), sink_(*this), notifier_(provider.factory_()) {
    // These are set after the factory has returned, so a notifier's constructor can use neither
    // its ref nor setState.
    notifier_->ref_ = &this->ref;
    notifier_->sink_ = &sink_;
  }

  void create() override {
    S initial = build();
    // The notifier keeps its own copy of the state, which must match what the node is about to
    // hold.
    notifier_->latest_ = initial;
    this->state_.emplace(std::move(initial));
  }

  void rebuild() override {
    S next = build();
    notifier_->latest_ = next;
    // Compared before setStateValue replaces the old state.
    const bool notify = core().updateShouldNotify(*this->state_, next);
    this->setStateValue(std::move(next), notify);
  }

  [[nodiscard]] N& notifier() const noexcept { return *notifier_; }

 private:
  class Sink final : public NotifierCore<S>::Sink {
   public:
    explicit Sink(NotifierNode& node) : node_(node) {}
    void push(S next) override {
      // The comparison is passed along instead of made here, so that it sees the state held when
      // the change is applied.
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
    return runPlainBuild([this] { return notifier_->build(); });
  }

  // Declared before notifier_, so it is destroyed after it and the notifier's sink pointer stays
  // valid throughout the notifier's life.
  Sink sink_;
  std::unique_ptr<N> notifier_;
};

// Hosts a notifier whose build returns a task, so the state may come later. If the task is already
// done its result is the state; otherwise the node shows loading and finish delivers the result
// through setState.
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
    // An unfinished rebuild shows loading but keeps the last value.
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

  // The finished state when the build completed (or threw) without suspending.
  std::optional<S> build() {
    Task<Result<T>> task;
    {
      // The scope closes as soon as build hands back its task, so what build does after a
      // suspension runs outside it. The task is declared outside the block to outlive the scope.
      const BuildScope scope(*this);
      try {
        task = notifier_->build();
      } catch (...) {
        QxErrorPtr failure = buildError(std::current_exception());
        // state_ is empty during the first build, so there may be no earlier value to keep.
        return this->state_ ? this->state_->toError(std::move(failure))
                            : S::error(std::move(failure));
      }
    }
    // A finished task gives its state at once, sparing dependents a loading step.
    if (task.done()) {
      return S::fromResult(task.takeResult());
    }
    // Spawned among this build's tasks, so a rebuild ends the wait and an outdated result does not
    // replace a newer state.
    this->buildTasks.spawn(finish(std::move(task)));
    return std::nullopt;
  }

  // A failed build keeps the value held before it, like a failed stream event.
  Task<void> finish(Task<Result<T>> task) {
    // The task is a by-value parameter, so the coroutine owns it while it waits.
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

// Mirrors an Observable that the provider's build function points to.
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
    Observable<T>* holder = runPlainBuild([this] { return provider_.build_(this->ref); });
    // Without a holder the state is a default value with no subscription, so only a rebuild can
    // change it.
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
  // The notifier's copy changes at once, while the node's state changes when the queued change is
  // applied.
  latest_ = next;
  sink_->push(std::move(next));
}

}  // namespace detail

template <typename T>
void StreamEmitter<T>::add(T value) const {
  // A value added after the build has ended is dropped: the slot is either gone or set to null.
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
  // ProviderContainer::notifier chooses its cast by the same flag, so both places must change
  // together.
  if constexpr (isAsync) {
    return std::make_unique<detail::AsyncNotifierNode<N>>(container, *this);
  } else {
    return std::make_unique<detail::NotifierNode<N>>(container, *this);
  }
}

template <typename P>
auto& ProviderContainer::typedNode(const P& provider) {
  using State = typename P::State;
  // The cast is unchecked and relies on nodeFor returning the node this provider created, whose
  // state type is the provider's State.
  return static_cast<detail::StateNode<State>&>(nodeFor(provider));
}

template <typename P>
typename P::State ProviderContainer::read(const P& provider) {
  const Batch batch(*this);
  auto& node = typedNode(provider);
  // During a wave the node may not have been rebuilt yet, so it is brought up to date before its
  // state is copied out.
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
  // The dependency is prepared before its state is read. The edge's empty condition lets each
  // notified change through.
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
  // The edge keeps the selected part and runs the selector again when the dependency changes.
  // Selecting a list's length gives 2 for both {1, 2} and {3, 4}, so that change causes no
  // rebuild.
  owner.addEdge(dependency, node_, [&dependency, selector = std::move(selector), selected] {
    return !(selector(dependency.state()) == selected);
  });
  return selected;
}

template <typename T>
T Ref::watch(Observable<T>& holder) {
  detail::stateCheck(node_.building, "watch outside a build");
  // An Observable is not a node and can have no edge, so a subscription owned by this build queues
  // the rebuild instead.
  node_.buildSubscriptions.push_back(
      holder.listen([this](const T&) { container().enqueueRebuild(node_); }));
  return holder.value();
}

template <typename P>
typename P::State Ref::read(const P& provider) {
  typename P::State state = container().read(provider);
  // Only the reach is recorded, so later changes of the provider do not rebuild this node.
  container().recordReach(provider, node_);
  return state;
}

template <typename P>
void Ref::listen(const P& provider,
                 std::function<void(const typename P::State&, const typename P::State&)> listener) {
  // The subscription lasts for the current build, so the build function has to call listen again
  // each time it runs.
  node_.buildSubscriptions.push_back(container().listen(provider, std::move(listener)));
  container().recordReach(provider, node_);
}

template <typename P>
typename P::NotifierType& Ref::notifier(const P& provider) {
  auto& notifier = container().notifier(provider);
  container().recordReach(provider, node_);
  return notifier;
}

}  // namespace common
