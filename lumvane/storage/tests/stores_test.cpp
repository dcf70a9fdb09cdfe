/*
 * Checks the stores that keep settings in a single row: app configuration, controls mapping and
 * goto configuration. The tests follow a common path: read while the row is absent, save, compare
 * the raw row with what the store reads back, then alter the table with SQL to see how nulls and
 * wrong types are treated. Absence gives neither a value nor an error, while a value of the wrong
 * type gives an error naming its column. The tests share the fixture's db_ and scheduler_, and
 * await finishes each call before the next one starts.
 */
#include <gmock/gmock.h>

#include <cctype>

#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/controls_mapping_db_service.h"
#include "lumvane/storage/stores/goto_config_db_service.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::HasSubstr;
using testing_support::await;

// "YYYY-MM-DDTHH:MM:SS.mmm", optionally followed by three more digits.
bool isTimestamp(const SqlValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr || (text->size() != 23 && text->size() != 26)) {
    return false;
  }
  // The pattern has the longer length of 26. A text of 23 characters is compared with its first 23
  // only, which is why the loop is bounded by the text. Digits are checked but not ranges, so a
  // month of 99 would pass.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddddd";
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // can hold.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) {
      return false;
    }
  }
  return true;
}

using StoresTest = testing_support::MigratedDatabaseTest;

TEST_F(StoresTest, AppConfigRow) {
  AppConfigDbService store(db_);
  auto [absent, absentError] = await(scheduler_, store.getConfig());
  EXPECT_FALSE(absent);
  EXPECT_EQ(absentError, nullptr);

  // The id 7 must not reach the table: saving always targets row 1, so the second save below
  // replaces the first instead of adding a row.
  const AppConfig config = AppConfig::defaults().copyWith({.id = 7, .manetAddress = 0xFFFFFFFF});
  ASSERT_EQ(await(scheduler_, store.saveConfig(config)), nullptr);
  ASSERT_EQ(await(scheduler_, store.saveConfig(config)), nullptr);
  const auto stored = rows("app_config");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], SqlValue(std::int64_t{1}));
  EXPECT_TRUE(isTimestamp(stored[0]["updated_at"]));

  auto [read, readError] = await(scheduler_, store.getConfig());
  ASSERT_TRUE(read) << readError->format();
  // The store stamps updated_at on saving, so it is blanked before comparing; all other fields
  // must match, with the id now 1.
  EXPECT_EQ(read->copyWith({.updatedAt = ""}), config.copyWith({.id = 1}));

  // A null language reads as empty text, and 2 counts as true, so the flag isn't compared with
  // exactly 1.
  exec("UPDATE app_config SET language_code = NULL, developer_mode_enabled = 2");
  auto [nullLanguage, nullError] = await(scheduler_, store.getConfig());
  ASSERT_TRUE(nullLanguage);
  EXPECT_EQ(nullLanguage->languageCode, "");
  EXPECT_TRUE(nullLanguage->developerModeEnabled);

  exec("UPDATE app_config SET telemetry_listen_port = 'x'");
  auto [mistyped, typeError] = await(scheduler_, store.getConfig());
  EXPECT_FALSE(mistyped);
  ASSERT_NE(typeError, nullptr);
  EXPECT_THAT(typeError->internalMessage(), HasSubstr("telemetry_listen_port"));
}

