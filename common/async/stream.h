#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/async/listener_list.h"
#include "common/async/post.h"
#include "common/async/subscription.h"
#include "common/errors/error_types.h"

namespace common {

template <typename T>
class Stream;
template <typename T>
class StreamController;

// What a stream listener is called with; any of the three may be empty.
template <typename T>
struct StreamHandlers {
  std::function<void(const T&)> onData;
  std::function<void(const QxErrorPtr&)> onError;
  std::function<void()> onDone;
};

namespace detail {

template <typename T>
struct StreamHub {
  ListenerList<StreamHandlers<T>> listeners;
  bool closed = false;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

// A view on a broadcast source: listen() subscribes; map()/where() make derived views that
// subscribe to the source when they are listened to. Events reach the listeners present at the
// moment the source emitted, in order, on a later turn of the loop; a cancelled listener gets
// nothing more, even events already on their way. A default Stream never emits. Loop thread
// only.
template <typename T>
class Stream {
 public:
  using value_type = T;

  Stream() = default;

  // A source that starts anew for every listener (one timer per listener, say). `subscribe` runs
  // on listen and returns what ends that listener's feed; it calls the handlers on later turns.
  [[nodiscard]] static Stream fromSubscribe(
      std::function<Subscription(StreamHandlers<T>)> subscribe) {
    return Stream(std::move(subscribe));
  }

  [[nodiscard]] Subscription listen(StreamHandlers<T> handlers) const {
    return subscribe_ ? subscribe_(std::move(handlers)) : Subscription();
  }
  [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                    std::function<void(const QxErrorPtr&)> onError = {},
                                    std::function<void()> onDone = {}) const {
    return listen(StreamHandlers<T>{std::move(onData), std::move(onError), std::move(onDone)});
  }

  // Each value transformed by `f` (const T& -> U).
  template <typename F>
  [[nodiscard]] auto map(F f) const {
    using U = std::decay_t<std::invoke_result_t<const F&, const T&>>;
    return derive<U>([f = std::move(f)](const T& value, const StreamHandlers<U>& out) {
      if (out.onData) {
        out.onData(f(value));
      }
    });
  }

  // Only the values for which `keep` holds.
  template <typename P>
  [[nodiscard]] Stream<T> where(P keep) const {
    return derive<T>([keep = std::move(keep)](const T& value, const StreamHandlers<T>& out) {
      if (out.onData && keep(value)) {
        out.onData(value);
      }
    });
  }

  // `f` returns std::optional<U>: its values, skipping the empty results.
  template <typename F>
  [[nodiscard]] auto mapOptional(F f) const {
    using R = std::decay_t<std::invoke_result_t<const F&, const T&>>;
    static_assert(detail::IsOptional<R>::value, "mapOptional needs a std::optional result");
    using U = typename R::value_type;
    return derive<U>([f = std::move(f)](const T& value, const StreamHandlers<U>& out) {
      auto mapped = f(value);
      if (mapped && out.onData) {
        out.onData(*mapped);
      }
    });
  }

  // `f` returns Result<U> (a decoder): its values, and its failures as error events.
  template <typename F>
  [[nodiscard]] auto mapResult(F f) const {
    using R = std::decay_t<std::invoke_result_t<const F&, const T&>>;
    using U = typename R::value_type;
    return derive<U>([f = std::move(f)](const T& value, const StreamHandlers<U>& out) {
      R mapped = f(value);
      if (mapped.ok()) {
        if (out.onData) {
          out.onData(mapped.value());
        }
      } else if (out.onError) {
        out.onError(mapped.error());
      }
    });
  }

 private:
  template <typename U>
  friend class Stream;
  friend class StreamController<T>;

  using Subscribe = std::function<Subscription(StreamHandlers<T>)>;
  explicit Stream(Subscribe subscribe) : subscribe_(std::move(subscribe)) {}

  template <typename U, typename Step>
  Stream<U> derive(Step step) const {
    if (!subscribe_) {
      return {};
    }
    return Stream<U>([source = subscribe_, step = std::move(step)](StreamHandlers<U> out) {
      auto shared = std::make_shared<const StreamHandlers<U>>(std::move(out));
      return source(StreamHandlers<T>{[shared, step](const T& value) { step(value, *shared); },
                                      [shared](const QxErrorPtr& error) {
                                        if (shared->onError) {
                                          shared->onError(error);
                                        }
                                      },
                                      [shared] {
                                        if (shared->onDone) {
                                          shared->onDone();
                                        }
                                      }});
    });
  }

  Subscribe subscribe_;
};

// The producing end of a broadcast stream. Events with no listener are dropped; after close(),
// and after the controller is destroyed (which closes it), nothing more is delivered. Listening
// to a closed stream yields only the done event.
template <typename T>
class StreamController {
  using Hub = detail::StreamHub<T>;
  using Listeners = ListenerList<StreamHandlers<T>>;

 public:
  StreamController() : hub_(std::make_shared<Hub>()) {}
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;
  ~StreamController() { close(); }

  [[nodiscard]] Stream<T> stream() const {
    return Stream<T>([weak = std::weak_ptr<Hub>(hub_)](StreamHandlers<T> handlers) {
      if (const auto hub = weak.lock(); hub && !hub->closed) {
        return hub->listeners.add(std::move(handlers));
      }
      Listeners alone;
      Subscription subscription = alone.add(std::move(handlers));
      postLater([listeners = alone.takeAll()] { deliverDone(listeners); });
      return subscription;
    });
  }

  void add(T value) {
    if (hub_->closed || hub_->listeners.empty()) {
      return;
    }
    postLater([listeners = hub_->listeners.snapshot(),
               event = std::make_shared<const T>(std::move(value))] {
      listeners.forEach([&event](const StreamHandlers<T>& handlers) {
        if (handlers.onData) {
          handlers.onData(*event);
        }
      });
    });
  }

  void addError(QxErrorPtr error) {
    if (hub_->closed || hub_->listeners.empty()) {
      return;
    }
    postLater([listeners = hub_->listeners.snapshot(), error = std::move(error)] {
      listeners.forEach([&error](const StreamHandlers<T>& handlers) {
        if (handlers.onError) {
          handlers.onError(error);
        }
      });
    });
  }

  void close() {
    if (!hub_ || hub_->closed) {
      return;
    }
    hub_->closed = true;
    if (auto listeners = hub_->listeners.takeAll(); !listeners.empty()) {
      postLater([listeners = std::move(listeners)] { deliverDone(listeners); });
    }
  }

  [[nodiscard]] bool hasListeners() const noexcept { return !hub_->listeners.empty(); }
  [[nodiscard]] bool isClosed() const noexcept { return hub_->closed; }

 private:
  static void deliverDone(const typename Listeners::Snapshot& listeners) {
    listeners.drain([](const StreamHandlers<T>& handlers) {
      if (handlers.onDone) {
        handlers.onDone();
      }
    });
  }

  std::shared_ptr<Hub> hub_;
};

}  // namespace common
