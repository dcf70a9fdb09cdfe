// The lines of the record a system test reads to learn what reached the drone.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tools/simdrone/messages.h"
#include "tools/simdrone/receipt_log.h"

namespace simdrone {
namespace {

// The first member keeps its default, because receiptLine takes the time it prints as an argument
// of its own.
RecordedFrame arrived(const Layout& layout, const Record& record, std::uint32_t seq = 0) {
  return RecordedFrame{{}, seq, frameOf(layout, record)};
}

TEST(ReceiptLineTest, SticksCommandsAndOtherMessagesEachHaveTheirLine) {
  // Stick values are ten-thousandths, so 5000 prints as 0.5000 and -10000 as -1.0000. Only request
  // lines carry the sequence number; a data line has just the message id.
  const struct {
    RecordedFrame frame;
    bool request;
    std::string line;
  } cases[] = {
      {arrived(layouts::vehicleManualControl,
               Record().set("controls", std::vector<std::int64_t>{5000, -10000, 0, 2500})),
       false, "12.500000 manual 0.5000 -1.0000 0.0000 0.2500\n"},
      {arrived(layouts::systemCommand,
               Record()
                   .set("cmd", std::int64_t{3})
                   .set("param0", std::int64_t{1})
                   .set("param1", std::int64_t{-7}),
               4),
       true, "12.500000 request 37 4 cmd=3 param0=1 param1=-7\n"},
      {arrived(layouts::heartbeat, Record().set("time", std::int64_t{9})), false,
       "12.500000 data 1\n"},
      // Cut short: the id and sequence still tell that a copy came.
      {RecordedFrame{{}, 5, Frame{37, {3}}}, true, "12.500000 request 37 5\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(receiptLine(c.frame, c.request, 12.5), c.line);
  }
}

TEST(ReceiptLogTest, EachLineIsInTheFileAsSoonAsItIsWritten) {
  // Declared first and so destroyed last: the file and the log are closed before the folder is
  // removed.
  const QTemporaryDir folder;
  const QString path = folder.filePath("record.txt");
  auto log = ReceiptLog::open(path.toStdString()).value();
  log->write(arrived(layouts::heartbeat, Record()), false);
  // The log is still open at this point, so the line can be read only if write has already passed
  // it on to the file.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Only the end is compared, because the time at the start of the line is not fixed by the test.
  // Opening in a folder that does not exist must give an error, not create the folder.
  EXPECT_TRUE(file.readAll().endsWith(" data 1\n"));
  EXPECT_FALSE(ReceiptLog::open(folder.filePath("missing/record.txt").toStdString()).ok());
}

}  // namespace
}  // namespace simdrone
