// The lumvane executable: one window over the screen nearest the top-left corner, the application
// started inside the event loop, and the game-pad bridge.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <optional>
#include <string>

#include "host/engine_host.h"
#include "host/scene_graph_choice.h"
#include "lumvane/app/app_entry.h"

#ifdef _WIN32
#include "host/windows/windows_host.h"
#else
#include "host/termination_signals.h"
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The application's touch keyboard is Qt's, inside the window only; the choice has to be made
// before the application object exists.
void selectTouchKeyboard() {
  qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
  qputenv("QT_VIRTUALKEYBOARD_DESKTOP_DISABLE", "1");
}

// Qt Quick's texture atlas for small images is as large as the screen rounded up to a power of
// two: 2048 x 2048 (16 MiB, held by the driver, in the process where OpenGL runs on the CPU) on a
// 1920 x 1080 screen. The screens' small icons fit in 512 x 512 (1 MiB); an image that finds no
// room gets a texture of its own. A size named in the environment stays.
void limitTextureAtlas() {
  for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
    if (!qEnvironmentVariableIsSet(name)) {
      qputenv(name, "512");
    }
  }
}

#ifndef _WIN32
// glibc serves a block from its heaps once a block as large was freed, raising the size from
// which it maps blocks of their own up to 32 MiB. With OpenGL on the CPU the 256 KiB map tiles
// and their textures come and go in every pan, and the holes they leave in the heaps stay
// resident: some 15 MB after the pan benchmark. Blocks from 128 KiB up keep mappings of their
// own there, which go back to the system when freed. The software scene graph draws each frame
// through buffers of about 1 MB, which would then be mapped anew every frame.
void mapLargeBlocks() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

// A backend named in the environment is Qt's to honour; otherwise the OpenGL driver is asked its
// name, in a child that runs while this process makes its application object (Windows draws with
// Direct3D).
bool backendNamed() {
  return !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
         !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
#ifdef _WIN32
  host::attachConsole();
  const host::ComApartment com;
#endif
  selectTouchKeyboard();
  limitTextureAtlas();
#ifndef _WIN32
  const bool explicitBackend = backendNamed();
  std::optional<host::RendererProbe> probe;
  if (!explicitBackend) {
    probe.emplace(argc, argv);
  }
#endif
  QGuiApplication app(argc, argv);
  QGuiApplication::setOrganizationName(QStringLiteral("korvesta"));
  QGuiApplication::setApplicationName(QStringLiteral("lumvane"));
  QGuiApplication::setQuitOnLastWindowClosed(false);
#ifndef _WIN32
  // Before the window exists, whose scene graph it decides.
  const std::optional<std::string> renderer = probe ? probe->renderer() : std::nullopt;
  if (host::chooseSceneGraph(explicitBackend, renderer) == host::SceneGraph::software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  } else if (qgetenv("QT_QUICK_BACKEND") != "software") {
    mapLargeBlocks();
  }
#endif

  host::EngineHost engineHost(sinceStart);
  if (!engineHost.open()) {
    return 1;
  }
#ifndef _WIN32
  const host::TerminationSignals terminationSignals([&engineHost] { engineHost.requestClose(); });
#endif
  QTimer::singleShot(0, &app, [&engineHost] { engineHost.startApp(); });
  return QGuiApplication::exec();
}
