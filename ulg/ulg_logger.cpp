/*
 * Records messages into a byte-budgeted buffer and builds flight-log files from it. Exports hand
 * the builder a callback that walks the entries; the builder runs it twice, first to plan the file
 * and then to write the data, so the entries must stay the same in between. A snapshot carries
 * frozen entries, a builder and a start time, and shares the registry.
 */
#include "ulg/ulg_logger.h"

#include <utility>

#include "common/time/iso_time.h"

namespace ulg {

std::int64_t logEntryCost(const LogEntry& entry) {
  // A 10-byte payload costs 25 bytes.
  return static_cast<std::int64_t>(entry.payloadSize()) + ULogBuilder::kDataFrameOverhead;
}

LogEntryBuffer makeLogEntryBuffer(std::int64_t capacityBytes) {
  return LogEntryBuffer(capacityBytes, logEntryCost);
}

// The registry must not be null, since exports dereference it unchecked.
UlgLogger::UlgLogger(std::shared_ptr<const TopicRegistry> registry, LogEntryBuffer buffer,
                     WallClock wallClock, std::string systemName)
    : registry_(std::move(registry)),
      buffer_(std::move(buffer)),
      wallClock_(wallClock ? std::move(wallClock)
                           : [] { return common::wallNow().time_since_epoch().count(); }),
      builder_(std::move(systemName)) {}

void UlgLogger::record(std::int64_t msgId, std::span<const std::uint8_t> payload,
                       std::int64_t timestampUs) {
  buffer_.push(LogEntry(msgId, timestampUs, payload));
}

// The export reads the buffer in place: nothing records while it runs, so what it reads is the
// snapshot of the moment of the call.
std::vector<std::uint8_t> UlgLogger::buildUlg() const {
  return builder_.buildFrom([this](const EntryVisitor& visit) { buffer_.forEach(visit); },
                            *registry_, wallClock_());
}

// Null means every write succeeded; after an error the sink may hold the beginning of a file.
common::QxErrorPtr UlgLogger::writeUlg(ByteSink& sink) const {
  return builder_.writeFrom([this](const EntryVisitor& visit) { buffer_.forEach(visit); },
                            *registry_, wallClock_(), sink);
}

UlgSnapshot UlgLogger::snapshot() const {
  return UlgSnapshot(registry_, buffer_.freeze(), builder_, wallClock_());
}

UlgSnapshot::UlgSnapshot(std::shared_ptr<const TopicRegistry> registry, FrozenLogEntries entries,
                         ULogBuilder builder, std::int64_t startTimestampUs)
    : registry_(std::move(registry)),
      entries_(std::move(entries)),
      builder_(std::move(builder)),
      startTimestampUs_(startTimestampUs) {}

common::QxErrorPtr UlgSnapshot::writeUlg(ByteSink& sink) const {
  return builder_.writeFrom([this](const EntryVisitor& visit) { entries_.forEach(visit); },
                            *registry_, startTimestampUs_, sink);
}

void UlgLogger::replaceBuffer(LogEntryBuffer buffer) {
  const std::vector<LogEntry> snapshot = buffer_.snapshot();
  // Drops whatever the new buffer already held, so that it ends up with this logger's entries
  // alone.
  buffer.clear();
  for (const LogEntry& entry : snapshot) {
    buffer.push(entry);
  }
  buffer_ = std::move(buffer);
}

}  // namespace ulg
