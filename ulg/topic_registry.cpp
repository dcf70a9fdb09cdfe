/*
 * Turns a table of message formats into a lookup from message id to topic name and field list.
 * Building from a table sorts the rows by id, expands bracketed arrays into numbered scalar fields
 * and registers the results one by one. Topics stay in a vector in registration order while a map
 * holds each id's position in it, so the two must grow together.
 */
#include "ulg/topic_registry.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace ulg {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t nameLength(std::string_view text) {
  const auto end = std::find_if_not(text.begin(), text.end(), isNameChar);
  return static_cast<std::size_t>(end - text.begin());
}

struct ArrayField {
  std::string_view type;
  std::string_view name;
  std::int64_t length;
};

// A item of the exact form "<type><blanks><name>[<digits>]" whose length parses and is >= 1.
std::optional<ArrayField> parseArrayField(std::string_view item) {
  const std::size_t typeEnd = nameLength(item);
  if (typeEnd == 0) {
    return std::nullopt;
  }
  std::size_t nameStart = typeEnd;
  while (nameStart < item.size() && isBlank(item[nameStart])) {
    ++nameStart;
  }
  // "data[4]" ends up here: the type run stops at the bracket and no blank follows, so there is no
  // separate name.
  if (nameStart == typeEnd) {
    return std::nullopt;
  }
  const std::size_t nameEnd = nameStart + nameLength(item.substr(nameStart));
  if (nameEnd == nameStart || nameEnd >= item.size() || item[nameEnd] != '[' ||
      item.back() != ']') {
    return std::nullopt;
  }
  // For "int16_t controls[4]" nameEnd is 16 and the size 19, which leaves the one character "4".
  // The brackets checked above are two different characters, so the subtraction cannot wrap.
  const std::string_view digits = item.substr(nameEnd + 1, item.size() - nameEnd - 2);
  // from_chars stops at the first non-digit without an error, so "4][2" would otherwise pass as 4.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t length = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // Catches a length too large for 64 bits as well as "[0]"; the caller then keeps such an item
  // with its brackets.
  if (parsed.ec != std::errc() || length < 1) {
    return std::nullopt;
  }
  return ArrayField{item.substr(0, typeEnd), item.substr(nameStart, nameEnd - nameStart), length};
}

}  // namespace

std::string expandArrayFields(std::string_view fields) {
  std::string expanded;
  auto append = [&expanded](std::string_view text) {
    expanded.append(text);
    expanded.push_back(';');
  };
  while (!fields.empty()) {
    // Without a further ";" find returns npos, and the minimum makes the rest of the text the last
    // item.
    const std::size_t end = std::min(fields.find(';'), fields.size());
    const std::string_view item = trimmed(fields.substr(0, end));
    fields.remove_prefix(std::min(end + 1, fields.size()));
    if (item.empty()) {
      continue;
    }
    const auto array = parseArrayField(item);
    if (!array) {
      append(item);
      continue;
    }
    for (std::int64_t index = 0; index < array->length; ++index) {
      expanded.append(array->type);
      expanded.push_back(' ');
      expanded.append(array->name);
      expanded.push_back('_');
      expanded.append(std::to_string(index));
      expanded.push_back(';');
    }
  }
  return expanded;
}

TopicRegistry TopicRegistry::fromFormatTable(std::span<const TopicFormatRow> rows) {
  std::vector<TopicFormatRow> ordered(rows.begin(), rows.end());
  // Stability matters for repeated ids: equal ids keep their table order, and add keeps the first.
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const TopicFormatRow& a, const TopicFormatRow& b) { return a.msgId < b.msgId; });
  TopicRegistry registry;
  for (const TopicFormatRow& row : ordered) {
    registry.add(row.msgId, TopicInfo{std::string(row.name), std::string(row.name),
                                      expandArrayFields(row.fields)});
  }
  return registry;
}

void TopicRegistry::add(std::int64_t msgId, TopicInfo info) {
  if (positionById_.contains(msgId)) {
    return;
  }
  // The size before the push is the index the new topic gets, so this must precede push_back.
  positionById_.emplace(msgId, topics_.size());
  topics_.push_back(std::move(info));
}

const TopicInfo* TopicRegistry::find(std::int64_t msgId) const {
  const auto found = positionById_.find(msgId);
  // The pointer refers into the vector, so a later add that reallocates invalidates it.
  return found == positionById_.end() ? nullptr : &topics_[found->second];
}

}  // namespace ulg
