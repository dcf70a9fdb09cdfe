#include "ulg/log_entry_buffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace ulg {

namespace {

// Three numbers of up to ten bytes each and the eight-byte timestamp.
constexpr std::size_t kMaxRecordHeader = 38;
constexpr std::size_t kMinRingBytes = 256;

std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::size_t putVarint(std::uint8_t* out, std::uint64_t value) {
  std::size_t length = 0;
  while (value >= 0x80) {
    out[length++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[length++] = static_cast<std::uint8_t>(value);
  return length;
}

// Room for `bytes`: one block up to the block size, else whole blocks. No block is allocated yet.
RecordRing layoutFor(std::size_t bytes) {
  RecordRing ring;
  ring.blockBytes = std::min(bytes, ByteCapacityRingBuffer<LogEntry>::kBlockBytes);
  const std::size_t blocks = (bytes + ring.blockBytes - 1) / ring.blockBytes;
  ring.blocks.resize(blocks);
  ring.size = blocks * ring.blockBytes;
  return ring;
}

// Left unfilled, so that its pages are not touched before a record reaches them.
RecordRing::Block newBlock(std::size_t bytes) {
  return RecordRing::Block(std::make_unique_for_overwrite<std::uint8_t[]>(bytes));
}

// Calls `piece(bytes, count)` for the pieces of the `count` bytes at ring position `position`.
template <typename Piece>
void forEachPiece(const RecordRing& ring, std::size_t position, std::size_t count, Piece&& piece) {
  while (count > 0) {
    const std::size_t within = position % ring.blockBytes;
    const std::size_t length = std::min(count, ring.blockBytes - within);
    piece(ring.blocks[position / ring.blockBytes].get() + within, length);
    count -= length;
    position = (position + length) % ring.size;
  }
}

void copyOut(const RecordRing& ring, std::size_t position, std::size_t count, std::uint8_t* out) {
  forEachPiece(ring, position, count, [&out](const std::uint8_t* bytes, std::size_t length) {
    std::memcpy(out, bytes, length);
    out += length;
  });
}

struct Record {
  std::int64_t cost = 0;
  std::int64_t msgId = 0;
  std::int64_t timestampUs = 0;
  std::size_t payloadSize = 0;
  // Where the payload starts, and the whole record's length, in bytes from the record's start.
  std::size_t payloadOffset = 0;
  std::size_t length = 0;
};

// The record at ring position `position`, followed by `held` bytes of records in all.
Record recordAt(const RecordRing& ring, std::size_t position, std::size_t held) {
  // The header is read in place unless it may run past its block's end; then a copy is read.
  const std::size_t within = position % ring.blockBytes;
  std::array<std::uint8_t, kMaxRecordHeader> copy{};
  const std::uint8_t* in = ring.blocks[position / ring.blockBytes].get() + within;
  if (kMaxRecordHeader > ring.blockBytes - within) {
    copyOut(ring, position, std::min(kMaxRecordHeader, held), copy.data());
    in = copy.data();
  }
  const std::uint8_t* at = in;
  const auto varint = [&at] {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t byte = *at++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        return value;
      }
    }
  };
  Record record;
  const std::int64_t excess = unzigzag(varint());
  record.payloadSize = static_cast<std::size_t>(varint());
  record.cost = excess + static_cast<std::int64_t>(record.payloadSize);
  record.msgId = unzigzag(varint());
  std::uint64_t stamp = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    stamp |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  }
  record.timestampUs = static_cast<std::int64_t>(stamp);
  record.payloadOffset = static_cast<std::size_t>(at - in) + 8;
  record.length = record.payloadOffset + record.payloadSize;
  return record;
}

// Payloads are given in place, in the two pieces of a block's end and the next block's start;
// one longer than a block is copied whole.
void visitRecords(const RecordRing& ring, std::size_t head, std::size_t storedBytes,
                  const EntryVisitor& visit) {
  std::vector<std::uint8_t> longPayload;
  for (std::size_t offset = 0; offset < storedBytes;) {
    const std::size_t position = (head + offset) % ring.size;
    const Record record = recordAt(ring, position, storedBytes - offset);
    const std::size_t from = (position + record.payloadOffset) % ring.size;
    const std::size_t within = from % ring.blockBytes;
    const std::size_t first = std::min(record.payloadSize, ring.blockBytes - within);
    const std::size_t rest = record.payloadSize - first;
    if (rest <= ring.blockBytes) {
      const std::size_t next = (from + first) % ring.size;
      visit(EntryView{
          record.msgId, record.timestampUs,
          std::span<const std::uint8_t>(ring.blocks[from / ring.blockBytes].get() + within, first),
          std::span<const std::uint8_t>(ring.blocks[next / ring.blockBytes].get(), rest)});
    } else {
      longPayload.resize(record.payloadSize);
      copyOut(ring, from, record.payloadSize, longPayload.data());
      visit(EntryView{record.msgId, record.timestampUs, longPayload, {}});
    }
    offset += record.length;
  }
}

}  // namespace

