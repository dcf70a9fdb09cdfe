#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "tools/simdrone/messages.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/video_sender.h"

namespace simdrone {

// How the vehicle answers one request id.
struct RequestPolicy {
  enum class Reply : std::uint8_t {
    answer,       // the reply the request asks for
    never,        // no reply at all
    error,        // the reply carries `errorCode` (and `errorText` where the reply has a text)
    undecodable,  // the reply id with an empty payload
    wrongId,      // the reply's payload under `wrongId`
  };
  Reply reply = Reply::answer;
  common::Duration delay{0};
  // Copies of each request ignored before one is taken, as if lost on the way.
  int dropFirstCopies = 0;
  // Requests of this id taken but never answered before one is, as if the reply were lost.
  int ignoreFirstRequests = 0;
  // Requests of this id answered before the ignored ones: the request by which a station
  // confirms the drone's address, for one.
  int answerBeforeIgnoring = 0;
  std::int64_t errorCode = 1;
  std::string errorText;
  std::uint8_t wrongId = 19;
};

// What an accepted arm command does to the reported status.
struct ArmBehaviour {
  enum class Report : std::uint8_t { flightIdOfCommand, otherFlightId, never };
  Report report = Report::flightIdOfCommand;
  // Between the acknowledgement and the first status that says armed.
  common::Duration delay{0};
  std::int32_t otherFlightId = 0;
};

struct SimParameter {
  std::string name;
  std::int64_t valueType = 0;
  Bytes value;
  Bytes defaultValue;
  std::int64_t space = 0;
};

// The parameter table and how its pages are served.
struct ParameterTable {
  std::vector<SimParameter> parameters;
  // Records per reply; more than the request's count makes a page overshoot what was asked.
  int pageSize = 10;
  // The reply to a request at this offset carries no record.
  std::optional<std::int64_t> noProgressAt;
  // Reported total_count = size - overshoot (the last page passes it).
  int overshoot = 0;
  // Added to the reported total_count after every page served.
  int totalCountStep = 0;
  // ParameterAck error of a write.
  std::int64_t writeError = 0;
};

// What the vehicle reports wrong on purpose; a healthy drone by default. One switch per warning
// the station derives from the telemetry.
struct VehicleFaults {
  // Seconds until the drone lands by itself (0: landing now); none: no landing pending.
  std::optional<std::int64_t> autolandDelay;
  bool sensorWarning = false;
  bool uncalibrated = false;
  bool devicesOffline = false;
  bool noGpsFix = false;
  // alt_gnd reported as not available.
  bool noRangefinder = false;
};

// The small flight model behind the telemetry. Altitudes are above the ellipsoid; headings in
// degrees clockwise from north; velocities in metres per second.
struct VehicleModel {
  bool onGround = true;
  bool armed = false;
  std::int32_t flightId = 0;
  std::int64_t currentMode = 11;
  bool rpmError = false;
  double lat = 47.0;
  double lon = 8.0;
  double altMeters = 0.0;
  double headingDeg = 0.0;
  double rollDeg = 0.0;
  double pitchDeg = 0.0;
  std::array<double, 3> velocityNed{0.0, 0.0, 0.0};
  double batteryPercent = 95.0;
  // Where it last armed; none before the first arm.
  std::optional<std::array<double, 3>> home;
  std::optional<std::array<double, 3>> target;
  bool tracking = false;
  std::array<double, 3> trackVec{0.0, 0.0, 1.0};
  std::int64_t cameraMode = 1;
  std::int64_t zoom = 100;
  // The light-mode bits of the station's last camera control, reported with the camera status.
  std::int64_t lightMode = 0;
  std::string statusText = "simdrone ready";
  VehicleFaults faults;
};

// The four sticks of VehicleManualControl, each -1 ... 1: roll right, pitch forward, yaw right,
// thrust up.
struct Sticks {
  double roll = 0.0;
  double pitch = 0.0;
  double yaw = 0.0;
  double thrust = 0.0;
};

struct RecordedFrame {
  common::Duration at;
  std::uint32_t seq = 0;
  Frame frame;
};

// A drone on top of SimDrone's link, which it owns: telemetry at set rates from a small flight
// model, a responder with a policy per request id, and a record of what the station sent (monotonic
// stamps of the loop's scheduler).
class SimVehicle {
 public:
  // Telemetry faster than this is sent in bursts once per period.
  static constexpr std::chrono::milliseconds kBurstPeriod{10};
  static constexpr std::chrono::milliseconds kModelPeriod{100};
  // Metres moved per model step towards a mission target.
  static constexpr double kStepMeters = 50.0;
  static constexpr std::int64_t kModeGoto = 10;
  static constexpr std::int64_t kModeHold = 3;
  static constexpr std::int64_t kModeDescend = 4;
  static constexpr std::int64_t kModeLand = 5;
  static constexpr std::int64_t kModeReturn = 6;
  static constexpr std::int64_t kModeNone = 11;
  static constexpr std::int64_t kCameraManual = 1;
  // Horizontal field of view at zoom 100 (1x).
  static constexpr double kWideFovDeg = 63.7;
  // Full sticks under manual control.
  static constexpr double kMaxHorizontalSpeed = 10.0;
  static constexpr double kMaxVerticalSpeed = 3.0;
  static constexpr double kMaxYawRate = 90.0;
  static constexpr double kMaxTiltDeg = 20.0;
  static constexpr double kLandingSpeed = 1.5;
  // Sticks older than this are not acted on: the vehicle holds where it is.
  static constexpr std::chrono::seconds kSticksTimeout{1};
  // Battery percent per second while the motors run.
  static constexpr double kDrainPerSecond = 0.02;

