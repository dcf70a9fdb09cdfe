/*
 * Tests the builder that turns log entries into a flight-log file, in memory or through a sink.
 * Most tests build a file from a small sample registry, read it back with the independent reader
 * and compare topics, formats and entries with the input. One test spells out the smallest file
 * byte by byte, and another damages a good file to prove that the reader notices. The rest cover
 * the limits on frame size and topic count, and a sink that fails midway.
 */
#include "ulg/ulog_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/logger/logger.h"
#include "ulg/tests/ulg_file_reader.h"

namespace ulg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::readUlgFile;

constexpr std::int64_t kStart = 1'700'000'000'123'456;

LogEntry entry(std::int64_t msgId, std::int64_t timestampUs, std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The bytes depend on the id and the position, so a payload stored under a neighbouring id or
    // shifted by a byte is noticed.
    payload[i] = static_cast<std::uint8_t>(msgId * 31 + static_cast<std::int64_t>(i));
  }
  return {msgId, timestampUs, payload};
}

TopicRegistry sampleRegistry() {
  TopicRegistry registry;
  registry.add(1, {"heartbeat", "heartbeat", "uint64_t time;"});
  registry.add(5, {"vehicle_status", "vehicle_status", "uint16_t bat_v;int16_t bat_c;"});
  registry.add(22, {"emergency_landing_spot_list", "emergency_landing_spot_list", ""});
  return registry;
}

// Must list the same names and ids as sampleRegistry(). The file holds no ids for registered
// topics, so the reader takes them from here and readBack() compares them with the entries.
const std::map<std::string, std::int64_t> kIdsByName = {
    {"heartbeat", 1}, {"vehicle_status", 5}, {"emergency_landing_spot_list", 22}};

void appendText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void appendLittleEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    // Sends the lowest byte first, so 31 in two bytes becomes 1F 00.
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// Reads `file` back, expects it sound, and expects its data frames to be exactly `written`.
testing::ReadFile readBack(const Bytes& file, const std::vector<LogEntry>& written) {
  testing::ReadFile read = readUlgFile(file, kIdsByName);
  EXPECT_TRUE(read.violations.empty()) << read.violations.front();
  EXPECT_EQ(read.systemName, "KorvestaPylox");
  EXPECT_EQ(read.startTimestampUs, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(read.entries.size(), written.size());
  // Adds up the size that the file must have, starting from the magic and info frames. Each frame
  // has a 4-byte header; a topic adds a 2-byte index (6), a data frame 11 fixed bytes (15), and
  // formats and topics one colon each. Bytes that the reader passed over would show as a
  // difference.
  std::size_t expectedSize = 76;
  for (const auto& [name, fields] : read.formats) {
    expectedSize += 4 + name.size() + 1 + fields.size();
  }
  for (const auto& topic : read.topics) {
    expectedSize += 6 + topic.name.size() + 1 + topic.formatName.size();
  }
  // Stops at the shorter list, so a wrong entry count is reported above without reading past the
  // end here.
  for (std::size_t i = 0; i < std::min(read.entries.size(), written.size()); ++i) {
    const auto& got = read.entries[i];
    const auto& topic = read.topics[got.topicIndex];
    EXPECT_EQ(topic.msgId, written[i].msgId()) << i;
    EXPECT_EQ(got.timestampUs, static_cast<std::uint64_t>(written[i].timestampUs())) << i;
    EXPECT_TRUE(std::equal(got.payload.begin(), got.payload.end(), written[i].payload().begin(),
                           written[i].payload().end()))
        << i;
    expectedSize += 15 + got.payload.size();
  }
  EXPECT_EQ(file.size(), expectedSize);
  return read;
}

TEST(ULogBuilder, EmptyFileIsMagicAndTwoInfoFrames) {
  Bytes expected;
  appendText(expected, "ULG2");
  appendText(expected, ">I");
  // The body is one key length byte, 17 bytes of key and 13 of value.
  appendLittleEndian(expected, 31, 2);
  expected.push_back(17);
  appendText(expected, "char[13] sys_name");
  appendText(expected, "KorvestaPylox");
  appendText(expected, ">I");
  // One key length byte, 24 bytes of key and the 8-byte timestamp make 33.
  appendLittleEndian(expected, 33, 2);
  expected.push_back(24);
  appendText(expected, "uint64_t start_timestamp");
  appendLittleEndian(expected, static_cast<std::uint64_t>(kStart), 8);

  const Bytes file = ULogBuilder().build({}, sampleRegistry(), kStart);
  EXPECT_EQ(file.size(), 76U);
  EXPECT_EQ(file, expected);
  readBack(file, {});
}

TEST(ULogBuilder, TopicsArePairsOfIdAndPayloadLength) {
  const std::vector<LogEntry> entries = {entry(5, 100, 10), entry(5, 101, 12), entry(1, 102, 8),
                                         entry(5, 103, 10), entry(5, 104, 12)};
  const Bytes file = ULogBuilder().build(entries, sampleRegistry(), kStart);
  const auto read = readBack(file, entries);

  ASSERT_EQ(read.topics.size(), 3U);
  EXPECT_EQ(read.topics[0].name, "vehicle_status");
  EXPECT_EQ(read.topics[1].name, "vehicle_status");  // same text, told apart by index
  EXPECT_EQ(read.topics[0].payloadSize, 10U);
  EXPECT_EQ(read.topics[1].payloadSize, 12U);
  EXPECT_EQ(read.topics[2].name, "heartbeat");
  // The two topics of id 5 share one format, so three topics need only two format frames, in order
  // of first use.
  EXPECT_EQ(read.formatOrder, (std::vector<std::string>{"vehicle_status", "heartbeat"}));
  EXPECT_EQ(read.formats.at("heartbeat"), "uint64_t time;");
  std::vector<std::uint16_t> indices;
  for (const auto& e : read.entries) {
    indices.push_back(e.topicIndex);
  }
  EXPECT_EQ(indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 1}));
}

