/*
 * Finds hidraw nodes through udev, keeps open those whose report descriptor describes a joystick
 * or game pad, and passes their reports to the gamepad handler. Nodes come from the scan in
 * start() or from onHotplug(); both lead through openDevice(), which fetches the descriptor, to
 * addDevice(), which accepts or refuses it. A notifier per device then calls readReports() from
 * the event loop. Failed reads and udev removals both end in closeDevice(), and whichever comes
 * second finds no entry.
 */
#include "host/hidraw_source.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace host {

namespace {

// Reports read per wake-up; the notifier fires again for the rest, so other work is not starved.
constexpr int kMaxReportsPerWake = 64;
constexpr std::uint16_t kJoystickUsage = 0x04;
constexpr std::uint16_t kGamePadUsage = 0x05;

// Both page and usage must match: page 0x01 with usage 0x05 passes, while a mouse (usage 0x02) on
// the same page is refused.
bool isGamepad(const HidCaps& caps) {
  return caps.usagePage == kGenericDesktopPage &&
         (caps.usage == kJoystickUsage || caps.usage == kGamePadUsage);
}

struct UdevDeviceDeleter {
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
struct UdevEnumerateDeleter {
  void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
};
using UdevDevice = std::unique_ptr<udev_device, UdevDeviceDeleter>;

}  // namespace

struct HidrawSource::Device {
  Device(DeviceHandle deviceHandle, int deviceFd, std::string devicePath,
         std::shared_ptr<const DescriptorHidParser> deviceParser)
      : handle(deviceHandle),
        fd(deviceFd),
        path(std::move(devicePath)),
        parser(std::move(deviceParser)),
        notifier(std::make_unique<QSocketNotifier>(deviceFd, QSocketNotifier::Read)) {}
  ~Device() {
    // Members are destroyed only after this body has run, so without the reset the notifier would
    // still be watching a closed descriptor.
    notifier.reset();
    ::close(fd);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceHandle handle;
  const int fd;
  const std::string path;
  const std::shared_ptr<const DescriptorHidParser> parser;
  std::unique_ptr<QSocketNotifier> notifier;
};

void HidrawSource::UdevDeleter::operator()(udev* context) const { udev_unref(context); }

void HidrawSource::MonitorDeleter::operator()(udev_monitor* monitor) const {
  udev_monitor_unref(monitor);
}

HidrawSource::HidrawSource(GamepadHandler& handler) : handler_(handler) {}

HidrawSource::~HidrawSource() {
  monitorNotifier_.reset();
  devices_.clear();
  retired_.clear();
}

bool HidrawSource::start() {
  if (monitor_) {
    return true;
  }
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) {
    return false;
  }
  // Held in locals until receiving is enabled, so a failed start leaves the members unset and can
  // be tried again.
  std::unique_ptr<udev_monitor, MonitorDeleter> monitor(
      udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    return false;
  }
  udev_ = std::move(context);
  monitor_ = std::move(monitor);
  monitorNotifier_ =
      std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_.get()), QSocketNotifier::Read);
  QObject::connect(monitorNotifier_.get(), &QSocketNotifier::activated, &context_,
                   [this] { onHotplug(); });

  // Scanning after the monitor is receiving leaves no gap: a node that appears meanwhile may be
  // found twice, and openDevice() skips a path it already holds. A failed scan does not fail
  // start(), because hot-plug is already being followed.
  const std::unique_ptr<udev_enumerate, UdevEnumerateDeleter> enumerate(
      udev_enumerate_new(udev_.get()));
  if (enumerate && udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") >= 0 &&
      udev_enumerate_scan_devices(enumerate.get()) >= 0) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
      const UdevDevice device(
          udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
      const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
      if (node != nullptr) {
        openDevice(node);
      }
    }
  }
  return true;
}

void HidrawSource::onHotplug() {
  const UdevDevice device(udev_monitor_receive_device(monitor_.get()));
  const char* action = device ? udev_device_get_action(device.get()) : nullptr;
  const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
  if (action == nullptr || node == nullptr) {
    return;
  }
  if (std::strcmp(action, "add") == 0) {
    openDevice(node);
  } else if (std::strcmp(action, "remove") == 0) {
    // Events name a node, not a handle, so the entry is looked up by path. Refused nodes have
    // none.
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [node](const auto& entry) { return entry.second->path == node; });
    if (it != devices_.end()) {
      closeDevice(it->first);
    }
  }
}

