/*
 * Reads the end of a log file and turns it into levelled lines, newest first. readLogs settles
 * every file problem first and gives text, placeholder lines or an error string. The text then
 * goes either through splitLines in one pass or through LogSplitter in small batches, and both
 * give the same lines. A line without a header takes the level of the nearest header above it: the
 * forward pass carries that level down, while the backward one holds such lines until it meets the
 * header. applyFilter then picks rows by index and leaves the lines alone.
 */
#include "lumvane/app/settings/logs_viewer/log_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace lumvane {
namespace {

std::vector<LogLine> oneLine(QString text, LogLevel level, bool alwaysShown = false) {
  std::vector<LogLine> lines;
  lines.push_back(LogLine{std::move(text), level, alwaysShown});
  return lines;
}

// The tail after the seek: malformed sequences replaced, the cut first line dropped. Nothing
// when the seek or the read fails.
std::optional<QString> readTail(QFile& file, qint64 length) {
  if (!file.seek(length - kLogTailBytes)) {
    return std::nullopt;
  }
  const QByteArray bytes = file.read(kLogTailBytes);
  // The file may have shrunk since its size was taken; a short read counts as a failure, not as a
  // shorter tail.
  if (bytes.size() != kLogTailBytes) {
    return std::nullopt;
  }
  // The seek can land inside a multi-byte character, so this decoding replaces bad bytes where the
  // whole-file path refuses them.
  QString text = QString::fromUtf8(bytes);
  const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
  // The first line goes even if the seek happened to hit its start, as that can't be told here.
  // Text without a line feed is kept whole.
  if (firstBreak >= 0) {
    text.remove(0, firstBreak + 1);
  }
  return text;
}

}  // namespace

const QRegularExpression& levelPattern() {
  // "[12:00] [WARNING] [net" captures "WARNING"; a line that doesn't begin this way is a
  // continuation.
  static const QRegularExpression pattern(QStringLiteral("^\\[.*?\\] \\[(\\w+)\\] \\["));
  return pattern;
}

namespace {

LogLevel levelOfWord(const QString& captured) {
  const QString word = captured.toUpper();
  if (word == QLatin1String("SEVERE") || word == QLatin1String("SHOUT")) {
    return LogLevel::error;
  }
  if (word == QLatin1String("WARNING")) {
    return LogLevel::warning;
  }
  if (word == QLatin1String("INFO")) {
    return LogLevel::info;
  }
  return LogLevel::debug;
}

// The level of `line` when it is a header line.
std::optional<LogLevel> headerLevel(const QString& line) {
  const QRegularExpressionMatch match = levelPattern().match(line);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  return levelOfWord(match.captured(1));
}

}  // namespace

LogLevel parseLevel(const QString& line) {
  // Without a match the capture is empty and the result is debug; headerLevel gives none instead,
  // which is how the splitters tell continuation lines apart.
  return levelOfWord(levelPattern().match(line).captured(1));
}

LogRead readLogs(const std::optional<std::string>& path, const AppLocalizations& texts) {
  if (!path || path->empty()) {
    // Marked to pass every filter; the other placeholders are filtered by their level like
    // ordinary lines.
    return oneLine(texts.noLogFileAvailable(), LogLevel::info, true);
  }
  const QString filePath = QString::fromStdString(*path);
  const QFileInfo info(filePath);
  if (!info.exists()) {
    return oneLine(texts.logFileNotCreatedYet(filePath), LogLevel::warning);
  }
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) {
    return file.errorString();
  }
  const qint64 length = file.size();
  QString text;
  // A file of exactly 204800 bytes is still read whole, so no line is cut from it.
  if (length <= kLogTailBytes) {
    const QByteArray bytes = file.readAll();
    // readAll gives no failure of its own: an empty result could also be an empty file, so the
    // error state decides.
    if (file.error() != QFileDevice::NoError) {
      return file.errorString();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    text = decoder.decode(bytes);
    if (decoder.hasError()) {
      return QStringLiteral("malformed UTF-8 in %1").arg(filePath);
    }
  } else {
    std::optional<QString> tail = readTail(file, length);
    if (!tail) {
      return oneLine(texts.logFileReadFailed(), LogLevel::error);
    }
    text = std::move(*tail);
  }
  file.close();
  if (text.trimmed().isEmpty()) {
    return oneLine(texts.logFileEmpty(), LogLevel::info);
  }
  return LogText{std::move(text)};
}

