import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import Lumvane.Settings.Parameters

// The parameter table of the connected drone with its search, and the inline editor of one row.
// Rows are built as they scroll into view; the editor's text, caret, error and busy flag come
// from the model, so an edited row scrolled away and back is as it was.
FocusScope {
    id: screen
    objectName: "parameterSettingsDialog"
    property string screenName
    property var routeArguments
    property bool canGoBack: true
    focus: true
    Component.onCompleted: table.forceActiveFocus()

    ParameterTableModel {
        id: parameters
        objectName: "parameterTableModel"
        textLanguage: AppState.languageCode
        onScrollRequested: index => Qt.callLater(() => list.scrollTo(index))
        onEditingRowToTop: index => Qt.callLater(() => Qt.callLater(() => list.scrollTo(index)))
        // Qt's type files list Qt.callLater as a property, not a method.
        onFocusTableRequested: Qt.callLater(() => table.forceActiveFocus()) // qmllint disable type
        onToast: text => {
            toastText.text = text;
            toast.visible = true;
            toastTimer.restart();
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
        title: ""
        onBack: Navigator.pop()

        Item {
            width: 40
            height: 52
            BusyIndicator {
                objectName: "loadingSpinner"
                anchors.centerIn: parent
                width: 24
                height: 24
                visible: parameters.loading
                running: visible
            }
            Text {
                objectName: "refreshIcon"
                anchors.centerIn: parent
                visible: !parameters.loading
                text: "⟳"
                color: "white"
                font.pixelSize: 22
                TapHandler {
                    onTapped: parameters.reload()
                }
            }
        }
    }
    Column {
        anchors.left: topBar.left
        anchors.leftMargin: 56
        anchors.verticalCenter: topBar.verticalCenter
        Text {
            text: Texts.text.parameters
            color: "white"
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "entryCount"
            text: Texts.compose(Texts.text.entriesCount, {"count": parameters.entryCount})
            color: "#FF8A8A8A"
            font.pixelSize: 11
        }
    }

    Column {
        objectName: "errorPanel"
        anchors.centerIn: parent
        visible: parameters.errorText.length > 0
        spacing: 10
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⛓"
            color: "#FFFF4444"
            font.pixelSize: 40
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.text.connectionError
            color: "#FFFF4444"
            font.pixelSize: 16
            font.weight: Font.Bold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: parameters.errorText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
        }
        Button {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⟳ " + Texts.text.retry
            onClicked: parameters.reload()
        }
    }

    Item {
        id: content
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: parameters.errorText.length === 0

        FilteredTextField {
            id: search
            objectName: "searchField"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 12
            numeric: false
            placeholderText: "⌕ " + Texts.text.searchParameters
            placeholderTextColor: "#FF777777"
            onTextChanged: parameters.searchText = text
        }

        FocusScope {
            id: table
            objectName: "parameterTable"
            anchors.top: search.bottom
            anchors.topMargin: 8
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: parameters.entryCount > 0 || parameters.loading
            Keys.onEscapePressed: parameters.cancelEdit()

            Row {
                id: header
                width: parent.width
                height: 40
                readonly property real share: (width - 150) / 8
                Text {
                    width: header.share * 3
                    height: parent.height
                    leftPadding: header.LayoutMirroring.enabled ? 0 : 12
                    rightPadding: header.LayoutMirroring.enabled ? 12 : 0
                    verticalAlignment: Text.AlignVCenter
                    text: Texts.text.columnParameter
                    color: "#FF8A8A8A"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
                Item {
                    width: header.share * 3
                    height: parent.height
                    Row {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            text: Texts.text.columnValue
                            color: "#FF8A8A8A"
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        Rectangle {
                            objectName: "modifiedBadge"
                            visible: parameters.modifiedCount > 0
                            width: badgeText.implicitWidth + 12
                            height: 18
                            radius: 9
                            color: "#FFFF6B00"
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: Texts.compose(Texts.text.modifiedCount, {"count": parameters.modifiedCount})
                                color: "black"
                                font.pixelSize: 10
                                font.weight: Font.Bold
                            }
                        }
                    }
                }
                Text {
                    width: header.share * 2
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: Texts.text.columnDefault
                    color: "#FF8A8A8A"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            ProgressBar {
                anchors.top: header.bottom
                width: parent.width
                height: 3
                indeterminate: true
                visible: parameters.loading
            }

            ListView {
                id: list
                objectName: "parameterList"
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                clip: true
                model: parameters.rows
                boundsBehavior: Flickable.StopAtBounds
                bottomMargin: parameters.editingName.length > 0 ? parameters.bottomPadding(height, screen.width) : 0
                ScrollBar.vertical: ScrollBar {}

                function scrollTo(index) {
                    if (index < 0)
                        return;
                    const top = -list.topMargin;
                    // The height once an edited row has grown to 64, which may still be under way.
                    const settled = list.count * 48 + (parameters.editingName.length > 0 ? 16 : 0);
                    const bottom = Math.max(top, settled + list.bottomMargin - list.height);
                    scrollAnimation.to = Math.min(Math.max(index * 48, top), bottom);
                    scrollAnimation.restart();
                }
                NumberAnimation {
                    id: scrollAnimation
                    target: list
                    property: "contentY"
                    duration: 300
                    easing.type: Easing.OutCubic
                }

                delegate: ParameterRow {
                    width: ListView.view.width
                    share: header.share
                    table: parameters
                }
            }
        }

        Column {
            objectName: "emptyMessage"
            anchors.centerIn: parent
            visible: parameters.entryCount === 0 && !parameters.loading
            spacing: 8
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "⌀"
                color: "#FF666666"
                font.pixelSize: 36
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: parameters.searchText.length > 0 ? Texts.text.noResultsForFilter : Texts.text.noParametersLoaded
                color: "#FF8A8A8A"
                font.pixelSize: 14
            }
        }
    }

    Rectangle {
        id: toast
        objectName: "parameterToast"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: toastRow.implicitWidth + 32
        height: 44
        radius: 8
        color: "#FF00FF00"
        Row {
            id: toastRow
            anchors.centerIn: parent
            spacing: 8
            Text {
                text: "✓"
                color: "black"
                font.pixelSize: 16
                font.weight: Font.Bold
            }
            Text {
                id: toastText
                textFormat: Text.PlainText
                color: "black"
                font.pixelSize: 14
                font.weight: Font.Bold
            }
        }
        Timer {
            id: toastTimer
            interval: 2000
            onTriggered: toast.visible = false
        }
    }
}
