import QtQuick
import QtQuick.VirtualKeyboard

InputPanel {
    visible: active
}
