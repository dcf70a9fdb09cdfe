/*
 * Checks how the station follows its configured local address: the UDP router stops when the
 * address leaves the polled list and runs again when it returns, with one notice for each change.
 * The first tests run the whole manager over a scripted list, which poll() replaces before it
 * moves the clock by one interval. The last two need no manager and test the parts below the
 * watch: the filtering of the platform's addresses and the provider that publishes them.
 */
#include <QDir>

#include <gmock/gmock.h>

#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/service_manager/tests/service_manager_fixture.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using Lists = std::vector<std::vector<std::string>>;

class NetworkWatchTest : public ServiceManagerFixture {
 protected:
  // Starts with `firstList` as the platform's addresses: the watch gets it right after start-up.
  void startWith(const std::string& interfaceIp, const std::vector<std::string>& firstList) {
    AppConfig config = testConfig();
    config.networkInterfaceIp = interfaceIp;
    seed({}, config);
    // Set before start(), because the first fetch comes right after start-up. The fixture's
    // callback reads this member at each call, so later polls only have to change it.
    addresses_ = firstList;
    ASSERT_EQ(start(), nullptr);
    settle();
  }

  // Publishes `list` as the next poll, 2 s after the last one.
  void poll(const std::vector<std::string>& list) {
    // The list must be in place before the clock moves, since the fetch happens during the
    // advance.
    addresses_ = list;
    scheduler_.advance(kNetworkPollInterval);
    settle();
  }

  // The watch's own notices, without the sockets' start-up failures.
  [[nodiscard]] std::vector<std::string> networkNotices() const {
    std::vector<std::string> messages = notices();
    std::erase_if(messages, [](const std::string& m) { return !m.starts_with("Network is "); });
    return messages;
  }

  [[nodiscard]] bool routerRunning() const { return manager_->udpRouter->isRunning(); }
};

// The first of `lists` is there at start-up and each later one is a poll. `notices` is the full
// expected sequence, so a repeated notice fails the row too.
struct WatchRow {
  const char* name;
  std::string interfaceIp;
  Lists lists;
  std::vector<std::string> notices;
  // Unchecked for an address the router cannot bind.
  std::optional<bool> routerRunning;
};

TEST_F(NetworkWatchTest, FollowsTheConfiguredAddressThroughEveryTransition) {
  const std::vector<WatchRow> rows = {
      {"present at start", "127.0.0.1", {{"127.0.0.1"}}, {}, true},
      {"missing at start", "127.0.0.1", {{"10.9.9.9"}}, {"Network is down"}, false},
      {"missing, then back",
       "127.0.0.1",
       {{}, {"10.9.9.9", "127.0.0.1"}},
       {"Network is down", "Network is up: 127.0.0.1"},
       true},
      {"present, still present", "127.0.0.1", {{"127.0.0.1"}, {"127.0.0.1"}}, {}, true},
      {"present, then gone", "127.0.0.1", {{"127.0.0.1"}, {}}, {"Network is down"}, false},
      {"gone, still gone", "127.0.0.1", {{}, {}, {"10.9.9.9"}}, {"Network is down"}, false},
      {"any address", "0.0.0.0", {{}, {"10.9.9.9"}}, {}, true},
      {"no address", "", {{}, {}}, {}, std::nullopt},
  };
  for (const WatchRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row runs a station of its own, so the database and the notices of the row before must
    // go first.
    resetFolders();
    reports_.clear();
    startWith(row.interfaceIp, row.lists.front());
    // Begins at 1, as startWith() has used the first list.
    for (std::size_t i = 1; i < row.lists.size(); ++i) {
      poll(row.lists[i]);
    }
    EXPECT_THAT(networkNotices(), ElementsAreArray(row.notices));
    if (row.routerRunning) {
      EXPECT_EQ(routerRunning(), *row.routerRunning);
    }
    disposeManager();
  }
  // The log is not cleared between rows, so this one read covers them all.
  EXPECT_THAT(newLog(),
              HasSubstr("Network interface 127.0.0.1 disappeared; stopping UDP service."));
}

