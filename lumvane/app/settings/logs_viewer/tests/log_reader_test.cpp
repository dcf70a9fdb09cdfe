/*
 * Checks how a log file's bytes become lines with levels, from the read of the file's tail to the
 * filter that picks rows. The file tests write a log into a temporary folder, load it and compare
 * text and level, newest line first. The splitter tests cut the same text into slices and hold the
 * joined slices to the one-shot split. A load gives either lines or a failure text, so the tests
 * check which one came before they look inside.
 */
#include "lumvane/app/settings/logs_viewer/log_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "lumvane/l10n/localization.h"

namespace lumvane {
namespace {

using testing::ElementsAreArray;

// Placeholder checks take their texts from the same table as the load, except the missing-file
// text, which is spelled out in English and so depends on this choice.
const AppLocalizations& english() { return l10n(nullptr); }

// A line without its alwaysShown flag, so comparisons cover text and level alone; PlaceholderLines
// checks the flag itself.
struct Shown {
  QString text;
  LogLevel level;

  bool operator==(const Shown&) const = default;
  // Lets gmock print both fields when two lists differ, instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << '"' << shown.text.toStdString() << "\" level " << static_cast<int>(shown.level);
  }
};

std::vector<Shown> shown(const std::vector<LogLine>& lines) {
  std::vector<Shown> result;
  for (const LogLine& line : lines) {
    result.push_back({line.text, line.level});
  }
  return result;
}

class LogReaderTest : public testing::Test {
 protected:
  // The name is fixed and the file truncated, so a second write in one test replaces the first
  // log. The file closes on return, which flushes the bytes before a load opens it.
  std::string write(const QByteArray& bytes) {
    const QString path = folder_.filePath(QStringLiteral("app.log"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path.toStdString();
  }
  // A failed load is reported but does not stop the test: the caller gets an empty list, so it
  // must assert the size before it indexes.
  std::vector<LogLine> lines(const QByteArray& bytes) {
    LogLoad load = loadLogs(write(bytes), english());
    EXPECT_TRUE(std::holds_alternative<std::vector<LogLine>>(load));
    return std::holds_alternative<std::vector<LogLine>>(load)
               ? std::get<std::vector<LogLine>>(std::move(load))
               : std::vector<LogLine>();
  }

  QTemporaryDir folder_;
};

TEST(LogLevelTest, HeaderWordsMapToLevels) {
  const struct {
    const char* line;
    LogLevel level;
  } cases[] = {
      {"[2026-01-01T10:00:00] [SEVERE] [app] failed", LogLevel::error},
      {"[t] [SHOUT] [app] x", LogLevel::error},
      {"[t] [WARNING] [app] x", LogLevel::warning},
      {"[t] [info] [app] lower case", LogLevel::info},
      {"[t] [WARN] [app] x", LogLevel::debug},
      {"[t] [FINE] [app] x", LogLevel::debug},
      {"[t] [CONFIG] [app] x", LogLevel::debug},
  };
  // WARN is not WARNING and falls to debug like the other words without a level of their own,
  // while info matches in lower case.
  for (const auto& c : cases) {
    EXPECT_EQ(parseLevel(QString::fromUtf8(c.line)), c.level) << c.line;
  }
  // \w is ASCII: a level word in other letters is no header.
  EXPECT_FALSE(levelPattern().match(QString::fromUtf8("[t] [ÉRREUR] [app] x")).hasMatch());
  // A header must start at the line's first character; one leading space is enough to make it
  // plain text.
  EXPECT_FALSE(levelPattern().match(QStringLiteral(" [t] [INFO] [app] x")).hasMatch());
}

TEST_F(LogReaderTest, RecordsTakeTheLevelOfTheirHeaderNewestFirst) {
  // The final line feed leaves an empty last line, which comes out first and takes debug from the
  // FINE record it follows. Stack lines come out before their header, yet must carry its level;
  // text above the first header counts as info.
  const QByteArray log =
      "before any header\n"
      "[t1] [INFO] [app] started\n"
      "[t2] [SEVERE] [app] crashed. boom\n"
      "#0 main\n"
      "#1 start\n"
      "#2 entry\n"
      "[t3] [FINE] [app] detail \xc3\xa9\xe2\x82\xac\n";
  EXPECT_THAT(shown(lines(log)),
              ElementsAreArray(std::vector<Shown>{
                  {"", LogLevel::debug},
                  {QString::fromUtf8("[t3] [FINE] [app] detail é€"), LogLevel::debug},
                  {"#2 entry", LogLevel::error},
                  {"#1 start", LogLevel::error},
                  {"#0 main", LogLevel::error},
                  {"[t2] [SEVERE] [app] crashed. boom", LogLevel::error},
                  {"[t1] [INFO] [app] started", LogLevel::info},
                  {"before any header", LogLevel::info},
              }));
}

TEST_F(LogReaderTest, PlaceholderLines) {
  // Never created, and named differently from the file that write makes, so the two cases cannot
  // disturb each other.
  const QString missing = folder_.filePath(QStringLiteral("none.log"));
  const struct {
    std::optional<std::string> path;
    QString text;
    LogLevel level;
    bool alwaysShown;
  } cases[] = {
      {std::nullopt, english().noLogFileAvailable(), LogLevel::info, true},
      {std::string(), english().noLogFileAvailable(), LogLevel::info, true},
      {missing.toStdString(), "Log file does not exist yet:\n" + missing, LogLevel::warning, false},
      {write(" \n\t\n"), english().logFileEmpty(), LogLevel::info, false},
  };
  // White space alone counts as an empty log. Only the lines for an absent path stay visible under
  // every chip.
  for (const auto& c : cases) {
    const LogLoad load = loadLogs(c.path, english());
    ASSERT_TRUE(std::holds_alternative<std::vector<LogLine>>(load));
    const auto& lines = std::get<std::vector<LogLine>>(load);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text, c.text);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].alwaysShown, c.alwaysShown);
  }
}

