/*
 * Tests AppDatabase against real SQLite files in a temporary folder: building the schema,
 * recording migrations, recovering from failures and closing. The fixture wraps the script reader
 * to note which scripts are requested, and inspects the file through connections of its own.
 * Running start() twice in one test stands for two launches of the program on the same file.
 */
#include "lumvane/storage/app_database.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <map>

#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing_support::await;

// Column name and declared type of every table, read with PRAGMA table_info.
using Schema = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// The databases made here call back into the fixture for the folder and the list of scripts read,
// so they must not outlive it.
class AppDatabaseTest : public testing_support::TempFolderTest {
 protected:
  // The script name is noted before the reader runs, so a read that fails is listed as well.
  AppDatabase makeDatabase(AssetReader reader = readBundledAsset) {
    return AppDatabase([this]() -> common::Result<std::string> { return folder(); },
                       [this, reader](const std::string& asset) {
                         assetsRead_.push_back(asset);
                         return reader(asset);
                       });
  }

  // Opens, migrates and closes the file; returns initialize's error.
  common::QxErrorPtr start(AssetReader reader = readBundledAsset) {
    AppDatabase db = makeDatabase(std::move(reader));
    auto error = await(scheduler_, db.initialize());
    // The close is needed even when initialize() failed, because a failed migration leaves the
    // file open. EXPECT is used since ASSERT cannot return from a function that has a result.
    EXPECT_EQ(await(scheduler_, db.close()), nullptr);
    return error;
  }

  // Sorted by name, so the result does not show the order in which the scripts ran.
  std::vector<std::string> recorded() {
    // SQLiteCpp opens files read-only by default, so this check cannot create or change the
    // database.
    SQLite::Database file(path("app.db"));
    SQLite::Statement query(file, "SELECT name FROM schema_migrations ORDER BY name");
    std::vector<std::string> names;
    while (query.executeStep()) {
      names.push_back(query.getColumn(0).getString());
    }
    return names;
  }

