/*
 * Checks that registered drones survive a round trip through the database with their keys sealed,
 * and that the in-memory cache follows the table. Each test builds a store from a fresh cache, the
 * shared database and a protector whose wrapping key lives in a folder under the test's own; a
 * second store on the same database stands for a later start. Saves, deletes and clears reach the
 * table before the cache, so a failed write must leave the cache and its notification count
 * untouched. Raw rows are also inserted past the store, to feed it plain, damaged or foreign keys.
 */
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lumvane/protection/local_data_protector.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing_support::await;

const std::string kKey = "00112233445566778899AABBCCDDEEFF";
const std::string kOtherKey = "FFEEDDCCBBAA99887766554433221100";

// The fraction makes the times carry microseconds: at(8) is 08:00:00.123456 on a fixed day. Drones
// built with different hours therefore have a definite newest-first order.
common::WallTime at(int hour) {
  return common::WallTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) +
                          std::chrono::hours(hour) + std::chrono::microseconds(123456));
}

RegisteredDrone drone(std::int64_t node, std::string key, int hour) {
  return RegisteredDrone{std::move(key), common::NodeAddress(node), at(hour)};
}

class DroneStorageTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The database handle is fetched after initialize has succeeded; the stores and the row
    // helpers below all work through it.
    ASSERT_EQ(await(scheduler_, database_.initialize()), nullptr);
    db_ = database_.database();
  }
  void TearDown() override {
    EXPECT_EQ(await(scheduler_, database_.close()), nullptr);
    TempFolderTest::TearDown();
  }

  // A protector whose wrapping key is a file in the test's folder, never the user's own.
  [[nodiscard]] std::shared_ptr<DataProtector> protector(const std::string& folder = "keys") {
    // Protectors made with the same folder name share a wrapping key, which lets a second store
    // read what the first one sealed. Another name gives a separate key, as the foreign-row case
    // needs.
    return std::make_shared<LocalDataProtector>(
        LocalDataProtector::Options{QString::fromStdString(path(folder)), {}});
  }

  // A store over a new cache that counts its notifications.
  std::unique_ptr<DroneStorageService> store(std::shared_ptr<DataProtector> keys) {
    auto cache = std::make_shared<DroneCache>();
    cache->addListener([this] { ++notifications_; });
    // Each call restarts the count, so a test that builds a second store counts from zero again.
    notifications_ = 0;
    return std::make_unique<DroneStorageService>(cache, db_, std::move(keys));
  }

  void insertRow(SqlRow row) {
    // A failed assertion here returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(await(scheduler_, db_->insert("registered_drones", std::move(row))).ok());
  }
  std::vector<SqlRow> storedRows() {
    // Sorting by address fixes the positions that storedKey uses: index 0 is the row with the
    // lowest address.
    return await(scheduler_, db_->query("registered_drones", {}, {}, "manet_address")).value();
  }
  std::string storedKey(std::size_t index) {
    return std::get<std::string>(storedRows().at(index)["encryption_key"]);
  }

  AppDatabase database_{[this]() -> common::Result<std::string> { return folder(); },
                        readBundledAsset};
  std::shared_ptr<AsyncDatabase> db_;
  int notifications_ = 0;
};

TEST_F(DroneStorageTest, EmptyTableLeavesTheCacheEmpty) {
  auto drones = store(protector());
  EXPECT_EQ(await(scheduler_, drones->initialize()), nullptr);
  EXPECT_TRUE(drones->getAllDrones().empty());
  EXPECT_EQ(notifications_, 0);
}

