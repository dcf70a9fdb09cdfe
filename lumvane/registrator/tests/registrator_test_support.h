#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "common/async/fake_scheduler.h"
#include "common/async/task.h"
#include "common/testing/spin.h"
#include "tools/simdrone/registration_client.h"

namespace lumvane::testing_support {

// Runs a registrator call that needs no time to pass.
inline void run(common::FakeScheduler& scheduler, common::Task<void> task) {
  scheduler.runUntilIdle();
  ASSERT_TRUE(task.done());
}

// Whether every datagram between the station's sockets, counted together, and the client's drones
// has been read at the other end.
[[nodiscard]] inline bool linkQuiet(std::int64_t stationSent, std::int64_t stationReceived,
                                    const simdrone::RegistrationClient* client) {
  if (client == nullptr) {
    return true;
  }
  const simdrone::DatagramTotals drones = client->datagrams();
  return stationSent == drones.received && drones.sent == stationReceived;
}

// Lets datagrams in flight land, so that one that should not come has had its chance.
inline void settle() { ASSERT_TRUE(common::settle()); }

}  // namespace lumvane::testing_support
