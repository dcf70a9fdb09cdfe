// The cross toolchain has no Qt: the logger's areas stand in as plain objects with their debug
// off, which is what a process without logging rules has.
#include "common/logger/logger.h"

class QLoggingCategory {};

namespace common {
namespace {

const QLoggingCategory kArea;

}  // namespace

const QLoggingCategory& lcLink() { return kArea; }
const QLoggingCategory& lcVideo() { return kArea; }
const QLoggingCategory& lcRegistration() { return kArea; }
const QLoggingCategory& lcControl() { return kArea; }
const QLoggingCategory& lcMap() { return kArea; }
const QLoggingCategory& lcStorage() { return kArea; }
const QLoggingCategory& lcFlight() { return kArea; }
const QLoggingCategory& lcUi() { return kArea; }
bool isDebugEnabled(const QLoggingCategory& /*category*/) noexcept { return false; }

}  // namespace common