TEST_F(LogReaderTest, TailLimitAndTheCutLine) {
  // Round brackets matter: braces could pick QByteArray's initializer list and give two characters
  // instead of a filled array.
  const auto filled = [](qsizetype size, char fill) { return QByteArray(size, fill); };
  // Exactly the limit: read whole, the first line kept.
  QByteArray exact = "first\n" + filled(kLogTailBytes - 6, 'x');
  // The six bytes of "first" and its line feed plus the filling make exactly kLogTailBytes. Newest
  // first puts "first" at index 1.
  auto read = lines(exact);
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[1].text, QStringLiteral("first"));
  // One byte more: read from the second byte, up to the first line feed dropped.
  read = lines("0" + exact);
  // The tail now opens at the f of "first", a whole line, and it is dropped all the same, which
  // leaves only the x characters.
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].text.size(), kLogTailBytes - 6);
  // A tail without a line feed is one line, shown whole.
  read = lines("ab" + filled(kLogTailBytes, 'y'));
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].text.size(), kLogTailBytes);
}

TEST_F(LogReaderTest, MalformedUtf8FailsASmallFileButIsReplacedInATail) {
  EXPECT_TRUE(
      std::holds_alternative<QString>(loadLogs(write("[t] [INFO] [app] \xff\n"), english())));

  QByteArray tail = "head\n[t] [INFO] [app] bad \xff byte";
  // The z line alone fills the limit, so the read starts inside it. Its rest is dropped as the cut
  // line, and "head" and the bad line remain.
  tail = QByteArray(kLogTailBytes, 'z') + "\n" + tail;
  auto read = lines(tail);
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].text, QString::fromUtf8("[t] [INFO] [app] bad \xef\xbf\xbd byte"));

  // "é" is cut by the seek: its second byte opens the tail.
  QByteArray cut = "\xc3\xa9" + QByteArray(kLogTailBytes - 1, 'w');
  // The file is one byte over the limit, so the tail is one stray byte and kLogTailBytes - 1
  // letters. The stray byte becomes one replacement character, which keeps the length at
  // kLogTailBytes.
  read = lines(cut);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].text.front(), QChar(0xFFFD));
  EXPECT_EQ(read[0].text.size(), kLogTailBytes);
}

TEST_F(LogReaderTest, AFileThatCannotBeOpenedFailsTheLoad) {
  const QString folderPath = folder_.filePath(QStringLiteral("app.log"));
  // A folder takes the log's name: the path exists, so the missing-file line does not apply, but
  // it cannot be opened for reading as a file.
  ASSERT_TRUE(QDir().mkpath(folderPath));
  const LogLoad load = loadLogs(folderPath.toStdString(), english());
  ASSERT_TRUE(std::holds_alternative<QString>(load));
  EXPECT_FALSE(std::get<QString>(load).isEmpty());
}

// What a splitter gives over all its calls, `budget` lines a call, and how many calls it took.
std::pair<std::vector<Shown>, int> inSlices(const QString& text, int budget) {
  LogSplitter splitter(text);
  std::vector<LogLine> lines;
  int calls = 0;
  // The end is told by done(), not by an empty slice.
  while (!splitter.done()) {
    std::vector<LogLine> slice = splitter.next(budget);
    EXPECT_LE(std::ssize(slice), budget);
    lines.insert(lines.end(), slice.begin(), slice.end());
    ++calls;
  }
  return {shown(lines), calls};
}

