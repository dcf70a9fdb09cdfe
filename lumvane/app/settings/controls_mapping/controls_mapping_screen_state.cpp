/*
 * Turns page actions and captured input into changes of the controls mapping, and the mapping back
 * into what the page shows. Constant tables tie a row's binding key to its field, so the keyed
 * methods look the key up, fill in one change and pass it to edit, which gives the notifier a
 * complete new mapping. The result returns through followMapping, which updates the local copy and
 * emits changed. Letter, axis and button captures end in the same editing methods as direct input,
 * and timers limit captures and the saved mark.
 */
#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_state.h"

#include <QKeyEvent>

#include <array>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

#include "common/format/number_format.h"
#include "common/logger/logger.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/settings/controls_mapping/editor_text.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/logical_key.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"

namespace lumvane {

namespace {

// The least deflection, in either direction, that counts as moving an axis: 0.2 is ignored and
// -0.5 is taken.
constexpr double kAxisDetectThreshold = 0.3;

// Ties a binding key to one setting, once in the mapping for reading and once in the change set
// for writing. Both pointers must name the same setting, or an edit would alter a different one
// from the one shown.
template <typename T>
struct Binding {
  std::string_view key;
  T ControlsMapping::*field;
  std::optional<T> ControlsMappingChanges::*change;
};

using M = ControlsMapping;
using C = ControlsMappingChanges;

// The array size must match the rows. A larger size would add entries with an empty key and null
// member pointers, which the loops over these tables would then follow.
constexpr std::array<Binding<std::string>, 8> kLetters{{
    {"keyThrustUp", &M::keyThrustUp, &C::keyThrustUp},
    {"keyThrustDown", &M::keyThrustDown, &C::keyThrustDown},
    {"keyYawLeft", &M::keyYawLeft, &C::keyYawLeft},
    {"keyYawRight", &M::keyYawRight, &C::keyYawRight},
    {"keyRollLeft", &M::keyRollLeft, &C::keyRollLeft},
    {"keyRollRight", &M::keyRollRight, &C::keyRollRight},
    {"keyPitchForward", &M::keyPitchForward, &C::keyPitchForward},
    {"keyPitchBackward", &M::keyPitchBackward, &C::keyPitchBackward},
}};
// The constructor takes the text fields from this table, and setAxisText ignores keys that are not
// in it.
constexpr std::array<Binding<std::int64_t>, 6> kAxes{{
    {"axisYaw", &M::gamepadAxisYaw, &C::gamepadAxisYaw},
    {"axisThrust", &M::gamepadAxisThrust, &C::gamepadAxisThrust},
    {"axisRoll", &M::gamepadAxisRoll, &C::gamepadAxisRoll},
    {"axisPitch", &M::gamepadAxisPitch, &C::gamepadAxisPitch},
    {"axisCameraPan", &M::gamepadAxisCameraPan, &C::gamepadAxisCameraPan},
    {"axisCameraTilt", &M::gamepadAxisCameraTilt, &C::gamepadAxisCameraTilt},
}};
constexpr std::array<Binding<bool>, 6> kInverts{{
    {"invertYaw", &M::gamepadInvertYaw, &C::gamepadInvertYaw},
    {"invertThrust", &M::gamepadInvertThrust, &C::gamepadInvertThrust},
    {"invertRoll", &M::gamepadInvertRoll, &C::gamepadInvertRoll},
    {"invertPitch", &M::gamepadInvertPitch, &C::gamepadInvertPitch},
    {"invertCameraPan", &M::gamepadInvertCameraPan, &C::gamepadInvertCameraPan},
    {"invertCameraTilt", &M::gamepadInvertCameraTilt, &C::gamepadInvertCameraTilt},
}};
constexpr std::array<Binding<std::int64_t>, 8> kButtons{{
    {"buttonCameraMode", &M::gamepadButtonCameraMode, &C::gamepadButtonCameraMode},
    {"buttonCameraAuto", &M::gamepadButtonCameraAuto, &C::gamepadButtonCameraAuto},
    {"buttonZoomIn", &M::gamepadButtonZoomIn, &C::gamepadButtonZoomIn},
    {"buttonZoomOut", &M::gamepadButtonZoomOut, &C::gamepadButtonZoomOut},
    {"buttonTakePhoto", &M::gamepadButtonTakePhoto, &C::gamepadButtonTakePhoto},
    {"buttonManualPosition", &M::gamepadButtonManualPosition, &C::gamepadButtonManualPosition},
    {"buttonManualAltitude", &M::gamepadButtonManualAltitude, &C::gamepadButtonManualAltitude},
    {"buttonManualAttitude", &M::gamepadButtonManualAttitude, &C::gamepadButtonManualAttitude},
}};

// Returns null for a key that is not in this table, which callers treat as nothing to do. The
// result points into a constant table and so stays valid.
template <typename T, std::size_t N>
const Binding<T>* find(const std::array<Binding<T>, N>& table, const QString& key) {
  const std::string wanted = key.toStdString();
  for (const Binding<T>& binding : table) {
    if (binding.key == wanted) {
      return &binding;
    }
  }
  return nullptr;
}

QString decimal(std::int64_t value) { return QString::number(value); }

QString sensitivityTextOf(double value) {
  return QString::fromStdString(common::formatShortest(value));
}

}  // namespace

// sensitivityText_ is computed from mapping_, so mapping_ must stay declared before it in the
// class.
ControlsMappingScreenState::ControlsMappingScreenState(
    common::ProviderContainer& container, std::function<const AppLocalizations&()> texts,
    QObject* parent)
    : QObject(parent),
      container_(container),
      texts_(std::move(texts)),
      mapping_(container.read(controlsMappingNotifierProvider)),
      sensitivityText_(sensitivityTextOf(mapping_.cameraSensitivity)) {
  for (const auto& axis : kAxes) {
    axisTexts_[QString::fromLatin1(axis.key)] = decimal(mapping_.*axis.field);
  }
  // Set up last, when the copy and the texts that followMapping compares against are filled in.
  mappingSubscription_ = container.listen(
      controlsMappingNotifierProvider,
      [this](const ControlsMapping&, const ControlsMapping& next) { followMapping(next); });
}

ControlsMappingScreenState::~ControlsMappingScreenState() = default;

// Rewrites a text only if its own value changed, so unfinished typing in one field survives an
// edit elsewhere. With "12" typed over a yaw axis of 1, a new roll axis leaves the "12" alone.
void ControlsMappingScreenState::followMapping(const ControlsMapping& next) {
  for (const auto& axis : kAxes) {
    if (next.*axis.field != mapping_.*axis.field) {
      axisTexts_[QString::fromLatin1(axis.key)] = decimal(next.*axis.field);
    }
  }
  if (next.cameraSensitivity != mapping_.cameraSensitivity) {
    sensitivityText_ = sensitivityTextOf(next.cameraSensitivity);
  }
  // Must follow the comparisons above, which need the previous values.
  mapping_ = next;
  emit changed();
}

// The write is spawned and not awaited, so the saved mark appears at once.
void ControlsMappingScreenState::edit(const ControlsMappingChanges& changes) {
  ControlsMappingNotifier& notifier = container_.notifier(controlsMappingNotifierProvider);
  // The notifier's latest mapping, also while its wave is queued behind another.
  detachedSettingsWrites().spawn(notifier.updateMapping(notifier.state().copyWith(changes)));
  showSaved();
}

// An edit comes here right after spawning its write, a reset only after its write has ended.
void ControlsMappingScreenState::showSaved() {
  savedVisible_ = true;
  savedTimer_ = common::Scheduler::current().after(kSavedMarkTime, [this] {
    savedVisible_ = false;
    emit changed();
  });
  emit changed();
}

// The key is not checked here: with one that is not a letter row the capture still runs, and
// assignKey then drops the letter. A second call replaces the row being listened for.
void ControlsMappingScreenState::startListening(const QString& bindingKey) {
  listeningKey_ = bindingKey;
  listenTimer_ = common::Scheduler::current().after(kCaptureWindow, [this] { cancelListening(); });
  emit changed();
}

// The common end of a capture: after the time limit, on Escape and once a letter was taken.
void ControlsMappingScreenState::cancelListening() {
  listeningKey_.reset();
  listenTimer_.cancel();
  emit changed();
}

void ControlsMappingScreenState::onKeyEvent(const QKeyEvent& event) {
  // Auto-repeat is skipped so that a key already held down when the capture starts isn't taken as
  // the answer.
  if (!listeningKey_ || event.type() != QEvent::KeyPress || event.isAutoRepeat()) {
    return;
  }
  if (event.key() == Qt::Key_Escape) {
    cancelListening();
    return;
  }
  const LogicalKey key = logicalKeyId(event);
  if (key < kLetterA || key > kLetterZ) {
    // Shift, Control, Alt and every other key leave the capture running.
    return;
  }
  // A copy, because assignKey emits changed before it returns, and a slot connected to that signal
  // could end or restart the capture.
  const QString bindingKey = *listeningKey_;
  // Letter ids are used directly as character codes, which the range check above makes possible.
  assignKey(bindingKey, QString(QChar(static_cast<char16_t>(key))));
  cancelListening();
}

// Qt drops an event filter when the filter object is destroyed, so the destructor has nothing to
// undo.
void ControlsMappingScreenState::captureKeysOf(QObject& window) { window.installEventFilter(this); }

bool ControlsMappingScreenState::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // The cast is valid only because the event type was checked first.
    onKeyEvent(static_cast<const QKeyEvent&>(*event));
  }
  return QObject::eventFilter(watched, event);
}

