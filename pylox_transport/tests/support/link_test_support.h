#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/message/protocol_message.h"
#include "common/testing/spin.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace pylox::test_support {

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

// Starts `router` on 127.0.0.1, on a port the system chooses; whether it runs.
[[nodiscard]] inline bool startOnLoopback(UDPRouter& router) {
  auto started = router.start({"127.0.0.1", 0});
  return common::spinUntil([&] { return started.done(); }) && started.takeResult() == nullptr;
}

}  // namespace pylox::test_support