TEST(LogSplitterTest, SlicesGiveWhatTheOneShotSplitGives) {
  const char* const texts[] = {
      // A record's stack trace crosses the edges of small slices.
      "before any header\n[t1] [INFO] [app] started\n[t2] [SEVERE] [app] crashed\n#0 main\n"
      "#1 start\n#2 entry\n[t3] [FINE] [app] detail\n",
      // Two-, three- and four-byte characters (the last a surrogate pair) at line ends and starts.
      "[t] [INFO] [app] \xc3\xa9\n\xe2\x82\xac\n\xf0\x9d\x84\x9e\n[t] [WARNING] [app] "
      "\xe9\xab\x98\xf0\x9d\x84\x9e\n\xf0\x9d\x84\x9e",
      // Ends inside a record: a header and part of its stack, no final line feed.
      "[t1] [INFO] [app] ok\n[t2] [SHOUT] [app] failed\n#0 main\n#1 sta",
      "no header\nat all\nhere",
      "\n",
      "x",
      "\n\n[t] [WARNING] [app] x\n\n",
  };
  for (const char* text : texts) {
    const QString decoded = QString::fromUtf8(text);
    // The t2 record of the first text has four lines, so the small budgets cut it at different
    // places; 256 exceeds the line count of each text.
    for (const int budget : {1, 2, 3, 4, 5, 256}) {
      EXPECT_EQ(inSlices(decoded, budget).first, shown(splitLines(decoded)))
          << text << " by " << budget;
    }
  }
}

TEST(LogSplitterTest, EachCallLooksAtABoundedPartOfTheText) {
  // Lines without a header wait for one that never comes: still no call takes them all.
  QString text;
  for (int line = 0; line < 1000; ++line) {
    text += QStringLiteral("continuation %1\n").arg(line);
  }
  const auto [lines, calls] = inSlices(text, 4);
  // The thousandth line feed leaves an empty line after it, hence 1001. At four lines a call that
  // takes at least 251 calls; the integer division asks for 250.
  EXPECT_EQ(lines.size(), 1001U);
  EXPECT_GE(calls, 1001 / 4);
}

TEST_F(LogReaderTest, AReadSplitInSlicesEqualsTheOneShotLoad) {
  // A tail cut inside a character, then multi-byte records longer and shorter than a slice.
  QByteArray log = "\xe2\x82\xac";
  while (log.size() < kLogTailBytes + 100) {
    // The literal is split after \x89 because a hex escape takes in every hex digit that follows,
    // and the c would join it.
    log +=
        "[t] [SEVERE] [app] \xc3\x89"
        "chec \xf0\x9d\x84\x9e\n#0 \xe9\xab\x98\n#1 \xd0\xbc\n"
        "[t] [INFO] [app] \xe2\x80\x94 ok\n";
  }
  // Ends with three bytes of a four-byte character. The file is over the limit, so this is
  // replaced, not a failure.
  log += "[t] [FINE] [app] mid-record \xf0\x9d\x84";
  const std::string path = write(log);
  const LogRead read = readLogs(path, english());
  ASSERT_TRUE(std::holds_alternative<LogText>(read));
  const LogLoad whole = loadLogs(path, english());
  ASSERT_TRUE(std::holds_alternative<std::vector<LogLine>>(whole));
  // The log repeats every four lines and a slice takes up to three, so slice edges can fall at
  // different places in a record.
  EXPECT_EQ(inSlices(std::get<LogText>(read).text, 3).first,
            shown(std::get<std::vector<LogLine>>(whole)));
}

TEST(LogFilterTest, AChipShowsItsLevelExactlyAndTheAlwaysShownLines) {
  const std::vector<LogLine> lines = {{"d", LogLevel::debug, false},
                                      {"i", LogLevel::info, false},
                                      {"w", LogLevel::warning, false},
                                      {"e", LogLevel::error, false},
                                      {"all", LogLevel::info, true}};
  const struct {
    std::optional<LogLevel> filter;
    std::vector<int> shown;
  } cases[] = {
      {std::nullopt, {0, 1, 2, 3, 4}}, {LogLevel::debug, {0, 4}}, {LogLevel::info, {1, 4}},
      {LogLevel::warning, {2, 4}},     {LogLevel::error, {3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyFilter(lines, c.filter), c.shown);
  }
}

}  // namespace
}  // namespace lumvane
