#include "system_tests/support/simulated_drone.h"

#include <QRegularExpression>

namespace station_testing {

QStringList demoTelemetryRates() {
  return {"--rate", "2=10",   "--rate", "5=10",   "--rate", "7=1",    "--rate",
          "10=10",  "--rate", "244=1",  "--rate", "252=1",  "--rate", "253=1"};
}

long long heardFromStation(const QString& output) {
  static const QRegularExpression line(QStringLiteral("received (\\d+) "));
  auto matches = line.globalMatch(output);
  long long last = -1;
  while (matches.hasNext()) {
    last = matches.next().captured(1).toLongLong();
  }
  return last;
}

}  // namespace station_testing
