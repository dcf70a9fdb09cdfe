import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"
import "editors"

// The controls mapping: every edit is stored at once. Letters are captured from the keyboard,
// axes and buttons detected from the game pad, each for 5 s.
FocusScope {
    id: screen
    objectName: "controlsMappingScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    focus: true

    ControlsMappingScreenModel {
        id: mapping
        objectName: "controlsMappingModel"
        textLanguage: AppState.languageCode
        window: screen.Window.window
    }

    // Holds the focus during captures and detections, so that keys reach the capture and the
    // game-pad events as keys, never a text field.
    Item {
        id: keySink
        objectName: "keySink"
        focus: true
    }
    function takeKeys() {
        keySink.forceActiveFocus();
    }
    // Scrolls the focused field into view, also when the touch keyboard takes the lower part.
    function revealFocused() {
        const item = screen.Window.activeFocusItem;
        let inList = false;
        for (let p = item; p && !inList; p = p.parent)
            inList = p === list.contentItem;
        if (!inList)
            return;
        const top = item.mapToItem(list.contentItem, 0, 0).y - 16;
        const bottom = top + item.height + 32;
        const end = Math.max(0, list.contentHeight - list.height);
        if (top < list.contentY)
            list.contentY = Math.max(0, top);
        else if (bottom > list.contentY + list.height)
            list.contentY = Math.min(end, bottom - list.height);
    }
    Connections {
        target: screen.Window.window
        function onActiveFocusItemChanged() {
            screen.revealFocused();
        }
    }

    readonly property var letterRows: [
        ["thrustUp", "keyThrustUp"], ["thrustDown", "keyThrustDown"], ["yawLeft", "keyYawLeft"],
        ["yawRight", "keyYawRight"], ["rollLeft", "keyRollLeft"], ["rollRight", "keyRollRight"],
        ["pitchForward", "keyPitchForward"], ["pitchBackward", "keyPitchBackward"]]
    readonly property var flightAxisRows: [
        ["yawLabel", "axisYaw", "invertYaw"], ["thrustLabel", "axisThrust", "invertThrust"],
        ["rollLabel", "axisRoll", "invertRoll"], ["pitchLabel", "axisPitch", "invertPitch"]]
    readonly property var cameraAxisRows: [
        ["cameraPan", "axisCameraPan", "invertCameraPan"],
        ["cameraTilt", "axisCameraTilt", "invertCameraTilt"]]
    readonly property var cameraButtonRows: [
        ["cameraModeModifier", "buttonCameraMode"], ["resetCamera", "buttonCameraAuto"],
        ["zoomIn", "buttonZoomIn"], ["zoomOut", "buttonZoomOut"],
        ["takePhotoLabel", "buttonTakePhoto"]]
    readonly property var modeButtonRows: [
        ["positionMode", "buttonManualPosition"], ["altitudeMode", "buttonManualAltitude"],
        ["attitudeMode", "buttonManualAttitude"]]

    Component {
        id: axisRow
        GamepadAxisRow {
            required property var modelData
            width: sections.width
            label: Texts.text[modelData[0]]
            axisKey: modelData[1]
            invertKey: modelData[2]
            signedAxis: mapping.editor?.isSignedAxis(axisKey) ?? false
            axisText: mapping.editor?.axisTexts[axisKey] ?? ""
            inverted: mapping.editor?.inverts[invertKey] ?? false
            detecting: mapping.editor?.detectingAxis === axisKey
            onTyped: text => mapping.editor?.setAxisText(axisKey, text)
            onSubmitted: text => mapping.editor?.updateGamepadAxis(axisKey, text)
            onInvertToggled: mapping.editor?.toggleInvert(invertKey)
            onDetect: {
                screen.takeKeys();
                mapping.editor?.startAxisDetect(axisKey);
            }
        }
    }
    Component {
        id: buttonRow
        GamepadButtonRow {
            required property var modelData
            width: sections.width
            label: Texts.text[modelData[0]]
            buttonKey: modelData[1]
            shown: mapping.editor?.buttons[buttonKey] ?? ""
            bound: (mapping.editor?.buttonCodes[buttonKey] ?? -1) >= 0
            detecting: mapping.editor?.detectingButton === buttonKey
            onDetect: {
                screen.takeKeys();
                mapping.editor?.startButtonDetect(buttonKey);
            }
            onClear: mapping.editor?.clearButton(buttonKey)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "#FF0E0E0E"
    }

    TopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.text.controlsMappingTitle
        onBack: Navigator.pop()

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 16

            Text {
                objectName: "savedMark"
                anchors.verticalCenter: parent.verticalCenter
                visible: mapping.editor?.savedVisible ?? false
                text: Texts.text.saved + " ✓"
                textFormat: Text.PlainText
                color: "#FF4CAF50"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            BoxButton {
                objectName: "resetDefaults"
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.text.resetDefaults
                textColor: "#FF00AAFF"
                onTapped: mapping.editor?.resetToDefaults()
            }
        }
    }

    Flickable {
        id: list
        objectName: "controlsList"
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: sections.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onHeightChanged: screen.revealFocused()

        Column {
            id: sections
            width: Math.min(list.width - 48, 860)
            x: (list.width - width) / 2
            y: 24
            spacing: 6

            SectionHeader {
                width: sections.width
                text: Texts.text.keyboardHeading
            }
            HintText {
                width: sections.width
                text: Texts.text.keyboardBindingHint
            }
            Repeater {
                model: screen.letterRows
                delegate: KeyBindingRow {
                    required property var modelData
                    width: sections.width
                    label: Texts.text[modelData[0]]
                    bindingKey: modelData[1]
                    letter: mapping.editor?.letters[bindingKey] ?? ""
                    listening: mapping.editor?.listeningKey === bindingKey
                    onTapped: {
                        screen.takeKeys();
                        mapping.editor?.startListening(bindingKey);
                    }
                }
            }
            ToggleRow {
                width: sections.width
                label: Texts.text.enableOnscreenKeyboard
                switchName: "onscreenKeyboardSwitch"
                value: mapping.editor?.onscreenKeyboardEnabled ?? false
                onToggled: on => mapping.editor?.setOnscreenKeyboardEnabled(on)
            }

            Item { width: 1; height: 18 }
            SectionHeader {
                width: sections.width
                text: Texts.text.gamepadFlightHeading
            }
            HintText {
                width: sections.width
                text: Texts.text.gamepadFlightHint
            }
            Repeater {
                model: screen.flightAxisRows
                delegate: axisRow
            }

            Item { width: 1; height: 18 }
            SectionHeader {
                width: sections.width
                text: Texts.text.gamepadGimbalHeading
            }
            HintText {
                width: sections.width
                text: Texts.text.gamepadGimbalHint
            }
            CameraSensitivityRow {
                width: sections.width
                sensitivityText: mapping.editor?.sensitivityText ?? ""
                onTyped: text => mapping.editor?.setSensitivityText(text)
                onSubmitted: text => mapping.editor?.updateCameraSensitivity(text)
            }
            Repeater {
                model: screen.cameraAxisRows
                delegate: axisRow
            }

            Item { width: 1; height: 18 }
            SectionHeader {
                width: sections.width
                text: Texts.text.gamepadCameraButtonsHeading
            }
            HintText {
                width: sections.width
                text: Texts.text.gamepadCameraButtonsHint
            }
            Repeater {
                model: screen.cameraButtonRows
                delegate: buttonRow
            }

            Item { width: 1; height: 18 }
            SectionHeader {
                width: sections.width
                text: Texts.text.gamepadManualModesHeading
            }
            HintText {
                width: sections.width
                text: Texts.text.gamepadManualModesHint
            }
            Repeater {
                model: screen.modeButtonRows
                delegate: buttonRow
            }

            Item { width: 1; height: 18 }
            SectionHeader {
                width: sections.width
                text: Texts.text.virtualGamepadHeading
            }
            HintText {
                width: sections.width
                text: Texts.text.virtualGamepadHint
            }
            ToggleRow {
                width: sections.width
                label: Texts.text.enableVirtualGamepad
                switchName: "virtualGamepadSwitch"
                value: mapping.editor?.virtualGamepadEnabled ?? false
                onToggled: on => mapping.editor?.setVirtualGamepadEnabled(on)
            }
        }
    }
}
