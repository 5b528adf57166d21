/*
 * Finds windows on an X server by title, reports their state and sends them requests, over a
 * connection of its own. open() makes that connection and interns the atoms the other methods
 * share through Impl. find() collects candidate windows and filters them through title(), which
 * reads properties through read_property(), as state() does. The two request methods clear the
 * process-wide error slot, send, sync and only then read the slot; this order is what ties an
 * error to the request.
 */
#include "oslayer/x11/window_lookup.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "oslayer/x11/events.hpp"
#include "xlib_setup.hpp"

namespace oslayer::x11 {

namespace {

// One property's items (format 8 bytes, or format 32 longs as Xlib hands
// them), with its type; none when the window or the property is missing.
struct Property {
  Atom type = 0;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;
};

std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom wanted = AnyPropertyType) {
  Property p;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // At most 64 KiB of items: titles and window lists are far smaller.
  if (XGetWindowProperty(dpy, w, name, 0, 16384, False, wanted, &p.type, &p.format, &count, &after, &data) != Success)
    return std::nullopt;
  // A missing property still returns Success, with type 0, so the return code alone does not show
  // that there is something to read.
  if (data == nullptr || p.type == 0) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  if (p.format == 8) {
    p.bytes.assign(data, data + count);
  } else if (p.format == 32) {
    // Xlib stores each format 32 item in an unsigned long, even where long has 64 bits, so the
    // items must not be read as 32-bit integers. Format 16 matches neither branch and leaves both
    // vectors empty.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    p.items.assign(longs, longs + count);
  }
  XFree(data);
  return p;
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes exactly
// two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

struct WindowLookup::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  Atom net_wm_name = 0, utf8 = 0, net_client_list = 0, wm_state = 0, raise_request = 0;

  ~Impl() {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
};

std::unique_ptr<WindowLookup> WindowLookup::open(const std::optional<std::string>& name) {
  // Must precede XOpenDisplay: it turns on Xlib's thread support and replaces the default error
  // handler, which would end the process when a window vanishes between two calls.
  detail::init_xlib();
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(name ? name->c_str() : nullptr);
  if (impl->dpy == nullptr) return nullptr;
  Impl& d = *impl;
  d.root = DefaultRootWindow(d.dpy);
  d.net_wm_name = XInternAtom(d.dpy, "_NET_WM_NAME", False);
  d.utf8 = XInternAtom(d.dpy, "UTF8_STRING", False);
  d.net_client_list = XInternAtom(d.dpy, "_NET_CLIENT_LIST", False);
  d.wm_state = XInternAtom(d.dpy, "WM_STATE", False);
  d.raise_request = XInternAtom(d.dpy, detail::kRaiseRequestAtom, False);
  return std::unique_ptr<WindowLookup>(new WindowLookup(std::move(impl)));
}

WindowLookup::WindowLookup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
WindowLookup::~WindowLookup() = default;

std::optional<std::string> WindowLookup::title(unsigned long window) {
  Impl& d = *impl_;
  // The UTF-8 title wins; WM_NAME is the fallback. Only its STRING type is converted from Latin-1,
  // and other 8-bit types are returned byte for byte.
  if (auto p = read_property(d.dpy, window, d.net_wm_name, d.utf8); p && p->format == 8)
    return std::string(p->bytes.begin(), p->bytes.end());
  if (auto p = read_property(d.dpy, window, XA_WM_NAME); p && p->format == 8) {
    if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
    return std::string(p->bytes.begin(), p->bytes.end());
  }
  return std::nullopt;
}

std::vector<unsigned long> WindowLookup::find(std::string_view title_text) {
  Impl& d = *impl_;
  std::vector<unsigned long> candidates;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d.dpy, d.root, &root_return, &parent, &children, &count) != 0 && children != nullptr) {
    // The tree lists bottom to top.
    for (unsigned int i = count; i > 0; --i) candidates.push_back(children[i - 1]);
  }
  if (children != nullptr) XFree(children);
  // A manager that frames windows makes them children of its frames, so the root's tree misses
  // them and the client list adds them. Read backwards and without duplicates, children A, B, C
  // and clients B, D give C, B, A, D.
  if (auto clients = read_property(d.dpy, d.root, d.net_client_list, XA_WINDOW); clients && clients->format == 32) {
    for (auto it = clients->items.rbegin(); it != clients->items.rend(); ++it)
      if (std::find(candidates.begin(), candidates.end(), *it) == candidates.end()) candidates.push_back(*it);
  }
  std::vector<unsigned long> out;
  // A window without a title yields nullopt, which equals no text, not even an empty one.
  for (const unsigned long w : candidates)
    if (title(w) == title_text) out.push_back(w);
  return out;
}

std::optional<WindowState> WindowLookup::state(unsigned long window) {
  Impl& d = *impl_;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d.dpy, window, &a) == 0) return std::nullopt;
  WindowState s;
  s.mapped = a.map_state != IsUnmapped;
  s.viewable = a.map_state == IsViewable;
  s.width = static_cast<unsigned>(a.width);
  s.height = static_cast<unsigned>(a.height);
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a frame, so the window's
  // origin is translated to root coordinates.
  if (XTranslateCoordinates(d.dpy, window, d.root, 0, 0, &s.x, &s.y, &child) == 0) return std::nullopt;
  if (auto p = read_property(d.dpy, window, d.wm_state, d.wm_state); p && p->format == 32 && !p->items.empty())
    s.iconic = static_cast<long>(p->items.front()) == detail::kIconicState;
  return s;
}

bool WindowLookup::request_raise(unsigned long window) {
  Impl& d = *impl_;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = d.raise_request;
  e.xclient.format = 32;
  detail::clear_last_error();
  // No event mask: the event goes to the program that made the window.
  const Status sent = XSendEvent(d.dpy, window, False, NoEventMask, &e);
  XSync(d.dpy, False);
  return sent != 0 && detail::last_error() == 0;
}

bool WindowLookup::request_close(unsigned long window) {
  Impl& d = *impl_;
  detail::clear_last_error();
  ::oslayer::x11::request_close(d.dpy, window);
  // Errors arrive asynchronously; the sync waits until the server has handled the request, so a
  // bad window is recorded before the slot is read.
  XSync(d.dpy, False);
  return detail::last_error() == 0;
}

}  // namespace oslayer::x11