TEST_F(NetworkWatchTest, ListsDuringAnApplyAreIgnoredAndTheApplyForgetsTheState) {
  std::optional<common::Completer<void>> hold;
  // Set before the start, because the options take a copy of it there. While `hold` is empty the
  // returned task ends at once.
  applyHold_ = [&hold]() -> common::Task<void> {
    if (!hold) {
      return []() -> common::Task<void> { co_return; }();
    }
    // The completer is passed as a parameter, which the coroutine keeps in its own frame. A
    // capture would belong to the temporary lambda, which is gone before the task resumes.
    return [](common::Completer<void> gate) -> common::Task<void> { co_await gate; }(*hold);
  };
  startWith("127.0.0.1", {});
  ASSERT_THAT(networkNotices(), ElementsAre("Network is down"));

  hold.emplace();
  auto save = container_->notifier(appConfigNotifierProvider).updateConfig(testConfig());
  // The save finishes while the gate is shut, so it does not wait for the apply.
  ASSERT_EQ(finish(save), nullptr);
  // The configured address is back, but no "Network is up" may appear while the apply is held.
  poll({"127.0.0.1"});
  EXPECT_THAT(networkNotices(), ElementsAre("Network is down"));
  // The copy completes the same gate after `hold` is emptied, so an apply that comes later finds
  // no gate and runs through.
  const common::Completer<void> release = *hold;
  hold.reset();
  release.complete();
  settle();
  EXPECT_TRUE(routerRunning());

  // Not known since the apply: a missing address is news again.
  poll({});
  // Had the "down" from before the apply been remembered, this poll would be no change and the
  // list would hold one notice.
  EXPECT_THAT(networkNotices(), ElementsAre("Network is down", "Network is down"));
  EXPECT_FALSE(routerRunning());
}

// One inner list for each interface; nullopt stands for a platform call that failed.
struct ListingRow {
  const char* name;
  std::optional<std::vector<std::vector<QHostAddress>>> listing;
  std::vector<std::string> addresses;
};

TEST(NetworkAddresses, AreThePlatformsOwnInItsOrderThenLoopback) {
  const QHostAddress ethernet("192.168.1.20");
  const QHostAddress wifi("10.0.0.7");
  const QHostAddress global6("2001:db8::5");
  const std::vector<ListingRow> rows = {
      {"ethernet then wi-fi",
       std::vector<std::vector<QHostAddress>>{{ethernet}, {wifi}},
       {"192.168.1.20", "10.0.0.7", "127.0.0.1"}},
      {"loopback and link-local left out, duplicates kept",
       std::vector<std::vector<QHostAddress>>{
           {QHostAddress("127.0.0.1"), QHostAddress("::1")},
           {QHostAddress("169.254.3.4"), QHostAddress("fe80::1"), global6},
           {wifi, wifi}},
       {"2001:db8::5", "10.0.0.7", "10.0.0.7", "127.0.0.1"}},
      {"no configured interface", std::vector<std::vector<QHostAddress>>{{}}, {"127.0.0.1"}},
      {"failing platform call", std::nullopt, {}},
  };
  for (const ListingRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fetchNetworkAddresses([&] { return row.listing; }), row.addresses);
  }
}

TEST(NetworkInterfacesProvider, PublishesAtOnceThenEveryTwoSecondsEvenWhenUnchanged) {
  common::FakeScheduler scheduler;
  int fetches = 0;
  StationServices services;
  services.networkAddressFetch = [&fetches] {
    ++fetches;
    return std::vector<std::string>{"127.0.0.1"};
  };
  {
    // Lives in an inner block, so that it goes before the services and the scheduler it uses.
    common::ProviderContainer container;
    provideStationServices(container, services);
    int changes = 0;
    const common::Subscription listening = container.listen(
        networkInterfacesProvider,
        [&changes](const common::AsyncValue<std::vector<std::string>>& /*previous*/,
                   const common::AsyncValue<std::vector<std::string>>& /*next*/) { ++changes; });
    EXPECT_TRUE(container.read(networkInterfacesProvider).isLoading());
    scheduler.runUntilIdle();
    EXPECT_EQ(changes, 1);
    scheduler.advance(kNetworkPollInterval * 2);
    // One list at once and one for each of the two intervals make three, though the content never
    // changed.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(fetches, 3);
    EXPECT_THAT(container.read(networkInterfacesProvider).dataOnly().value(),
                ElementsAre("127.0.0.1"));
    container.dispose();
    scheduler.advance(kNetworkPollInterval * 2);
    // Two more intervals after the disposal fetch nothing, so the polling ended with the
    // container.
    EXPECT_EQ(fetches, 3);
  }
}

}  // namespace
}  // namespace lumvane::testing_support