TEST_F(DroneStorageTest, SavesLoadsDeletesAndClearsThroughTheCache) {
  const RegisteredDrone older = drone(1, kKey, 8);
  // The largest unsigned 32-bit address, which would turn negative if it were squeezed into a
  // signed 32-bit value on the way.
  const RegisteredDrone newer = drone(0xFFFFFFFF, kOtherKey, 9);
  {
    auto first = store(protector());
    ASSERT_EQ(await(scheduler_, first->initialize()), nullptr);
    ASSERT_EQ(await(scheduler_, first->saveDrone(older)), nullptr);
    ASSERT_EQ(await(scheduler_, first->saveDrone(newer)), nullptr);
    EXPECT_EQ(notifications_, 2);
    EXPECT_THAT(first->getAllDrones(), ElementsAre(older, newer));
  }

  // A later start reads them newest first, with a protector that loads the same wrapping key.
  auto drones = store(protector());
  ASSERT_EQ(await(scheduler_, drones->initialize()), nullptr);
  // The new store reset the count, so these two notifications come from loading the two rows.
  EXPECT_EQ(notifications_, 2);
  EXPECT_THAT(drones->getAllDrones(), ElementsAre(newer, older));

  const RegisteredDrone replaced = drone(1, kOtherKey, 10);
  ASSERT_EQ(await(scheduler_, drones->saveDrone(replaced)), nullptr);
  EXPECT_EQ(storedRows().size(), 2u);
  // Replacing node 1 keeps its place in the cache, so the list stays newer, replaced. The read
  // from the table below sorts by time instead, putting hour 10 before hour 9.
  EXPECT_THAT(drones->getAllDrones(), ElementsAre(newer, replaced));
  auto [reread, rereadError] = await(scheduler_, drones->getAllDronesFromDb());
  ASSERT_EQ(rereadError, nullptr);
  EXPECT_THAT(*reread, ElementsAre(replaced, newer));

  ASSERT_EQ(await(scheduler_, drones->deleteDrone(common::NodeAddress(77))), nullptr);
  // Two from loading, one from the replacing save and one from this delete make 4.
  EXPECT_EQ(notifications_, 4) << "deleting an absent node notifies all the same";
  ASSERT_EQ(await(scheduler_, drones->deleteDrone(newer.node)), nullptr);
  EXPECT_THAT(drones->getAllDrones(), ElementsAre(replaced));
  EXPECT_EQ(storedRows().size(), 1u);

  ASSERT_EQ(await(scheduler_, drones->clear()), nullptr);
  // The delete of an existing node and the clear add one each: 4 + 2 = 6.
  EXPECT_EQ(notifications_, 6);
  EXPECT_TRUE(drones->getAllDrones().empty());
  EXPECT_TRUE(storedRows().empty());
}

TEST_F(DroneStorageTest, KeysNeverReachTheFileInTheClear) {
  auto drones = store(protector());
  ASSERT_EQ(await(scheduler_, drones->saveDrone(drone(5, kKey, 8))), nullptr);
  const std::string stored = storedKey(0);
  EXPECT_FALSE(isPlainHexKey(stored));
  // Closing before the files are read lets the database finish its writes. TearDown closes it
  // again, so a second close has to succeed too.
  ASSERT_EQ(await(scheduler_, database_.close()), nullptr);

  const QByteArray hex = QByteArray::fromStdString(kKey);
  // The key is searched for in three forms: as saved, in lower-case hex, and as the 16 bytes that
  // the 32 digits encode.
  const std::vector<QByteArray> secrets = {hex, hex.toLower(), QByteArray::fromHex(hex)};
  // The pattern also picks up any files SQLite keeps beside the database under the same prefix,
  // since a key could linger there too.
  const QStringList files = QDir(QString::fromStdString(folder())).entryList({"app.db*"});
  ASSERT_TRUE(files.contains("app.db"));
  for (const QString& name : files) {
    QFile file(QDir(QString::fromStdString(folder())).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // For app.db the sealed text must be present, which shows that the search reads the data that
    // was stored. Other files are exempt from this half of the check.
    EXPECT_TRUE(name != "app.db" || bytes.contains(QByteArray::fromStdString(stored)));
    for (const QByteArray& secret : secrets) {
      EXPECT_FALSE(bytes.contains(secret)) << name.toStdString();
    }
  }
}

TEST_F(DroneStorageTest, PlainHexKeysReadUnchangedAndAreProtectedOnSave) {
  const std::string lower = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  // Rows written straight to the table, with times that lack seconds. Address 2 is an hour later,
  // so it comes first in the cache and the lower-case key is cached[0].
  insertRow({{"encryption_key", kKey}, {"manet_address", 1}, {"created_at", "2025-03-04T08:00"}});
  insertRow({{"encryption_key", lower}, {"manet_address", 2}, {"created_at", "2025-03-04T09:00"}});
  auto drones = store(protector());
  ASSERT_EQ(await(scheduler_, drones->initialize()), nullptr);
  const auto cached = drones->getAllDrones();
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[0].encryptionKey, lower);
  EXPECT_EQ(cached[1].encryptionKey, kKey);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path("keys"))))
      << "plain keys need no wrapping key";

  ASSERT_EQ(await(scheduler_, drones->saveDrone(cached[0])), nullptr);
  // Index 1 is address 2, the drone just saved again. Its plain key has been replaced by a sealed
  // one, while address 1 keeps its plain key and both still read back.
  EXPECT_FALSE(isPlainHexKey(storedKey(1)));
  auto [reread, error] = await(scheduler_, drones->getAllDronesFromDb());
  ASSERT_EQ(error, nullptr);
  EXPECT_THAT(*reread, ElementsAre(cached[0], cached[1]));
}

