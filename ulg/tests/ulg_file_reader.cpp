/*
 * Parses a flight-log file from its bytes and collects both its contents and a text for each
 * broken rule, so that tests can judge exported files without using the exporter's code. After the
 * magic, the reader walks the frames one by one and hands each body to a handler for its type. The
 * handlers build on earlier frames: topics look up formats, and data frames look up topics by
 * position. Checks that need the whole file, the number of info frames and the fit of fields to
 * payloads, run after the walk.
 */
#include "ulg/tests/ulg_file_reader.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace ulg::testing {

namespace {

// Starts at the last byte, the most significant one, so 1F 00 gives 31. The callers pass two or
// eight bytes; more than eight would push the top ones out of the value.
std::uint64_t readLittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

std::string textOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::optional<std::size_t> typeSize(std::string_view type) {
  static const std::map<std::string_view, std::size_t> sizes = {
      {"uint8_t", 1}, {"int8_t", 1},   {"uint16_t", 2}, {"int16_t", 2}, {"uint32_t", 4},
      {"int32_t", 4}, {"uint64_t", 8}, {"int64_t", 8},  {"float", 4},   {"double", 8}};
  const auto found = sizes.find(type);
  return found == sizes.end() ? std::nullopt : std::optional(found->second);
}

// Bytes that the field list describes: "type name;" or "type name[n];" items.
std::optional<std::size_t> fieldsSize(std::string_view fields) {
  // An empty list gives 0, and an item without its closing semicolon makes the whole list
  // unreadable. For example, "uint16_t bat_v;int16_t bat_c;" gives 2 + 2 = 4.
  std::size_t total = 0;
  while (!fields.empty()) {
    const std::size_t end = fields.find(';');
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view item = fields.substr(0, end);
    fields.remove_prefix(end + 1);
    const std::size_t blank = item.find(' ');
    if (blank == std::string_view::npos) {
      return std::nullopt;
    }
    const auto size = typeSize(item.substr(0, blank));
    if (!size) {
      return std::nullopt;
    }
    std::size_t count = 1;
    const std::size_t open = item.find('[');
    if (open != std::string_view::npos) {
      // The number must end exactly one character before the end of the item, which leaves room
      // for the closing bracket alone. "data[12]" passes with 12, while "data[12" and "data[12]x"
      // are refused.
      const auto parsed = std::from_chars(item.data() + open + 1, item.data() + item.size(), count);
      if (parsed.ec != std::errc() || parsed.ptr != item.data() + item.size() - 1) {
        return std::nullopt;
      }
    }
    total += *size * count;
  }
  return total;
}

// "raw_<id>_<size>b" gives the id and size.
std::optional<std::pair<std::int64_t, std::size_t>> rawName(std::string_view name) {
  if (!name.starts_with("raw_") || !name.ends_with("b")) {
    return std::nullopt;
  }
  // The final "b" is left out of the range, so the size must fill all that remains after the
  // second underscore. "raw_-2_1b" gives id -2 and size 1.
  const char* const end = name.data() + name.size() - 1;
  std::int64_t id = 0;
  const auto idParsed = std::from_chars(name.data() + 4, end, id);
  // The test against the end has to come before the dereference, as the id may take up the whole
  // range.
  if (idParsed.ec != std::errc() || idParsed.ptr == end || *idParsed.ptr != '_') {
    return std::nullopt;
  }
  std::size_t size = 0;
  const auto sizeParsed = std::from_chars(idParsed.ptr + 1, end, size);
  if (sizeParsed.ec != std::errc() || sizeParsed.ptr != end) {
    return std::nullopt;
  }
  return std::pair(id, size);
}

// Holds the state of one pass over a file. It is good for a single read(), which moves the result
// out, and it only refers to the bytes and the id map, so both must outlive it.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, const std::map<std::string, std::int64_t>& idsByName)
      : bytes_(bytes), idsByName_(idsByName) {}

  ReadFile read() {
    if (bytes_.size() < 4 || textOf(bytes_.first(4)) != "ULG2") {
      violation("bad magic");
      return std::move(file_);
    }
    std::size_t at = 4;
    while (at < bytes_.size()) {
      if (bytes_.size() - at < 4) {
        violation("truncated frame header");
        break;
      }
      const std::uint8_t marker = bytes_[at];
      const char type = static_cast<char>(bytes_[at + 1]);
      const std::size_t length = readLittleEndian(bytes_.subspan(at + 2, 2));
      // A wrong marker or length ends the walk, because the start of the next frame can no longer
      // be known. An unknown type with a sound length is only reported, and the walk goes on.
      if (marker != 0x3E) {
        violation("frame marker is not '>'");
        break;
      }
      // The header check above guarantees at least four bytes from here, so the unsigned
      // subtraction can't wrap.
      if (bytes_.size() - at - 4 < length) {
        violation("frame body runs past the end");
        break;
      }
      frame(type, bytes_.subspan(at + 4, length));
      at += 4 + length;
    }
    if (infoFrames_ != 2) {
      violation("file has " + std::to_string(infoFrames_) + " info frames");
    }
    // Has to wait for the last frame, since a topic's payload length is known only from its data
    // frames.
    checkFieldSizes();
    return std::move(file_);
  }

 private:
  void violation(std::string text) { file_.violations.push_back(std::move(text)); }

  void order(char type) {
    static const std::string kOrder = "IFAD";
    // The position in the string is the rank, so an 'A' (2) after a 'D' (3) is reported. The
    // highest rank seen is kept, and frame() passes only these four letters, so the search always
    // finds one.
    const std::size_t rank = kOrder.find(type);
    if (rank < lastRank_) {
      violation(std::string("frame ") + type + " after a later kind");
    }
    lastRank_ = std::max(lastRank_, rank);
  }

