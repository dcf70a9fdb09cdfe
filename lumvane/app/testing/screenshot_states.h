#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lumvane/app/testing/ui_harness.h"

namespace lumvane::uitest {

// A named screen state for the screenshot tool: how the harness is configured, then what is done
// on it before the picture is taken.
struct ScreenshotState {
  std::string name;
  std::function<void(UiHarness::Options&)> configure;
  std::function<void(UiHarness&)> act;
};

// Each screen adds its states from a file of its own under states/, linked into the tool:
//   const ScreenshotStateGroup mapStates({{"map-empty", {}, {}}, ...});
class ScreenshotStateGroup {
 public:
  explicit ScreenshotStateGroup(std::vector<ScreenshotState> states);
};

// Every registered state, ordered by name.
[[nodiscard]] std::vector<ScreenshotState> screenshotStates();

// Configures the harness for Arabic (right to left).
void arabic(UiHarness::Options& options);

// Turns the touch keyboard on, as the operator's setting does.
void touchKeyboard(UiHarness::Options& options);

}  // namespace lumvane::uitest
