#pragma once

#include <functional>
#include <span>
#include <string>

#include "lumvane/app/testing/ui_harness.h"

namespace lumvane::uitest {

// A named screen state for the screenshot tool: how the harness is configured, then what is done
// on it before the picture is taken. Screens add their states to the table.
struct ScreenshotState {
  std::string name;
  std::function<void(UiHarness::Options&)> configure;
  std::function<void(UiHarness&)> act;
};

[[nodiscard]] std::span<const ScreenshotState> screenshotStates();

}  // namespace lumvane::uitest
