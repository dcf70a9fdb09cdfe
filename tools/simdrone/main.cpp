// A simulated drone on loopback: answers every request with a successful acknowledgement, sends
// a counter as data at a chosen rate and injects the chosen faults, printing its counters once a
// second. The link key is read from a file so that it never shows in the process list.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include "tools/simdrone/sim_drone.h"

namespace {

constexpr std::uint8_t kAckId = 46;
constexpr std::uint8_t kCounterDataId = 2;

std::uint32_t parseNode(const QString& text, bool& ok) { return text.toUInt(&ok, 16); }

// "loss,duplicate,reorder,delayMs" with any tail left out.
simdrone::FaultPlan parsePlan(const QString& text) {
  simdrone::FaultPlan plan;
  const QStringList parts = text.split(',', Qt::SkipEmptyParts);
  if (!parts.empty()) {
    plan.loss = parts[0].toDouble();
  }
  if (parts.size() > 1) {
    plan.duplicate = parts[1].toDouble();
  }
  if (parts.size() > 2) {
    plan.reorder = parts[2].toDouble();
  }
  if (parts.size() > 3) {
    plan.delay = std::chrono::milliseconds(parts[3].toLongLong());
  }
  return plan;
}

void printCounters(const simdrone::SimDrone& drone) {
  const auto& c = drone.counters();
  std::printf(
      "sent %lld datagrams, received %lld (not encrypted %lld, not opened %lld); data in %lld; "
      "requests in %lld, responses out %lld (again %lld); requests out %lld, failed %lld\n",
      static_cast<long long>(c.datagramsSent), static_cast<long long>(c.datagramsReceived),
      static_cast<long long>(c.notEncrypted), static_cast<long long>(c.notOpened),
      static_cast<long long>(c.dataAccepted), static_cast<long long>(c.requestsReceived),
      static_cast<long long>(c.responsesSent), static_cast<long long>(c.responseRetries),
      static_cast<long long>(c.requestsSent), static_cast<long long>(c.requestsFailed));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Simulated drone link on a loopback UDP socket");
  parser.addHelpOption();
  const QCommandLineOption nodeOption("node", "Drone MANET address (hex).", "hex");
  const QCommandLineOption stationNodeOption("station-node", "Station MANET address (hex).", "hex");
  const QCommandLineOption keyFileOption("key-file", "File holding the link key in hex.", "path");
  const QCommandLineOption bindOption("bind", "Local address.", "ip", "127.0.0.1");
  const QCommandLineOption portOption("port", "Local port (0: any).", "port", "0");
  const QCommandLineOption stationOption("station", "Station address.", "ip", "127.0.0.1");
  const QCommandLineOption stationPortOption("station-port", "Station port.", "port", "9000");
  const QCommandLineOption seedOption("seed", "Seed of the fault generator.", "n", "1");
  const QCommandLineOption outOption("out-faults", "Outbound loss,duplicate,reorder,delayMs.",
                                     "plan", "");
  const QCommandLineOption inOption("in-faults", "Inbound loss,duplicate,reorder,delayMs.", "plan",
                                    "");
  const QCommandLineOption rateOption("data-hz", "Counter data messages per second.", "hz", "10");
  const QCommandLineOption secondsOption("seconds", "Stop after this many seconds (0: never).", "s",
                                         "0");
  parser.addOptions({nodeOption, stationNodeOption, keyFileOption, bindOption, portOption,
                     stationOption, stationPortOption, seedOption, outOption, inOption, rateOption,
                     secondsOption});
  parser.process(app);

  simdrone::SimDroneConfig config;
  bool nodeOk = false;
  bool stationNodeOk = false;
  config.node = parseNode(parser.value(nodeOption), nodeOk);
  config.stationNode = parseNode(parser.value(stationNodeOption), stationNodeOk);
  QFile keyFile(parser.value(keyFileOption));
  if (!nodeOk || !stationNodeOk || !keyFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "need --node, --station-node and a readable --key-file\n");
    return 2;
  }
  config.keyHex = keyFile.readAll().trimmed().toStdString();
  config.host = parser.value(bindOption).toStdString();
  config.port = static_cast<std::uint16_t>(parser.value(portOption).toUShort());
  config.stationHost = parser.value(stationOption).toStdString();
  config.stationPort = static_cast<std::uint16_t>(parser.value(stationPortOption).toUShort());
  config.seed = parser.value(seedOption).toULongLong();
  config.modelStation = false;

  auto started = simdrone::SimDrone::start(config);
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error()->format().c_str());
    return 1;
  }
  auto drone = std::move(started).value();
  drone->setOutboundFaults(parsePlan(parser.value(outOption)));
  drone->setInboundFaults(parsePlan(parser.value(inOption)));
  for (int id = 0; id < 256; ++id) {
    drone->setResponder(static_cast<std::uint8_t>(id),
                        [](const simdrone::Frame&, const simdrone::SimDrone::Reply& reply) {
                          reply({kAckId, {0, 0, 0, 0, 0}});
                        });
  }
  std::printf("simulated drone %x on %s:%u\n", config.node, config.host.c_str(), drone->port());
  std::fflush(stdout);

  std::uint32_t counter = 0;
  const double hz = parser.value(rateOption).toDouble();
  QTimer dataTimer;
  if (hz > 0) {
    QObject::connect(&dataTimer, &QTimer::timeout, [&] {
      ++counter;
      drone->sendData(
          {kCounterDataId,
           {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
            static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)}});
    });
    dataTimer.start(static_cast<int>(1000.0 / hz));
  }
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] { printCounters(*drone); });
  report.start(1000);
  const int seconds = parser.value(secondsOption).toInt();
  if (seconds > 0) {
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  }
  const int code = QCoreApplication::exec();
  printCounters(*drone);
  return code;
}