std::vector<LogLine> splitLines(const QString& text) {
  std::vector<LogLine> lines;
  LogLevel current = LogLevel::info;
  qsizetype from = 0;
  while (true) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
    // A length of -1 takes the rest of the text. After a final line feed that rest is empty and
    // still becomes a line, the first one once reversed.
    QString piece = text.mid(from, end < 0 ? -1 : end - from);
    if (const std::optional<LogLevel> level = headerLevel(piece)) {
      current = *level;
    }
    lines.push_back(LogLine{std::move(piece), current, false});
    if (end < 0) {
      break;
    }
    from = end + 1;
  }
  // Levels have to be given top down, so the order is turned only at the end.
  std::reverse(lines.begin(), lines.end());
  return lines;
}

LogLoad loadLogs(const std::optional<std::string>& path, const AppLocalizations& texts) {
  LogRead read = readLogs(path, texts);
  if (auto* text = std::get_if<LogText>(&read)) {
    return splitLines(text->text);
  }
  if (auto* lines = std::get_if<std::vector<LogLine>>(&read)) {
    return std::move(*lines);
  }
  return std::get<QString>(std::move(read));
}

LogSplitter::LogSplitter(QString text) : text_(std::move(text)), end_(text_.size()) {}

std::vector<LogLine> LogSplitter::next(int budget) {
  // Stops early once enough lines are ready. With a budget of 4, a header with nine lines below it
  // gives nothing for two calls; the third reaches the header, frees ten lines and returns four.
  for (int looked = 0; looked < budget && !scanned_ && std::ssize(ready_) < budget; ++looked) {
    // The line feed before the line that ends at end_; none when that line is the first.
    const qsizetype feed = end_ > 0 ? text_.lastIndexOf(QLatin1Char('\n'), end_ - 1) : -1;
    // In "H\nx" the feed is at 1, so "x" is taken and end_ becomes 1; the next step finds no feed
    // and takes "H".
    take(text_.mid(feed + 1, end_ - feed - 1));
    if (feed < 0) {
      scanned_ = true;
      // Lines above the first header count as info.
      release(LogLevel::info);
      text_.clear();
    } else {
      end_ = feed;
    }
  }
  // One header can free more lines than the budget; the surplus stays in ready_ for later calls. A
  // negative budget counts as 0.
  const auto count =
      std::min<std::size_t>(ready_.size(), static_cast<std::size_t>(std::max(budget, 0)));
  std::vector<LogLine> lines(
      std::make_move_iterator(ready_.begin()),
      std::make_move_iterator(ready_.begin() + static_cast<std::ptrdiff_t>(count)));
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(count));
  return lines;
}

void LogSplitter::take(QString piece) {
  const std::optional<LogLevel> level = headerLevel(piece);
  waiting_.push_back(LogLine{std::move(piece), LogLevel::info, false});
  if (level) {
    release(*level);
  }
}

void LogSplitter::release(LogLevel level) {
  for (LogLine& line : waiting_) {
    line.level = level;
    ready_.push_back(std::move(line));
  }
  waiting_.clear();
}

std::vector<int> applyFilter(const std::vector<LogLine>& lines, std::optional<LogLevel> filter) {
  std::vector<int> shown;
  shown.reserve(lines.size());
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const LogLine& line = lines[static_cast<std::size_t>(i)];
    // Indices are added in rising order, so the filtered rows keep the order of the lines.
    if (!filter || line.level == *filter || line.alwaysShown) {
      shown.push_back(i);
    }
  }
  return shown;
}

}  // namespace lumvane
