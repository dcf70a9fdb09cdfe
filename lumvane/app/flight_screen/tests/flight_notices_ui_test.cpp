// The flight screen's notices in the operator's language: what each button and the video view
// publish when there is no drone or the drone refuses, as the notice layer shows it, while the
// log keeps the English text.

#include <QQuickItem>

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testing/log_file.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/app/testing/flight_screen_fakes.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/l10n/localization.h"
#include "tools/simdrone/messages.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using uitest::FlightScreenFakes;
using uitest::UiHarness;

// The click takes scene coordinates, so the item's local middle is mapped out of its parents.
QPointF centreOf(const QQuickItem& item) {
  return item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
}

// How the operator makes the notice happen, and what the drone does meanwhile.
enum class Drone { none, refuses };
// One notice and the way to provoke it. The text is a pointer to a member function, so the same
// case gives the wording in whichever language's texts it is called on.
struct NoticeCase {
  const char* name;
  QString (AppLocalizations::*text)() const;
  Drone drone;
  bool armed;
  // The item clicked (twice for the video view's double-click).
  const char* item;
  int clicks;
};

// Only the flight mode case is armed, because it needs the F button in the row. The first case has
// no drone, and the others have one that refuses.
const std::vector<NoticeCase> kNotices{
    {"no drone", &AppLocalizations::noDroneRegistered, Drone::none, false, "flightButton_arm", 1},
    {"arm refused", &AppLocalizations::armDroneFailed, Drone::refuses, false, "flightButton_arm",
     1},
    {"mode refused", &AppLocalizations::switchFlightModeFailed, Drone::refuses, true,
     "flightButton_F", 1},
    {"photo refused", &AppLocalizations::takePhotoFailed, Drone::refuses, false, "shutterButton",
     1},
    {"tracking refused", &AppLocalizations::trackObjectFailed, Drone::refuses, false,
     "videoViewItem", 2},
};

TEST(FlightNoticesUiTest, EachNoticeIsShownInTheOperatorsLanguageAndLoggedInEnglish) {
  for (const char* language : {"es", "ar"}) {
    for (const NoticeCase& c : kNotices) {
      SCOPED_TRACE(std::string(language) + ": " + c.name);
      // Declared before the harness because the container is prepared through a reference to it;
      // it has to outlive ui.
      FlightScreenFakes fakes;
      fakes.armed = c.armed;
      UiHarness::Options options;
      options.config.languageCode = language;
      options.config.networkInterfaceIp = "127.0.0.1";
      options.prepareContainer = [&fakes](common::ProviderContainer& container) {
        fakes.install(container);
      };
      UiHarness ui(std::move(options));
      // Built in all cases but started and activated only for a refusal; otherwise the buttons
      // find no drone.
      testing_support::LoopbackDrone drone(ui.services());
      if (c.drone == Drone::refuses) {
        ASSERT_TRUE(drone.start(ui.scheduler()));
        // Two refusals are needed: this one answers commands such as arm, mode and photo, while
        // tracking is a request of its own and is refused by the vehicle's policy. Both are in
        // place before the drone becomes active.
        drone.link().answerCommands(1, "refused");
        simdrone::RequestPolicy refused;
        refused.reply = simdrone::RequestPolicy::Reply::error;
        refused.errorCode = 1;
        drone.link().vehicle().setPolicy(simdrone::layouts::startTracking.id, refused);
        drone.activate();
      }
      ui.step();
      QQuickItem* const item = ui.findItem(QString::fromLatin1(c.item));
      ASSERT_NE(item, nullptr);
      // For the video view the two clicks follow each other directly, so that they count as a
      // double-click.
      for (int click = 0; click < c.clicks; ++click) {
        ui.click(centreOf(*item));
      }
      const NoticeModel& notices = ui.singleton<NoticeModel>();
      // Steps the harness along with the loopback socket, so a refusal has time to travel back;
      // the limit is 5 s of virtual time.
      const auto run = [&ui](const std::function<bool()>& done) {
        return testing_support::runOnLoopbackWith([&ui](common::Duration step) { ui.step(step); },
                                                  done, 5s);
      };
      ASSERT_TRUE(run([&] { return notices.shown(); }));
      EXPECT_EQ(notices.message(), (textsIn(QString::fromLatin1(language)).*c.text)());
      EXPECT_TRUE(notices.error());
      // The same member function is called on l10n() here and on the operator's language above, so
      // screen and log are compared with different texts of one notice.
      EXPECT_THAT(common::readWholeFile(ui.logPath()),
                  HasSubstr("[SEVERE] [app] " + (l10n().*c.text)().toStdString()));
      // The drone was started on ui's scheduler and services, so it is shut down while ui still
      // exists.
      drone.dispose();
    }
  }
}

}  // namespace
}  // namespace lumvane