// Letters are stored in lower case and raised again for display: "W" is kept as "w" and
// letterShown returns "W".
void ControlsMappingScreenState::assignKey(const QString& bindingKey, const QString& letter) {
  if (const auto* binding = find(kLetters, bindingKey)) {
    ControlsMappingChanges changes;
    changes.*binding->change = letter.toLower().toStdString();
    edit(changes);
  }
}

// Shared by the axis and button slots, which differ only in the handler. Cancelling first drops
// the subscription and timer of an earlier run in the same slot and leaves the other slot alone.
void ControlsMappingScreenState::startDetection(Detection& detection, const QString& key,
                                                GamepadHandler handler) {
  cancelDetection(detection);
  detection.key = key;
  // Without a game-pad service the slot still shows as detecting, and the timer ends it.
  if (GamepadEventsService* const service =
          stationService(container_, &StationServices::gamepadService)) {
    detection.subscription = service->events().listen(
        [this, handler](const GamepadEvent& event) { (this->*handler)(event); },
        [](const common::QxErrorPtr& error) { common::logError(common::lcUi(), "", error); });
  }
  // The slot is captured by reference, so it must live as long as this object, as the two member
  // slots do.
  detection.timer = common::Scheduler::current().after(
      kCaptureWindow, [this, &detection] { cancelDetection(detection); });
  emit changed();
}

