#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ulg::testing {

// A reader of flight-log files written from the file format alone, to check exported files.
struct ReadTopic {
  std::string name;
  std::string formatName;
  // The message id: from the raw name, or looked up among the names given to the reader.
  std::optional<std::int64_t> msgId;
  // Payload length of the topic's data frames, once one was seen.
  std::optional<std::size_t> payloadSize;
};

struct ReadEntry {
  std::uint16_t topicIndex;
  std::uint64_t timestampUs;
  std::vector<std::uint8_t> payload;
};

struct ReadFile {
  std::string systemName;
  std::uint64_t startTimestampUs = 0;
  // Format name to field list, and the order in which the format frames came.
  std::map<std::string, std::string> formats;
  std::vector<std::string> formatOrder;
  std::vector<ReadTopic> topics;
  std::vector<ReadEntry> entries;
  // Every broken rule of the format, in file order; empty for a sound file.
  std::vector<std::string> violations;
};

// `idsByName` maps the registered topic names to their message ids.
[[nodiscard]] ReadFile readUlgFile(std::span<const std::uint8_t> bytes,
                                   const std::map<std::string, std::int64_t>& idsByName = {});

}  // namespace ulg::testing
