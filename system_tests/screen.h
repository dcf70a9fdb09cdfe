#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>

#include <optional>
#include <utility>

namespace station_testing {

// Where the flight screen's parts are at 1920x1080, as its layout places them.
namespace flight_screen {
// The menu button at the top-left corner, and where its menu opens under it.
constexpr QPoint kMenuButton{35, 35};
constexpr QRect kMenuArea{8, 62, 200, 80};
// A pushed page's back arrow, at its top-left corner.
constexpr QPoint kBackButton{26, 28};
// The menu's last entry, Settings.
constexpr QPoint kSettingsEntry{40, 128};
// The inset at the bottom-left corner: 20 % of the width, 25 % of the height, 8 px in.
constexpr QRect kInset{8, 802, 384, 270};
// The first of the flight buttons on the left: ARM while disarmed, the go-to toggle once armed
// with the map main.
constexpr QPoint kFirstFlightButton{37, 446};
// The layer switch's first button, shown while the map is main.
constexpr QPoint kLayerSwitchButton{440, 1048};
// A part of the main view that no overlay covers.
constexpr QRect kOpenMainView{560, 300, 360, 160};
// The dialogs open in the middle of the window.
constexpr QRect kMiddle{660, 390, 600, 300};
// The main map's zoom as it opens: 256-pixel tiles of zoom 17.
constexpr int kMapZoom = 17;
}  // namespace flight_screen

// How many pixels differ between two pictures of one size.
[[nodiscard]] int differingPixels(const QImage& a, const QImage& b);

// The centre of the drone marker (its blue arrow in a white outline) in `image`; none when too
// little of it shows, when the edge of the image cuts its blue, or when that blue spreads wider
// than the arrow or lacks the outline (the video's).
[[nodiscard]] std::optional<QPointF> droneMarker(const QImage& image);
// Pixels of the go-to line and target (their bright green).
[[nodiscard]] int gotoPixels(const QImage& image);
// Nearly white pixels: menus and dialogs.
[[nodiscard]] int lightPixels(const QImage& image);
// Pixels of a tooltip's pale background.
[[nodiscard]] int tooltipPixels(const QImage& image);
// Nearly black pixels: the dark pages.
[[nodiscard]] int darkPixels(const QImage& image);
// Pixels of the map's dark label boxes.
[[nodiscard]] int labelPixels(const QImage& image);

// Metres a pixel spans east and north on a web-mercator map of `zoom` at `latitude`.
[[nodiscard]] double metresPerPixel(double latitude, int zoom);
// The point `north` and `east` metres from a point, on the 6378137 m sphere (short distances).
[[nodiscard]] std::pair<double, double> movedBy(double lat, double lon, double north, double east);
// Metres from one point to another on the 6378137 m sphere (short distances).
[[nodiscard]] double metresBetween(double lat1, double lon1, double lat2, double lon2);

}  // namespace station_testing
