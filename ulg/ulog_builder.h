#pragma once

#include <cstddef>
#include <cstdint>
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

 private:
  std::string systemName_;
};

}  // namespace ulg