void ControlsMappingScreenState::cancelDetection(Detection& detection) {
  detection.subscription.cancel();
  detection.timer.cancel();
  detection.key.reset();
  emit changed();
}

void ControlsMappingScreenState::startAxisDetect(const QString& axisKey) {
  startDetection(axisDetection_, axisKey, &ControlsMappingScreenState::onAxisEvent);
}

void ControlsMappingScreenState::cancelAxisDetect() { cancelDetection(axisDetection_); }

// Events that don't qualify leave the detection running, so a resting stick or a button press
// doesn't end it.
void ControlsMappingScreenState::onAxisEvent(const GamepadEvent& event) {
  if (!axisDetection_.key || event.type != GamepadEventType::axis || !event.axisId ||
      *event.axisId < 0 || std::abs(event.value) < kAxisDetectThreshold) {
    return;
  }
  const QString axisKey = *axisDetection_.key;
  // The detected id takes the same path as a typed one: axis 3 becomes "3" and is parsed back to
  // 3.
  updateGamepadAxis(axisKey, decimal(*event.axisId));
  cancelAxisDetect();
}

// An unknown key or a text that is no integer changes nothing and shows no saved mark; the typed
// text stays in the field.
void ControlsMappingScreenState::updateGamepadAxis(const QString& axisKey, const QString& typed) {
  const auto* binding = find(kAxes, axisKey);
  const std::optional<std::int64_t> id = parseInteger(typed);
  if (binding && id) {
    ControlsMappingChanges changes;
    changes.*binding->change = *id;
    edit(changes);
  }
}

