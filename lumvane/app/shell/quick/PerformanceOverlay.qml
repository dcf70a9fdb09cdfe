import QtQuick
import Lumvane.Shell

// A strip of two charts of the last frames as bars, each with the 16.7 ms line of 60 frames a
// second: the render side (drawing and swap) and the GUI thread's share (polish, animations,
// sync). Left to right in every language.
Rectangle {
    id: overlay
    objectName: "performanceOverlay"
    height: chartHeight + 2 * padding
    color: "#FF000000"
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    readonly property int chartHeight: 40
    readonly property int padding: 4
    readonly property double scaleMs: 33.4

    FrameTimings {
        id: timings
        window: overlay.visible ? overlay.Window.window : null
        onFramesChanged: {
            renderChart.requestPaint();
            cpuChart.requestPaint();
        }
    }

    component Chart: Canvas {
        property var times: []
        property color barColor
        y: overlay.padding
        width: Math.floor((overlay.width - 3 * overlay.padding) / 2)
        height: overlay.chartHeight
        onPaint: {
            const context = getContext("2d");
            context.fillStyle = "#FF1E1E1E";
            context.fillRect(0, 0, width, height);
            const barWidth = width / timings.capacity;
            for (let i = 0; i < times.length; ++i) {
                const ms = times[i];
                const barHeight = Math.max(1, Math.min(1, ms / overlay.scaleMs) * height);
                context.fillStyle = ms > 16.7 ? "#FFE85353" : barColor;
                context.fillRect(i * barWidth, height - barHeight, Math.max(1, barWidth - 1), barHeight);
            }
            context.fillStyle = "#FFFFFFFF";
            context.fillRect(0, Math.round(height / 2), width, 1);
        }
    }

    Chart {
        id: renderChart
        objectName: "renderChart"
        x: overlay.padding
        times: timings.renderTimes
        barColor: "#FF42A5F5"
    }
    Chart {
        id: cpuChart
        objectName: "cpuChart"
        x: 2 * overlay.padding + renderChart.width
        times: timings.cpuTimes
        barColor: "#FF00AA00"
    }
}
