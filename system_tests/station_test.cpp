// The real station in a real window, driven as an operator drives it: XTEST keys and clicks on an
// X server of its own, against the simulated drone, checked by what reached the drone (its
// record) and what the screen shows. The cases of a group share one started station and run in
// order; each group checks the first screen the station shows before any page is pushed.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <memory>

#include "system_tests/screen.h"
#include "system_tests/station.h"
#include "system_tests/support/x_input.h"

namespace station_testing {
namespace {

namespace fs = flight_screen;

// The keyboard's stick hold: both sticks fully down and inwards.
const QStringList kStickHold{"Shift_L", "e", "f", "a", "s"};
constexpr int kStickHoldMs = 3000;
// Manual controls seen before a rule is judged: half a second of the station's 50 ms sends.
constexpr int kControlsJudged = 10;
// The menu, a dialog or a tooltip differs from what lies under it in more pixels than this.
constexpr int kShownPixels = 400;
// The menu's and the dialog's white backgrounds cover at least this much of their areas.
constexpr int kMenuPixels = 6000;
constexpr int kDialogPixels = 15000;
// The drone's mode while it flies a go-to mission.
constexpr int kGotoMode = 10;

bool forward(const Receipt& control) { return control.sticks[1] > 0.1; }

// Shared by the cases of one group: started once, ended after the last.
class StationGroup : public ::testing::Test {
 protected:
  static void startStation(bool droneAtStart) {
    station_ = std::make_unique<Station>();
    logged_ = 0;
    startError_ = station_->start();
    if (startError_.isEmpty() && droneAtStart) {
      startError_ = station_->startDrone();
    }
  }
  static void TearDownTestSuite() { station_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString();
    ASSERT_TRUE(station_->program().running()) << station_->diagnostics().toStdString();
    ASSERT_TRUE(station_->focus());
  }
  void TearDown() override {
    // No key stays down into the next case.
    keyUp(display(), {"w", "d", "Shift_L", "e", "f", "a", "s", "r"});
    // A healthy station, started and flown as the operator does, has nothing severe to say.
    const QString log = station_->log();
    const QString lines = log.mid(logged_);
    logged_ = log.size();
    EXPECT_FALSE(lines.contains(QStringLiteral("[SEVERE]"))) << lines.toStdString();
    if (HasFailure()) {
      ADD_FAILURE() << station_->diagnostics().toStdString();
      // Where a failure's picture goes, when asked for.
      if (const QString shots = qEnvironmentVariable("LUMVANE_STATION_SHOTS"); !shots.isEmpty()) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString name = shots + "/" + QString::fromUtf8(test->name());
        station_->grab({0, 0, XServer::kWidth, XServer::kHeight}).save(name + ".png");
        QFile output(name + ".txt");
        if (output.open(QIODevice::WriteOnly)) {
          output.write(station_->program().output().toUtf8());
        }
      }
    }
  }

  static Station& station() { return *station_; }
  static const QString& display() { return station_->display(); }
  static Receipts& receipts() { return station_->receipts(); }

  // Until a manual control stamped after `since` takes `match`.
  static bool controlAfter(double since, const std::function<bool(const Receipt&)>& match) {
    return waitUntil(
        [&] {
          const auto controls = receipts().manualAfter(since);
          return std::any_of(controls.begin(), controls.end(), match);
        },
        kEventLimitMs);
  }
  // The manual controls after `since`, once at least `count` have come.
  static std::vector<Receipt> controlsAfter(double since, std::size_t count) {
    waitUntil([&] { return receipts().manualAfter(since).size() >= count; }, kEventLimitMs);
    return receipts().manualAfter(since);
  }
  // Until `area` shows something other than `before`.
  static bool changes(const QRect& area, const QImage& before) {
    return waitUntil([&] { return differingPixels(station().grab(area), before) > kShownPixels; },
                     kEventLimitMs);
  }
  // Until at least (`shown`) or at most (not `shown`) `pixels` of `area` are white: a menu's or a
  // dialog's background over the video or the map.
  static bool white(const QRect& area, int pixels, bool shown) {
    return waitUntil(
        [&] {
          const int light = lightPixels(station().grab(area));
          return shown ? light >= pixels : light <= pixels;
        },
        kEventLimitMs);
  }

