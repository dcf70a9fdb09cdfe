/*
 * Tests the logger from recording to export: entries go into a buffer with a byte budget, an
 * export is built or streamed, and the independent file reader takes it apart again. The fixture
 * supplies an empty topic registry and a clock that tests set by hand. Most expectations rest on
 * the cost of an entry, which is its payload plus 15 bytes.
 */
#include "ulg/ulg_logger.h"

#include <gtest/gtest.h>

#include <vector>

#include "ulg/tests/ulg_file_reader.h"

namespace ulg {
namespace {

using Bytes = std::vector<std::uint8_t>;

class UlgLoggerTest : public ::testing::Test {
 protected:
  UlgLogger loggerWithBudget(std::int64_t capacity) {
    // The clock lambda reads the fixture's member at each call, so a test can move the time after
    // creating the logger. The logger must not outlive the fixture.
    return {registry_, makeLogEntryBuffer(capacity), [this] { return now_; }};
  }

  static testing::ReadFile readSound(const Bytes& file) {
    testing::ReadFile read = testing::readUlgFile(file);
    // The message is evaluated only when the check fails, so front() isn't called on an empty
    // list.
    EXPECT_TRUE(read.violations.empty()) << read.violations.front();
    return read;
  }

  // Timestamps of the entries that an export of `logger` holds.
  static std::vector<std::uint64_t> exportedTimestamps(const UlgLogger& logger) {
    const auto read = readSound(logger.buildUlg());
    std::vector<std::uint64_t> stamps;
    for (const auto& e : read.entries) {
      stamps.push_back(e.timestampUs);
    }
    return stamps;
  }

