#pragma once

#include <chrono>

#include "common/async/fake_scheduler.h"
#include "common/testing/spin.h"

namespace lumvane::testing_support {

// Moves virtual time in 100 ms steps, letting datagrams on loopback land between them, until
// `done` holds or `limit` of virtual time has passed.
template <typename Done>
bool runOnLoopback(common::FakeScheduler& scheduler, Done done,
                   common::Duration limit = std::chrono::seconds(30)) {
  using namespace std::chrono_literals;
  for (common::Duration elapsed{0}; elapsed < limit; elapsed += 100ms) {
    if (common::spinUntil(done, 15ms)) {
      return true;
    }
    scheduler.advance(100ms);
  }
  return done();
}

}  // namespace lumvane::testing_support
