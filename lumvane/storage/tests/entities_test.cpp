/*
 * Checks how three settings records turn into SQL rows and back, without opening a database. Each
 * record writes itself out with toMap and is rebuilt by fromMap, which throws RowTypeError when a
 * value has the wrong storage class. The records differ on purpose in how they read odd values:
 * AppConfig rejects NULL in all columns but the language and takes any non-zero flag as true,
 * while the other two fall back to defaults on NULL, and ControlsMapping accepts only 1 as true.
 * The tests also cover copying with changes and, for ControlsMapping, equality and hashing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumvane/storage/entities/app_config.h"
#include "lumvane/storage/entities/controls_mapping.h"
#include "lumvane/storage/entities/goto_config.h"

namespace lumvane {
namespace {

// Turns a plain int literal into the 64-bit integer kind of SqlValue. The kind matters as much as
// the number, since fromMap tells 1 from 1.0.
SqlValue integer(std::int64_t value) { return value; }

// Keeps the order of the row, so comparisons with the result fix the column order as well as the
// names.
std::vector<std::string> columnNames(const SqlRow& row) {
  std::vector<std::string> names;
  for (const auto& column : row.columns()) {
    names.push_back(column.first);
  }
  return names;
}

// ---- AppConfig ----

TEST(AppConfigTest, DefaultsRoundTripThroughTheirRow) {
  const AppConfig& defaults = AppConfig::defaults();
  // In hex this is 0x11000022, an address that the hex formatting test below uses too.
  EXPECT_EQ(defaults.manetAddress, 285212706);
  EXPECT_EQ(defaults.networkInterfaceIp, "192.168.168.5");
  EXPECT_TRUE(defaults.developerModeEnabled);
  EXPECT_FALSE(defaults.debugLogsEnabled);

  const SqlRow row = defaults.toMap();
  EXPECT_EQ(columnNames(row),
            (std::vector<std::string>{
                "id", "manet_address", "network_interface_ip", "telemetry_listen_port",
                "registrator_default_timeout", "registrator_firmware_updater_url",
                "registrator_udp_port", "video_gate_port", "log_buffer_size_mb",
                "developer_mode_enabled", "debug_logs_enabled", "language_code", "updated_at"}));
  // SQLite has no boolean storage class, so flags are written as the integers 1 and 0.
  EXPECT_EQ(row["developer_mode_enabled"], integer(1));
  EXPECT_EQ(row["debug_logs_enabled"], integer(0));
  EXPECT_EQ(AppConfig::fromMap(row), defaults);

  // The largest 32-bit address does not fit a signed 32-bit integer, so it checks that the whole
  // path keeps 64 bits.
  const AppConfig top = defaults.copyWith({.manetAddress = 0xFFFFFFFF, .updatedAt = "t"});
  EXPECT_EQ(AppConfig::fromMap(top.toMap()), top);
}

TEST(AppConfigTest, AnyNonZeroIntegerIsTrue) {
  // Even 2 and -1 count as true here, unlike in ControlsMapping, where they read as false.
  const struct {
    std::int64_t stored;
    bool expected;
  } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
  for (const auto& c : cases) {
    SqlRow row = AppConfig::defaults().toMap();
    row.set("developer_mode_enabled", c.stored);
    row.set("debug_logs_enabled", c.stored);
    const AppConfig config = AppConfig::fromMap(row);
    EXPECT_EQ(config.developerModeEnabled, c.expected) << c.stored;
    EXPECT_EQ(config.debugLogsEnabled, c.expected) << c.stored;
  }
}

TEST(AppConfigTest, OnlyLanguageCodeMayBeNull) {
  // Starts from a language that is set, so the empty string read back must come from the NULL.
  SqlRow nullLanguage = AppConfig::defaults().copyWith({.languageCode = "es"}).toMap();
  nullLanguage.set("language_code", std::monostate{});
  EXPECT_EQ(AppConfig::fromMap(nullLanguage).languageCode, "");

  // A named row keeps the columns alive for the whole loop. Taking them from the defaults means
  // that a column added to toMap is tested without changing this test.
  const SqlRow defaultsRow = AppConfig::defaults().toMap();
  for (const auto& column : defaultsRow.columns()) {
    if (column.first == "language_code") {
      continue;
    }
    // A fresh row each time leaves exactly one NULL, so the exception can be put down to that
    // column.
    SqlRow row = AppConfig::defaults().toMap();
    row.set(column.first, std::monostate{});
    EXPECT_THROW((void)AppConfig::fromMap(row), RowTypeError) << column.first;
  }
}

TEST(AppConfigTest, WrongStorageClassIsATypeError) {
  // Values are not converted, even when they look harmless: the text "17" is not parsed and the
  // whole number 9000.0 is not taken as an integer. The language may be NULL but not a number.
  const struct {
    const char* column;
    SqlValue value;
  } cases[] = {
      {"manet_address", std::string("17")},
      {"telemetry_listen_port", 9000.0},
      {"developer_mode_enabled", std::string("true")},
      {"network_interface_ip", integer(5)},
      {"language_code", integer(1)},
      {"updated_at", 1.5},
  };
  for (const auto& c : cases) {
    SqlRow row = AppConfig::defaults().toMap();
    row.set(c.column, c.value);
    EXPECT_THROW((void)AppConfig::fromMap(row), RowTypeError) << c.column;
  }
}

TEST(AppConfigTest, CopyWithReplacesOnlyTheGivenFields) {
  const AppConfig copy =
      AppConfig::defaults().copyWith({.videoGatePort = 31000, .languageCode = "ar"});
  // The expected record is built by plain assignment, so it does not depend on the function being
  // tested.
  AppConfig expected = AppConfig::defaults();
  expected.videoGatePort = 31000;
  expected.languageCode = "ar";
  EXPECT_EQ(copy, expected);
  // The shared defaults must not be altered by copying from them.
  EXPECT_EQ(AppConfig::defaults().videoGatePort, 30000);
}

TEST(AppConfigTest, ManetAddressHex) {
  const struct {
    std::int64_t address;
    const char* hex;
  } cases[] = {
      {0, "00000000"}, {26, "0000001A"}, {0x11000022, "11000022"}, {0xFFFFFFFF, "FFFFFFFF"}};
  for (const auto& c : cases) {
    // The result has eight upper-case digits, padded with zeros: 26 is 1A in hex and gives
    // 0000001A.
    EXPECT_EQ(AppConfig::defaults().copyWith({.manetAddress = c.address}).manetAddressHex(), c.hex);
  }
}

// ---- ControlsMapping ----

TEST(ControlsMappingTest, DefaultsRowAndRoundTrip) {
  const SqlRow row = ControlsMapping::defaults().toMap();
  // Unlike the AppConfig row, this one has no id or updated_at; the record does not hold them.
  EXPECT_EQ(columnNames(row), (std::vector<std::string>{
                                  "key_thrust_up",
                                  "key_thrust_down",
                                  "key_yaw_left",
                                  "key_yaw_right",
                                  "key_roll_left",
                                  "key_roll_right",
                                  "key_pitch_forward",
                                  "key_pitch_backward",
                                  "gamepad_axis_yaw",
                                  "gamepad_axis_thrust",
                                  "gamepad_axis_roll",
                                  "gamepad_axis_pitch",
                                  "gamepad_axis_camera_pan",
                                  "gamepad_axis_camera_tilt",
                                  "gamepad_invert_yaw",
                                  "gamepad_invert_thrust",
                                  "gamepad_invert_roll",
                                  "gamepad_invert_pitch",
                                  "gamepad_invert_camera_pan",
                                  "gamepad_invert_camera_tilt",
                                  "gamepad_button_zoom_in",
                                  "gamepad_button_zoom_out",
                                  "gamepad_button_take_photo",
                                  "gamepad_button_camera_mode",
                                  "gamepad_button_camera_auto",
                                  "gamepad_button_manual_position",
                                  "gamepad_button_manual_altitude",
                                  "gamepad_button_manual_attitude",
                                  "camera_sensitivity",
                                  "virtual_gamepad_enabled",
                                  "onscreen_keyboard_enabled",
                              }));
  EXPECT_EQ(row["key_thrust_up"], SqlValue(std::string("r")));
  EXPECT_EQ(row["gamepad_axis_roll"], integer(17));
  EXPECT_EQ(row["gamepad_invert_thrust"], integer(1));
  EXPECT_EQ(row["gamepad_invert_yaw"], integer(0));
  // An unassigned-looking -1 is stored as an ordinary integer, so negative button values must pass
  // through the row unchanged.
  EXPECT_EQ(row["gamepad_button_take_photo"], integer(-1));
  EXPECT_EQ(row["gamepad_button_camera_auto"], integer(109));
  EXPECT_EQ(row["camera_sensitivity"], SqlValue(1.0));
  EXPECT_EQ(ControlsMapping::fromMap(row), ControlsMapping::defaults());
}

TEST(ControlsMappingTest, NullColumnsReadAsTheirFieldsDefaults) {
  // The id and updated_at columns are not among those toMap writes. They are included to show that
  // fromMap tolerates them, as a row read from a table may carry more than the record needs.
  SqlRow row{{"id", integer(1)}};
  const SqlRow defaultsRow = ControlsMapping::defaults().toMap();
  for (const auto& column : defaultsRow.columns()) {
    row.add(column.first, std::monostate{});
  }
  row.add("updated_at", std::monostate{});
  EXPECT_EQ(ControlsMapping::fromMap(row), ControlsMapping::defaults());
  // A column that is absent reads the same as one that is NULL, so even an empty row gives the
  // full defaults.
  EXPECT_EQ(ControlsMapping::fromMap(SqlRow{}), ControlsMapping::defaults());

  // One stored value among NULLs keeps the other defaults.
  const ControlsMapping partial =
      ControlsMapping::fromMap({{"key_yaw_left", std::string("j")}, {"id", integer(1)}});
  EXPECT_EQ(partial, ControlsMapping::defaults().copyWith({.keyYawLeft = "j"}));
}

TEST(ControlsMappingTest, OnlyOneIsTrue) {
  const struct {
    std::int64_t stored;
    bool expected;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  // Both 2 and -1 must read as false. The stored 0 is an actual value and does not fall back to a
  // default.
  for (const auto& c : cases) {
    const ControlsMapping mapping = ControlsMapping::fromMap(
        {{"gamepad_invert_pitch", c.stored}, {"gamepad_invert_yaw", c.stored}});
    EXPECT_EQ(mapping.gamepadInvertPitch, c.expected) << c.stored;
    EXPECT_EQ(mapping.gamepadInvertYaw, c.expected) << c.stored;
  }
}

TEST(ControlsMappingTest, CameraSensitivityAcceptsAnyNumber) {
  // A whole number held as an integer is widened, so 2 reads as 2.0. The axis, button and flag
  // columns do not get the reverse treatment: a real there is an error.
  EXPECT_EQ(ControlsMapping::fromMap({{"camera_sensitivity", integer(2)}}).cameraSensitivity, 2.0);
  EXPECT_EQ(ControlsMapping::fromMap({{"camera_sensitivity", 0.25}}).cameraSensitivity, 0.25);
}

TEST(ControlsMappingTest, WrongStorageClassIsATypeError) {
  const struct {
    const char* column;
    SqlValue value;
  } cases[] = {
      {"key_thrust_up", integer(114)},
      {"gamepad_axis_yaw", std::string("0")},
      {"gamepad_axis_pitch", 11.0},
      {"gamepad_invert_roll", 1.0},
      {"gamepad_button_zoom_in", std::string("104")},
      {"camera_sensitivity", std::string("1.0")},
      {"onscreen_keyboard_enabled", std::string("1")},
  };
  for (const auto& c : cases) {
    EXPECT_THROW((void)ControlsMapping::fromMap({{c.column, c.value}}), RowTypeError) << c.column;
  }
}

TEST(ControlsMappingTest, EqualityAndHashCoverEveryField) {
  const ControlsMapping& d = ControlsMapping::defaults();
  const ControlsMapping same = ControlsMapping::fromMap(d.toMap());
  EXPECT_EQ(same, d);
  EXPECT_EQ(same.hashCode(), d.hashCode());
  // The std::hash specialisation must agree with hashCode, so that hashed containers see the same
  // value.
  EXPECT_EQ(std::hash<ControlsMapping>{}(same), d.hashCode());
  EXPECT_NE(d.copyWith({.cameraSensitivity = 1.5}), d);

  // Takes one field from each group: keys, axes, inversions, buttons, sensitivity and the closing
  // switches. A field left out of the comparison would make its variant equal to the defaults.
  const ControlsMapping variants[] = {
      d.copyWith({.keyPitchBackward = "x"}),        d.copyWith({.gamepadAxisCameraTilt = 12}),
      d.copyWith({.gamepadInvertCameraPan = true}), d.copyWith({.gamepadButtonManualAttitude = 96}),
      d.copyWith({.cameraSensitivity = 1.5}),       d.copyWith({.onscreenKeyboardEnabled = false}),
  };
  for (const ControlsMapping& variant : variants) {
    EXPECT_NE(variant, d);
    // Unequal records may in principle share a hash, so this holds for these chosen values and is
    // not a general rule. A change to the hash could need other values here.
    EXPECT_NE(variant.hashCode(), d.hashCode());
  }
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken from the raw bits would
  // break the rule that equal records hash alike.
  EXPECT_EQ(d.copyWith({.cameraSensitivity = 0.0}).hashCode(),
            d.copyWith({.cameraSensitivity = -0.0}).hashCode());
}

// ---- GotoConfig ----

TEST(GotoConfigTest, RowMapping) {
  EXPECT_EQ(GotoConfig::fromMap({{"id", std::monostate{}},
                                 {"safety_gap_meters", std::monostate{}},
                                 {"default_wait_sec", std::monostate{}},
                                 {"updated_at", std::monostate{}}}),
            GotoConfig::defaults());

  const GotoConfig stored =
      GotoConfig::fromMap({{"id", integer(1)},
                           {"safety_gap_meters", integer(25)},
                           {"default_wait_sec", 12.5},
                           {"updated_at", std::string("2025-03-04T15:06:07.123")}});
  EXPECT_EQ(stored.safetyGapMeters, 25.0);
  EXPECT_EQ(stored.defaultWaitSec, 12.5);
  EXPECT_EQ(stored.updatedAt, "2025-03-04T15:06:07.123");

  const SqlRow row = stored.toMap();
  EXPECT_EQ(columnNames(row), (std::vector<std::string>{"id", "safety_gap_meters",
                                                        "default_wait_sec", "updated_at"}));
  EXPECT_EQ(row["safety_gap_meters"], SqlValue(25.0));
  EXPECT_EQ(GotoConfig::fromMap(row), stored);

  EXPECT_THROW((void)GotoConfig::fromMap({{"safety_gap_meters", std::string("20")}}), RowTypeError);
  // The two measurement columns take either kind of number, but id must be an integer, so even 1.0
  // is refused.
  EXPECT_THROW((void)GotoConfig::fromMap({{"id", 1.0}}), RowTypeError);
  EXPECT_THROW((void)GotoConfig::fromMap({{"updated_at", integer(0)}}), RowTypeError);
}

TEST(GotoConfigTest, CopyWithReplacesOnlyTheGivenFields) {
  const GotoConfig copy = GotoConfig::defaults().copyWith({.id = 7, .defaultWaitSec = 60.0});
  EXPECT_EQ(copy.id, 7);
  // The fields not named keep their defaults: a gap of 20.0 and an empty save time.
  EXPECT_EQ(copy.safetyGapMeters, 20.0);
  EXPECT_EQ(copy.defaultWaitSec, 60.0);
  EXPECT_EQ(copy.updatedAt, "");
}

}  // namespace
}  // namespace lumvane
