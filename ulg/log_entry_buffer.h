#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ulg/byte_capacity_ring_buffer.h"
#include "ulg/entities.h"
#include "ulg/ulog_builder.h"

namespace ulg {

// The bytes of a ring of records, in blocks of equal size. Blocks are shared with frozen copies
// and never changed while one is: the ring writes into a block of its own instead.
struct RecordRing {
  using Block = std::shared_ptr<std::uint8_t[]>;

  std::vector<Block> blocks;
  std::size_t blockBytes = 0;
  std::size_t size = 0;
};

// The entries a log-entry buffer held when it was frozen, readable on any one thread while the
// buffer goes on taking entries on its own. Holds only the ring's blocks, not copies of them.
class FrozenLogEntries {
 public:
  FrozenLogEntries() = default;

  // Reads the entries in place, oldest first.
  void forEach(const EntryVisitor& visit) const;
  [[nodiscard]] std::size_t entryCount() const noexcept { return entryCount_; }

 private:
  template <typename>
  friend class ByteCapacityRingBuffer;

  RecordRing ring_;
  std::size_t head_ = 0;
  std::size_t storedBytes_ = 0;
  std::size_t entryCount_ = 0;
};

// The flight log's buffer: the same queue as the generic one, but the entries live back to back
// in one ring of bytes instead of one allocation each, so a full buffer of small entries takes
// about its budget of heap rather than a multiple of it. Each record holds its cost's excess over
// the payload length, the payload length and the message id as variable-length numbers, then the
// timestamp and the payload. With the logger's costs (payload + 15) and message ids below 8192 a
// record never takes more bytes than its cost, so the ring stays at the budget. The ring's room
// is laid out once for the whole budget and its blocks are allocated, without being filled, as
// the records first reach them: the memory in use follows the records, and no push copies what
// is held. Include this header wherever a buffer of entries is used.
template <>
class ByteCapacityRingBuffer<LogEntry> {
 public:
  using CostFunction = std::function<std::int64_t(const LogEntry&)>;

  // The ring's blocks hold this much once the budget is at least as large.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  ByteCapacityRingBuffer(std::int64_t capacityBytes, CostFunction costOf)
      : capacityBytes_(capacityBytes), costOf_(std::move(costOf)) {}

  void push(const LogEntry& item);

  // Copies of the queued entries, oldest first; later pushes do not change them.
  [[nodiscard]] std::vector<LogEntry> snapshot() const;
  // The queued entries without copying them; later pushes do not change them. Pushes made while
  // a frozen copy lives copy the block they write into, once, if the copy still holds it.
  [[nodiscard]] FrozenLogEntries freeze() const;

  // Reads the queued entries in place, oldest first; nothing may be pushed meanwhile.
  void forEach(const EntryVisitor& visit) const;

  void clear() noexcept;

  [[nodiscard]] std::size_t entryCount() const noexcept { return entryCount_; }
  [[nodiscard]] std::int64_t usedBytes() const noexcept { return usedBytes_; }
  [[nodiscard]] std::int64_t capacityBytes() const noexcept { return capacityBytes_; }
  [[nodiscard]] const CostFunction& costFunction() const noexcept { return costOf_; }

 private:
  void popFront();
  void makeRoom(std::size_t bytes);
  // Copies `count` bytes from `in` to `offset` bytes after the oldest record.
  void copyIn(std::size_t offset, const std::uint8_t* in, std::size_t count);
  // The block that holds ring position `position`, made this ring's own.
  std::uint8_t* writableBlock(std::size_t position);

  std::int64_t capacityBytes_;
  CostFunction costOf_;
  RecordRing ring_;
  std::size_t head_ = 0;
  std::size_t storedBytes_ = 0;
  std::size_t entryCount_ = 0;
  std::int64_t usedBytes_ = 0;
};

}  // namespace ulg
