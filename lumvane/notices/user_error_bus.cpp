/*
 * Broadcasts notices to the operator and writes a matching log entry for each. The report
 * functions go through publish() into one process-wide controller, whose stream reaches listeners
 * directly or through the provider. What is shown and what is logged may differ, so the two are
 * passed on separately.
 */
#include "lumvane/notices/user_error_bus.h"

#include "common/logger/logger.h"

namespace lumvane {
namespace {

// Never destroyed, so never closed: it outlives every listener, also while the process exits.
common::StreamController<UserErrorReport>& controller() {
  static common::StreamController<UserErrorReport>* const instance =
      std::make_unique<common::StreamController<UserErrorReport>>().release();
  return *instance;
}

void publish(std::string message, UserReportKind kind) {
  controller().add(UserErrorReport{std::move(message), kind});
}

}  // namespace

common::Stream<UserErrorReport> userErrorEvents() { return controller().stream(); }

bool userErrorEventsHaveListeners() { return controller().hasListeners(); }

const common::StreamProvider<UserErrorReport> userErrorEventsProvider([](common::Ref&) {
  return userErrorEvents();
});

void reportUserError(const std::shared_ptr<const common::UserError>& error) {
  // A null error is neither published nor logged.
  if (!error) {
    return;
  }
  publish(error->userMessage(), UserReportKind::error);
  common::logQxError(common::lcUi(), error);
}

void reportUserError(std::string message, common::QxErrorPtr cause) {
  reportUserError(common::UserError::create(std::move(message), std::move(cause)));
}

void reportUserErrorStr(const std::string& message) {
  // publish() takes its own copy, as the message is still needed for the log.
  publish(message, UserReportKind::error);
  common::logError(common::lcUi(), message);
}

void reportUserError(const std::string& shown, const std::string& logged,
                     const common::QxErrorPtr& cause) {
  // Two errors are built on the same cause, so the shown text gets its reason from userMessage()
  // just as in the other overloads, while the log gets the other wording with the full cause.
  publish(common::UserError::create(shown, cause)->userMessage(), UserReportKind::error);
  common::logQxError(common::lcUi(), common::UserError::create(logged, cause));
}

void reportUserErrorStr(const std::string& shown, const std::string& logged) {
  publish(shown, UserReportKind::error);
  common::logError(common::lcUi(), logged);
}

void reportUserStr(const std::string& message) {
  publish(message, UserReportKind::info);
  common::logInfo(common::lcUi(), message);
}

}  // namespace lumvane
