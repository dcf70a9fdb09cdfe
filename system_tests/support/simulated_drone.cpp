/*
 * Supplies the simulated drone's telemetry arguments and reads its counters back from its printed
 * reports, where the newest match stands for the current total.
 */
#include "system_tests/support/simulated_drone.h"

#include <QRegularExpression>

namespace station_testing {

QStringList demoTelemetryRates() {
  return {"--rate", "2=10",   "--rate", "5=10",   "--rate", "7=1",    "--rate",
          "10=10",  "--rate", "244=1",  "--rate", "252=1",  "--rate", "253=1"};
}

namespace {
long long lastCount(const QString& output, const QRegularExpression& line) {
  auto matches = line.globalMatch(output);
  // Each match overwrites the one before: "sent 10 datagrams" followed by "sent 25 datagrams"
  // gives 25.
  long long last = -1;
  while (matches.hasNext()) {
    last = matches.next().captured(1).toLongLong();
  }
  return last;
}
}  // namespace

long long heardFromStation(const QString& output) {
  static const QRegularExpression line(QStringLiteral("received (\\d+) "));
  return lastCount(output, line);
}

long long sentToStation(const QString& output) {
  static const QRegularExpression line(QStringLiteral("sent (\\d+) datagrams"));
  return lastCount(output, line);
}

}  // namespace station_testing
