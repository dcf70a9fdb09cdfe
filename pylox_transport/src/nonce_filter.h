#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "common/time/iso_time.h"
#include "pylox_transport/src/aes_cipher.h"

namespace pylox {

enum class NonceAdmission {
  // Not seen within the memory: remembered from now on.
  admitted,
  // Admitted before within the memory: a network duplicate or a replay, which the owner tells
  // apart by asking whether what the packet carried is still held.
  seen,
};

// Remembers the nonces of packets that opened under one key, so that a recorded packet sent again
// is known for what it is. A correct sender never repeats a nonce under its key (GCM depends on
// it), so nothing it sends is taken for a copy. A ring of the newest `capacity` nonces with an
// open-addressing index over it; a nonce is forgotten after `memory` or when `capacity` newer ones
// came after it, whichever is first. The storage (16 bytes a nonce and an index of 8-byte slots
// twice the ring's length) grows with the nonces held, doubling up to `capacity`, so that a link
// that carries a handful of packets costs a few kilobytes and a full one 8 MiB at the default. The
// room for the whole capacity is taken at the first nonce but only touched as the ring grows into
// it, so growing frees nothing and the resident memory is the storage in use.
class NonceFilter {
 public:
  static constexpr std::size_t defaultCapacity = std::size_t{1} << 18;
  static constexpr std::chrono::minutes defaultMemory{10};
  // The ring's length when the first nonce comes.
  static constexpr std::size_t initialLength = 64;

  NonceFilter() : NonceFilter(defaultCapacity) {}
  // `capacity` is rounded up to a power of two.
  explicit NonceFilter(std::size_t capacity, std::chrono::seconds memory = defaultMemory);

  // `now` does not go backwards between calls.
  [[nodiscard]] NonceAdmission admit(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                     common::WallTime now);
  // Starts fetching what admitting `nonce` will read: a full filter is larger than the caches, and
  // its slot, and the oldest nonce's that makes room for it, are each a wait on memory otherwise.
  // A caller that has other work first (opening the packet) lets the two waits overlap it.
  void prefetch(std::span<const std::uint8_t, kGcmNonceSize> nonce) const noexcept;
  // Everything forgotten; the storage stays.
  void clear();

  // Calls `visit(nonce, admittedAt)` for every nonce held, oldest first; `admittedAt` is exact to
  // the second, counted from the first nonce the filter admitted.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    std::uint8_t nonce[kGcmNonceSize];
    for (std::size_t i = 0; i < count_; ++i) {
      const Entry& entry = ring_[(next_ - count_ + i) & (ring_.size() - 1)];
      std::memcpy(nonce, &entry.head, sizeof(entry.head));
      std::memcpy(nonce + sizeof(entry.head), &entry.tail, sizeof(entry.tail));
      visit(std::span<const std::uint8_t, kGcmNonceSize>(nonce),
            *origin_ + std::chrono::seconds(entry.second));
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  // Nonces admitted since the filter was made: a holder that writes it out sees whether it
  // changed.
  [[nodiscard]] std::uint64_t admissions() const noexcept { return admissions_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::chrono::seconds memory() const noexcept {
    return std::chrono::seconds(memorySeconds_);
  }
  // Bytes of the ring and the index as they are now; the room beyond them is not touched yet.
  [[nodiscard]] std::size_t storageBytes() const noexcept {
    return ring_.size() * sizeof(Entry) + index_.size() * sizeof(Slot);
  }

 private:
  struct Entry {
    std::uint64_t head = 0;
    std::uint32_t tail = 0;
    // Whole seconds since the first admitted nonce.
    std::uint32_t second = 0;
  };
  // A ring position plus one (zero: empty) and its nonce's hash, so that neither a probe past
  // other nonces nor a deletion's shift has to read the ring.
  struct Slot {
    std::uint32_t position = 0;
    std::uint32_t hash = 0;
  };

  [[nodiscard]] static std::uint32_t hashOf(const Entry& entry) noexcept;
  [[nodiscard]] static Entry entryOf(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                     std::uint32_t second) noexcept;
  // The slot that holds `entry`'s nonce, or the empty one where it would go.
  [[nodiscard]] std::size_t probe(const Entry& entry, std::uint32_t hash) const noexcept;
  void forgetOldest();
  // Doubles the ring, the held nonces oldest first from its start, and indexes them anew.
  void grow();

  std::size_t capacity_;
  std::uint32_t memorySeconds_;
  std::vector<Entry> ring_;
  std::vector<Slot> index_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::uint64_t admissions_ = 0;
  std::optional<common::WallTime> origin_;
};

}  // namespace pylox
