/*
 * Tests the recording of link traffic and its export as a ULG file. Messages are pushed into an
 * incoming and an outgoing stream, the service buffers them within a byte budget, and an export
 * writes the buffer into a folder. The fixture supplies the clock and the folder lookups, so file
 * names and timestamps are known in advance. Exports are read back by a separate reader, which
 * reports format violations besides returning the entries. A fake scheduler carries the streams
 * and the export, so a step has taken effect once the scheduler has been run.
 */
#include "lumvane/flight_log/ulg_log_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/async/stream.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "korvesta/proto/manet/manet_protocol.h"
#include "ulg/tests/ulg_file_reader.h"

namespace lumvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kStartUs = 1'700'000'000'123'456;

// The size is taken before the payload is moved away; afterwards the vector could no longer tell
// it.
common::MessageInfo message(int id, Bytes payload) {
  const auto size = static_cast<std::int64_t>(payload.size());
  return {id, size, common::SharedBytes(std::move(payload))};
}

// The values count up from `first` and wrap from 255 to 0, so counting(3, 50) is 50, 51, 52. Bytes
// that differ from their neighbours make a shifted or cut payload visible.
Bytes counting(std::size_t size, std::uint8_t first = 1) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Null and errors of another type give an empty text, so a comparison with an expected message
// fails plainly instead of crashing.
std::string messageOf(const common::QxErrorPtr& error) {
  const auto* internal = dynamic_cast<const common::InternalError*>(error.get());
  return internal ? internal->message() : std::string();
}

// Each test gets its own temporary folder with a log file, a downloads folder and a documents
// folder. The logger is shut down in the destructor's body, which runs before the folder member is
// destroyed and its files are deleted.
class UlgLogServiceTest : public ::testing::Test {
 protected:
  UlgLogServiceTest() {
    logFile_ = dir_.filePath(QStringLiteral("test.log")).toStdString();
    common::initLogger(logFile_);
    downloads_ = dir_.filePath(QStringLiteral("Downloads"));
    documents_ = dir_.filePath(QStringLiteral("Documents"));
    QDir().mkpath(downloads_);
    QDir().mkpath(documents_);
    downloadsLookup_ = downloads_;
    documentsLookup_ = documents_;
  }
  ~UlgLogServiceTest() override { common::shutdownLogger(); }

  UlgLogService makeService(std::int64_t megabytes = 64) {
    // The three callbacks read the fixture's members when called, so a test can change the time or
    // the folders after the service was built.
    return UlgLogService(megabytes, UlgLogServiceOptions{[this] { return downloadsLookup_; },
                                                         [this] { return documentsLookup_; },
                                                         [this] { return nowUs_; }});
  }

  void startOn(UlgLogService& service) { service.start(incoming_.stream(), outgoing_.stream()); }

  // Sends on either stream, each message at its own time, and lets them arrive.
  void send(common::StreamController<common::MessageInfo>& stream, common::MessageInfo info) {
    // The clock moves on before the message is added, so the first message of a test is stamped
    // kStartUs + 1000 and no two messages sent this way share a time.
    nowUs_ += 1000;
    stream.add(std::move(info));
    scheduler_.runUntilIdle();
  }

  // Runs the scheduler until the export has finished, then takes its result out of the task.
  common::Result<QString> exportFile(UlgLogService& service) {
    auto task = service.exportToFile();
    EXPECT_TRUE(scheduler_.runUntil([&] { return task.done(); }));
    return task.takeResult();
  }