TEST(ULogBuilder, UnregisteredIdsGetRawTopics) {
  // Id 7 appears with two lengths and gets a raw topic for each. Id 22 is registered, so it keeps
  // its name although its field list is empty; the reader accepts 0 declared bytes for 3 of
  // payload.
  const std::vector<LogEntry> entries = {entry(7, 1, 12), entry(7, 2, 0), entry(8, 3, 12),
                                         entry(22, 4, 3), entry(-2, -5, 1)};
  const Bytes file = ULogBuilder().build(entries, sampleRegistry(), kStart);
  const auto read = readBack(file, entries);

  EXPECT_EQ(read.formatOrder,
            (std::vector<std::string>{"raw_7_12b", "raw_7_0b", "raw_8_12b",
                                      "emergency_landing_spot_list", "raw_-2_1b"}));
  EXPECT_EQ(read.formats.at("raw_7_12b"), "uint8_t data[12];");
  EXPECT_EQ(read.formats.at("raw_7_0b"), "uint8_t padding;");
  EXPECT_EQ(read.formats.at("emergency_landing_spot_list"), "");
  EXPECT_EQ(read.topics[0].formatName, "raw_7_12b");
  // A negative timestamp keeps its bit pattern.
  EXPECT_EQ(read.entries.back().timestampUs, static_cast<std::uint64_t>(-5));
}

TEST(ULogBuilder, DataFramesOverTheBodyLimitAreLeftOut) {
  // The 16-bit frame length allows a body of 65535 bytes, of which 11 are the fixed part, so the
  // largest payload is 65524.
  constexpr std::size_t kLargest = 65535 - 11;
  const std::vector<LogEntry> entries = {entry(9, 1, kLargest), entry(10, 2, kLargest + 1),
                                         entry(1, 3, 8), entry(10, 4, kLargest + 1)};
  const Bytes file = ULogBuilder().build(entries, sampleRegistry(), kStart);
  const auto read = readBack(file, {entries[0], entries[2]});

  ASSERT_EQ(read.topics.size(), 3U);
  EXPECT_EQ(read.topics[1].name, "raw_10_65525b");  // the topic stays without data
  EXPECT_FALSE(read.topics[1].payloadSize);
  EXPECT_EQ(read.topics[0].payloadSize, kLargest);
}

TEST(ULogBuilder, EntriesBeyondTheTopicLimitAreDroppedWithOneLogLine) {
  // 256 ids x 257 lengths make more topics than a 16-bit index can number.
  std::vector<LogEntry> entries;
  // Goes through all 256 ids before the payload grows by a byte, which keeps the many payloads
  // short. Each pair of id and length is new, so the list needs two topics more than the limit.
  for (std::size_t size = 0; entries.size() < ULogBuilder::kMaxTopics + 2; ++size) {
    for (std::int64_t id = 0; id < 256 && entries.size() < ULogBuilder::kMaxTopics + 2; ++id) {
      entries.push_back(entry(id + 1000, 0, size));
    }
  }
  entries.push_back(entries.front());  // a known topic after the limit is still written

  common::initLogger("");
  ::testing::internal::CaptureStdout();
  const Bytes file = ULogBuilder().build(entries, sampleRegistry(), kStart);
  const std::string log = ::testing::internal::GetCapturedStdout();
  common::shutdownLogger();

  // The two entries just past the limit are left out of the expectation, and the repeated first
  // entry is added back.
  std::vector<LogEntry> written(entries.begin(), entries.begin() + ULogBuilder::kMaxTopics);
  written.push_back(entries.back());
  const auto read = readBack(file, written);
  EXPECT_EQ(read.topics.size(), ULogBuilder::kMaxTopics);
  EXPECT_EQ(read.entries.back().topicIndex, 0);
  // Both dropped entries must share a single line that gives their number.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("2 entries"), std::string::npos) << log;
}

