#pragma once

#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "system_tests/receipts.h"
#include "system_tests/support/child.h"
#include "system_tests/support/demo_station.h"
#include "system_tests/support/x_client.h"
#include "system_tests/support/x_server.h"

namespace station_testing {

// Limits of the waits, generous for a loaded machine and the sanitizer build.
#ifdef LUMVANE_SANITIZED_STATION
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
constexpr int kStartLimitMs = 60000 * kSlowdown;
constexpr int kEventLimitMs = 10000 * kSlowdown;

// The real station on an X server of its own with a demo profile of its own: loopback ports
// checked free, map and terrain tiles from the tile server, the simulated drone with live video,
// which records what reaches it. Each step returns what went wrong, empty when nothing did.
class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The X server, the tile server and the profile, then the station until its first frame is
  // drawn and its window has the keyboard focus.
  QString start();
  // The simulated drone, until it has heard the station; with `wait` false, until it runs.
  QString startDrone(bool wait = true);

  [[nodiscard]] const QString& display() const { return x_.display(); }
  [[nodiscard]] XClient& client() { return *client_; }
  [[nodiscard]] Receipts& receipts() { return receipts_; }
  [[nodiscard]] Child& program() { return *station_; }
  [[nodiscard]] Child& drone() { return *drone_; }
  [[nodiscard]] std::optional<XClient::Window> window() const { return window_; }

  // The station's log so far.
  [[nodiscard]] QString log() const;
  // The drone's count of datagrams from the station, from its last report; -1 before one.
  long long droneHeard();
  // Waits for the drone's next report of that count; -1 when none came.
  long long nextHeard(int limitMs);
  // The drone's last report of itself: latitude, longitude, altitude; none before one.
  struct Vehicle {
    double lat = 0;
    double lon = 0;
    double alt = 0;
    bool armed = false;
    int mode = 0;
    bool inAir = false;
  };
  std::optional<Vehicle> vehicle();
  // Waits for the drone's next report of itself.
  std::optional<Vehicle> nextVehicle(int limitMs);

  // The keyboard focus back to the station's window.
  bool focus();
  // What the screen shows in `area`.
  QImage grab(const QRect& area) { return client_->grab(area); }
  // Output of the programs, for a failure's message.
  QString diagnostics();

 private:
  QTemporaryDir folder_;
  XServer x_;
  std::unique_ptr<XClient> client_;
  std::unique_ptr<Child> tiles_;
  std::unique_ptr<Child> drone_;
  std::unique_ptr<Child> station_;
  QProcessEnvironment environment_;
  QString origin_;
  DemoLink link_;
  Receipts receipts_;
  std::optional<XClient::Window> window_;
};

}  // namespace station_testing
