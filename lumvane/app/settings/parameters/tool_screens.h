#pragma once

namespace lumvane {

// Makes the models of the log viewer, the parameter table and the calibration page known to QML
// ("Lumvane.Settings"); later calls do nothing.
void registerToolScreenTypes();

}  // namespace lumvane