  std::shared_ptr<const TopicRegistry> registry_ = std::make_shared<const TopicRegistry>();
  std::int64_t now_ = 5'000'000;
};

TEST_F(UlgLoggerTest, EntryCostIsItsDataFrameSize) {
  const Bytes payload(25, 7);
  EXPECT_EQ(logEntryCost(LogEntry(1, 0, payload)), 40);
  EXPECT_EQ(logEntryCost(LogEntry(1, 0, {})), 15);

  UlgLogger logger = loggerWithBudget(80);
  logger.record(1, payload, 1);
  logger.record(2, payload, 2);
  EXPECT_EQ(logger.usedBytes(), 80);  // exactly full
  // The empty payload costs 15, and 80 + 15 exceeds the budget. Dropping the first entry leaves 40
  // + 15 = 55.
  logger.record(3, {}, 3);            // evicts the first
  EXPECT_EQ(logger.entryCount(), 2U);
  EXPECT_EQ(logger.usedBytes(), 55);
  EXPECT_EQ(exportedTimestamps(logger), (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(UlgLoggerTest, KeepsItsOwnCopyOfThePayload) {
  UlgLogger logger = loggerWithBudget(1000);
  Bytes datagram(1400, 0xAA);
  logger.record(1, std::span(datagram).subspan(10, 4), 1);
  std::fill(datagram.begin(), datagram.end(), 0);  // the receive buffer is reused

  const auto read = readSound(logger.buildUlg());
  ASSERT_EQ(read.entries.size(), 1U);
  EXPECT_EQ(read.entries[0].payload, Bytes(4, 0xAA));
}

TEST_F(UlgLoggerTest, ExportTakesTheClockAndASnapshot) {
  UlgLogger logger = loggerWithBudget(1000);
  logger.record(1, Bytes(3), 10);
  now_ = 7'000'000;
  const Bytes file = logger.buildUlg();
  logger.record(1, Bytes(3), 11);
  const auto read = readSound(file);
  EXPECT_EQ(read.startTimestampUs, 7'000'000U);
  EXPECT_EQ(read.entries.size(), 1U);

  // Streaming gives the same bytes, with the clock read anew.
  struct Collect : ByteSink {
    common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
      out.insert(out.end(), bytes.begin(), bytes.end());
      return nullptr;
    }
    Bytes out;
  } sink;
  EXPECT_EQ(logger.writeUlg(sink), nullptr);
  // The clock hasn't moved between the two exports, so even the start timestamps agree.
  EXPECT_EQ(sink.out, logger.buildUlg());

  logger.clear();
  EXPECT_EQ(logger.entryCount(), 0U);
  EXPECT_EQ(logger.usedBytes(), 0);
  // An export without entries is 4 bytes of magic and two info frames of 35 and 37 bytes.
  EXPECT_EQ(logger.buildUlg().size(), 76U);
}

// The built file is written through its own path: it must match the streamed one byte for byte,
// with payloads split by the ring's end, several topics and a file large enough for huge pages.
TEST_F(UlgLoggerTest, BuiltFileIsTheStreamedFile) {
  struct Case {
    const char* name;
    std::int64_t budget;
    std::size_t entries;
    std::size_t largestPayload;
  };
  // Both cases overflow their budget. In the second, payloads average 99.5 bytes, so 60,000
  // entries cost 6,870,000 bytes against a budget of 6,291,456.
  const Case cases[] = {
      {"small ring, wrapped many times", 1000, 500, 90},
      {"several megabytes", 6 << 20, 60'000, 200},
  };
  struct Collect : ByteSink {
    common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
      out.insert(out.end(), bytes.begin(), bytes.end());
      return nullptr;
    }
    Bytes out;
  };
  for (const auto& c : cases) {
    UlgLogger logger = loggerWithBudget(c.budget);
    for (std::size_t i = 0; i < c.entries; ++i) {
      Bytes payload(i * 7 % c.largestPayload);
      for (std::size_t b = 0; b < payload.size(); ++b) {
        // The contents shift with the entry and the position, so bytes copied from the wrong place
        // show up in the comparison.
        payload[b] = static_cast<std::uint8_t>(i + b);
      }
      logger.record(static_cast<std::int64_t>(i % 5), payload, static_cast<std::int64_t>(i));
    }
    const Bytes built = logger.buildUlg();
    Collect sink;
    ASSERT_EQ(logger.writeUlg(sink), nullptr) << c.name;
    EXPECT_EQ(built, sink.out) << c.name;
    EXPECT_EQ(readSound(built).entries.size(), logger.entryCount()) << c.name;
  }
}

TEST_F(UlgLoggerTest, ReplacingTheBufferKeepsTheNewestThatFit) {
  struct Case {
    const char* name;
    std::int64_t newCapacity;
    std::vector<std::uint64_t> kept;
  };
  // Four entries of cost 20 fill the old budget of 80. A new budget of 45 holds two of them (40),
  // as a third would need 60, and the newest two must be the ones that stay.
  const Case cases[] = {
      {"larger keeps all in order", 1000, {1, 2, 3, 4}},
      {"same size keeps all", 80, {1, 2, 3, 4}},
      {"smaller keeps the newest", 45, {3, 4}},
      {"zero empties it", 0, {}},
  };
  for (const auto& c : cases) {
    UlgLogger logger = loggerWithBudget(80);
    for (std::int64_t stamp = 1; stamp <= 4; ++stamp) {
      logger.record(1, Bytes(5), stamp);  // cost 20 each
    }
    logger.replaceBuffer(makeLogEntryBuffer(c.newCapacity));
    EXPECT_EQ(logger.capacityBytes(), c.newCapacity) << c.name;
    EXPECT_EQ(exportedTimestamps(logger), c.kept) << c.name;
    EXPECT_EQ(logger.usedBytes(), static_cast<std::int64_t>(c.kept.size()) * 20) << c.name;
  }
}

TEST_F(UlgLoggerTest, ZeroBudgetRecordsNothing) {
  UlgLogger logger = loggerWithBudget(0);
  // Even an empty payload costs 15 bytes, so it doesn't fit a budget of zero.
  logger.record(1, {}, 1);
  logger.record(2, Bytes(100), 2);
  EXPECT_EQ(logger.entryCount(), 0U);
  EXPECT_EQ(logger.buildUlg().size(), 76U);
}

}  // namespace
}  // namespace ulg