void ControlsMappingScreenState::toggleInvert(const QString& invertKey) {
  if (const auto* binding = find(kInverts, invertKey)) {
    ControlsMappingChanges changes;
    // Reads the notifier's state and not mapping_, which may lag behind. Two quick toggles from
    // false thus give true, then false; from an outdated copy both would write true.
    changes.*binding->change =
        !(container_.notifier(controlsMappingNotifierProvider).state().*binding->field);
    edit(changes);
  }
}

void ControlsMappingScreenState::startButtonDetect(const QString& buttonKey) {
  startDetection(buttonDetection_, buttonKey, &ControlsMappingScreenState::onButtonEvent);
}

void ControlsMappingScreenState::cancelButtonDetect() { cancelDetection(buttonDetection_); }

void ControlsMappingScreenState::onButtonEvent(const GamepadEvent& event) {
  // Only a value of exactly 1.0 counts as a press, so a release reported as 0 is passed over.
  if (!buttonDetection_.key || event.type != GamepadEventType::button || event.value != 1.0 ||
      !event.key) {
    return;
  }
  const QString buttonKey = *buttonDetection_.key;
  updateGamepadButton(buttonKey, *event.key);
  cancelButtonDetect();
}

// The code is stored unchecked; a negative one means that no button is bound.
void ControlsMappingScreenState::updateGamepadButton(const QString& buttonKey, std::int64_t code) {
  if (const auto* binding = find(kButtons, buttonKey)) {
    ControlsMappingChanges changes;
    changes.*binding->change = code;
    edit(changes);
  }
}

void ControlsMappingScreenState::clearButton(const QString& buttonKey) {
  updateGamepadButton(buttonKey, -1);
}

// A text that is no positive decimal leaves the mapping as it is.
void ControlsMappingScreenState::updateCameraSensitivity(const QString& typed) {
  if (const std::optional<double> value = parsePositiveDecimal(typed)) {
    ControlsMappingChanges changes;
    changes.cameraSensitivity = *value;
    edit(changes);
  }
}

void ControlsMappingScreenState::setOnscreenKeyboardEnabled(bool enabled) {
  ControlsMappingChanges changes;
  changes.onscreenKeyboardEnabled = enabled;
  edit(changes);
}

void ControlsMappingScreenState::setVirtualGamepadEnabled(bool enabled) {
  ControlsMappingChanges changes;
  changes.virtualGamepadEnabled = enabled;
  edit(changes);
}

namespace {

// A free coroutine, so that it touches no member of the editor after the wait, when the editor may
// already be gone.
common::Task<void> resetThenShowSaved(ControlsMappingNotifier& notifier,
                                      std::weak_ptr<const bool> alive,
                                      std::function<void()> showSaved) {
  co_await notifier.resetToDefaults();
  // The lock fails once the editor has been destroyed, and showSaved, which captures it, is then
  // not called.
  if (alive.lock()) {
    showSaved();
  }
}

}  // namespace