  // Holds the stick hold for 3 s and lets go; the moment it let go.
  static double holdSticks() {
    EXPECT_TRUE(keyDown(display(), kStickHold));
    pump(kStickHoldMs);
    EXPECT_TRUE(keyUp(display(), kStickHold));
    return monotonicNow();
  }
  // Arms the drone with the stick hold unless it is armed already (a case before it may have
  // failed with the drone armed).
  static bool ensureArmed() {
    const auto now = station().nextVehicle(kEventLimitMs);
    if (now && now->armed) {
      return true;
    }
    holdSticks();
    return droneArmed(true);
  }
  static bool droneArmed(bool armed) {
    return waitUntil(
        [&] {
          const auto vehicle = station().nextVehicle(kEventLimitMs);
          return vehicle && vehicle->armed == armed;
        },
        kEventLimitMs * 2);
  }

  // With `w` held (the drone flies forward), `cover` opens something over the flight screen that
  // `shown` sees; from then on every manual control is neutral, and a key pressed meanwhile does
  // nothing; `uncover` takes it away, and `w` flies forward again, alone.
  // With `rehold`, `w` is let go and pressed again under the cover, so that the X server repeats
  // it (it repeats only the last key pressed): a page rebuilds the flight screen, which learns
  // of a key held from before only through its repeats.
  static void checkCovered(const std::function<void()>& cover, const std::function<bool()>& shown,
                           const std::function<void()>& uncover, const std::function<bool()>& gone,
                           bool rehold = false) {
    ASSERT_TRUE(keyDown(display(), {"w"}));
    ASSERT_TRUE(controlAfter(monotonicNow(), forward)) << "the held key did not fly forward";
    cover();
    ASSERT_TRUE(shown()) << "nothing showed over the flight screen";
    const double covered = monotonicNow();
    ASSERT_TRUE(keyDown(display(), {"d"}));
    const auto whileCovered = controlsAfter(covered, kControlsJudged);
    ASSERT_GE(whileCovered.size(), std::size_t{kControlsJudged});
    for (const Receipt& control : whileCovered) {
      EXPECT_TRUE(control.neutral()) << "a covered flight screen flew the drone: roll "
                                     << control.sticks[0] << ", pitch " << control.sticks[1];
    }
    ASSERT_TRUE(keyUp(display(), {"d"}));
    if (rehold) {
      ASSERT_TRUE(keyUp(display(), {"w"}));
      ASSERT_TRUE(keyDown(display(), {"w"}));
      const double reheld = monotonicNow();
      for (const Receipt& control : controlsAfter(reheld, kControlsJudged)) {
        EXPECT_TRUE(control.neutral()) << "a key pressed under the cover flew the drone";
      }
    }
    uncover();
    ASSERT_TRUE(gone()) << "the cover did not go";
    const double uncovered = monotonicNow();
    ASSERT_TRUE(controlAfter(uncovered, forward)) << "the held key did not fly again";
    for (const Receipt& control : receipts().manualAfter(uncovered)) {
      EXPECT_EQ(control.sticks[0], 0) << "a key pressed under the cover moved the drone";
    }
    ASSERT_TRUE(keyUp(display(), {"w"}));
  }

