import QtQuick

// The time between the last frames as bars, with the 16.7 ms line of 60 frames a second.
Rectangle {
    id: overlay
    objectName: "performanceOverlay"
    width: 240
    height: 80
    color: "#C0000000"

    property var frameTimes: []
    property double lastFrame: 0
    readonly property int barCount: 60
    readonly property double scaleMs: 50

    Connections {
        target: overlay.visible ? overlay.Window.window : null
        function onFrameSwapped() {
            const now = Date.now();
            if (overlay.lastFrame > 0) {
                const times = overlay.frameTimes.slice(-(overlay.barCount - 1));
                times.push(now - overlay.lastFrame);
                overlay.frameTimes = times;
                graph.requestPaint();
            }
            overlay.lastFrame = now;
        }
    }

    Canvas {
        id: graph
        anchors.fill: parent
        onPaint: {
            const context = getContext("2d");
            context.clearRect(0, 0, width, height);
            const barWidth = width / overlay.barCount;
            for (let i = 0; i < overlay.frameTimes.length; ++i) {
                const ms = overlay.frameTimes[i];
                const barHeight = Math.min(1, ms / overlay.scaleMs) * height;
                context.fillStyle = ms > 17 ? "#FFE85353" : "#FF00AA00";
                context.fillRect(i * barWidth, height - barHeight, barWidth - 1, barHeight);
            }
            context.fillStyle = "#FFFFFFFF";
            context.fillRect(0, height - (16.7 / overlay.scaleMs) * height, width, 1);
        }
    }
}
