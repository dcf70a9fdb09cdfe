/*
 * Converts terrain sectors to and from table rows and loads, replaces or removes them. Reading is
 * lenient about how a count was stored, as an integer or a real, but strict about missing and
 * mistyped values. Conversion errors are thrown while a row is read, and loadAll() turns them into
 * a returned error.
 */
#include "lumvane/storage/stores/terrain_sector_db_service.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

#include "common/time/iso_time.h"
#include "lumvane/storage/entities/registered_drone.h"

namespace lumvane {
namespace {

// Any number as an integer, cut toward zero; a real beyond the integer range is an error rather
// than a wrapped count.
std::optional<std::int64_t> optionalTruncated(const SqlRow& row, std::string_view column) {
  // Only reals need cutting: 2.9 becomes 2 and -2.9 becomes -2.
  if (const auto* real = std::get_if<double>(&row[column])) {
    const double cut = std::trunc(*real);
    // The upper bound is excluded because 9223372036854775808 is one more than the largest 64-bit
    // integer, while the lower bound itself still fits. The test is written as a negation so that
    // NaN, which fails both comparisons, is rejected too; casting such values would be undefined
    // behaviour.
    if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)) {
      throw RowTypeError("Column \"" + std::string(column) + "\" holds a number out of range");
    }
    return static_cast<std::int64_t>(cut);
  }
  return row.optionalInteger(column);
}

std::int64_t requireTruncated(const SqlRow& row, std::string_view column) {
  // NULL goes to requireInteger() for its error. Past this check the column holds a value, so the
  // optional dereferenced below is not empty.
  if (std::holds_alternative<std::monostate>(row[column])) {
    return row.requireInteger(column);
  }
  return *optionalTruncated(row, column);
}

}  // namespace

hovrin::TerrainSector TerrainSectorDbService::rowToSector(const SqlRow& row) {
  hovrin::TerrainSector sector;
  sector.id = row.requireText("id");
  sector.southLat = row.requireNumber("south_lat");
  sector.northLat = row.requireNumber("north_lat");
  sector.westLon = row.requireNumber("west_lon");
  sector.eastLon = row.requireNumber("east_lon");
  sector.zoom = requireTruncated(row, "zoom");
  sector.totalTiles = requireTruncated(row, "total_tiles");
  sector.downloadedTiles = requireTruncated(row, "downloaded_tiles");
  // Only NULL turns into 0 here; a mistyped value still throws.
  sector.mapTotalTiles = optionalTruncated(row, "map_total_tiles").value_or(0);
  sector.downloadedMapTiles = optionalTruncated(row, "downloaded_map_tiles").value_or(0);
  sector.createdAt = requireDateTime(row, "created_at");
  // This flag has no column, and sectorToRow() leaves it out, so a sector saved in the middle of a
  // download comes back as not downloading.
  sector.isDownloading = false;
  return sector;
}

SqlRow TerrainSectorDbService::sectorToRow(const hovrin::TerrainSector& sector) {
  return {
      {"id", sector.id},
      {"south_lat", sector.southLat},
      {"north_lat", sector.northLat},
      {"west_lon", sector.westLon},
      {"east_lon", sector.eastLon},
      {"zoom", sector.zoom},
      {"total_tiles", sector.totalTiles},
      {"downloaded_tiles", sector.downloadedTiles},
      {"map_total_tiles", sector.mapTotalTiles},
      {"downloaded_map_tiles", sector.downloadedMapTiles},
      {"created_at", common::formatLocalIso8601(sector.createdAt)},
  };
}

common::Task<DbRead<std::vector<hovrin::TerrainSector>>> TerrainSectorDbService::loadAll() {
  using Read = DbRead<std::vector<hovrin::TerrainSector>>;
  auto rows = co_await db_->query("terrain_sectors", {}, {}, "created_at ASC");
  if (!rows.ok()) {
    co_return Read{std::nullopt, rows.error()};
  }
  Read read{std::vector<hovrin::TerrainSector>{}, nullptr};
  read.value->reserve(rows.value().size());
  try {
    for (const SqlRow& row : rows.value()) {
      read.value->push_back(rowToSector(row));
    }
  } catch (const std::exception& exception) {
    // Replacing the whole result drops the sectors converted so far, so a caller gets either the
    // full list or an error.
    read = Read{std::nullopt, common::internalErrorFrom(exception)};
  }
  co_return read;
}

common::Task<common::QxErrorPtr> TerrainSectorDbService::upsert(hovrin::TerrainSector sector) {
  auto inserted =
      co_await db_->insert("terrain_sectors", sectorToRow(sector), ConflictRule::replace);
  co_return inserted.error();
}

common::Task<common::QxErrorPtr> TerrainSectorDbService::remove(std::string id) {
  SqlArgs sectorId{std::move(id)};
  auto removed = co_await db_->remove("terrain_sectors", "id = ?", std::move(sectorId));
  co_return removed.error();
}

}  // namespace lumvane
