/*
 * Checks that nonces saved from a link filter and a video filter come back after a restart. The
 * fixture fills two filters, writes them through one NonceMemoryFile and loads them through a
 * fresh one, so what the tests see has gone through the file on disk. A loaded nonce that is still
 * remembered answers `seen` when admitted again, and a forgotten or foreign one answers
 * `admitted`. The tests pass their own times around kNow, so ages come out the same on each run.
 * Log text is compared too, since a discarded file must leave one warning and a good or absent
 * file none.
 */
#include "lumvane/drone_session/nonce_memory_file.h"

#include <QFile>

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testing/log_file.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using Nonce = std::array<std::uint8_t, pylox::kGcmNonceSize>;
using testing::HasSubstr;

const common::WallTime kNow{std::chrono::hours(24 * 365 * 56)};
const std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::array<std::uint8_t, 16> kOtherKey{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr std::uint32_t kDrone = 0x0A000002;

// The first byte tells the two streams apart and the rest repeats the value: nonceOf(2, 1) is 1
// followed by 2s, while nonceOf(2, 0) is 0 followed by 2s.
Nonce nonceOf(std::uint8_t value, std::uint8_t stream) {
  Nonce nonce{};
  nonce.fill(value);
  nonce[0] = stream;
  return nonce;
}

class NonceMemoryFileTest : public testing_support::TempFolderTest {
 protected:
  // Builds a new object on each call, so nothing passes from a save to a load except through the
  // file. Folder and node are the same each time, which gives the same path; a test changes the
  // key alone.
  [[nodiscard]] NonceMemoryFile file(std::span<const std::uint8_t> key = kKey) const {
    return NonceMemoryFile(folder(), common::NodeAddress(kDrone), key);
  }
  // Link nonces 1 to 3 and video nonces 1 and 2, the first of each ten minutes old less a second.
  void saveSome() {
    pylox::NonceFilter link;
    pylox::NonceFilter video;
    ASSERT_EQ(link.admit(nonceOf(1, 0), kNow - 599s), pylox::NonceAdmission::admitted);
    ASSERT_EQ(video.admit(nonceOf(1, 1), kNow - 599s), pylox::NonceAdmission::admitted);
    for (std::uint8_t value = 2; value <= 3; ++value) {
      ASSERT_EQ(link.admit(nonceOf(value, 0), kNow - 5s), pylox::NonceAdmission::admitted);
    }
    ASSERT_EQ(video.admit(nonceOf(2, 1), kNow), pylox::NonceAdmission::admitted);
    ASSERT_EQ(file().save(link, video), nullptr);
  }
  [[nodiscard]] std::string log() const { return common::readWholeFile(logPath()); }
};

// The first nonces are 599 s old at kNow and 601 s old two seconds later, so the second round
// crosses the ten-minute limit and each memory holds one fewer.
TEST_F(NonceMemoryFileTest, WhatWasSavedIsSeenAfterLoadingUntilTheMemoryForgetsIt) {
  saveSome();
  for (const common::Duration later : {common::Duration(0s), common::Duration(2s)}) {
    SCOPED_TRACE(later.count());
    NonceMemory memory = file().load(kNow + later);
    const bool firstKept = later < 1s;
    // The sizes are read before any admit below, because admitting a new nonce changes what a
    // filter holds.
    EXPECT_EQ(memory.link.size(), firstKept ? 3U : 2U);
    EXPECT_EQ(memory.video.size(), firstKept ? 2U : 1U);
    for (std::uint8_t value = 2; value <= 3; ++value) {
      EXPECT_EQ(memory.link.admit(nonceOf(value, 0), kNow + later), pylox::NonceAdmission::seen);
    }
    EXPECT_EQ(memory.video.admit(nonceOf(2, 1), kNow + later), pylox::NonceAdmission::seen);
    EXPECT_EQ(memory.video.admit(nonceOf(2, 0), kNow + later), pylox::NonceAdmission::admitted)
        << "the link's nonces are not the stream's";
  }
  EXPECT_EQ(log().find("WARNING"), std::string::npos);
}

TEST_F(NonceMemoryFileTest, AMemoryOfManyChunksIsSavedWhole) {
  // Some 50,000 link nonces, far more than one write's chunk, and a video nonce after them.
  constexpr std::uint32_t kCount = 50'000;
  const auto counted = [](std::uint32_t i) {
    Nonce nonce{};
    // The counter fills the first four bytes whole, so 50,000 different counters give 50,000
    // different nonces and each one is admitted.
    std::memcpy(nonce.data(), &i, sizeof(i));
    nonce.back() = 0xAB;
    return nonce;
  };
  pylox::NonceFilter link;
  pylox::NonceFilter video;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(link.admit(counted(i), kNow - 60s), pylox::NonceAdmission::admitted);
  }
  ASSERT_EQ(video.admit(nonceOf(7, 1), kNow), pylox::NonceAdmission::admitted);
  ASSERT_EQ(file().save(link, video), nullptr);

  NonceMemory memory = file().load(kNow);
  ASSERT_EQ(memory.link.size(), kCount);
  // Samples the first and last entries, the neighbours on both sides of 4,096 and one further in,
  // so that a piece lost, doubled or shifted between writes shows up without testing all 50,000.
  for (const std::uint32_t i : {0U, 4'095U, 4'096U, 31'337U, kCount - 1}) {
    EXPECT_EQ(memory.link.admit(counted(i), kNow), pylox::NonceAdmission::seen) << i;
  }
  // The video nonce was saved after the link's, so it comes back right only if the long link part
  // was read to its exact end.
  EXPECT_EQ(memory.video.admit(nonceOf(7, 1), kNow), pylox::NonceAdmission::seen);
  EXPECT_EQ(log().find("WARNING"), std::string::npos);
}

TEST_F(NonceMemoryFileTest, TheFileIsTheOwnersAloneNamedByTheNodeAndHoldsNoKey) {
  saveSome();
  // The name is the node address 0x0A000002 in lower-case hex without its leading zero.
  const std::string path = folder() + "/a000002.nonces";
  EXPECT_EQ(file().path(), path);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string bytes = common::readWholeFile(path);
  // Searches for the sixteen raw key bytes in a row.
  EXPECT_EQ(bytes.find(std::string(kKey.begin(), kKey.end())), std::string::npos);
  file().remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  const NonceMemory none = file().load(kNow);
  EXPECT_EQ(none.link.size() + none.video.size(), 0U);
  EXPECT_EQ(log().find("WARNING"), std::string::npos) << "no file is no fault";
}

// A clock set back between two runs: what was saved counts as seen now, not as forgotten.
TEST_F(NonceMemoryFileTest, TimesAfterNowCountAsNow) {
  saveSome();
  NonceMemory memory = file().load(kNow - 1h);
  EXPECT_EQ(memory.link.size(), 3U);
  // Loaded at kNow - 1h, the saved times lie in the future. Counted as that moment, the nonce is
  // 599 s old here and still within ten minutes.
  EXPECT_EQ(memory.link.admit(nonceOf(1, 0), kNow - 1h + 599s), pylox::NonceAdmission::seen);
}

TEST_F(NonceMemoryFileTest, AFileThatDoesNotParseOrBelongsToAnotherKeyIsDiscardedWithAWarning) {
  // One way to make the saved file unusable: `spoil` edits its bytes, `key` is what the loader is
  // given, and `why` is the reason expected in the log.
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::span<const std::uint8_t> key;
    const char* why;
  };
  // The first case leaves the bytes as they were and changes just the key, so its different reason
  // shows that a wrong key is told apart from damage. The cases one byte over and three bytes
  // under show that the length must match exactly.
  const Case cases[] = {
      {"another key", [](std::string&) {}, kOtherKey, "written under another key"},
      {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 3); }, kKey,
       "does not parse"},
      {"one byte more", [](std::string& bytes) { bytes.push_back('x'); }, kKey, "does not parse"},
      {"a count beyond the bytes", [](std::string& bytes) { bytes[24] = '\x7F'; }, kKey,
       "does not parse"},
      {"not a memory file", [](std::string& bytes) { bytes = "hello"; }, kKey, "does not parse"},
  };
  const std::string path = folder() + "/a000002.nonces";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saves afresh for each case, as the one before left a spoiled file behind.
    saveSome();
    std::string bytes = common::readWholeFile(path);
    c.spoil(bytes);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // load() reads them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string before = log();
    const NonceMemory memory = file(c.key).load(kNow);
    EXPECT_EQ(memory.link.size() + memory.video.size(), 0U);
    // The log grows over the cases; cutting off what was there before leaves this case's lines.
    // The first and the last match being the same position then proves a single warning.
    const std::string logged = log().substr(before.size());
    ASSERT_NE(logged.find("[WARNING]"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("[WARNING]"), logged.rfind("[WARNING]")) << "one line: " << logged;
    EXPECT_THAT(logged, HasSubstr(c.why));
  }
}

}  // namespace
}  // namespace lumvane