  // The exported file read back by the independent reader, which must find it sound; a test of
  // payloads shorter than their message's fixed fields says so.
  ulg::testing::ReadFile readBack(const UlgLogService& service, const QString& path,
                                  bool shortPayloads = false) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray data = file.readAll();
    const Bytes bytes(data.begin(), data.end());
    fileSize_ = bytes.size();
    // Maps topic names back to message ids, as the reader works from the names in the file. Each
    // protocol id must be in the registry, since the result of find() is used directly.
    std::map<std::string, std::int64_t> ids;
    for (const auto& [id, decoder] : korvesta::ManetProtocol::messageIdToConstructor()) {
      ids.emplace(service.registry().find(id)->name, id);
    }
    ulg::testing::ReadFile read = ulg::testing::readUlgFile(bytes, ids);
    if (shortPayloads) {
      // Drops just the complaints with this ending; other violations still fail the test.
      std::erase_if(read.violations,
                    [](const std::string& v) { return v.ends_with("do not fit its data"); });
    }
    // GoogleTest evaluates the streamed part on failure only, so front() is not reached when the
    // list is empty.
    EXPECT_TRUE(read.violations.empty()) << read.violations.front();
    return read;
  }

  // The payloads of an exported file, oldest first.
  std::vector<Bytes> exportedPayloads(UlgLogService& service, bool shortPayloads = false) {
    const auto path = exportFile(service);
    EXPECT_TRUE(path.ok());
    std::vector<Bytes> payloads;
    for (const auto& entry : readBack(service, path.value(), shortPayloads).entries) {
      payloads.push_back(entry.payload);
    }
    return payloads;
  }

  std::string log() const { return common::readWholeFile(logFile_); }

  // Declared first and so destroyed last, after the stream controllers that deliver through it.
  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::string logFile_;
  QString downloads_;
  QString documents_;
  std::optional<QString> downloadsLookup_;
  std::optional<QString> documentsLookup_;
  std::int64_t nowUs_ = kStartUs;
  std::size_t fileSize_ = 0;
  common::StreamController<common::MessageInfo> incoming_;
  common::StreamController<common::MessageInfo> outgoing_;
};

// "<id> <topic name> <field list>" rows of the hand-kept flight-log topic table.
struct TableRow {
  std::int64_t id;
  std::string name;
  std::string fields;
};

// Blank lines and lines starting with '#' are skipped. "1 heartbeat uint64_t time;" gives id 1,
// name "heartbeat" and the remainder as fields. A row that ends after its name keeps an empty
// field list, because getline() then finds nothing to read.
std::vector<TableRow> topicTable() {
  std::ifstream in(FLIGHT_LOG_FIELDS_FILE);
  EXPECT_TRUE(in.good());
  std::vector<TableRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    TableRow row;
    words >> row.id >> row.name;
    std::getline(words >> std::ws, row.fields);
    rows.push_back(row);
  }
  return rows;
}

// Compares the service's registry with the table in both size and content, so a topic missing on
// either side fails. The literal checks at the end do not go through expandArrayFields(), which
// the loop uses for its own expectation.
TEST_F(UlgLogServiceTest, RegistryHoldsTheTopicTable) {
  const UlgLogService service = makeService();
  const auto rows = topicTable();
  ASSERT_EQ(rows.size(), 69U);
  ASSERT_EQ(service.registry().topics().size(), 69U);
  std::set<std::int64_t> emptyLists;
  for (const TableRow& row : rows) {
    const ulg::TopicInfo* info = service.registry().find(row.id);
    ASSERT_NE(info, nullptr) << row.id;
    EXPECT_EQ(info->name, row.name) << row.id;
    EXPECT_EQ(info->formatName, row.name) << row.id;
    // The table may write an array as one field, while the registry holds one field per element,
    // as controls_0 to controls_3 below show.
    EXPECT_EQ(info->fields, ulg::expandArrayFields(row.fields)) << row.id;
    if (row.fields.empty()) {
      emptyLists.insert(row.id);
    }
  }
  // Thirteen topics have no fixed fields. Listing them by id catches a row whose field list was
  // lost by accident.
  EXPECT_EQ(emptyLists,
            (std::set<std::int64_t>{22, 30, 39, 53, 54, 55, 65, 241, 242, 243, 250, 252, 253}));
  // Ids below, between and above the registered ones must find nothing. Id 26 serves later tests
  // as a message without a topic.
  for (const std::int64_t outside : {0, 26, 68, 127, 256}) {
    EXPECT_EQ(service.registry().find(outside), nullptr) << outside;
  }
  EXPECT_EQ(service.registry().find(1)->fields, "uint64_t time;");
  EXPECT_EQ(service.registry().find(11)->fields,
            "int16_t controls_0;int16_t controls_1;int16_t controls_2;int16_t controls_3;");
  EXPECT_EQ(service.registry().find(66)->fields,
            "uint8_t key_0;uint8_t key_1;uint8_t key_2;uint8_t key_3;uint8_t key_4;uint8_t key_5;"
            "uint8_t key_6;uint8_t key_7;uint8_t key_8;uint8_t key_9;uint8_t key_10;"
            "uint8_t key_11;uint8_t key_12;uint8_t key_13;uint8_t key_14;uint8_t key_15;"
            "uint32_t key_id;");
}