void ControlsMappingScreenState::resetToDefaults() {
  // alive_ is passed as a weak pointer, so a pending reset can see the editor's end without
  // prolonging the flag's life.
  detachedSettingsWrites().spawn(resetThenShowSaved(
      container_.notifier(controlsMappingNotifierProvider), alive_, [this] { showSaved(); }));
}

QString ControlsMappingScreenState::letterShown(const QString& bindingKey) const {
  const auto* binding = find(kLetters, bindingKey);
  return binding ? QString::fromStdString(mapping_.*binding->field).toUpper() : QString();
}

QString ControlsMappingScreenState::buttonShown(const QString& buttonKey,
                                                const AppLocalizations& texts) const {
  const auto* binding = find(kButtons, buttonKey);
  // Code 0 is a real button; only negative codes, and keys of other kinds, give the dash.
  if (!binding || mapping_.*binding->field < 0) {
    return QStringLiteral("—");
  }
  return texts.gamepadButtonShort(decimal(mapping_.*binding->field));
}

QVariantMap ControlsMappingScreenState::lettersShown() const {
  QVariantMap shown;
  for (const auto& letter : kLetters) {
    const QString key = QString::fromLatin1(letter.key);
    shown.insert(key, letterShown(key));
  }
  return shown;
}

QVariantMap ControlsMappingScreenState::buttonsShown() const {
  // Calling an empty std::function would throw, hence the test before it.
  const AppLocalizations& texts = texts_ ? texts_() : l10n();
  QVariantMap shown;
  for (const auto& button : kButtons) {
    const QString key = QString::fromLatin1(button.key);
    shown.insert(key, buttonShown(key, texts));
  }
  return shown;
}

// Unbound buttons are included with their negative code, so the page can tell them from bound
// ones.
QVariantMap ControlsMappingScreenState::buttonCodes() const {
  QVariantMap codes;
  for (const auto& button : kButtons) {
    // fromValue is used because std::int64_t is long on some platforms, for which QVariant's
    // constructors are ambiguous.
    codes.insert(QString::fromLatin1(button.key), QVariant::fromValue(mapping_.*button.field));
  }
  return codes;
}

// Comes from the typed texts and not from mapping_, so it can differ from the ids in force until a
// typed id is applied.
QVariantMap ControlsMappingScreenState::axisTexts() const {
  QVariantMap texts;
  for (const auto& [key, text] : axisTexts_) {
    texts.insert(key, text);
  }
  return texts;
}

QVariantMap ControlsMappingScreenState::inverts() const {
  QVariantMap shown;
  for (const auto& invert : kInverts) {
    shown.insert(QString::fromLatin1(invert.key), mapping_.*invert.field);
  }
  return shown;
}

QString ControlsMappingScreenState::axisText(const QString& axisKey) const {
  const auto it = axisTexts_.find(axisKey);
  return it == axisTexts_.end() ? QString() : it->second;
}

// Decides only which characters the field keeps; updateGamepadAxis does not consult it.
bool ControlsMappingScreenState::isSignedAxis(const QString& axisKey) const {
  return axisKey == QLatin1String("axisCameraPan") || axisKey == QLatin1String("axisCameraTilt");
}

// Changes only the field's text; the mapping follows when updateGamepadAxis is called.
void ControlsMappingScreenState::setAxisText(const QString& axisKey, const QString& typed) {
  const auto it = axisTexts_.find(axisKey);
  if (it == axisTexts_.end()) {
    return;
  }
  it->second = isSignedAxis(axisKey) ? keepLeadingSignedInteger(typed) : keepDigits(typed);
  // Emitted even if the filter removed what was just typed, so that the page can put the kept text
  // back.
  emit changed();
}

// Like the axis texts, this leaves the mapping alone until updateCameraSensitivity is called.
void ControlsMappingScreenState::setSensitivityText(const QString& typed) {
  sensitivityText_ = keepLeadingDecimal(typed);
  emit changed();
}

}  // namespace lumvane

#include "moc_controls_mapping_screen_state.cpp"
