#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>

#include <atomic>
#include <memory>

#include "lumvane/app/app_entry.h"

namespace host {

class GamepadBridge;

inline constexpr QRgb kWindowColour = 0xFF0E0E0E;

// The process's one window and what runs in it: the application, which hands over its screen
// root, and the game-pad bridge. The window covers the screen nearest the origin and stays hidden
// until the root arrives. The operator's close and the termination signals go to the application,
// whose answer ends the loop.
class EngineHost {
 public:
  // `sinceStart` was started as main began; the first frame's time is logged against it.
  explicit EngineHost(QElapsedTimer sinceStart);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Makes the native window (hidden) and the game-pad bridge; false when there is no screen or
  // the window cannot be made.
  [[nodiscard]] bool open();

  // Starts the application's entry. Inside the loop, after open().
  void startApp();

  // A close request: the operator's or a signal's. Before the application runs, and after its
  // answer, there is nothing to ask.
  void requestClose();

 private:
  class CloseFilter;

  void showRoot(QQuickItem& root);
  void exit(lumvane::AppExit exit);
  void onFrameSwapped();
  void onSceneGraphError(const QString& message);

  const QElapsedTimer sinceStart_;
  QQuickWindow window_;
  std::unique_ptr<CloseFilter> closeFilter_;
  std::unique_ptr<lumvane::AppEntry> app_;
  std::unique_ptr<GamepadBridge> bridge_;
  bool rootShown_ = false;
  std::atomic<bool> firstFrameSeen_{false};
  bool exiting_ = false;
  QObject context_;
};

}  // namespace host
