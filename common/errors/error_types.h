#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <tuple>
#include <utility>

namespace common {

// Where an error was made. clang with the GNU library of this toolchain has no
// std::source_location, so the compiler builtins both support stand in for it there.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation location;
    location.file_ = file;
    location.line_ = line;
    location.function_ = function;
    return location;
  }
  [[nodiscard]] constexpr const char* file_name() const noexcept { return file_; }
  [[nodiscard]] constexpr unsigned line() const noexcept { return line_; }
  [[nodiscard]] constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

enum class QxLogLevel { debug, error };

// The base of every error value. Error values are immutable and shared: pass them as QxErrorPtr.
class QxError {
 public:
  virtual ~QxError() = default;
  QxError(const QxError&) = delete;
  QxError& operator=(const QxError&) = delete;

  [[nodiscard]] QxLogLevel level() const noexcept { return level_; }

  // What the operator is shown; empty for failures inside the system.
  [[nodiscard]] virtual std::string userMessage() const = 0;
  [[nodiscard]] virtual std::string internalMessage() const = 0;
  [[nodiscard]] virtual std::string stackTraceString() const = 0;

  // The one text of an error in logs and on screens.
  [[nodiscard]] std::string format() const;
  [[nodiscard]] std::string toString() const { return format(); }

 protected:
  explicit QxError(QxLogLevel level) noexcept : level_(level) {}

 private:
  QxLogLevel level_;
};

using QxErrorPtr = std::shared_ptr<const QxError>;

// "file:line function" of a place in the code; the stack text of errors the system makes.
[[nodiscard]] std::string sourceLocationText(const SourceLocation& location);

class InternalError : public QxError {
 public:
  explicit InternalError(std::string message, std::string stackTrace = {});

  // An error found by the system itself, with the place where it was made as its stack text.
  [[nodiscard]] static std::shared_ptr<const InternalError> create(
      std::string message, SourceLocation location = SourceLocation::current());
  [[nodiscard]] static std::shared_ptr<const InternalError> create(std::string message,
                                                                   std::string stackTrace);

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::string& stackTrace() const noexcept { return stackTrace_; }

  [[nodiscard]] std::string userMessage() const override { return {}; }
  [[nodiscard]] std::string internalMessage() const override;
  [[nodiscard]] std::string stackTraceString() const override { return stackTrace_; }

 protected:
  [[nodiscard]] virtual const char* prefix() const noexcept { return "Internal error. "; }

 private:
  std::string message_;
  std::string stackTrace_;
};

class TimeoutError : public InternalError {
 public:
  using InternalError::InternalError;

  [[nodiscard]] static std::shared_ptr<const TimeoutError> create(
      std::string message, SourceLocation location = SourceLocation::current());
  [[nodiscard]] static std::shared_ptr<const TimeoutError> create(std::string message,
                                                                  std::string stackTrace);

 protected:
  [[nodiscard]] const char* prefix() const noexcept override { return "Timeout error. "; }
};

// A failure the operator is told about, always over a cause.
class UserError : public QxError {
 public:
  UserError(std::string message, QxErrorPtr cause);

  [[nodiscard]] static std::shared_ptr<const UserError> create(std::string message,
                                                               QxErrorPtr cause);

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const QxErrorPtr& cause() const noexcept { return cause_; }

  [[nodiscard]] std::string userMessage() const override;
  [[nodiscard]] std::string internalMessage() const override { return cause_->internalMessage(); }
  [[nodiscard]] std::string stackTraceString() const override { return cause_->stackTraceString(); }

 private:
  std::string message_;
  QxErrorPtr cause_;
};

// The error of a caught exception: its text as the message.
[[nodiscard]] std::shared_ptr<const InternalError> internalErrorFrom(
    const std::exception& exception, SourceLocation location = SourceLocation::current());

// Either a value or an error, exactly one present. Reads as `auto [value, error] = result;`
// where `value` is a std::optional<T>.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <typename E>
  requires std::is_convertible_v<std::shared_ptr<E>, QxErrorPtr> Result(
      std::shared_ptr<E> error)  // NOLINT(google-explicit-constructor)
      : error_(std::move(error)) {
    assert(error_ && "a failed Result needs an error");
  }

  [[nodiscard]] bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] const T& value() const& {
    assert(value_);
    return *value_;
  }
  [[nodiscard]] T& value() & {
    assert(value_);
    return *value_;
  }
  [[nodiscard]] T&& value() && {
    assert(value_);
    return std::move(*value_);
  }
  [[nodiscard]] const QxErrorPtr& error() const noexcept { return error_; }

  template <std::size_t I>
  [[nodiscard]] const auto& get() const& {
    if constexpr (I == 0) {
      return value_;
    } else {
      return error_;
    }
  }
  template <std::size_t I>
  [[nodiscard]] auto&& get() && {
    if constexpr (I == 0) {
      return std::move(value_);
    } else {
      return std::move(error_);
    }
  }

 private:
  std::optional<T> value_;
  QxErrorPtr error_;
};

}  // namespace common

template <typename T>
struct std::tuple_size<common::Result<T>> : std::integral_constant<std::size_t, 2> {};
template <typename T>
struct std::tuple_element<0, common::Result<T>> {
  using type = std::optional<T>;
};
template <typename T>
struct std::tuple_element<1, common::Result<T>> {
  using type = common::QxErrorPtr;
};
