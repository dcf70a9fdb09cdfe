/*
 * Brings up and tears down the processes behind the station tests, and reads their state back out
 * of text they print or write. start() builds a chain in which each step feeds the next: display,
 * client, shared environment, tile server, link, profile, then the station itself. startDrone()
 * reuses the link and environment that start() left in the members, so it has to come after a
 * successful start(). The reading methods keep no position of their own: they search the drone's
 * whole output on each call, and the waiting ones compare counts of reports.
 */
#include "system_tests/station.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include "system_tests/support/environment.h"
#include "system_tests/support/simulated_drone.h"
#include "system_tests/support/tile_server.h"

namespace station_testing {

namespace {

const QString kStartLat = QStringLiteral("47.0");
const QString kStartLon = QStringLiteral("8.0");
// The tile server and the drone get the same seed, so a change here reaches both.
const QString kHillsSeed = QStringLiteral("1");

}  // namespace

// folder_ is declared before receipts_ and so exists when its path is taken here. startDrone()
// passes the same file name to --record; the two must stay equal.
Station::Station() : receipts_(folder_.filePath("drone-record.txt")) {}

// The other members go afterwards in reverse order of declaration: the tile server outlives both
// programs, the client goes before the X server, and the folder goes last.
Station::~Station() {
  // The station before the drone, so that it does not log the drone going away.
  station_.reset();
  drone_.reset();
}

QString Station::log() const { return stationLog(folder_.path()); }

QString Station::start() {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
    return "no Xvfb: the station tests need an X server";
  }
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    return "no xdotool: the station tests need it for XTEST input";
  }
  if (x_.display().isEmpty()) {
    return "Xvfb did not start on a free display";
  }
  client_ = std::make_unique<XClient>(x_.display());
  if (!client_->connected()) {
    return "cannot connect to the X server on " + x_.display();
  }

  const QString root = folder_.path();
  QDir(root).mkpath("home/Downloads");
  QDir(root).mkpath("config");
  environment_ = profileEnvironment(root);
  environment_.insert("HOME", root + "/home");
  environment_.insert("XDG_STATE_HOME", root + "/state");
  // English texts; under the C locale the station speaks Arabic and mirrors its rows.
  environment_.insert("LANG", "en_US.UTF-8");
  environment_.insert("LANGUAGE", "en");
  environment_.insert("LC_ALL", "en_US.UTF-8");
  // The helpers draw nothing; only the station opens a window.
  environment_.insert("QT_QPA_PLATFORM", "offscreen");
  environment_.remove("DISPLAY");
  environment_.remove("WAYLAND_DISPLAY");

  // With port 0 the address isn't known beforehand, so it is asked of the running child below.
  tiles_ = std::make_unique<Child>(QStringLiteral(TILESERVER_EXECUTABLE),
                                   QStringList{"--port", "0", "--seed", kHillsSeed}, environment_);
  origin_ = tileServerOrigin(*tiles_, kEventLimitMs);
  if (origin_.isEmpty()) {
    return "the tile server did not start: " + tiles_->output();
  }
  // Set before the profile is made and the station starts, since both are given this environment.
  environment_.insert("LUMVANE_MAP_TILE_HOST", origin_);
  environment_.insert("LUMVANE_TERRAIN_TILE_HOST", origin_);

  // Kept in a member because startDrone() must use the link the profile was made with.
  link_ = demoLinkOnFreePorts(folder_.filePath("drone.key"));
  if (const QString error =
          makeDemoProfile(QStringLiteral(DEMO_PROFILE_EXECUTABLE), environment_, link_,
                          {"--sector", kStartLat + "," + kStartLon}, kStartLimitMs);
      !error.isEmpty()) {
    return error;
  }

  // A real window: the test environment asks every program for the offscreen platform.
  QProcessEnvironment windowed = environment_;
  windowed.insert("QT_QPA_PLATFORM", "xcb");
  windowed.insert("DISPLAY", x_.display());
#ifdef LUMVANE_SANITIZED_STATION
  // The X keyboard library copies names with strndup out of replies that hold no terminating
  // zero, which is allowed but which the strict string checks take for an overflow.
  windowed.insert("ASAN_OPTIONS", windowed.value("ASAN_OPTIONS") + ":intercept_strndup=0");
#endif
  station_ = std::make_unique<Child>(QStringLiteral(LUMVANE_EXECUTABLE), QStringList{}, windowed);
  if (!station_->waitFor([&] { return log().contains(kFirstFrameLine); }, kStartLimitMs)) {
    return "the station drew no frame: " + diagnostics();
  }
  // The lambda stores each attempt in window_, so a timeout leaves it empty and success leaves the
  // handle that focus() and window() use.
  if (!waitUntil([&] { return (window_ = client_->findWindow("Lumvane")).has_value(); },
                 kEventLimitMs)) {
    return "the station's window was not found";
  }
  if (!focus()) {
    return "the station's window did not take the keyboard focus";
  }
  return {};
}

