#include "ulg/log_entry_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <thread>
#include <vector>

#include "ulg/ulg_logger.h"

namespace ulg {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expected {
  std::int64_t msgId;
  std::int64_t timestampUs;
  Bytes payload;
  friend bool operator==(const Expected&, const Expected&) = default;
};

// The entries as read in place by a buffer or a frozen copy of one.
template <typename Source>
std::vector<Expected> readInPlace(const Source& source) {
  std::vector<Expected> read;
  source.forEach([&](const EntryView& view) {
    Bytes payload(view.payload.begin(), view.payload.end());
    payload.insert(payload.end(), view.payloadRest.begin(), view.payloadRest.end());
    read.push_back({view.msgId, view.timestampUs, std::move(payload)});
  });
  return read;
}

// A plain queue under the logger's costs, which the buffer must match.
struct QueueModel {
  explicit QueueModel(std::int64_t budgetBytes) : budget(budgetBytes) {}

  std::int64_t budget;
  std::int64_t used = 0;
  std::deque<Expected> entries;

  void push(Expected entry) {
    const auto cost = static_cast<std::int64_t>(entry.payload.size()) + 15;
    while (!entries.empty() && cost > budget - used) {
      used -= static_cast<std::int64_t>(entries.front().payload.size()) + 15;
      entries.pop_front();
    }
    if (cost <= budget) {
      used += cost;
      entries.push_back(std::move(entry));
    }
  }
};

// Both ways of reading the buffer: copies, and views in place (a payload may wrap the ring).
void expectHolds(const LogEntryBuffer& buffer, const std::deque<Expected>& model) {
  std::size_t visited = 0;
  buffer.forEach([&](const EntryView& view) {
    ASSERT_LT(visited, model.size());
    const Expected& expected = model[visited++];
    Bytes payload(view.payload.begin(), view.payload.end());
    payload.insert(payload.end(), view.payloadRest.begin(), view.payloadRest.end());
    EXPECT_EQ(view.msgId, expected.msgId);
    EXPECT_EQ(view.timestampUs, expected.timestampUs);
    EXPECT_EQ(payload, expected.payload);
    EXPECT_EQ(view.payloadSize(), expected.payload.size());
  });
  EXPECT_EQ(visited, model.size());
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
    QueueModel model(budget);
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
      model.push({msgId, stamp, payload});
      ASSERT_EQ(buffer.usedBytes(), model.used) << i;
      if (i % 97 == 0) {
        expectHolds(buffer, model.entries);
      }
    }
    expectHolds(buffer, model.entries);

    buffer.clear();
    EXPECT_EQ(buffer.usedBytes(), 0);
    expectHolds(buffer, {});
    buffer.push(LogEntry(1, 2, Bytes{3}));
    expectHolds(buffer,
                budget >= 16 ? std::deque<Expected>{{1, 2, Bytes{3}}} : std::deque<Expected>{});
  }
}

// A ring of several blocks: payloads cross block ends, one outgrows a block, and a frozen copy read
// on another thread keeps its entries while the buffer overwrites the blocks it holds.
TEST(LogEntryBuffer, AFrozenCopyKeepsItsEntriesWhileTheBufferGoesOn) {
  const auto budget = static_cast<std::int64_t>(3 * LogEntryBuffer::kBlockBytes + 1000);
  LogEntryBuffer buffer = makeLogEntryBuffer(budget);
  QueueModel model(budget);
  const std::size_t sizes[] = {0, 1, 4000, 70001, LogEntryBuffer::kBlockBytes + 5000, 333};
  const auto push = [&](int i) {
    Bytes payload(sizes[static_cast<std::size_t>(i) % std::size(sizes)]);
    for (std::size_t b = 0; b < payload.size(); b += 997) {
      payload[b] = static_cast<std::uint8_t>(i + static_cast<int>(b));
    }
    buffer.push(LogEntry(i, i * 10, payload));
    model.push({i, i * 10, std::move(payload)});
  };
  int next = 0;
  for (; next < 40; ++next) {
    push(next);
  }
  ASSERT_EQ(readInPlace(buffer), std::vector<Expected>(model.entries.begin(), model.entries.end()));

  const std::vector<Expected> frozenModel(model.entries.begin(), model.entries.end());
  const FrozenLogEntries frozen = buffer.freeze();
  EXPECT_EQ(frozen.entryCount(), frozenModel.size());
  std::vector<Expected> readElsewhere;
  std::thread reader([&] { readElsewhere = readInPlace(frozen); });
  for (const int end = next + 120; next < end; ++next) {
    push(next);
  }
  reader.join();
  EXPECT_EQ(readElsewhere, frozenModel);
  EXPECT_EQ(readInPlace(frozen), frozenModel);
  expectHolds(buffer, model.entries);

  buffer.clear();
  model = QueueModel(budget);
  push(next);
  EXPECT_EQ(readInPlace(frozen), frozenModel) << "a clear writes into blocks of its own";
  expectHolds(buffer, model.entries);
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
