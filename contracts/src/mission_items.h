#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "common/errors/error_types.h"
#include "korvesta/types/mission/mission.h"

namespace korvesta {

using MissionItem = std::variant<Hover, Pass>;

// A mission block: each item framed like a message, with its item id (Hover 1, Pass 2) in place
// of a message id, the frames back to back.
[[nodiscard]] common::Result<std::vector<std::uint8_t>> packMissionItems(
    std::span<const MissionItem> items);

}  // namespace korvesta
