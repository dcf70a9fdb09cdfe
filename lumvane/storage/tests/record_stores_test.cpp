/*
 * Checks how database rows turn into records and how three record stores behave on a migrated
 * database. The plain tests convert rows in memory, while the fixture tests run store calls
 * through await, which drives the scheduler until the task is done. Those tests then read the
 * tables with plain queries, or change them with raw SQL to reach states such as text in a numeric
 * column. The stores in a fixture test work on the shared db_, so its steps build on the rows left
 * by earlier ones and can't be reordered freely.
 */
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lumvane/storage/app_database.h"
#include "lumvane/storage/entities/flight.h"
#include "lumvane/storage/entities/goto_target_record.h"
#include "lumvane/storage/entities/registered_drone.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/stores/goto_target_db_service.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::await;

// The day is fixed and only the time varies: utc(12, 0, 0, 654321) is 12:00:00.654321 on 4 March
// 2025, counted in UTC because sys_days belongs to the system clock.
common::WallTime utc(int hour, int minute, int second, int micros) {
  return common::WallTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) +
                          std::chrono::hours(hour) + std::chrono::minutes(minute) +
                          std::chrono::seconds(second) + std::chrono::microseconds(micros));
}

TEST(RecordRowsTest, GotoTargetNeedsEveryColumn) {
  // Longitude is an integer here while the other coordinates are doubles; both kinds must be
  // accepted, so 8 reads as 8.0.
  const SqlRow row{{"manet_address", std::int64_t{7}},
                   {"latitude", 47.5},
                   {"longitude", std::int64_t{8}},
                   {"altitude", 120.25}};
  const GotoTargetRecord record = GotoTargetRecord::fromMap(row);
  EXPECT_EQ(record, (GotoTargetRecord{common::NodeAddress(7), 47.5, 8.0, 120.25}));
  EXPECT_EQ(record.point(), (LatLng{47.5, 8.0}));
  EXPECT_EQ(GotoTargetRecord::fromMap(record.toMap()), record);
  // Each bad value goes into a fresh copy of the valid row, so the named column is the one reason
  // for the throw. Null and text are both refused, even text such as "1" that could be parsed as a
  // number.
  for (const char* column : {"manet_address", "latitude", "longitude", "altitude"}) {
    SqlRow missing = row;
    missing.set(column, std::monostate{});
    EXPECT_THROW((void)GotoTargetRecord::fromMap(missing), RowTypeError) << column;
    SqlRow text = row;
    text.set(column, std::string("1"));
    EXPECT_THROW((void)GotoTargetRecord::fromMap(text), RowTypeError) << column;
  }
}

TEST(RecordRowsTest, FlightStartIsOptional) {
  // A start that is null, empty, unparsable or of the wrong type reads as no start instead of
  // failing the whole row.
  const struct {
    SqlValue startedAt;
    bool hasStart;
  } cases[] = {{std::monostate{}, false},
               {std::string(), false},
               {std::string("soon"), false},
               {std::int64_t{5}, false},
               {std::string("2025-03-04T15:06:07.123"), true}};
  for (const auto& c : cases) {
    const Flight flight = Flight::fromMap(
        {{"id", std::int64_t{3}}, {"started_at", c.startedAt}, {"ended_at", std::string()}});
    EXPECT_EQ(flight.id, FlightId(3));
    EXPECT_EQ(flight.startedAt.has_value(), c.hasStart);
  }
  // The id is strict where the start is lenient: 1.0 is a whole number but a double, so it throws.
  EXPECT_THROW((void)Flight::fromMap({{"id", 1.0}}), RowTypeError);
  EXPECT_EQ(FlightId(42).toString(), "FlightId(value: 42)");
}

// A valid row that the sector tests copy and then spoil or vary one column at a time. north_lat is
// an integer, so each use also covers an integer coordinate.
SqlRow sectorRow() {
  return {{"id", std::string("1741100000000")},
          {"south_lat", 47.38},
          {"north_lat", std::int64_t{48}},
          {"west_lon", 8.52},
          {"east_lon", 8.55},
          {"zoom", std::int64_t{14}},
          {"total_tiles", std::int64_t{63}},
          {"downloaded_tiles", std::int64_t{10}},
          {"map_total_tiles", std::int64_t{100}},
          {"downloaded_map_tiles", std::int64_t{50}},
          {"created_at", std::string("2025-03-04T15:06:07.123")}};
}