  // Lists the columns of each table in their declared order. A primary key column gets " key"
  // added to its type, so an integer key reads "INTEGER key".
  Schema schema() {
    SQLite::Database file(path("app.db"));
    SQLite::Statement tables(file,
                             "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    Schema result;
    while (tables.executeStep()) {
      const std::string table = tables.getColumn(0).getString();
      SQLite::Statement info(file, "SELECT name, type, pk FROM pragma_table_info(?)");
      info.bind(1, table);
      while (info.executeStep()) {
        std::string type = info.getColumn(1).getString();
        // "pk" is the column's position within the primary key, counted from 1, and 0 for a column
        // outside it.
        if (info.getColumn(2).getInt() != 0) {
          type += " key";
        }
        result[table].emplace_back(info.getColumn(0).getString(), type);
      }
    }
    return result;
  }

  // Write access has to be requested. Without the create flag, a missing file throws instead of
  // leaving an empty database behind.
  void execOnFile(const std::string& sql) {
    SQLite::Database file(path("app.db"), SQLite::OPEN_READWRITE);
    file.exec(sql);
  }

  // Grows across all databases a test makes, in request order; tests that look at a later start
  // clear it first.
  std::vector<std::string> assetsRead_;
};

TEST_F(AppDatabaseTest, FirstStartBuildsTheWholeSchema) {
  AppDatabase db = makeDatabase();
  // The handle is not available until initialize() has opened the file.
  EXPECT_THROW((void)db.database(), std::logic_error);
  ASSERT_EQ(await(scheduler_, db.initialize()), nullptr);
  EXPECT_EQ(db.dbPath(), path("app.db"));
  EXPECT_TRUE(db.database()->isOpen());
  ASSERT_EQ(await(scheduler_, db.close()), nullptr);

  EXPECT_THAT(assetsRead_,
              ElementsAre("assets/migrations/001-init.sql", "assets/migrations/002-flights.sql"));
  // The exact list also proves that each script is logged once, after the path.
  EXPECT_THAT(loggedMessages(),
              ElementsAre("AppDatabase path: " + path("app.db"), "Applied migration: 001-init.sql",
                          "Applied migration: 002-flights.sql"));
  EXPECT_THAT(recorded(), ElementsAre("001-init.sql", "002-flights.sql"));

  struct stat info {};
  ASSERT_EQ(::stat(path("app.db").c_str(), &info), 0);
  // The mask keeps the permission bits only: the owner may read and write, nobody else has access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto i = [](const char* name) {
    return std::pair<std::string, std::string>(name, "INTEGER");
  };
  const auto r = [](const char* name) { return std::pair<std::string, std::string>(name, "REAL"); };
  const auto t = [](const char* name) { return std::pair<std::string, std::string>(name, "TEXT"); };
  // Adds the same suffix as schema(), so key(i("id")) gives "id" with "INTEGER key".
  const auto key = [](std::pair<std::string, std::string> column) {
    column.second += " key";
    return column;
  };
  const Schema expected{
      {"app_config",
       {key(i("id")), i("manet_address"), t("network_interface_ip"), i("telemetry_listen_port"),
        i("registrator_default_timeout"), t("registrator_firmware_updater_url"),
        i("registrator_udp_port"), i("video_gate_port"), i("log_buffer_size_mb"),
        i("developer_mode_enabled"), i("debug_logs_enabled"), t("language_code"), t("updated_at")}},
      {"controls_mapping",
       {key(i("id")),
        t("key_thrust_up"),
        t("key_thrust_down"),
        t("key_yaw_left"),
        t("key_yaw_right"),
        t("key_roll_left"),
        t("key_roll_right"),
        t("key_pitch_forward"),
        t("key_pitch_backward"),
        i("gamepad_axis_yaw"),
        i("gamepad_axis_thrust"),
        i("gamepad_axis_roll"),
        i("gamepad_axis_pitch"),
        i("gamepad_axis_camera_pan"),
        i("gamepad_axis_camera_tilt"),
        i("gamepad_invert_yaw"),
        i("gamepad_invert_thrust"),
        i("gamepad_invert_roll"),
        i("gamepad_invert_pitch"),
        i("gamepad_invert_camera_pan"),
        i("gamepad_invert_camera_tilt"),
        i("gamepad_button_zoom_in"),
        i("gamepad_button_zoom_out"),
        i("gamepad_button_take_photo"),
        i("gamepad_button_camera_mode"),
        i("gamepad_button_camera_auto"),
        i("gamepad_button_manual_position"),
        i("gamepad_button_manual_altitude"),
        i("gamepad_button_manual_attitude"),
        r("camera_sensitivity"),
        i("virtual_gamepad_enabled"),
        i("onscreen_keyboard_enabled"),
        t("updated_at")}},
      {"flights", {key(i("id")), i("manet_address"), t("started_at"), t("ended_at")}},
      {"goto_config",
       {key(i("id")), r("safety_gap_meters"), r("default_wait_sec"), t("updated_at")}},
      {"goto_targets", {key(i("manet_address")), r("latitude"), r("longitude"), r("altitude")}},
      {"registered_drones", {t("encryption_key"), key(i("manet_address")), t("created_at")}},
      {"schema_migrations", {key(t("name")), t("applied_at")}},
      {"terrain_sectors",
       {key(t("id")), r("south_lat"), r("north_lat"), r("west_lon"), r("east_lon"), i("zoom"),
        i("total_tiles"), i("downloaded_tiles"), i("map_total_tiles"), i("downloaded_map_tiles"),
        t("created_at")}},
  };
  // The maps are compared whole, so an extra table, a reordered column or a changed type fails the
  // test. A schema change has to be entered above as well.
  EXPECT_EQ(schema(), expected);
}

TEST_F(AppDatabaseTest, LaterStartRunsNothing) {
  ASSERT_EQ(start(), nullptr);
  // This name matches neither script. The next start must tolerate the extra record and still
  // treat both scripts as applied.
  execOnFile("INSERT INTO schema_migrations VALUES ('000-unknown.sql', 'x')");
  assetsRead_.clear();
  // Messages pile up over both starts, so this count marks where those of the second begin.
  const auto logged = loggedMessages().size();

  ASSERT_EQ(start(), nullptr);
  EXPECT_TRUE(assetsRead_.empty());
  const std::vector<std::string> messages = loggedMessages();
  EXPECT_THAT(std::vector(messages.begin() + static_cast<std::ptrdiff_t>(logged), messages.end()),
              ElementsAre("AppDatabase path: " + path("app.db")));
}

