/*
 * Moves packets between one UDP socket and per-node streams on the event loop. A read event drains
 * the socket in batches; each datagram is copied into a pooled buffer, unpacked, counted where its
 * node qualifies, and added to its source node's stream, the default stream or both. Writes pass a
 * packed datagram to the send queue, whose callback updates the counters. The socket and queue
 * live from a successful start() to the next stop(), while streams and counters outlast a restart
 * until dispose() closes the streams.
 */
#include "pylox_transport/src/udp/udp_router.h"

#include <algorithm>
#include <span>

#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "pylox_transport/src/limited_log.h"

namespace pylox {

using common::InternalError;
using common::NodeAddress;

// alive_ owns a cell that points back to this router. Callbacks that may outlive the router hold
// weak references to the cell, and their lock() fails once the router is destroyed.
UDPRouter::UDPRouter(bool broadcastEnabled, SocketFactory socketFactory)
    : broadcastEnabled_(broadcastEnabled),
      socketFactory_(std::move(socketFactory)),
      alive_(std::make_shared<UDPRouter*>(this)) {}

UDPRouter::~UDPRouter() { dispose(); }

common::Task<common::QxErrorPtr> UDPRouter::start(UDPConfig config) {
  // An earlier socket must go first: ports are bound without address reuse, so a restart on the
  // same port would otherwise collide with itself.
  stop();
  if (disposed_) {
    co_return InternalError::create("UDP router is disposed");
  }
  auto bound = socketFactory_(config.host, config.port, broadcastEnabled_);
  if (!bound.ok()) {
    co_return bound.error();
  }
  socket_ = std::move(bound).value();
  enlargeReceiveBuffer(*socket_, "UDP router");
  // A UDP socket is writable nearly all the time, so write events stay off until a send would
  // block.
  socket_->setWriteEventsEnabled(false);
  // The queue keeps a reference to the socket, so it is made after it and must be destroyed before
  // it. The callback runs for whole datagrams that left, so outbound bytes leave out those dropped
  // while waiting.
  sendQueue_ = std::make_unique<UdpSendQueue>(
      *socket_, [this](std::size_t bytes, std::optional<NodeAddress> tag) {
        ++datagramsSent_;
        if (tag) {
          countersFor(*tag).outbound += static_cast<std::int64_t>(bytes);
        }
      });
  socket_->setEventHandler([this](SocketEvent event) { onSocketEvent(event); });
  co_return nullptr;
}

void UDPRouter::onSocketEvent(SocketEvent event) {
  switch (event) {
    case SocketEvent::read:
      receiveAll();
      return;
    case SocketEvent::write:
      if (sendQueue_) {
        sendQueue_->flush();
      }
      return;
    case SocketEvent::readClosed:
    case SocketEvent::closed:
      // A close that comes while stop() runs is expected and needs neither a log line nor another
      // stop.
      if (!stopping_) {
        common::logError(common::lcLink(), "UDP socket closed unexpectedly");
        // The socket is inside its own event: let it finish before it is destroyed.
        common::Scheduler::current().post([weak = std::weak_ptr<UDPRouter*>(alive_)] {
          // The router may be destroyed before this task runs, so it is reached through the weak
          // reference.
          if (const auto router = weak.lock()) {
            (*router)->stop();
          }
        });
      }
      return;
  }
}

// Reads in batches of up to 64 until the socket is empty or 256 datagrams are handled, so a flood
// cannot hold the event loop. With 300 waiting, four full batches reach 256 and the other 44 wait
// for the next read event.
void UDPRouter::receiveAll() {
  // A handler may stop the router; the socket is then gone and the loop ends.
  for (std::size_t handled = 0; handled < maxDatagramsPerEvent && socket_;) {
    const std::size_t room =
        std::min(received_.size(), static_cast<std::size_t>(maxDatagramsPerEvent) - handled);
    const std::size_t count = socket_->receiveBatch(std::span(received_).first(room));
    datagramsReceived_ += static_cast<std::int64_t>(count);
    // If a handler stops the router midway, the rest of the batch is still delivered, because the
    // entries belong to the router and not to the socket.
    for (std::size_t i = 0; i < count; ++i) {
      handleDatagram(received_[i]);
    }
    // A short batch drained the socket; one more read would only find it empty.
    if (count < room) {
      return;
    }
    handled += count;
  }
}

void UDPRouter::handleDatagram(ReceivedDatagram& datagram) {
  const auto length = static_cast<std::int64_t>(datagram.data.size());
  // The next batch overwrites this entry, while the unpacked payload is a view into its datagram,
  // so the packet needs bytes of its own.
  PooledBuffer copy = copies_.take(datagram.data.size());
  std::copy(datagram.data.begin(), datagram.data.end(), copy.bytes.begin());
  auto unpacked = unpackDatagram(std::move(copy).share());
  if (!unpacked.ok()) {
    logMalformed(unpacked.error());
    return;
  }
  QXPacketWithEndpoint item{{datagram.address, datagram.port}, std::move(unpacked).value()};
  const NodeAddress source(item.packet.src);
  const auto stream = streams_.find(source);
  // Counted only for nodes that have a stream or were sent to, so strangers cannot grow the table.
  const bool counted = (lastCounters_ != nullptr && lastCountersNode_ == source) ||
                       stream != streams_.end() || trafficCounters_.contains(source);
  if (counted) {
    // The length covers the whole datagram, header included, just as the outbound count does.
    countersFor(source).inbound += length;
  }
  // A copy for the default stream only when someone listens there; otherwise the node's stream
  // takes the packet itself.
  const bool toDefault = !defaultStream_.isClosed() && defaultStream_.hasListeners();
  if (stream != streams_.end() && !stream->second->isClosed()) {
    if (toDefault) {
      stream->second->add(item);
    } else {
      stream->second->add(std::move(item));
      return;
    }
  }
  // With no listener here and no open stream for the node, the packet is dropped.
  if (toDefault) {
    defaultStream_.add(std::move(item));
  }
}

void UDPRouter::logMalformed(const common::QxErrorPtr& error) {
  logErrorLimited(malformedLines_, [&error] { return error->format(); });
}

common::QxErrorPtr UDPRouter::writeTo(const std::string& address, std::uint16_t port,
                                      const QXPacket& packet) {
  auto datagram = packDatagram(packet);
  if (!datagram.ok()) {
    return datagram.error();
  }
  // Traffic is counted against the packet's destination node, whatever address the datagram goes
  // to.
  return writeDatagram(address, port, NodeAddress(packet.dst), datagram.value());
}

common::QxErrorPtr UDPRouter::writeDatagram(const std::string& address, std::uint16_t port,
                                            NodeAddress to,
                                            std::span<const std::uint8_t> datagram) {
  // A write while the router is stopped is dropped without an error, so senders can carry on
  // across a restart.
  if (!sendQueue_) {
    common::logDebug(common::lcLink(), "Socket is not initialized");
    return nullptr;
  }
  if (!sendQueue_->enqueue(datagram, address, port, to)) {
    return InternalError::create("UDP send queue overflow");
  }
  // No error means sent or waiting; a waiting datagram can still expire in the queue.
  return nullptr;
}

common::Stream<QXPacketWithEndpoint> UDPRouter::getCreateStream(NodeAddress node) {
  // operator[] leaves a null pointer for a new node, which the check below fills. While the entry
  // exists, the node's inbound traffic is counted.
  auto& stream = streams_[node];
  if (!stream) {
    stream = std::make_unique<common::StreamController<QXPacketWithEndpoint>>();
  }
  return stream->stream();
}

void UDPRouter::removeStream(NodeAddress node) {
  const auto it = streams_.find(node);
  if (it == streams_.end() || it->second->hasListeners()) {
    return;
  }
  it->second->close();
  // The node's counters stay, so its totals carry on if the stream is made again.
  streams_.erase(it);
}

UDPRouter::Counters& UDPRouter::countersFor(NodeAddress node) {
  if (lastCounters_ == nullptr || lastCountersNode_ != node) {
    // An unordered_map keeps its elements in place when it grows, so the cached pointer survives
    // later insertions.
    lastCounters_ = &trafficCounters_[node];
    lastCountersNode_ = node;
  }
  return *lastCounters_;
}

// Looks up without inserting, so asking for the statistics of an unknown node gives zeros and adds
// no entry.
UDPRouter::Counters UDPRouter::countersOf(NodeAddress node) const {
  const auto it = trafficCounters_.find(node);
  return it == trafficCounters_.end() ? Counters{} : it->second;
}

common::Stream<UdpTrafficStats> UDPRouter::trafficStatsStream(NodeAddress node) {
  return common::Stream<UdpTrafficStats>::fromSubscribe(
      [weak = std::weak_ptr<UDPRouter*>(alive_),
       node](common::StreamHandlers<UdpTrafficStats> handlers) {
        const auto router = weak.lock();
        if (!router) {
          return common::Subscription();
        }
        // Each listener has its own baseline, taken when it starts listening. If inbound stands at
        // 1000 bytes then and at 1500 one tick later, the item has an inRate of 500 and a totalIn
        // of 1500.
        auto previous = std::make_shared<Counters>((*router)->countersOf(node));
        auto timer = std::make_shared<common::Timer>(common::Scheduler::current().every(
            std::chrono::seconds(1), [weak, node, previous, handlers = std::move(handlers)] {
              const auto alive = weak.lock();
              // The timer can outlast the router; its ticks then do nothing until the subscription
              // is cancelled.
              if (!alive) {
                return;
              }
              const Counters current = (*alive)->countersOf(node);
              const UdpTrafficStats stats{
                  static_cast<double>(current.inbound - previous->inbound),
                  static_cast<double>(current.outbound - previous->outbound), current.inbound,
                  current.outbound};
              *previous = current;
              if (handlers.onData) {
                handlers.onData(stats);
              }
            }));
        return common::Subscription([timer] { timer->cancel(); });
      });
}

// Leaves the streams open, so listeners get packets again after the next start(). Calling it with
// no socket does nothing.
void UDPRouter::stop() {
  stopping_ = true;
  closeSocketAndQueue(sendQueue_, socket_);
  stopping_ = false;
}

// Unlike stop(), this is final: start() refuses from here on. A second call returns at once, so
// the destructor may follow an explicit dispose().
void UDPRouter::dispose() {
  if (disposed_) {
    return;
  }
  stop();
  disposed_ = true;
  for (auto& [node, stream] : streams_) {
    stream->close();
  }
  streams_.clear();
  defaultStream_.close();
}

}  // namespace pylox
