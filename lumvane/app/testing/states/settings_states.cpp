/*
 * Pictures the settings, configuration, log and registration pages, and the notices over them. A
 * configure function sets config values and provider overrides before the harness is built; the
 * act function then opens a page by its route and finds items by name to click, focus or fill.
 * Items are looked up on the live screen, so the page has to be open first. Only the saved-size
 * state installs a settings database, and it does so before opening its page.
 */
#include <QQuickItem>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/async/stream.h"
#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/app/providers/log_export_notifier.h"
#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/app/testing/states/settings_database.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane::uitest {
namespace {

using namespace std::chrono_literals;

LocalNotices& localNotices(UiHarness& ui) { return ui.singleton<LocalNotices>(); }

// Pushes the route and runs a step, so that the page's items can be found and have a position when
// the caller looks them up.
void openPage(UiHarness& ui, const char* route) {
  ui.runtime().navigator()->push(QString::fromLatin1(route));
  ui.step();
}

// In the page's language, with the path kept left to right as the export keeps it.
void savedBar(UiHarness& ui) {
  openPage(ui, "/ulg");
  // The language comes from the running container's config, so the same act serves the English and
  // the Arabic state.
  const QString language = QString::fromStdString(
      ui.runtime().container()->read(appConfigNotifierProvider).languageCode);
  const auto texts = lookupAppLocalizations(AppLocale::fromLanguageCode(language));
  if (!texts.ok()) {
    return;
  }
  // The isolate characters keep the slashes and digits of the path from being reordered inside a
  // right-to-left sentence. The last argument is false here and true for the error bar.
  localNotices(ui).showBar(
      texts.value()->logSaved(QChar(kLeftToRightIsolate) +
                              QStringLiteral("/home/pilot-with-a-long-name/Downloads/flight-logs/"
                                             "station-one/rc_log_1781600000000.ulg") +
                              QChar(kPopDirectionalIsolate)),
      false);
}

void errorBar(UiHarness& ui) {
  openPage(ui, "/settings");
  localNotices(ui).showBar(QStringLiteral("Buffer size must be between 1 and 4096 MiB"), true);
}

void toast(UiHarness& ui) {
  openPage(ui, "/settings");
  localNotices(ui).showToast(QStringLiteral("Parameter saved"));
}

// The interface list the screens see: fixed addresses, or an error.
const common::StreamProvider<std::vector<std::string>> listedAddresses(
    [](common::Ref&, common::StreamEmitter<std::vector<std::string>> emitter) {
      // configListed stores the first of these, so it is found in the list; configLost stores one
      // that is absent.
      emitter.add({"10.20.30.40", "127.0.0.1"});
    });
const common::StreamProvider<std::vector<std::string>> noAddresses(
    [](common::Ref&, common::StreamEmitter<std::vector<std::string>> emitter) { emitter.add({}); });
const common::StreamProvider<std::vector<std::string>> failedListing(
    [](common::Ref&, common::StreamEmitter<std::vector<std::string>> emitter) {
      // Sends an error and no list at all, which is a different case from the empty list above.
      emitter.addError(common::InternalError::create("getifaddrs: permission denied"));
    });

// Only the stored address varies between the callers; the list is the same, so the callback needs
// no capture.
void withAddresses(UiHarness::Options& options, const std::string& stored) {
  options.config.networkInterfaceIp = stored;
  options.prepareContainer = [](common::ProviderContainer& container) {
    container.overrideWith(networkInterfacesProvider, listedAddresses);
  };
}

void configListed(UiHarness::Options& options) { withAddresses(options, "10.20.30.40"); }

void configLost(UiHarness::Options& options) {
  // Not in the list, and 39 characters long, the full length of an IPv6 address written out in
  // eight groups, so it also shows how the field copes with long text.
  withAddresses(options, "fd00:1234:5678:9abc:def0:1234:5678:9abc");
}

// Leaves the stored address at the harness's default and replaces only the list.
void configFailedListing(UiHarness::Options& options) {
  options.prepareContainer = [](common::ProviderContainer& container) {
    container.overrideWith(networkInterfacesProvider, failedListing);
  };
}

void openConfig(UiHarness& ui) { openPage(ui, "/config"); }

void openInterfaceMenu(UiHarness& ui) {
  openConfig(ui);
  QQuickItem* const menu = ui.find(QStringLiteral("interfaceMenu"));
  // No step follows, because the screenshot tool runs one more second after each act and the menu
  // can open in that time.
  ui.click(menu->mapToScene(QPointF(menu->width() / 2, menu->height() / 2)));
}

void refusedSave(UiHarness& ui) {
  openConfig(ui);
  // The message is put on the error bus directly, so the notice appears without a save being run
  // and the fields keep their values.
  reportUserErrorStr("MANET address must be exactly 8 hex digits");
}

// Clicks take window coordinates, so the item's own centre is mapped to the scene. Call it just
// before the click, since the result goes stale when the layout moves.
QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Text without a strong letter ("-3") takes its direction from the field, not the language.
void neutralValues(UiHarness& ui) {
  openConfig(ui);
  // The two values make a pair: "-3" has no strong letter, while "0x1A2B" holds Latin letters that
  // give the text a direction of its own.
  ui.find(QStringLiteral("firmwareUpdaterUrlField"))->setProperty("text", QStringLiteral("-3"));
  ui.find(QStringLiteral("manetField"))->setProperty("text", QStringLiteral("0x1A2B"));
}

void openUlg(UiHarness& ui) { openPage(ui, "/ulg"); }

void openClearDialog(UiHarness& ui) {
  openUlg(ui);
  ui.click(centreOf(ui.find(QStringLiteral("clearButton"))));
  // Time for the dialog to open.
  ui.step(std::chrono::milliseconds(500));
}

void refusedSize(UiHarness& ui) {
  openUlg(ui);
  QQuickItem* const field = ui.find(QStringLiteral("bufferSizeField"));
  // Zero is below the range of 1 to 4096 that the error bar above quotes, so applying it is
  // refused.
  field->setProperty("text", QStringLiteral("0"));
  ui.click(centreOf(ui.find(QStringLiteral("applyBufferSize"))));
}

// A buffer of 1 MiB filled past 85 %.
void nearlyFull(UiHarness& ui) {
  common::StreamController<common::MessageInfo> incoming;
  common::StreamController<common::MessageInfo> outgoing;
  // The service has to listen before any message is added, so it is started first. Both
  // controllers are local and end with this function, after the messages have been taken in.
  ui.runtime()
      .container()
      ->read(ulgLogServiceProvider)
      ->start(incoming.stream(), outgoing.stream());
  // Sixteen payloads of 60000 bytes are 960000 bytes, about 92 % of the 1048576 in 1 MiB. Fourteen
  // would reach only 80 %. The state's configure function sets the buffer to 1 MiB, and a larger
  // one would need more messages.
  constexpr std::int64_t kPayload = 60000;
  for (int n = 0; n < 16; ++n) {
    incoming.add(common::MessageInfo(
        1, kPayload, common::SharedBytes(std::vector<std::uint8_t>(kPayload, 0x5A))));
  }
  // Lets the service take in the messages before the page is opened.
  ui.step();
  openUlg(ui);
}

void savedSize(UiHarness& ui) {
  // Installed before the page opens, so that its model has a store to write the size to.
  SettingsDatabase::install(ui);
  openUlg(ui);
  ui.find(QStringLiteral("bufferSizeField"))->setProperty("text", QStringLiteral("128"));
  ui.click(centreOf(ui.find(QStringLiteral("applyBufferSize"))));
  QObject* const model = ui.topPage()->findChild<QObject*>(QStringLiteral("ulgModel"));
  // The write finishes asynchronously, so this waits for the model's own flag and not for a fixed
  // time; the step after it brings the result to the screen.
  ui.scheduler().runUntil([model] { return model->property("saved").toBool(); });
  ui.step();
}

// An export that does not end.
class EndlessExport : public LogExportNotifier {
 public:
  // The state starts as loading and nothing here moves it on, so the page stays in its exporting
  // form however long the harness runs.
  ExportState build() override { return ExportState::loading(); }
};
const common::NotifierProvider<LogExportNotifier> endlessExport([] {
  return std::make_unique<EndlessExport>();
});

void exporting(UiHarness::Options& options) {
  options.prepareContainer = [](common::ProviderContainer& container) {
    container.overrideWith(logExportStateProvider, endlessExport);
  };
}

void developerModeOff(UiHarness::Options& options) { options.config.developerModeEnabled = false; }

void overlayOn(UiHarness& ui) {
  // Toggled before the page opens, and counting on the overlay being off in a new harness.
  static_cast<void>(ui.runtime().container()->notifier(showPerformanceOverlayProvider).toggle());
  openPage(ui, "/settings");
}

void openLanguageMenu(UiHarness& ui) {
  openPage(ui, "/settings");
  ui.click(centreOf(ui.find(QStringLiteral("languageEntry"))));
  ui.step(500ms);
}

void storedFrench(UiHarness::Options& options) { options.config.languageCode = "fr"; }

// The list arrives but has no entries, while an address is stored; configFailedListing covers the
// case where no list arrives.
void configEmptyList(UiHarness::Options& options) {
  options.config.networkInterfaceIp = "10.20.30.40";
  options.prepareContainer = [](common::ProviderContainer& container) {
    container.overrideWith(networkInterfacesProvider, noAddresses);
  };
}

void configHint(UiHarness::Options& options) { withAddresses(options, ""); }

void manetKeyboard(UiHarness& ui) {
  openConfig(ui);
  // Focus is given directly, without a click; the second after it lets the keyboard come up.
  ui.find(QStringLiteral("manetField"))->forceActiveFocus();
  ui.step(1s);
}

// The digits layout of the buffer size, with a refused size's bar above it.
void sizeKeyboard(UiHarness& ui) {
  openUlg(ui);
  QQuickItem* const field = ui.find(QStringLiteral("bufferSizeField"));
  // Focus comes first so that the keyboard is called up before the value is applied.
  field->forceActiveFocus();
  field->setProperty("text", "0");
  ui.step();
  // The button's position is read after the step, in case the keyboard has moved the page's
  // content.
  ui.click(centreOf(ui.find(QStringLiteral("applyBufferSize"))));
  ui.step(1s);
}

void registeredDrones(UiHarness::Options& options, int count) {
  // The count is captured by value, as the callback runs after this function has returned.
  options.prepareContainer = [count](common::ProviderContainer& container) {
    std::vector<RegisteredDrone> drones;
    for (int n = 0; n < count; ++n) {
      RegisteredDrone drone;
      // Consecutive values keep the drones distinct: a count of 8 gives 0x0A000001 to 0x0A000008.
      drone.node = common::NodeAddress(0x0A000001 + n);
      drones.push_back(drone);
    }
    container.overrideWithValue(allDronesProvider, drones);
  };
}

void openRegistration(UiHarness& ui) { openPage(ui, "/registration"); }

// Every config-editor state except config-editor-loading replaces the interface list; that one has
// no configure function and keeps the harness's own.
const ScreenshotStateGroup settingsStates({
    {"settings-hub", {}, [](UiHarness& ui) { openPage(ui, "/settings"); }},
    {"settings-hub-ar", arabic, [](UiHarness& ui) { openPage(ui, "/settings"); }},
    {"settings-hub-developer-off", developerModeOff,
     [](UiHarness& ui) { openPage(ui, "/settings"); }},
    {"settings-hub-overlay-on", {}, overlayOn},
    {"settings-hub-overlay-on-ar", arabic, overlayOn},
    {"settings-hub-language-menu-ar", arabic, openLanguageMenu},
    {"settings-hub-language-stored-fr", storedFrench, openLanguageMenu},
    {"local-notice-saved", {}, savedBar},
    {"local-notice-saved-ar", arabic, savedBar},
    {"local-notice-error", {}, errorBar},
    {"local-notice-toast", {}, toast},
    {"config-editor", configListed, openConfig},
    {"config-editor-ar",
     [](UiHarness::Options& options) {
       // A state holds one configure function, so a lambda chains the two. They set different
       // options, so neither undoes the other.
       configListed(options);
       arabic(options);
     },
     openConfig},
    {"config-editor-lost-interface", configLost, openConfig},
    {"config-editor-lost-interface-ar",
     [](UiHarness::Options& options) {
       configLost(options);
       arabic(options);
     },
     openConfig},
    {"config-editor-neutral-values-ar",
     [](UiHarness::Options& options) {
       configListed(options);
       arabic(options);
     },
     neutralValues},
    {"config-editor-menu", configListed, openInterfaceMenu},
    {"config-editor-empty-list", configEmptyList, openConfig},
    {"config-editor-hint", configHint, openConfig},
    {"config-editor-touch-keyboard",
     [](UiHarness::Options& options) {
       // touchKeyboard changes only the controls mapping, so the interface list and stored address
       // set here remain.
       configListed(options);
       touchKeyboard(options);
     },
     manetKeyboard},
    {"ulg-touch-keyboard", touchKeyboard, sizeKeyboard},
    {"ulg-touch-keyboard-ar",
     [](UiHarness::Options& options) {
       touchKeyboard(options);
       arabic(options);
     },
     sizeKeyboard},
    {"config-editor-loading", {}, openConfig},
    {"config-editor-listing-failed", configFailedListing, openConfig},
    {"config-editor-refused", configListed, refusedSave},
    {"ulg", {}, openUlg},
    {"ulg-ar", arabic, openUlg},
    {"ulg-clear-dialog", {}, openClearDialog},
    {"ulg-clear-dialog-ar", arabic, openClearDialog},
    {"ulg-invalid-size", {}, refusedSize},
    {"ulg-nearly-full", [](UiHarness::Options& options) { options.config.logBufferSizeMb = 1; },
     nearlyFull},
    {"ulg-saved", {}, savedSize},
    {"ulg-exporting", exporting, openUlg},
    {"registration-empty", {}, openRegistration},
    {"registration-one", [](UiHarness::Options& options) { registeredDrones(options, 1); },
     openRegistration},
    {"registration-many-ar",
     [](UiHarness::Options& options) {
       registeredDrones(options, 8);
       arabic(options);
     },
     openRegistration},
    {"registration-active",
     [](UiHarness::Options& options) {
       registeredDrones(options, 1);
       // There is room for one callback only, so the one registeredDrones has just stored is
       // wrapped. The capture copies it before the assignment replaces it; assigning a plain
       // lambda would lose the drone list.
       options.prepareContainer =
           [previous = options.prepareContainer](common::ProviderContainer& container) {
             // Runs the earlier overrides first, then adds the active registration. The earlier
             // callback is never empty here, because registeredDrones always sets one.
             previous(container);
             container.overrideWithValue(registrationActiveNotifier, true);
           };
     },
     openRegistration},
});

}  // namespace
}  // namespace lumvane::uitest
