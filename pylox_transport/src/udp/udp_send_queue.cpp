/*
 * Sends datagrams at once when nothing waits, and otherwise holds one until the socket turns
 * writable, a short pause ends or it grows too old. enqueue() and flush() both go through
 * trySend(), which arranges the next attempt before it reports a failure: write events for a full
 * socket, the retry timer for other failures. A success is reported through the callback with the
 * bytes written.
 */
#include "pylox_transport/src/udp/udp_send_queue.h"

#include "common/logger/logger.h"
#include "pylox_transport/src/limited_log.h"

namespace pylox {
namespace {

// A failed or partial send is tried again after this pause, never in a loop on the event loop.
constexpr std::chrono::milliseconds kRetryPause{5};

}  // namespace

UdpSendQueue::UdpSendQueue(DatagramSocket& socket, OnSent onSent)
    : socket_(socket), onSent_(std::move(onSent)) {}

bool UdpSendQueue::enqueue(std::span<const std::uint8_t> data, const std::string& address,
                           std::uint16_t port, std::optional<common::NodeAddress> tag) {
  // A datagram that has outlived its timeout must not keep a fresh one out.
  dropExpiredHead();
  // The waiting datagram keeps its place and the new one is refused. If one still waits after 10
  // ms, a second gets false; after 60 ms the first has expired and the second is tried.
  if (queue_.size() >= maxQueueSize) {
    common::logDebug(common::lcLink(), "UDP send queue overflow, dropping datagram");
    return false;
  }
  const bool waiting = !queue_.empty();
  if (!waiting) {
    // The datagram goes out at once, and is kept only when it cannot.
    retry_.cancel();
    if (const auto written = trySend(data, address, port)) {
      socket_.setWriteEventsEnabled(false);
      if (onSent_) {
        onSent_(*written, tag);
      }
      return true;
    }
  }
  // trySend() has already arranged the next attempt, so the datagram just has to be stored. Its 50
  // ms start now.
  queue_.push_back({std::vector<std::uint8_t>(data.begin(), data.end()), address, port, tag,
                    common::MonotonicClock::now()});
  if (waiting) {
    flush();
  }
  return true;
}

void UdpSendQueue::clear() {
  queue_.clear();
  // The timer's callback holds a pointer to this queue, so it must not fire after the queue is
  // gone.
  retry_.cancel();
}

bool UdpSendQueue::dropExpiredHead() {
  // An age of exactly 50 ms already counts as too old.
  while (!queue_.empty() &&
         common::MonotonicClock::now() - queue_.front().queuedAt >= sendTimeout) {
    queue_.pop_front();
    common::logDebug(common::lcLink(), "UDP datagram dropped: exceeded send timeout of " +
                                           std::to_string(sendTimeout.count()) + " ms");
  }
  return !queue_.empty();
}

std::optional<std::size_t> UdpSendQueue::trySend(std::span<const std::uint8_t> data,
                                                 const std::string& address, std::uint16_t port) {
  auto sent = socket_.send(data, address, port);
  if (!sent.ok()) {
    logErrorLimited(sendFailureLines_, [&sent] {
      const auto* failure = dynamic_cast<const common::InternalError*>(sent.error().get());
      return common::InternalError::create(
                 "Exception " + (failure != nullptr ? failure->message() : sent.error()->format()))
          ->format();
    });
    retryLater();
    return std::nullopt;
  }
  const std::size_t written = sent.value();
  // Zero means the socket would block, so a write event and not the timer brings the next try.
  if (written == 0) {
    socket_.setWriteEventsEnabled(true);
    return std::nullopt;
  }
  // The remainder cannot be sent by itself, since it would arrive as a separate datagram; the
  // whole is tried again.
  if (written < data.size()) {
    logErrorLimited(partialSendLines_, [] { return "Unexpected error in socket send"; });
    retryLater();
    return std::nullopt;
  }
  return written;
}

void UdpSendQueue::flush() {
  retry_.cancel();
  while (dropExpiredHead()) {
    PendingDatagram& head = queue_.front();
    const auto written = trySend(head.data, head.address, head.port);
    if (!written) {
      return;
    }
    // Copied first because pop_front() destroys what head refers to. The slot is free again by the
    // time the callback runs.
    const auto tag = head.tag;
    queue_.pop_front();
    if (onSent_) {
      onSent_(*written, tag);
    }
  }
  socket_.setWriteEventsEnabled(false);
}

void UdpSendQueue::retryLater() {
  // The socket may well be writable, and a write event would then call flush() at once and defeat
  // the pause.
  socket_.setWriteEventsEnabled(false);
  retry_ = common::Scheduler::current().after(kRetryPause, [this] { flush(); });
}

void closeSocketAndQueue(std::unique_ptr<UdpSendQueue>& queue,
                         std::unique_ptr<DatagramSocket>& socket) {
  if (queue) {
    queue->clear();
    queue.reset();
  }
  if (socket) {
    // Without a handler, close() cannot call back into the owner while it stops.
    socket->setEventHandler({});
    socket->close();
    socket.reset();
  }
}

}  // namespace pylox
