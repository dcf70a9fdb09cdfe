/*
 * Stands in for a drone connection without any network. Calls made on the link are recorded in
 * public members for the test to read, while the send methods push telemetry or errors into the
 * streams the code under test listens to. Arming is the one call that can stay open: it waits
 * until the test replies, or finishes at once when a reply was set beforehand.
 */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "common/async/completer.h"
#include "common/async/stream.h"
#include "lumvane/flight/drone_link.h"

namespace lumvane::testing_support {

// A drone link whose telemetry the test sends and whose arm replies the test gives.
class FakeDroneLink final : public DroneLink {
 public:
  explicit FakeDroneLink(common::NodeAddress node = common::NodeAddress(0xA000002)) : node_(node) {}

  [[nodiscard]] common::NodeAddress nodeAddress() const override { return node_; }
  [[nodiscard]] std::optional<common::Stream<korvesta::VehiclePosition>> positions() override {
    return positions_.stream();
  }
  [[nodiscard]] std::optional<common::Stream<korvesta::VehicleStatus>> statuses() override {
    return statuses_.stream();
  }

  // Waits for replyToArm(); answers at once when `armReply` is set.
  common::Task<common::QxErrorPtr> arm(FlightId flight) override {
    // Noted before the wait, so a test can see the request while it is still unanswered.
    arms.push_back(flight);
    const common::Completer<common::QxErrorPtr> reply;
    if (armReply) {
      reply.complete(*armReply);
    } else {
      // The queued copy and the local one share their completion, so completing the copy later
      // wakes the wait below.
      armReplies_.push_back(reply);
    }
    auto error = co_await reply;
    co_return error;
  }
  common::Task<common::QxErrorPtr> disarm() override {
    ++disarms;
    co_return nullptr;
  }
  common::Task<common::QxErrorPtr> setMode(korvesta::ControlMode mode) override {
    modes.push_back(mode);
    co_return nullptr;
  }
  void sendManualControl(const std::array<std::int64_t, 4>& controls) override {
    manualControls.push_back(controls);
  }
  // Sets the flag and nothing else; the streams still accept telemetry afterwards.
  void dispose() override { disposed = true; }

  // Answers the oldest waiting arm first, null meaning success. At least one arm must be waiting,
  // because front() on an empty deque is undefined.
  void replyToArm(common::QxErrorPtr error) {
    armReplies_.front().complete(std::move(error));
    armReplies_.pop_front();
  }

  void sendStatus(std::int64_t flightId, bool armed = false) {
    korvesta::VehicleStatus status;
    status.flightId = flightId;
    status.flags = korvesta::VehicleStatusFlags(armed ? 1 : 0);
    statuses_.add(status);
  }
  void sendPosition() { positions_.add(korvesta::VehiclePosition()); }
  void failStatuses(common::QxErrorPtr error) { statuses_.addError(std::move(error)); }

  std::vector<FlightId> arms;
  int disarms = 0;
  std::vector<korvesta::ControlMode> modes;
  std::vector<std::array<std::int64_t, 4>> manualControls;
  // Two layers with different meanings: no value leaves arm() waiting, a null pointer inside means
  // success at once, and an error inside means failure at once.
  std::optional<common::QxErrorPtr> armReply;
  bool disposed = false;

 private:
  common::NodeAddress node_;
  common::StreamController<korvesta::VehiclePosition> positions_;
  common::StreamController<korvesta::VehicleStatus> statuses_;
  std::deque<common::Completer<common::QxErrorPtr>> armReplies_;
};

}  // namespace lumvane::testing_support
