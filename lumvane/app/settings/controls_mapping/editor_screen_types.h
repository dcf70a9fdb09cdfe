#pragma once

namespace lumvane {

// Makes the two editors' models known to QML ("Lumvane.Settings.Editors"); once per process,
// before their pages load.
void registerEditorScreenTypes();

}  // namespace lumvane