// Six messages cover the kinds a recording meets: known, without fields, unknown and too long,
// from both directions. All six count in the buffer, five reach the file, and they keep their
// order of arrival.
TEST_F(UlgLogServiceTest, RecordsBothDirectionsAndExportsThemIntoDownloads) {
  UlgLogService service = makeService();
  EXPECT_EQ(service.maxBufferBytes(), 67108864);
  startOn(service);
  EXPECT_THAT(log(), HasSubstr("UlgLogService started (buffer: 64 MiB)"));

  send(incoming_, message(1, counting(8)));
  send(outgoing_, message(11, counting(8, 50)));
  send(incoming_, message(22, {}));              // registered, no fixed fields
  send(incoming_, message(26, counting(3)));     // outside the protocol
  send(incoming_, message(1, counting(65525)));  // too long for a data frame: counted, not written
  send(outgoing_, message(1, counting(8, 9)));
  EXPECT_EQ(service.entryCount(), 6U);
  // Each entry costs its payload plus 15 bytes: 65,552 payload bytes and 6 * 15 = 90 make 65,642.
  EXPECT_EQ(service.usedBytes(), 8 + 8 + 0 + 3 + 65525 + 8 + 6 * 15);

  // The sum is 1,700,000,987,777,777 microseconds; cut to milliseconds it is the 1700000987777 in
  // the file name.
  nowUs_ = kStartUs + 987'654'321;
  const auto [path, error] = exportFile(service);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(path->toStdString(), (downloads_ + "/rc_log_1700000987777.ulg").toStdString());
  EXPECT_EQ(std::filesystem::status(path->toStdString()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "the log holds the link's decrypted traffic";

  const auto read = readBack(service, *path);
  EXPECT_EQ(read.systemName, "KorvestaPylox");
  EXPECT_EQ(read.startTimestampUs, static_cast<std::uint64_t>(nowUs_));
  ASSERT_EQ(read.entries.size(), 5U);
  const std::vector<Bytes> payloads = {
      counting(8), counting(8, 50), {}, counting(3), counting(8, 9)};
  // kStartUs + 5000 is absent: it belonged to the message that was too long to write.
  const std::vector<std::uint64_t> stamps = {kStartUs + 1000, kStartUs + 2000, kStartUs + 3000,
                                             kStartUs + 4000, kStartUs + 6000};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(read.entries[i].payload, payloads[i]) << i;
    EXPECT_EQ(read.entries[i].timestampUs, stamps[i]) << i;
  }
  // Both id 1 messages carry the same topic index, although one came in and one went out and
  // "heartbeat" appears twice among the names below.
  EXPECT_EQ(read.entries[0].topicIndex, read.entries[4].topicIndex);
  std::vector<std::string> topics;
  for (const auto& topic : read.topics) {
    topics.push_back(topic.name);
  }
  EXPECT_EQ(topics,
            (std::vector<std::string>{"heartbeat", "vehicle_manual_control",
                                      "emergency_landing_spot_list", "raw_26_3b", "heartbeat"}));
  EXPECT_EQ(read.formats.at("emergency_landing_spot_list"), "");
  // An id without a topic is named by its id and length, here 26 and three bytes, and its data is
  // kept as a plain byte array.
  EXPECT_EQ(read.formats.at("raw_26_3b"), "uint8_t data[3];");
  // The log counts the six buffered entries, not the five that were written.
  EXPECT_THAT(log(), HasSubstr("UlgLogService: exported 6 entries → " + path->toStdString() + " (" +
                               std::to_string(fileSize_) + " bytes)"));
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files), QStringList{QFileInfo(*path).fileName()})
      << "no temporary file is left beside the export";
}

