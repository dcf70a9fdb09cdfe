/*
 * Keeps each entry's fields and payload in one reference-counted allocation. Constructing an entry
 * makes the record with a count of one, copies raise the count, and release() lowers it and frees
 * the record when the last holder lets go.
 */
#include "ulg/entities.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace ulg {

// The header of the allocation; the payload bytes follow it.
struct LogEntry::Record {
  Record(std::int64_t id, std::int64_t stamp, std::size_t length)
      : msgId(id), timestampUs(stamp), size(length) {}

  std::uint8_t* bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }

  // Copies may be read on another thread (an export), hence atomic.
  std::atomic<std::uint32_t> references{1};
  std::int64_t msgId;
  std::int64_t timestampUs;
  std::size_t size;
};

LogEntry::LogEntry(std::int64_t msgId, std::int64_t timestampUs,
                   std::span<const std::uint8_t> payload)
    : record_(new (::operator new(sizeof(Record) + payload.size()))
                  Record(msgId, timestampUs, payload.size())) {
  std::copy(payload.begin(), payload.end(), record_->bytes());
}

LogEntry::LogEntry(const LogEntry& other) noexcept : record_(other.record_) {
  record_->references.fetch_add(1, std::memory_order_relaxed);
}

// Counts the new record before releasing the old one: on self-assignment a count of 1 goes to 2
// and back, where the other order would free the record in use.
LogEntry& LogEntry::operator=(const LogEntry& other) noexcept {
  other.record_->references.fetch_add(1, std::memory_order_relaxed);
  release();
  record_ = other.record_;
  return *this;
}

LogEntry::~LogEntry() { release(); }

void LogEntry::release() noexcept {
  // Acquire-release, so that other threads' last reads come before the record is destroyed.
  if (record_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    record_->~Record();
    ::operator delete(record_);
  }
}

std::int64_t LogEntry::msgId() const noexcept { return record_->msgId; }
std::int64_t LogEntry::timestampUs() const noexcept { return record_->timestampUs; }
// The span is valid only while some entry still holds this record.
std::span<const std::uint8_t> LogEntry::payload() const noexcept {
  return {record_->bytes(), record_->size};
}
std::size_t LogEntry::payloadSize() const noexcept { return record_->size; }

}  // namespace ulg
