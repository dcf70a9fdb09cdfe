// The Guarantor fed arbitrary plaintext from its peer. The input is cut into packets by a length
// byte; a time byte before each moves the clock on. Every other request is answered. After 13 s
// of silence no request may be left in its tables.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

  common::FakeScheduler scheduler;
  pylox::Guarantor guarantor;
  std::size_t units = 0;
  const auto dataSub = guarantor.dataStream().listen([&](const common::MessageInfo&) { ++units; });
  const auto requestSub = guarantor.requestStream().listen([&](const pylox::IncomingRequest& r) {
    ++units;
    if (units % 2 == 0) {
      r.completer.complete(pylox::ResponseOutcome(std::make_shared<const Reply>()));
    }
  });
  const auto request = guarantor.prepareOutgoingRequest(Reply(), common::MonotonicClock::now());

  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t step = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    at += 2;
    scheduler.advance(std::chrono::milliseconds(step * 50));
    guarantor.update(common::MonotonicClock::now());
    guarantor.processIncomingMessage(
        common::SharedBytes(std::vector<std::uint8_t>(data + at, data + at + length)),
        common::MonotonicClock::now());
    scheduler.runUntilIdle();
    at += length;
  }
  if (units > size) {
    std::abort();
  }

  for (int tick = 0; tick < 130; ++tick) {
    scheduler.advance(std::chrono::milliseconds(100));
    guarantor.update(common::MonotonicClock::now());
    scheduler.runUntilIdle();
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
