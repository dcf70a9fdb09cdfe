#pragma once

#include <QtGlobal>

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/logger/rate_limiter.h"

namespace lumvane {

// The two process-wide error hooks of the running application, installed for the object's life:
// Qt's warnings (but those of its own "qt.*" categories), criticals and fatals are printed as Qt
// prints them and logged as "Unhandled Qt error"; an exception that escapes a task or a loop
// callback is logged as "Unhandled platform error" and the application goes on. Each distinct text
// is logged at most once a second, with the count of the ones held back.
class ErrorHooks {
 public:
  static constexpr const char* kQtErrorMessage = "Unhandled Qt error";
  static constexpr const char* kPlatformErrorMessage = "Unhandled platform error";

  ErrorHooks();
  ErrorHooks(const ErrorHooks&) = delete;
  ErrorHooks& operator=(const ErrorHooks&) = delete;
  ~ErrorHooks();

 private:
  static void handleQtMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& message);
  void logException(std::exception_ptr exception);
  // The suppressed count when a line for `text` may be written now.
  std::optional<std::uint64_t> allowLine(const std::string& text);

  QtMessageHandler previousHandler_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, common::RateLimiter> limiters_;
};

}  // namespace lumvane