TEST_F(AppDatabaseTest, DatabaseWithOnlyTheFirstScriptTakesTheSecond) {
  ASSERT_EQ(start(), nullptr);
  // Both parts matter: with its record left in place the script would be skipped, and dropping the
  // table makes its return proof that the script ran.
  execOnFile("DROP TABLE flights; DELETE FROM schema_migrations WHERE name = '002-flights.sql'");
  assetsRead_.clear();

  ASSERT_EQ(start(), nullptr);
  EXPECT_THAT(assetsRead_, ElementsAre("assets/migrations/002-flights.sql"));
  EXPECT_THAT(recorded(), ElementsAre("001-init.sql", "002-flights.sql"));
  EXPECT_TRUE(schema().contains("flights"));
}

// The second script begins with a valid CREATE TABLE and ends in a statement cut short, so the
// test shows that work done before the error is undone too.
TEST_F(AppDatabaseTest, FailingScriptRollsBackWholeAndRunsAgainOnTheNextStart) {
  const AssetReader broken = [](const std::string& asset) -> common::Result<std::string> {
    if (asset.ends_with("002-flights.sql")) {
      return std::string("CREATE TABLE flights (id INTEGER PRIMARY KEY); CREATE TABLE oops (");
    }
    return readBundledAsset(asset);
  };
  {
    // start() is not used here because it would close the database before its state after the
    // failure could be checked.
    AppDatabase db = makeDatabase(broken);
    const auto error = await(scheduler_, db.initialize());
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->internalMessage(), testing::HasSubstr("incomplete input"));
    // The file stays open after a failed migration.
    EXPECT_TRUE(db.database()->isOpen());
    EXPECT_EQ(await(scheduler_, db.close()), nullptr);
  }
  // The first script stays recorded, so a failure undoes only the script it happened in.
  EXPECT_THAT(recorded(), ElementsAre("001-init.sql"));
  EXPECT_FALSE(schema().contains("flights"));
  // The last message still belongs to the first script, so nothing is logged as applied for the
  // one that failed.
  EXPECT_EQ(loggedMessages().back(), "Applied migration: 001-init.sql");

  // The bundled scripts are back in use, and only the second is still to be applied.
  ASSERT_EQ(start(), nullptr);
  EXPECT_THAT(recorded(), ElementsAre("001-init.sql", "002-flights.sql"));
  EXPECT_TRUE(schema().contains("flights"));
}

// Covers three failures in turn: no folder is available, the file cannot be opened, and a script
// cannot be read.
TEST_F(AppDatabaseTest, StartFailures) {
  {
    // Built directly, because makeDatabase() supplies a folder that exists.
    AppDatabase db(
        []() -> common::Result<std::string> { return common::InternalError::create("no folder"); },
        readBundledAsset);
    const auto error = await(scheduler_, db.initialize());
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->internalMessage(), testing::HasSubstr("no folder"));
    EXPECT_FALSE(db.dbPath());
  }
  {
    // SQLite creates a missing file but not the folders above it, so opening fails here.
    AppDatabase db([this]() -> common::Result<std::string> { return path("missing/deeper"); },
                   readBundledAsset);
    EXPECT_NE(await(scheduler_, db.initialize()), nullptr);
    // The path is known once the folder is, so it is reported even though the file was not opened.
    EXPECT_EQ(db.dbPath(), path("missing/deeper/app.db"));
    EXPECT_THROW((void)db.database(), std::logic_error);
  }
  const AssetReader missing = [](const std::string& asset) -> common::Result<std::string> {
    return common::InternalError::create("cannot read " + asset);
  };
  const auto error = start(missing);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->internalMessage(), testing::HasSubstr("cannot read assets/migrations/001"));
  // The query behind recorded() would throw without its table, so an empty list means that
  // "schema_migrations" exists and holds no script.
  EXPECT_TRUE(recorded().empty());
}

