#pragma once

namespace lumvane {

// Registers the QML types of the application and of the video player. Call once, after the
// QGuiApplication exists and before any QML loads.
void registerAppQmlTypes();

}  // namespace lumvane
