#include "lumvane/app/settings/logs_viewer/log_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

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
  if (bytes.size() != kLogTailBytes) {
    return std::nullopt;
  }
  QString text = QString::fromUtf8(bytes);
  const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
  if (firstBreak >= 0) {
    text.remove(0, firstBreak + 1);
  }
  return text;
}

}  // namespace

const QRegularExpression& levelPattern() {
  static const QRegularExpression pattern(QStringLiteral("^\\[.*?\\] \\[(\\w+)\\] \\["));
  return pattern;
}

LogLevel parseLevel(const QString& line) {
  const QRegularExpressionMatch match = levelPattern().match(line);
  const QString word = match.captured(1).toUpper();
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

LogLoad loadLogs(const std::optional<std::string>& path, const AppLocalizations& texts) {
  if (!path || path->empty()) {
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
  if (length <= kLogTailBytes) {
    const QByteArray bytes = file.readAll();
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
  std::vector<LogLine> lines;
  LogLevel current = LogLevel::info;
  qsizetype from = 0;
  while (true) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
    QString piece = text.mid(from, end < 0 ? -1 : end - from);
    if (levelPattern().match(piece).hasMatch()) {
      current = parseLevel(piece);
    }
    lines.push_back(LogLine{std::move(piece), current, false});
    if (end < 0) {
      break;
    }
    from = end + 1;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::vector<int> applyFilter(const std::vector<LogLine>& lines, std::optional<LogLevel> filter) {
  std::vector<int> shown;
  shown.reserve(lines.size());
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const LogLine& line = lines[static_cast<std::size_t>(i)];
    if (!filter || line.level == *filter || line.alwaysShown) {
      shown.push_back(i);
    }
  }
  return shown;
}

}  // namespace lumvane
