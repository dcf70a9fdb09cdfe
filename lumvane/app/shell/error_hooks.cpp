#include "lumvane/app/shell/error_hooks.h"

#include <QString>

#include <atomic>
#include <cassert>
#include <string_view>

#include "common/async/unhandled_exception.h"
#include "common/logger/logger.h"

namespace lumvane {
namespace {

// Distinct texts remembered for rate limiting; beyond this the table starts again, so a flood of
// unique texts cannot grow it without bound.
constexpr std::size_t kMaxRememberedTexts = 256;

std::atomic<ErrorHooks*> installedHooks{nullptr};

// A log call that makes Qt report again must not come back into the handler.
thread_local bool insideHook = false;

std::string stackOf(const QMessageLogContext& context) {
  if (context.file == nullptr) {
    return {};
  }
  std::string stack = std::string(context.file) + ":" + std::to_string(context.line);
  if (context.function != nullptr) {
    stack += " " + std::string(context.function);
  }
  return stack;
}

// The text of a line: a named category's name ("qt.qpa.fonts", say) before the message, so a
// line about the environment tells where it came from.
std::string lineOf(const QMessageLogContext& context, const QString& message) {
  if (context.category == nullptr || std::string_view(context.category) == "default") {
    return message.toStdString();
  }
  return std::string(context.category) + ": " + message.toStdString();
}

}  // namespace

ErrorHooks::ErrorHooks() {
  [[maybe_unused]] ErrorHooks* const previous = installedHooks.exchange(this);
  assert(previous == nullptr && "one set of error hooks at a time");
  previousHandler_ = qInstallMessageHandler(&ErrorHooks::handleQtMessage);
  common::setUnhandledExceptionHook(
      [this](std::exception_ptr exception) { logException(std::move(exception)); });
}

ErrorHooks::~ErrorHooks() {
  common::setUnhandledExceptionHook({});
  qInstallMessageHandler(previousHandler_);
  installedHooks.store(nullptr);
}

void ErrorHooks::handleQtMessage(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
  ErrorHooks* const hooks = installedHooks.load();
  if (hooks == nullptr) {
    qt_message_output(type, context, message);
    return;
  }
  // A second root in one process (a test with two windows) finds this handler installed already:
  // chaining to it would recurse without end.
  if (hooks->previousHandler_ != nullptr &&
      hooks->previousHandler_ != &ErrorHooks::handleQtMessage) {
    hooks->previousHandler_(type, context, message);
  } else {
    qt_message_output(type, context, message);
  }
  if (type == QtDebugMsg || type == QtInfoMsg || insideHook) {
    return;
  }
  insideHook = true;
  const std::string text = lineOf(context, message);
  if (const auto suppressed = hooks->allowLine(text)) {
    common::logError(common::lcUi(), common::withSuppressedNote(kQtErrorMessage, *suppressed),
                     common::LoggedError(std::string_view(text)), stackOf(context));
  }
  insideHook = false;
}

void ErrorHooks::logException(std::exception_ptr exception) {
  std::string text = "Unknown exception";
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& caught) {
    text = caught.what();
  } catch (...) {
  }
  if (const auto suppressed = allowLine(text)) {
    common::logError(common::lcUi(), common::withSuppressedNote(kPlatformErrorMessage, *suppressed),
                     common::LoggedError(std::string_view(text)));
  }
}

std::optional<std::uint64_t> ErrorHooks::allowLine(const std::string& text) {
  const std::scoped_lock lock(mutex_);
  if (limiters_.size() >= kMaxRememberedTexts && !limiters_.contains(text)) {
    limiters_.clear();
  }
  return limiters_[text].allow();
}

}  // namespace lumvane
