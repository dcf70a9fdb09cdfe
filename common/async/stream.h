#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/async/post.h"
#include "common/async/ring_queue.h"
#include "common/async/subscription.h"
#include "common/async/unhandled_exception.h"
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

// How many stream deliveries the loop thread is inside. A listener that passes an event on runs
// on a later turn than the event's producer, so it may hand it to its own listeners at once.
inline thread_local int deliveriesUnderWay = 0;

// The listeners and the events on their way of one broadcast source. Each event waits in the
// hub's own queue; one small posted call delivers it together with the events added after it
// while nothing else was posted and that call had not started, which is the order the run queue
// would have run a call per event in. So an event costs no allocation, no copy of the listener
// list and, in a burst, no post of its own: a listener takes the events numbered from the moment
// it subscribed. Listeners cancelled while an event is being delivered leave the list once the
// delivery is over, so the walk is never disturbed.
template <typename T>
class StreamHub : public std::enable_shared_from_this<StreamHub<T>> {
 public:
  [[nodiscard]] Subscription listen(StreamHandlers<T> handlers) {
    auto entry = std::make_shared<Entry>(std::move(handlers), nextSeq_);
    entries_.push_back(entry);
    ++live_;
    return Subscription([weak = this->weak_from_this(), entry = std::move(entry)] {
      if (entry->removed) {
        return;
      }
      entry->removed = true;
      if (const auto hub = weak.lock()) {
        hub->forget();
      }
    });
  }

  void add(T value) { push(Kind::data).value.emplace(std::move(value)); }
  // As add, delivered at once when called from a delivery (of another stream) and no event of
  // this one waits: the listeners get the same events in the same order, one turn sooner. The
  // caller keeps the hub alive meanwhile, or hands it over with keepWhileDelivering.
  void relay(const T& value) {
    if (deliveriesUnderWay == 0 || delivering_ > 0 || !pending_.empty()) {
      add(value);
      return;
    }
    const std::uint64_t seq = nextSeq_++;
    const Delivering delivering(*this);
    const std::size_t present = entries_.size();
    for (std::size_t i = 0; i < present; ++i) {
      Entry& entry = *entries_[i];
      if (!entry.removed && entry.since <= seq && entry.handlers.onData) {
        entry.handlers.onData(value);
      }
    }
  }
  // For an owner that goes while one of the hub's deliveries is under way (a listener ended it):
  // the hub then ends once the delivery is over, not under it.
  void keepWhileDelivering(std::shared_ptr<StreamHub>& owner) {
    if (delivering_ > 0) {
      keptWhileDelivering_ = std::move(owner);
    }
  }
  void addError(QxErrorPtr error) { push(Kind::error).error = std::move(error); }
  // The last event: it ends every listener present.
  void close() {
    closed_ = true;
    if (live_ > 0) {
      push(Kind::done);
    }
  }

  [[nodiscard]] bool closed() const noexcept { return closed_; }
  [[nodiscard]] bool hasListeners() const noexcept { return live_ > 0; }

 private:
  enum class Kind : std::uint8_t { data, error, done };
  struct Event {
    Kind kind = Kind::data;
    // Its delivery was posted for it; the events after it up to the next such one ride along.
    bool opensBatch = false;
    std::optional<T> value;
    QxErrorPtr error;
    std::uint64_t seq = 0;
  };
  struct Entry {
    Entry(StreamHandlers<T> h, std::uint64_t s) : handlers(std::move(h)), since(s) {}
    StreamHandlers<T> handlers;
    std::uint64_t since;
    bool removed = false;
  };

  // The next event, filled in by the caller; it joins the delivery posted last when that is still
  // the last work in the run queue, else one is posted for it.
  Event& push(Kind kind) {
    const std::uint64_t seq = nextSeq_++;
    Event& event = pending_.pushEmpty();
    event.kind = kind;
    event.seq = seq;
    const detail::RunQueue* const queue = detail::currentRunQueue;
    event.opensBatch = queue == nullptr || queue != batchQueue_ ||
                       queue->posted() != batchPosted_ || batchEvents_ == kBatchLimit;
    if (event.opensBatch) {
      postLater(Delivery(*this, seq));
      batchQueue_ = detail::currentRunQueue;
      batchPosted_ = batchQueue_ != nullptr ? batchQueue_->posted() : 0;
      batchSeq_ = seq;
      batchEvents_ = 0;
    }
    ++batchEvents_;
    return event;
  }