TEST_F(StoresTest, ControlsMappingRow) {
  ControlsMappingDbService store(db_);
  auto [absent, absentError] = await(scheduler_, store.getMapping());
  EXPECT_FALSE(absent);
  EXPECT_EQ(absentError, nullptr);
  EXPECT_TRUE(rows("controls_mapping").empty());

  // Only two columns are given. The rest must read as the mapping's defaults, and the integer 2 as
  // 2.0.
  exec("INSERT INTO controls_mapping (id, camera_sensitivity) VALUES (1, 2)");
  auto [sparse, sparseError] = await(scheduler_, store.getMapping());
  ASSERT_TRUE(sparse);
  EXPECT_EQ(*sparse, ControlsMapping::defaults().copyWith({.cameraSensitivity = 2.0}));

  const ControlsMapping mapping =
      ControlsMapping::defaults().copyWith({.keyYawLeft = "j", .gamepadInvertRoll = true});
  ASSERT_EQ(await(scheduler_, store.saveMapping(mapping)), nullptr);
  const auto stored = rows("controls_mapping");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], SqlValue(std::int64_t{1}));
  EXPECT_EQ(stored[0]["gamepad_invert_roll"], SqlValue(std::int64_t{1}));
  EXPECT_TRUE(isTimestamp(stored[0]["updated_at"]));
  auto [read, readError] = await(scheduler_, store.getMapping());
  EXPECT_EQ(read, mapping);

  // A fractional axis is an error here; it isn't truncated to 0.
  exec("UPDATE controls_mapping SET gamepad_axis_yaw = 0.5");
  auto [mistyped, typeError] = await(scheduler_, store.getMapping());
  EXPECT_FALSE(mistyped);
  ASSERT_NE(typeError, nullptr);
  EXPECT_THAT(typeError->internalMessage(), HasSubstr("gamepad_axis_yaw"));
}

TEST_F(StoresTest, GotoConfigReadsOnlyRowOne) {
  GotoConfigDbService store(db_);
  // Row 2 is there to show that the read selects by id: taking whichever row comes first would
  // return it.
  exec("INSERT INTO goto_config VALUES (2, 5.0, 6.0, 'x')");
  auto [absent, absentError] = await(scheduler_, store.getConfig());
  EXPECT_FALSE(absent);
  EXPECT_EQ(absentError, nullptr);

  const GotoConfig config = GotoConfig::defaults().copyWith({.id = 9, .safetyGapMeters = 35.5});
  ASSERT_EQ(await(scheduler_, store.saveConfig(config)), nullptr);
  // Saving adds row 1 beside row 2 and ignores the id 9 given above.
  EXPECT_EQ(rows("goto_config").size(), 2u);
  auto [read, readError] = await(scheduler_, store.getConfig());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, 1);
  EXPECT_EQ(read->safetyGapMeters, 35.5);
  EXPECT_TRUE(isTimestamp(read->updatedAt));

  // A null gap falls back to 20.0, replacing the saved 35.5, and the integer 25 reads as 25.0.
  exec("UPDATE goto_config SET safety_gap_meters = NULL, default_wait_sec = 25 WHERE id = 1");
  auto [nulls, nullsError] = await(scheduler_, store.getConfig());
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->safetyGapMeters, 20.0);
  EXPECT_EQ(nulls->defaultWaitSec, 25.0);
}

TEST_F(StoresTest, DatabaseFailuresAreInternalErrors) {
  AppConfigDbService appConfig(db_);
  ControlsMappingDbService mapping(db_);
  GotoConfigDbService gotoConfig(db_);
  // Dropping the tables while the connection stays open makes the failure come from SQLite itself,
  // which the "no such table" check relies on.
  exec("DROP TABLE app_config; DROP TABLE controls_mapping; DROP TABLE goto_config");

  // Elements of a braced list are evaluated left to right, so each save has finished before the
  // next begins.
  const auto saves = {await(scheduler_, appConfig.saveConfig(AppConfig::defaults())),
                      await(scheduler_, mapping.saveMapping(ControlsMapping::defaults())),
                      await(scheduler_, gotoConfig.saveConfig(GotoConfig::defaults()))};
  for (const auto& error : saves) {
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->internalMessage(), HasSubstr("no such table"));
  }
  // The reads must report an error too; an empty result without one would look like a row that was
  // never saved.
  EXPECT_NE(await(scheduler_, appConfig.getConfig()).error, nullptr);
  EXPECT_NE(await(scheduler_, mapping.getMapping()).error, nullptr);
  EXPECT_NE(await(scheduler_, gotoConfig.getConfig()).error, nullptr);
}

}  // namespace
}  // namespace lumvane
