#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Which scene graph the window asks for.
enum class SceneGraph {
  // Qt's own choice: OpenGL through the RHI on Linux.
  platformDefault,
  // Qt Quick's software renderer.
  software,
};

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU: Mesa's llvmpipe,
// softpipe and classic software rasteriser, and the system's GDI fallback on Windows.
[[nodiscard]] bool isSoftwareRenderer(std::string_view renderer);

// The scene graph for a window given the renderer string of the OpenGL that Qt would draw with
// (none when no OpenGL context can be made). On a driver that rasterises on the CPU, the software
// renderer draws the screens faster and with less memory; without OpenGL it is the only one that
// draws at all. A backend named in the environment (`explicitBackend`) is left to Qt.
[[nodiscard]] SceneGraph chooseSceneGraph(bool explicitBackend,
                                          std::optional<std::string_view> renderer);

// The renderer string of the default OpenGL, asked in a child process, so that the driver it
// loads stays out of this one (on a software rasteriser, tens of MB of compiler code that the
// software scene graph never uses); none when no context can be made or the child gives no answer
// within a few seconds. The child makes an application object of its own from `argc` and `argv`.
// Call before this process makes its QGuiApplication or any thread.
class RendererProbe {
 public:
  RendererProbe(int argc, char** argv);
  ~RendererProbe();
  RendererProbe(const RendererProbe&) = delete;
  RendererProbe& operator=(const RendererProbe&) = delete;

  // Waits for the child's answer; the child has ended when it returns.
  [[nodiscard]] std::optional<std::string> renderer();

 private:
  int pipe_ = -1;
  int child_ = -1;
};

}  // namespace host
