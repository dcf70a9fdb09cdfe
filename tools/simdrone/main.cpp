// A simulated drone on loopback: telemetry at chosen rates from its flight model, requests
// answered by a policy per id, and the chosen link faults, printing its counters once a second.
// The link key is read from a file so that it never shows in the process list.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "tools/simdrone/receipt_log.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/sim_vehicle.h"
#include "tools/simdrone/video_clip.h"
#include "tools/simdrone/video_sender.h"
#include "tools/tileserver/hills.h"

namespace {

// The ids that share the --mix rate in equal parts.
constexpr std::array<std::uint8_t, 3> kMixIds{2, 5, 10};

// ok turns false for empty text, for digits that are not hex and for a value over 32 bits; main
// then refuses to start.
std::uint32_t parseNode(const QString& text, bool& ok) { return text.toUInt(&ok, 16); }

// "loss,duplicate,reorder,delayMs" with any tail left out.
simdrone::FaultPlan parsePlan(const QString& text) {
  simdrone::FaultPlan plan;
  // Empty parts are dropped before the positions are counted, so the default empty text gives a
  // plan without faults, and a value to be skipped has to be written as 0: "0,0,0,50" is a delay
  // of 50 ms and nothing else.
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

// "id=value": the id and the text after "=", or nothing.
std::optional<std::pair<std::uint8_t, QString>> idAndValue(const QString& text) {
  // Exactly one "=" is accepted: "5=20" gives id 5 and the text "20", while "5=a=b" gives nothing.
  // A policy's error text therefore cannot contain "=".
  const auto parts = text.split('=');
  bool ok = false;
  // The id is read as 16 bits and then checked against 255, so 300 is refused instead of wrapping
  // to 44 in the cast below.
  const auto id = parts.size() == 2 ? parts[0].toUShort(&ok) : 0;
  if (!ok || id > 255) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::uint8_t>(id), parts[1]};
}

// "answer|never|error|undecodable|wrong:<id>[,delayMs[,dropFirst[,code[,text]]]]".
std::optional<simdrone::RequestPolicy> parsePolicy(const QString& text) {
  using Reply = simdrone::RequestPolicy::Reply;
  // Empty parts are kept here, so a value can be skipped without moving the later ones.
  // "error,200,1,7,busy" means a delay of 200 ms, one dropped copy, code 7 and the text "busy". A
  // comma inside the text would cut it off.
  const QStringList parts = text.split(',');
  simdrone::RequestPolicy policy;
  const QString kind = parts.value(0);
  if (kind == "answer") {
    policy.reply = Reply::answer;
  } else if (kind == "never") {
    policy.reply = Reply::never;
  } else if (kind == "error") {
    policy.reply = Reply::error;
  } else if (kind == "undecodable") {
    policy.reply = Reply::undecodable;
  } else if (kind.startsWith("wrong:")) {
    policy.reply = Reply::wrongId;
    // mid(6) skips the six characters of "wrong:", so "wrong:9" gives 9.
    policy.wrongId = static_cast<std::uint8_t>(kind.mid(6).toUShort());
  } else {
    // An unknown kind gives no policy, which main reports as a bad argument.
    return std::nullopt;
  }
  // value(n) returns an empty string past the end of the list and an empty string converts to 0,
  // so parts left out mean no delay and no dropped copies.
  policy.delay = std::chrono::milliseconds(parts.value(1).toLongLong());
  policy.dropFirstCopies = parts.value(2).toInt();
  // The size is tested here because the code has a default other than 0: left out it is 1, but
  // present and empty it is 0.
  policy.errorCode = parts.size() > 3 ? parts[3].toLongLong() : 1;
  policy.errorText = parts.value(4).toStdString();
  return policy;
}

// Makes predictable entries: number i is called PARAM_i and carries i in the first of its four
// value bytes. The byte wraps, so PARAM_256 has the same value as PARAM_0. A count of zero or less
// gives an empty table.
std::vector<simdrone::SimParameter> parameterTable(int count) {
  std::vector<simdrone::SimParameter> table;
  for (int i = 0; i < count; ++i) {
    const auto value = static_cast<std::uint8_t>(i);
    table.push_back({"PARAM_" + std::to_string(i), 0, {value, 0, 0, 0}, {0, 0, 0, 0}, 3});
  }
  return table;
}

// The camera's stream, announced to the station with the gate address and the stream's key.
common::Result<std::unique_ptr<simdrone::VideoSender>> startVideo(
    const QString& path, const simdrone::SimDroneConfig& link, std::uint16_t gatePort,
    simdrone::SimVehicle& vehicle) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return common::InternalError::create("cannot read the video " + path.toStdString());
  }
  // The whole file is held in memory while it is split into access units.
  const QByteArray bytes = file.readAll();
  auto clip = simdrone::splitAccessUnits(std::span(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())));
  simdrone::VideoSenderConfig config;
  config.node = link.node;
  config.keyHex = link.keyHex;
  config.host = link.host;
  config.stationHost = link.stationHost;
  config.stationPort = gatePort;
  // The callback keeps a reference to the vehicle, so the vehicle has to outlive the sender. main
  // keeps to this by declaring the vehicle first, as locals are destroyed in reverse order.
  auto sender = simdrone::VideoSender::start(config, std::move(clip),
                                             [&vehicle] { return vehicle.cameraOptics(); });
  // The stream is announced only once the sender has started; after a failure the station hears
  // nothing and the error goes back to the caller.
  if (sender.ok()) {
    std::vector<std::int64_t> key;
    // Takes two hex digits at a time until 16 bytes are gathered, the size of the message's key
    // field: "0a1f" gives 10 and 31. A single digit left at the end is not used, and a shorter key
    // is filled up with zeros by the encoder.
    for (std::size_t i = 0; i + 1 < link.keyHex.size() && key.size() < 16; i += 2) {
      key.push_back(std::stoll(link.keyHex.substr(i, 2), nullptr, 16));
    }
    // camera_type is not set here; the encoder writes a field missing from the record as zero.
    vehicle.drone().sendData(
        simdrone::frameOf(simdrone::layouts::cameraSetStream,
                          simdrone::Record()
                              .set("enabled", std::int64_t{1})
                              .set("video_gate_ip", std::vector<std::int64_t>{127, 0, 0, 1})
                              .set("gate_port", std::int64_t{gatePort})
                              .set("key", key)));
  }
  return sender;
}

