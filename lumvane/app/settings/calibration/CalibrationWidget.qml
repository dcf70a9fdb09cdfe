import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"

// The calibration page: the sensor calibrations, the gimbal commands in a wrapping row, and the
// drone's status texts in a console kept scrolled to its end. The buttons are never disabled.
FocusScope {
    id: screen
    objectName: "calibrationWidget"
    property string screenName
    property var routeArguments
    property bool canGoBack: true
    focus: true
    Component.onCompleted: forceActiveFocus()

    CalibrationModel {
        id: calibration
        textLanguage: AppState.languageCode
        // Qt's type files list Qt.callLater as a property, not a method.
        onConsoleTextChanged: Qt.callLater(consoleView.scrollToEnd) // qmllint disable type
    }

    component Heading: Text {
        width: controls.width
        horizontalAlignment: Text.AlignLeft
        textFormat: Text.PlainText
        color: "#FF00AAFF"
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }

    component CommandButton: Button {
        id: commandButton
        implicitHeight: 40
        font.pixelSize: 14
        palette.buttonText: "white"
        background: Rectangle {
            radius: 6
            color: commandButton.down ? "#FF005F8F" : "#FF0A3550"
            border.width: 1
            border.color: "#FF00AAFF"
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
        height: 52
        title: Texts.text.calibrations
        onBack: Navigator.pop()
    }

    Column {
        id: controls
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        spacing: 10

        Heading {
            text: Texts.text.sensorCalibration
        }
        Row {
            width: parent.width
            spacing: 12
            Repeater {
                model: [[1, Texts.text.gyro], [2, Texts.text.accel], [3, Texts.text.mag]]
                CommandButton {
                    required property var modelData
                    objectName: "sensor" + modelData[0]
                    text: modelData[1]
                    onClicked: calibration.handleSensorCalibrationButton(modelData[0])
                }
            }
        }
        Heading {
            text: Texts.text.gimbalCalibration
        }
        Flow {
            objectName: "gimbalButtons"
            width: parent.width
            spacing: 12
            // Buttons 12 apart; each cell gives back 4 of the spacing, so lines are 8 apart.
            Repeater {
                model: [[0, true, Texts.text.enable], [0, false, Texts.text.disableLabel],
                    [1, false, Texts.text.motors], [2, false, Texts.text.encoders],
                    [3, false, Texts.text.gyro], [4, false, Texts.text.accel]]
                Item {
                    id: gimbalCell
                    required property var modelData
                    width: button.width
                    height: button.height - 4
                    CommandButton {
                        id: button
                        objectName: "gimbal" + gimbalCell.modelData[0] + (gimbalCell.modelData[1] ? "on" : "")
                        text: gimbalCell.modelData[2]
                        onClicked: calibration.handleCameraCommand(gimbalCell.modelData[0], gimbalCell.modelData[1])
                    }
                }
            }
        }
    }

    Rectangle {
        anchors.top: controls.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        color: "#FF050505"
        border.width: 1.5
        border.color: "#FF00AAFF"

        Flickable {
            id: consoleView
            objectName: "console"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            contentHeight: consoleText.height
            boundsBehavior: Flickable.StopAtBounds
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            ScrollBar.vertical: ScrollBar {}

            function scrollToEnd() {
                scroll.to = Math.max(0, contentHeight - height);
                scroll.restart();
            }
            NumberAnimation {
                id: scroll
                target: consoleView
                property: "contentY"
                duration: 300
                easing.type: Easing.OutCubic
            }

            Text {
                id: consoleText
                width: consoleView.width
                text: calibration.consoleText
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                color: "#FF00FF66"
                font.family: "monospace"
                font.pixelSize: 12
            }
        }
    }
}
