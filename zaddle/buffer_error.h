#pragma once

#include <cstdint>
#include <string>

namespace zaddle {

// The error of the cursors and of every message decode and encode.
class BufferError {
 public:
  explicit BufferError(std::string message) : message_(std::move(message)) {}

  // "Need <n> bytes but only <m> available", with " in output buffer" when writing.
  [[nodiscard]] static BufferError shortBuffer(std::int64_t needed, std::int64_t available);
  [[nodiscard]] static BufferError shortOutput(std::int64_t needed, std::int64_t available);

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // As logged: "Bad state: " and the message.
  [[nodiscard]] std::string toString() const { return "Bad state: " + message_; }

  friend bool operator==(const BufferError&, const BufferError&) = default;

 private:
  std::string message_;
};

}  // namespace zaddle
