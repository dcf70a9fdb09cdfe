#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zaddle/buffer_error.h"
#include "zaddle/buffer_writer.h"

namespace zaddle {

// What every message class offers: its encoding, its encoded size and its text form.
class Serializable {
 public:
  virtual ~Serializable() = default;

  // Writes the fields from the first byte of `buffer`.
  [[nodiscard]] std::optional<BufferError> serialize(std::span<std::uint8_t> buffer) const {
    BufferWriter writer(buffer);
    return writeTo(writer);
  }
  // Writes the fields at the writer's position; nested records are written inline this way.
  [[nodiscard]] virtual std::optional<BufferError> writeTo(BufferWriter& writer) const = 0;
  // The bytes serialize writes for the current values.
  [[nodiscard]] virtual std::int64_t serializedSize() const = 0;
  [[nodiscard]] virtual std::string toString() const = 0;

 protected:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable(Serializable&&) = default;
  Serializable& operator=(const Serializable&) = default;
  Serializable& operator=(Serializable&&) = default;
};

// Selects the constructor of a generated class with a fixed layout that loads every field straight
// from its bytes, so a decode neither clears the fields first nor copies the message after.
struct FixedLayout {
  explicit FixedLayout() = default;
};

// The outcome of a decode: the message and the bytes it used, or no message, 0 and the error.
template <typename M>
struct [[nodiscard]] Decoded {
  std::optional<M> message;
  std::int64_t consumed = 0;
  std::optional<BufferError> error;

  static Decoded failure(BufferError e) { return {std::nullopt, 0, std::move(e)}; }
};

// The outcome of a decode into a message the caller holds: the bytes it used, or 0 and the error.
struct [[nodiscard]] DecodeStatus {
  std::int64_t consumed = 0;
  std::optional<BufferError> error;
};

}  // namespace zaddle
