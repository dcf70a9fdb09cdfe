#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

namespace station_testing {

// Input through the X server's XTEST extension, as an operator's keyboard and mouse give it,
// by the xdotool program on `display`. Each call is false when xdotool failed or is missing.
bool xdotool(const QString& display, const QStringList& arguments);

// A left click at `at`, in the screen's coordinates.
bool click(const QString& display, QPoint at);
// The pointer to `at`, no button.
bool movePointer(const QString& display, QPoint at);
// Presses, releases or taps keys by keysym ("Shift_L", "w", "Escape"), in the order given.
bool keyDown(const QString& display, const QStringList& keys);
bool keyUp(const QString& display, const QStringList& keys);
bool tapKey(const QString& display, const QString& key);

}  // namespace station_testing
