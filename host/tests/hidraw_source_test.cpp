#include "host/hidraw_source.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cerrno>
#include <string>
#include <vector>

#include "host/tests/fakes.h"
#include "host/tests/test_descriptors.h"

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

// A device node stand-in: one end goes to the source, the test writes reports into the other, one
// report per datagram as hidraw delivers them.
struct Rig {
  Rig() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    device = fds[0];
    peer = fds[1];
  }
  ~Rig() {
    if (peer >= 0) {
      ::close(peer);
    }
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void write(const Bytes& report) const {
    EXPECT_EQ(::write(peer, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }
  void unplug() {
    ::close(peer);
    peer = -1;
  }
  // Runs the event loop without waiting: written reports are already readable.
  static void pump() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
    }
  }

  testing::RecordingEvents events;
  GamepadHandler handler{events};
  HidrawSource source{handler};
  int device = -1;
  int peer = -1;
};

// Game pad reports without their id byte: X, Y, Z, Rz, hat and buttons 1-4, buttons 5-12.
const Bytes kPadAtRest = {0x80, 0x80, 0x00, 0x80, 0x08, 0x00};
const Bytes kPadHeld = {0xFF, 0x80, 0x00, 0x80, 0x10, 0x00};  // X right, hat up, button 1

TEST(HidrawSource, GamePadReportsReachTheHandlerAndUnplugReleases) {
  Rig rig;
  ASSERT_TRUE(rig.source.addDevice(rig.device, testing::kGamePadDescriptor));
  EXPECT_EQ(rig.source.deviceCount(), 1U);

  rig.write(kPadAtRest);
  rig.write(kPadHeld);
  Rig::pump();
  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 1.0000", "down 0 19", "down 0 96"}));

  rig.unplug();
  Rig::pump();
  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 0.0000", "axis 0 1 0.0000", "axis 0 18 0.0000",
                                       "up 0 19", "up 0 96"}));
  EXPECT_EQ(rig.source.deviceCount(), 0U);
}

TEST(HidrawSource, JoystickReportsKeepTheirOwnIdByte) {
  Rig rig;
  ASSERT_TRUE(rig.source.addDevice(rig.device, testing::kJoystickDescriptor, "hidraw7"));
  // X 512, Y 512, twist 0x80, throttle 0, hat none, no buttons; then the vendor report, which
  // changes nothing; then full X, hat right (3) and button 8.
  rig.write({0x01, 0x00, 0x02, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00});
  rig.write({0x02, 0x01, 0x02, 0x03, 0x04});
  rig.write({0x01, 0xFF, 0x03, 0x00, 0x02, 0x80, 0x00, 0x03, 0x80});
  Rig::pump();
  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 1.0000", "down 0 22", "down 0 105"}));
}

TEST(HidrawSource, RefusesWhatIsNotAGamePadOrJoystick) {
  const Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                       0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                       0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
                       0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
  for (const Bytes& descriptor : {mouse, Bytes{0xC0}}) {
    Rig rig;
    EXPECT_FALSE(rig.source.addDevice(rig.device, descriptor));
    EXPECT_EQ(::fcntl(rig.device, F_GETFD), -1);  // closed, not leaked
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(rig.source.deviceCount(), 0U);
  }
}

TEST(HidrawSource, InactiveHostDropsReportsAndReleases) {
  Rig rig;
  ASSERT_TRUE(rig.source.addDevice(rig.device, testing::kGamePadDescriptor));
  rig.write(kPadAtRest);
  rig.write(kPadHeld);
  Rig::pump();
  rig.events.take();

  rig.source.setInputActive(false);
  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 0.0000", "axis 0 1 0.0000", "axis 0 18 0.0000",
                                       "up 0 19", "up 0 96"}));
  rig.write(kPadAtRest);
  Rig::pump();
  EXPECT_TRUE(rig.events.take().empty());

  rig.source.setInputActive(true);
  rig.write(kPadHeld);
  Rig::pump();
  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 1.0000", "down 0 19", "down 0 96"}));
}

}  // namespace
}  // namespace host
