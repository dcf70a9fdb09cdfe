/*
 * Connects one producer to at most one listener through a shared state block that the channel owns
 * and that sinks and subscriptions reach only weakly. Attaching a listener or installing a handler
 * raises the generation and hands the handler a sink stamped with it. A sink delivers while its
 * stamp still matches, and a subscription cancels while its listener id still matches. Nothing
 * here locks, so all calls belong on one thread.
 */
#include "common/channel/event_channel.h"

#include <utility>

namespace common {

namespace detail {

struct EventChannelState {
  QString name;
  EventStreamHandler* handler = nullptr;
  EventChannel::Listener listener;
  // Identifies the attached listener; 0 while none.
  std::uint64_t listenerId = 0;
  // Only grows, so a Subscription whose listener was replaced cannot match a later one.
  std::uint64_t lastListenerId = 0;
  // Bumped whenever listener or producer changes, which retires every sink handed out before.
  std::uint64_t sinkGeneration = 0;
};

}  // namespace detail

namespace {

// The state is cleared before onCancel runs, so a handler that sends from inside that callback
// finds its sink already retired.
void detach(detail::EventChannelState& state) {
  state.listener = {};
  state.listenerId = 0;
  ++state.sinkGeneration;
  if (state.handler != nullptr) {
    state.handler->onCancel();
  }
}

}  // namespace

EventSink::EventSink(std::weak_ptr<detail::EventChannelState> state, std::uint64_t generation)
    : state_(std::move(state)), generation_(generation) {}

bool EventSink::isActive() const {
  const auto state = state_.lock();
  return state && state->sinkGeneration == generation_ && state->listenerId != 0;
}

void EventSink::success(const QVariantMap& event) const {
  const auto state = state_.lock();
  if (!state || state->sinkGeneration != generation_ || state->listenerId == 0) {
    return;
  }
  // A copy, because the listener may cancel or replace itself while it runs.
  const EventChannel::Listener listener = state->listener;
  listener(event);
}

EventChannel::Subscription::Subscription(std::weak_ptr<detail::EventChannelState> state,
                                         std::uint64_t listenerId)
    : state_(std::move(state)), listenerId_(listenerId) {}

EventChannel::Subscription::~Subscription() { cancel(); }

EventChannel::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), listenerId_(std::exchange(other.listenerId_, 0)) {}

EventChannel::Subscription& EventChannel::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // In `sub = channel.listen(...)` the new listener is attached before this runs; the old id no
    // longer matches, so the cancel leaves it alone.
    cancel();
    state_ = std::move(other.state_);
    listenerId_ = std::exchange(other.listenerId_, 0);
  }
  return *this;
}

bool EventChannel::Subscription::isActive() const {
  const auto state = state_.lock();
  return state && listenerId_ != 0 && state->listenerId == listenerId_;
}

void EventChannel::Subscription::cancel() {
  const auto state = state_.lock();
  // Both members are emptied before detach calls out, so a repeated or re-entrant cancel does
  // nothing.
  state_.reset();
  const std::uint64_t id = std::exchange(listenerId_, 0);
  if (state && id != 0 && state->listenerId == id) {
    detach(*state);
  }
}

EventChannel::EventChannel(QString name) : state_(std::make_shared<detail::EventChannelState>()) {
  state_->name = std::move(name);
}

EventChannel::~EventChannel() = default;

const QString& EventChannel::name() const noexcept { return state_->name; }

void EventChannel::setStreamHandler(EventStreamHandler* handler) {
  state_->handler = handler;
  // A replaced handler gets no onCancel; the raised generation alone silences its sinks.
  ++state_->sinkGeneration;
  if (handler != nullptr && state_->listenerId != 0) {
    handler->onListen(EventSink(state_, state_->sinkGeneration));
  }
}

// On a new channel the first call gives id 1 and generation 1; a second detaches (generation 2),
// then gives id 2 and generation 3.
EventChannel::Subscription EventChannel::listen(Listener listener) {
  if (state_->listenerId != 0) {
    detach(*state_);
  }
  state_->listener = std::move(listener);
  state_->listenerId = ++state_->lastListenerId;
  ++state_->sinkGeneration;
  // Made before onListen, so it keeps this listener's id even if the handler attaches another one.
  Subscription subscription(state_, state_->listenerId);
  if (state_->handler != nullptr) {
    state_->handler->onListen(EventSink(state_, state_->sinkGeneration));
  }
  return subscription;
}

EventChannel& Messenger::eventChannel(const QString& name) {
  // A new name gets an empty pointer here, which marks the channel as still to be made.
  auto& channel = channels_[name];
  if (!channel) {
    channel = std::make_unique<EventChannel>(name);
  }
  return *channel;
}

Messenger& messenger() {
  static Messenger instance;
  return instance;
}

}  // namespace common
