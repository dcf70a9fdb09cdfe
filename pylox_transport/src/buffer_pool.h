#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/message/shared_bytes.h"

namespace pylox {

// Writable bytes and what keeps them alive.
struct PooledBuffer {
  std::shared_ptr<std::uint8_t[]> owner;
  std::span<std::uint8_t> bytes;

  // The bytes as a read-only view that keeps the buffer from being handed out again.
  [[nodiscard]] common::SharedBytes share() && {
    return common::SharedBytes(std::move(owner), bytes);
  }
};

// The buffers one receiver copies or opens datagrams into. A buffer is handed out again once no
// view into its bytes is left, so a steady flow whose listeners keep no views runs without
// allocating. Loop thread only.
class BufferPool {
 public:
  // `size` bytes that nothing else refers to.
  [[nodiscard]] PooledBuffer take(std::size_t size);

 private:
  // The datagrams of a read event (up to 256) are all copied, and then opened, before their
  // units are delivered, each pinning its buffer until then; twice that covers a second event
  // that comes in between. Past this many buffers, one more is not kept.
  static constexpr std::size_t kMaxBuffers = 512;
  // Room for a datagram of the usual path MTU, so a kept buffer is rarely too small.
  static constexpr std::size_t kMinCapacity = 1536;

  struct Kept {
    std::shared_ptr<std::uint8_t[]> owner;
    std::size_t capacity = 0;
  };
  std::vector<Kept> kept_;
  // Where the search for a free buffer starts: buffers come back in about the order they were
  // handed out, so the one after the last handed out is the likeliest to be free.
  std::size_t next_ = 0;
};

}  // namespace pylox