TEST_F(AppDatabaseTest, ScriptsWithEmptyPiecesAndComments) {
  const AssetReader reader = [](const std::string& asset) -> common::Result<std::string> {
    if (asset.ends_with("001-init.sql")) {
      // The script holds an empty statement, a piece with only a remark, and trailing white space.
      // Table b comes after the first two, so it exists only if they did not stop the script.
      return std::string("CREATE TABLE a (x INTEGER);;\n-- a remark\n;  CREATE TABLE b (y);  \n\t");
    }
    // Succeeds only when table a exists, so the scripts must run in order.
    return std::string("INSERT INTO a VALUES (1)");
  };
  ASSERT_EQ(start(reader), nullptr);
  EXPECT_TRUE(schema().contains("a"));
  EXPECT_TRUE(schema().contains("b"));
}

TEST_F(AppDatabaseTest, ScriptsRunWholeWithSemicolonsInsideStatements) {
  const AssetReader reader = [](const std::string& asset) -> common::Result<std::string> {
    if (asset.ends_with("001-init.sql")) {
      // Cutting this text at each semicolon would break the remarks, the trigger body and the
      // quoted value. The final insert fires the trigger, which makes its effect visible in the
      // log table.
      return std::string(
          "CREATE TABLE a (x TEXT); -- a remark; with a semicolon\n"
          "CREATE TABLE log (n INTEGER);\n"
          "/* a block; remark */\n"
          "CREATE TRIGGER a_logged AFTER INSERT ON a BEGIN\n"
          "  INSERT INTO log VALUES (1);\n"
          "  INSERT INTO log VALUES (2);\n"
          "END;\n"
          "INSERT INTO a VALUES ('one; two');");
    }
    return std::string("-- nothing to do; really");
  };
  ASSERT_EQ(start(reader), nullptr);
  // The second script is nothing but a remark, yet it is recorded like any other.
  EXPECT_THAT(recorded(), ElementsAre("001-init.sql", "002-flights.sql"));
  SQLite::Database file(path("app.db"));
  EXPECT_EQ(file.execAndGet("SELECT x FROM a").getString(), "one; two");
  // Both statements of the trigger body ran, once each: the single insert logged 1 and then 2.
  EXPECT_EQ(file.execAndGet("SELECT group_concat(n) FROM log").getString(), "1,2");
}

TEST_F(AppDatabaseTest, RemovedRowsAreOverwritten) {
  AppDatabase db = makeDatabase();
  ASSERT_EQ(await(scheduler_, db.initialize()), nullptr);
  // Secure delete is a setting of the connection, so it is read through the database's own handle;
  // a separate connection would report its own value.
  const auto [rows, error] = await(scheduler_, db.database()->query("pragma_secure_delete"));
  ASSERT_TRUE(rows) << error->internalMessage();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().requireInteger("secure_delete"), 1);
  EXPECT_EQ(await(scheduler_, db.close()), nullptr);
}

TEST_F(AppDatabaseTest, CloseEndsTheConnection) {
  AppDatabase db = makeDatabase();
  // Closing a database that was never opened succeeds.
  EXPECT_EQ(await(scheduler_, db.close()), nullptr);
  ASSERT_EQ(await(scheduler_, db.initialize()), nullptr);
  // This copy keeps the handle usable after the close, when db.database() throws.
  const std::shared_ptr<AsyncDatabase> handle = db.database();

  // A statement queued before close still runs; one after it fails without touching the file.
  auto before = handle->query("app_config");
  // None of the three calls is awaited until all have been made, so the order of the calls alone
  // decides which query still runs.
  auto closing = db.close();
  auto after = handle->query("app_config");
  EXPECT_TRUE(await(scheduler_, before).ok());
  EXPECT_EQ(await(scheduler_, closing), nullptr);
  const auto late = await(scheduler_, after);
  ASSERT_FALSE(late.ok());
  EXPECT_THAT(late.error()->internalMessage(), testing::HasSubstr("closed"));
  // Statements issued once the close has finished fail with an error as well.
  EXPECT_NE(await(scheduler_, handle->execute("SELECT 1")), nullptr);

  // A second close succeeds. The handle is gone by then, but the path is kept.
  EXPECT_EQ(await(scheduler_, db.close()), nullptr);
  EXPECT_THROW((void)db.database(), std::logic_error);
  EXPECT_EQ(db.dbPath(), path("app.db"));
}

}  // namespace
}  // namespace lumvane
