#pragma once

#include <QRegularExpression>
#include <QString>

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

// The logger's line header: "[time] [LEVEL] [logger" (ASCII \w).
[[nodiscard]] const QRegularExpression& levelPattern();

// The level of a header line; debug for any word but SEVERE, SHOUT, WARNING and INFO.
[[nodiscard]] LogLevel parseLevel(const QString& line);

// At most the last kLogTailBytes of the log at `path` (none: console only), newest line first.
// Runs on a worker: `texts` gives the placeholder lines.
inline constexpr qint64 kLogTailBytes = 204800;
[[nodiscard]] LogLoad loadLogs(const std::optional<std::string>& path,
                               const AppLocalizations& texts);

// The indices into `lines` shown under `filter` (none: all).
[[nodiscard]] std::vector<int> applyFilter(const std::vector<LogLine>& lines,
                                           std::optional<LogLevel> filter);

}  // namespace lumvane