  explicit SimVehicle(std::unique_ptr<SimDrone> drone);
  SimVehicle(const SimVehicle&) = delete;
  SimVehicle& operator=(const SimVehicle&) = delete;

  void setPolicy(std::uint8_t requestId, RequestPolicy policy);
  void setArmBehaviour(ArmBehaviour behaviour) { arm_ = behaviour; }
  // Serves pages from `table` as if no page had been served yet.
  void setParameters(ParameterTable table) {
    parameters_ = std::move(table);
    parameterPagesServed_ = 0;
  }
  [[nodiscard]] const ParameterTable& parameters() const noexcept { return parameters_; }

  // Telemetry of ids 2, 5, 7, 10, 33, 244 and 253; 0 stops it.
  void setTelemetryRate(std::uint8_t id, double perSecond);
  void sendTelemetry(std::uint8_t id);
  // From now on the id's payloads are cut short.
  void setUndecodable(std::uint8_t id, bool undecodable);
  [[nodiscard]] Frame telemetryFrame(std::uint8_t id) const;

  [[nodiscard]] SimDrone& drone() noexcept { return *drone_; }
  [[nodiscard]] VehicleModel& model() noexcept { return model_; }
  [[nodiscard]] std::int64_t telemetrySent() const noexcept { return telemetrySent_; }
  // The ground's height above the ellipsoid under a point; flat at 0 unless set.
  void setGround(std::function<double(double latitude, double longitude)> ground) {
    ground_ = std::move(ground);
  }
  [[nodiscard]] double groundAt(double latitude, double longitude) const;
  // What the camera's pictures carry: its field of view narrows with the zoom, which follows
  // the station's camera control in manual mode and is 1x in auto mode.
  [[nodiscard]] CameraOptics cameraOptics() const;
  // Go-to flights move this fast; by default a step of kStepMeters per model step.
  void setGotoSpeed(double metresPerSecond) { gotoStep_ = metresPerSecond * kStepSeconds; }

  // Every data message received by id (heartbeats, manual and camera control, targets).
  [[nodiscard]] const std::vector<RecordedFrame>& received(std::uint8_t id) const;
  // Every copy of a request that arrived, by request id, dropped copies included.
  [[nodiscard]] const std::vector<RecordedFrame>& requestCopies(std::uint8_t id) const;
  // Told of each data message and request copy as it is recorded (`request` for the latter).
  void setReceiptListener(std::function<void(const RecordedFrame&, bool request)> listener) {
    receiptListener_ = std::move(listener);
  }
  // The mission blocks accepted so far, by hash.
  [[nodiscard]] const std::map<std::uint64_t, std::vector<MissionItem>>& missions() const noexcept {
    return missions_;
  }

 private:
  struct Telemetry {
    common::Timer timer;
    bool undecodable = false;
  };
  struct Answer {
    std::optional<Frame> reply;
    // Applied once the reply leaves, so a refused request changes nothing.
    std::function<void()> effect;
  };

  bool onRequestCopy(const Frame& request, std::uint32_t seq);
  void respond(const Frame& request, const SimDrone::Reply& reply);
  [[nodiscard]] Answer answerTo(const Frame& request);
  [[nodiscard]] Answer systemCommand(const Record& command);
  [[nodiscard]] Answer parameterPage(const Record& request);
  [[nodiscard]] Answer parameterWrite(const Record& update);
  [[nodiscard]] Answer binaryData(const Record& data);
  [[nodiscard]] Answer missionStart(const Record& start);
  [[nodiscard]] Frame withPolicy(const RequestPolicy& policy, Frame natural) const;
  void later(common::Duration delay, std::function<void()> work);
  void step();
  void flyManually();
  void flyTowards(const std::array<double, 3>& point, double stepMeters);
  void descend();
  void moveBy(double north, double east, double up);
  void touchDown();
  void onData(const Frame& data);
  void reportArmed(std::int32_t flightId);
  void announce(std::string text);
  [[nodiscard]] Frame vehicleStatusFrame() const;
  [[nodiscard]] Frame vehiclePositionFrame(std::int64_t now) const;
  [[nodiscard]] Frame telemetryStatsFrame() const;

  // First, so it goes last: its handlers point into this object.
  std::unique_ptr<SimDrone> drone_;
  VehicleModel model_;
  ArmBehaviour arm_;
  ParameterTable parameters_;
  std::int64_t parameterPagesServed_ = 0;
  std::map<std::uint8_t, RequestPolicy> policies_;
  std::map<std::uint8_t, Telemetry> telemetry_;
  std::map<std::uint8_t, std::vector<RecordedFrame>> received_;
  std::map<std::uint8_t, std::vector<RecordedFrame>> requestCopies_;
  std::map<std::uint32_t, int> copiesSeen_;
  std::map<std::uint8_t, int> requestsTaken_;
  std::map<std::uint64_t, std::vector<MissionItem>> missions_;
  std::int64_t missionCounter_ = 0;
  std::int64_t telemetrySent_ = 0;
  std::vector<common::Timer> pending_;
  std::function<double(double, double)> ground_;
  std::function<void(const RecordedFrame&, bool)> receiptListener_;
  Sticks sticks_;
  std::optional<common::Duration> sticksAt_;
  static constexpr double kStepSeconds = std::chrono::duration<double>(kModelPeriod).count();
  double gotoStep_ = kStepMeters;
  common::Timer modelTimer_;
};

}  // namespace simdrone
