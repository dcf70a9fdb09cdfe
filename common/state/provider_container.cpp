/*
 * Keeps a graph of provider nodes up to date in waves. nodeFor makes a node on first use; addEdge
 * links it to what it watches, and recordReach notes what its build only reads. A change enters
 * through enqueue, and runWaves takes one at a time: recordChange marks the dependents,
 * ensureFresh rebuilds them dependencies first, and the listener calls gathered in changes_ go out
 * last. inWave_ and batchDepth_ decide whether a change runs at once or waits. dispose takes the
 * graph apart from its dependents down.
 */
#include "common/state/provider_container.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <string>

#include "common/async/post.h"

namespace common {
namespace detail {

// qFatal reaches the process's message hook (and so the log) before it aborts.
void stateCheck(bool condition, const char* message) {
  if (!condition) {
    qFatal("State container misuse: %s", message);
  }
}

namespace {

std::string exceptionText(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void checkThread() {
  // Passes on any thread while no QCoreApplication exists.
  stateCheck(QCoreApplication::instance() == nullptr || onLoopThread(),
             "the state container is used off the event loop's thread");
}

}  // namespace

void plainBuildThrew(const std::exception_ptr& exception) noexcept {
  qFatal("State container misuse: a provider's build threw: %s", exceptionText(exception).c_str());
}

QxErrorPtr buildError(const std::exception_ptr& exception) {
  return InternalError::create(exceptionText(exception));
}

// Undoes what the last build set up but leaves dependents and reachedBy alone, since other nodes
// still point here across a rebuild.
void NodeBase::teardown() noexcept {
  // Moved out first, so a callback that registers another one does not alter the list being
  // walked.
  const auto callbacks = std::exchange(disposers, {});
  for (const auto& callback : callbacks) {
    callback();
  }
  buildSubscriptions.clear();
  buildTasks.cancelAll();
  for (NodeBase* dependency : dependencies) {
    dependency->removeDependent(*this);
  }
  dependencies.clear();
  for (NodeBase* target : reached) {
    std::erase(target->reachedBy, this);
  }
  reached.clear();
}

void NodeBase::removeDependent(const NodeBase& dependent) noexcept {
  // Drops several edges at once: a build that watches and also selects the same provider has two
  // edges here but one entry in its dependencies.
  std::erase_if(dependents,
                [&dependent](const Edge& edge) { return edge.dependent == &dependent; });
}

BuildScope::BuildScope(NodeBase& node) : node_(node) {
  checkThread();
  stateCheck(!node.building, "dependency cycle between providers");
  // Runs before building is set, so reads made by the onDispose callbacks are not recorded as
  // reaches of the new build.
  node.teardown();
  node.building = true;
  node.container.buildStack_.push_back(&node);
}

BuildScope::~BuildScope() {
  node_.building = false;
  node_.container.buildStack_.pop_back();
}

}  // namespace detail

ProviderContainer::Batch::Batch(ProviderContainer& container)
    : container_(container), exceptions_(std::uncaught_exceptions()) {
  detail::checkThread();
  ++container_.batchDepth_;
}

ProviderContainer::Batch::~Batch() noexcept(false) {
  if (--container_.batchDepth_ == 0 && !container_.inWave_ && !container_.queue_.empty() &&
      std::uncaught_exceptions() == exceptions_) {
    container_.runWaves();
  }
}

ProviderContainer::~ProviderContainer() { dispose(); }

// While the container is being disposed, an onDispose callback still reaches the providers
// not yet disposed.
detail::NodeBase& ProviderContainer::nodeFor(const ProviderBase& provider) {
  if (const auto found = nodes_.find(&provider); found != nodes_.end()) {
    return *found->second;
  }
  detail::stateCheck(!disposed_, "a provider used after its container was disposed");
  const auto overridden = overrides_.find(&provider);
  const ProviderBase& source = overridden != overrides_.end() ? *overridden->second : provider;
  auto created = source.createNode(*this);
  detail::NodeBase& node = *created;
  // Stored under the original provider's address, even when overridden, and before create(), so a
  // build that leads back here finds this node and trips the cycle check instead of recursing.
  nodes_.emplace(&provider, std::move(created));
  // Numbered before its build: if A's build first creates B, A gets 1 and B gets 2. Age alone is
  // therefore no disposal order; dispose also looks at the edges.
  node.createdOrder = ++lastCreated_;
  try {
    node.create();
  } catch (...) {
    node.teardown();
    // Erased by key, because nodes created during the build may have rehashed the map and
    // invalidated an iterator.
    nodes_.erase(&provider);
    throw;
  }
  return node;
}

void ProviderContainer::addOverride(const ProviderBase& provider, const ProviderBase& replacement) {
  detail::checkThread();
  detail::stateCheck(!nodes_.contains(&provider), "a provider overridden after its first use");
  overrides_.insert_or_assign(&provider, &replacement);
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
  detail::checkThread();
  // A provider not yet created is skipped; its first use builds it anyway.
  if (const auto found = nodes_.find(&provider); found != nodes_.end()) {
    enqueueRebuild(*found->second);
  }
}

void ProviderContainer::enqueue(std::function<void()> change) {
  detail::checkThread();
  if (disposed_) {
    return;
  }
  queue_.push_back(std::move(change));
  // Otherwise the change waits for the running loop in runWaves or for the outermost Batch to
  // close.
  if (!inWave_ && batchDepth_ == 0) {
    runWaves();
  }
}

void ProviderContainer::enqueueRebuild(detail::NodeBase& node) {
  enqueue([this, &node] {
    // Both marks are needed: ensureFresh returns early without maybeStale, and rebuilds only with
    // stale. Two queued requests for one node make two waves and two rebuilds.
    node.maybeStale = true;
    node.stale = true;
    candidates_.push_back(&node);
  });
}

// An exception (a listener's, a selector's, a comparison's) ends the wave it came from and
// reaches the caller; the changes queued behind it run at the next entry into the container.
void ProviderContainer::runWaves() {
  inWave_ = true;
  try {
    while (!queue_.empty()) {
      // Taken off the queue before it runs, so a change that throws is not run again.
      const auto change = std::move(queue_.front());
      queue_.pop_front();
      change();
      // Indexed because a rebuild can append to candidates_ through markDependents, which would
      // invalidate iterators.
      for (std::size_t i = 0; i < candidates_.size(); ++i) {
        ensureFresh(*candidates_[i]);
      }
      candidates_.clear();
      const auto dispatches = std::exchange(changes_, {});
      // inWave_ is still true here, so a change made by a listener joins queue_ and is picked up
      // by the outer loop.
      for (const auto& dispatch : dispatches) {
        dispatch();
      }
    }
  } catch (...) {
    abandonWave();
    throw;
  }
  inWave_ = false;
}

void ProviderContainer::abandonWave() noexcept {
  for (detail::NodeBase* node : candidates_) {
    // A leftover maybeStale would make markDependents skip the node in later waves, and a leftover
    // visiting would look like a cycle.
    node->maybeStale = false;
    node->stale = false;
    node->visiting = false;
  }
  candidates_.clear();
  changes_.clear();
  inWave_ = false;
}

// Brings a node up to date within the running wave: its dependencies first, then its own
// rebuild when one of them notified. Each node is rebuilt at most once per wave.
void ProviderContainer::ensureFresh(detail::NodeBase& node) {
  if (!node.maybeStale) {
    return;
  }
  detail::stateCheck(!node.visiting, "dependency cycle between providers");
  node.visiting = true;
  if (!node.stale) {
    const std::vector<detail::NodeBase*> dependencies = node.dependencies;
    for (detail::NodeBase* dependency : dependencies) {
      ensureFresh(*dependency);
      // One notified dependency is enough to decide on a rebuild. The others are refreshed when
      // the new build reads them or when the loop in runWaves reaches them.
      if (node.stale) {
        break;
      }
    }
  }
  node.maybeStale = false;
  if (node.stale) {
    node.stale = false;
    try {
      node.rebuild();
    } catch (...) {
      node.visiting = false;
      throw;
    }
  }
  node.visiting = false;
}

void ProviderContainer::markDependents(detail::NodeBase& source) {
  std::vector<detail::NodeBase*> pending{&source};
  while (!pending.empty()) {
    detail::NodeBase* node = pending.back();
    pending.pop_back();
    for (const auto& edge : node->dependents) {
      // In a diamond the bottom node is reached by two paths but queued once.
      if (!edge.dependent->maybeStale) {
        edge.dependent->maybeStale = true;
        candidates_.push_back(edge.dependent);
        pending.push_back(edge.dependent);
      }
    }
  }
}

void ProviderContainer::recordChange(detail::NodeBase& node, std::function<void()> dispatch) {
  if (dispatch) {
    changes_.push_back(std::move(dispatch));
  }
  for (const auto& edge : node.dependents) {
    // An edge without a test always fires. With A watched by B and B by C, a change of A makes B
    // stale but C only maybeStale; C rebuilds only if B notifies in turn.
    if (!edge.fires || edge.fires()) {
      edge.dependent->stale = true;
    }
  }
  markDependents(node);
}

void ProviderContainer::prepareDependency(detail::NodeBase& dependency,
                                          const detail::NodeBase& dependent) {
  detail::stateCheck(&dependency != &dependent && !dependency.building,
                     "dependency cycle between providers");
  if (inWave_) {
    ensureFresh(dependency);
  }
}

void ProviderContainer::addEdge(detail::NodeBase& dependency, detail::NodeBase& dependent,
                                std::function<bool()> fires) {
  dependency.dependents.push_back({&dependent, std::move(fires)});
  if (std::find(dependent.dependencies.begin(), dependent.dependencies.end(), &dependency) ==
      dependent.dependencies.end()) {
    dependent.dependencies.push_back(&dependency);
  }
}

void ProviderContainer::recordReach(const ProviderBase& provider, detail::NodeBase& user) {
  const auto found = nodes_.find(&provider);
  // Only reads made during a build count, and a node never reaches itself.
  if (!user.building || found == nodes_.end() || found->second.get() == &user) {
    return;
  }
  detail::NodeBase& target = *found->second;
  if (std::find(user.reached.begin(), user.reached.end(), &target) == user.reached.end()) {
    user.reached.push_back(&target);
    target.reachedBy.push_back(&user);
  }
}

void ProviderContainer::dispose() noexcept {
  if (disposed_) {
    return;
  }
  detail::stateCheck(!inWave_ && buildStack_.empty(),
                     "a container disposed inside one of its waves or builds");
  // Set before any teardown, so changes made by onDispose callbacks are dropped in enqueue and
  // nodeFor cannot insert into nodes_ while it is being emptied.
  disposed_ = true;
  queue_.clear();
  // The newest node nothing depends on goes first. Reads may form a cycle (two builds that read
  // each other), watches never do: such a cycle is broken at its newest node.
  const auto newest = [this](bool includeReaches) {
    auto victim = nodes_.end();
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      const detail::NodeBase& node = *it->second;
      if (node.dependents.empty() && (!includeReaches || node.reachedBy.empty()) &&
          (victim == nodes_.end() || node.createdOrder > victim->second->createdOrder)) {
        victim = it;
      }
    }
    return victim;
  };
  while (!nodes_.empty()) {
    auto victim = newest(true);
    if (victim == nodes_.end()) {
      victim = newest(false);
    }
    detail::stateCheck(victim != nodes_.end(), "dependency cycle between providers");
    detail::NodeBase& node = *victim->second;
    node.teardown();
    // Nonempty only when a read cycle was broken; without this, the reacher's own teardown would
    // follow a pointer to a destroyed node.
    for (detail::NodeBase* reacher : node.reachedBy) {
      std::erase(reacher->reached, &node);
    }
    nodes_.erase(victim);
  }
}

void Ref::onDispose(std::function<void()> callback) {
  // Callbacks run in the order added and only once, so each build has to register its own again.
  node_.disposers.push_back(std::move(callback));
}

void Ref::invalidateSelf() { node_.container.enqueueRebuild(node_); }

ProviderContainer& Ref::container() const noexcept { return node_.container; }

}  // namespace common
