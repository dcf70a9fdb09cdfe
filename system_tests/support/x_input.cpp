/*
 * Sends keyboard and mouse input by running xdotool once per call and waiting for it to end. The
 * helpers just build its arguments, and their result is its exit code turned into a bool.
 */
#include "system_tests/support/x_input.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace station_testing {

namespace {
constexpr int kRunLimitMs = 15000;
}  // namespace

bool xdotool(const QString& display, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Replaces any inherited DISPLAY, so the input goes to the server under test.
  environment.insert("DISPLAY", display);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral("xdotool"), arguments);
  // waitForFinished() is also false when the program could not be started.
  return process.waitForFinished(kRunLimitMs) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

bool click(const QString& display, QPoint at) {
  // One run carries both commands in order, so the pointer is in place before the button goes
  // down.
  return xdotool(display,
                 {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

bool movePointer(const QString& display, QPoint at) {
  return xdotool(display, {"mousemove", QString::number(at.x()), QString::number(at.y())});
}

bool keyDown(const QString& display, const QStringList& keys) {
  return xdotool(display, QStringList{"keydown"} + keys);
}

bool keyUp(const QString& display, const QStringList& keys) {
  return xdotool(display, QStringList{"keyup"} + keys);
}

bool tapKey(const QString& display, const QString& key) { return xdotool(display, {"key", key}); }

}  // namespace station_testing