  void frame(char type, std::span<const std::uint8_t> body) {
    switch (type) {
      case 'I':
        order(type);
        info(body);
        return;
      case 'F':
        order(type);
        format(body);
        return;
      case 'A':
        order(type);
        addTopic(body);
        return;
      case 'D':
        order(type);
        data(body);
        return;
      default:
        violation(std::string("unknown frame type ") + std::to_string(static_cast<int>(type)));
    }
  }

  void info(std::span<const std::uint8_t> body) {
    // Counted before any check, so a broken first frame still takes the first place and the next
    // one is judged as the second.
    ++infoFrames_;
    // The first byte gives the key length. Testing for an empty body first keeps both that read
    // and the size minus one valid.
    if (body.empty() || body[0] > body.size() - 1) {
      violation("info key runs past the body");
      return;
    }
    const std::string key = textOf(body.subspan(1, body[0]));
    const auto value = body.subspan(1 + body[0]);
    if (infoFrames_ == 1) {
      const std::string expectedKey = "char[" + std::to_string(value.size()) + "] sys_name";
      if (key != expectedKey) {
        violation("first info key is " + key);
      }
      file_.systemName = textOf(value);
    } else if (infoFrames_ == 2) {
      if (key != "uint64_t start_timestamp" || value.size() != 8) {
        violation("second info frame is not the start timestamp");
        return;
      }
      file_.startTimestampUs = readLittleEndian(value);
    }
  }

  void format(std::span<const std::uint8_t> body) {
    const std::string text = textOf(body);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
      violation("format without ':'");
      return;
    }
    const std::string name = text.substr(0, colon);
    // On a duplicate name the first field list stays, but the name is still added again to the
    // order below.
    if (!file_.formats.emplace(name, text.substr(colon + 1)).second) {
      violation("second format frame for " + name);
    }
    file_.formatOrder.push_back(name);
  }

  void addTopic(std::span<const std::uint8_t> body) {
    if (body.size() < 2) {
      violation("add-topic frame too short");
      return;
    }
    const std::uint64_t index = readLittleEndian(body.first(2));
    // Data frames name a topic by its position in the list, so each index must equal the number of
    // topics stored so far.
    if (index != file_.topics.size()) {
      violation("topic index " + std::to_string(index) + " out of order");
    }
    const std::string text = textOf(body.subspan(2));
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
      violation("topic without ':'");
      return;
    }
    ReadTopic topic{text.substr(0, colon), text.substr(colon + 1), std::nullopt, std::nullopt};
    if (!file_.formats.contains(topic.formatName)) {
      violation("topic " + topic.name + " names an unknown format");
    }
    // A raw name carries its id itself and wins over the map. A topic found in neither way keeps
    // an empty id, which is no violation.
    if (const auto raw = rawName(topic.name)) {
      topic.msgId = raw->first;
    } else if (const auto found = idsByName_.find(topic.name); found != idsByName_.end()) {
      topic.msgId = found->second;
    }
    file_.topics.push_back(std::move(topic));
  }

  void data(std::span<const std::uint8_t> body) {
    // The fixed part is a two-byte topic index, one mark byte and an eight-byte timestamp, 11
    // bytes in all. A body of just that length is an empty payload.
    if (body.size() < 11) {
      violation("data frame too short");
      return;
    }
    const std::uint64_t index = readLittleEndian(body.first(2));
    if (body[2] != 0x80) {
      violation("data record mark is not 0x80");
    }
    if (index >= file_.topics.size()) {
      violation("data of unknown topic " + std::to_string(index));
      return;
    }
    const auto payload = body.subspan(11);
    ReadTopic& topic = file_.topics[index];
    if (topic.payloadSize && *topic.payloadSize != payload.size()) {
      violation("topic " + std::to_string(index) + " has data of two lengths");
    }
    topic.payloadSize = payload.size();
    file_.entries.push_back(ReadEntry{static_cast<std::uint16_t>(index),
                                      readLittleEndian(body.subspan(3, 8)),
                                      {payload.begin(), payload.end()}});
  }

  // The declared fields fit the data: raw topics exactly, registered ones at most.
  void checkFieldSizes() {
    for (const ReadTopic& topic : file_.topics) {
      const auto format = file_.formats.find(topic.formatName);
      if (!topic.payloadSize || format == file_.formats.end()) {
        continue;
      }
      const auto raw = rawName(topic.name);
      if (raw && raw->second != *topic.payloadSize) {
        violation("raw topic " + topic.name + " carries " + std::to_string(*topic.payloadSize));
      }
      // A raw topic without payload still declares one padding byte, so the exact comparison below
      // would wrongly report 1 against 0.
      if (raw && *topic.payloadSize == 0) {
        if (format->second != "uint8_t padding;") {
          violation("empty raw topic without padding field");
        }
        continue;
      }
      const auto size = fieldsSize(format->second);
      if (!size) {
        violation("unreadable field list of " + topic.formatName);
      } else if (raw ? *size != *topic.payloadSize : *size > *topic.payloadSize) {
        violation("fields of " + topic.formatName + " do not fit its data");
      }
    }
  }

  std::span<const std::uint8_t> bytes_;
  const std::map<std::string, std::int64_t>& idsByName_;
  ReadFile file_;
  int infoFrames_ = 0;
  std::size_t lastRank_ = 0;
};

}  // namespace

ReadFile readUlgFile(std::span<const std::uint8_t> bytes,
                     const std::map<std::string, std::int64_t>& idsByName) {
  // The temporary Reader ends with this statement, so the map it refers to is still alive even
  // when it is the default argument.
  return Reader(bytes, idsByName).read();
}

}  // namespace ulg::testing
