#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "common/async/scheduler.h"
#include "tools/simdrone/wire.h"

namespace simdrone {

// What one direction of the link does to the datagrams passing it. Each datagram meets one fate,
// drawn from the seeded generator: lost, duplicated, held back behind the next one, or passed.
struct FaultPlan {
  double loss = 0;
  double duplicate = 0;
  double reorder = 0;
  // Every delivered copy waits this long, plus a uniform share of `jitter`.
  common::Duration delay{0};
  common::Duration jitter{0};
  // A negative value: no limit. Otherwise the copies of one unit (class, id, seq) are lost at most
  // this often, so that resends get through within the link's limits.
  int maxLossesPerUnit = -1;

  [[nodiscard]] bool clean() const {
    return loss <= 0 && duplicate <= 0 && reorder <= 0 && delay.count() <= 0 && jitter.count() <= 0;
  }
};

struct FaultCounts {
  std::int64_t passed = 0;
  std::int64_t lost = 0;
  std::int64_t duplicated = 0;
  // Held back and then overtaken by a later datagram.
  std::int64_t reordered = 0;
  std::int64_t delayed = 0;
};

// The one unit a datagram carries, as far as the faults care.
struct UnitKey {
  UnitClass unitClass = UnitClass::data;
  std::uint8_t id = 0;
  std::uint32_t seq = 0;

  friend auto operator<=>(const UnitKey&, const UnitKey&) = default;
};

struct WireItem {
  Bytes datagram;
  std::optional<UnitKey> key;
};

class FaultInjector {
 public:
  using Sink = std::function<void(const WireItem&)>;
  // A held-back datagram that no later one overtakes within this time goes out unchanged.
  static constexpr std::chrono::milliseconds kReorderHold{20};
  // Units whose losses are counted for the cap; the count starts afresh beyond this.
  static constexpr std::size_t kCappedUnits = 65536;

  FaultInjector(std::uint64_t seed, Sink sink);
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  void setPlan(const FaultPlan& plan) { plan_ = plan; }
  [[nodiscard]] const FaultPlan& plan() const noexcept { return plan_; }

  void submit(WireItem item);

  // Whether a datagram waits in it, held back or delayed.
  [[nodiscard]] bool holding() const;

  [[nodiscard]] const FaultCounts& counts() const noexcept { return total_; }
  // The counts of datagrams carrying a unit of this class.
  [[nodiscard]] const FaultCounts& counts(UnitClass unitClass) const {
    return byClass_[static_cast<std::size_t>(unitClass)];
  }

 private:
  enum class Fate { pass, lose, duplicate, reorder };

  Fate draw(const WireItem& item);
  void deliver(const WireItem& item);
  void releaseHeld(bool overtaken);
  template <typename F>
  void count(const WireItem& item, F field);

  std::mt19937_64 random_;
  Sink sink_;
  FaultPlan plan_;
  FaultCounts total_;
  std::array<FaultCounts, 3> byClass_{};
  std::map<UnitKey, int> lossesPerUnit_;
  std::optional<WireItem> held_;
  common::Timer heldTimer_;
  std::vector<common::Timer> delayTimers_;
};

}  // namespace simdrone