TEST_F(DroneStorageTest, UnreadableRowsFailInitializeWithoutShowingKeys) {
  std::string sealed;
  {
    auto writer = store(protector());
    ASSERT_EQ(await(scheduler_, writer->saveDrone(drone(1, kKey, 8))), nullptr);
    sealed = storedKey(0);
  }
  std::string flipped = sealed;
  // Swaps one character for a different one whatever was there: an A becomes B, anything else
  // becomes A.
  flipped[12] = flipped[12] == 'A' ? 'B' : 'A';
  std::string foreign;
  {
    auto other = store(protector("other-user"));
    ASSERT_EQ(await(scheduler_, other->saveDrone(drone(1, kKey, 8))), nullptr);
    foreign = storedKey(0);
  }
  const struct {
    const char* name;
    std::string key;
    std::string createdAt;
  } cases[] = {
      {"tampered", flipped, "2025-03-04T08:00:00.000"},
      {"sealed under another user's key", foreign, "2025-03-04T08:00:00.000"},
      {"truncated", sealed.substr(0, sealed.size() - 3), "2025-03-04T08:00:00.000"},
      {"created_at is not a date-time", kKey, "yesterday"},
  };
  for (const auto& c : cases) {
    // Without a condition the remove empties the table, so each case starts from its own two rows.
    ASSERT_EQ(await(scheduler_, db_->remove("registered_drones")).error(), nullptr);
    // A readable row with the later time, so a newest-first load meets it before the bad one. It
    // must not reach the cache when the other row fails.
    insertRow({{"encryption_key", kOtherKey}, {"manet_address", 2}, {"created_at", "2030-01-01"}});
    insertRow({{"encryption_key", c.key}, {"manet_address", 1}, {"created_at", c.createdAt}});
    auto drones = store(protector());
    // Seeds the cache so that the test can tell an untouched cache from an emptied one. The put
    // happens before the count is reset, so it does not disturb the check for zero notifications.
    drones->cache()->put(common::NodeAddress(9), drone(9, kOtherKey, 1));
    notifications_ = 0;

    const auto error = await(scheduler_, drones->initialize());
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(notifications_, 0) << c.name;
    EXPECT_THAT(drones->getAllDrones(), ElementsAre(drone(9, kOtherKey, 1))) << c.name;
    const std::string text = error->format() + error->stackTraceString();
    // The sealed texts are compared without their first four characters, so an error may show that
    // prefix but nothing that contains the rest.
    for (const std::string& secret : {kKey, kOtherKey, sealed.substr(4), foreign.substr(4)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << ": " << text;
    }
  }
}

TEST_F(DroneStorageTest, FailedWritesLeaveTheCacheAsItWas) {
  const RegisteredDrone kept = drone(1, kKey, 8);
  auto drones = store(protector());
  ASSERT_EQ(await(scheduler_, drones->saveDrone(kept)), nullptr);

  // A wrapping key that cannot be made: its folder's place is taken by a file.
  QFile blocker(QString::fromStdString(path("blocked")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Shares the cache of the first store, so a drone cached despite the failed sealing would show
  // up in the final check.
  DroneStorageService unprotected(drones->cache(), db_, protector("blocked"));
  EXPECT_NE(await(scheduler_, unprotected.saveDrone(drone(2, kOtherKey, 9))), nullptr);
  EXPECT_EQ(storedRows().size(), 1u);

  // With the database closed, each operation below has to return an error, and even initialize
  // must leave the cached drone in place.
  ASSERT_EQ(await(scheduler_, db_->close()), nullptr);
  notifications_ = 0;
  EXPECT_NE(await(scheduler_, drones->saveDrone(drone(2, kOtherKey, 9))), nullptr);
  EXPECT_NE(await(scheduler_, drones->deleteDrone(kept.node)), nullptr);
  EXPECT_NE(await(scheduler_, drones->clear()), nullptr);
  EXPECT_NE(await(scheduler_, drones->initialize()), nullptr);
  EXPECT_EQ(notifications_, 0);
  EXPECT_THAT(drones->getAllDrones(), ElementsAre(kept));
}

}  // namespace
}  // namespace lumvane
