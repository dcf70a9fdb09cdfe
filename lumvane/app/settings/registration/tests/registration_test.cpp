/*
 * Tests the registration page model against a real Registrator and DroneConnection, with the
 * scheduler moved by hand. One test checks the address text, one the unregister requests of a
 * drone that is not connected, and one runs a table of offers that fail to start, time out or are
 * stopped. The page holds pointers into the fixture's services, so it is opened after they are set
 * up and closed before they go.
 */
#include "lumvane/app/settings/registration/registration_model.h"

#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/service_manager/drone_connection.h"
#include "lumvane/app/settings/tests/screen_test_support.h"
#include "lumvane/registrator/registrator.h"

namespace lumvane {
namespace {

using testing::ElementsAre;

TEST(DroneAddressText, IsUpperCaseHexWithoutLeadingZeros) {
  // Zero keeps one digit, 0x0A000001 loses its leading zero, and 0xab shows that letters are
  // raised.
  const struct {
    std::int64_t address;
    const char* text;
  } rows[] = {{0x0A000001, "A000001"}, {0, "0"}, {0xFFFFFFFF, "FFFFFFFF"}, {0xab, "AB"}};
  for (const auto& row : rows) {
    EXPECT_EQ(droneAddressText(common::NodeAddress(row.address)), row.text) << row.text;
  }
}

class RegistrationTest : public testing_support::ScreenModelTest<RegistrationModel> {
 protected:
  // The page goes first, while the services and the connection it points to are still alive.
  void TearDown() override {
    close();
    ScreenModelTest::TearDown();
  }

  // The page over the test's services and a drone connection over them; `prepare` overrides
  // further providers.
  RegistrationModel& openPage(const std::function<void(common::ProviderContainer&)>& prepare =
                                  [](common::ProviderContainer&) {}) {
    return open(AppConfig::defaults(), true, [&](common::ProviderContainer& container) {
      provideStationServices(container, services_, &connection_);
      prepare(container);
    });
  }

