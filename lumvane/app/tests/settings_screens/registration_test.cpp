/*
 * Checks how a drone address is written as text and how the registration model answers when a
 * listed drone with no connection is unregistered. The fixture installs a plain service manager,
 * the test supplies the row through a provider override, and the result is read from the notices
 * and the remaining rows.
 */
#include "lumvane/app/widgets/settings/registration/registration_model.h"

#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/service_manager.h"
#include "lumvane/app/tests/settings_screens/screen_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;

TEST(DroneAddressText, IsUpperCaseHexWithoutLeadingZeros) {
  const struct {
    // Wide enough to hold 0xFFFFFFFF as a positive number.
    std::int64_t address;
    const char* text;
  } rows[] = {{0x0A000001, "A000001"}, {0, "0"}, {0xFFFFFFFF, "FFFFFFFF"}, {0xab, "AB"}};
  for (const auto& row : rows) {
    EXPECT_EQ(droneAddressText(common::NodeAddress(row.address)), row.text) << row.text;
  }
}

class RegistrationTest : public testing_support::ScreenModelTest<RegistrationModel> {
 protected:
  void SetUp() override {
    ScreenModelTest::SetUp();
    installServiceManager(&services_);
  }
  void TearDown() override {
    // Close comes while the services are still installed, and the global pointer is cleared before
    // services_ is destroyed.
    close();
    installServiceManager(nullptr);
    ScreenModelTest::TearDown();
  }

  ServiceManager services_;
};

TEST_F(RegistrationTest, UnregisteringADroneThatIsNotConnectedReportsAndKeepsTheRow) {
  RegisteredDrone stored;
  stored.node = common::NodeAddress(0x0A000001);
  RegistrationModel& registration =
      open(AppConfig::defaults(), true, [&](common::ProviderContainer& container) {
        container.overrideWithValue(allDronesProvider, std::vector<RegisteredDrone>{stored});
      });
  EXPECT_THAT(registration.drones(), ElementsAre("A000001"));
  EXPECT_FALSE(registration.active());
  registration.unregisterDrone(0);
  registration.unregisterDrone(0);
  registration.unregisterDrone(1);
  EXPECT_TRUE(scheduler_.runUntil([&] { return notices_.size() == 2; }));
  // Lets a third notice arrive, if one was sent, before the exact comparison.
  scheduler_.runUntilIdle();
  EXPECT_THAT(notices_, ElementsAre("Failed to unregister drone", "Failed to unregister drone"))
      << "every tap sends its own request; a row that is not there sends none";
  EXPECT_THAT(registration.drones(), ElementsAre("A000001"));
}

}  // namespace
}  // namespace lumvane
