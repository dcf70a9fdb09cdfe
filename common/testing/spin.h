#pragma once

#include <chrono>
#include <functional>

namespace common {

// For tests on real sockets: spins the Qt event loop, and the fake scheduler's posted work when
// one is installed, until `done` holds or `limit` of real time has passed. Returns whether `done`
// held.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Work outside the loop that will post back to it: datagrams on their way over loopback, jobs on
// a database worker. While it lives, its check tells `settle` whether the source it watches has
// anything on its way.
class QuietCheck {
 public:
  explicit QuietCheck(std::function<bool()> quiet);
  ~QuietCheck();
  QuietCheck(const QuietCheck&) = delete;
  QuietCheck& operator=(const QuietCheck&) = delete;

  [[nodiscard]] bool quiet() const { return quiet_(); }

 private:
  std::function<bool()> quiet_;
};

// Spins as spinUntil does until every live QuietCheck holds: what real time was bringing has
// landed and the loop has run the work it posted, so virtual time may move on, and a check that
// nothing more came has seen all there was. False when a source stays busy for `limit`, which
// only bounds a failure.
bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Moves virtual time in `step`s through `advance` until `done` holds, settling before each look
// at `done`; false when `limit` of virtual time passed first or a source stayed busy.
bool runSettled(const std::function<void(std::chrono::microseconds)>& advance,
                const std::function<bool()>& done, std::chrono::microseconds step,
                std::chrono::microseconds limit);

// Moves virtual time by `span` in `step`s through `advance`, settling before each step and after
// the last; false when a source stayed busy.
bool advanceSettled(const std::function<void(std::chrono::microseconds)>& advance,
                    std::chrono::microseconds step, std::chrono::microseconds span);

}  // namespace common
