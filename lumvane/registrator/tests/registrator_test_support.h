#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "common/async/fake_scheduler.h"
#include "common/async/task.h"
#include "common/testing/spin.h"

namespace lumvane::testing_support {

// Runs a registrator call that needs no time to pass.
inline void run(common::FakeScheduler& scheduler, common::Task<void> task) {
  scheduler.runUntilIdle();
  ASSERT_TRUE(task.done());
}

// Lets datagrams in flight land, so that one that should not come has had its chance.
inline void settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  common::spinUntil([&] { return std::chrono::steady_clock::now() >= until; },
                    std::chrono::seconds(1));
}

}  // namespace lumvane::testing_support
