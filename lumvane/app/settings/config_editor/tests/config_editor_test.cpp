/*
 * Exercises the settings form at two levels: checkConfigForm alone, over a table of edited forms,
 * and ConfigEditorModel together with its stores, its notices and a list of interfaces fed by
 * hand. The model tests share one fixture, which opens the model with a test stream behind the
 * interface provider, pushes address lists through that stream and submits a form with mostly
 * fixed fields. Saves and stream events take effect as the scheduler runs, so a test has to drive
 * it before it reads what was stored, signalled or reported.
 */
#include "lumvane/app/settings/config_editor/config_editor_model.h"

#include <QSignalSpy>

#include <functional>

#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/settings/tests/screen_test_support.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The accepted baseline that the table rows edit. The blanks around the URL are deliberate:
// accepted rows expect it back without them.
ConfigForm validForm() {
  return {"11000022", "127.0.0.1", "9000", "10", " http://127.0.0.1/fw ", "9001", "30000", true};
}

// Rows with two broken fields fix the order of the checks: the address is reported before the
// interface, and the listen port before the video gate port.
TEST(CheckConfigForm, ReportsOnlyTheFirstFailingCheckAndReadsNumbersWhole) {
  // The expected numbers default to those of validForm, so a row states only what it changes. They
  // are positional: a row that expects another timeout must repeat the address and listen port
  // before it.
  struct Row {
    const char* name;
    std::function<void(ConfigForm&)> edit;
    const char* failure;  // null: valid
    // Wider than 32 bits, because FFFFFFFF must read as 4294967295 and not as -1.
    std::int64_t manet = 0x11000022;
    std::int64_t listenPort = 9000;
    std::int64_t timeout = 10;
  };
  // Ports are checked for being numbers, not for range, so 0 and 99999 pass. 9223372036854775808
  // is one more than a signed 64-bit integer holds and fails as a number, while its negative still
  // fits and fails on the timeout's range instead. "0064" must read as decimal 64; an octal
  // reading would give 52.
  const Row rows[] = {
      {"valid", [](ConfigForm&) {}, nullptr},
      {"prefixed hex", [](ConfigForm& f) { f.manetAddress = "0x11000022"; },
       "MANET address must be exactly 8 hex digits"},
      {"seven digits", [](ConfigForm& f) { f.manetAddress = "1100002"; },
       "MANET address must be exactly 8 hex digits"},
      {"nine digits", [](ConfigForm& f) { f.manetAddress = "110000220"; },
       "MANET address must be exactly 8 hex digits"},
      {"lower case", [](ConfigForm& f) { f.manetAddress = "abcdef01"; }, nullptr, 0xABCDEF01},
      {"all ones, unsigned", [](ConfigForm& f) { f.manetAddress = " FFFFFFFF "; }, nullptr,
       4294967295},
      {"bad address and no interface",
       [](ConfigForm& f) {
         f.manetAddress = "";
         f.networkInterfaceIp = "";
       },
       "MANET address must be exactly 8 hex digits"},
      {"no interface", [](ConfigForm& f) { f.networkInterfaceIp = ""; },
       "Select network interface"},
      {"empty listen port",
       [](ConfigForm& f) {
         f.telemetryListenPort = "";
         f.videoGatePort = "";
       },
       "Telemetry listen port is invalid"},
      {"listen port past 64 bits",
       [](ConfigForm& f) { f.telemetryListenPort = "9223372036854775808"; },
       "Telemetry listen port is invalid"},
      {"empty timeout", [](ConfigForm& f) { f.registratorTimeout = " "; },
       "Registrator timeout is invalid"},
      {"negative timeout", [](ConfigForm& f) { f.registratorTimeout = "-9223372036854775808"; },
       "Registrator timeout must be between 1 and 86400 seconds"},
      {"zero timeout", [](ConfigForm& f) { f.registratorTimeout = "0"; },
       "Registrator timeout must be between 1 and 86400 seconds"},
      {"timeout past a day", [](ConfigForm& f) { f.registratorTimeout = "86401"; },
       "Registrator timeout must be between 1 and 86400 seconds"},
      {"timeout of a day", [](ConfigForm& f) { f.registratorTimeout = "86400"; }, nullptr,
       0x11000022, 9000, 86400},
      {"timeout of a second", [](ConfigForm& f) { f.registratorTimeout = "1"; }, nullptr,
       0x11000022, 9000, 1},
      {"empty UDP port", [](ConfigForm& f) { f.registratorUdpPort = ""; },
       "Registrator UDP port is invalid"},
      {"empty video gate port", [](ConfigForm& f) { f.videoGatePort = ""; },
       "Video Gate port is invalid"},
      {"zero port", [](ConfigForm& f) { f.telemetryListenPort = "0"; }, nullptr, 0x11000022, 0},
      {"port past 65535", [](ConfigForm& f) { f.telemetryListenPort = "99999"; }, nullptr,
       0x11000022, 99999},
      {"leading zeros", [](ConfigForm& f) { f.telemetryListenPort = "0064"; }, nullptr, 0x11000022,
       64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh form for each row, so one row's edit can't leak into the next.
    ConfigForm form = validForm();
    row.edit(form);
    const auto checked = checkConfigForm(form, l10n());
    if (row.failure != nullptr) {
      // A wrong alternative ends the test here, since std::get would throw on it.
      ASSERT_TRUE(std::holds_alternative<QString>(checked));
      EXPECT_EQ(std::get<QString>(checked), QString::fromUtf8(row.failure));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<AppConfigChanges>(checked));
    // The changes are laid over a plain record, so the values are compared as a stored config
    // would hold them.
    const AppConfig config = AppConfig().copyWith(std::get<AppConfigChanges>(checked));
    EXPECT_EQ(config.manetAddress, row.manet);
    EXPECT_EQ(config.telemetryListenPort, row.listenPort);
    EXPECT_EQ(config.registratorDefaultTimeout, row.timeout);
    EXPECT_EQ(config.registratorFirmwareUpdaterUrl, "http://127.0.0.1/fw");
    EXPECT_TRUE(config.debugLogsEnabled);
  }
}

// Puts a stream the test controls behind networkInterfacesProvider, so the model's list changes
// only when a test says so.
class ConfigEditorTest : public testing_support::ScreenModelTest<ConfigEditorModel> {
 protected:
  // With storesWork false the stores refuse writes, which is how the failing saves are produced.
  ConfigEditorModel& openWithList(const AppConfig& config, bool storesWork = true) {
    return open(config, storesWork, [this](common::ProviderContainer& container) {
      container.overrideWith(networkInterfacesProvider, interfaces_);
    });
  }
  // Runs the scheduler until the list has been delivered, so callers can check the model straight
  // after.
  void publish(std::vector<std::string> addresses) {
    addresses_.add(std::move(addresses));
    scheduler_.runUntilIdle();
  }
  // The interface is no argument here: save takes it from the model's own selection. Ports 0 and
  // 99999 are values the form check lets through.
  void saveForm(ConfigEditorModel& editor, const QString& manet = "abcdef01") {
    editor.save(manet, "0", "10", "", "99999", "30000");
  }

  // Declared before the provider whose callback reads it, so it is also destroyed after it.
  common::StreamController<std::vector<std::string>> addresses_;
  const common::StreamProvider<std::vector<std::string>> interfaces_{
      [this](common::Ref&) { return addresses_.stream(); }};
};

TEST_F(ConfigEditorTest, SaveStoresOverTheNewestRecordAndCloses) {
  ConfigEditorModel& editor =
      openWithList(AppConfig::defaults().copyWith({.networkInterfaceIp = "10.0.0.2"}));
  publish({"10.0.0.2", "127.0.0.1"});
  QSignalSpy closed(&editor, &ConfigEditorModel::closeRequested);
  // The language changes while the editor is already open. A save built from the record the editor
  // opened with would put the old language back.
  auto language = container_->notifier(appConfigNotifierProvider).updateLanguageCode("es");
  ASSERT_EQ(testing_support::await(scheduler_, language), nullptr);

  editor.chooseInterface("127.0.0.1");
  saveForm(editor);
  EXPECT_TRUE(scheduler_.runUntil([&] { return closed.count() == 1; }));
  const AppConfig config = stored();
  EXPECT_EQ(config.languageCode, "es") << "a language changed elsewhere survives";
  EXPECT_EQ(config.manetAddress, 0xABCDEF01);
  EXPECT_EQ(config.manetAddressHex(), "ABCDEF01");
  EXPECT_EQ(config.networkInterfaceIp, "127.0.0.1");
  EXPECT_EQ(config.telemetryListenPort, 0);
  EXPECT_EQ(config.registratorUdpPort, 99999);
  EXPECT_THAT(notices_, IsEmpty());
}

TEST_F(ConfigEditorTest, RefusedOrFailedSavesReportAndStayOpen) {
  // No list is published in this test, so the default interface stays selected and can't be the
  // reason for a refusal.
  ConfigEditorModel& editor = openWithList(AppConfig::defaults(), false);
  QSignalSpy closed(&editor, &ConfigEditorModel::closeRequested);
  // Stopped by the form check, while the next save and the reset get as far as the store and fail
  // there.
  saveForm(editor, "0x11000022");
  saveForm(editor);
  editor.resetToDefaults();
  EXPECT_TRUE(scheduler_.runUntil([&] { return notices_.size() == 3; }));
  EXPECT_THAT(notices_, ElementsAre("MANET address must be exactly 8 hex digits",
                                    "Failed to save config", "Failed to save config"));
  EXPECT_EQ(closed.count(), 0);
}

TEST_F(ConfigEditorTest, TheListChangesOnlyWithItsContentsAndDropsAMissingSelection) {
  ConfigEditorModel& editor =
      openWithList(AppConfig::defaults().copyWith({.networkInterfaceIp = "10.0.0.2"}));
  EXPECT_EQ(editor.interfacesState(), "loading");
  QSignalSpy listChanges(&editor, &ConfigEditorModel::interfacesChanged);
  publish({"10.0.0.2", "127.0.0.1"});
  // The same contents again must not signal a change, hence one signal for two lists.
  publish({"10.0.0.2", "127.0.0.1"});
  EXPECT_EQ(listChanges.count(), 1);
  EXPECT_EQ(editor.selectedIndex(), 0);

  publish({"127.0.0.1", "127.0.0.1"});
  EXPECT_EQ(listChanges.count(), 2);
  EXPECT_EQ(editor.selectedInterface(), "");
  EXPECT_EQ(editor.selectedIndex(), -1);
  // The stored config still has an address, but the empty selection is what counts, so the save is
  // refused.
  saveForm(editor);
  scheduler_.runUntilIdle();
  EXPECT_THAT(notices_, ElementsAre("Select network interface"));

  publish({});
  EXPECT_EQ(editor.interfacesState(), "empty");
  const auto refused = common::InternalError::create("netlink refused", std::string("#0 listing"));
  addresses_.addError(refused);
  scheduler_.runUntilIdle();
  EXPECT_EQ(editor.interfacesState(), "error");
  EXPECT_EQ(editor.interfacesError().toStdString(), "Internal error. netlink refused\n#0 listing")
      << "the error's whole text form, not its message alone";
}

TEST_F(ConfigEditorTest, TheBannerNamesTheStoredAddressUntilAPresentOneIsSaved) {
  ConfigEditorModel& editor =
      openWithList(AppConfig::defaults().copyWith({.networkInterfaceIp = "10.0.0.2"}));
  EXPECT_EQ(editor.lostInterface(), "") << "no list yet";
  publish({"127.0.0.1"});
  EXPECT_EQ(editor.lostInterface(), "10.0.0.2");
  editor.chooseInterface("127.0.0.1");
  // The banner compares the stored address with the list, so a choice in the form alone doesn't
  // clear it.
  EXPECT_EQ(editor.lostInterface(), "10.0.0.2");
  saveForm(editor);
  EXPECT_TRUE(scheduler_.runUntil([&] { return editor.lostInterface().isEmpty(); }));

  close();
  // The same missing address as before, now with developer mode off.
  ConfigEditorModel& off = openWithList(AppConfig::defaults().copyWith(
      {.networkInterfaceIp = "10.0.0.2", .developerModeEnabled = false}));
  publish({"127.0.0.1"});
  EXPECT_EQ(off.lostInterface(), "") << "developer mode only";
}

TEST_F(ConfigEditorTest, ResetStoresTheDefaultsWholeAndRefillsTheForm) {
  // Language and log buffer size are not fields of the form, so they show whether the reset
  // replaces the whole record.
  AppConfig custom = AppConfig::defaults().copyWith({.manetAddress = 0x0A000001,
                                                     .networkInterfaceIp = "127.0.0.1",
                                                     .telemetryListenPort = 7000,
                                                     .logBufferSizeMb = 8,
                                                     .debugLogsEnabled = true,
                                                     .languageCode = "ar"});
  ConfigEditorModel& editor = openWithList(custom);
  // The address is padded to eight digits, so 0x0A000001 keeps its leading zero.
  EXPECT_EQ(editor.fieldTexts().value("manetAddress"), "0A000001");
  EXPECT_TRUE(editor.debugLogs());
  QSignalSpy refilled(&editor, &ConfigEditorModel::refilled);
  editor.resetToDefaults();
  EXPECT_TRUE(scheduler_.runUntil([&] { return refilled.count() == 1; }));
  EXPECT_EQ(stored().languageCode, "");
  EXPECT_EQ(stored().logBufferSizeMb, 64);
  const QVariantMap texts = editor.fieldTexts();
  EXPECT_EQ(texts.value("manetAddress"), "11000022");
  EXPECT_EQ(texts.value("telemetryListenPort"), "9000");
  // The default address is selected although no list has arrived to contain it.
  EXPECT_EQ(editor.selectedInterface(), "192.168.168.5");
  EXPECT_FALSE(editor.debugLogs());
}

}  // namespace
}  // namespace lumvane