// The bytes from zeroFrom up to but not including zeroTo are expected to be zero in the record;
// equal bounds mean that nothing is changed.
struct RedactionCase {
  const char* what;
  int id;
  std::size_t size;
  std::size_t zeroFrom;
  std::size_t zeroTo;
};

// Key bytes must be missing from the recording, yet other listeners of the same stream must get
// the message whole. The service may therefore not blank the payload in place.
TEST_F(UlgLogServiceTest, KeysAreZeroedInTheRecordOnly) {
  // The short cases end inside the key or just before it, so blanking has to stop at the payload's
  // end. For the full set-up message, bytes 1 to 8 stay, sixteen zeros follow, and 25 and 26 stay.
  const std::vector<RedactionCase> cases = {
      {"media key", 66, 20, 0, 16},
      {"short media key", 66, 10, 0, 10},
      {"stream set-up", 254, 26, 8, 24},
      {"short stream set-up", 254, 10, 8, 10},
      {"stream set-up before its key", 254, 8, 0, 0},
      {"key request", 65, 20, 0, 0},
  };
  for (const RedactionCase& c : cases) {
    UlgLogService service = makeService();
    startOn(service);
    std::vector<Bytes> seenByOthers;
    // Listens to the same stream as the service and copies what it gets, to show what the rest of
    // the program would see.
    const common::Subscription other =
        incoming_.stream().listen([&](const common::MessageInfo& info) {
          seenByOthers.emplace_back(info.payload().begin(), info.payload().end());
        });
    send(incoming_, message(c.id, counting(c.size)));

    // counting() starts at 1 and the sizes stay below 255, so the original has no zero byte and
    // each zero found was put there by the service.
    Bytes expected = counting(c.size);
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(c.zeroFrom),
              expected.begin() + static_cast<std::ptrdiff_t>(c.zeroTo), 0);
    // Some payloads are cut short on purpose, so the reader's complaint about their length is
    // allowed here.
    EXPECT_EQ(exportedPayloads(service, true), std::vector<Bytes>{expected}) << c.what;
    EXPECT_EQ(seenByOthers, std::vector<Bytes>{counting(c.size)}) << c.what;
  }
}

TEST_F(UlgLogServiceTest, StartTwiceStopAndClear) {
  UlgLogService service = makeService();
  startOn(service);
  // If the first start's subscriptions stayed alive, the two messages would be recorded twice and
  // the count would be 4.
  startOn(service);
  send(incoming_, message(1, counting(8)));
  send(outgoing_, message(26, counting(4)));
  EXPECT_EQ(service.entryCount(), 2U) << "the first subscriptions were cancelled";

  service.stop();
  EXPECT_THAT(log(), HasSubstr("UlgLogService stopped"));
  send(incoming_, message(1, counting(8)));
  // Stopping ends the recording but keeps the buffer, so it can still be exported; the message
  // sent after the stop is missing.
  EXPECT_EQ(exportedPayloads(service), (std::vector<Bytes>{counting(8), counting(4)}));

  service.clear();
  EXPECT_EQ(service.entryCount(), 0U);
  EXPECT_EQ(service.usedBytes(), 0);
  const auto cleared = exportFile(service);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(readBack(service, cleared.value()).entries.empty());
  // An export without entries is still a readable file. buildUlg() must give the same size, which
  // ties the in-memory form to the written one.
  EXPECT_EQ(fileSize_, 76U);
  EXPECT_EQ(service.buildUlg().size(), 76U);
}

