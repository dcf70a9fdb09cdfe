#pragma once

#include <functional>

namespace common {

// Runs `work` on a later turn of the event loop through the current scheduler, in posting order.
// Call on the loop thread only.
void postLater(std::function<void()> work);

// Hands `work` to the event loop from any thread (the database worker); it runs on the loop thread
// on a later turn. The fake scheduler runs such work when it drains.
void postToLoop(std::function<void()> work);

// Whether the calling thread is the one running the application's event loop.
[[nodiscard]] bool onLoopThread() noexcept;

}  // namespace common