// The reader is the oracle of these tests: each break of the format must show.
TEST(ULogBuilder, ReaderFindsBrokenFiles) {
  const std::vector<LogEntry> entries = {entry(5, 1, 4), entry(7, 2, 3)};
  const Bytes good = ULogBuilder().build(entries, sampleRegistry(), kStart);
  // No id map is passed, so registered topics are read without an id, which the reader doesn't
  // count as a violation.
  ASSERT_TRUE(readUlgFile(good).violations.empty());
  // Offsets in `good`: 76 info, then F "vehicle_status:..." and F "raw_7_3b:...", two A, two D.
  const std::size_t firstFormat = 76;
  // The last frame belongs to the entry with 3 payload bytes and so takes 15 + 3. From its start,
  // offset 4 is the topic index and offset 6 the record mark, which the cases below overwrite.
  const std::size_t lastData = good.size() - 15 - 3;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> corrupt;
  };
  const Case cases[] = {
      {"magic", [](Bytes& f) { f[3] = '3'; }},
      {"truncated", [](Bytes& f) { f.pop_back(); }},
      {"marker", [&](Bytes& f) { f[firstFormat] = '<'; }},
      {"frame type", [&](Bytes& f) { f[firstFormat + 1] = 'X'; }},
      {"data mark", [&](Bytes& f) { f[lastData + 6] = 0x81; }},
      {"data topic index", [&](Bytes& f) { f[lastData + 4] = 9; }},
      {"data length of its topic",
       [&](Bytes& f) {
         // A copy of the last data frame one payload byte short.
         Bytes shorter(f.begin() + static_cast<std::ptrdiff_t>(lastData), f.end() - 1);
         // The intact body has 11 + 3 = 14 bytes. Lowering the length to 13 keeps the frame itself
         // well formed, so only the payload length of the topic is wrong.
         shorter[2] = 13;
         f.insert(f.end(), shorter.begin(), shorter.end());
       }},
      {"info after data",
       [](Bytes& f) {
         // Bytes 4 to 38 are the whole first info frame. Its copy at the end breaks the frame
         // order and also makes a third info frame.
         const Bytes info(f.begin() + 4, f.begin() + 39);
         f.insert(f.end(), info.begin(), info.end());
       }},
      {"second info key", [](Bytes& f) { f[4 + 35 + 5] = 'x'; }},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so no violation can come from an earlier case.
    Bytes broken = good;
    c.corrupt(broken);
    EXPECT_FALSE(readUlgFile(broken).violations.empty()) << c.name;
  }
}

// A sink that collects what it is given for a set number of writes and then refuses each further
// one. It counts the refusals, which shows whether the builder kept writing after the first error.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(int writesBeforeFailure) : left_(writesBeforeFailure) {}
  common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
    if (left_-- <= 0) {
      ++failures_;
      return common::InternalError::create("disk full");
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return nullptr;
  }
  Bytes out;
  int failures_ = 0;

 private:
  int left_;
};

TEST(ULogBuilder, StreamsToASinkAndStopsAtItsFirstError) {
  const std::vector<LogEntry> entries = {entry(5, 1, 10), entry(7, 2, 3)};
  const ULogBuilder builder;

  FailingSink whole(1000);
  EXPECT_EQ(builder.write(entries, sampleRegistry(), kStart, whole), nullptr);
  EXPECT_EQ(whole.out, builder.build(entries, sampleRegistry(), kStart));

  // Three writes succeed and the fourth fails, so the file must need more than three for this test
  // to hold.
  FailingSink broken(3);
  const auto error = builder.write(entries, sampleRegistry(), kStart, broken);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->format().find("disk full"), std::string::npos);
  // One refusal means that the builder made no further write after the error.
  EXPECT_EQ(broken.failures_, 1);
  EXPECT_LT(broken.out.size(), whole.out.size());
}

}  // namespace
}  // namespace ulg
