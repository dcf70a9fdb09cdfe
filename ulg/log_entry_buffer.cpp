#include "ulg/log_entry_buffer.h"

#include <algorithm>
#include <array>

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

}  // namespace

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
  for (std::size_t offset = 0; offset < storedBytes_;) {
    const Record record = recordAt(ring_, head_, offset);
    payload.resize(record.payloadSize);
    copyOut(ring_, head_, offset + record.payloadOffset, record.payloadSize, payload.data());
    entries.emplace_back(record.msgId, record.timestampUs, payload);
    offset += record.length;
  }
  return entries;
}

void ByteCapacityRingBuffer<LogEntry>::forEach(const EntryVisitor& visit) const {
  const std::span<const std::uint8_t> ring(ring_);
  for (std::size_t offset = 0; offset < storedBytes_;) {
    const Record record = recordAt(ring_, head_, offset);
    const std::size_t from = (head_ + offset + record.payloadOffset) % ring.size();
    const std::size_t first = std::min(record.payloadSize, ring.size() - from);
    visit(EntryView{record.msgId, record.timestampUs, ring.subspan(from, first),
                    ring.first(record.payloadSize - first)});
    offset += record.length;
  }
}

void ByteCapacityRingBuffer<LogEntry>::clear() noexcept {
  head_ = 0;
  storedBytes_ = 0;
  entryCount_ = 0;
  usedBytes_ = 0;
}

ByteCapacityRingBuffer<LogEntry>::Record ByteCapacityRingBuffer<LogEntry>::recordAt(
    std::span<const std::uint8_t> ring, std::size_t head, std::size_t offset) {
  // The header is read in place unless it may run past the ring's end; then a copy is read.
  const std::size_t start = (head + offset) % ring.size();
  std::array<std::uint8_t, kMaxRecordHeader> copy{};
  const std::uint8_t* in = ring.data() + start;
  if (kMaxRecordHeader > ring.size() - start) {
    copyOut(ring, head, offset, std::min(kMaxRecordHeader, ring.size()), copy.data());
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

void ByteCapacityRingBuffer<LogEntry>::popFront() {
  const Record record = recordAt(ring_, head_, 0);
  usedBytes_ -= record.cost;
  storedBytes_ -= record.length;
  head_ = (head_ + record.length) % ring_.size();
  --entryCount_;
}

// Grows the ring, in doublings up to the budget, only when the records held and the new one do not
// fit; records whose header outgrows their cost may take it past the budget.
void ByteCapacityRingBuffer<LogEntry>::makeRoom(std::size_t bytes) {
  const std::size_t needed = storedBytes_ + bytes;
  if (needed <= ring_.size()) {
    return;
  }
  const auto budget = static_cast<std::size_t>(std::max<std::int64_t>(capacityBytes_, 0));
  std::size_t size = std::min(budget, std::max(ring_.size() * 2, kMinRingBytes));
  if (size < needed) {
    size = needed > budget ? needed + needed / 8 : needed;
  }
  std::vector<std::uint8_t> grown(size);
  copyOut(ring_, head_, 0, storedBytes_, grown.data());
  ring_ = std::move(grown);
  head_ = 0;
}

void ByteCapacityRingBuffer<LogEntry>::copyOut(std::span<const std::uint8_t> ring, std::size_t head,
                                               std::size_t offset, std::size_t count,
                                               std::uint8_t* out) {
  if (count == 0) {
    return;
  }
  const std::size_t from = (head + offset) % ring.size();
  const std::size_t first = std::min(count, ring.size() - from);
  std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(from), first, out);
  std::copy_n(ring.begin(), count - first, out + first);
}

void ByteCapacityRingBuffer<LogEntry>::copyIn(std::size_t offset, const std::uint8_t* in,
                                              std::size_t count) {
  if (count == 0) {
    return;
  }
  const std::size_t to = (head_ + offset) % ring_.size();
  const std::size_t first = std::min(count, ring_.size() - to);
  std::copy_n(in, first, ring_.begin() + static_cast<std::ptrdiff_t>(to));
  std::copy_n(in + first, count - first, ring_.begin());
}

}  // namespace ulg