void FrozenLogEntries::forEach(const EntryVisitor& visit) const {
  visitRecords(ring_, head_, storedBytes_, visit);
}

void ByteCapacityRingBuffer<LogEntry>::push(const LogEntry& item) {
  const std::int64_t cost = costOf_(item);
  // Compared as the room left, so that no sum can overflow.
  while (entryCount_ > 0 && cost > capacityBytes_ - usedBytes_) {
    popFront();
  }
  if (cost > capacityBytes_) {
    return;
  }
  std::array<std::uint8_t, kMaxRecordHeader> header{};
  // The cost as its excess over the payload length: one byte for the logger's costs.
  std::size_t length =
      putVarint(header.data(), zigzag(cost - static_cast<std::int64_t>(item.payloadSize())));
  length += putVarint(header.data() + length, item.payloadSize());
  length += putVarint(header.data() + length, zigzag(item.msgId()));
  const auto stamp = static_cast<std::uint64_t>(item.timestampUs());
  for (int i = 0; i < 8; ++i) {
    header[length++] = static_cast<std::uint8_t>(stamp >> (8 * i));
  }
  makeRoom(length + item.payloadSize());
  copyIn(storedBytes_, header.data(), length);
  copyIn(storedBytes_ + length, item.payload().data(), item.payloadSize());
  storedBytes_ += length + item.payloadSize();
  usedBytes_ += cost;
  ++entryCount_;
}

std::vector<LogEntry> ByteCapacityRingBuffer<LogEntry>::snapshot() const {
  std::vector<LogEntry> entries;
  entries.reserve(entryCount_);
  std::vector<std::uint8_t> payload;
  forEach([&](const EntryView& view) {
    payload.assign(view.payload.begin(), view.payload.end());
    payload.insert(payload.end(), view.payloadRest.begin(), view.payloadRest.end());
    entries.emplace_back(view.msgId, view.timestampUs, payload);
  });
  return entries;
}

FrozenLogEntries ByteCapacityRingBuffer<LogEntry>::freeze() const {
  FrozenLogEntries frozen;
  frozen.ring_ = ring_;
  frozen.head_ = head_;
  frozen.storedBytes_ = storedBytes_;
  frozen.entryCount_ = entryCount_;
  return frozen;
}

void ByteCapacityRingBuffer<LogEntry>::forEach(const EntryVisitor& visit) const {
  visitRecords(ring_, head_, storedBytes_, visit);
}

void ByteCapacityRingBuffer<LogEntry>::clear() noexcept {
  head_ = 0;
  storedBytes_ = 0;
  entryCount_ = 0;
  usedBytes_ = 0;
}

void ByteCapacityRingBuffer<LogEntry>::popFront() {
  const Record record = recordAt(ring_, head_, storedBytes_);
  usedBytes_ -= record.cost;
  storedBytes_ -= record.length;
  head_ = (head_ + record.length) % ring_.size;
  --entryCount_;
}

// The ring is laid out once for the budget; only records whose header outgrows their cost take
// it past the budget, and only then are the held records copied into a larger one.
void ByteCapacityRingBuffer<LogEntry>::makeRoom(std::size_t bytes) {
  const std::size_t needed = storedBytes_ + bytes;
  if (needed <= ring_.size) {
    return;
  }
  const auto budget = static_cast<std::size_t>(std::max<std::int64_t>(capacityBytes_, 0));
  const std::size_t size =
      std::max({budget, kMinRingBytes, needed > budget ? needed + needed / 8 : needed});
  const RecordRing held = std::exchange(ring_, layoutFor(size));
  const std::size_t heldHead = std::exchange(head_, 0);
  std::size_t offset = 0;
  forEachPiece(held, heldHead, storedBytes_, [&](const std::uint8_t* piece, std::size_t length) {
    copyIn(offset, piece, length);
    offset += length;
  });
}

std::uint8_t* ByteCapacityRingBuffer<LogEntry>::writableBlock(std::size_t position) {
  RecordRing::Block& block = ring_.blocks[position / ring_.blockBytes];
  if (!block) {
    block = newBlock(ring_.blockBytes);
  } else if (block.use_count() > 1) {
    RecordRing::Block own = newBlock(ring_.blockBytes);
    std::memcpy(own.get(), block.get(), ring_.blockBytes);
    block = std::move(own);
  } else {
    // A frozen copy read on another thread may have just let the block go: its reads come
    // before the writes below.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return block.get();
}

void ByteCapacityRingBuffer<LogEntry>::copyIn(std::size_t offset, const std::uint8_t* in,
                                              std::size_t count) {
  std::size_t position = (head_ + offset) % ring_.size;
  while (count > 0) {
    const std::size_t within = position % ring_.blockBytes;
    const std::size_t length = std::min(count, ring_.blockBytes - within);
    std::memcpy(writableBlock(position) + within, in, length);
    in += length;
    count -= length;
    position = (position + length) % ring_.size;
  }
}

}  // namespace ulg
