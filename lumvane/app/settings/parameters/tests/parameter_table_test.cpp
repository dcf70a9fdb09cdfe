// The parameter table over the real DroneController against simulated drones on 127.0.0.1, in
// virtual time.

#include "lumvane/app/settings/parameters/parameter_table_model.h"

#include <gmock/gmock.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/observable.h"
#include "common/testing/spin.h"
#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using korvesta::ParameterValueType;

constexpr std::uint8_t kParameterRequest = 16;
// Several tests expect no copies of this request, which a wrong number would satisfy for nothing.
// APageClosedDuringAWriteChangesNothing waits for a copy to arrive and so proves the number.
constexpr std::uint8_t kParameterWrite = 18;

using testing_support::bytesOf;
using testing_support::float32Parameter;

using Drone = testing_support::LoopbackDrone;

// Holds the container, the simulated drones and the model that a test works with. A test adds
// drones, activates one, opens the model and then runs virtual time until the state it waits for
// appears.
class ParameterTableTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    provideStationServices(container_, services_);
    // Developer mode comes from an observable, so a test can switch it while the table is open.
    // The on-screen keyboard is fixed to off.
    container_.overrideWith(developerModeProvider, developerMode_);
    container_.overrideWithValue(enableOnscreenKeyboardProvider, false);
  }
  // The model goes before the container it is attached to, and the drones go after both. A test
  // may already have dropped the model; resetting an empty pointer does nothing.
  void TearDown() override {
    model_.reset();
    container_.dispose();
    for (auto& drone : drones_) {
      drone->dispose();
    }
    drones_.clear();
    MigratedDatabaseTest::TearDown();
  }

  // The drone is started but not made active, so a test can still set reply policies before the
  // model turns to it. EXPECT is used since ASSERT cannot return from a function with a result.
  Drone& addDrone(std::vector<simdrone::SimParameter> parameters) {
    auto& drone = drones_.emplace_back(std::make_unique<Drone>(services_));
    EXPECT_TRUE(drone->start(db_));
    simdrone::ParameterTable table;
    table.parameters = std::move(parameters);
    drone->link().vehicle().setParameters(std::move(table));
    return *drone;
  }
  ParameterTableModel& open() {
    model_ = std::make_unique<ParameterTableModel>();
    model_->attach(container_);
    return *model_;
  }
  template <typename Done>
  bool runUntil(Done done, common::Duration limit = 30s) {
    return testing_support::runOnLoopback(scheduler_, done, limit);
  }
  // True also after a load that failed, because it waits just for loading to end. A test that
  // cares must check errorText() or the listed rows.
  bool loaded() {
    return runUntil([&] { return !model_->loading(); });
  }
  // Compared before and after a wait, this count shows that a late reply has really left the
  // drone, so that a check for no effect is not made too early.
  static std::int64_t answers(Drone& drone) {
    return drone.link().vehicle().drone().counters().responsesSent;
  }
  std::vector<std::string> listedNames() const {
    std::vector<std::string> names;
    for (const auto& parameter : model_->listed()) {
      names.push_back(parameter->name);
    }
    return names;
  }
  // Looks at what the drone holds, not at the model's copy, and gives null for a name it does not
  // have.
  static const simdrone::SimParameter* find(Drone& drone, const std::string& name) {
    for (const auto& parameter : drone.link().vehicle().parameters().parameters) {
      if (parameter.name == name) {
        return &parameter;
      }
    }
    return nullptr;
  }
  // Replaces the whole text in one edit, with the cursor at the end, and leaves the edit open for
  // commit or resetToDefault.
  void type(const QString& name, const QString& text) {
    model_->startEdit(name, model_->indexOf(name));
    model_->edit(name, text, static_cast<int>(text.size()));
  }

  StationServices services_;
  common::Observable<bool> developerModeValue_{false};
  // The function reads developerModeValue_ through this, so the observable is declared first and
  // outlives the provider.
  const common::Provider<bool> developerMode_{
      [this](common::Ref& ref) { return ref.watch(developerModeValue_); }};
  common::ProviderContainer container_;
  // Held by pointer so that the references from addDrone stay valid when a further drone makes the
  // vector grow.
  std::vector<std::unique_ptr<Drone>> drones_;
  std::unique_ptr<ParameterTableModel> model_;
};