// The export is started but not awaited while a message is added, the buffer is cleared and
// another message follows. The file must hold the first message alone, and the buffer afterwards
// only the last, so neither may disturb the other.
TEST_F(UlgLogServiceTest, AnExportHoldsWhatWasRecordedAtItsCall) {
  UlgLogService service = makeService();
  startOn(service);
  send(incoming_, message(1, counting(8)));
  auto first = service.exportToFile();
  // Recording and clearing go on while the file is written.
  send(outgoing_, message(26, counting(4)));
  service.clear();
  send(incoming_, message(1, counting(8, 50)));
  ASSERT_TRUE(scheduler_.runUntil([&] { return first.done(); }));
  const auto path = first.takeResult();
  ASSERT_TRUE(path.ok());
  std::vector<Bytes> payloads;
  for (const auto& entry : readBack(service, path.value()).entries) {
    payloads.push_back(entry.payload);
  }
  EXPECT_EQ(payloads, std::vector<Bytes>{counting(8)});
  EXPECT_EQ(exportedPayloads(service), std::vector<Bytes>{counting(8, 50)});
}

// An error on a stream must not end the subscription: both directions are recorded again right
// after failing. Each direction has its own log text, so a reader can tell which side broke.
TEST_F(UlgLogServiceTest, StreamErrorsAreLoggedAndRecordingGoesOn) {
  UlgLogService service = makeService();
  startOn(service);
  incoming_.addError(common::InternalError::create("link broke"));
  outgoing_.addError(common::InternalError::create("send broke"));
  scheduler_.runUntilIdle();
  send(incoming_, message(1, counting(8)));
  send(outgoing_, message(1, counting(8)));
  EXPECT_EQ(service.entryCount(), 2U);
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("UlgLogService incoming stream error"));
  EXPECT_THAT(text, HasSubstr("link broke"));
  EXPECT_THAT(text, HasSubstr("UlgLogService outgoing stream error"));
  EXPECT_THAT(text, HasSubstr("send broke"));
}

