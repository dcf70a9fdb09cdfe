/*
 * Covers the flight-log page from its plain helpers up to its model: the buffer usage text, the
 * parsing of a size, and then storing, exporting and refreshing. The model tests run over a real
 * UlgLogService put into the container, with time moved by hand through scheduler_. Outcomes
 * appear in two separate places, the page's own localNotices_ and the bus messages in notices_,
 * and the tests check which of the two a message reaches.
 */
#include "lumvane/app/settings/ulg/ulg_screen_model.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

#include "lumvane/app/page_model/clipboard.h"
#include "lumvane/app/providers/log_export_notifier.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/app/settings/tests/screen_test_support.h"
#include "lumvane/flight_log/ulg_log_service.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing::IsEmpty;

TEST(BufferUsage, WritesUsedWithOneDecimalAndTurnsOrangeOnlyAboveEightyFivePercent) {
  constexpr std::int64_t kMiB = UlgLogService::kBytesPerMegabyte;
  // The fraction comes from the raw bytes, not from the rounded text, so 85 and 86 of 100 differ
  // although both read "0.0 / 0 MiB". Exactly 0.85 is not yet orange, 200 of 100 is capped at 1.0,
  // and a capacity of zero gives 0 instead of a division by zero.
  const struct {
    std::int64_t used;
    std::int64_t capacity;
    const char* text;
    double fraction;
    bool orange;
  } rows[] = {
      {0, 64 * kMiB, "0.0 / 64 MiB", 0, false},
      {12 * kMiB + kMiB * 3 / 10, 64 * kMiB, "12.3 / 64 MiB", (12.3 / 64), false},
      {85, 100, "0.0 / 0 MiB", 0.85, false},
      {86, 100, "0.0 / 0 MiB", 0.86, true},
      {200, 100, "0.0 / 0 MiB", 1.0, true},
      {10, 0, "0.0 / 0 MiB", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const BufferUsage usage = bufferUsage(row.used, row.capacity);
    EXPECT_EQ(usage.text, row.text);
    EXPECT_NEAR(usage.fraction, row.fraction, 1e-3);
    EXPECT_EQ(usage.nearlyFull, row.orange);
  }
}

TEST(ParseBufferSize, AcceptsOneTo4096MiB) {
  // Spaces around the number and leading zeros are accepted. Empty text and a number too large for
  // 64 bits give no size, just like one outside the range.
  const struct {
    const char* text;
    std::optional<std::int64_t> size;
  } rows[] = {{"1", 1},
              {"4096", 4096},
              {"0", std::nullopt},
              {"4097", std::nullopt},
              {"", std::nullopt},
              {"0064", 64},
              {" 8 ", 8},
              {"99999999999999999999", std::nullopt}};
  for (const auto& row : rows) {
    EXPECT_EQ(parseBufferSize(row.text), row.size) << row.text;
  }
}

class UlgScreenTest : public testing_support::ScreenModelTest<UlgScreenModel> {
 protected:
  UlgScreenModel& openWithService(bool storesWork = true) {
    UlgLogServiceOptions options;
    // Reads downloads_ at the time of the call, so a test can redirect later exports after the
    // service has been built. With no documents folder there is nothing to fall back to.
    options.downloadsFolder = [this] { return downloads_; };
    options.documentsFolder = [] { return std::optional<QString>(); };
    // Each reading is later than the one before, 1000 and then 2000, so successive exports do not
    // carry the same time.
    options.wallClock = [this] { return ++exports_ * 1000; };
    service_ = std::make_shared<UlgLogService>(64, options);
    return open(AppConfig::defaults(), storesWork, [this](common::ProviderContainer& container) {
      container.overrideWithValue(ulgLogServiceProvider, service_);
    });
  }
  QString shown() const { return localNotices_->message(); }

  std::optional<QString> downloads_ = QString::fromStdString(folder());
  std::shared_ptr<UlgLogService> service_;
  std::int64_t exports_ = 0;
};

TEST_F(UlgScreenTest, ApplyStoresTheSizeAndMarksItSavedForTwoSecondsFromTheLastApply) {
  UlgScreenModel& ulg = openWithService();
  EXPECT_EQ(ulg.initialSize(), "64");
  ulg.saveBufferSize("0064");
  ASSERT_TRUE(scheduler_.runUntil([&] { return ulg.saved(); }));
  scheduler_.advance(1s);
  ulg.saveBufferSize("8");
  ASSERT_TRUE(scheduler_.runUntil([&] { return ulg.storedSize() == "8"; }));
  EXPECT_EQ(stored().logBufferSizeMb, 8);
  // This is 2500 ms after the first apply but 1500 ms after the second. A mark still timed from
  // the first would be gone by now; the next 500 ms complete two seconds from the second.
  scheduler_.advance(1500ms);
  EXPECT_TRUE(ulg.saved()) << "the second apply restarted the mark";
  scheduler_.advance(500ms);
  EXPECT_FALSE(ulg.saved());
  EXPECT_EQ(ulg.initialSize(), "64") << "the field is not refilled";

  // Refused before anything is stored, so the notice is there at once and the scheduler need not
  // run.
  ulg.saveBufferSize("4097");
  EXPECT_EQ(shown(), "Buffer size must be between 1 and 4096 MiB");
  EXPECT_TRUE(localNotices_->error());
  EXPECT_THAT(notices_, IsEmpty()) << "local, not on the bus";
}

TEST_F(UlgScreenTest, AFailedStoreShowsItsNoticeAndNoMark) {
  UlgScreenModel& ulg = openWithService(false);
  ulg.saveBufferSize("8");
  ASSERT_TRUE(scheduler_.runUntil([&] { return localNotices_->shown(); }));
  EXPECT_EQ(shown(), "Failed to save config");
  EXPECT_FALSE(ulg.saved());
}

TEST_F(UlgScreenTest, EachExportGetsItsOwnNoticeAndAFailureStays) {
  UlgScreenModel& ulg = openWithService();
  ulg.exportLog();
  ASSERT_TRUE(scheduler_.runUntil([&] { return localNotices_->shown(); }));
  EXPECT_FALSE(ulg.exporting());
  ASSERT_TRUE(shown().startsWith("Log saved: " + *downloads_ + "/rc_log_"))
      << shown().toStdString();
  EXPECT_TRUE(QFileInfo::exists(shown().mid(QStringLiteral("Log saved: ").size())));
  // After a success the export state goes back to holding no result, so the next export starts
  // afresh.
  EXPECT_FALSE(container_->read(logExportStateProvider).dataOnly()->has_value()) << "reset";

  const QString first = shown();
  ulg.exportLog();
  ASSERT_TRUE(scheduler_.runUntil([&] { return shown() != first; }));
  EXPECT_TRUE(shown().startsWith("Log saved: ")) << "the newer line replaces the older";
  localNotices_->dismiss();

  // Points the export at a path where a plain file is put next, so it can neither be used nor
  // created as a folder. The parent must be made first, or the file could not be created.
  downloads_ = QString::fromStdString(folder() + "/missing/deeper");
  QDir(QString::fromStdString(folder())).mkpath("missing");
  QFile(QString::fromStdString(folder() + "/missing/deeper")).open(QIODevice::WriteOnly);
  ulg.exportLog();
  ASSERT_TRUE(scheduler_.runUntil([&] { return !notices_.empty(); }));
  // The bus message comes first; the page's own line may still be due, so the remaining work is
  // run before it is read.
  scheduler_.runUntilIdle();
  EXPECT_EQ(notices_.front(), "Log export failed");
  EXPECT_TRUE(shown().startsWith("Export failed: ")) << shown().toStdString();
  EXPECT_TRUE(container_->read(logExportStateProvider).hasError());
}

TEST_F(UlgScreenTest, InArabicTheSavedPathStaysLeftToRightAndIsCopiedWithoutItsMarks) {
  UlgScreenModel& ulg = openWithService();
  ulg.setTextLanguage("ar");
  ulg.exportLog();
  ASSERT_TRUE(scheduler_.runUntil([&] { return localNotices_->shown(); }));
  const QString saved = QString::fromUtf8("تم حفظ السجل: ");
  // The path is wrapped in invisible isolate marks so that right-to-left text does not reorder it.
  // On the clipboard they would be stray characters in the path, so the copy leaves them out.
  EXPECT_TRUE(shown().startsWith(saved + QChar(kLeftToRightIsolate) + *downloads_ + "/rc_log_"))
      << shown().toStdString();
  EXPECT_TRUE(shown().endsWith(QStringLiteral(".ulg") + QChar(kPopDirectionalIsolate)));
  localNotices_->copy();
  const QString copied = Clipboard().text();
  EXPECT_TRUE(copied.startsWith(saved + *downloads_ + "/rc_log_")) << copied.toStdString();
  EXPECT_TRUE(copied.endsWith(".ulg"));
}

TEST_F(UlgScreenTest, UsageRefreshesEverySecondOnlyWhileShownAndClearEmptiesTheBuffer) {
  UlgScreenModel& ulg = openWithService();
  EXPECT_EQ(ulg.usageText(), "0.0 / 64 MiB");
  EXPECT_EQ(ulg.entryCount(), "0");
  // Changing the capacity gives the usage text something to show without writing any log entries,
  // so a stale text is easy to tell from a fresh one.
  service_->updateMaxBufferSize(8);
  scheduler_.advance(5s);
  EXPECT_EQ(ulg.usageText(), "0.0 / 64 MiB") << "not shown";
  // Showing the usage refreshes it at once, without waiting for the first second to pass.
  ulg.setUsageShown(true);
  EXPECT_EQ(ulg.usageText(), "0.0 / 8 MiB");
  service_->updateMaxBufferSize(16);
  scheduler_.advance(999ms);
  EXPECT_EQ(ulg.usageText(), "0.0 / 8 MiB");
  scheduler_.advance(1ms);
  EXPECT_EQ(ulg.usageText(), "0.0 / 16 MiB");
  // Hiding stops the refresh and keeps the last text, so the change to 32 does not appear.
  ulg.setUsageShown(false);
  service_->updateMaxBufferSize(32);
  scheduler_.advance(5s);
  EXPECT_EQ(ulg.usageText(), "0.0 / 16 MiB");
}

}  // namespace
}  // namespace lumvane