// All 500 parameters are loaded at once and the admin ones are merely filtered out of the list, so
// switching developer mode must not cost another request.
TEST_F(ParameterTableTest, AdminParametersWaitForDeveloperModeWithoutAnotherLoad) {
  std::vector<simdrone::SimParameter> parameters;
  for (int i = 0; i < 500; ++i) {
    const bool admin = i % 5 == 0;
    // Every fifth parameter is in space 0, the admin one, which leaves 400 in view. Every seventh
    // differs from its default: 0, 7 and so on to 497, which makes 72.
    parameters.push_back(float32Parameter("P" + std::to_string(1000 + i), i % 7 == 0 ? 2.0F : 1.0F,
                                          1.0F, admin ? 0 : 3));
  }
  Drone& drone = addDrone(parameters);
  drone.activate();
  ParameterTableModel& table = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(table.parameters().size(), 500U);
  EXPECT_EQ(table.entryCount(), 400);
  const std::size_t requests = drone.link().vehicle().requestCopies(kParameterRequest).size();

  developerModeValue_.set(true);
  EXPECT_EQ(table.entryCount(), 500);
  EXPECT_EQ(drone.link().vehicle().requestCopies(kParameterRequest).size(), requests);
  // Modified first whatever the space, then space by space, then by name.
  const auto names = listedNames();
  EXPECT_EQ(names.front(), "P1000");  // admin and modified
  // Number 35 is the next one divisible by both 5 and 7, so it is the second that is admin and
  // modified.
  EXPECT_EQ(names[1], "P1035");
  EXPECT_EQ(table.modifiedCount(), 72);
  EXPECT_EQ(names[72], "P1005");  // the first unmodified admin one

  table.setSearchText(QStringLiteral("p100"));
  // The search ignores case and matches P1000 to P1009.
  EXPECT_EQ(table.entryCount(), 10);
  table.setSearchText(QStringLiteral(" p100"));
  // The leading space is not trimmed but searched for, and no name contains one.
  EXPECT_EQ(table.entryCount(), 0);
}

TEST_F(ParameterTableTest, OpenedInDeveloperModeListsEverySpace) {
  developerModeValue_.set(true);
  Drone& drone = addDrone({float32Parameter("ADMIN", 1, 1, 0), float32Parameter("USER", 1, 1)});
  drone.activate();
  open();
  ASSERT_TRUE(loaded());
  EXPECT_THAT(listedNames(), testing::ElementsAre("ADMIN", "USER"));
}

TEST_F(ParameterTableTest, WritesAndResetsReachTheDroneByteForByte) {
  // Both start out modified, so they are sorted by name and COUNT stands at row 0.
  Drone& drone = addDrone({float32Parameter("GAIN", 2.0F, 0.5F),
                           {"COUNT", 0, bytesOf(std::int32_t{7}), bytesOf(std::int32_t{3}), 3}});
  drone.activate();
  ParameterTableModel& table = open();
  ASSERT_TRUE(loaded());
  std::vector<QString> toasts;
  QObject::connect(&table, &ParameterTableModel::toast,
                   [&](const QString& text) { toasts.push_back(text); });

  type(QStringLiteral("GAIN"), QStringLiteral("1.5"));
  table.commit(QStringLiteral("GAIN"));
  // The editor is busy as soon as commit returns, before the drone has answered.
  EXPECT_TRUE(table.editor().busy);
  ASSERT_TRUE(runUntil([&] { return !toasts.empty(); }));
  EXPECT_EQ(find(drone, "GAIN")->value, (simdrone::Bytes{0x00, 0x00, 0xC0, 0x3F}));
  // A write must leave the drone's default as it was.
  EXPECT_EQ(find(drone, "GAIN")->defaultValue, bytesOf(0.5F));
  EXPECT_EQ(table.editingName(), QString());
  EXPECT_EQ(toasts.back(), QStringLiteral("GAIN updated"));

  table.startEdit(QStringLiteral("COUNT"), table.indexOf(QStringLiteral("COUNT")));
  table.resetToDefault(QStringLiteral("COUNT"));
  ASSERT_TRUE(runUntil([&] { return toasts.size() == 2; }));
  EXPECT_EQ(find(drone, "COUNT")->value, bytesOf(std::int32_t{3}));
  EXPECT_EQ(find(drone, "COUNT")->defaultValue, bytesOf(std::int32_t{3}));
  EXPECT_EQ(toasts.back(), QStringLiteral("COUNT reset to default"));
  // The listed parameter itself has taken the new value, without a reload of the table.
  EXPECT_FALSE(isModified(*table.listed()[static_cast<std::size_t>(table.indexOf("COUNT"))]));
  // The row keeps its place until the next filter pass; its look and the count follow at once.
  EXPECT_EQ(table.indexOf(QStringLiteral("COUNT")), 0);
  EXPECT_FALSE(table.rowState(0).modified);
  // The one left is GAIN, now 1.5 against a default of 0.5.
  EXPECT_EQ(table.modifiedCount(), 1);
  // A keystroke, though the order does not depend on its text, sorts the written row anew.
  table.setSearchText(QStringLiteral("n"));
  // Both names contain an n, so what changes is the order: COUNT is no longer modified and falls
  // behind GAIN.
  EXPECT_THAT(listedNames(), testing::ElementsAre("GAIN", "COUNT"));
  table.setSearchText(QString());
  EXPECT_THAT(listedNames(), testing::ElementsAre("GAIN", "COUNT"));
}

