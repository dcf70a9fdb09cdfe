/*
 * Prepares the environment for a program drawn with a chosen scene graph, then reads from its log
 * text which one it used and how long each frame took. drawnEnvironment() turns on the Qt log
 * lines that drawsWith() and FrameLines search for, so both depend on the child having been
 * started with it. FrameLines parses output only in count(), which next() and settle() call
 * repeatedly while they wait.
 */
#include "bench/startup/scene_graph.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include "bench/startup/startup_common.h"

namespace startup_bench {

namespace {
constexpr int kFrameLimitMs = 2000;
}  // namespace

const char* nameOf(SceneGraph graph) {
  switch (graph) {
    case SceneGraph::software:
      return "software";
    case SceneGraph::opengl:
      return "opengl";
    case SceneGraph::automatic:
      break;
  }
  return "auto";
}

QProcessEnvironment drawnEnvironment(const QString& folder, const QString& display,
                                     SceneGraph graph) {
  QProcessEnvironment environment = offscreenEnvironment(folder);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("DISPLAY", display);
  // offscreenEnvironment() has already chosen the software backend, which would otherwise override
  // the other two choices.
  if (graph != SceneGraph::software) {
    environment.remove("QT_QUICK_BACKEND");
  }
  if (graph == SceneGraph::opengl) {
    environment.insert("QSG_RHI_BACKEND", "opengl");
  }
  environment.insert("QSG_INFO", "1");
  environment.insert("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop.debug=true");
  return environment;
}

bool drawsWith(station_testing::Child& child, SceneGraph graph) {
  const bool software = child.output().contains(QStringLiteral("Loading backend software"));
  return graph == SceneGraph::opengl
             ? !software && child.output().contains(QStringLiteral("backend OpenGL"))
             : software;
}

int FrameLines::count() {
  static const QRegularExpression line(
      QStringLiteral("[Ff]rame rendered (?:with '\\w+' renderloop )?in (\\d+)ms"));
  const QString& output = child_.output();
  const auto cut = output.lastIndexOf('\n');
  // A line still arriving stays beyond `scanned_` and is matched whole by a later call; with no
  // newline yet, `cut` is -1 and nothing is scanned.
  if (cut >= scanned_) {
    auto matches = line.globalMatch(output.mid(scanned_, cut - scanned_));
    while (matches.hasNext()) {
      renderMs_.push_back(matches.next().captured(1).toDouble());
    }
    scanned_ = cut;
  }
  return static_cast<int>(renderMs_.size());
}

std::vector<double> FrameLines::renderMsFrom(int from) const {
  // Clamped, so a `from` past the last frame gives an empty list.
  return {renderMs_.begin() + std::min<qsizetype>(from, std::ssize(renderMs_)), renderMs_.end()};
}

bool FrameLines::next(int seen) {
  return child_.waitFor([&] { return count() > seen; }, kFrameLimitMs);
}

void FrameLines::settle(int quietMs) {
  QElapsedTimer clock;
  clock.start();
  int last = count();
  QElapsedTimer quiet;
  quiet.start();
  // A new frame restarts `quiet` but not `clock`, so a child that never stops drawing still ends
  // the wait.
  while (child_.running() && quiet.elapsed() < quietMs && clock.elapsed() < kStartLimitMs) {
    station_testing::pump(20);
    if (const int now = count(); now != last) {
      last = now;
      quiet.restart();
    }
  }
}

}  // namespace startup_bench
