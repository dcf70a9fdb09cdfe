/*
 * Builds the texts of the error classes and the shared, immutable objects that carry them. The
 * create functions take a stack text or turn a source location into one, and a UserError passes on
 * the internal and stack texts of its cause. format joins the three virtual texts, so a chain
 * reads as its user messages followed by the details of the innermost cause.
 */
#include "common/errors/error_types.h"

#include <array>
#include <string_view>

namespace common {
namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// Returns a view into the caller's characters, so the text must outlive the result.
std::string_view trimEnd(std::string_view text) {
  const auto end = text.find_last_not_of(kWhitespace);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// A sentence ends with ".", "!" or "?"; anything else gets a full stop.
std::string sentence(const std::string& text) {
  if (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) {
    return text;
  }
  return text + ".";
}

}  // namespace

std::string QxError::format() const {
  const std::array<std::string, 3> parts{userMessage(), internalMessage(), stackTraceString()};
  std::string joined;
  for (const auto& part : parts) {
    // Trimmed before the empty test, so a part of nothing but whitespace leaves no blank line.
    const std::string_view trimmed = trimEnd(part);
    if (trimmed.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += '\n';
    }
    joined += trimmed;
  }
  return std::string(trimEnd(joined));
}

std::string sourceLocationText(const SourceLocation& location) {
  return std::string(location.file_name()) + ":" + std::to_string(location.line()) + " " +
         location.function_name();
}

InternalError::InternalError(std::string message, std::string stackTrace)
    : QxError(QxLogLevel::error),
      message_(std::move(message)),
      stackTrace_(std::move(stackTrace)) {}

std::shared_ptr<const InternalError> InternalError::create(std::string message,
                                                           SourceLocation location) {
  // The declaration's default location is evaluated at the call, so this text names the caller's
  // line.
  return std::make_shared<const InternalError>(std::move(message), sourceLocationText(location));
}

std::shared_ptr<const InternalError> InternalError::create(std::string message,
                                                           std::string stackTrace) {
  return std::make_shared<const InternalError>(std::move(message), std::move(stackTrace));
}

std::string InternalError::internalMessage() const {
  // The prefix is virtual and therefore added on reading: in the base constructor a TimeoutError
  // would still get the base prefix. The match includes the final space.
  const std::string_view p = prefix();
  if (std::string_view(message_).starts_with(p)) {
    return message_;
  }
  return std::string(p) + message_;
}

std::shared_ptr<const TimeoutError> TimeoutError::create(std::string message,
                                                         SourceLocation location) {
  return std::make_shared<const TimeoutError>(std::move(message), sourceLocationText(location));
}

std::shared_ptr<const TimeoutError> TimeoutError::create(std::string message,
                                                         std::string stackTrace) {
  return std::make_shared<const TimeoutError>(std::move(message), std::move(stackTrace));
}

UserError::UserError(std::string message, QxErrorPtr cause)
    : QxError(QxLogLevel::error), message_(std::move(message)), cause_(std::move(cause)) {
  assert(cause_ && "a UserError always has a cause");
  if (!cause_) {
    cause_ = std::make_shared<const InternalError>("");
  }
}

std::shared_ptr<const UserError> UserError::create(std::string message, QxErrorPtr cause) {
  return std::make_shared<const UserError>(std::move(message), std::move(cause));
}

std::string UserError::userMessage() const {
  // Recurses until a cause is not a UserError or has no text. For A over B over C, C returns "C",
  // B returns "B. Reason: C" and A returns "A. Reason: B. Reason: C".
  const auto* userCause = dynamic_cast<const UserError*>(cause_.get());
  const std::string reason = userCause != nullptr ? userCause->userMessage() : std::string{};
  if (reason.empty()) {
    return message_;
  }
  return sentence(message_) + " Reason: " + reason;
}

std::shared_ptr<const InternalError> internalErrorFrom(const std::exception& exception,
                                                       SourceLocation location) {
  // The location is passed on explicitly; create's own default would record this line instead.
  return InternalError::create(exception.what(), location);
}

}  // namespace common
