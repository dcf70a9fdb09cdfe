/*
 * Turns log calls into stamped lines and writes them to one file or to standard output. The level
 * functions go through logRecord to a single Logger, which starts itself on the console if nothing
 * started it, drops records below the threshold and formats the rest before it takes the mutex.
 * Under the mutex the line goes whole to the file or, when that fails, to the console, and the
 * next line tries the file again. Shutdown returns the logger to its unstarted state, from which
 * it can be started anew.
 */
#include "common/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/time/iso_time.h"

namespace common {
namespace {

constexpr std::string_view kAppLogger = "app";

// The one process-wide logger. Callable from any thread: the sink is serialised by a mutex and the
// threshold is read without it, so records below it cost a load and a compare.
class Logger {
 public:
  // Built on first use; the language lets one thread construct it while others wait.
  static Logger& instance() {
    static Logger logger;
    return logger;
  }

  void initialize(bool toFile, const std::string& path) {
    const std::scoped_lock lock(mutex_);
    initializeLocked(toFile, path);
  }

  void record(const QLoggingCategory& category, std::string_view name, LogLevel level,
              std::string_view message, const LoggedError& error, std::string_view stackTrace) {
    // Must come before the level test, because starting sets the threshold back to info.
    ensureInitialized();
    if (!passes(category, level)) {
      return;
    }
    // Formatted outside the lock so that threads do not wait for each other's text; lines may
    // therefore reach the sink slightly out of stamp order.
    std::string line;
    line.reserve(64 + message.size());
    line += '[';
    line += formatLocalIso8601(wallNow());
    line += "] [";
    line += logLevelName(level);
    line += "] [";
    line += name;
    line += "] ";
    line += message;
    if (error.present()) {
      const std::string text = error.text();
      // Message "Failed: disk full" with error text "disk full" stays as it is instead of naming
      // the cause twice.
      if (!text.empty() && message.find(text) == std::string_view::npos) {
        line += ". ";
        line += text;
      }
    }
    if (!stackTrace.empty() && !error.carriesOwnStack()) {
      line += '\n';
      line += stackTrace;
    }
    line += '\n';
    const std::scoped_lock lock(mutex_);
    write(line);
  }

  [[nodiscard]] bool passes(const QLoggingCategory& category, LogLevel level) const noexcept {
    // Relaxed order is enough, as the threshold guards no other data. With the threshold at info,
    // fine fails the compare (500 against 800) and the area's rule decides.
    return static_cast<int>(level) >= threshold_.load(std::memory_order_relaxed) ||
           (level == LogLevel::fine && isDebugEnabled(category));
  }

  void setLevel(LogLevel level) { threshold_.store(static_cast<int>(level)); }

  std::optional<std::string> path() {
    const std::scoped_lock lock(mutex_);
    return path_;
  }

  void shutdown() {
    const std::scoped_lock lock(mutex_);
    closeFile();
    path_.reset();
    // Left set, it would make the first good write after a restart announce a recovery.
    failing_ = false;
    initialized_.store(false);
  }

 private:
  void ensureInitialized() {
    if (initialized_.load(std::memory_order_acquire)) {
      return;
    }
    const std::scoped_lock lock(mutex_);
    // Second look, now under the lock: another thread may have started the logger since the first
    // one.
    if (!initialized_.load()) {
      std::fputs("[LOGGER] initLogger() was not called, using console fallback.\n", stderr);
      initializeLocked(false, {});
    }
  }

  // The caller holds mutex_. The first start counts until shutdown(), even if it was the console
  // fallback.
  void initializeLocked(bool toFile, const std::string& path) {
    if (initialized_.load()) {
      std::fputs("[LOGGER] initialize() called more than once; ignoring.\n", stderr);
      return;
    }
    threshold_.store(static_cast<int>(LogLevel::info));
    if (toFile && !path.empty()) {
      fd_ = openFile(path);
      // path_ stays empty here, so write() does not try this file again and the console remains
      // the sink.
      if (fd_ < 0) {
        std::fprintf(stderr, "[LOGGER] cannot open the log file (%s); using the console.\n",
                     std::strerror(errno));
      } else {
        path_ = path;
      }
    }
    // Stored last with release order, so a thread that reads true without the lock also sees the
    // threshold set above.
    initialized_.store(true, std::memory_order_release);
  }

  static int openFile(const std::string& path) {
    // O_APPEND puts each write at the current end of the file, also after a failed line was cut
    // off.
    int flags = O_WRONLY | O_CREAT | O_APPEND;
#ifdef O_CLOEXEC
    // Keeps programs started by this process from inheriting the descriptor.
    flags |= O_CLOEXEC;
#endif
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
    return ::open(path.c_str(), flags, 0600);
  }

