#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ulg {

// What a flight-log file says about the payloads of one message id.
struct TopicInfo {
  std::string name;
  // The format record describing the payload; equal to `name` for every message of the protocol.
  std::string formatName;
  // Items "type name;" in payload order; possibly empty.
  std::string fields;

  bool operator==(const TopicInfo&) const = default;
};

// One row of a topic format table: a message id, its schema name and its field list as written in
// the table, fixed arrays still in brackets ("int16_t controls[4];").
struct TopicFormatRow {
  std::int64_t msgId;
  std::string_view name;
  std::string_view fields;
};

class TopicRegistry {
 public:
  // The registry of a topic format table, rows taken in ascending id order: each row's fields are
  // expanded (expandArrayFields) and its name serves as topic and format name.
  [[nodiscard]] static TopicRegistry fromFormatTable(std::span<const TopicFormatRow> rows);

  // The first registration of an id stands; later ones are ignored.
  void add(std::int64_t msgId, TopicInfo info);
  // The id's description, or null when the id is not registered.
  [[nodiscard]] const TopicInfo* find(std::int64_t msgId) const;

  [[nodiscard]] const std::vector<TopicInfo>& topics() const noexcept { return topics_; }

 private:
  std::vector<TopicInfo> topics_;
  std::unordered_map<std::int64_t, std::size_t> positionById_;
};

// Splits a field list at ";", trims the items and drops empty ones, and writes every fixed array
// "type name[n]" with n >= 1 as n fields "type name_0" ... "type name_<n-1>". The items are
// joined with ";" and end with ";"; no item gives the empty text.
[[nodiscard]] std::string expandArrayFields(std::string_view fields);

}  // namespace ulg
