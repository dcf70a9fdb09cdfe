import QtQuick
import Lumvane.App
import Lumvane.Settings
import "common"
import "editors"

// The go-to settings used by new go-to missions: edited as text, stored only on Save. Its texts are
// English in every language, so the page is laid out left to right.
FocusScope {
    id: screen
    objectName: "gotoConfigEditorScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    focus: true
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    GotoConfigEditorScreenModel {
        id: rules
        objectName: "gotoConfigModel"
        onCloseRequested: closer.close()
    }

    PageCloser {
        id: closer
        content: screen
    }

    Rectangle {
        anchors.fill: parent
        color: "#FF0E0E0E"
    }

    TopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Flight rules"
        onBack: Navigator.pop()

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            BoxButton {
                objectName: "resetDefaults"
                text: "Reset defaults"
                textColor: "#FF00AAFF"
                onTapped: rules.editor?.resetToDefaults()
            }
            BoxButton {
                objectName: "saveButton"
                text: "Save"
                color: "#FF00AAFF"
                border.color: "#FF00AAFF"
                textColor: "white"
                font.weight: Font.DemiBold
                onTapped: rules.editor?.save()
            }
        }
    }

    Flickable {
        id: list
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: form.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            width: Math.min(list.width - 48, 640)
            x: (list.width - width) / 2
            y: 24
            spacing: 8

            SectionHeader {
                width: form.width
                text: "Flight rules"
            }
            HintText {
                width: form.width
                text: "These values are used when building new flight missions. Changes apply to the next flights."
            }
            Item { width: 1; height: 12 }
            FieldLabel {
                text: "Safe altitude, meters"
            }
            ConfigTextField {
                objectName: "safetyGapField"
                width: form.width
                modelText: rules.editor?.safetyGapText ?? ""
                onTyped: text => rules.editor?.setSafetyGapText(text)
            }
            HintText {
                width: form.width
                text: "Extra clearance added above the highest terrain elevation along the GoTo path. Default: 20.0 m."
            }
            Item { width: 1; height: 12 }
            FieldLabel {
                text: "GoTo hover duration, seconds"
            }
            ConfigTextField {
                objectName: "defaultWaitField"
                width: form.width
                modelText: rules.editor?.defaultWaitText ?? ""
                onTyped: text => rules.editor?.setDefaultWaitText(text)
            }
            HintText {
                width: form.width
                text: "Wait duration written into GoTo hover mission. Default: 300.0 s."
            }
        }
    }
}