void HidrawSource::openDevice(const std::string& path) {
  const bool known = std::any_of(devices_.begin(), devices_.end(),
                                 [&path](const auto& entry) { return entry.second->path == path; });
  if (known) {
    return;
  }
  // Nodes this user may not read (no udev rule for game pads) are skipped quietly.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  int size = 0;
  hidraw_report_descriptor descriptor{};
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
    ::close(fd);
    return;
  }
  // The ioctl reads this field to learn how many bytes to copy, so it must be set first.
  descriptor.size = static_cast<std::uint32_t>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
    ::close(fd);
    return;
  }
  // addDevice() owns fd from here, even when it refuses, so it must not be closed again.
  addDevice(fd, std::span<const std::uint8_t>(descriptor.value, descriptor.size), path);
}

bool HidrawSource::addDevice(int fd, std::span<const std::uint8_t> descriptor, std::string path) {
  std::optional<DescriptorHidParser> parser = DescriptorHidParser::parse(descriptor);
  // A caller's fd may be in blocking mode. readReports() reads until EAGAIN, so a blocking fd
  // would stall the event loop once its queue is empty.
  const int flags = ::fcntl(fd, F_GETFL);
  if (!parser || !isGamepad(*parser->caps()) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(fd);
    return false;
  }
  const DeviceHandle handle = ++lastHandle_;
  auto device = std::make_unique<Device>(
      handle, fd, std::move(path), std::make_shared<const DescriptorHidParser>(std::move(*parser)));
  QObject::connect(device->notifier.get(), &QSocketNotifier::activated, &context_,
                   [this, handle] { readReports(handle); });
  devices_.emplace(handle, std::move(device));
  return true;
}

void HidrawSource::setInputActive(bool active) {
  // Only the change from active to inactive releases; repeating false does nothing more.
  if (active_ && !active) {
    handler_.releaseAll();
  }
  active_ = active;
}

void HidrawSource::readReports(DeviceHandle handle) {
  const auto it = devices_.find(handle);
  if (it == devices_.end()) {
    return;
  }
  const Device& device = *it->second;
  // hidraw leaves out the id byte of devices without report ids; the parser expects it as 0.
  const std::size_t offset = device.parser->usesReportIds() ? 0 : 1;
  // With offset 1, an 8-byte report lands in buffer_[1] to buffer_[8] and is handed on as 9 bytes
  // starting with this 0. With offset 0 the read overwrites it with the report's own id.
  buffer_[0] = 0;
  const GamepadHandler::ParserLoader loader = [&device] { return device.parser; };
  for (int i = 0; i < kMaxReportsPerWake; ++i) {
    const ssize_t n = ::read(device.fd, buffer_.data() + offset, buffer_.size() - offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (n <= 0) {
      closeDevice(handle);
      return;
    }
    // Reading goes on while inactive so that the queue empties; otherwise old reports would reach
    // the handler once input is active again.
    if (!active_) {
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(n) + offset;
    handler_.handleReports(handle, loader, std::span<const std::uint8_t>(buffer_.data(), length),
                           static_cast<std::uint32_t>(length), 1);
  }
}

void HidrawSource::closeDevice(DeviceHandle handle) {
  const auto it = devices_.find(handle);
  if (it == devices_.end()) {
    return;
  }
  std::unique_ptr<Device> device = std::move(it->second);
  devices_.erase(it);
  // The fd stays open until retired_ is cleared, so the notifier is switched off to keep it from
  // firing meanwhile.
  device->notifier->setEnabled(false);
  retired_.push_back(std::move(device));
  // The first queued call clears the whole list, so later ones from the same turn find it empty.
  // With context_ as receiver, a call still pending when the source is destroyed is dropped.
  QMetaObject::invokeMethod(
      &context_, [this] { retired_.clear(); }, Qt::QueuedConnection);
  handler_.handleDeviceRemoved(handle);
}

}  // namespace host
