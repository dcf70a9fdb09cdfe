/*
 * Merges game-pad reports from a native channel and the application's key events into one stream
 * of changes. handleNativeEvent unpacks the channel's maps and KeyboardHook filters the key
 * events; both lead to buttonChange, and axis reports go to axisChange. Those two log whatever the
 * publish methods throw, so a bad report costs only itself. The publish methods compare each
 * report with the state kept for its device, drop what brings no change, and store the new state
 * before they emit the event.
 */
#include "lumvane/manual_controls/gamepad_events_service.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMetaType>
#include <QString>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/channel/manual_controls.h"
#include "common/logger/logger.h"
#include "common/logger/rate_limiter.h"
#include "lumvane/manual_controls/logical_key.h"

namespace lumvane {

namespace mc = common::manual_controls;

namespace {

// Compared with the last published value, not with the last report.
constexpr double kAxisStep = 0.01;

// The value under `key`, or nothing when it is absent or null.
std::optional<QVariant> presentAt(const QVariantMap& map, const char* key) {
  QVariant value = map.value(QString::fromLatin1(key));
  // An absent key yields an invalid QVariant, so this covers both cases.
  if (!value.isValid() || value.isNull()) {
    return std::nullopt;
  }
  return value;
}

// handleNativeEvent catches this, logs it and drops the event.
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("\"") + key + "\" is not " + expected);
}

// Checks the stored type because toLongLong would also convert a text such as "12".
bool isInteger(const QVariant& value) {
  const int type = value.metaType().id();
  return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong;
}

// A value of another type than asked for throws.
std::optional<std::int64_t> integerAt(const QVariantMap& map, const char* key) {
  const auto value = presentAt(map, key);
  if (value && !isInteger(*value)) {
    wrongType(key, "an integer");
  }
  return value ? std::optional(value->toLongLong()) : std::nullopt;
}

std::optional<double> numberAt(const QVariantMap& map, const char* key) {
  const auto value = presentAt(map, key);
  if (!value) {
    return std::nullopt;
  }
  const int type = value->metaType().id();
  // Integers are accepted too, so an axis value sent as 1 reads as 1.0.
  if (!isInteger(*value) && type != QMetaType::Float && type != QMetaType::Double) {
    wrongType(key, "a number");
  }
  return value->toDouble();
}

std::optional<QString> textAt(const QVariantMap& map, const char* key) {
  const auto value = presentAt(map, key);
  if (value && value->metaType().id() != QMetaType::QString) {
    wrongType(key, "a text");
  }
  return value ? std::optional(value->toString()) : std::nullopt;
}

// Typing into a text field must not reach the controls as button presses.
bool textInputHasFocus() {
  QObject* const focus = QGuiApplication::focusObject();
  if (focus == nullptr) {
    return false;
  }
  // The focus object itself says whether it takes input-method text. sendEvent delivers
  // synchronously, so the answer is in the query on return; an object that gives none leaves an
  // invalid value, which reads as false.
  QInputMethodQueryEvent query(Qt::ImEnabled);
  QCoreApplication::sendEvent(focus, &query);
  return query.value(Qt::ImEnabled).toBool();
}

void logLimited(common::RateLimiter& limiter, std::string_view line,
                const std::exception& exception) {
  // A faulty axis or button can fail with every report, so these lines go through a limiter, and
  // the note tells how many were left out.
  if (const auto suppressed = limiter.allow()) {
    common::logError(common::lcControl(),
                     common::withSuppressedNote(std::string(line), *suppressed),
                     common::internalErrorFrom(exception));
  }
}

}  // namespace

