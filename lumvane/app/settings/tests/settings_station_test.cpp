// The settings pages' models over the whole station: a saved configuration applied to the
// running services, registration with a new drone and its unregistration, and a flight-log
// export. Real time against simulated drones on 127.0.0.1.

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QUdpSocket>

#include <gmock/gmock.h>

#include <map>

#include "common/testing/free_ports.h"
#include "korvesta/proto/manet/manet_protocol.h"
#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/app/settings/config_editor/config_editor_model.h"
#include "lumvane/app/settings/registration/registration_model.h"
#include "lumvane/app/settings/ulg/ulg_screen_model.h"
#include "lumvane/app/tests/scenario_test.h"
#include "tools/simdrone/registration_client.h"
#include "ulg/tests/ulg_file_reader.h"

namespace lumvane::scenarios {
namespace {

using common::spinUntil;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

// Far above the data numbering of a drone that linked before.
constexpr std::uint32_t kLaterDataSeq = 100000;

// Whether nobody holds the loopback port.
bool portFree(std::uint16_t port) {
  QUdpSocket socket;
  // DontShareAddress makes the bind fail while another socket holds the port. The probe socket
  // closes on return, so asking does not occupy the port.
  return socket.bind(QHostAddress(QHostAddress::LocalHost), port,
                     QAbstractSocket::DontShareAddress);
}

// The user's home in a folder of the test while it lives, so that exports land there.
class HomeIn {
 public:
  // Both old values are read in the initializers, before the body overwrites them. XDG_CONFIG_HOME
  // is moved too because, when set, it takes precedence over HOME for finding configuration.
  explicit HomeIn(const QString& home)
      : home_(qgetenv("HOME")), configHome_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
  }
  ~HomeIn() {
    qputenv("HOME", home_);
    qputenv("XDG_CONFIG_HOME", configHome_);
  }
  // A copy would restore the environment when it died, while the first object still counts on the
  // changed one.
  HomeIn(const HomeIn&) = delete;
  HomeIn& operator=(const HomeIn&) = delete;

 private:
  QByteArray home_;
  QByteArray configHome_;
};

class SettingsStationTest : public ScenarioTest {
 protected:
  void TearDown() override {
    // The pages close before the station stops.
    ulg_.reset();
    registration_.reset();
    editor_.reset();
    // Goes after the models, because attach() gave each of them a pointer to it.
    notices_.reset();
    ScenarioTest::TearDown();
  }

  // Builds a model in its slot and attaches it to the running station, so startStation() has to
  // come first. The notices are made on the first call and shared by the models opened afterwards.
  // The returned reference holds until the slot is reset or opened again.
  template <typename Model>
  Model& open(std::optional<Model>& model) {
    if (!notices_) {
      notices_.emplace(station_.container(), nullptr);
    }
    model.emplace();
    model->attach(station_.container(), &*notices_);
    return *model;
  }

  // "Save" with the stored fields, the listen port typed as `port`.
  void saveListenPort(const QString& port) {
    ConfigEditorModel& editor = open(editor_);
    // The interface list arrives asynchronously, and the selected interface is part of what gets
    // saved, so the save waits for it.
    ASSERT_TRUE(spinUntil([&] { return editor.interfacesState() == "list"; }, 5s));
    ASSERT_EQ(editor.selectedInterface(), "127.0.0.1");
    // Connected before save(), so the signal is counted even if it comes at once.
    QSignalSpy closed(&editor, &ConfigEditorModel::closeRequested);
    // Takes the texts the editor itself offers and passes them back unchanged apart from the port,
    // so the save differs from the stored configuration in that one field.
    const QVariantMap fields = editor.fieldTexts();
    editor.save(fields["manetAddress"].toString(), port, fields["registratorTimeout"].toString(),
                fields["firmwareUpdaterUrl"].toString(), fields["registratorUdpPort"].toString(),
                fields["videoGatePort"].toString());
    ASSERT_TRUE(spinUntil([&] { return closed.count() == 1; }, 5s)) << "stored, the page closes";
  }
  std::int64_t storedListenPort() {
    const auto stored = rows("app_config");
    // Gives -1, which is no port, when nothing has been stored yet.
    return stored.empty() ? -1 : stored.front().requireInteger("telemetry_listen_port");
  }
  bool logged(const std::string& line) {
    return spinUntil(
        [&] {
          // Appends to what was read before, so a line that came in with an earlier read is still
          // found, whatever order the test asks in. It also means that a line logged earlier in
          // the same test matches.
          log_ += station_.newLog();
          return log_.find(line) != std::string::npos;
        },
        10s);
  }

