/*
 * Turns two streams of running counters into the two quality percentages. Each listener swaps its
 * new snapshot for the stored one, and _calculateQuality works on the difference between the two.
 * The streams arrive independently, so each writes its own percentage and carries the other over
 * from the current state.
 */
#include "lumvane/app/providers/telemetry_quality.h"

#include <algorithm>
#include <utility>

#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane {

namespace {

constexpr std::int64_t kU16Range = 65536;
constexpr std::int64_t kMinimumCounted = 5;

// The change of one counter, or nothing when the counters started again. A 16-bit counter
// that falls by less than half its range wrapped.
std::optional<std::int64_t> delta(std::int64_t next, std::int64_t previous, CounterWidth width) {
  const std::int64_t change = next - previous;
  // An unbounded counter's fall is passed on as a negative change; for the received count the
  // caller treats that as a restart.
  if (change >= 0 || width == CounterWidth::unbounded) {
    return change;
  }
  // From 65534 to 3 the change is -65531, which becomes 5: a wrap. From 1000 to 100 it is -900,
  // which becomes 64636, not below 32768, so the counters started again. The second remainder
  // brings the result into 0..65535.
  const std::int64_t wrapped = ((change % kU16Range) + kU16Range) % kU16Range;
  if (wrapped < kU16Range / 2) {
    return wrapped;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> TelemetryQualityNotifier::_calculateQuality(
    std::int64_t received, std::int64_t skipped, std::int64_t lost, std::int64_t previousReceived,
    std::int64_t previousSkipped, std::int64_t previousLost, CounterWidth width) {
  const auto r = delta(received, previousReceived, width);
  const auto k = delta(skipped, previousSkipped, width);
  const auto l = delta(lost, previousLost, width);
  if (!r || !k || !l || *r < 0) {
    return 0.0;
  }
  // With 90 received, 10 skipped and 20 lost the total is 100, giving 90 percent. Skipped packets
  // lower the total but not the received count, so the ratio can pass 100 and needs the clamp.
  const std::int64_t total = *l + *r - *k;
  if (total <= 0) {
    return 0.0;
  }
  if (total < kMinimumCounted) {
    return std::nullopt;
  }
  return std::clamp(static_cast<double>(*r) / static_cast<double>(total) * 100.0, 0.0, 100.0);
}

TelemetryQualityStats TelemetryQualityNotifier::build() {
  ref().listen(peerStatsProvider, [this](const common::AsyncValue<pylox::PeerStats>&,
                                         const common::AsyncValue<pylox::PeerStats>& next) {
    if (const auto stats = next.dataOnly()) {
      onPeerStats(*stats);
    }
  });
  ref().listen(telemetryStatsProvider,
               [this](const common::AsyncValue<korvesta::TelemetryStats>&,
                      const common::AsyncValue<korvesta::TelemetryStats>& next) {
                 if (const auto stats = next.dataOnly()) {
                   onTelemetryStats(*stats);
                 }
               });
  return {};
}

void TelemetryQualityNotifier::onPeerStats(const pylox::PeerStats& next) {
  // The snapshot is replaced even when no quality results, so a step of fewer than 5 packets is
  // not added to the next one. The first snapshot only serves as a baseline.
  const auto previous = std::exchange(peerStats_, next);
  if (!previous) {
    return;
  }
  const auto quality =
      _calculateQuality(next.dataReceived, next.dataDuplicates, next.dataLost,
                        previous->dataReceived, previous->dataDuplicates, previous->dataLost);
  if (quality) {
    setState({quality, state().telemetryQuality});
  }
}

void TelemetryQualityNotifier::onTelemetryStats(const korvesta::TelemetryStats& next) {
  const auto previous = std::exchange(telemetryStats_, next);
  if (!previous) {
    return;
  }
  const auto quality = _calculateQuality(
      next.packetsReceived, next.packetsSkipped, next.packetsLost, previous->packetsReceived,
      previous->packetsSkipped, previous->packetsLost, CounterWidth::u16);
  if (quality) {
    setState({state().linkQuality, quality});
  }
}

const common::NotifierProvider<TelemetryQualityNotifier> telemetryQualityProvider;

}  // namespace lumvane