  static inline std::unique_ptr<Station> station_;
  // How much of the station's log the cases have checked.
  static inline qsizetype logged_ = 0;
  static inline QString startError_;
};

// The keys and what covers the flight screen, on the station as it first shows.
class StationKeys : public StationGroup {
 protected:
  static void SetUpTestSuite() { startStation(true); }
};

TEST_F(StationKeys, AStickHoldArmsOnceAndTheSameHoldDisarmsOnce) {
  const auto arms = [] { return receipts().requests(37, isArm); };
  const auto disarms = [] { return receipts().requests(37, isDisarm); };
  ASSERT_EQ(arms(), 0);
  const double armReleased = holdSticks();
  ASSERT_TRUE(waitUntil([&] { return arms() > 0; }, kEventLimitMs)) << "no arm command came";
  // Once the station sends neutral sticks again it has seen the hold end.
  ASSERT_TRUE(controlAfter(armReleased, [](const Receipt& c) { return c.neutral(); }));
  EXPECT_EQ(arms(), 1);
  EXPECT_EQ(disarms(), 0);
  ASSERT_TRUE(droneArmed(true));

  holdSticks();
  ASSERT_TRUE(waitUntil([&] { return disarms() > 0; }, kEventLimitMs)) << "no disarm came";
  // Disarmed, the station sends no sticks: two of the drone's reports after it saw itself
  // disarmed give a second disarm the time to come.
  ASSERT_TRUE(droneArmed(false));
  station().nextVehicle(kEventLimitMs);
  station().nextVehicle(kEventLimitMs);
  EXPECT_EQ(disarms(), 1);
  EXPECT_EQ(arms(), 1);
}

// The station sends manual controls while the drone is armed; the cases from here on fly it.
TEST_F(StationKeys, TheMenuOpenedWithTheMouseTakesTheKeysUntilEscapeClosesIt) {
  ASSERT_TRUE(ensureArmed());
  checkCovered([] { ASSERT_TRUE(click(display(), fs::kMenuButton)); },
               [] { return white(fs::kMenuArea, kMenuPixels, true); },
               [] { ASSERT_TRUE(tapKey(display(), "Escape")); },
               [] { return white(fs::kMenuArea, kMenuPixels / 10, false); });
}

TEST_F(StationKeys, ATooltipOverAButtonLeavesTheKeysFlying) {
  // The layer switch, whose buttons have tooltips, shows with the map main.
  const QImage inset = station().grab(fs::kInset);
  ASSERT_TRUE(click(display(), fs::kInset.center()));
  ASSERT_TRUE(changes(fs::kInset, inset));
  ASSERT_TRUE(movePointer(display(), {900, 200}));
  ASSERT_TRUE(keyDown(display(), {"w"}));
  ASSERT_TRUE(controlAfter(monotonicNow(), forward));
  const QRect tipArea(fs::kLayerSwitchButton.x() - 150, fs::kLayerSwitchButton.y() - 90, 300, 70);
  ASSERT_LT(tooltipPixels(station().grab(tipArea)), 100);
  ASSERT_TRUE(movePointer(display(), fs::kLayerSwitchButton));
  ASSERT_TRUE(
      waitUntil([&] { return tooltipPixels(station().grab(tipArea)) > 300; }, kEventLimitMs))
      << "no tooltip showed";
  const double shown = monotonicNow();
  const auto controls = controlsAfter(shown, kControlsJudged);
  ASSERT_GE(controls.size(), std::size_t{kControlsJudged});
  // A cover would centre every one of them. One send may go out centred on its own: the X
  // server's repeat of a held key is a release and a press, and when the press has not arrived
  // yet as the release is read, the station takes the release for the key let go.
  const auto centred = std::count_if(controls.begin(), controls.end(),
                                     [](const Receipt& control) { return !forward(control); });
  EXPECT_LE(centred, 1) << "the tooltip stopped the held key: " << centred << " of "
                        << controls.size() << " sends centred";
  EXPECT_TRUE(forward(controls.back())) << "the tooltip stopped the held key";
  ASSERT_TRUE(keyUp(display(), {"w"}));
  ASSERT_TRUE(movePointer(display(), {900, 200}));
}

TEST_F(StationKeys, TheOnGroundDialogTakesTheKeysUntilEscapeClosesIt) {
  // Armed on the ground with the map main (from the case before), a go-to tap asks first.
  checkCovered(
      [] {
        ASSERT_TRUE(click(display(), fs::kFirstFlightButton));
        pump(500);
        ASSERT_TRUE(click(display(), {1300, 300}));
      },
      [] { return white(fs::kMiddle, kDialogPixels, true); },
      [] { ASSERT_TRUE(tapKey(display(), "Escape")); },
      [] { return white(fs::kMiddle, kDialogPixels / 4, false); });
}

TEST_F(StationKeys, APushedPageTakesTheKeysUntilItIsPopped) {
  // The settings page is dark all over; the flight screen's map is not.
  const auto page = [](bool shown) {
    return waitUntil(
        [&] {
          const int dark = darkPixels(station().grab(fs::kOpenMainView));
          const int all = fs::kOpenMainView.width() * fs::kOpenMainView.height();
          return shown ? dark > all * 8 / 10 : dark < all / 20;
        },
        kEventLimitMs);
  };
  checkCovered(
      [] {
        ASSERT_TRUE(click(display(), fs::kMenuButton));
        ASSERT_TRUE(white(fs::kMenuArea, kMenuPixels, true));
        ASSERT_TRUE(click(display(), fs::kSettingsEntry));
      },
      [&] { return page(true); }, [] { ASSERT_TRUE(click(display(), fs::kBackButton)); },
      [&] { return page(false); }, true);
}

TEST_F(StationKeys, TheWindowManagersCloseEndsTheStationAndItsLink) {
  const auto window = station().window();
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(station().client().close(*window));
  QElapsedTimer clock;
  clock.start();
  const auto code = station().program().waitForExit(3000 * kSlowdown);
  ASSERT_TRUE(code.has_value()) << "the station did not end within 3 s";
  RecordProperty("exit_ms", static_cast<int>(clock.elapsed()));
  EXPECT_EQ(*code, 0);
  const double ended = monotonicNow();
  // Two of the drone's counts a second apart, after one more that may have been on its way when
  // the station ended.
  ASSERT_GE(station().nextHeard(kEventLimitMs), 0);
  const long long heard = station().nextHeard(kEventLimitMs);
  ASSERT_GE(heard, 0);
  EXPECT_EQ(station().nextHeard(kEventLimitMs), heard)
      << "the drone heard the station after it ended";
  EXPECT_LE(receipts().lastAt(), ended) << "a message reached the drone after the station ended";
}

// What the operator sees of the drone: the map and the video, on a station started before the
// drone comes online.
class StationView : public StationGroup {
 protected:
  static void SetUpTestSuite() { startStation(false); }