TEST(RecordRowsTest, SectorCountsAreTruncatedNumbers) {
  // Fractions are cut toward zero, not rounded or floored: 14.9 gives 14, and -14.5 gives -14
  // where flooring would give -15. Negative counts pass through unchanged in sign.
  const struct {
    SqlValue stored;
    std::int64_t read;
  } cases[] = {{std::int64_t{14}, 14}, {14.0, 14}, {14.9, 14}, {-14.5, -14}, {-0.5, 0}};
  for (const char* column :
       {"zoom", "total_tiles", "downloaded_tiles", "map_total_tiles", "downloaded_map_tiles"}) {
    for (const auto& c : cases) {
      SqlRow row = sectorRow();
      row.set(column, c.stored);
      // The row is read and written back, so both converters are covered. The comparison also
      // needs the integer alternative of SqlValue: writing 14.0 instead of 14 would fail.
      const SqlRow written =
          TerrainSectorDbService::sectorToRow(TerrainSectorDbService::rowToSector(row));
      EXPECT_EQ(written[column], SqlValue(c.read)) << column;
    }
  }
}

TEST(RecordRowsTest, SectorNullsAndMistypedValues) {
  SqlRow nullCounts = sectorRow();
  // These two counts read null as 0, whereas a null zoom or total_tiles throws in the table below.
  nullCounts.set("map_total_tiles", std::monostate{});
  nullCounts.set("downloaded_map_tiles", std::monostate{});
  const hovrin::TerrainSector sector = TerrainSectorDbService::rowToSector(nullCounts);
  EXPECT_EQ(sector.mapTotalTiles, 0);
  EXPECT_EQ(sector.downloadedMapTiles, 0);
  EXPECT_FALSE(sector.isDownloading);
  EXPECT_EQ(sector.northLat, 48.0);

  // Besides nulls and wrong types, the list holds doubles with no 64-bit integer value: NaN, an
  // infinity, and 1e19, which is above the limit of about 9.22e18. Casting such a double is
  // undefined in C++, so the range has to be checked before truncating.
  const struct {
    const char* column;
    SqlValue stored;
  } bad[] = {{"id", std::int64_t{1}},
             {"id", std::monostate{}},
             {"south_lat", std::monostate{}},
             {"east_lon", std::string("8.5")},
             {"zoom", std::monostate{}},
             {"total_tiles", std::monostate{}},
             {"downloaded_tiles", std::string("3")},
             {"map_total_tiles", std::string("3")},
             {"zoom", std::numeric_limits<double>::quiet_NaN()},
             {"total_tiles", 1e19},
             {"downloaded_map_tiles", -std::numeric_limits<double>::infinity()},
             {"created_at", std::monostate{}},
             {"created_at", std::string("today")}};
  for (const auto& c : bad) {
    SqlRow row = sectorRow();
    row.set(c.column, c.stored);
    EXPECT_THROW((void)TerrainSectorDbService::rowToSector(row), RowTypeError) << c.column;
  }
}

// The record stores on a migrated database in a temporary folder.
class RecordStoresTest : public testing_support::MigratedDatabaseTest {
 protected:
  // Takes an order so that indexes into the result are predictable. Declaring it here hides the
  // base class's one-argument rows, so tests in this fixture must name an order.
  std::vector<SqlRow> rows(SqlText table, SqlText orderBy) {
    return await(scheduler_, db_->query(table, {}, {}, orderBy)).value();
  }
};

