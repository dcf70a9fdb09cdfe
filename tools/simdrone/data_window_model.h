#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace simdrone {

struct DataCounts {
  std::int64_t received = 0;
  std::int64_t duplicates = 0;
  std::int64_t outOfOrder = 0;
  std::int64_t lost = 0;
  std::int64_t resets = 0;

  friend bool operator==(const DataCounts&, const DataCounts&) = default;
};

// What a receiver that follows the link's data rules counts for data units arriving in a given
// order, within one retention period (nothing expires): a seq seen before is a duplicate; one
// below the last accepted but not below the oldest kept is out of order; one below the oldest
// kept means the sender started again, which clears every message id; an accepted seq adds the
// numbers it skipped to the losses.
class DataWindowModel {
 public:
  void arrive(std::uint8_t id, std::uint32_t seq);
  [[nodiscard]] const DataCounts& counts() const noexcept { return counts_; }

 private:
  struct Window {
    std::set<std::uint32_t> seen;
    std::uint32_t last = 0;
    std::optional<std::uint32_t> oldest;
  };

  std::map<std::uint8_t, Window> windows_;
  DataCounts counts_;
};

}  // namespace simdrone
