#include "ulg/log_entry_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "ulg/ulg_logger.h"

namespace ulg {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expected {
  std::int64_t msgId;
  std::int64_t timestampUs;
  Bytes payload;
};

void expectHolds(const LogEntryBuffer& buffer, const std::deque<Expected>& model) {
  const std::vector<LogEntry> entries = buffer.snapshot();
  ASSERT_EQ(entries.size(), model.size());
  ASSERT_EQ(buffer.entryCount(), model.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].msgId(), model[i].msgId) << i;
    EXPECT_EQ(entries[i].timestampUs(), model[i].timestampUs) << i;
    EXPECT_EQ(Bytes(entries[i].payload().begin(), entries[i].payload().end()), model[i].payload)
        << i;
  }
}

// Entries of every size, odd message ids and extreme timestamps, pushed through many wraps of the
// ring, read back exactly as a plain queue under the same budget keeps them.
TEST(LogEntryBuffer, KeepsWhatAQueueUnderTheSameBudgetKeeps) {
  for (const std::int64_t budget :
       {std::int64_t{0}, std::int64_t{15}, std::int64_t{100}, std::int64_t{4096}}) {
    SCOPED_TRACE(budget);
    LogEntryBuffer buffer = makeLogEntryBuffer(budget);
    std::deque<Expected> model;
    std::int64_t used = 0;
    for (int i = 0; i < 3000; ++i) {
      const auto size = static_cast<std::size_t>((i * 7919) % 211);
      Bytes payload(size);
      for (std::size_t b = 0; b < size; ++b) {
        payload[b] = static_cast<std::uint8_t>(i + static_cast<int>(b));
      }
      // Ids and stamps beyond what a record header holds in its cost grow the ring past the
      // budget instead of losing entries.
      const std::int64_t msgId = i % 50 == 0 ? std::numeric_limits<std::int64_t>::min() : i % 300;
      const std::int64_t stamp = i % 3 == 0 ? -i : std::numeric_limits<std::int64_t>::max() - i;
      buffer.push(LogEntry(msgId, stamp, payload));

      const auto cost = static_cast<std::int64_t>(size) + 15;
      while (!model.empty() && cost > budget - used) {
        used -= static_cast<std::int64_t>(model.front().payload.size()) + 15;
        model.pop_front();
      }
      if (cost <= budget) {
        model.push_back({msgId, stamp, payload});
        used += cost;
      }
      ASSERT_EQ(buffer.usedBytes(), used) << i;
      if (i % 97 == 0) {
        expectHolds(buffer, model);
      }
    }
    expectHolds(buffer, model);

    buffer.clear();
    EXPECT_EQ(buffer.usedBytes(), 0);
    expectHolds(buffer, {});
    buffer.push(LogEntry(1, 2, Bytes{3}));
    expectHolds(buffer,
                budget >= 16 ? std::deque<Expected>{{1, 2, Bytes{3}}} : std::deque<Expected>{});
  }
}

TEST(LogEntryBuffer, UsesTheGivenCostFunction) {
  // Every entry costs 40 whatever its length: two fit a budget of 100.
  LogEntryBuffer buffer(100, [](const LogEntry&) { return std::int64_t{40}; });
  for (int i = 0; i < 5; ++i) {
    buffer.push(LogEntry(i, i, Bytes(static_cast<std::size_t>(i * 30))));
  }
  EXPECT_EQ(buffer.usedBytes(), 80);
  const auto entries = buffer.snapshot();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].msgId(), 3);
  EXPECT_EQ(entries[1].payloadSize(), 120U);
}

}  // namespace
}  // namespace ulg
