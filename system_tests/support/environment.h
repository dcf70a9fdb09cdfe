#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace station_testing {

// This process's environment with every folder a program keeps its data, settings, cache and
// runtime files in moved inside `folder` (the runtime folder made, private to its owner), and no
// session bus: a program started with it leaves the user's own profile alone, and the station
// protects its link keys with a key file in the folder rather than a keyring. Callers add what
// their programs draw on and speak.
[[nodiscard]] QProcessEnvironment profileEnvironment(const QString& folder);

// The whole seconds the variable `name` sets; `fallback` when it is unset or not above 0.
[[nodiscard]] int secondsFromEnvironment(const char* name, int fallback);

}  // namespace station_testing
