#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error_types.h"
#include "ulg/byte_sink.h"
#include "ulg/entities.h"
#include "ulg/topic_registry.h"

namespace ulg {

// The system name written into every flight-log file.
inline constexpr std::string_view kSystemName = "KorvestaPylox";

// One entry as the builder reads it; the payload is `payload` followed by `payloadRest` (a ring
// of bytes may hold it in two pieces).
struct EntryView {
  std::int64_t msgId = 0;
  std::int64_t timestampUs = 0;
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> payloadRest;

  [[nodiscard]] std::size_t payloadSize() const noexcept {
    return payload.size() + payloadRest.size();
  }
};
using EntryVisitor = std::function<void(const EntryView&)>;
// Calls the visitor for every entry, oldest first, the same entries each time it is called.
using EntrySource = std::function<void(const EntryVisitor&)>;

// Writes flight-log files ("ULG2"): the magic, the system-name and start-timestamp info frames,
// one format frame per distinct format name, one add-topic frame per topic and one data frame per
// entry. A topic is a pair (message id, payload length), numbered by first occurrence. Frames with
// a body over 65535 bytes are left out. The builder keeps no state between files.
class ULogBuilder {
 public:
  // Topic indices are 16 bits wide: entries of topics beyond this many are left out.
  static constexpr std::size_t kMaxTopics = 65536;
  static constexpr std::size_t kMaxFrameBody = 65535;
  // Bytes of a data frame besides the payload: frame header and record header.
  static constexpr std::int64_t kDataFrameOverhead = 15;

  explicit ULogBuilder(std::string systemName = std::string(kSystemName));

  // The whole file in memory. `entries` are oldest first; `startTimestampUs` is the wall-clock
  // time of the export in microseconds since the Unix epoch.
  [[nodiscard]] std::vector<std::uint8_t> build(std::span<const LogEntry> entries,
                                                const TopicRegistry& registry,
                                                std::int64_t startTimestampUs) const;

  // The same file written part by part to `sink`; stops at the sink's first error and gives it.
  [[nodiscard]] common::QxErrorPtr write(std::span<const LogEntry> entries,
                                         const TopicRegistry& registry,
                                         std::int64_t startTimestampUs, ByteSink& sink) const;

  // As above, from entries read through `entries`, which is visited a few times.
  [[nodiscard]] std::vector<std::uint8_t> buildFrom(const EntrySource& entries,
                                                    const TopicRegistry& registry,
                                                    std::int64_t startTimestampUs) const;
  [[nodiscard]] common::QxErrorPtr writeFrom(const EntrySource& entries,
                                             const TopicRegistry& registry,
                                             std::int64_t startTimestampUs, ByteSink& sink) const;

 private:
  std::string systemName_;
};

}  // namespace ulg
