#pragma once

#include <cstdint>
#include <optional>

#include "common/state/provider_container.h"
#include "korvesta/types/manet/telemetry.h"
#include "pylox_transport/src/entities.h"

namespace lumvane {

// Two percentages from 0 to 100, each absent until known. No value equality.
struct TelemetryQualityStats {
  // Share of the drone's data that reached the station ("From drone").
  std::optional<double> linkQuality;
  // Share of the station's packets that reached the drone ("To drone").
  std::optional<double> telemetryQuality;
};

// How a counter behaves between two snapshots: the station's own never wrap; the drone's are
// 16-bit and wrap.
enum class CounterWidth { unbounded, u16 };

// The link quality from counter deltas. It listens to the station's link counters and the
// drone's telemetry counters (it is never rebuilt by them), so the snapshots it keeps survive a
// drone change.
class TelemetryQualityNotifier : public common::Notifier<TelemetryQualityStats> {
 public:
  TelemetryQualityStats build() override;

  // Received R, skipped K and lost L against the previous snapshot: 0 when the counters started
  // again or nothing was counted (T = L + R - K of 0 or less), none for fewer than 5 packets
  // counted (the shown value stays), else R / T * 100 clamped to 0..100.
  [[nodiscard]] static std::optional<double> _calculateQuality(
      std::int64_t received, std::int64_t skipped, std::int64_t lost, std::int64_t previousReceived,
      std::int64_t previousSkipped, std::int64_t previousLost,
      CounterWidth width = CounterWidth::unbounded);

 private:
  void onPeerStats(const pylox::PeerStats& next);
  void onTelemetryStats(const korvesta::TelemetryStats& next);

  std::optional<pylox::PeerStats> peerStats_;
  std::optional<korvesta::TelemetryStats> telemetryStats_;
};

extern const common::NotifierProvider<TelemetryQualityNotifier> telemetryQualityProvider;

}  // namespace lumvane
