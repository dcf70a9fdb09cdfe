/*
 * Decides which flight buttons are shown and turns a press into a drone command. Button ids leave
 * through buttons() and come back through press() as strings, so buttonId and press have to agree
 * on every spelling. Actions that need a drone ask droneOrReport first and stop if it gives null.
 * Arm, mode and photo then hand the connection to the command notifier, while the camera mode goes
 * to the station's camera actor.
 */
#include "lumvane/app/flight_screen/flight_buttons_model.h"

#include "lumvane/app/flight_screen/flight_commands.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

// Without a message the mode is kNoMode, so the button rule gets a plain number in either case.
std::int64_t currentMode(const common::AsyncValue<korvesta::VehicleStatus>& status) {
  const auto value = lastMessage(status);
  return value ? value->currentMode : kNoMode;
}

QString buttonId(FlightButton button) {
  // With no default label a compiler can warn when a new button is missing here. The rth case
  // breaks out to the final return, which also gives the function a value on every path.
  switch (button) {
    case FlightButton::arm:
      return QStringLiteral("arm");
    case FlightButton::gotoToggle:
      return QStringLiteral("goto");
    case FlightButton::position:
      return QStringLiteral("P");
    case FlightButton::follow:
      return QStringLiteral("F");
    case FlightButton::land:
      return QStringLiteral("land");
    case FlightButton::rth:
      break;
  }
  return QStringLiteral("rth");
}

}  // namespace

FlightButtonsModel::FlightButtonsModel(common::ProviderContainer& container, QObject* parent)
    : QObject(parent),
      container_(container),
      armed_(
          container, vehicleArmedStatusProvider, [](bool armed) { return armed; },
          [this] { emit buttonsChanged(); }),
      mode_(container, vehicleStatusProvider, currentMode, [this] { emit buttonsChanged(); }),
      goto_(
          container, gotoModeActiveProvider, [](bool active) { return active; },
          [this] { emit gotoActiveChanged(); }),
      camera_(
          container, gimbalCameraStatusStreamProvider,
          [](const common::AsyncValue<korvesta::GimbalCameraStatus>& status) {
            const auto value = lastMessage(status);
            // Zoom and mode are kept as one value, so readers never pair the zoom of one status
            // with the mode of another. The empty optional keeps "no status" apart from a zoom of
            // 0.
            return value ? std::optional<Camera>(Camera{value->zoom, _flagsToMode(value->flags)})
                         : std::nullopt;
          },
          [this] { emit cameraChanged(); }) {}

QStringList FlightButtonsModel::buttons() const {
  QStringList ids;
  // The list depends on the armed state, the mode and mapMain_, which is why a change of each of
  // the three raises buttonsChanged.
  for (const FlightButton button : flightButtonsFor(armed_.value(), mode_.value(), mapMain_)) {
    ids.append(buttonId(button));
  }
  return ids;
}

void FlightButtonsModel::setMapMain(bool mapMain) {
  if (mapMain == mapMain_) {
    return;
  }
  mapMain_ = mapMain;
  emit buttonsChanged();
}

QString FlightButtonsModel::camMode() const {
  switch (camera_.value() ? camera_.value()->mode : CamMode::day) {
    case CamMode::day:
      return QStringLiteral("day");
    case CamMode::night:
      return QStringLiteral("night");
    case CamMode::thermal:
      break;
  }
  return QStringLiteral("thermal");
}

QString FlightButtonsModel::zoomText() const {
  // The lumvane:: prefix is required: inside this member function the plain name would find the
  // member zoomText and hide the free function.
  return camera_.value() ? QString::fromStdString(lumvane::zoomText(camera_.value()->zoom))
                         : QString();
}

const AppLocalizations& FlightButtonsModel::texts() const {
  return *container_.read(appTextsProvider);
}

// A null result has already been reported to the operator, so callers just return and must not
// report it again.
std::shared_ptr<DroneManager> FlightButtonsModel::droneOrReport() const {
  auto manager = container_.read(activeDroneManagerProvider);
  if (!manager) {
    const OperatorText text = operatorText(&AppLocalizations::noDroneRegistered, texts());
    reportUserErrorStr(text.shown, text.logged);
  }
  return manager;
}

void FlightButtonsModel::press(const QString& button) {
  // Go-to is switched on the station alone, so it works without a registered drone.
  if (button == QLatin1String("goto")) {
    container_.notifier(gotoModeActiveProvider).toggle();
    return;
  }
  if (button == QLatin1String("arm")) {
    if (auto manager = droneOrReport()) {
      container_.notifier(flightCommandsProvider).arm(std::move(manager), texts());
    }
    return;
  }
  // Each remaining id stands for one control mode; an unknown id matches nothing and is ignored.
  if (button == QLatin1String("P")) {
    sendMode(korvesta::ControlMode::kManualPosition);
  } else if (button == QLatin1String("F")) {
    sendMode(korvesta::ControlMode::kFollowTarget);
  } else if (button == QLatin1String("land")) {
    sendMode(korvesta::ControlMode::kLand);
  } else if (button == QLatin1String("rth")) {
    sendMode(korvesta::ControlMode::kRth);
  }
}

void FlightButtonsModel::sendMode(korvesta::ControlMode mode) {
  // The check comes before go-to is switched off, so a press without a drone leaves go-to as it
  // was.
  auto manager = droneOrReport();
  if (!manager) {
    return;
  }
  // Go-to is off before anything reaches the drone, whatever the command's outcome.
  container_.notifier(gotoModeActiveProvider).disable();
  container_.notifier(flightCommandsProvider).setMode(std::move(manager), mode, texts());
}

void FlightButtonsModel::cycleCamMode() {
  // The connection is only tested here, to give the operator a notice; the command itself does not
  // use it.
  if (!droneOrReport()) {
    return;
  }
  // Steps from the mode that camMode() shows, with the same day default, so without a status the
  // press asks for the mode after day. The choice is not stored: the shown mode changes only when
  // a camera status brings it.
  const CamMode shown = camera_.value() ? camera_.value()->mode : CamMode::day;
  if (CameraControlActor* const camera =
          stationService(container_, &StationServices::cameraControlActor)) {
    camera->setLightMode(lightBit(nextCamMode(shown)));
  }
}

void FlightButtonsModel::takePhoto() {
  if (auto manager = droneOrReport()) {
    container_.notifier(flightCommandsProvider).takePhoto(std::move(manager), texts());
  }
}

}  // namespace lumvane

#include "moc_flight_buttons_model.cpp"
