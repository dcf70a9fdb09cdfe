#include "common/logger/logger.h"

#include <QLoggingCategory>

// Writes a debug line naming its category on every area to the console, under whatever logging
// rules the environment gives.
int main() {
  common::initLogger("");
  for (const auto category :
       {common::lcLink, common::lcVideo, common::lcRegistration, common::lcControl, common::lcMap,
        common::lcStorage, common::lcFlight, common::lcUi}) {
    common::logDebug(category(), category().categoryName());
  }
  common::shutdownLogger();
}