void printCounters(const simdrone::SimDrone& drone) {
  const auto& c = drone.counters();
  // The casts make the arguments match %lld whatever integer type the counters have on the
  // platform.
  std::printf(
      "sent %lld datagrams, received %lld (not encrypted %lld, not opened %lld); data in %lld; "
      "requests in %lld, responses out %lld (again %lld); requests out %lld, failed %lld\n",
      static_cast<long long>(c.datagramsSent), static_cast<long long>(c.datagramsReceived),
      static_cast<long long>(c.notEncrypted), static_cast<long long>(c.notOpened),
      static_cast<long long>(c.dataAccepted), static_cast<long long>(c.requestsReceived),
      static_cast<long long>(c.responsesSent), static_cast<long long>(c.responseRetries),
      static_cast<long long>(c.requestsSent), static_cast<long long>(c.requestsFailed));
  // Output to a pipe or a file is usually buffered in blocks, so without the flush a program
  // reading these lines would get them late.
  std::fflush(stdout);
}

// Where the vehicle is and what it does, for a test that watches it fly.
void printVehicle(const simdrone::VehicleModel& model) {
  // Seven decimals of a degree are about a centimetre of latitude, enough to see slow movement
  // between two reports.
  std::printf("vehicle at %.7f %.7f %.2f m, %s, mode %lld, %s\n", model.lat, model.lon,
              model.altMeters, model.armed ? "armed" : "disarmed",
              static_cast<long long>(model.currentMode),
              model.onGround ? "on ground" : "in the air");
  std::fflush(stdout);
}

}  // namespace

