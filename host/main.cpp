// The lumvane executable: one window over the screen nearest the top-left corner, the application
// started inside the event loop, and the game-pad bridge.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include "host/engine_host.h"
#include "lumvane/app/app_entry.h"

#ifdef _WIN32
#include "host/windows/windows_host.h"
#else
#include "host/termination_signals.h"
#endif

namespace {

// The application's touch keyboard is Qt's, inside the window only; the choice has to be made
// before the application object exists.
void selectTouchKeyboard() {
  qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
  qputenv("QT_VIRTUALKEYBOARD_DESKTOP_DISABLE", "1");
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
#ifdef _WIN32
  host::attachConsole();
  const host::ComApartment com;
#endif
  selectTouchKeyboard();
  QGuiApplication app(argc, argv);
  QGuiApplication::setOrganizationName(QStringLiteral("korvesta"));
  QGuiApplication::setApplicationName(QStringLiteral("lumvane"));
  QGuiApplication::setQuitOnLastWindowClosed(false);
  lumvane::registerAppQmlTypes();

  host::EngineHost engineHost(sinceStart);
  if (!engineHost.open()) {
    return 1;
  }
#ifndef _WIN32
  const host::TerminationSignals terminationSignals([&engineHost] { engineHost.requestClose(); });
#endif
  QTimer::singleShot(0, &app, [&engineHost] { engineHost.startApp(); });
  return QGuiApplication::exec();
}
