/*
 * Drives the two settings editors over a started service manager and checks both ends of an edit:
 * the running services and the stored row. A mapping edit takes effect in the control services at
 * once, while its row is written by a detached task, so those tests look at the services first,
 * wait for the writes to end and then read the database. The go-to settings are looked at after
 * the editor's close callback has run.
 */
#include <gmock/gmock.h>

#include "lumvane/app/service_manager/tests/service_manager_fixture.h"
#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_state.h"
#include "lumvane/app/settings/controls_mapping/editor_text.h"
#include "lumvane/app/settings/goto_settings/goto_config_editor_screen_state.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/manual_controls/gamepad_control_service.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/controls_mapping_db_service.h"
#include "lumvane/storage/stores/goto_config_db_service.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Both editors over the station's own service manager and its database in a temporary folder.
class EditorsOverServiceManagerTest : public testing_support::ServiceManagerFixture {
 protected:
  // The database is seeded before the start, and a start that returns an error ends the test here.
  void SetUp() override {
    ServiceManagerFixture::SetUp();
    seed({});
    ASSERT_EQ(start(), nullptr);
  }
  // The writes run detached from the screen that started them, so their shared count falling to
  // zero is what tells that they have ended.
  void writesDone() {
    EXPECT_TRUE(runUntil([] { return detachedSettingsWrites().size() == 0; }));
  }
  // Reads through the database service, not the mapping held in memory, so the result shows what
  // was written. It is empty when there is no row.
  std::optional<ControlsMapping> storedMapping() {
    auto read = manager_->controlsMappingDbService->getMapping();
    return finish(read).value;
  }
};

TEST_F(EditorsOverServiceManagerTest, AnEditReachesTheControlServicesAtOnceAndTheRowAfterItsWrite) {
  ControlsMappingScreenState screen(*container_);
  screen.assignKey("keyThrustUp", "t");
  screen.updateGamepadAxis("axisYaw", "5");
  // Before either write has run.
  EXPECT_EQ(manager_->gamepadControlService->mapping().gamepadAxisYaw, 5);
  EXPECT_EQ(manager_->gamepadControlService->mapping().keyThrustUp, "t");
  KeyboardControlService& keyboard = *manager_->keyboardControlService;
  // The keyboard service must follow the new binding: it takes t, and no longer takes r, the
  // default letter of keyThrustUp.
  EXPECT_TRUE(keyboard.handleKeyDown('t'));
  EXPECT_TRUE(keyboard.handleKeyUp('t'));
  EXPECT_FALSE(keyboard.handleKeyDown('r'));

  writesDone();
  const std::optional<ControlsMapping> stored = storedMapping();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->keyThrustUp, "t");
  EXPECT_EQ(stored->gamepadAxisYaw, 5);
  EXPECT_THAT(notices(), IsEmpty());
}

TEST_F(EditorsOverServiceManagerTest, AFailedMappingWriteStillShowsSavedAndIsNoticed) {
  // The table goes after the start, so the services are already running and it is the later save
  // that fails.
  auto drop = manager_->appDatabase->database()->execute("DROP TABLE controls_mapping");
  ASSERT_EQ(finish(drop), nullptr);
  ControlsMappingScreenState screen(*container_);
  screen.toggleInvert("invertYaw");
  EXPECT_TRUE(screen.savedVisible());
  writesDone();
  // The write having ended does not yet mean that its failure notice was delivered.
  settle();
  EXPECT_TRUE(screen.savedVisible());
  EXPECT_TRUE(manager_->gamepadControlService->mapping().gamepadInvertYaw);
  EXPECT_THAT(notices(), ElementsAre("Failed to save controls mapping"));
}

TEST_F(EditorsOverServiceManagerTest, SavedGotoSettingsReachTheGoToService) {
  int closed = 0;
  GotoConfigEditorScreenState rules(*container_, [&closed] { ++closed; });
  rules.setSafetyGapText("35");
  // A comma works as the decimal separator, so this is stored as 12.5.
  rules.setDefaultWaitText("12,5");
  rules.save();
  EXPECT_TRUE(runUntil([&closed] { return closed == 1; }));
  EXPECT_EQ(manager_->gotoService->config().safetyGapMeters, 35.0);
  EXPECT_EQ(manager_->gotoService->config().defaultWaitSec, 12.5);
  auto read = manager_->gotoConfigDbService->getConfig();
  const auto stored = finish(read);
  ASSERT_TRUE(stored.value.has_value());
  EXPECT_EQ(stored.value->safetyGapMeters, 35.0);
  EXPECT_EQ(stored.value->defaultWaitSec, 12.5);
}

}  // namespace
}  // namespace lumvane
