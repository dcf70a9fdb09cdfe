/*
 * Talks to an X server through xcb, mostly as request and reply pairs that block until the server
 * answers. The constructor connects and picks the root window, which findWindow() searches and
 * grab() reads. Window calls start by checking connected(), since a failed connection is dropped
 * at once. Replies are held in owning pointers, and a null reply is treated as a failure or as a
 * window to pass over.
 */
#include "system_tests/support/x_client.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace station_testing {

namespace {

// xcb allocates replies and errors with malloc(), so they must be released with free(), not
// delete.
struct Free {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

}  // namespace

void XClient::Disconnect::operator()(xcb_connection_t* connection) const {
  xcb_disconnect(connection);
}

XClient::XClient(const QString& display) {
  int screenNumber = 0;
  xcb_connection_t* const opened = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
  // xcb_connect() returns an object even on failure, and that too must go through
  // xcb_disconnect(); owning it before the check covers both cases.
  connection_.reset(opened);
  if (xcb_connection_has_error(opened) != 0) {
    connection_.reset();
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(opened));
  // Steps to the screen the display name selects: for ":5.1", screenNumber is 1 and the iterator
  // advances once.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  root_ = screens.data->root;
}

XClient::~XClient() = default;

std::uint32_t XClient::atom(const char* name) {
  // The 0 is only_if_exists: a name the server does not know yet is created rather than answered
  // with none.
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_.get(),
      xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

QString XClient::title(Window window) {
  // Qt names its windows in both the EWMH property (UTF-8) and the old one.
  for (const std::uint32_t property : {atom("_NET_WM_NAME"), std::uint32_t{XCB_ATOM_WM_NAME}}) {
    // The length counts 32-bit units, so at most 4096 bytes of the title are read.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_.get(),
                               xcb_get_property(connection_.get(), 0, window, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                               nullptr));
    if (reply && xcb_get_property_value_length(reply.get()) > 0) {
      return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
    }
  }
  return {};
}

std::optional<XClient::Window> XClient::findWindow(const QString& wanted) {
  if (!connected()) {
    return std::nullopt;
  }
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), root_), nullptr));
  if (!tree) {
    return std::nullopt;
  }
  const xcb_window_t* const children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_.get(), xcb_get_window_attributes(connection_.get(), children[i]), nullptr));
    // A window may vanish between the tree query and this one; its reply is then null and the
    // search goes on.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        title(children[i]).contains(wanted)) {
      return children[i];
    }
  }
  return std::nullopt;
}

bool XClient::focus(Window window) {
  if (!connected()) {
    return false;
  }
  // The request itself reports nothing here; asking for the focus afterwards shows whether it took
  // effect.
  xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  return focused() == window;
}

std::optional<XClient::Window> XClient::focused() {
  if (!connected()) {
    return std::nullopt;
  }
  // A round trip: the focus set before it has been applied when the answer comes.
  const Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
      connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
  return reply ? std::optional<Window>(reply->focus) : std::nullopt;
}

bool XClient::close(Window window) {
  if (!connected()) {
    return false;
  }
  const std::uint32_t protocols = atom("WM_PROTOCOLS");
  const std::uint32_t deleteWindow = atom("WM_DELETE_WINDOW");
  // Only a window that lists the protocol expects the message.
  const Reply<xcb_get_property_reply_t> listed(xcb_get_property_reply(
      connection_.get(),
      xcb_get_property(connection_.get(), 0, window, protocols, XCB_ATOM_ATOM, 0, 32), nullptr));
  if (!listed) {
    return false;
  }
  const auto* const atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.get()));
  // The length is in bytes and an atom takes four: 8 bytes hold two atoms.
  const int atomCount = xcb_get_property_value_length(listed.get()) / 4;
  if (std::find(atoms, atoms + atomCount, deleteWindow) == atoms + atomCount) {
    return false;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  // Format 32 makes the server treat the data as 32-bit values, which is how data32 is filled
  // below.
  event.format = 32;
  event.window = window;
  event.type = protocols;
  event.data.data32[0] = deleteWindow;
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window.
  const auto cookie = xcb_send_event_checked(connection_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                             reinterpret_cast<const char*>(&event));
  // Waits until the server has handled the request; a null result means it raised no error.
  const Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
  return error == nullptr;
}

QImage XClient::grab(const QRect& area) {
  if (!connected() || area.isEmpty()) {
    return {};
  }
  const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      connection_.get(),
      xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                    static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                    static_cast<std::uint16_t>(area.width()),
                    static_cast<std::uint16_t>(area.height()), ~0U),
      nullptr));
  // The 24-bit screen comes as 32 bits a pixel, blue first: Qt's RGB32 on this machine's order.
  if (!reply || reply->depth != 24 ||
      xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4) {
    return {};
  }
  const QImage view(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4,
                    QImage::Format_RGB32);
  // The view merely points into the reply, which is freed on return, so the pixels must be copied
  // out.
  return view.copy();
}

}  // namespace station_testing
