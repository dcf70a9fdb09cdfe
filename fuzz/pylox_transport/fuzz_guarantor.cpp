// The Guarantor fed arbitrary plaintext from its peer. The input is cut into packets by a length
// byte; a time byte before each moves the clock on. Every other request is answered. After 13 s
// of silence no request may be left in its tables; its ticks come a resend interval apart, which
// resends and fails a request as on time, so that a run costs little besides what it drives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/guarantor.h"

namespace {

class Reply final : public common::ProtocolMessage {
 public:
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> serialize() const override {
    return std::vector<std::uint8_t>{54, 0, 0, 0, 0};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool logging = [] {
    common::initLogger("/dev/null");
    return true;
  }();
  static_cast<void>(logging);

  static const std::shared_ptr<const common::ProtocolMessage> reply = std::make_shared<Reply>();

  common::FakeScheduler scheduler;
  pylox::Guarantor guarantor;
  std::size_t units = 0;
  const auto dataSub = guarantor.dataStream().listen([&](const common::MessageInfo&) { ++units; });
  const auto requestSub = guarantor.requestStream().listen([&](const pylox::IncomingRequest& r) {
    ++units;
    if (units % 2 == 0) {
      r.completer.complete(pylox::ResponseOutcome(reply));
    }
  });
  // The Guarantor's clock is the time it is handed, which the input moves on; the scheduler only
  // runs what the Guarantor posts.
  common::WallTime now = common::MonotonicClock::now();
  const auto request = guarantor.prepareOutgoingRequest(Reply(), now);

  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t step = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    at += 2;
    now += std::chrono::milliseconds(step * 50);
    guarantor.update(now);
    // A buffer of the packet's own, as the router makes one, so that a view kept past its
    // packet without a share in it is caught.
    guarantor.processIncomingMessage(
        common::SharedBytes::copyOf(std::span<const std::uint8_t>(data + at, length)), now);
    scheduler.runUntilIdle();
    at += length;
  }

  // Ticks a resend interval apart still resend and fail every request on time; 13 s of them
  // outlast every memory of the tables.
  for (int tick = 0; tick < 26; ++tick) {
    now += pylox::Guarantor::kResendInterval;
    guarantor.update(now);
    scheduler.runUntilIdle();
  }
  if (units > size) {
    std::abort();
  }
  const std::string state = guarantor.toString();
  if (state.find(" outgoingRequests=0 ") == std::string::npos ||
      state.find(" incomingRequests=0 seenRequests=0 ") == std::string::npos) {
    std::abort();
  }
  guarantor.dispose();
  scheduler.runUntilIdle();
  return 0;
}
