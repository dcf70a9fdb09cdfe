#include "ulg/ulog_builder.h"

#include <array>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/logger/logger.h"

namespace ulg {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 4> kMagic = {0x55, 0x4C, 0x47, 0x32};  // "ULG2"
constexpr std::uint8_t kFrameMarker = 0x3E;                               // ">"
constexpr std::uint8_t kInfoFrame = 0x49;                                 // "I"
constexpr std::uint8_t kFormatFrame = 0x46;                               // "F"
constexpr std::uint8_t kAddTopicFrame = 0x41;                             // "A"
constexpr std::uint8_t kDataFrame = 0x44;                                 // "D"
// The fixed byte between the topic index and the timestamp of every data record.
constexpr std::uint8_t kDataRecordMark = 0x80;
constexpr std::string_view kStartTimestampKey = "uint64_t start_timestamp";

Bytes bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <std::size_t N>
void putLittleEndian(std::uint8_t* out, std::uint64_t value) {
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

struct Topic {
  std::int64_t msgId;
  std::size_t payloadSize;

  bool operator==(const Topic&) const = default;
};

struct TopicHash {
  std::size_t operator()(const Topic& topic) const noexcept {
    // Multiplying by an odd constant spreads the small ids over the whole word before the sizes
    // are mixed in.
    return std::hash<std::uint64_t>()(
        static_cast<std::uint64_t>(topic.msgId) * 0x9E3779B97F4A7C15ULL ^ topic.payloadSize);
  }
};

// The format and topic name of a message id's topic, registered or synthetic.
struct TopicTexts {
  std::string formatName;
  std::string topicName;
  std::string fields;
};

TopicTexts textsOf(const Topic& topic, const TopicRegistry& registry) {
  if (const TopicInfo* info = registry.find(topic.msgId)) {
    return {info->formatName, info->name, info->fields};
  }
  const std::string size = std::to_string(topic.payloadSize);
  std::string raw = "raw_" + std::to_string(topic.msgId) + "_" + size + "b";
  std::string fields = topic.payloadSize > 0 ? "uint8_t data[" + size + "];" : "uint8_t padding;";
  return {raw, raw, std::move(fields)};
}

// Frames out to a sink; after the sink's first error nothing more is written.
class FrameWriter {
 public:
  explicit FrameWriter(ByteSink& sink) : sink_(sink) {}

  [[nodiscard]] const common::QxErrorPtr& error() const noexcept { return error_; }

  void raw(Bytes bytes) {
    if (!error_ && !bytes.empty()) {
      error_ = sink_.write(bytes);
    }
  }

  // A frame whose body is the parts back to back; nothing at all when the body is too long.
  void frame(std::uint8_t type, std::initializer_list<Bytes> body) {
    std::size_t length = 0;
    for (const Bytes part : body) {
      length += part.size();
    }
    if (length > ULogBuilder::kMaxFrameBody) {
      return;
    }
    std::array<std::uint8_t, 4> header = {kFrameMarker, type};
    putLittleEndian<2>(&header[2], length);
    raw(header);
    for (const Bytes part : body) {
      raw(part);
    }
  }

  void infoString(std::string_view name, std::string_view value) {
    const std::string key = "char[" + std::to_string(value.size()) + "] " + std::string(name);
    if (key.size() > 0xFF) {
      return;
    }
    const std::array<std::uint8_t, 1> keyLength = {static_cast<std::uint8_t>(key.size())};
    frame(kInfoFrame, {keyLength, bytesOf(key), bytesOf(value)});
  }

  void infoUint64(std::int64_t value) {
    const std::array<std::uint8_t, 1> keyLength = {
        static_cast<std::uint8_t>(kStartTimestampKey.size())};
    std::array<std::uint8_t, 8> encoded{};
    putLittleEndian<8>(encoded.data(), static_cast<std::uint64_t>(value));
    frame(kInfoFrame, {keyLength, bytesOf(kStartTimestampKey), encoded});
  }

  void format(std::string_view formatName, std::string_view fields) {
    frame(kFormatFrame, {bytesOf(formatName), bytesOf(":"), bytesOf(fields)});
  }

  void topicRecord(std::uint16_t index, std::string_view topicName, std::string_view formatName) {
    std::array<std::uint8_t, 2> encoded{};
    putLittleEndian<2>(encoded.data(), index);
    frame(kAddTopicFrame, {encoded, bytesOf(topicName), bytesOf(":"), bytesOf(formatName)});
  }

  void dataRecord(std::uint16_t index, std::int64_t timestampUs, Bytes payload) {
    std::array<std::uint8_t, 11> header{};
    putLittleEndian<2>(header.data(), index);
    header[2] = kDataRecordMark;
    putLittleEndian<8>(&header[3], static_cast<std::uint64_t>(timestampUs));
    frame(kDataFrame, {header, payload});
  }

 private:
  ByteSink& sink_;
  common::QxErrorPtr error_;
};

class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return nullptr;
  }
  void expectSize(std::size_t bytes) override { out_.reserve(out_.size() + bytes); }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

ULogBuilder::ULogBuilder(std::string systemName) : systemName_(std::move(systemName)) {}

std::vector<std::uint8_t> ULogBuilder::build(std::span<const LogEntry> entries,
                                             const TopicRegistry& registry,
                                             std::int64_t startTimestampUs) const {
  std::vector<std::uint8_t> out;
  VectorSink sink(out);
  static_cast<void>(write(entries, registry, startTimestampUs, sink));
  return out;
}

common::QxErrorPtr ULogBuilder::write(std::span<const LogEntry> entries,
                                      const TopicRegistry& registry, std::int64_t startTimestampUs,
                                      ByteSink& sink) const {
  std::vector<Topic> topics;
  std::unordered_map<Topic, std::uint16_t, TopicHash> indexOf;
  std::size_t entriesLeftOut = 0;
  for (const LogEntry& entry : entries) {
    const Topic topic{entry.msgId(), entry.payloadSize()};
    if (indexOf.contains(topic)) {
      continue;
    }
    if (topics.size() == kMaxTopics) {
      ++entriesLeftOut;
      continue;
    }
    indexOf.emplace(topic, static_cast<std::uint16_t>(topics.size()));
    topics.push_back(topic);
  }

  // The frames before the data are small: built first in memory, they give the file's length.
  std::vector<std::uint8_t> head;
  VectorSink headSink(head);
  FrameWriter headWriter(headSink);
  headWriter.raw(kMagic);
  headWriter.infoString("sys_name", systemName_);
  headWriter.infoUint64(startTimestampUs);

  std::vector<TopicTexts> texts;
  texts.reserve(topics.size());
  std::unordered_set<std::string> formatsWritten;
  for (const Topic& topic : topics) {
    texts.push_back(textsOf(topic, registry));
    const TopicTexts& topicTexts = texts.back();
    if (formatsWritten.insert(topicTexts.formatName).second) {
      headWriter.format(topicTexts.formatName, topicTexts.fields);
    }
  }
  for (std::size_t index = 0; index < topics.size(); ++index) {
    headWriter.topicRecord(static_cast<std::uint16_t>(index), texts[index].topicName,
                           texts[index].formatName);
  }

  std::size_t fileSize = head.size();
  for (const LogEntry& entry : entries) {
    const std::size_t body = static_cast<std::size_t>(kDataFrameOverhead) - 4 + entry.payloadSize();
    if (body <= kMaxFrameBody && indexOf.contains(Topic{entry.msgId(), entry.payloadSize()})) {
      fileSize += 4 + body;
    }
  }
  sink.expectSize(fileSize);
  FrameWriter writer(sink);
  writer.raw(head);
  for (const LogEntry& entry : entries) {
    const auto found = indexOf.find(Topic{entry.msgId(), entry.payloadSize()});
    if (found != indexOf.end()) {
      writer.dataRecord(found->second, entry.timestampUs(), entry.payload());
    }
  }

  if (entriesLeftOut > 0) {
    common::logError("ULogBuilder: topic limit of " + std::to_string(kMaxTopics) + " reached, " +
                     std::to_string(entriesLeftOut) + " entries of further topics left out");
  }
  return writer.error();
}

}  // namespace ulg
