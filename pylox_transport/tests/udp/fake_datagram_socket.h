#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pylox_transport/src/udp/datagram_socket.h"

namespace pylox::fakes {

// A scripted socket: each send takes the next scripted outcome (the whole datagram when none is
// left), incoming datagrams are queued by the test, and events are raised by hand.
class FakeDatagramSocket final : public DatagramSocket {
 public:
  struct Sent {
    std::vector<std::uint8_t> data;
    std::string address;
    std::uint16_t port;
  };
  // How many bytes the next send takes; an error text fails it.
  struct Outcome {
    std::size_t bytes = 0;
    std::string error;
  };

  void setEventHandler(std::function<void(SocketEvent)> handler) override {
    handler_ = std::move(handler);
  }
  void setWriteEventsEnabled(bool enabled) override { writeEvents = enabled; }

  std::optional<ReceivedDatagram> receive() override {
    if (incoming.empty()) {
      return std::nullopt;
    }
    ReceivedDatagram datagram = std::move(incoming.front());
    incoming.pop_front();
    return datagram;
  }

  common::Result<std::size_t> send(std::span<const std::uint8_t> data, const std::string& address,
                                   std::uint16_t port) override {
    ++sendCalls;
    std::size_t bytes = data.size();
    if (!outcomes.empty()) {
      const Outcome outcome = outcomes.front();
      outcomes.pop_front();
      if (!outcome.error.empty()) {
        return common::InternalError::create(outcome.error);
      }
      bytes = outcome.bytes;
    }
    if (bytes == data.size()) {
      sent.push_back({{data.begin(), data.end()}, address, port});
    }
    return bytes;
  }

  void close() override {
    closed = true;
    raise(SocketEvent::closed);
  }

  [[nodiscard]] std::uint16_t localPort() const override { return 40000; }

  std::optional<std::size_t> requestReceiveBuffer(std::size_t bytes) override {
    receiveBufferRequests.push_back(bytes);
    return grantedReceiveBuffer;
  }

  void raise(SocketEvent event) {
    if (handler_) {
      handler_(event);
    }
  }

  std::deque<ReceivedDatagram> incoming;
  std::deque<Outcome> outcomes;
  std::vector<Sent> sent;
  int sendCalls = 0;
  std::vector<std::size_t> receiveBufferRequests;
  std::optional<std::size_t> grantedReceiveBuffer;
  bool writeEvents = false;
  bool closed = false;

 private:
  std::function<void(SocketEvent)> handler_;
};

}  // namespace pylox::fakes
