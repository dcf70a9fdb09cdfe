#include "common/logger/logger.h"

#include <QLoggingCategory>

namespace common {

// Debug is off unless a logging rule turns it on. The other levels' states are never read: those
// lines follow the threshold alone.
Q_LOGGING_CATEGORY(lcLink, "lumvane.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVideo, "lumvane.video", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRegistration, "lumvane.registration", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControl, "lumvane.control", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMap, "lumvane.map", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorage, "lumvane.storage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFlight, "lumvane.flight", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "lumvane.ui", QtInfoMsg)

// The category keeps its debug state in an atomic flag in step with the logging rules.
bool isDebugEnabled(const QLoggingCategory& category) noexcept { return category.isDebugEnabled(); }

}  // namespace common
