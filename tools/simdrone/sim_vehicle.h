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

// The small flight model behind the telemetry.
struct VehicleModel {
  bool onGround = true;
  bool armed = false;
  std::int32_t flightId = 0;
  std::int64_t currentMode = 0;
  bool rpmError = false;
  double lat = 47.0;
  double lon = 8.0;
  double altMeters = 0.0;
  std::optional<std::array<double, 3>> target;
  bool tracking = false;
  std::array<double, 3> trackVec{0.0, 0.0, 1.0};
  std::int64_t cameraMode = 1;
  std::int64_t zoom = 100;
  std::string statusText = "simdrone ready";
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

  // Every data message received by id (heartbeats, manual and camera control, targets).
  [[nodiscard]] const std::vector<RecordedFrame>& received(std::uint8_t id) const;
  // Every copy of a request that arrived, by request id, dropped copies included.
  [[nodiscard]] const std::vector<RecordedFrame>& requestCopies(std::uint8_t id) const;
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
  void reportArmed(std::int32_t flightId);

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
  common::Timer modelTimer_;
};

}  // namespace simdrone