  std::optional<LocalNotices> notices_;
  std::optional<ConfigEditorModel> editor_;
  std::optional<RegistrationModel> registration_;
  std::optional<UlgScreenModel> ulg_;
  std::string log_;
};

TEST_F(SettingsStationTest, ASavedListenPortRebindsTheRouterAndTelemetryArrivesThere) {
  seed({droneA()});
  startStation();
  connectDroneA();
  // Read before the save, since the test later needs the port the station started with.
  const std::uint16_t oldPort = station_.ports().telemetry;
  const std::vector<std::uint16_t> unused = common::freeUdpPorts(1);
  ASSERT_FALSE(unused.empty());
  const std::uint16_t newPort = unused.front();

  saveListenPort(QString::number(newPort));
  EXPECT_EQ(storedListenPort(), newPort);
  // The stored row only shows that the save is done; applying it goes on afterwards. These log
  // lines mark the end of the restart, and only then do the port checks mean anything.
  ASSERT_TRUE(logged("UDP service restarted on 127.0.0.1:" + std::to_string(newPort)));
  ASSERT_TRUE(logged("All services started with new config."));
  EXPECT_TRUE(portFree(oldPort)) << "the old port is let go";
  EXPECT_FALSE(portFree(newPort));

  // The drone, moved to the new port, is heard there and hears the station's heartbeats back.
  droneA_.reset();
  simdrone::SimDroneConfig moved;
  moved.node = kDroneA;
  moved.stationNode = kStation;
  moved.keyHex = kKeyA;
  moved.stationPort = newPort;
  // The moved drone uses the same node and key as the one before it. Starting its numbering at
  // 100000 keeps its data clear of the numbers the first link has used.
  moved.firstDataSeq = kLaterDataSeq;
  simdrone::SimVehicle drone(simdrone::SimDrone::start(moved).value());
  ScenarioStation::startTelemetry(drone);
  // The counter may already include data from the old link, so only growth counts: from 12, say,
  // the wait ends at 17.
  const std::int64_t receivedBefore = activeDrone()->controller().peerStats().dataReceived;
  EXPECT_TRUE(spinUntil(
      [&] { return activeDrone()->controller().peerStats().dataReceived >= receivedBefore + 5; },
      10s));
  // The other direction: a heartbeat reaches the drone only if the station answers it from the new
  // link.
  EXPECT_TRUE(spinUntil([&] { return !drone.received(kHeartbeatId).empty(); }, 10s));
  EXPECT_FALSE(noticed("Failed to initialize"));
}

TEST_F(SettingsStationTest, ListenPort99999IsStoredAndTheRouterRefusingItIsNoticed) {
  seed({});
  startStation();
  const std::uint16_t oldPort = station_.ports().telemetry;
  // 99999 is above 65535, the highest UDP port, but the editor stores it all the same. The exact
  // check below would also catch a value cut to 16 bits, which would be 34463.
  saveListenPort(QStringLiteral("99999"));
  EXPECT_EQ(storedListenPort(), 99999);
  // The router's failed restart is the apply's own notice; the apply goes on with the video gate.
  EXPECT_TRUE(spinUntil([&] { return noticed("Failed to initialize"); }, 10s)) << station_.newLog();
  EXPECT_TRUE(logged("Invalid UDP port: 99999"));
  EXPECT_TRUE(logged("All services started with new config."));
  EXPECT_TRUE(portFree(oldPort)) << "the router stays stopped";
}

TEST_F(SettingsStationTest, StartRegistrationAddsTheNewDroneAndUnregisterErasesAndRemovesIt) {
  simdrone::RegistrationClientConfig client;
  client.node = kDroneB;
  // The client starts before the station because startStation() takes the port on which it makes
  // its offer.
  auto registering = simdrone::RegistrationClient::start(client).value();
  seed({});
  startStation(registering->offerPort());
  RegistrationModel& registration = open(registration_);
  EXPECT_FALSE(registration.active());
  EXPECT_THAT(registration.drones(), IsEmpty());

  registration.toggleRegistration();
  EXPECT_TRUE(spinUntil([&] { return registration.active(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return !registration.drones().isEmpty(); }, 10s));
  EXPECT_THAT(registration.drones(), ElementsAre("A000007"));
  ASSERT_TRUE(spinUntil([&] { return connectedTo(kDroneB); }, 5s));

  // The client hands over its link only once registration is through, so the pointer is awaited
  // before it is moved out on the next line. After the move the link belongs to droneB.
  ASSERT_TRUE(spinUntil([&] { return registering->registrations()[0].linked != nullptr; }, 5s));
  simdrone::SimVehicle droneB(std::move(registering->registrations()[0].linked));
  ScenarioStation::startTelemetry(droneB);
  // The erase needs a drone that is known as an endpoint, and its telemetry is what makes it
  // known.
  ASSERT_TRUE(station_.waitForEndpoint(5s));

  // Unanswered, the erase times out: the notice gives that reason and the row stays.
  simdrone::RequestPolicy silent;
  silent.reply = simdrone::RequestPolicy::Reply::never;
  droneB.setPolicy(kEraseRequestId, silent);
  registration.unregisterDrone(0);
  // Waits far longer than the other steps, because the request has to run through its whole
  // timeout before the notice comes.
  ASSERT_TRUE(spinUntil([&] { return noticed("Failed to unregister drone"); }, 30s));
  EXPECT_TRUE(noticed("Failed to unregister drone. Reason: Timeout"));
  EXPECT_THAT(registration.drones(), ElementsAre("A000007"));
  EXPECT_TRUE(connectedTo(kDroneB));

  // An empty policy replaces the silent one, so the drone answers erase requests again.
  droneB.setPolicy(kEraseRequestId, {});
  // One request may reach the drone in several copies, so distinct requests are counted. The
  // unanswered attempt is already among them, which is why the check below looks for one more and
  // not for a total of one.
  const std::size_t erasesBefore = distinctRequests(droneB.requestCopies(kEraseRequestId)).size();
  registration.unregisterDrone(0);
  ASSERT_TRUE(spinUntil([&] { return registration.drones().isEmpty(); }, 10s));
  EXPECT_EQ(distinctRequests(droneB.requestCopies(kEraseRequestId)).size(), erasesBefore + 1);
  EXPECT_TRUE(noticed("Drone unregistered"));
  EXPECT_THAT(rows("registered_drones"), IsEmpty());
  // Unregistering the connected drone must also drop the live connection, not just the row and the
  // list entry.
  EXPECT_EQ(activeDrone(), nullptr);
}

TEST_F(SettingsStationTest, AnExportOfTheLinkIsASoundFlightLogOfBothDirections) {
  const QString home = QString::fromStdString(station_.folder()) + QStringLiteral("/home");
  // The folder has to exist, and HomeIn has to be in place, before the station starts and the
  // export looks for Downloads.
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Downloads")));
  const HomeIn homeIn(home);
  seed({droneA()});
  startStation();
  connectDroneA();
  // Waits until traffic has passed both ways, a heartbeat to the drone and five data messages from
  // it, so that the log has something of each to export.
  ASSERT_TRUE(spinUntil([&] { return !droneA_->received(kHeartbeatId).empty(); }, 5s));
  ASSERT_TRUE(
      spinUntil([&] { return activeDrone()->controller().peerStats().dataReceived >= 5; }, 5s));

  UlgScreenModel& ulg = open(ulg_);
  EXPECT_THAT(ulg.entryCount().toInt(), testing::Gt(0));
  ulg.exportLog();
  ASSERT_TRUE(spinUntil([&] { return notices_->shown(); }, 10s));
  EXPECT_FALSE(ulg.exporting());
  const QString prefix = QStringLiteral("Log saved: ");
  ASSERT_TRUE(notices_->message().startsWith(prefix)) << notices_->message().toStdString();
  // The path is taken from the message the user sees, so the test opens the very file that was
  // announced.
  const QString path = notices_->message().mid(prefix.size());
  EXPECT_TRUE(path.startsWith(home + QStringLiteral("/Downloads/rc_log_"))) << path.toStdString();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QByteArray data = file.readAll();
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  const auto service = station_.container().read(ulgLogServiceProvider);
  // Maps message names to their ids, built from the protocol's messages and the service's
  // registry, so that the reader can trace a topic in the file back to its message.
  std::map<std::string, std::int64_t> ids;
  for (const auto& [id, decoder] : korvesta::ManetProtocol::messageIdToConstructor()) {
    ids.emplace(service->registry().find(id)->name, id);
  }
  const ulg::testing::ReadFile read = ulg::testing::readUlgFile(bytes, ids);
  EXPECT_THAT(read.violations, IsEmpty());
  EXPECT_THAT(read.entries, testing::Not(IsEmpty()));
  std::vector<std::int64_t> topicIds;
  for (const ulg::testing::ReadTopic& topic : read.topics) {
    // A topic without a message id becomes -1 and so matches neither id looked for below.
    topicIds.push_back(topic.msgId.value_or(-1));
  }
  EXPECT_THAT(topicIds, Contains(kPositionId)) << "the drone's telemetry";
  EXPECT_THAT(topicIds, Contains(kHeartbeatId)) << "the station's heartbeats";
}

}  // namespace
}  // namespace lumvane::scenarios
