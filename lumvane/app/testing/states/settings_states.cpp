#include <QQmlContext>

#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/app/widgets/settings/common/local_notices.h"

namespace lumvane::uitest {
namespace {

LocalNotices& localNotices(UiHarness& ui) {
  return *qobject_cast<LocalNotices*>(
      ui.runtime().engine()->rootContext()->contextProperty("LocalNotices").value<QObject*>());
}

void openPage(UiHarness& ui, const char* route) {
  ui.runtime().navigator()->push(QString::fromLatin1(route));
  ui.step();
}

void savedBar(UiHarness& ui) {
  openPage(ui, "/settings");
  localNotices(ui).showBar(
      QStringLiteral("Log saved: /home/pilot/Downloads/rc_log_1781600000000.ulg"), false);
}

void errorBar(UiHarness& ui) {
  openPage(ui, "/settings");
  localNotices(ui).showBar(QStringLiteral("Buffer size must be between 1 and 4096 MiB"), true);
}

void toast(UiHarness& ui) {
  openPage(ui, "/settings");
  localNotices(ui).showToast(QStringLiteral("Parameter saved"));
}

const ScreenshotStateGroup settingsStates({
    {"settings-hub", {}, [](UiHarness& ui) { openPage(ui, "/settings"); }},
    {"settings-hub-ar", arabic, [](UiHarness& ui) { openPage(ui, "/settings"); }},
    {"local-notice-saved", {}, savedBar},
    {"local-notice-saved-ar", arabic, savedBar},
    {"local-notice-error", {}, errorBar},
    {"local-notice-toast", {}, toast},
});

}  // namespace
}  // namespace lumvane::uitest
