#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/descriptor_hid_parser.h"
#include "host/gamepad_handler.h"

struct udev;
struct udev_monitor;

namespace host {

// Game pads and joysticks read through Linux hidraw nodes, delivered to the same handler that raw
// input feeds on Windows: a node's report descriptor decides whether it is one, its reports arrive
// through the event loop with the report-id byte that the system parser expects, and udev
// announces nodes that come and go.
class HidrawSource {
 public:
  explicit HidrawSource(GamepadHandler& handler);
  ~HidrawSource();
  HidrawSource(const HidrawSource&) = delete;
  HidrawSource& operator=(const HidrawSource&) = delete;

  // Opens the game pads present and follows hot-plug; false when udev cannot be watched.
  bool start();

  // Reads reports from fd, which yields one report per read and is owned from now on (closed at
  // once when refused). False when the descriptor is malformed or not a game pad or joystick.
  bool addDevice(int fd, std::span<const std::uint8_t> descriptor, std::string path = {});

  // While the host is not in the foreground, reports are drained and dropped, as the system does
  // for raw input elsewhere; becoming inactive releases every held control.
  void setInputActive(bool active);

  [[nodiscard]] std::size_t deviceCount() const noexcept { return devices_.size(); }

 private:
  struct Device;
  struct UdevDeleter {
    void operator()(udev* context) const;
  };
  struct MonitorDeleter {
    void operator()(udev_monitor* monitor) const;
  };

  void openDevice(const std::string& path);
  void readReports(DeviceHandle handle);
  void closeDevice(DeviceHandle handle);
  void onHotplug();

  GamepadHandler& handler_;
  std::map<DeviceHandle, std::unique_ptr<Device>> devices_;
  // Closed devices wait here for the next turn of the event loop, so that no notifier is
  // destroyed while it is delivering.
  std::vector<std::unique_ptr<Device>> retired_;
  DeviceHandle lastHandle_ = 0;
  bool active_ = true;
  // Room for the largest hidraw report and the id byte put in front of it.
  std::array<std::uint8_t, 4097> buffer_{};
  std::unique_ptr<udev, UdevDeleter> udev_;
  std::unique_ptr<udev_monitor, MonitorDeleter> monitor_;
  std::unique_ptr<QSocketNotifier> monitorNotifier_;
  QObject context_;
};

}  // namespace host