  // Events join a posted delivery no more once it runs or is dropped.
  void closeBatch(std::uint64_t seq) noexcept {
    if (batchSeq_ == seq) {
      batchQueue_ = nullptr;
    }
  }

  // The posted call that delivers a batch of events. The deliveries on their way share one hold
  // on the hub, taken by the first and let go by the last, so a batch costs no count of
  // references.
  class Delivery {
   public:
    using relocatesBitwise = void;

    Delivery(StreamHub& hub, std::uint64_t seq) : hub_(&hub), seq_(seq) {
      if (hub.deliveriesOnTheirWay_++ == 0) {
        hub.heldByDeliveries_ = hub.shared_from_this();
      }
    }
    Delivery(Delivery&& other) noexcept
        : hub_(std::exchange(other.hub_, nullptr)), seq_(other.seq_) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    Delivery& operator=(Delivery&&) = delete;
    ~Delivery() {
      if (hub_ == nullptr) {
        return;
      }
      hub_->closeBatch(seq_);
      if (--hub_->deliveriesOnTheirWay_ == 0) {
        // May end the hub, which is not touched again.
        const auto last = std::move(hub_->heldByDeliveries_);
      }
    }

    void operator()() const {
      hub_->closeBatch(seq_);
      hub_->deliver(seq_);
    }

   private:
    StreamHub* hub_;
    std::uint64_t seq_;
  };

  // Events whose delivery was dropped unrun (a test scheduler destroyed with work pending) are
  // skipped, so every later one still reaches its own listeners. A listener that throws loses
  // the rest of its event's listeners, not the events after it.
  void deliver(std::uint64_t seq) {
    while (!pending_.empty() && pending_.front().seq < seq) {
      pending_.pop();
    }
    if (pending_.empty() || pending_.front().seq != seq) {
      return;
    }
    const Delivering delivering(*this);
    do {
      const Event event = pending_.pop();
      runGuarded([&] { deliverToPresent(event); });
    } while (!pending_.empty() && !pending_.front().opensBatch);
  }

  void deliverToPresent(const Event& event) {
    // Listeners added meanwhile go to the end and are not due this event.
    const std::size_t present = entries_.size();
    for (std::size_t i = 0; i < present; ++i) {
      Entry& entry = *entries_[i];
      if (entry.removed || entry.since > event.seq) {
        continue;
      }
      deliverTo(entry, event);
    }
  }

  // Marks a delivery under way, also when a listener throws out of it.
  class Delivering {
   public:
    explicit Delivering(StreamHub& hub) noexcept : hub_(hub) {
      ++hub_.delivering_;
      ++deliveriesUnderWay;
    }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;
    ~Delivering() {
      --deliveriesUnderWay;
      if (--hub_.delivering_ > 0) {
        return;
      }
      if (hub_.swept_ > 0) {
        hub_.sweep();
      }
      // May end the hub, which is not touched again.
      const auto kept = std::move(hub_.keptWhileDelivering_);
    }

   private:
    StreamHub& hub_;
  };

  void deliverTo(Entry& entry, const Event& event) {
    const StreamHandlers<T>& handlers = entry.handlers;
    switch (event.kind) {
      case Kind::data:
        if (handlers.onData) {
          handlers.onData(*event.value);
        }
        break;
      case Kind::error:
        if (handlers.onError) {
          handlers.onError(event.error);
        }
        break;
      case Kind::done:
        entry.removed = true;
        forget();
        if (handlers.onDone) {
          handlers.onDone();
        }
        break;
    }
  }

  void forget() {
    --live_;
    ++swept_;
    if (delivering_ == 0) {
      sweep();
    }
  }

  void sweep() {
    std::erase_if(entries_, [](const std::shared_ptr<Entry>& entry) { return entry->removed; });
    swept_ = 0;
  }

