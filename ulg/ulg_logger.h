#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/error_types.h"
#include "ulg/byte_capacity_ring_buffer.h"
#include "ulg/byte_sink.h"
#include "ulg/entities.h"
#include "ulg/log_entry_buffer.h"
#include "ulg/topic_registry.h"
#include "ulg/ulog_builder.h"

namespace ulg {

using LogEntryBuffer = ByteCapacityRingBuffer<LogEntry>;

// An entry costs what its data frame occupies in an exported file: payload + 15 bytes.
[[nodiscard]] std::int64_t logEntryCost(const LogEntry& entry);
[[nodiscard]] LogEntryBuffer makeLogEntryBuffer(std::int64_t capacityBytes);

// What a logger held at one moment, with what a file of it needs. Its file can be built on any
// one thread while the logger goes on recording.
class UlgSnapshot {
 public:
  // The file, started at the wall-clock time the snapshot was taken; the sink's first error ends
  // it.
  [[nodiscard]] common::QxErrorPtr writeUlg(ByteSink& sink) const;
  [[nodiscard]] std::size_t entryCount() const noexcept { return entries_.entryCount(); }

 private:
  friend class UlgLogger;
  UlgSnapshot(std::shared_ptr<const TopicRegistry> registry, FrozenLogEntries entries,
              ULogBuilder builder, std::int64_t startTimestampUs);

  std::shared_ptr<const TopicRegistry> registry_;
  FrozenLogEntries entries_;
  ULogBuilder builder_;
  std::int64_t startTimestampUs_;
};

// Keeps the most recent link messages within a byte budget and turns them into flight-log files.
class UlgLogger {
 public:
  // Wall-clock microseconds since the Unix epoch.
  using WallClock = std::function<std::int64_t()>;

  // An empty clock reads the system's wall clock.
  UlgLogger(std::shared_ptr<const TopicRegistry> registry, LogEntryBuffer buffer,
            WallClock wallClock = {}, std::string systemName = std::string(kSystemName));

  void record(std::int64_t msgId, std::span<const std::uint8_t> payload, std::int64_t timestampUs);
  void clear() { buffer_.clear(); }

  // The file of what is recorded now, started at the wall-clock time of this call.
  [[nodiscard]] std::vector<std::uint8_t> buildUlg() const;
  // The same file streamed to `sink`; the sink's first error ends it. The sink must not record
  // into this logger.
  [[nodiscard]] common::QxErrorPtr writeUlg(ByteSink& sink) const;
  // What is recorded now, taken without copying the entries, for a file built elsewhere.
  [[nodiscard]] UlgSnapshot snapshot() const;

  // Moves the recorded entries into `buffer`, oldest first, so that a smaller budget keeps the
  // newest entries that fit; `buffer` becomes the current one.
  void replaceBuffer(LogEntryBuffer buffer);

  [[nodiscard]] std::int64_t capacityBytes() const noexcept { return buffer_.capacityBytes(); }
  [[nodiscard]] std::int64_t usedBytes() const noexcept { return buffer_.usedBytes(); }
  [[nodiscard]] std::size_t entryCount() const noexcept { return buffer_.entryCount(); }

 private:
  std::shared_ptr<const TopicRegistry> registry_;
  LogEntryBuffer buffer_;
  WallClock wallClock_;
  ULogBuilder builder_;
};

}  // namespace ulg
