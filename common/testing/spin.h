#pragma once

#include <chrono>
#include <functional>

namespace common {

// For tests on real sockets: spins the Qt event loop, and the fake scheduler's posted work when
// one is installed, until `done` holds or `limit` of real time has passed. Returns whether `done`
// held.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace common
