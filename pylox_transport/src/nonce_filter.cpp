/*
 * Tells whether a packet nonce was admitted recently, with a ring that keeps nonces in admission
 * order and a linearly probed hash index over it. `admit` drops expired nonces, probes, and on a
 * miss makes room by growing or by forgetting the oldest before it stores the new one. The index
 * holds ring positions, so code that moves or drops ring entries must update it in the same step.
 */
#include "pylox_transport/src/nonce_filter.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace pylox {

// The masks need a power of two, so a capacity of 100 becomes 128 and 0 becomes 1; a memory below
// one second becomes one.
NonceFilter::NonceFilter(std::size_t capacity, std::chrono::seconds memory)
    : capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 1))),
      memorySeconds_(static_cast<std::uint32_t>(std::clamp<std::int64_t>(
          memory.count(), 1, std::numeric_limits<std::uint32_t>::max()))) {}

std::uint32_t NonceFilter::hashOf(const Entry& entry) noexcept {
  // Nonces are random, so a cheap mix spreads them.
  const std::uint64_t mixed =
      (entry.head ^ (std::uint64_t{entry.tail} << 17)) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::uint32_t>(mixed >> 32);
}

NonceFilter::Entry NonceFilter::entryOf(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                        std::uint32_t second) noexcept {
  Entry entry;
  std::memcpy(&entry.head, nonce.data(), sizeof(entry.head));
  std::memcpy(&entry.tail, nonce.data() + sizeof(entry.head), sizeof(entry.tail));
  entry.second = second;
  return entry;
}

void NonceFilter::prefetch(std::span<const std::uint8_t, kGcmNonceSize> nonce) const noexcept {
  if (ring_.empty()) {
    return;
  }
  const std::size_t mask = index_.size() - 1;
  __builtin_prefetch(&index_[hashOf(entryOf(nonce, 0)) & mask]);
  if (count_ == ring_.size()) {
    const Entry& oldest = ring_[(next_ - count_) & (ring_.size() - 1)];
    __builtin_prefetch(&index_[hashOf(oldest) & mask]);
  }
}

std::size_t NonceFilter::probe(const Entry& entry, std::uint32_t hash) const noexcept {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = hash & mask;
  // The index is twice the ring's length, so at most half full, and an empty slot always ends the
  // loop.
  for (; index_[slot].position != 0; slot = (slot + 1) & mask) {
    if (index_[slot].hash != hash) {
      continue;
    }
    const Entry& held = ring_[index_[slot].position - 1];
    if (held.head == entry.head && held.tail == entry.tail) {
      break;
    }
  }
  return slot;
}

void NonceFilter::forgetOldest() {
  // Needs `count_` above zero. The subtraction may wrap and the mask repairs it: `next_` 2 and
  // `count_` 5 in a ring of 8 give 5.
  const std::size_t oldest = (next_ - count_) & (ring_.size() - 1);
  std::size_t hole = probe(ring_[oldest], hashOf(ring_[oldest]));
  --count_;
  // Backward-shift deletion: every entry after the hole that could live in it moves up, so no
  // probe sequence is broken and no tombstones pile up.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = (hole + 1) & mask; index_[at].position != 0; at = (at + 1) & mask) {
    const std::size_t home = index_[at].hash & mask;
    // With 128 slots, a hole at 127 and an entry at 1, home 126 gives 3 >= 2 and moves; home 0
    // gives 1 >= 2 and stays, since a probe from 0 would never reach 127.
    if (((at - home) & mask) >= ((at - hole) & mask)) {
      index_[hole] = index_[at];
      hole = at;
    }
  }
  index_[hole] = Slot{};
}

void NonceFilter::grow() {
  const std::size_t length = ring_.empty() ? std::min(initialLength, capacity_) : ring_.size() * 2;
  // Room for the whole capacity, taken once and filled only as far as the ring reaches: growing
  // into fresh, twice larger blocks each time left the smaller ones behind, free but resident.
  ring_.reserve(capacity_);
  index_.reserve(capacity_ * 2);
  if (!ring_.empty()) {
    // Doubling changes the mask, so the held entries are first turned to start at position 0; the
    // index is then rebuilt because their positions changed.
    const auto oldest = static_cast<std::ptrdiff_t>((next_ - count_) & (ring_.size() - 1));
    std::rotate(ring_.begin(), ring_.begin() + oldest, ring_.end());
  }
  ring_.resize(length);
  next_ = count_ & (length - 1);
  index_.assign(length * 2, Slot{});
  for (std::size_t i = 0; i < count_; ++i) {
    const std::uint32_t hash = hashOf(ring_[i]);
    index_[probe(ring_[i], hash)] = Slot{static_cast<std::uint32_t>(i + 1), hash};
  }
}

NonceAdmission NonceFilter::admit(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                  common::WallTime now) {
  if (ring_.empty()) {
    grow();
  }
  if (!origin_) {
    origin_ = now;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *origin_).count();
  const auto second = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(elapsed, 0, std::numeric_limits<std::uint32_t>::max()));
  const std::size_t mask = ring_.size() - 1;
  // Expiry comes before the probe, so an expired nonce counts as new: with a memory of 600, an
  // entry of second 10 stays at 609 and goes at 610.
  while (count_ > 0 && second - ring_[(next_ - count_) & mask].second >= memorySeconds_) {
    forgetOldest();
  }

  const Entry entry = entryOf(nonce, second);
  const std::uint32_t hash = hashOf(entry);
  std::size_t slot = probe(entry, hash);
  if (index_[slot].position != 0) {
    // A repeat does not renew the entry's time.
    return NonceAdmission::seen;
  }
  if (count_ == ring_.size()) {
    if (ring_.size() < capacity_) {
      grow();
    } else {
      forgetOldest();
    }
    // Both move entries, possibly into the free slot found above.
    slot = probe(entry, hash);
  }
  ring_[next_] = entry;
  index_[slot] = Slot{static_cast<std::uint32_t>(next_ + 1), hash};
  // `mask` may predate a `grow`, so the length is read again.
  next_ = (next_ + 1) & (ring_.size() - 1);
  ++count_;
  ++admissions_;
  return NonceAdmission::admitted;
}

void NonceFilter::clear() {
  while (count_ > 0) {
    forgetOldest();
  }
  next_ = 0;
  // Sound only because no entry is left whose `second` counts from the old origin.
  origin_.reset();
}

}  // namespace pylox
