#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/errors/error_types.h"

class QLoggingCategory;

namespace common {

// Levels of the logging facility; a record passes when its value is at least the threshold's.
// WARNING is for what a peer did wrong and the station refused, which nobody here need act on.
enum class LogLevel : int { fine = 500, info = 800, warning = 900, severe = 1000 };

[[nodiscard]] std::string_view logLevelName(LogLevel level) noexcept;

// The error of a log record: an error value, an exception or a plain text. Its text is built only
// when the record passes the threshold.
class LoggedError {
 public:
  LoggedError() = default;
  LoggedError(QxErrorPtr error) : value_(std::move(error)) {}  // NOLINT
  template <typename E>
  requires std::is_base_of_v<QxError, E> LoggedError(std::shared_ptr<E> error)  // NOLINT
      : value_(QxErrorPtr(std::move(error))) {}
  LoggedError(const std::exception& exception) : value_(&exception) {}  // NOLINT
  LoggedError(std::string_view text) : value_(text) {}                  // NOLINT
  LoggedError(const char* text) : value_(std::string_view(text)) {}     // NOLINT

  [[nodiscard]] bool present() const noexcept;
  [[nodiscard]] std::string text() const;
  // Error values that already carry their stack text in their format.
  [[nodiscard]] bool carriesOwnStack() const noexcept;

 private:
  std::variant<std::monostate, QxErrorPtr, const std::exception*, std::string_view> value_;
};

// The areas of the station, one Qt logging category each, declared as Q_DECLARE_LOGGING_CATEGORY
// does without pulling Qt's debug streams into every file that logs. An area's debug (FINE) lines
// are written while the "debug logs" switch is on or while a logging rule turns the area's debug
// on (QT_LOGGING_RULES="lumvane.map.debug=true"); the other levels do not depend on the area.
const QLoggingCategory& lcLink();
const QLoggingCategory& lcVideo();
const QLoggingCategory& lcRegistration();
const QLoggingCategory& lcControl();
const QLoggingCategory& lcMap();
const QLoggingCategory& lcStorage();
const QLoggingCategory& lcFlight();
const QLoggingCategory& lcUi();
// Whether a logging rule turns the area's debug on. The areas and this are the logger's only
// Qt part (logging_categories.cpp), so the rest of it builds where Qt is not at hand.
[[nodiscard]] bool isDebugEnabled(const QLoggingCategory& category) noexcept;

// Starts logging to the file at `path` (appended, created 0600); an empty path logs to the console.
void initLogger(const std::string& path);

void logDebug(const QLoggingCategory& category, std::string_view message,
              const LoggedError& error = {}, std::string_view stackTrace = {});
void logInfo(const QLoggingCategory& category, std::string_view message);
void logWarning(const QLoggingCategory& category, std::string_view message,
                const LoggedError& error = {}, std::string_view stackTrace = {});
void logError(const QLoggingCategory& category, std::string_view message,
              const LoggedError& error = {}, std::string_view stackTrace = {});
// Logs error->format(): SEVERE for errors of level `error`, FINE for `debug`.
void logQxError(const QLoggingCategory& category, const QxErrorPtr& error);

// A record of any logger of the process; the functions above log on the logger "app". The line
// does not name the category.
void logRecord(const QLoggingCategory& category, std::string_view loggerName, LogLevel level,
               std::string_view message, const LoggedError& error = {},
               std::string_view stackTrace = {});

// Whether a record of this level and area would be written now (lets callers skip building texts).
[[nodiscard]] bool isLoggable(const QLoggingCategory& category, LogLevel level) noexcept;

// The threshold of every area; FINE is the "debug logs" switch.
void setLoggerLevel(LogLevel level);

// A peer's text made safe for one log line: every control character (below 0x20 and 0x7F) and
// the backslash written as \xNN, so a text cannot forge or split lines.
[[nodiscard]] std::string escapeControlCharacters(std::string_view text);
// The path given to initLogger, or nothing while logging goes to the console or is stopped.
[[nodiscard]] std::optional<std::string> getCurrentLogFilePath();
// Flushes and closes the log file; a later logging call falls back to the console.
void shutdownLogger();

}  // namespace common