// Sees every key event of the application once, at its window, and never consumes it.
class GamepadEventsService::KeyboardHook final : public QObject {
 public:
  explicit KeyboardHook(GamepadEventsService& service) : service_(service) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // A filter on the application is called for each object an event is sent to, and a key event
    // travels on from the window to the object with focus. Without the window check one key stroke
    // would be seen several times.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType()) {
      return false;
    }
    // Qt does not support exceptions that leave an event handler, so they end here.
    try {
      const auto& key = static_cast<const QKeyEvent&>(*event);
      const bool pressed = type == QEvent::KeyPress;
      // X11 repeats a held key as release and press pairs: one press per hold, one release.
      if (!pressed && key.isAutoRepeat()) {
        // Repeated presses do go on, and publishButton drops them because the key is already down.
        return false;
      }
      // Only presses are held back. If a text field gains focus while a key is down, its release
      // must still get through, or the key would stay pressed in the state.
      if (pressed && textInputHasFocus()) {
        return false;
      }
      // The scan code serves as the device id, so keys with different scan codes keep separate
      // states even when their logical ids are equal.
      service_.buttonChange(static_cast<std::int64_t>(key.nativeScanCode()), logicalKeyId(key),
                            pressed);
    } catch (const std::exception& exception) {
      common::logError(common::lcControl(), "Key event processing error",
                       common::internalErrorFrom(exception));
    }
    return false;
  }

 private:
  GamepadEventsService& service_;
};

GamepadEventsService::GamepadEventsService(common::Messenger& messenger)
    : channel_(messenger.eventChannel(QString::fromLatin1(mc::kChannelName))) {}

// Defined here because destroying the keyboard hook needs its complete class, which exists only in
// this file.
GamepadEventsService::~GamepadEventsService() = default;

common::QxErrorPtr GamepadEventsService::initialize() {
  // A repeated call changes nothing and reports success.
  if (initialized_) {
    return nullptr;
  }
  common::logInfo(common::lcControl(), "Initializing GamepadService...");
  try {
    // Without an application object there are no key events to filter, and the channel alone
    // supplies events.
    if (QCoreApplication* const app = QCoreApplication::instance()) {
      keyboardHook_ = std::make_unique<KeyboardHook>(*this);
      app->installEventFilter(keyboardHook_.get());
    }
    channelSubscription_ =
        channel_.listen([this](const QVariantMap& event) { handleNativeEvent(event); });
  } catch (const std::exception& exception) {
    // The filter may already be installed when listening fails. Removing it leaves nothing half
    // set up, and as initialized_ is still false, a later call tries again.
    keyboardHook_.reset();
    return common::internalErrorFrom(exception);
  }
  initialized_ = true;
  common::logInfo(
      common::lcControl(),
      "GamepadService successfully initialized with native manual_controls event support");
  return nullptr;
}

common::Task<void> GamepadEventsService::dispose() {
  common::logInfo(common::lcControl(), "Stopping GamepadService...");
  // Both sources are cut off before the stream closes, so neither can add to a closed stream.
  keyboardHook_.reset();  // a destroyed filter removes itself
  channelSubscription_.cancel();
  events_.close();
  devices_.clear();
  initialized_ = false;
  common::logInfo(common::lcControl(), "GamepadService stopped");
  co_return;
}

void GamepadEventsService::handleNativeEvent(const QVariantMap& map) {
  try {
    const std::optional<QString> method = textAt(map, mc::kMethod);
    if (!method) {
      return;
    }
    if (*method == QLatin1String(mc::kAxisMethod)) {
      const auto device = integerAt(map, mc::kDeviceId);
      const auto axis = integerAt(map, mc::kAxisId);
      const auto value = numberAt(map, mc::kValue);
      // A report with a missing or null field is dropped silently, while a field of the wrong type
      // has already thrown and is logged.
      if (device && axis && value) {
        axisChange(*device, *axis, *value);
      }
    } else if (*method == QLatin1String(mc::kButtonMethod)) {
      const auto device = integerAt(map, mc::kDeviceId);
      const auto key = integerAt(map, mc::kKeyCode);
      const auto action = textAt(map, mc::kAction);
      if (device && key && action) {
        common::logDebug(common::lcControl(),
                         "Native button event: device=" + std::to_string(*device) +
                             ", key=" + std::to_string(*key) + ", action=" + action->toStdString());
        // An action other than kDown counts as a release.
        buttonChange(*device, *key, *action == QLatin1String(mc::kDown));
      }
    } else {
      // The method name comes from outside, so its control characters are escaped to keep the log
      // entry intact.
      common::logDebug(common::lcControl(),
                       "Unknown native manual_controls event method: " +
                           common::escapeControlCharacters(method->toStdString()));
    }
  } catch (const std::exception& exception) {
    common::logError(common::lcControl(), "Native event processing error",
                     common::internalErrorFrom(exception));
  }
}

