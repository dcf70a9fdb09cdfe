/*
 * Keeps one list that the groups append to from their constructors, and hands out a sorted copy.
 */
#include "lumvane/app/testing/screenshot_states.h"

#include <algorithm>
#include <iterator>

namespace lumvane::uitest {
namespace {

std::vector<ScreenshotState>& registry() {
  // Built on first use: groups are globals in other files, whose construction order is
  // unspecified.
  static std::vector<ScreenshotState> states;
  return states;
}

}  // namespace

ScreenshotStateGroup::ScreenshotStateGroup(std::vector<ScreenshotState> states) {
  auto& all = registry();
  all.insert(all.end(), std::make_move_iterator(states.begin()),
             std::make_move_iterator(states.end()));
}

std::vector<ScreenshotState> screenshotStates() {
  auto states = registry();
  // Makes the order independent of how the files were linked.
  std::ranges::stable_sort(states, {}, &ScreenshotState::name);
  return states;
}

void arabic(UiHarness::Options& options) { options.config.languageCode = "ar"; }

void touchKeyboard(UiHarness::Options& options) {
  options.controlsMapping.onscreenKeyboardEnabled = true;
}

}  // namespace lumvane::uitest
