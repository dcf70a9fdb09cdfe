/*
 * Prepares both ends of a station and drone link so that they agree. A DemoLink carries the key
 * file and ports; makeDemoProfile() writes them into the station's profile by running a program,
 * and droneLinkArguments() hands the matching values to the drone. The same link must therefore be
 * given to both.
 */
#include "system_tests/support/demo_station.h"

#include <QFile>
#include <QProcess>

#include <vector>

#include "common/testing/free_ports.h"
#include "system_tests/support/child.h"
#include "system_tests/support/tile_server.h"

namespace station_testing {

namespace {
// Shared by the profile and the drone's arguments, so the two ends name the same pair of nodes.
const QString kStationNode = QStringLiteral("11000022");
const QString kDroneNode = QStringLiteral("a000002");
}  // namespace

QString stationLog(const QString& folder) {
  QFile file(folder + "/data/korvesta/lumvane/logs/app.log");
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

DemoLink demoLinkOnFreePorts(const QString& keyFile) {
  DemoLink link{keyFile};
  const std::vector<std::uint16_t> ports = common::freeUdpPorts(3);
  // With no ports found the link keeps its zeros.
  if (!ports.empty()) {
    link.telemetryPort = ports[0];
    link.registratorPort = ports[1];
    link.videoPort = ports[2];
  }
  return link;
}

QString makeDemoProfile(const QString& program, const QProcessEnvironment& environment,
                        const DemoLink& link, const QStringList& extra, int limitMs) {
  QProcess seed;
  seed.setProcessEnvironment(environment);
  seed.setProcessChannelMode(QProcess::MergedChannels);
  seed.start(program, QStringList{"--station-node", kStationNode, "--drone-node", kDroneNode,
                                  "--telemetry-port", QString::number(link.telemetryPort),
                                  "--registrator-port", QString::number(link.registratorPort),
                                  "--video-port", QString::number(link.videoPort), "--key-file",
                                  link.keyFile} +
                          extra);
  // A program that cannot be started also ends up NotRunning, with a normal exit status and code
  // 0, so error() has to be asked as well. On a timeout, leaving the function destroys the
  // QProcess, which kills the program.
  if (!waitUntil([&] { return seed.state() == QProcess::NotRunning; }, limitMs) ||
      seed.error() == QProcess::FailedToStart || seed.exitStatus() != QProcess::NormalExit ||
      seed.exitCode() != 0) {
    return "the demo profile was not made: " + QString::fromUtf8(seed.readAll());
  }
  return {};
}

QStringList droneLinkArguments(const DemoLink& link) {
  return {"--node",     kDroneNode,   "--station-node", kStationNode,
          "--key-file", link.keyFile, "--station-port", QString::number(link.telemetryPort)};
}

}  // namespace station_testing