  // Declared before connection_, which is built over it and is therefore destroyed before it.
  StationServices services_;
  DroneConnection connection_{services_};
};

TEST_F(RegistrationTest, UnregisteringADroneThatIsNotConnectedReportsAndKeepsTheRow) {
  RegisteredDrone stored;
  stored.node = common::NodeAddress(0x0A000001);
  RegistrationModel& registration = openPage([&](common::ProviderContainer& container) {
    container.overrideWithValue(allDronesProvider, std::vector<RegisteredDrone>{stored});
  });
  EXPECT_THAT(registration.drones(), ElementsAre("A000001"));
  EXPECT_FALSE(registration.active());
  // One drone is listed, so row 0 is valid twice and row 1 is just past the end.
  registration.unregisterDrone(0);
  registration.unregisterDrone(0);
  registration.unregisterDrone(1);
  EXPECT_TRUE(scheduler_.runUntil([&] { return notices_.size() == 2; }));
  // Runs what is left after the second notice, so that a third one, wrongly sent for row 1, would
  // show up in the list below.
  scheduler_.runUntilIdle();
  EXPECT_THAT(notices_, ElementsAre("Failed to unregister drone", "Failed to unregister drone"))
      << "every tap sends its own request; a row that is not there sends none";
  EXPECT_THAT(registration.drones(), ElementsAre("A000001"));
}

// The callback given to the Registrator in the table test; it answers false for any drone.
common::Task<bool> notStored(RegisteredDrone /*drone*/) { co_return false; }

// The page tells only why an offer could not start; a window ends with the button alone, also
// when the stored drone registered again in it or the page opened while it ran.
TEST_F(RegistrationTest, ThePageSaysWhyAnOfferDidNotStartAndFollowsAWindowFromItsOpening) {
  using namespace std::chrono_literals;
  // What happens once the window should be open: nothing more, a second tap, or waiting until its
  // time is over.
  enum class Then { wait, stopByTap, waitPastTheWindow };
  struct Case {
    const char* name;
    std::string address;
    bool bindFails;
    // The window was opened before the page, which then only follows it.
    bool openedBefore;
    Then then;
    QString bar;
    bool error;
  };
  // The first three cases never become active and expect an error in the bar. The other four do
  // become active and must end with an empty bar, whether by timeout or by a tap.
  const std::vector<Case> cases{
      {"no interface address", "", false, false, Then::wait,
       "Select a network interface in App Config to register drones", true},
      {"the any address", "0.0.0.0", false, false, Then::wait,
       "Select a network interface in App Config to register drones", true},
      {"a socket that cannot be bound", "127.0.0.1", true, false, Then::wait,
       "Registration could not start on 127.0.0.1:0", true},
      {"a window that ends by itself", "127.0.0.1", false, false, Then::waitPastTheWindow, "",
       false},
      {"a window the operator stops", "127.0.0.1", false, false, Then::stopByTap, "", false},
      {"a window opened before the page", "127.0.0.1", false, true, Then::waitPastTheWindow, "",
       false},
      {"a window opened before the page, stopped on it", "127.0.0.1", false, true, Then::stopByTap,
       "", false},
  };
  RegisteredDrone stored;
  stored.node = common::NodeAddress(0x0A000001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistratorOptions options;
    // The offers go to the loopback address, so they do not leave the machine.
    options.offerTarget = OfferTarget{"127.0.0.1", 9};
    if (c.bindFails) {
      // A factory that returns an error plays the failed bind, so no port has to be occupied for
      // it.
      options.socketFactory = [](const std::string&, int,
                                 bool) -> common::Result<std::unique_ptr<pylox::DatagramSocket>> {
        return common::InternalError::create("Address already in use");
      };
    }
    services_.registrator = std::make_unique<Registrator>(notStored, std::move(options));
    RegistratorConfig config = RegistratorConfig::builtIn();
    config.networkInterfaceIp = c.address;
    config.udpConfig.host = c.address;
    config.udpConfig.port = 0;
    auto applied = services_.registrator->applyConfig(config);
    // The configuration has to be in place before any start, because toggleRegistration reads the
    // interface address from it.
    ASSERT_TRUE(scheduler_.runUntil([&] { return applied.done(); }));
    if (c.openedBefore) {
      auto started = services_.registrator->start();
      // The start is finished before the page opens, so the page must pick up the active state on
      // attach rather than from a later change.
      ASSERT_TRUE(scheduler_.runUntil([&] { return started.done(); }));
    }
    // The stored drone stays the one listed: registering again, it replaces itself.
    RegistrationModel& registration = openPage([&](common::ProviderContainer& container) {
      container.overrideWithValue(allDronesProvider, std::vector<RegisteredDrone>{stored});
    });

    if (c.openedBefore) {
      EXPECT_TRUE(registration.active()) << "the page shows the window it opened on";
    } else {
      registration.toggleRegistration();
    }
    // Gives the spawned start time to finish; in the failing cases the bar is filled by then.
    scheduler_.advance(100ms);
    if (c.then == Then::stopByTap) {
      ASSERT_TRUE(registration.active());
      registration.toggleRegistration();
      scheduler_.advance(100ms);
    } else if (c.then == Then::waitPastTheWindow) {
      ASSERT_TRUE(registration.active());
      // One second more than the configured timeout, so the window has ended by itself.
      scheduler_.advance(std::chrono::seconds(config.timeoutSeconds) + 1s);
    }
    EXPECT_FALSE(registration.active());
    EXPECT_EQ(localNotices_->message(), c.bar);
    EXPECT_EQ(localNotices_->error(), c.error);

    // The page is closed before the registrator it reads from is disposed and destroyed; the next
    // case builds both anew.
    close();
    auto disposed = services_.registrator->dispose();
    ASSERT_TRUE(scheduler_.runUntil([&] { return disposed.done(); }));
    services_.registrator.reset();
  }
}

}  // namespace
}  // namespace lumvane