TEST_F(RecordStoresTest, GotoTargetsKeepOneRowPerDrone) {
  GotoTargetDbService store(db_);
  // The largest 32-bit address: it would turn negative if it passed through a signed 32-bit
  // integer on its way to the database.
  const common::NodeAddress node(0xFFFFFFFF);
  // A missing row is a normal outcome: both the record and the error are empty, which callers must
  // tell apart from a failed read.
  auto [absent, absentError] = await(scheduler_, store.loadByNode(node));
  EXPECT_FALSE(absent);
  EXPECT_EQ(absentError, nullptr);

  // Every coordinate differs from the first upsert, so a column left over from the old row would
  // break the comparison.
  const GotoTargetRecord second{node, -33.5, 151.25, 80.0};
  ASSERT_EQ(await(scheduler_, store.upsert({node, 47.5, 8.5, 120.0})), nullptr);
  ASSERT_EQ(await(scheduler_, store.upsert(second)), nullptr);
  ASSERT_EQ(await(scheduler_, store.upsert({common::NodeAddress(2), 1.0, 2.0, 3.0})), nullptr);
  EXPECT_EQ(rows("goto_targets", "manet_address").size(), 2u);
  auto [read, readError] = await(scheduler_, store.loadByNode(node));
  EXPECT_EQ(read, second);

  ASSERT_EQ(await(scheduler_, store.remove(node)), nullptr);
  // Removing a row that is already gone succeeds, so callers needn't check for it first.
  ASSERT_EQ(await(scheduler_, store.remove(node)), nullptr);
  auto [gone, goneError] = await(scheduler_, store.loadByNode(node));
  EXPECT_FALSE(gone);
  EXPECT_EQ(rows("goto_targets", "manet_address").size(), 1u);

  // SQLite keeps text in a numeric column when it can't convert it. Only drone 2's row is left at
  // this point, so it is the one changed. The type error must arrive as the task's error, naming
  // the column, and not as an exception.
  exec("UPDATE goto_targets SET altitude = 'high'");
  auto [mistyped, typeError] = await(scheduler_, store.loadByNode(common::NodeAddress(2)));
  EXPECT_FALSE(mistyped);
  ASSERT_NE(typeError, nullptr);
  EXPECT_THAT(typeError->internalMessage(), HasSubstr("altitude"));
}

TEST_F(RecordStoresTest, FlightsOpenAndCloseOnce) {
  FlightDbService store(db_);
  const common::NodeAddress node(26);
  auto [flight, error] = await(scheduler_, store.createFlight(node));
  ASSERT_TRUE(flight) << error->format();
  EXPECT_EQ(flight->id, FlightId(1));
  const auto stored = rows("flights", "id");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["manet_address"], SqlValue(std::int64_t{26}));
  // An open flight is marked by an empty end time, not by null; the finishing calls below depend
  // on that marker.
  EXPECT_EQ(stored[0]["ended_at"], SqlValue(std::string()));
  // The returned flight must carry the very start time that was stored, not a second reading of
  // the clock.
  EXPECT_EQ(stored[0]["started_at"], SqlValue(common::formatLocalIso8601(*flight->startedAt)));

  auto [read, readError] = await(scheduler_, store.getFlightById(FlightId(1)));
  EXPECT_EQ(read, flight);
  auto [absent, absentError] = await(scheduler_, store.getFlightById(FlightId(2)));
  EXPECT_FALSE(absent);
  EXPECT_EQ(absentError, nullptr);

  ASSERT_EQ(await(scheduler_, store.markFlightFinished(FlightId(1))), nullptr);
  const SqlValue ended = rows("flights", "id")[0]["ended_at"];
  EXPECT_NE(ended, SqlValue(std::string()));
  // A fixed old time makes an overwrite visible; two clock readings taken close together could be
  // equal and hide it.
  exec("UPDATE flights SET ended_at = '2000-01-01T00:00:00.000'");
  ASSERT_EQ(await(scheduler_, store.markFlightFinished(FlightId(1))), nullptr);
  EXPECT_EQ(rows("flights", "id")[0]["ended_at"], SqlValue(std::string("2000-01-01T00:00:00.000")))
      << "a closed flight keeps its end time";
}

TEST_F(RecordStoresTest, ActiveFlightsOfOneDroneCloseTogether) {
  // Flights 1 and 2 are the ones to close. Flight 3 has already ended, 4 and 5 have an empty or
  // null start, and 6 belongs to another drone, so those four must stay as they are.
  exec(
      "INSERT INTO flights (id, manet_address, started_at, ended_at) VALUES "
      "(1, 5, '2025-03-04T10:00:00.000', ''), "
      "(2, 5, '2025-03-04T11:00:00.000', ''), "
      "(3, 5, '2025-03-04T09:00:00.000', '2025-03-04T09:30:00.000'), "
      "(4, 5, '', ''), "
      "(5, 5, NULL, ''), "
      "(6, 6, '2025-03-04T10:00:00.000', '')");
  const auto before = rows("flights", "id");
  FlightDbService store(db_);
  ASSERT_EQ(await(scheduler_, store.markActiveFlightsFinished(common::NodeAddress(5))), nullptr);
  const auto after = rows("flights", "id");
  ASSERT_EQ(after.size(), 6u);
  EXPECT_NE(after[0]["ended_at"], SqlValue(std::string()));
  // Both flights get the same end time, so one timestamp has to serve the whole call.
  EXPECT_EQ(after[1]["ended_at"], after[0]["ended_at"]);
  // These are zero-based positions in the rows ordered by id: index 2 is flight 3.
  for (const std::size_t untouched : {2u, 3u, 4u, 5u}) {
    EXPECT_EQ(after[untouched], before[untouched]) << "flight " << untouched + 1;
  }
}

