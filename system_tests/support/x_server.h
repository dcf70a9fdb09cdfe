#pragma once

#include <QString>

#include <memory>

#include "system_tests/support/child.h"

namespace station_testing {

// An X server of its own (Xvfb, 1920x1080 at 24 bits) on a display number picked at random and
// checked free: neither its socket nor its lock file exists.
class XServer {
 public:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  XServer();
  // Asked to end rather than killed, so that it removes its socket and lock file.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"; empty when no server runs (no Xvfb installed, or none started).
  [[nodiscard]] const QString& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  QString display_;
};

}  // namespace station_testing
