#pragma once

#include <memory>
#include <string>

#include "common/async/stream.h"
#include "common/errors/error_types.h"
#include "common/state/provider_container.h"

namespace lumvane {

enum class UserReportKind { info, error };

// One notice for the operator.
struct UserErrorReport {
  std::string message;
  UserReportKind kind = UserReportKind::error;
};

// The process-wide broadcast of operator notices, made at first use and never closed. It keeps
// no history: a report published while nobody listens is lost; listeners get each report on a
// later turn of the loop, in publication order.
[[nodiscard]] common::Stream<UserErrorReport> userErrorEvents();

// Whether anything listens to the notices now.
[[nodiscard]] bool userErrorEventsHaveListeners();

// The notices as a stream provider of the state container.
extern const common::StreamProvider<UserErrorReport> userErrorEventsProvider;

// Each publishes one report first and then logs; none fails. Loop thread only.
// The report carries error->userMessage(); the log gets the full formatted error.
void reportUserError(const std::shared_ptr<const common::UserError>& error);
// The same for the user error `message` caused by `cause`.
void reportUserError(std::string message, common::QxErrorPtr cause);
void reportUserErrorStr(const std::string& message);
// The same, shown as `shown` (the operator's language) and logged as `logged` (English).
void reportUserError(const std::string& shown, const std::string& logged,
                     const common::QxErrorPtr& cause);
void reportUserErrorStr(const std::string& shown, const std::string& logged);
void reportUserStr(const std::string& message);

}  // namespace lumvane