TEST_F(RecordStoresTest, TerrainSectorsRoundTripOldestFirst) {
  TerrainSectorDbService store(db_);
  hovrin::TerrainSector newer = TerrainSectorDbService::rowToSector(sectorRow());
  newer.createdAt = utc(12, 0, 0, 654321);
  // The downloading flag isn't kept in the table: it is set before saving and expected to be false
  // after loading.
  newer.isDownloading = true;
  hovrin::TerrainSector older = newer;
  // Quotes and a semicolon in the id would break the statement if the text were pasted into the
  // SQL instead of bound.
  older.id = "it's; \"odd\"";
  older.createdAt = utc(11, 0, 0, 0);
  ASSERT_EQ(await(scheduler_, store.upsert(newer)), nullptr);
  ASSERT_EQ(await(scheduler_, store.upsert(older)), nullptr);
  older.downloadedTiles = 63;
  // The same id again updates the row in place: the load below finds two sectors, with 63
  // downloaded tiles in this one.
  ASSERT_EQ(await(scheduler_, store.upsert(older)), nullptr);

  auto [sectors, error] = await(scheduler_, store.loadAll());
  ASSERT_TRUE(sectors) << error->format();
  newer.isDownloading = false;
  older.isDownloading = false;
  // The older sector comes first although it was inserted second, so the order comes from the
  // creation time and not from insertion.
  EXPECT_THAT(*sectors, ElementsAre(older, newer));

  ASSERT_EQ(await(scheduler_, store.remove(older.id)), nullptr);
  ASSERT_EQ(await(scheduler_, store.remove("absent")), nullptr);
  // The values are positional and must follow the table's column order. The zoom is given as 14.0,
  // the map counts are null, and the 2020 date puts the row ahead of the remaining sector.
  exec(
      "INSERT INTO terrain_sectors VALUES ('legacy', 1, 2, 3, 4, 14.0, 5, 6, NULL, NULL, "
      "'2020-01-01T00:00:00.000')");
  auto [mixed, mixedError] = await(scheduler_, store.loadAll());
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0].id, "legacy");
  EXPECT_EQ((*mixed)[0].zoom, 14);
  EXPECT_EQ((*mixed)[0].mapTotalTiles, 0);
  EXPECT_EQ((*mixed)[1], newer);

  // One unreadable row fails the whole load; no partial list is returned.
  exec("UPDATE terrain_sectors SET created_at = 'later' WHERE id = 'legacy'");
  auto [broken, brokenError] = await(scheduler_, store.loadAll());
  EXPECT_FALSE(broken);
  ASSERT_NE(brokenError, nullptr);
  EXPECT_THAT(brokenError->internalMessage(), HasSubstr("created_at"));
}

TEST_F(RecordStoresTest, DatabaseFailuresAreInternalErrors) {
  GotoTargetDbService targets(db_);
  FlightDbService flights(db_);
  TerrainSectorDbService sectors(db_);
  // Closing the database first makes each later call fail, and the failure must come back as an
  // error value. TearDown closes the database again and expects no error from that.
  ASSERT_EQ(await(scheduler_, db_->close()), nullptr);
  const common::NodeAddress node(1);
  EXPECT_NE(await(scheduler_, targets.loadByNode(node)).error, nullptr);
  EXPECT_NE(await(scheduler_, targets.upsert({node, 1.0, 2.0, 3.0})), nullptr);
  EXPECT_NE(await(scheduler_, targets.remove(node)), nullptr);
  EXPECT_NE(await(scheduler_, flights.createFlight(node)).error, nullptr);
  EXPECT_NE(await(scheduler_, flights.getFlightById(FlightId(1))).error, nullptr);
  EXPECT_NE(await(scheduler_, flights.markFlightFinished(FlightId(1))), nullptr);
  EXPECT_NE(await(scheduler_, flights.markActiveFlightsFinished(node)), nullptr);
  EXPECT_NE(await(scheduler_, sectors.loadAll()).error, nullptr);
  EXPECT_NE(await(scheduler_, sectors.upsert({})), nullptr);
  EXPECT_NE(await(scheduler_, sectors.remove("1")), nullptr);
}

}  // namespace
}  // namespace lumvane
