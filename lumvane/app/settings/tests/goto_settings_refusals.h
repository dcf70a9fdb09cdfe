#pragma once

namespace lumvane::testing_support {

// What the go-to settings editor refuses on Save, as the operator types it, with the notice it
// gives; the editor's state and its screen both drive these rows.
struct RefusedGotoSettings {
  const char* gap;
  const char* wait;
  const char* notice;
};

inline constexpr RefusedGotoSettings kRefusedGotoSettings[] = {
    {"0", "x", "Safe altitude must be greater than 0"},
    {"0,0", "", "Safe altitude must be greater than 0"},
    {"1,2.3", "7", "Safe altitude must be greater than 0"},
    {"12,5", "", "GoTo hover duration must be greater than 0"},
    {"12,5", "0", "GoTo hover duration must be greater than 0"},
    {"12,5", "4294.967296", "GoTo hover duration must be at most 4294.967295"},
};

}  // namespace lumvane::testing_support
