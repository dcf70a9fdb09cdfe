#include "ulg/ulog_builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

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

// Spelled out byte by byte, so that the compiler merges the bytes into one store.
template <std::size_t N>
void putLittleEndian(std::uint8_t* out, std::uint64_t value) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out[I] = static_cast<std::uint8_t>(value >> (8 * I))), ...);
  }
  (std::make_index_sequence<N>());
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

// A data frame's bytes besides the payload: frame header and record header.
constexpr auto kDataFrameHeader = static_cast<std::size_t>(ULogBuilder::kDataFrameOverhead);

// The body of an entry's data frame: record header and payload.
std::size_t dataFrameBody(const EntryView& entry) {
  return kDataFrameHeader - 4 + entry.payloadSize();
}

// Writes the frame header and record header of an entry's data frame, which the payload follows,
// to `out`; the frame must fit (fitsAFrame).
void putDataFrameHeader(std::uint8_t* out, std::uint16_t index, const EntryView& entry) {
  out[0] = kFrameMarker;
  out[1] = kDataFrame;
  putLittleEndian<2>(&out[2], dataFrameBody(entry));
  putLittleEndian<2>(&out[4], index);
  out[6] = kDataRecordMark;
  putLittleEndian<8>(&out[7], static_cast<std::uint64_t>(entry.timestampUs));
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

  void dataRecord(std::uint16_t index, const EntryView& entry) {
    std::array<std::uint8_t, kDataFrameHeader> header{};
    putDataFrameHeader(header.data(), index, entry);
    raw(header);
    raw(entry.payload);
    raw(entry.payloadRest);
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

 private:
  std::vector<std::uint8_t>& out_;
};

// The topic index of each entry, topics numbered by first occurrence.
class TopicIndex {
 public:
  // Numbers the entry's topic if it is new and there is room; false when it is left out.
  bool add(const EntryView& entry) {
    const Topic topic{entry.msgId, entry.payloadSize()};
    if (find(topic)) {
      return true;
    }
    if (topics_.size() == ULogBuilder::kMaxTopics) {
      return false;
    }
    indexOf_.emplace(topic, static_cast<std::uint16_t>(topics_.size()));
    topics_.push_back(topic);
    return true;
  }

  [[nodiscard]] std::optional<std::uint16_t> find(const EntryView& entry) {
    return find(Topic{entry.msgId, entry.payloadSize()});
  }

  [[nodiscard]] const std::vector<Topic>& topics() const noexcept { return topics_; }

 private:
  std::optional<std::uint16_t> find(const Topic& topic) {
    // Entries of one topic tend to come in runs: the last topic found saves most look-ups.
    if (lastFound_ && lastFound_->first == topic) {
      return lastFound_->second;
    }
    const auto found = indexOf_.find(topic);
    if (found == indexOf_.end()) {
      return std::nullopt;
    }
    lastFound_.emplace(topic, found->second);
    return found->second;
  }

  std::vector<Topic> topics_;
  std::unordered_map<Topic, std::uint16_t, TopicHash> indexOf_;
  std::optional<std::pair<Topic, std::uint16_t>> lastFound_;
};

// Everything of a file but its data frames, read from one visit of the entries.
struct FilePlan {
  TopicIndex topics;
  // The frames before the data: small, built in memory.
  std::vector<std::uint8_t> head;
  std::size_t fileSize = 0;
  std::size_t entriesLeftOut = 0;
};

bool fitsAFrame(const EntryView& entry) {
  return dataFrameBody(entry) <= ULogBuilder::kMaxFrameBody;
}

FilePlan planFile(const EntrySource& entries, const TopicRegistry& registry,
                  std::string_view systemName, std::int64_t startTimestampUs) {
  FilePlan plan;
  std::size_t dataBytes = 0;
  entries([&](const EntryView& entry) {
    if (!plan.topics.add(entry)) {
      ++plan.entriesLeftOut;
    } else if (fitsAFrame(entry)) {
      dataBytes += 4 + dataFrameBody(entry);
    }
  });

  VectorSink headSink(plan.head);
  FrameWriter headWriter(headSink);
  headWriter.raw(kMagic);
  headWriter.infoString("sys_name", systemName);
  headWriter.infoUint64(startTimestampUs);

  const std::vector<Topic>& topics = plan.topics.topics();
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
  plan.fileSize = plan.head.size() + dataBytes;
  return plan;
}

// Calls `write(index, entry)` for every entry that gets a data frame, oldest first.
template <typename Write>
void forEachDataFrame(const EntrySource& entries, FilePlan& plan, const Write& write) {
  entries([&](const EntryView& entry) {
    if (!fitsAFrame(entry)) {
      return;
    }
    if (const auto index = plan.topics.find(entry)) {
      write(*index, entry);
    }
  });
}

void logEntriesLeftOut(std::size_t count) {
  if (count > 0) {
    common::logError(common::lcFlight(), "ULogBuilder: topic limit of " +
                                             std::to_string(ULogBuilder::kMaxTopics) +
                                             " reached, " + std::to_string(count) +
                                             " entries of further topics left out");
  }
}

// Asks for huge pages under a large output. It is written once from start to end, and in small
// pages the page faults of its fresh memory take most of the build's time. The advice covers the
// pages the output touches, so that a mapping that starts on a huge-page boundary (where a large
// allocation usually starts, just before the output) gets huge pages from its first byte.
void adviseHugePages(const std::vector<std::uint8_t>& out) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kHugePage = std::size_t{1} << 21;
  constexpr std::uintptr_t kPage = 4096;
  if (out.capacity() < 2 * kHugePage) {
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t from = begin & ~(kPage - 1);
  // Only advice: without huge pages the build is slower, not wrong.
  static_cast<void>(
      madvise(reinterpret_cast<void*>(from), begin - from + out.capacity(), MADV_HUGEPAGE));
#else
  static_cast<void>(out);
#endif
}

EntrySource sourceOf(std::span<const LogEntry> entries) {
  return [entries](const EntryVisitor& visit) {
    for (const LogEntry& entry : entries) {
      visit(EntryView{entry.msgId(), entry.timestampUs(), entry.payload(), {}});
    }
  };
}

}  // namespace

