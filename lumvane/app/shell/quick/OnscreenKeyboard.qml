import QtQuick
import QtQuick.VirtualKeyboard
import QtQuick.VirtualKeyboard.Settings
import Lumvane.App

// Qt's keyboard in its dark default style, in the application's language. Its style has a ratio
// of its own: the keys, laid out upwards from the bottom, are scaled into the place given.
InputPanel {
    id: panel
    objectName: "onscreenKeyboard"
    visible: active
    transform: Scale {
        origin.y: panel.height
        yScale: panel.implicitHeight > 0 ? panel.height / panel.implicitHeight : 1
    }

    // Plain input: word prediction would need spelling dictionaries that nothing installs.
    Binding {
        target: VirtualKeyboardSettings
        property: "defaultInputMethodDisabled"
        value: true
    }
    Binding {
        target: VirtualKeyboardSettings
        property: "locale"
        value: ({
                "ar": "ar_AR",
                "es": "es_ES",
                "en": "en_US"
            })[AppState.languageCode]
    }
}