// Sets up the drone, its vehicle and the optional video from the arguments, then hands control to
// the Qt event loop. It returns 2 for arguments it refuses, 1 when the drone, the record file or
// the video cannot be started, and otherwise the exit code of the loop.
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
  const QCommandLineOption rateOption(
      "rate", "Telemetry of one id per second, id=hz (ids 2, 5, 7, 10, 33, 244, 253).", "id=hz");
  const QCommandLineOption mixOption("mix", "Telemetry per second spread over ids 2, 5 and 10.",
                                     "n", "0");
  const QCommandLineOption undecodableOption("undecodable", "Cut short every payload of an id.",
                                             "id");
  const QCommandLineOption policyOption(
      "policy",
      "Replies to one request id: id=answer|never|error|undecodable|wrong:<id>"
      "[,delayMs[,dropFirst[,code[,text]]]].",
      "id=policy");
  const QCommandLineOption armOption("arm", "Status after an arm: report, never or other:<id>.",
                                     "how", "report");
  const QCommandLineOption armDelayOption("arm-delay-ms", "Delay before the armed status.", "ms",
                                          "0");
  const QCommandLineOption parametersOption("parameters", "Parameters in the table.", "n", "25");
  const QCommandLineOption rpmOption("rpm-error", "Report the RPM error bit.");
  const QCommandLineOption batteryOption("battery", "Battery level at start, percent (BAT).", "%",
                                         "95");
  const QCommandLineOption sensorWarningOption("sensor-warning", "Report a sensor warning (SEN).");
  const QCommandLineOption uncalibratedOption("uncalibrated",
                                              "Report the sensor as not calibrated (CLB).");
  const QCommandLineOption devicesOfflineOption("devices-offline",
                                                "Report a device offline (DEV).");
  const QCommandLineOption noGpsFixOption("no-gps-fix", "Report no satellite fix (GPS).");
  const QCommandLineOption noRangefinderOption(
      "no-rangefinder", "Report no height above the ground (ALT while armed).");
  const QCommandLineOption modeOption(
      "mode", "Flight mode while disarmed (11: none; a manual mode 1-3 shows MAN).", "mode", "11");
  // This option has no default, because 0 already means landing now; main uses isSet to tell an
  // absent option from a zero.
  const QCommandLineOption autolandOption(
      "autoland-delay", "Report an automatic landing in this many seconds (0: landing now).", "s");
  const QCommandLineOption gotoSpeedOption("goto-speed", "Go-to flight speed, m/s.", "m/s", "12");
  const QCommandLineOption latOption("lat", "Start latitude, degrees.", "deg", "47.0");
  const QCommandLineOption lonOption("lon", "Start longitude, degrees.", "deg", "8.0");
  const QCommandLineOption terrainSeedOption(
      "terrain-seed", "Stand on the generated hills of this seed instead of flat ground at 0 m.",
      "n");
  const QCommandLineOption videoOption(
      "video", "Loop this H.264 Annex B file as the camera's live video.", "file");
  const QCommandLineOption videoPortOption("video-port", "The station's video gate port.", "port",
                                           "30000");
  const QCommandLineOption recordOption(
      "record", "Write every manual control, data message and request received to this file.",
      "file");
  const QCommandLineOption secondsOption("seconds", "Stop after this many seconds (0: never).", "s",
                                         "0");
  parser.addOptions({nodeOption,         stationNodeOption,
                     keyFileOption,      bindOption,
                     portOption,         stationOption,
                     stationPortOption,  seedOption,
                     outOption,          inOption,
                     rateOption,         mixOption,
                     undecodableOption,  policyOption,
                     armOption,          armDelayOption,
                     parametersOption,   rpmOption,
                     batteryOption,      sensorWarningOption,
                     uncalibratedOption, devicesOfflineOption,
                     noGpsFixOption,     noRangefinderOption,
                     modeOption,         autolandOption,
                     gotoSpeedOption,    latOption,
                     lonOption,          terrainSeedOption,
                     videoOption,        videoPortOption,
                     recordOption,       secondsOption});
  // For --help or an unknown option, process prints its message and ends the program, so the code
  // below sees only options it knows.
  parser.process(app);

  simdrone::SimDroneConfig config;
  bool nodeOk = false;
  bool stationNodeOk = false;
  config.node = parseNode(parser.value(nodeOption), nodeOk);
  config.stationNode = parseNode(parser.value(stationNodeOption), stationNodeOk);
  QFile keyFile(parser.value(keyFileOption));
  // Both node addresses and the key file are checked before anything is started. A missing
  // --key-file gives an empty path, which fails to open and ends here too.
  if (!nodeOk || !stationNodeOk || !keyFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "need --node, --station-node and a readable --key-file\n");
    return 2;
  }
  // Trimming removes the newline that editors put at the end of a file, which would otherwise
  // become part of the hex text.
  config.keyHex = keyFile.readAll().trimmed().toStdString();
  config.host = parser.value(bindOption).toStdString();
  // toUShort gives 0 for text that is not a number or is above 65535, and 0 asks for any free
  // port.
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
  // The vehicle takes over the started drone, and the name below is only a reference into it, so
  // it must not be used beyond the vehicle's life.
  simdrone::SimVehicle vehicle(std::move(started).value());
  auto& drone = vehicle.drone();
  std::unique_ptr<simdrone::ReceiptLog> receipts;
  // The log is opened before the event loop runs, so a path that cannot be written stops the
  // program at the start and not in the middle of a flight.
  if (parser.isSet(recordOption)) {
    auto opened = simdrone::ReceiptLog::open(parser.value(recordOption).toStdString());
    if (!opened.ok()) {
      std::fprintf(stderr, "%s\n", opened.error()->format().c_str());
      return 1;
    }
    receipts = std::move(opened).value();
    // The listener refers to the local pointer itself, so that pointer has to stay in place and
    // filled for as long as frames can arrive.
    vehicle.setReceiptListener([&receipts](const simdrone::RecordedFrame& frame, bool request) {
      receipts->write(frame, request);
    });
  }
  drone.setOutboundFaults(parsePlan(parser.value(outOption)));
  drone.setInboundFaults(parsePlan(parser.value(inOption)));
  // values returns one entry for each time the option was given, so several ids can have their own
  // rate in one command line.
  for (const auto& text : parser.values(rateOption)) {
    const auto rate = idAndValue(text);
    if (!rate) {
      std::fprintf(stderr, "bad --rate %s\n", qPrintable(text));
      return 2;
    }
    vehicle.setTelemetryRate(rate->first, rate->second.toDouble());
  }
  // The total is divided by the number of ids: --mix 30 asks for 10 per second of each. This runs
  // after the --rate loop, so for these ids the mix is the last rate set.
  if (const double mix = parser.value(mixOption).toDouble(); mix > 0) {
    for (const auto id : kMixIds) {
      vehicle.setTelemetryRate(id, mix / static_cast<double>(kMixIds.size()));
    }
  }
  for (const auto& text : parser.values(undecodableOption)) {
    vehicle.setUndecodable(static_cast<std::uint8_t>(text.toUShort()), true);
  }
  for (const auto& text : parser.values(policyOption)) {
    const auto entry = idAndValue(text);
    // The policy text is parsed only when the id was valid. A policy therefore implies an entry,
    // which is why entry can be used below without a second check.
    const auto policy = entry ? parsePolicy(entry->second) : std::nullopt;
    if (!policy) {
      std::fprintf(stderr, "bad --policy %s\n", qPrintable(text));
      return 2;
    }
    vehicle.setPolicy(entry->first, *policy);
  }
  // Only "never" and "other:<id>" change the report; "report" and any other text leave the default
  // of the struct. "other:42" gives the flight id 42.
  simdrone::ArmBehaviour arm;
  const QString armText = parser.value(armOption);
  if (armText == "never") {
    arm.report = simdrone::ArmBehaviour::Report::never;
  } else if (armText.startsWith("other:")) {
    arm.report = simdrone::ArmBehaviour::Report::otherFlightId;
    arm.otherFlightId = armText.mid(6).toInt();
  }
  arm.delay = std::chrono::milliseconds(parser.value(armDelayOption).toLongLong());
  vehicle.setArmBehaviour(arm);
  simdrone::ParameterTable table;
  table.parameters = parameterTable(parser.value(parametersOption).toInt());
  vehicle.setParameters(std::move(table));
  // A reference into the vehicle, so the assignments below change the live model and need no
  // setter.
  auto& model = vehicle.model();
  model.rpmError = parser.isSet(rpmOption);
  model.batteryPercent = parser.value(batteryOption).toDouble();
  model.currentMode = parser.value(modeOption).toLongLong();
  model.lat = parser.value(latOption).toDouble();
  model.lon = parser.value(lonOption).toDouble();
  auto& faults = model.faults;
  faults.sensorWarning = parser.isSet(sensorWarningOption);
  faults.uncalibrated = parser.isSet(uncalibratedOption);
  faults.devicesOffline = parser.isSet(devicesOfflineOption);
  faults.noGpsFix = parser.isSet(noGpsFixOption);
  faults.noRangefinder = parser.isSet(noRangefinderOption);
  // The delay is assigned only when the option was given, so otherwise the model keeps its own
  // default.
  if (parser.isSet(autolandOption)) {
    faults.autolandDelay = parser.value(autolandOption).toLongLong();
  }
  vehicle.setGotoSpeed(parser.value(gotoSpeedOption).toDouble());
  if (parser.isSet(terrainSeedOption)) {
    const tiles::Hills hills(parser.value(terrainSeedOption).toULongLong());
    // The hills are captured by copy, since the local object ends with this block while the ground
    // function is used later.
    vehicle.setGround(
        [hills](double latitude, double longitude) { return hills.heightAt(latitude, longitude); });
  }
  // Puts the vehicle on the ground at its starting point. This has to come after the position and
  // the ground function are set; earlier it would take the height of another place or of the
  // default ground.
  model.altMeters = vehicle.groundAt(model.lat, model.lon);
  // Declared outside the block so that the sender lives through the event loop.
  std::unique_ptr<simdrone::VideoSender> video;
  if (parser.isSet(videoOption)) {
    auto camera =
        startVideo(parser.value(videoOption), config,
                   static_cast<std::uint16_t>(parser.value(videoPortOption).toUShort()), vehicle);
    if (!camera.ok()) {
      std::fprintf(stderr, "%s\n", camera.error()->format().c_str());
      return 1;
    }
    video = std::move(camera).value();
  }
  // Prints the port the drone reports, not the one asked for, so with --port 0 a caller can learn
  // it from this line. The flush makes the line available before the loop starts.
  std::printf("simulated drone %x on %s:%u\n", config.node, config.host.c_str(), drone.port());
  std::fflush(stdout);

  QTimer report;
  // Capturing the locals by reference works because the timer fires only inside the event loop
  // below, while main is still running.
  QObject::connect(&report, &QTimer::timeout, [&] {
    printCounters(drone);
    printVehicle(vehicle.model());
  });
  report.start(1000);
  const int seconds = parser.value(secondsOption).toInt();
  // Zero, a negative number or text that is not a number leaves the program running until it is
  // stopped from outside. A value of 10 quits after 10000 ms.
  if (seconds > 0) {
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  }
  const int code = QCoreApplication::exec();
  // Prints once more after the loop, so traffic since the last full second is counted in the
  // output too.
  printCounters(drone);
  return code;
}