ULogBuilder::ULogBuilder(std::string systemName) : systemName_(std::move(systemName)) {}

std::vector<std::uint8_t> ULogBuilder::build(std::span<const LogEntry> entries,
                                             const TopicRegistry& registry,
                                             std::int64_t startTimestampUs) const {
  return buildFrom(sourceOf(entries), registry, startTimestampUs);
}

common::QxErrorPtr ULogBuilder::write(std::span<const LogEntry> entries,
                                      const TopicRegistry& registry, std::int64_t startTimestampUs,
                                      ByteSink& sink) const {
  return writeFrom(sourceOf(entries), registry, startTimestampUs, sink);
}

std::vector<std::uint8_t> ULogBuilder::buildFrom(const EntrySource& entries,
                                                 const TopicRegistry& registry,
                                                 std::int64_t startTimestampUs) const {
  FilePlan plan = planFile(entries, registry, systemName_, startTimestampUs);
  std::vector<std::uint8_t> out;
  out.reserve(plan.fileSize);
  adviseHugePages(out);
  // Reserved once and written through a pointer: no growth and no call per part. The size follows
  // the writing a slice at a time rather than the whole file up front: growing a vector zeroes
  // what it adds, and zeroing a slice just before it is written stays in the cache, where zeroing
  // the whole file first would be one more pass over all of its memory.
  constexpr std::size_t kSlice = std::size_t{64} << 10;
  std::size_t written = 0;
  const auto room = [&](std::size_t bytes) {
    if (bytes > plan.fileSize - written) {
      return false;
    }
    if (written + bytes > out.size()) {
      out.resize(std::min(plan.fileSize, written + bytes + kSlice));
    }
    return true;
  };
  if (room(plan.head.size())) {
    std::copy(plan.head.begin(), plan.head.end(), out.data());
    written = plan.head.size();
  }
  forEachDataFrame(entries, plan, [&](std::uint16_t index, const EntryView& entry) {
    if (room(4 + dataFrameBody(entry))) {
      std::uint8_t* at = out.data() + written;
      putDataFrameHeader(at, index, entry);
      at += kDataFrameHeader;
      at = std::copy(entry.payload.begin(), entry.payload.end(), at);
      at = std::copy(entry.payloadRest.begin(), entry.payloadRest.end(), at);
      written = static_cast<std::size_t>(at - out.data());
    }
  });
  // Shorter only if the source did not give the same entries on every visit.
  out.resize(written);
  logEntriesLeftOut(plan.entriesLeftOut);
  return out;
}

common::QxErrorPtr ULogBuilder::writeFrom(const EntrySource& entries, const TopicRegistry& registry,
                                          std::int64_t startTimestampUs, ByteSink& sink) const {
  FilePlan plan = planFile(entries, registry, systemName_, startTimestampUs);
  sink.expectSize(plan.fileSize);
  FrameWriter writer(sink);
  writer.raw(plan.head);
  forEachDataFrame(entries, plan, [&writer](std::uint16_t index, const EntryView& entry) {
    writer.dataRecord(index, entry);
  });
  logEntriesLeftOut(plan.entriesLeftOut);
  return writer.error();
}

}  // namespace ulg
