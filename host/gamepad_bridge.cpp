/*
 * Connects the platform's game-pad input to the handler, whose changes go out on the channel.
 * Source is chosen at build time: on Windows a native event filter passes messages to
 * WindowMessages, elsewhere HidrawSource is started and told whether the window is active.
 */
#include "host/gamepad_bridge.h"

#include <QQuickWindow>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "host/windows/windows_host.h"
#else
#include "common/logger/logger.h"
#include "host/hidraw_source.h"
#endif

namespace host {

#ifdef _WIN32

// Qt owns the window procedure: the window's messages are seen through a native filter, which
// never consumes one.
struct GamepadBridge::Source final : QAbstractNativeEventFilter {
  Source(QQuickWindow& window, GamepadHandler& handler)
      : messages(reinterpret_cast<HWND>(window.winId()), handler) {
    // Installed after messages is built, since Qt may call the filter from here on; the destructor
    // removes it before messages is destroyed.
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~Source() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType == "windows_generic_MSG") {
      messages.handle(*static_cast<const MSG*>(message));
    }
    return false;
  }

  WindowMessages messages;
};

#else

struct GamepadBridge::Source {
  Source(QQuickWindow& window, GamepadHandler& handler) : hidraw(handler) {
    if (!hidraw.start()) {
      common::logInfo(common::lcControl(),
                      "Game pads are not read: the device manager cannot be watched");
    }
    // activeChanged reports changes only, so the present state is passed on first.
    hidraw.setInputActive(window.isActive());
    QObject::connect(&window, &QWindow::activeChanged, &context,
                     [this, &window] { hidraw.setInputActive(window.isActive()); });
  }

  HidrawSource hidraw;
  // Declared after hidraw, so it goes first and cuts the connection that uses hidraw.
  QObject context;
};

#endif

// source_ is declared last, so it is destroyed before the handler it feeds.
GamepadBridge::GamepadBridge(QQuickWindow& window, common::Messenger& messenger)
    : channel_(messenger),
      handler_(channel_),
      source_(std::make_unique<Source>(window, handler_)) {}

GamepadBridge::~GamepadBridge() = default;

}  // namespace host
