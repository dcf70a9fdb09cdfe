import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"

// The application log viewer: the log's tail, newest line first, coloured by level, with chips
// that filter by level. Rows are built as they scroll into view; the selection spans rows and
// lives in the model, so a row scrolled away and back still shows its part of it.
FocusScope {
    id: screen
    objectName: "logsViewerScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: true
    focus: true
    Component.onCompleted: forceActiveFocus()

    readonly property var levelColors: ["#FF888888", "#FFFFFFFF", "#FFFFDD55", "#FFFF4444"]
    // Read once: each read of the texts makes a script object of every text of the language.
    readonly property var texts: Texts.text

    LogsViewerModel {
        id: viewer
        objectName: "logsViewerModel"
        language: AppState.languageCode
        // New lines replace the rows in place, so the list goes back to the newest itself.
        onFilterChanged: logList.positionViewAtBeginning()
        onLoadChanged: if (!loading)
            logList.positionViewAtBeginning()
    }

    Keys.onPressed: event => {
        if (event.matches(StandardKey.Copy)) {
            viewer.copySelection();
            event.accepted = true;
        } else if (event.matches(StandardKey.SelectAll)) {
            viewer.selectAll();
            event.accepted = true;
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
        height: 64
        title: ""
        onBack: Navigator.pop()

        Text {
            objectName: "refreshButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "⟳"
            color: "white"
            font.pixelSize: 22

            TapHandler {
                onTapped: viewer.refresh()
            }
        }
    }

    Column {
        anchors.left: topBar.left
        anchors.leftMargin: 56
        anchors.right: topBar.right
        anchors.rightMargin: 72
        anchors.verticalCenter: topBar.verticalCenter
        spacing: 2

        Text {
            width: parent.width
            text: screen.texts.logsTitle
            color: "white"
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "logPathLabel"
            visible: viewer.logPath.length > 0
            width: parent.width
            text: viewer.logPath
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: "#FF8A8A8A"
            font.pixelSize: 11
            font.family: "monospace"
            // A path reads left to right in every language.
            horizontalAlignment: screen.LayoutMirroring.enabled ? Text.AlignRight : Text.AlignLeft
            LayoutMirroring.enabled: false
        }
        Text {
            objectName: "consoleOnlyLabel"
            visible: viewer.logPath.length === 0
            width: parent.width
            text: screen.texts.debugModeConsoleOnly
            elide: Text.ElideRight
            color: "#FF8A8A8A"
            font.pixelSize: 11
            // No Arabic font here has an italic face: its glyphs would be missing.
            font.italic: !screen.LayoutMirroring.enabled
        }
    }

    Row {
        id: chips
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.margins: 12
        spacing: 8

        // Four fixed chips: a repeater would add its own model and delegates to the open.
        LevelChip {
            index: 0
            text: screen.texts.levelDebug
            selected: viewer.filterLevel === 0
            levelColor: screen.levelColors[0]
            onTapped: viewer.tapChip(0)
        }
        LevelChip {
            index: 1
            text: screen.texts.levelInfo
            selected: viewer.filterLevel === 1
            levelColor: screen.levelColors[1]
            onTapped: viewer.tapChip(1)
        }
        LevelChip {
            index: 2
            text: screen.texts.levelWarning
            selected: viewer.filterLevel === 2
            levelColor: screen.levelColors[2]
            onTapped: viewer.tapChip(2)
        }
        LevelChip {
            index: 3
            text: screen.texts.levelError
            selected: viewer.filterLevel === 3
            levelColor: screen.levelColors[3]
            onTapped: viewer.tapChip(3)
        }
    }

    component LevelChip: Rectangle {
        id: chip
        required property int index
        required property string text
        required property bool selected
        required property color levelColor
        signal tapped
        objectName: "chip" + index
        width: chipText.implicitWidth + 24
        height: 30
        radius: 15
        color: selected ? levelColor : "transparent"
        border.width: 1
        border.color: levelColor

        Text {
            id: chipText
            anchors.centerIn: parent
            text: chip.text
            color: chip.selected ? "#FF0E0E0E" : chip.levelColor
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        TapHandler {
            onTapped: chip.tapped()
        }
    }

    Item {
        id: body
        anchors.top: chips.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            objectName: "logsLoading"
            anchors.centerIn: parent
            running: viewer.loading
            visible: viewer.loading
        }

        Text {
            objectName: "logsFailure"
            anchors.fill: parent
            anchors.margins: 16
            visible: !viewer.loading && viewer.failureText.length > 0
            text: viewer.failureText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#FFFF4444"
            font.pixelSize: 14
        }

        Text {
            objectName: "noEntries"
            anchors.centerIn: parent
            visible: !viewer.loading && viewer.failureText.length === 0 && logList.count === 0
            text: screen.texts.noLogEntriesForLevel
            color: "#FF8A8A8A"
            font.pixelSize: 14
        }

        ListView {
            id: logList
            objectName: "logList"
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            visible: !viewer.loading && viewer.failureText.length === 0
            clip: true
            model: viewer.lines
            // Rows scrolled out are kept for the rows scrolling in, and none is built beyond the
            // view: a load or a chip then builds no more than what shows.
            reuseItems: true
            cacheBuffer: 0
            boundsBehavior: Flickable.StopAtBounds
            interactive: !selecting.active
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }
            // The rows a batch brings are built in the turn that brings them, a few at a time:
            // left to the next frame, every batch since the last frame would be built in it at once.
            Connections {
                target: viewer.lines
                function onRowsAdded() {
                    logList.forceLayout();
                }
            }

            delegate: TextEdit {
                required property string line
                required property int level
                required property int selectedFrom
                required property int selectedTo
                text: line
                objectName: "logLine"
                width: ListView.view.width - 12
                readOnly: true
                selectByMouse: false
                activeFocusOnPress: false
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: 10
                color: screen.levelColors[level]
                selectionColor: "#FF1F4F7F"
                selectedTextColor: color
                // Line height 1.4 as padding, since TextEdit has no line height of its own.
                topPadding: 2
                bottomPadding: 2
                Component.onCompleted: select(selectedFrom, selectedTo)
                ListView.onReused: select(selectedFrom, selectedTo)
                onSelectedFromChanged: select(selectedFrom, selectedTo)
                onSelectedToChanged: select(selectedFrom, selectedTo)
            }

            // Where a point of the list lies as a row and a character in it.
            function placeAt(x, y) {
                const row = indexAt(x + contentX, y + contentY);
                if (row < 0)
                    return count > 0 && y + contentY >= contentHeight ? {"row": count - 1, "column": 1 << 30} : {"row": 0, "column": 0};
                const item = itemAtIndex(row);
                const local = item.mapFromItem(logList, x, y);
                return {"row": row, "column": item.positionAt(local.x, local.y)};
            }

            DragHandler {
                id: selecting
                target: null
                acceptedButtons: Qt.LeftButton
                dragThreshold: 2
                property var anchorPlace
                onActiveChanged: {
                    if (active) {
                        anchorPlace = logList.placeAt(centroid.pressPosition.x, centroid.pressPosition.y);
                        screen.forceActiveFocus();
                    }
                }
                onCentroidChanged: {
                    if (!active)
                        return;
                    const place = logList.placeAt(centroid.position.x, centroid.position.y);
                    viewer.select(anchorPlace.row, anchorPlace.column, place.row, place.column);
                }
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: viewer.clearSelection()
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: eventPoint => {
                    menuLoader.active = true;
                    menuLoader.item.popup();
                }
            }
            // Made at the first right click: a menu costs the page's opening several milliseconds.
            Loader {
                id: menuLoader
                active: false
                sourceComponent: lineMenu
            }
        }
    }

    Component {
        id: lineMenu
        Menu {
            objectName: "lineMenu"
            MenuItem {
                objectName: "copyItem"
                text: screen.texts.copy
                enabled: viewer.hasSelection
                onTriggered: viewer.copySelection()
            }
            MenuItem {
                objectName: "selectAllItem"
                text: screen.texts.selectAll
                onTriggered: viewer.selectAll()
            }
        }
    }
}