  // A line that cannot be written whole (disk full) goes to the console; the file is opened again
  // for the next line, so the log resumes once there is room.
  void write(const std::string& line) {
    // Opens again only a file that worked before: path_ is set by a successful open alone.
    if (fd_ < 0 && failing_ && path_) {
      fd_ = openFile(*path_);
    }
    if (fd_ >= 0) {
      if (writeWhole(line)) {
        if (failing_) {
          failing_ = false;
          std::fputs("[LOGGER] writing the log file works again.\n", stderr);
        }
        return;
      }
      // One notice for a run of failures, not one for each line.
      if (!failing_) {
        std::fprintf(stderr,
                     "[LOGGER] writing the log file failed (%s); using the console until it "
                     "works again.\n",
                     std::strerror(errno));
        failing_ = true;
      }
      // Leaves fd_ at -1, which makes the next call open the file again.
      closeFile();
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output is usually block-buffered when it is a pipe or file; flushing shows the line
    // at once.
    std::fflush(stdout);
  }

  // All of `line` or none of it: what a failed write left of it is cut off again, so the file
  // never holds a broken line that the next one would run on from.
  bool writeWhole(std::string_view line) const {
    // The length to cut back to. It is -1 where the descriptor cannot seek, such as a pipe, and
    // then nothing is cut.
    const off_t start = ::lseek(fd_, 0, SEEK_END);
    std::string_view rest = line;
    while (!rest.empty()) {
      // May take only part: of 50 bytes with room for 10, the first call returns 10 and the next
      // one fails.
      const auto n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        // Saved because ftruncate may change errno, from which write() prints the reason.
        const int error = errno;
        if (start >= 0 && rest.size() != line.size()) {
          static_cast<void>(::ftruncate(fd_, start));
        }
        errno = error;
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void closeFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Guards fd_, path_ and failing_; the two atomics are also read without it.
  std::mutex mutex_;
  std::atomic<bool> initialized_{false};
  std::atomic<int> threshold_{static_cast<int>(LogLevel::info)};
  int fd_ = -1;
  std::optional<std::string> path_;
  // The last write to the file failed; it is opened again for each line until one is written.
  bool failing_ = false;
};

}  // namespace

std::string_view logLevelName(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::fine:
      return "FINE";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::severe:
      return "SEVERE";
  }
  // Reached by a value outside the enumerators, which a cast can produce.
  return "SEVERE";
}

bool LoggedError::present() const noexcept {
  if (const auto* error = std::get_if<QxErrorPtr>(&value_)) {
    // A null error pointer counts as no error, though the variant holds one.
    return *error != nullptr;
  }
  return !std::holds_alternative<std::monostate>(value_);
}

// The variant keeps just the address of an exception or the view of a text, so both must live
// until the log call returns.
std::string LoggedError::text() const {
  if (const auto* error = std::get_if<QxErrorPtr>(&value_)) {
    return *error ? (*error)->format() : std::string{};
  }
  if (const auto* exception = std::get_if<const std::exception*>(&value_)) {
    return (*exception)->what();
  }
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    return std::string(*text);
  }
  return {};
}

bool LoggedError::carriesOwnStack() const noexcept {
  const auto* error = std::get_if<QxErrorPtr>(&value_);
  // A null pointer passes through dynamic_cast as null, so an empty error value gives false.
  return error != nullptr && dynamic_cast<const InternalError*>(error->get()) != nullptr;
}

void initLogger(const std::string& path) { Logger::instance().initialize(true, path); }

void logRecord(const QLoggingCategory& category, std::string_view loggerName, LogLevel level,
               std::string_view message, const LoggedError& error, std::string_view stackTrace) {
  Logger::instance().record(category, loggerName, level, message, error, stackTrace);
}

void logDebug(const QLoggingCategory& category, std::string_view message, const LoggedError& error,
              std::string_view stackTrace) {
  logRecord(category, kAppLogger, LogLevel::fine, message, error, stackTrace);
}

void logInfo(const QLoggingCategory& category, std::string_view message) {
  logRecord(category, kAppLogger, LogLevel::info, message);
}

void logWarning(const QLoggingCategory& category, std::string_view message,
                const LoggedError& error, std::string_view stackTrace) {
  logRecord(category, kAppLogger, LogLevel::warning, message, error, stackTrace);
}

void logError(const QLoggingCategory& category, std::string_view message, const LoggedError& error,
              std::string_view stackTrace) {
  logRecord(category, kAppLogger, LogLevel::severe, message, error, stackTrace);
}

void logQxError(const QLoggingCategory& category, const QxErrorPtr& error) {
  if (!error) {
    return;
  }
  const LogLevel level = error->level() == QxLogLevel::debug ? LogLevel::fine : LogLevel::severe;
  // The text is built only for a record that will be written.
  logRecord(category, kAppLogger, level,
            isLoggable(category, level) ? error->format() : std::string{});
}

bool isLoggable(const QLoggingCategory& category, LogLevel level) noexcept {
  // Does not start the logger: before a start, the level now in threshold_ decides.
  return Logger::instance().passes(category, level);
}

void setLoggerLevel(LogLevel level) { Logger::instance().setLevel(level); }

std::optional<std::string> getCurrentLogFilePath() { return Logger::instance().path(); }

void shutdownLogger() { Logger::instance().shutdown(); }

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned first: where char is signed, the UTF-8 byte 0xC3 is negative and would pass as
    // below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash keeps results distinct: a typed \x0A becomes \x5Cx0A, while a real
    // line feed becomes \x0A.
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      escaped += "\\x";
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0x0F]);
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace common
