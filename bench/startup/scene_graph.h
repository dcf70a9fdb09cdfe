#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <vector>

#include "system_tests/support/child.h"

namespace startup_bench {

// The pan runs' scene graphs: the software one, OpenGL through the driver the X server offers
// (llvmpipe where there is no GPU), each named in the environment, and the station's own choice.
enum class SceneGraph { software, opengl, automatic };

[[nodiscard]] const char* nameOf(SceneGraph graph);

// The environment of a program drawn on the X server `display` with `graph`, which reports its
// scene graph and the time of every frame.
[[nodiscard]] QProcessEnvironment drawnEnvironment(const QString& folder, const QString& display,
                                                   SceneGraph graph);

// Whether the child's output shows that it draws with `graph`; the station's own choice over the
// X server's llvmpipe is the software one.
[[nodiscard]] bool drawsWith(station_testing::Child& child, SceneGraph graph);

// The frames a child's scene graph reported drawing (its render loop's timing lines: the software
// loop's "Frame rendered with 'software' renderloop in N ms", the threaded loop's "frame rendered
// in N ms"), read as its output grows.
class FrameLines {
 public:
  explicit FrameLines(station_testing::Child& child) : child_(child) {}

  // How many frames so far.
  int count();
  // The render time of each frame from `from` on, in whole milliseconds as the loop reports it.
  [[nodiscard]] std::vector<double> renderMsFrom(int from) const;

  // Until the child drew at least one more frame than `seen`.
  bool next(int seen);
  // Until no frame has come for `quietMs`, within the start limit.
  void settle(int quietMs);

 private:
  station_testing::Child& child_;
  qsizetype scanned_ = 0;
  std::vector<double> renderMs_;
};

}  // namespace startup_bench