  std::vector<std::shared_ptr<Entry>> entries_;
  RingQueue<Event> pending_;
  std::shared_ptr<StreamHub> heldByDeliveries_;
  std::shared_ptr<StreamHub> keptWhileDelivering_;
  std::size_t deliveriesOnTheirWay_ = 0;
  // A batch delivers no more events than a drain's slice runs posted calls, so that sockets and
  // timers wait no longer behind one.
  static constexpr std::size_t kBatchLimit = 256;
  // The run queue and its count of posts just after the last delivery was posted, the seq that
  // delivery starts at and its events so far; no queue once it runs or is dropped.
  const detail::RunQueue* batchQueue_ = nullptr;
  std::uint64_t batchPosted_ = 0;
  std::uint64_t batchSeq_ = 0;
  std::size_t batchEvents_ = 0;
  std::uint64_t nextSeq_ = 0;
  std::size_t live_ = 0;
  std::size_t swept_ = 0;
  int delivering_ = 0;
  bool closed_ = false;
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

  // `f(value, held)` decodes into `held`, one U per listener that every value writes over, and
  // returns whether it succeeded: the listener gets `held` after each success, so no U is made
  // per value.
  template <typename U, typename F>
  [[nodiscard]] Stream<U> mapInto(F f) const {
    return deriveHolding<U, U>(
        [f = std::move(f)](const T& value, U& held, const StreamHandlers<U>& out) {
          if (out.onData && f(value, held)) {
            out.onData(held);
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
    struct Nothing {};
    return deriveHolding<U, Nothing>(
        [step = std::move(step)](const T& value, Nothing&, const StreamHandlers<U>& out) {
          step(value, out);
        });
  }

  // As derive, with one `Held` per listener that `step` may write into.
  template <typename U, typename Held, typename Step>
  Stream<U> deriveHolding(Step step) const {
    if (!subscribe_) {
      return {};
    }
    struct Listener {
      StreamHandlers<U> out;
      Held held{};
    };
    return Stream<U>([source = subscribe_, step = std::move(step)](StreamHandlers<U> out) {
      auto shared = std::make_shared<Listener>(Listener{std::move(out)});
      return source(StreamHandlers<T>{
          [shared, step](const T& value) { step(value, shared->held, shared->out); },
          [shared](const QxErrorPtr& error) {
            if (shared->out.onError) {
              shared->out.onError(error);
            }
          },
          [shared] {
            if (shared->out.onDone) {
              shared->out.onDone();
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

 public:
  StreamController() : hub_(std::make_shared<Hub>()) {}
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;
  ~StreamController() {
    close();
    hub_->keepWhileDelivering(hub_);
  }

  [[nodiscard]] Stream<T> stream() const {
    return Stream<T>([weak = std::weak_ptr<Hub>(hub_)](StreamHandlers<T> handlers) {
      if (const auto hub = weak.lock(); hub && !hub->closed()) {
        return hub->listen(std::move(handlers));
      }
      const auto alone = std::make_shared<Hub>();
      Subscription subscription = alone->listen(std::move(handlers));
      alone->close();
      return subscription;
    });
  }

  void add(T value) {
    if (!hub_->closed() && hub_->hasListeners()) {
      hub_->add(std::move(value));
    }
  }

  // For a listener of another stream that passes its events on: as add, and when nothing of
  // this stream waits, the listeners have the value before the call returns.
  void relay(const T& value) {
    if (!hub_->closed() && hub_->hasListeners()) {
      // A listener may destroy this controller; the hub then outlives the delivery by itself.
      hub_->relay(value);
    }
  }

  void addError(QxErrorPtr error) {
    if (!hub_->closed() && hub_->hasListeners()) {
      hub_->addError(std::move(error));
    }
  }

  void close() {
    if (!hub_->closed()) {
      hub_->close();
    }
  }

  [[nodiscard]] bool hasListeners() const noexcept { return hub_->hasListeners(); }
  [[nodiscard]] bool isClosed() const noexcept { return hub_->closed(); }

 private:
  std::shared_ptr<Hub> hub_;
};

}  // namespace common