TEST_F(ParameterTableTest, ASecondResetMovesTheHighlight) {
  Drone& drone = addDrone({float32Parameter("A", 2, 1), float32Parameter("B", 2, 1)});
  drone.activate();
  ParameterTableModel& table = open();
  ASSERT_TRUE(loaded());
  const auto reset = [&](const char* name) {
    table.startEdit(QString::fromLatin1(name), 0);
    table.resetToDefault(QString::fromLatin1(name));
    return runUntil([&] { return table.justResetName() == QString::fromLatin1(name); });
  };
  ASSERT_TRUE(reset("A"));
  // Sets the two holds a second apart, so that A's runs out while B's is still on.
  scheduler_.advance(1s);
  ASSERT_TRUE(reset("B"));
  const auto resetAt = scheduler_.now();
  // A's hold ends without clearing B's.
  scheduler_.advance(ParameterTableModel::kJustResetHold - (scheduler_.now() - resetAt) - 100ms);
  // Now 100 ms before the end of B's hold and at least 900 ms after the end of A's. A timer that
  // cleared the highlight without regard to the name would have removed B's.
  EXPECT_EQ(table.justResetName(), QStringLiteral("B"));
  scheduler_.advance(200ms);
  EXPECT_EQ(table.justResetName(), std::nullopt);
}

TEST_F(ParameterTableTest, FailuresShowUnderTheFieldOrAsTheErrorPanel) {
  Drone& drone = addDrone({float32Parameter("GAIN", 2, 1)});
  drone.activate();
  ParameterTableModel& table = open();
  ASSERT_TRUE(loaded());

  auto parameters = drone.link().vehicle().parameters();
  // The drone now answers writes with error 5. The table is copied, changed and set again as a
  // whole.
  parameters.writeError = 5;
  drone.link().vehicle().setParameters(parameters);
  type(QStringLiteral("GAIN"), QStringLiteral("3"));
  table.commit(QStringLiteral("GAIN"));
  ASSERT_TRUE(runUntil([&] { return !table.editor().busy; }));
  EXPECT_THAT(table.editor().error.toStdString(), testing::HasSubstr("Parameter ack error - 5"));
  // The edit stays open after a refusal, with the error beside the text.
  EXPECT_EQ(table.editingName(), QStringLiteral("GAIN"));

  const struct {
    QString text;
    const char* error;
  } unparsable[] = {{QStringLiteral("1.2.3"), "Must be a decimal number"},
                    {QString(400, QLatin1Char('9')), "Must be a decimal number"}};
  for (const auto& c : unparsable) {
    auto task = table.commitEdit(table.listed()[0], c.text);
    // Text that does not parse ends the task at once, before anything could be sent, so no time
    // has to be run. The result of the task is the error text.
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.takeResult(), QString::fromLatin1(c.error));
  }

  simdrone::RequestPolicy silent;
  silent.reply = simdrone::RequestPolicy::Reply::never;
  drone.link().vehicle().setPolicy(kParameterRequest, silent);
  table.reload();
  // The load ends here by timing out, which loaded() accepts too.
  ASSERT_TRUE(loaded());
  EXPECT_EQ(table.errorText(), QStringLiteral("Timeout"));
  // A failed reload empties the table and does not keep the earlier rows.
  EXPECT_TRUE(table.parameters().empty());
}

