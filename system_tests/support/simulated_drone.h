#pragma once

#include <QString>
#include <QStringList>

namespace station_testing {

// The simulated drone's "--rate" arguments for the demo's telemetry: what a drone sends in
// flight.
[[nodiscard]] QStringList demoTelemetryRates();

// The simulated drone's count of datagrams received from the station, from the last of the
// reports in its `output`; -1 before its first report.
[[nodiscard]] long long heardFromStation(const QString& output);

// The simulated drone's count of datagrams sent to the station, read the same way.
[[nodiscard]] long long sentToStation(const QString& output);

}  // namespace station_testing
