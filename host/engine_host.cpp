#include "host/engine_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QScreen>

#include <string>

#include "common/channel/event_channel.h"
#include "common/logger/logger.h"
#include "host/gamepad_bridge.h"
#include "host/screen_placement.h"

namespace host {

// The window's own close (the operator's, or the system's) is only a request: the application
// decides, and the window stays until the loop ends.
class EngineHost::CloseFilter final : public QObject {
 public:
  explicit CloseFilter(EngineHost& host) : host_(host) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) {
      return QObject::eventFilter(watched, event);
    }
    event->ignore();
    host_.requestClose();
    return true;
  }

 private:
  EngineHost& host_;
};

EngineHost::EngineHost(QElapsedTimer sinceStart)
    : sinceStart_(sinceStart), closeFilter_(std::make_unique<CloseFilter>(*this)) {
  window_.setTitle(QStringLiteral("Lumvane"));
  window_.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window_.setColor(QColor::fromRgba(kWindowColour));
  window_.installEventFilter(closeFilter_.get());
  QObject::connect(&window_, &QQuickWindow::sceneGraphError, &context_,
                   [this](QQuickWindow::SceneGraphError, const QString& message) {
                     onSceneGraphError(message);
                   });
}

EngineHost::~EngineHost() {
  // The bridge first, then the application with its engine, and the window last.
  bridge_.reset();
  app_.reset();
  window_.removeEventFilter(closeFilter_.get());
}

bool EngineHost::open() {
  QScreen* screen = nearestScreen(kWindowOrigin);
  if (screen == nullptr) {
    common::logError(common::lcUi(), "No screen to open the window on");
    return false;
  }
  // The whole screen, whatever its work area: the window replaces the desktop.
  window_.setScreen(screen);
  window_.setGeometry(screen->geometry());
  window_.create();
  if (window_.handle() == nullptr) {
    common::logError(common::lcUi(), "The window could not be created");
    return false;
  }
  bridge_ = std::make_unique<GamepadBridge>(window_, common::messenger());
  return true;
}

void EngineHost::startApp() {
  lumvane::AppHostCallbacks callbacks;
  callbacks.showRoot = [this](QQuickItem& root) { showRoot(root); };
  callbacks.exit = [this](lumvane::AppExit answer) { exit(answer); };
  app_ = std::make_unique<lumvane::AppEntry>(std::move(callbacks));
}

void EngineHost::requestClose() {
  if (app_ && !exiting_) {
    app_->requestClose();
  }
}

void EngineHost::showRoot(QQuickItem& root) {
  if (rootShown_) {
    return;
  }
  rootShown_ = true;
  QQuickItem* content = window_.contentItem();
  root.setParentItem(content);
  root.setSize(content->size());
  QObject::connect(content, &QQuickItem::widthChanged, &root,
                   [&root, content] { root.setWidth(content->width()); });
  QObject::connect(content, &QQuickItem::heightChanged, &root,
                   [&root, content] { root.setHeight(content->height()); });
  root.forceActiveFocus();
  // The render thread may draw the first frame.
  QObject::connect(
      &window_, &QQuickWindow::frameSwapped, &context_, [this] { onFrameSwapped(); },
      Qt::DirectConnection);
  window_.show();
}

void EngineHost::onFrameSwapped() {
  if (firstFrameSeen_.exchange(true)) {
    return;
  }
  // Logged here, on whichever thread drew it (the logger takes any): a line queued for the main
  // thread would wait behind everything the first frame's turn started.
  common::logInfo(common::lcUi(),
                  "First frame drawn " + std::to_string(sinceStart_.elapsed()) + " ms after start");
}

void EngineHost::exit(lumvane::AppExit answer) {
  if (exiting_) {
    return;
  }
  exiting_ = true;
  if (answer.immediate) {
    lumvane::exitImmediately(answer.exitCode);
  }
  QCoreApplication::exit(answer.exitCode);
}

void EngineHost::onSceneGraphError(const QString& message) {
  common::logError(common::lcUi(), "The scene graph failed: " + message.toStdString());
  // The services may be mid-way through anything; nothing is disposed.
  lumvane::exitImmediately(1);
}

}  // namespace host
