#include "pylox_transport/src/udp/udp_router.h"

#include <algorithm>
#include <span>

#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "pylox_transport/src/limited_log.h"

namespace pylox {

using common::InternalError;
using common::NodeAddress;

UDPRouter::UDPRouter(bool broadcastEnabled, SocketFactory socketFactory)
    : broadcastEnabled_(broadcastEnabled),
      socketFactory_(std::move(socketFactory)),
      alive_(std::make_shared<UDPRouter*>(this)) {}

UDPRouter::~UDPRouter() { dispose(); }

common::Task<common::QxErrorPtr> UDPRouter::start(UDPConfig config) {
  stop();
  if (disposed_) {
    co_return InternalError::create("UDP router is disposed");
  }
  auto bound = socketFactory_(config.host, config.port, broadcastEnabled_);
  if (!bound.ok()) {
    co_return bound.error();
  }
  socket_ = std::move(bound).value();
  socket_->setWriteEventsEnabled(false);
  sendQueue_ = std::make_unique<UdpSendQueue>(
      *socket_, [this](std::size_t bytes, std::optional<NodeAddress> tag) {
        if (tag) {
          trafficCounters_[*tag].outbound += static_cast<std::int64_t>(bytes);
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
      if (!stopping_) {
        common::logError("UDP socket closed unexpectedly");
        // The socket is inside its own event: let it finish before it is destroyed.
        common::Scheduler::current().post([weak = std::weak_ptr<UDPRouter*>(alive_)] {
          if (const auto router = weak.lock()) {
            (*router)->stop();
          }
        });
      }
      return;
  }
}

void UDPRouter::receiveAll() {
  // A handler may stop the router; the socket is then gone and the loop ends.
  for (std::size_t handled = 0; handled < maxDatagramsPerEvent && socket_;) {
    const std::size_t room =
        std::min(received_.size(), static_cast<std::size_t>(maxDatagramsPerEvent) - handled);
    const std::size_t count = socket_->receiveBatch(std::span(received_).first(room));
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
  auto unpacked = unpackDatagram(common::SharedBytes::copyOf(datagram.data));
  if (!unpacked.ok()) {
    logMalformed(unpacked.error());
    return;
  }
  QXPacketWithEndpoint item{{datagram.address, datagram.port}, std::move(unpacked).value()};
  const NodeAddress source(item.packet.src);
  const auto stream = streams_.find(source);
  const auto counters = trafficCounters_.find(source);
  if (counters != trafficCounters_.end()) {
    counters->second.inbound += length;
  } else if (stream != streams_.end()) {
    trafficCounters_[source].inbound += length;
  }
  if (stream != streams_.end() && !stream->second->isClosed()) {
    stream->second->add(item);
  }
  if (!defaultStream_.isClosed()) {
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
  if (!sendQueue_) {
    common::logDebug("Socket is not initialized");
    return nullptr;
  }
  if (!sendQueue_->enqueue(std::move(datagram).value(), address, port, NodeAddress(packet.dst))) {
    return InternalError::create("UDP send queue overflow");
  }
  return nullptr;
}

common::Stream<QXPacketWithEndpoint> UDPRouter::getCreateStream(NodeAddress node) {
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
  streams_.erase(it);
}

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
        auto previous = std::make_shared<Counters>((*router)->countersOf(node));
        auto timer = std::make_shared<common::Timer>(common::Scheduler::current().every(
            std::chrono::seconds(1), [weak, node, previous, handlers = std::move(handlers)] {
              const auto alive = weak.lock();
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

void UDPRouter::stop() {
  stopping_ = true;
  closeSocketAndQueue(sendQueue_, socket_);
  stopping_ = false;
}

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