  // The drone marker on the screen within `area`, in the screen's coordinates.
  static std::optional<QPointF> markerIn(const QRect& area) {
    const auto found = droneMarker(station().grab(area));
    return found ? std::optional<QPointF>(*found + QPointF(area.topLeft())) : std::nullopt;
  }
  // Whether `area` keeps changing for `totalMs`: its picture is never still for `stillMs`.
  static bool keepsChanging(const QRect& area, int totalMs, int stillMs) {
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer still;
    still.start();
    int changes = 0;
    QImage last = station().grab(area);
    while (clock.elapsed() < totalMs) {
      pump(100);
      const QImage now = station().grab(area);
      if (differingPixels(now, last) > kShownPixels) {
        ++changes;
        still.restart();
      }
      last = now;
      if (still.elapsed() > stillMs) {
        ADD_FAILURE() << "still for " << stillMs << " ms after " << changes << " changes in "
                      << clock.elapsed() << " ms";
        return false;
      }
    }
    return true;
  }
};

TEST_F(StationView, TheFirstScreensInsetCentresOnTheDroneWithinTwoSecondsOfItComingOnline) {
  const QPointF centre = QRectF(fs::kInset).center();
  ASSERT_FALSE(markerIn(fs::kInset)) << "a drone marker before the drone came online";
  ASSERT_EQ(station().startDrone(false), "");
  ASSERT_TRUE(station().drone().waitFor(
      [] { return station().drone().output().contains("simulated drone"); }, kEventLimitMs));
  QElapsedTimer online;
  online.start();
  std::optional<QPointF> marker;
  const bool centred = waitUntil(
      [&] {
        marker = markerIn(fs::kInset);
        return marker && std::hypot(marker->x() - centre.x(), marker->y() - centre.y()) < 6;
      },
      kEventLimitMs);
  const auto elapsed = online.elapsed();
  ASSERT_TRUE(centred) << "the inset shows no drone marker at its centre"
                       << (marker ? " (one off centre)" : "");
  RecordProperty("centred_ms", static_cast<int>(elapsed));
  EXPECT_LT(elapsed, 2000 * kSlowdown)
      << "the inset centred on the drone after " << elapsed << " ms";
  ASSERT_TRUE(station().drone().waitFor([] { return station().droneHeard() > 0; }, kStartLimitMs));
}

TEST_F(StationView, LiveVideoKeepsMovingAndSwapsToTheInsetAndBack) {
  // The test pattern's band and squares move in every picture.
  ASSERT_TRUE(keepsChanging(fs::kOpenMainView, 10000, 2000)) << "the video stopped";
  // Each wait for the map after a swap would pass at once on the video's blue otherwise.
  const QRect mainMap = fs::kOpenMainView.adjusted(-200, 0, 200, 300);
  ASSERT_FALSE(markerIn(mainMap)) << "the main video taken for the drone marker";
  ASSERT_TRUE(click(display(), fs::kInset.center()));
  ASSERT_TRUE(waitUntil([&] { return markerIn(mainMap).has_value(); }, kEventLimitMs))
      << "the map did not come to the main view";
  ASSERT_TRUE(keepsChanging(fs::kInset.adjusted(20, 20, -20, -20), 3000, 2000))
      << "the video in the inset stopped";
  ASSERT_FALSE(markerIn(fs::kInset)) << "the inset's video taken for the drone marker";
  ASSERT_TRUE(click(display(), fs::kInset.center()));
  ASSERT_TRUE(waitUntil([] { return markerIn(fs::kInset).has_value(); }, kEventLimitMs))
      << "the map did not go back to the inset";
  ASSERT_TRUE(keepsChanging(fs::kOpenMainView, 3000, 2000)) << "the video did not come back";
}

TEST_F(StationView, ATapInGotoModeFliesTheDroneInTheAirToTheTappedPoint) {
  holdSticks();
  ASSERT_TRUE(droneArmed(true));
  const auto ground = station().vehicle();
  ASSERT_TRUE(ground);
  // Up with the thrust key at full deflection until well above the ground.
  ASSERT_TRUE(keyDown(display(), {"Shift_L", "r"}));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto now = station().nextVehicle(kEventLimitMs);
        return now && now->inAir && now->alt > ground->alt + 10;
      },
      kEventLimitMs * 3))
      << "the drone did not climb";
  ASSERT_TRUE(keyUp(display(), {"r", "Shift_L"}));

  ASSERT_TRUE(click(display(), fs::kInset.center()));
  const QRect map(480, 180, 960, 720);
  ASSERT_TRUE(waitUntil([&] { return markerIn(map).has_value(); }, kEventLimitMs));
  ASSERT_TRUE(click(display(), fs::kFirstFlightButton));
  EXPECT_LT(gotoPixels(station().grab(map)), 20) << "a go-to line before the tap";
  // Hovering: the sticks let go, it holds where it is.
  const auto before = station().nextVehicle(kEventLimitMs);
  ASSERT_TRUE(before);
  const auto marker = markerIn(map);
  ASSERT_TRUE(marker);
  const QPoint offset(160, -100);
  ASSERT_TRUE(click(display(), marker->toPoint() + offset));
  // The line from the drone to the target and the labels of its distance and height.
  EXPECT_TRUE(waitUntil(
      [&] {
        const QImage shown = station().grab(map);
        return gotoPixels(shown) > 150 && labelPixels(shown) > 600;
      },
      kEventLimitMs))
      << "no go-to line and label";

  const double metres = metresPerPixel(before->lat, fs::kMapZoom);
  const double north = -offset.y() * metres;
  const double east = offset.x() * metres;
  const auto [targetLat, targetLon] = movedBy(before->lat, before->lon, north, east);
  // Until it holds again (its mode no longer the go-to flight's) away from where it started.
  std::optional<Station::Vehicle> arrived;
  ASSERT_TRUE(waitUntil(
      [&] {
        arrived = station().nextVehicle(kEventLimitMs);
        return arrived && arrived->mode != kGotoMode &&
               metresBetween(arrived->lat, arrived->lon, before->lat, before->lon) > 10;
      },
      kEventLimitMs * 3))
      << "the drone did not fly the go-to";
  const double missed = metresBetween(arrived->lat, arrived->lon, targetLat, targetLon);
  RecordProperty("missed_cm", static_cast<int>(missed * 100));
  EXPECT_LT(missed, 3.0) << "the drone ended " << missed << " m from the tapped point";
}

}  // namespace
}  // namespace station_testing
