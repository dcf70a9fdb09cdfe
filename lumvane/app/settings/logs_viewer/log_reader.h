#pragma once

#include <QRegularExpression>
#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumvane/l10n/app_localizations.h"

namespace lumvane {

// The viewer's own levels, lowest first.
enum class LogLevel { debug, info, warning, error };

struct LogLine {
  QString text;
  LogLevel level = LogLevel::info;
  // Passes every level filter.
  bool alwaysShown = false;
};

// Lines to show, or the failing file operation's own error text.
using LogLoad = std::variant<std::vector<LogLine>, QString>;

// The text of the log to split into lines.
struct LogText {
  QString text;
};
// What reading the log gives: its text, lines to show as they are (the placeholders), or the
// failing file operation's own error text. Every failure is known before a line is shown.
using LogRead = std::variant<LogText, std::vector<LogLine>, QString>;

// The logger's line header: "[time] [LEVEL] [logger" (ASCII \w).
[[nodiscard]] const QRegularExpression& levelPattern();

// The level of a header line; debug for any word but SEVERE, SHOUT, WARNING and INFO.
[[nodiscard]] LogLevel parseLevel(const QString& line);

// At most the last kLogTailBytes of the log at `path` (none: console only), decoded. Runs on a
// worker: `texts` gives the placeholder lines.
inline constexpr qint64 kLogTailBytes = 204800;
[[nodiscard]] LogRead readLogs(const std::optional<std::string>& path,
                               const AppLocalizations& texts);

// A log's text as lines, newest first, each with the level of its record's header line.
[[nodiscard]] std::vector<LogLine> splitLines(const QString& text);

// readLogs and splitLines in one go.
[[nodiscard]] LogLoad loadLogs(const std::optional<std::string>& path,
                               const AppLocalizations& texts);

// splitLines a few lines at a time, so that the loop can show a long log over several turns with
// its newest lines first. Walks the text from its end: the continuation lines of a record wait
// until its header line, above them, gives their level.
class LogSplitter {
 public:
  explicit LogSplitter(QString text);

  // Looks at no more than `budget` further lines and gives no more than `budget` lines, newest
  // first, continuing where the previous call ended; fewer (none too) while lines wait for
  // their header. Together the calls give what splitLines gives.
  [[nodiscard]] std::vector<LogLine> next(int budget);
  [[nodiscard]] bool done() const { return scanned_ && ready_.empty(); }

 private:
  void take(QString piece);
  void release(LogLevel level);

  QString text_;
  // Where the lines not yet looked at end.
  qsizetype end_ = 0;
  bool scanned_ = false;
  // Lines without a header, newest first, until one above gives their level.
  std::vector<LogLine> waiting_;
  std::deque<LogLine> ready_;
};

// The indices into `lines` shown under `filter` (none: all).
[[nodiscard]] std::vector<int> applyFilter(const std::vector<LogLine>& lines,
                                           std::optional<LogLevel> filter);

}  // namespace lumvane
