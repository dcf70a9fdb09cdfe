#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace common {

namespace detail {
struct EventChannelState;
}

// The producer's handle on one listening. Events reach the listener that was attached when the
// sink was handed out; once that listener is gone (cancelled, replaced, or the producer replaced)
// the sink sends nothing, so a stale sink can never reach a later listener.
class EventSink {
 public:
  EventSink() = default;

  void success(const QVariantMap& event) const;
  [[nodiscard]] bool isActive() const;

 private:
  friend class EventChannel;
  EventSink(std::weak_ptr<detail::EventChannelState> state, std::uint64_t generation);

  std::weak_ptr<detail::EventChannelState> state_;
  std::uint64_t generation_ = 0;
};

// The producer side of a channel: told when a listener attaches and when it goes away.
class EventStreamHandler {
 public:
  virtual ~EventStreamHandler() = default;
  virtual void onListen(EventSink sink) = 0;
  virtual void onCancel() = 0;
};

// A named, one-way stream of maps between the host and the application, which share nothing but
// this type. It carries success events only, never ends, and delivers synchronously on the thread
// that sends. At most one listener: a new one replaces the old. Either side may attach first.
class EventChannel {
 public:
  using Listener = std::function<void(const QVariantMap&)>;

  // The listener's hold on the channel; cancels on destruction.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel();
    [[nodiscard]] bool isActive() const;

   private:
    friend class EventChannel;
    Subscription(std::weak_ptr<detail::EventChannelState> state, std::uint64_t listenerId);

    std::weak_ptr<detail::EventChannelState> state_;
    std::uint64_t listenerId_ = 0;
  };

  explicit EventChannel(QString name);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  [[nodiscard]] const QString& name() const noexcept;

  // Installs the producer (nullptr removes it); with a listener already attached it is handed a
  // sink at once. The handler must outlive its installation.
  void setStreamHandler(EventStreamHandler* handler);

  [[nodiscard]] Subscription listen(Listener listener);

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

// The process's channels by name, so that both sides find the same one without knowing each other.
class Messenger {
 public:
  [[nodiscard]] EventChannel& eventChannel(const QString& name);

 private:
  std::map<QString, std::unique_ptr<EventChannel>> channels_;
};

// The process's Messenger, made on first use: where the host's producers and the application's
// listeners meet. Tests make Messengers of their own. Loop thread only.
[[nodiscard]] Messenger& messenger();

}  // namespace common
