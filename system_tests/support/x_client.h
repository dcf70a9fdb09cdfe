#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace station_testing {

// A connection of the test's own to an X server, for what XTEST input cannot do: finding a
// program's window, giving it the keyboard focus (no window manager runs to do that), asking it
// to close as a window manager does, and reading back what the screen shows.
class XClient {
 public:
  using Window = std::uint32_t;

  // Not connected() when the display cannot be opened.
  explicit XClient(const QString& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  [[nodiscard]] bool connected() const { return connection_ != nullptr; }

  // The first mapped top-level window whose title contains `title`.
  [[nodiscard]] std::optional<Window> findWindow(const QString& title);
  // The keyboard focus to `window`, confirmed by the server.
  bool focus(Window window);
  [[nodiscard]] std::optional<Window> focused();
  // The window manager's close request: WM_DELETE_WINDOW of WM_PROTOCOLS, sent with
  // XSendEvent; false when the window does not take part in that protocol.
  bool close(Window window);
  // What the screen shows in `area` (root window coordinates); null when it cannot be read.
  [[nodiscard]] QImage grab(const QRect& area);

 private:
  std::uint32_t atom(const char* name);
  QString title(Window window);

  struct Disconnect {
    void operator()(xcb_connection_t* connection) const;
  };
  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  Window root_ = 0;
};

}  // namespace station_testing
