#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/time/iso_time.h"
#include "pylox_transport/src/aes_cipher.h"

namespace pylox {

// Remembers the nonces of packets that opened under one key, so that a recorded packet sent again
// is known for what it is. A correct sender never repeats a nonce under its key (GCM depends on
// it), so nothing it sends is refused. Memory is fixed: a ring of the newest `capacity` nonces
// with an open-addressing index over it; a nonce is forgotten after `memory` or when `capacity`
// newer ones came after it, whichever is first. Storage (8 MiB at the default capacity: 16 bytes a
// nonce and an index of 8-byte slots twice the ring's length) is taken at the first nonce.
class NonceFilter {
 public:
  static constexpr std::size_t defaultCapacity = std::size_t{1} << 18;
  static constexpr std::chrono::minutes defaultMemory{10};

  // `capacity` is rounded up to a power of two.
  explicit NonceFilter(std::size_t capacity = defaultCapacity,
                       std::chrono::seconds memory = defaultMemory);

  // False when `nonce` was admitted within the memory; otherwise remembers it and gives true.
  // `now` does not go backwards between calls.
  [[nodiscard]] bool admit(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                           common::WallTime now);
  // Everything forgotten; the storage stays.
  void clear();

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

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
  // The slot that holds `entry`'s nonce, or the empty one where it would go.
  [[nodiscard]] std::size_t probe(const Entry& entry, std::uint32_t hash) const noexcept;
  void forgetOldest();

  std::size_t capacity_;
  std::uint32_t memorySeconds_;
  std::vector<Entry> ring_;
  std::vector<Slot> index_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::optional<common::WallTime> origin_;
};

}  // namespace pylox
