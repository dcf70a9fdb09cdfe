#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error_types.h"
#include "common/message/protocol_message.h"
#include "common/testing/spin.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "tools/simdrone/sim_drone.h"

namespace pylox::test_support {

// The two ends' addresses and the key the link tests seal with.
inline constexpr std::uint32_t kStation = 0x0A000001;
inline constexpr std::uint32_t kDrone = 0x0A000002;
inline constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";

// The text of an internal error, or a marker for any other kind.
[[nodiscard]] inline std::string messageOf(const common::QxErrorPtr& error) {
  const auto* internal = dynamic_cast<const common::InternalError*>(error.get());
  return internal != nullptr ? internal->message() : "<not an internal error>";
}

// A message given by its id and payload bytes, framed as every message is.
class RawMessage final : public common::ProtocolMessage {
 public:
  RawMessage(int id, std::vector<std::uint8_t> payload) : id_(id), payload_(std::move(payload)) {}
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> serialize() const override {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(id_)};
    const auto size = static_cast<std::uint32_t>(payload_.size());
    for (unsigned shift = 0; shift < 32; shift += 8) {
      frame.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    frame.insert(frame.end(), payload_.begin(), payload_.end());
    return frame;
  }

 private:
  int id_;
  std::vector<std::uint8_t> payload_;
};

// How often `part` occurs in `text`, overlaps included: lines of one kind in a captured log.
[[nodiscard]] inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Whether every datagram the station's router and the simulated drone sent each other has been
// read at the other end.
[[nodiscard]] inline bool linkQuiet(const UDPRouter& station, const simdrone::SimDrone& drone) {
  return station.datagramsSent() == drone.counters().datagramsReceived &&
         drone.counters().datagramsSent == station.datagramsReceived();
}

// What the sockets of one counting factory sent and read, all of them together.
struct DatagramCounts {
  std::int64_t sent = 0;
  std::int64_t received = 0;
};

// A bound socket that counts the datagrams it sends and reads.
class CountingSocket final : public DatagramSocket {
 public:
  CountingSocket(std::unique_ptr<DatagramSocket> socket, std::shared_ptr<DatagramCounts> counts)
      : socket_(std::move(socket)), counts_(std::move(counts)) {}

  void setEventHandler(std::function<void(SocketEvent)> handler) override {
    socket_->setEventHandler(std::move(handler));
  }
  void setWriteEventsEnabled(bool enabled) override { socket_->setWriteEventsEnabled(enabled); }
  std::optional<ReceivedDatagram> receive() override {
    std::optional<ReceivedDatagram> datagram = socket_->receive();
    counts_->received += datagram ? 1 : 0;
    return datagram;
  }
  std::size_t receiveBatch(std::span<ReceivedDatagram> out) override {
    const std::size_t count = socket_->receiveBatch(out);
    counts_->received += static_cast<std::int64_t>(count);
    return count;
  }
  common::Result<std::size_t> send(std::span<const std::uint8_t> data, const std::string& address,
                                   std::uint16_t port) override {
    auto sent = socket_->send(data, address, port);
    counts_->sent += sent.ok() && sent.value() == data.size() ? 1 : 0;
    return sent;
  }
  void close() override { socket_->close(); }
  [[nodiscard]] std::uint16_t localPort() const override { return socket_->localPort(); }
  std::optional<std::size_t> requestReceiveBuffer(std::size_t bytes) override {
    return socket_->requestReceiveBuffer(bytes);
  }

 private:
  std::unique_ptr<DatagramSocket> socket_;
  std::shared_ptr<DatagramCounts> counts_;
};

// Binds as bindUdpSocket does, each socket counting into `counts`.
[[nodiscard]] inline UDPRouter::SocketFactory countingSocketFactory(
    std::shared_ptr<DatagramCounts> counts) {
  return [counts](const std::string& host, int port,
                  bool broadcast) -> common::Result<std::unique_ptr<DatagramSocket>> {
    auto bound = bindUdpSocket(host, port, broadcast);
    if (!bound.ok()) {
      return bound.error();
    }
    return std::unique_ptr<DatagramSocket>(
        std::make_unique<CountingSocket>(std::move(bound).value(), counts));
  };
}

// Starts `router` on 127.0.0.1, on a port the system chooses; whether it runs.
[[nodiscard]] inline bool startOnLoopback(UDPRouter& router) {
  auto started = router.start({"127.0.0.1", 0});
  return common::spinUntil([&] { return started.done(); }) && started.takeResult() == nullptr;
}

}  // namespace pylox::test_support
