#include "common/state/provider_container.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>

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

void checkThread() {
  stateCheck(QCoreApplication::instance() == nullptr || onLoopThread(),
             "the state container is used off the event loop's thread");
}

}  // namespace

void NodeBase::teardown() noexcept {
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
}

void NodeBase::removeDependent(const NodeBase& dependent) noexcept {
  std::erase_if(dependents,
                [&dependent](const Edge& edge) { return edge.dependent == &dependent; });
}

BuildScope::BuildScope(NodeBase& node) : node_(node) {
  checkThread();
  stateCheck(!node.building, "dependency cycle between providers");
  node.teardown();
  node.building = true;
  node.container.buildStack_.push_back(&node);
}

BuildScope::~BuildScope() {
  node_.building = false;
  node_.container.buildStack_.pop_back();
}

}  // namespace detail

ProviderContainer::Batch::Batch(ProviderContainer& container) : container_(container) {
  detail::checkThread();
  ++container_.batchDepth_;
}

ProviderContainer::Batch::~Batch() {
  if (--container_.batchDepth_ == 0 && !container_.inWave_ && !container_.queue_.empty()) {
    container_.runWaves();
  }
}

ProviderContainer::~ProviderContainer() { dispose(); }

detail::NodeBase& ProviderContainer::nodeFor(const ProviderBase& provider) {
  detail::stateCheck(!disposed_, "a provider used after its container was disposed");
  if (const auto found = nodes_.find(&provider); found != nodes_.end()) {
    return *found->second;
  }
  auto created = provider.createNode(*this);
  detail::NodeBase& node = *created;
  nodes_.emplace(&provider, std::move(created));
  node.createdOrder = ++lastCreated_;
  node.create();
  return node;
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
  detail::checkThread();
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
  if (!inWave_ && batchDepth_ == 0) {
    runWaves();
  }
}

void ProviderContainer::enqueueRebuild(detail::NodeBase& node) {
  enqueue([this, &node] {
    node.maybeStale = true;
    node.stale = true;
    candidates_.push_back(&node);
  });
}

void ProviderContainer::runWaves() {
  inWave_ = true;
  while (!queue_.empty()) {
    const auto change = std::move(queue_.front());
    queue_.pop_front();
    change();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      ensureFresh(*candidates_[i]);
    }
    candidates_.clear();
    const auto dispatches = std::exchange(changes_, {});
    for (const auto& dispatch : dispatches) {
      dispatch();
    }
  }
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
      if (node.stale) {
        break;
      }
    }
  }
  node.maybeStale = false;
  if (node.stale) {
    node.stale = false;
    node.rebuild();
  }
  node.visiting = false;
}

void ProviderContainer::markDependents(detail::NodeBase& source) {
  std::vector<detail::NodeBase*> pending{&source};
  while (!pending.empty()) {
    detail::NodeBase* node = pending.back();
    pending.pop_back();
    for (const auto& edge : node->dependents) {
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

void ProviderContainer::dispose() noexcept {
  if (disposed_) {
    return;
  }
  detail::stateCheck(!inWave_ && buildStack_.empty(),
                     "a container disposed inside one of its waves or builds");
  disposed_ = true;
  queue_.clear();
  while (!nodes_.empty()) {
    auto victim = nodes_.end();
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      if (it->second->dependents.empty() &&
          (victim == nodes_.end() || it->second->createdOrder > victim->second->createdOrder)) {
        victim = it;
      }
    }
    detail::stateCheck(victim != nodes_.end(), "dependency cycle between providers");
    victim->second->teardown();
    nodes_.erase(victim);
  }
}

void Ref::onDispose(std::function<void()> callback) {
  node_.disposers.push_back(std::move(callback));
}

void Ref::invalidateSelf() { node_.container.enqueueRebuild(node_); }

ProviderContainer& Ref::container() const noexcept { return node_.container; }

}  // namespace common