TEST_F(ParameterTableTest, TheNewestDronesTableWinsAndWritesReachOnlyIt) {
  Drone& slow = addDrone({float32Parameter("FROM_A", 2, 1)});
  simdrone::RequestPolicy late;
  late.delay = 3s;
  slow.link().vehicle().setPolicy(kParameterRequest, late);
  Drone& quick = addDrone({float32Parameter("FROM_B", 2, 1)});
  slow.activate();
  ParameterTableModel& table = open();
  // The slow drone must have received its request before the switch, or there would be no late
  // table to ignore.
  common::spinUntil(
      [&] { return !slow.link().vehicle().requestCopies(kParameterRequest).empty(); });
  const std::int64_t slowAnswers = answers(slow);
  quick.activate();
  ASSERT_TRUE(runUntil([&] { return table.entryCount() == 1; }));
  // Longer than the 3 s delay, so the slow drone's answer falls due.
  scheduler_.advance(4s);
  ASSERT_TRUE(runUntil([&] { return answers(slow) > slowAnswers; })) << "the late table came";
  ASSERT_EQ(listedNames(), std::vector<std::string>{"FROM_B"});
  EXPECT_FALSE(table.loading());

  // Written to B only; with A active again, nothing is sent and the edit ends.
  type(QStringLiteral("FROM_B"), QStringLiteral("4"));
  table.commit(QStringLiteral("FROM_B"));
  ASSERT_TRUE(runUntil([&] { return table.editingName().isEmpty(); }));
  EXPECT_EQ(find(quick, "FROM_B")->value, bytesOf(4.0F));
  EXPECT_TRUE(slow.link().vehicle().requestCopies(kParameterWrite).empty());
}

TEST_F(ParameterTableTest, AWriteToAnotherDroneThanTheTablesIsNotSentAndSaysSo) {
  Drone& first = addDrone({float32Parameter("X", 2, 1)});
  // The same name on both drones, so a check by name alone could not tell that the write is meant
  // for the other one.
  Drone& second = addDrone({float32Parameter("X", 2, 1)});
  simdrone::RequestPolicy never;
  never.reply = simdrone::RequestPolicy::Reply::never;
  // With no answer from the second drone, the table on show remains that of the first.
  second.link().vehicle().setPolicy(kParameterRequest, never);
  first.activate();
  ParameterTableModel& table = open();
  ASSERT_TRUE(loaded());
  // Kept to check afterwards that a refused write has not changed the value the row shows.
  const std::shared_ptr<Parameter> x = table.listed()[0];
  // The second drone's load is still running when the write and the reset are asked for.
  second.activate();
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "write");
    type(QStringLiteral("X"), QStringLiteral("5"));
    if (reset) {
      table.resetToDefault(QStringLiteral("X"));
    } else {
      table.commit(QStringLiteral("X"));
    }
    ASSERT_TRUE(runUntil([&] { return !table.editor().busy; }));
    EXPECT_EQ(table.editor().error, QStringLiteral("Parameter not written: the drone changed"));
    EXPECT_EQ(table.editingName(), QStringLiteral("X"));
    // The typed text is kept, so the operator does not lose it.
    EXPECT_EQ(table.editor().text, QStringLiteral("5"));
    EXPECT_EQ(std::get<double>(x->value), 2.0);
  }
  // A second of the link's own time, in which a write sent would have reached a drone.
  ASSERT_TRUE(common::advanceSettled([this](common::Duration step) { scheduler_.advance(step); },
                                     100ms, 1s));
  EXPECT_TRUE(first.link().vehicle().requestCopies(kParameterWrite).empty());
  EXPECT_TRUE(second.link().vehicle().requestCopies(kParameterWrite).empty());
}

TEST_F(ParameterTableTest, APageClosedDuringAWriteChangesNothing) {
  Drone& drone = addDrone({float32Parameter("GAIN", 2, 1)});
  simdrone::RequestPolicy late;
  late.delay = 2s;
  drone.link().vehicle().setPolicy(kParameterWrite, late);
  drone.activate();
  ParameterTableModel& table = open();
  ASSERT_TRUE(loaded());
  // The shared pointer keeps the parameter alive after the model is gone, so its value can still
  // be read.
  const std::shared_ptr<Parameter> gain = table.listed()[0];
  type(QStringLiteral("GAIN"), QStringLiteral("7"));
  table.commit(QStringLiteral("GAIN"));
  // The page may close only once the write has reached the drone; closed earlier, there would be
  // no answer under way.
  ASSERT_TRUE(common::spinUntil(
      [&] { return !drone.link().vehicle().requestCopies(kParameterWrite).empty(); }));
  const std::int64_t answered = answers(drone);
  model_.reset();
  // The limit of 4 s leaves room for the 2 s delay of the answer.
  ASSERT_TRUE(runUntil([&] { return answers(drone) > answered; }, 4s)) << "the late answer came";
  // The drone accepted 7, but an answer that comes after the model's end must not touch the
  // parameter.
  EXPECT_EQ(std::get<double>(gain->value), 2.0);
}

}  // namespace
}  // namespace lumvane