QString Station::startDrone(bool wait) {
  drone_ = std::make_unique<Child>(
      QStringLiteral(SIMDRONE_EXECUTABLE),
      droneLinkArguments(link_) +
          QStringList{"--lat", kStartLat, "--lon", kStartLon, "--terrain-seed", kHillsSeed} +
          demoTelemetryRates() +
          QStringList{"--video", QStringLiteral(TEST_PATTERN_FILE), "--video-port",
                      QString::number(link_.videoPort), "--goto-speed", "50", "--record",
                      folder_.filePath("drone-record.txt")},
      environment_);
  // Without the wait, a caller can time what follows the start, and must itself wait for the drone
  // to hear the station.
  if (!wait) {
    return drone_->running() ? QString() : "the simulated drone did not start";
  }
  // Both -1 (no report yet) and 0 (nothing received) keep this waiting.
  if (!drone_->waitFor([&] { return droneHeard() > 0; }, kStartLimitMs)) {
    return "the simulated drone did not hear the station: " + diagnostics();
  }
  return {};
}

long long Station::droneHeard() {
  if (!drone_) {
    return -1;
  }
  return heardFromStation(drone_->output());
}

// Each match overwrites the one before, so the newest report wins. "vehicle at 47.0 8.0 512.5 m,
// armed, mode 10, in the air" gives 47, 8, 512.5, true, 10, true.
std::optional<Station::Vehicle> Station::vehicle() {
  if (!drone_) {
    return std::nullopt;
  }
  static const QRegularExpression line(QStringLiteral(
      "vehicle at (\\S+) (\\S+) (\\S+) m, (armed|disarmed), mode (\\d+), (on ground|in the air)"));
  auto matches = line.globalMatch(drone_->output());
  std::optional<Vehicle> last;
  while (matches.hasNext()) {
    const auto match = matches.next();
    last = Vehicle{match.captured(1).toDouble(), match.captured(2).toDouble(),
                   match.captured(3).toDouble(), match.captured(4) == "armed",
                   match.captured(5).toInt(),    match.captured(6) == "in the air"};
  }
  return last;
}

// Waits for one more report, not for a different number: with three reports printed it needs a
// fourth, even if that repeats the count. This lets a caller see that the count has stopped
// rising.
long long Station::nextHeard(int limitMs) {
  static const QRegularExpression line(QStringLiteral("received (\\d+) "));
  const auto reports = drone_ ? drone_->output().count(line) : 0;
  if (!drone_ ||
      !drone_->waitFor([&] { return drone_->output().count(line) > reports; }, limitMs)) {
    return -1;
  }
  return droneHeard();
}

std::optional<Station::Vehicle> Station::nextVehicle(int limitMs) {
  const auto reports = drone_ ? drone_->output().count("vehicle at ") : 0;
  if (!drone_ ||
      !drone_->waitFor([&] { return drone_->output().count("vehicle at ") > reports; }, limitMs)) {
    return std::nullopt;
  }
  return vehicle();
}

// window_ is tested first, as client_ is still null before start() creates it.
bool Station::focus() { return window_ && client_->focus(*window_); }

// Usable at any stage, since start() calls it before there is a drone: parts whose program is
// absent are left out.
QString Station::diagnostics() {
  QString text;
  if (station_) {
    text += "\n--- station:\n" + station_->output().right(4000);
  }
  const QString all = log();
  text += "\n--- station log:\n" + all.right(4000);
  // What became of the keys, from the whole log.
  text += "\n--- keyboard lines of the station log:\n";
  for (const QString& line : all.split('\n')) {
    if (line.contains("KeyboardControl")) {
      text += line + "\n";
    }
  }
  if (drone_) {
    text += "\n--- drone:\n" + drone_->output().right(1500);
    QFile record(folder_.filePath("drone-record.txt"));
    if (record.open(QIODevice::ReadOnly)) {
      const QByteArray lines = record.readAll();
      text += "\n--- the requests in its record:\n";
      // Requests are picked from the whole record, as they may lie far before the tail added
      // below.
      for (const QByteArray& line : lines.split('\n')) {
        if (line.contains(" request ")) {
          text += QString::fromUtf8(line) + "\n";
        }
      }
      text += "\n--- its record's end:\n" + QString::fromUtf8(lines.right(1500));
    }
  }
  return text;
}

}  // namespace station_testing
