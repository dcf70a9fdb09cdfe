/*
 * Decides between Qt's default scene graph and its software renderer from the name the OpenGL
 * driver gives itself. RendererProbe forks a child that creates a context and writes the name into
 * a pipe; renderer() collects it in the parent, and chooseSceneGraph() turns the answer, or its
 * absence, into the choice.
 */
#include "host/scene_graph_choice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string>

namespace host {

namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Counted from the call of renderer(), not from the fork.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// The renderer string of a context made and dropped at once; none when OpenGL is missing.
std::optional<std::string> openGlRenderer() {
  QOpenGLContext context;
  if (!context.create()) {
    return std::nullopt;
  }
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) {
    return std::nullopt;
  }
  const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  if (text != nullptr) {
    // Copied while the context is current, since the string belongs to the OpenGL implementation.
    renderer = text;
  }
  context.doneCurrent();
  return renderer;
}

// The child's whole life: the answer down the pipe, then out without running the parent's exit
// handlers or flushing its buffers.
[[noreturn]] void answerInChild(int argc, char** argv, int pipe) {
  const QGuiApplication app(argc, argv);
  const std::optional<std::string> renderer = openGlRenderer();
  if (renderer) {
    std::string_view rest = *renderer;
    while (!rest.empty()) {
      const ssize_t written = ::write(pipe, rest.data(), rest.size());
      if (written <= 0) {
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  ::_exit(renderer ? 0 : 1);
}

}  // namespace

// If pipe or fork fails, pipe_ stays -1 and renderer() reports none. The parent must close its
// writing end, or its read would never see the end of the pipe when the child exits.
RendererProbe::RendererProbe(int argc, char** argv) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    answerInChild(argc, argv, ends[1]);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return;
  }
  pipe_ = ends[0];
  child_ = child;
}

RendererProbe::~RendererProbe() {
  if (pipe_ >= 0) {
    ::close(pipe_);
  }
  // Still set only if renderer() has not reaped the child; waiting after the kill leaves no
  // zombie.
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
}

std::optional<std::string> RendererProbe::renderer() {
  if (pipe_ < 0) {
    return std::nullopt;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  bool ended = false;
  while (!ended) {
    // Recomputed on each pass, so partial answers do not extend the limit: after 3 s, poll waits
    // at most 2 s more. Zero or less is caught before poll, for which a negative timeout means no
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      // No answer in time: the child is ended by the destructor, and OpenGL is taken as missing.
      return std::nullopt;
    }
    char chunk[256];
    const ssize_t got = ::read(pipe_, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else {
      ended = true;
    }
  }
  int status = 0;
  ::waitpid(child_, &status, 0);
  // Once reaped, the pid may be reused, so the destructor must not signal it.
  child_ = -1;
  ::close(pipe_);
  pipe_ = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

bool isSoftwareRenderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 4> kSoftware{"llvmpipe", "softpipe",
                                                             "software rasterizer", "gdi generic"};
  // The table is in lower case, so "GDI Generic" matches only after lowering. Searching for a
  // substring allows for details around the name.
  const std::string text = lowered(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

SceneGraph chooseSceneGraph(bool explicitBackend, std::optional<std::string_view> renderer) {
  // Must be tested first: main() runs no probe for a named backend, and the missing renderer would
  // otherwise select software.
  if (explicitBackend) {
    return SceneGraph::platformDefault;
  }
  if (!renderer || isSoftwareRenderer(*renderer)) {
    return SceneGraph::software;
  }
  return SceneGraph::platformDefault;
}

}  // namespace host
