#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ulg {

// One recorded link message. The payload is copied once, into one allocation together with the
// other fields, so an entry never keeps a whole received datagram alive and costs little beyond
// its bytes. Copies share that allocation, which nobody changes after recording.
class LogEntry {
 public:
  LogEntry(std::int64_t msgId, std::int64_t timestampUs, std::span<const std::uint8_t> payload);
  LogEntry(const LogEntry& other) noexcept;
  LogEntry& operator=(const LogEntry& other) noexcept;
  ~LogEntry();

  // The frame's message id (0..255 on the link).
  [[nodiscard]] std::int64_t msgId() const noexcept;
  // Wall-clock time of recording, microseconds since 1970-01-01 00:00 UTC.
  [[nodiscard]] std::int64_t timestampUs() const noexcept;
  [[nodiscard]] std::span<const std::uint8_t> payload() const noexcept;
  [[nodiscard]] std::size_t payloadSize() const noexcept;

 private:
  struct Record;

  void release() noexcept;

  // Never null: a moved-from entry is still a copy, so every entry stays readable.
  Record* record_;
};

}  // namespace ulg
