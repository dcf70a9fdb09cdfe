#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ulg/byte_capacity_ring_buffer.h"
#include "ulg/entities.h"

namespace ulg {

// The flight log's buffer: the same queue as the generic one, but the entries live back to back
// in one ring of bytes instead of one allocation each, so a full buffer of small entries takes
// about its budget of heap rather than a multiple of it. Each record holds its cost's excess over
// the payload length, the payload length and the message id as variable-length numbers, then the
// timestamp and the payload. With the logger's costs (payload + 15) and message ids below 8192 a
// record never takes more bytes than its cost, so the ring stops growing at the budget. Include
// this header wherever a buffer of entries is used.
template <>
class ByteCapacityRingBuffer<LogEntry> {
 public:
  using CostFunction = std::function<std::int64_t(const LogEntry&)>;

  ByteCapacityRingBuffer(std::int64_t capacityBytes, CostFunction costOf)
      : capacityBytes_(capacityBytes), costOf_(std::move(costOf)) {}

  void push(const LogEntry& item);

  // Copies of the queued entries, oldest first; later pushes do not change them.
  [[nodiscard]] std::vector<LogEntry> snapshot() const;

  void clear() noexcept;

  [[nodiscard]] std::size_t entryCount() const noexcept { return entryCount_; }
  [[nodiscard]] std::int64_t usedBytes() const noexcept { return usedBytes_; }
  [[nodiscard]] std::int64_t capacityBytes() const noexcept { return capacityBytes_; }
  [[nodiscard]] const CostFunction& costFunction() const noexcept { return costOf_; }

 private:
  struct Record {
    std::int64_t cost = 0;
    std::int64_t msgId = 0;
    std::int64_t timestampUs = 0;
    std::size_t payloadSize = 0;
    // Where the payload starts, and the whole record's length, in bytes from the record's start.
    std::size_t payloadOffset = 0;
    std::size_t length = 0;
  };

  // The record that starts `offset` bytes after the oldest one.
  [[nodiscard]] Record recordAt(std::size_t offset) const;
  void popFront();
  void makeRoom(std::size_t bytes);
  // Copies `count` bytes from `offset` bytes after the oldest record into `out`, or `in` to there.
  void copyOut(std::size_t offset, std::size_t count, std::uint8_t* out) const;
  void copyIn(std::size_t offset, const std::uint8_t* in, std::size_t count);

  std::int64_t capacityBytes_;
  CostFunction costOf_;
  std::vector<std::uint8_t> ring_;
  std::size_t head_ = 0;
  std::size_t storedBytes_ = 0;
  std::size_t entryCount_ = 0;
  std::int64_t usedBytes_ = 0;
};

}  // namespace ulg
