#pragma once

#include <QString>

namespace lumvane {

// The screen a named route opens, read when the route is pushed: developer-only routes open the
// settings hub while developer mode is off, and every name the table does not know ("/"
// included) opens the flight screen.
[[nodiscard]] QString routeScreen(const QString& routeName, bool developerMode);

}  // namespace lumvane