TEST_F(UlgLogServiceTest, ResizingKeepsTheNewestEntriesThatFit) {
  // Entries of 60,015 bytes: 17 fit one MiB, 34 two.
  UlgLogService service = makeService(1);
  startOn(service);
  std::uint8_t sequence = 0;
  // The sequence goes on over all calls and fills the whole payload, so the first byte identifies
  // an entry. With 40 messages in total it stays far from the limit of a byte.
  const auto sendNext = [&](int count) {
    for (int i = 0; i < count; ++i) {
      send(incoming_, message(26, Bytes(60'000, ++sequence)));
    }
  };
  // Reads the kept entries through an export. When no message was sent since the last one the
  // clock has not moved, and the new file replaces the old.
  const auto keptSequence = [&] {
    std::vector<int> kept;
    for (const Bytes& payload : exportedPayloads(service)) {
      kept.push_back(payload.front());
    }
    return kept;
  };
  const auto range = [](int from, int to) {
    std::vector<int> numbers(static_cast<std::size_t>(to - from + 1));
    std::iota(numbers.begin(), numbers.end(), from);
    return numbers;
  };
  sendNext(20);
  service.updateMaxBufferSize(1);
  // Seventeen of the twenty fit, so 1 to 3 had already been pushed out.
  EXPECT_EQ(keptSequence(), range(4, 20)) << "an unchanged size keeps every entry";

  service.updateMaxBufferSize(2);
  EXPECT_EQ(service.maxBufferBytes(), 2 * 1048576);
  sendNext(20);
  // The 17 kept and 20 new entries make 37, three more than two MiB hold, so 4 to 6 go.
  EXPECT_EQ(keptSequence(), range(7, 40));

  service.updateMaxBufferSize(1);
  // Shrinking drops the oldest at once, without waiting for a new message: of 7 to 40 the last 17
  // remain.
  EXPECT_EQ(keptSequence(), range(24, 40));

  service.updateMaxBufferSize(0);
  EXPECT_EQ(service.entryCount(), 0U);
  send(incoming_, message(1, counting(8)));
  EXPECT_EQ(service.entryCount(), 0U) << "nothing fits a budget of 0";
  // Growing from 0 makes the service record again without another start().
  service.updateMaxBufferSize(1);
  send(incoming_, message(1, counting(8)));
  EXPECT_EQ(service.entryCount(), 1U);
}

// A lookup that returns nothing and one that names a missing folder are treated alike: the next
// choice is tried, and with none left the export fails with a message.
TEST_F(UlgLogServiceTest, ExportFolderFallsBackToDocuments) {
  const QString missingDownloads = dir_.filePath(QStringLiteral("gone/Downloads"));
  const QString missingDocuments = dir_.filePath(QStringLiteral("gone/Documents"));
  struct Case {
    const char* what;
    std::optional<QString> downloads;
    std::optional<QString> documents;
    std::optional<QString> expectedFolder;
  };
  const std::vector<Case> cases = {
      {"downloads", downloads_, documents_, downloads_},
      {"no downloads folder", std::nullopt, documents_, documents_},
      {"downloads folder missing", missingDownloads, documents_, documents_},
      {"neither", missingDownloads, missingDocuments, std::nullopt},
      {"no folder at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    downloadsLookup_ = c.downloads;
    documentsLookup_ = c.documents;
    UlgLogService service = makeService();
    const auto [path, error] = exportFile(service);
    if (c.expectedFolder) {
      ASSERT_EQ(error, nullptr) << c.what;
      EXPECT_EQ(QFileInfo(*path).absolutePath().toStdString(), c.expectedFolder->toStdString())
          << c.what;
      // The clock stands still in this test, so each case would use the same file name; removing
      // the file keeps one case's export from being taken for another's.
      EXPECT_TRUE(QFile::remove(*path)) << c.what;
    } else {
      ASSERT_NE(error, nullptr) << c.what;
      EXPECT_EQ(messageOf(error), "No downloads or documents folder to export the log to");
      // A failed export must not create the folder it looked for.
      EXPECT_FALSE(QDir(missingDownloads).exists()) << "no folder is made";
      EXPECT_FALSE(QDir(missingDocuments).exists());
    }
  }
}

// The name has millisecond precision. The first export is at kStartUs + 1000 and the second at
// kStartUs + 1500, both within millisecond 1700000000124. Exporting does not empty the buffer, so
// the second file holds both messages.
TEST_F(UlgLogServiceTest, ExportsOfOneMillisecondShareTheirPath) {
  UlgLogService service = makeService();
  startOn(service);
  send(incoming_, message(1, counting(8)));
  const auto first = exportFile(service);
  send(incoming_, message(1, counting(8)));
  nowUs_ -= 500;  // the same millisecond as the first export
  const auto second = exportFile(service);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().toStdString(), second.value().toStdString());
  EXPECT_EQ(readBack(service, second.value()).entries.size(), 2U) << "the second replaced it";
}

TEST_F(UlgLogServiceTest, AFailedWriteReachesTheCallerAndLeavesNoFile) {
  UlgLogService service = makeService();
  // A folder in the way of the file name makes the write fail.
  const QString blocked = downloads_ + "/rc_log_" + QString::number(kStartUs / 1000) + ".ulg";
  ASSERT_TRUE(QDir().mkpath(blocked));
  const auto [path, error] = exportFile(service);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(messageOf(error), HasSubstr(blocked.toStdString()));
  // The filter lists files and not the blocking folder, so an empty list means that no partly
  // written file was left behind.
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files), QStringList());
  EXPECT_THAT(log(), Not(HasSubstr("exported")));
}

}  // namespace
}  // namespace lumvane
