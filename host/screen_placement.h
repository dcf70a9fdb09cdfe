#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <optional>

class QScreen;

namespace host {

// Where the host window opens: the screen nearest this point, normally the primary one.
inline constexpr QPoint kWindowOrigin{10, 10};

// The index of the screen whose area is nearest `point` (distance 0 inside it); the first of
// equally near screens; none when there are no screens. A point between or beside the screens
// still finds one, as the system's own placement does.
[[nodiscard]] std::optional<qsizetype> nearestScreenIndex(const QList<QRect>& screens,
                                                          QPoint point);

// The screen nearest `point` among the application's screens, or nullptr when there is none.
[[nodiscard]] QScreen* nearestScreen(QPoint point);

}  // namespace host