GamepadState& GamepadEventsService::stateOf(std::int64_t device) {
  // A device gets its entry with its first valid report, starting with no button pressed and no
  // axis moved.
  auto [found, added] = devices_.try_emplace(device);
  if (added) {
    found->second.deviceId = device;
  }
  return found->second;
}

void GamepadEventsService::axisChange(std::int64_t device, std::int64_t axis, double value) {
  try {
    publishAxis(device, axis, value);
  } catch (const std::exception& exception) {
    logLimited(axisErrorLines_, "Axis event processing error", exception);
  }
}

void GamepadEventsService::publishAxis(std::int64_t device, std::int64_t axis, double value) {
  // Such a position means nothing to the controls, and a NaN would stick in the state: no later
  // move but one to exactly 0 differs from it by more than the step.
  if (!std::isfinite(value)) {
    throw std::invalid_argument("axis " + std::to_string(axis) + " reports a non-finite value");
  }
  GamepadState& state = stateOf(device);
  const auto known = state.axisStates.find(axis);
  // An axis not seen before counts as 0, so a first report of 0.005 is dropped. The value is
  // copied because the assignment to state below replaces the map that known points into.
  const double previous = known == state.axisStates.end() ? 0.0 : known->second;
  // Slow drift adds up, as dropped reports leave the state alone: after 0.500, a 0.505 is dropped
  // and a 0.512 is published. Exactly 0 passes however small the move, for example from 0.008, so
  // a released stick ends at its centre.
  if (value == previous || (std::abs(value - previous) <= kAxisStep && value != 0.0)) {
    return;
  }
  auto axes = state.axisStates;
  axes[axis] = value;
  // Stored before the event goes out, so a report that arrives while listeners run is compared
  // with the new value.
  state = state.copyWith(std::nullopt, std::move(axes));
  events_.add(GamepadEvent{.type = GamepadEventType::axis,
                           .deviceId = device,
                           .key = std::nullopt,
                           .axisId = axis,
                           .value = value,
                           .previousValue = previous});
}

void GamepadEventsService::buttonChange(std::int64_t device, std::int64_t key, bool pressed) {
  try {
    publishButton(device, key, pressed);
  } catch (const std::exception& exception) {
    logLimited(buttonErrorLines_, "Native button event processing error", exception);
  }
}

void GamepadEventsService::publishButton(std::int64_t device, std::int64_t key, bool pressed) {
  // Negative codes mean "no button" in the controls mapping; a key reporting one could not be
  // told from an unbound function.
  if (key < 0) {
    throw std::invalid_argument("key code " + std::to_string(key) + " is negative");
  }
  GamepadState& state = stateOf(device);
  const auto known = state.buttonStates.find(key);
  // A button not seen before counts as released, so a release without a press is dropped.
  const bool previous = known != state.buttonStates.end() && known->second;
  if (pressed == previous) {
    return;
  }
  auto buttons = state.buttonStates;
  buttons[key] = pressed;
  state = state.copyWith(std::move(buttons));
  // GamepadControlService::handle takes exactly 1.0 as a press, so the value must be 1.0 or 0.0.
  const GamepadEvent event{.type = GamepadEventType::button,
                           .deviceId = device,
                           .key = key,
                           .axisId = std::nullopt,
                           .value = pressed ? 1.0 : 0.0,
                           .previousValue = previous ? 1.0 : 0.0};
  events_.add(event);
  common::logDebug(common::lcControl(), "Gamepad button event: " + event.toString());
}

}  // namespace lumvane
