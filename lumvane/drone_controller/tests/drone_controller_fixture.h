#pragma once

// A DroneController over the real Transport on 127.0.0.1 against a simulated drone. Timers run in
// virtual time; socket events are spun in real time with bounded waits.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "tools/simdrone/sim_vehicle.h"

namespace lumvane::testing {

using namespace std::chrono_literals;

inline constexpr std::uint32_t kStation = 0x0A000001;
inline constexpr std::uint32_t kDrone = 0x0A000002;
inline constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";

// The message of an error as made: the user text of a UserError, else the internal text.
inline std::string messageOf(const common::QxErrorPtr& error) {
  if (const auto* user = dynamic_cast<const common::UserError*>(error.get())) {
    return user->message();
  }
  if (const auto* internal = dynamic_cast<const common::InternalError*>(error.get())) {
    return internal->message();
  }
  return {};
}

inline std::string causeOf(const common::QxErrorPtr& error) {
  const auto* user = dynamic_cast<const common::UserError*>(error.get());
  return user ? messageOf(user->cause()) : std::string();
}

class DroneControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    common::initLogger("");
    auto started = router_.start({"127.0.0.1", 0});
    ASSERT_TRUE(common::spinUntil([&] { return started.done(); }));
    ASSERT_EQ(started.takeResult(), nullptr);
  }

  void TearDown() override {
    controller_.reset();
    vehicle_.reset();
    router_.dispose();
    common::shutdownLogger();
  }

  std::unique_ptr<pylox::Transport> makeTransport(pylox::TransportOptions options = {}) {
    return std::make_unique<pylox::Transport>(
        std::make_shared<const pylox::QXPacketEncryptor>(
            pylox::AesGcmCipher::fromHexKey(kKey).value()),
        std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation),
        common::NodeAddress(kDrone), router_, std::move(options));
  }

  // Connects station and drone: the transport learns the drone's endpoint from its first frame.
  void connect(DroneController::RequestSender sender = {}) {
    controller_ = std::make_unique<DroneController>(common::NodeAddress(kDrone), makeTransport(),
                                                    std::move(sender));
    startVehicle();
    vehicle_->sendTelemetry(7);
    ASSERT_TRUE(common::spinUntil([&] { return !controller_->transport().endpoints().empty(); }));
  }

  void startVehicle() {
    simdrone::SimDroneConfig config;
    config.node = kDrone;
    config.stationNode = kStation;
    config.keyHex = kKey;
    config.stationPort = router_.localPort();
    config.modelStation = false;
    vehicle_ = std::make_unique<simdrone::SimVehicle>(simdrone::SimDrone::start(config).value());
  }

  // Advances virtual time in small steps, letting datagrams land before each, until `done`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds virtualLimit = 10s) {
    return common::runSettled([this](common::Duration step) { scheduler_.advance(step); }, done,
                              kStep, virtualLimit);
  }

  template <typename T>
  T finish(common::Task<T>& task, std::chrono::milliseconds virtualLimit = 10s) {
    EXPECT_TRUE(runUntil([&] { return task.done(); }, virtualLimit));
    return task.takeResult();
  }

  // Lets in-flight datagrams and posted stream events land without moving virtual time.
  static void settle() { ASSERT_TRUE(common::settle()); }

  static constexpr std::chrono::milliseconds kStep{100};

  common::FakeScheduler scheduler_;
  pylox::UDPRouter router_;
  std::unique_ptr<simdrone::SimVehicle> vehicle_;
  std::unique_ptr<DroneController> controller_;
  const common::QuietCheck linkQuiet_{
      [this] { return !vehicle_ || pylox::test_support::linkQuiet(router_, vehicle_->drone()); }};
};

}  // namespace lumvane::testing
