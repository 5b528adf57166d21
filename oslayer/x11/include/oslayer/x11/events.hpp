#pragma once
// The X events both ends of a selection transfer or a drag exchange build:
// the owner's answer to a selection request and a 32-bit client message.
// Header-only, so only the programs that use it link Xlib. Include it after
// every other header, as Xlib itself: its macros (None, Bool, Status)
// rename identifiers.

#include <X11/Xlib.h>

#include <array>
#include <cstddef>

namespace oslayer::x11 {

// The answer to `request` naming no property, which refuses it; the owner
// names the property once the data is stored there.
inline XSelectionEvent selection_reply(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  return reply;
}

inline void send_selection_reply(Display* dpy, XSelectionEvent reply) {
  XSendEvent(dpy, reply.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

// A client message of five 32-bit values, delivered to `to` alone.
inline void send_client_message(Display* dpy, Window to, Atom type, const std::array<long, 5>& data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(dpy, to, False, NoEventMask, &e);
}

// Asks the window to close, as a window manager does when the user closes it.
inline void request_close(Display* dpy, Window w) {
  send_client_message(dpy, w, XInternAtom(dpy, "WM_PROTOCOLS", False),
                      {static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False)), 0, 0, 0, 0});
}

}  // namespace oslayer::x11
