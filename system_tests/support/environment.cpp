/*
 * Builds the environment that confines a started program to one folder, and reads positive
 * whole-second settings from the test's own variables.
 */
#include "system_tests/support/environment.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace station_testing {

QProcessEnvironment profileEnvironment(const QString& folder) {
  QDir(folder).mkpath("runtime");
  // The XDG rules require a runtime folder that its owner alone can access.
  QFile::setPermissions(folder + "/runtime",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_DATA_HOME", folder + "/data");
  environment.insert("XDG_CONFIG_HOME", folder + "/config");
  environment.insert("XDG_CACHE_HOME", folder + "/cache");
  environment.insert("XDG_RUNTIME_DIR", folder + "/runtime");
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/no-bus");
  return environment;
}

int secondsFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  // atoi() gives 0 for text without a leading number, so that falls back too; "20s" gives 20.
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace station_testing
