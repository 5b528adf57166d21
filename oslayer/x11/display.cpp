#include "oslayer/x11/display.hpp"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "keys.hpp"
#include "xdnd.hpp"
#include "xlib_setup.hpp"
#include "oslayer/win32/ole.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/dwm.hpp"
#include "oslayer/win32/gdi.hpp"
#include "oslayer/win32/input.hpp"
#include "oslayer/win32/window.hpp"
#include "oslayer/x11/events.hpp"

namespace oslayer::x11 {

namespace w32 = oslayer::win32;

namespace {

struct Frame {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  // The last request that reads the segment; it may be written again once
  // the server has handled it (0: none pending).
  unsigned long read_by = 0;
  int width = 0;
  int height = 0;
};

// The connection as DIB sections see it: they may outlive the display, and
// then only let go of their memory.
struct Link {
  Display* dpy = nullptr;
};

// A DIB section's pixels in a segment the server has attached: a blit from
// it is one ShmPutImage with no copy on our side.
class ShmPixels final : public w32::Backend::SharedPixels {
 public:
  ShmPixels(std::shared_ptr<Link> link, int width, int height) : link_(std::move(link)), width_(width), height_(height) {}
  ~ShmPixels() override {
    if (link_->dpy != nullptr && attached_) XShmDetach(link_->dpy, &shm_);
    for (auto& [visual, image] : images_) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
  }
  ShmPixels(const ShmPixels&) = delete;
  ShmPixels& operator=(const ShmPixels&) = delete;

  std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(shm_.shmaddr); }

  // Makes and attaches the segment; false when the server cannot share
  // memory with us.
  bool attach() {
    Display* dpy = link_->dpy;
    const std::size_t bytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    void* addr = shmat(shm_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      return false;
    }
    shm_.shmaddr = static_cast<char*>(addr);
    shm_.readOnly = True;
    detail::clear_last_error();
    const Bool ok = XShmAttach(dpy, &shm_);
    XSync(dpy, False);
    // Marked for removal now: it goes when both sides have detached.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    attached_ = ok == True && detail::last_error() == 0;
    return attached_;
  }

  // The image header for windows of this visual and depth; none when the
  // server's pixel layout is not our rows of 32-bit pixels.
  XImage* image_for(Visual* visual, int depth) {
    if (auto it = images_.find(visual); it != images_.end()) return it->second;
    XImage* image = XShmCreateImage(link_->dpy, visual, static_cast<unsigned>(depth), ZPixmap, shm_.shmaddr, &shm_,
                                    static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (image != nullptr && (image->bits_per_pixel != 32 || image->bytes_per_line != width_ * 4)) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
    }
    if (image != nullptr) images_.emplace(visual, image);
    return image;
  }

  [[nodiscard]] const Link* link() const { return link_.get(); }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

 private:
  std::shared_ptr<Link> link_;
  int width_;
  int height_;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  std::map<Visual*, XImage*> images_;
};

struct WindowRecord {
  Window xid = 0;
  w32::HWND hwnd = nullptr;
  // A child window is an X subwindow of its parent's window, placed at
  // `rel` in it; no window manager or other program sees it as a window.
  w32::HWND parent = nullptr;
  w32::POINT rel{};
  int depth = 24;
  Visual* visual = nullptr;
  w32::RECT client{};
  std::u16string title;
  bool visible = false;
  bool minimized = false;
  bool cloaked = false;
  bool mapped = false;
  bool topmost = false;
  // The least client size asked of a window manager (WM_NORMAL_HINTS);
  // 0 by 0 for none.
  int min_width = 0;
  int min_height = 0;
  long wm_state = 0;  // the WM_STATE written last; 0: none (withdrawn)
  // Given a parent other than the root (by a window manager): its
  // configure events then carry positions inside that parent.
  bool reparented = false;
  // Our last request that moved or sized the X window (0: none).
  unsigned long configured_by = 0;
  w32::DWORD leave_armed = 0;
  Frame frame;
  // The DIB section the window showed last, and where its pixels sit
  // relative to the window's: exposed parts are sent from it again.
  std::shared_ptr<w32::Backend::SharedPixels> shown;
  int shown_dx = 0;
  int shown_dy = 0;
  GC gc = nullptr;
};

w32::RECT client_of(const w32::WindowSnapshot& w) {
  w32::RECT r = w.client_rect;
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  return r;
}

}  // namespace

struct X11Display::Impl {
  Options options;
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  bool shm = false;
  int shm_event = 0;
  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::thread::id ui_thread;
  // The last request that reads a DIB section's segment (0: none yet).
  unsigned long dib_read_by = 0;
  int randr_event = -1;  // RandR's first event code, -1 without RandR
  Colormap argb_colormap = 0;
  Visual* argb_visual = nullptr;

  Atom wm_protocols = 0, wm_delete = 0, net_wm_name = 0, utf8 = 0, motif_hints = 0, net_wm_state = 0,
       net_wm_state_above = 0, wm_state = 0, raise_request = 0, net_active_window = 0, net_wm_check = 0;

  // The clipboard: a hidden window owns CLIPBOARD while the text is ours.
  Window clip_window = 0;
  Atom clipboard = 0, targets = 0, incr = 0, clip_property = 0;
  std::string clip_utf8;
  bool clip_owned = false;

  // Drops from other programs (XDND, version 5).
  Atom xdnd_aware = 0, xdnd_enter = 0, xdnd_position = 0, xdnd_status = 0, xdnd_leave = 0, xdnd_drop = 0,
       xdnd_finished = 0, xdnd_selection = 0, xdnd_type_list = 0, xdnd_action_copy = 0, xdnd_property = 0;
  struct Drag {
    Window source = 0;
    w32::HWND hwnd = nullptr;
    Atom type = 0;  // the offered type read, 0: none wanted
    w32::POINTL point{};
    bool dropping = false;
  } drag;
  std::string hostname;

  xkb_context* xkb_ctx = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* kstate = nullptr;

  mutable std::mutex mutex;  // guards the tables for other threads' readers
  std::map<w32::HWND, WindowRecord> windows;
  std::map<Window, w32::HWND> by_xid;
  std::vector<w32::MonitorRecord> monitors;
  std::map<std::uintptr_t, Cursor> cursors;
  Cursor shown_cursor = 0;
  std::atomic<std::uint64_t> pumps{0};

  ~Impl() {
    if (dpy == nullptr) return;
    for (auto& [hwnd, w] : windows) release(w);
    for (auto& [id, c] : cursors) XFreeCursor(dpy, c);
    if (argb_colormap != 0) XFreeColormap(dpy, argb_colormap);
    if (clip_window != 0) XDestroyWindow(dpy, clip_window);
    if (kstate != nullptr) xkb_state_unref(kstate);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (xkb_ctx != nullptr) xkb_context_unref(xkb_ctx);
    link->dpy = nullptr;
    XCloseDisplay(dpy);
  }

  void drop_frame(Frame& f) {
    if (f.image == nullptr) return;
    if (f.shared) {
      XShmDetach(dpy, &f.shm);
      XSync(dpy, False);
      f.image->data = nullptr;
      XDestroyImage(f.image);
      shmdt(f.shm.shmaddr);
    } else {
      XDestroyImage(f.image);
    }
    f = Frame{};
  }

  void release(WindowRecord& w) {
    drop_frame(w.frame);
    w.shown.reset();
    if (w.gc != nullptr) XFreeGC(dpy, w.gc);
    if (w.xid != 0) XDestroyWindow(dpy, w.xid);
    w.gc = nullptr;
    w.xid = 0;
  }

  // The keymap the server uses, compiled here from the rule names it
  // publishes (_XKB_RULES_NAMES). Fetching the compiled map over the
  // connection (xkb_x11_keymap_new_from_device) reads past the ends of the
  // reply's strings, which the address sanitizer stops; the names give the
  // same map.
  xkb_keymap* server_keymap() {
    std::string names[5];
    const Atom prop = XInternAtom(dpy, "_XKB_RULES_NAMES", True);
    if (prop != 0) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, root, prop, 0, 1024, False, XA_STRING, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr) {
        // Five NUL-separated strings: rules, model, layout, variant, options.
        std::size_t field = 0;
        for (unsigned long i = 0; i < count && field < 5; ++i) {
          if (data[i] == 0) {
            ++field;
          } else {
            names[field].push_back(static_cast<char>(data[i]));
          }
        }
        XFree(data);
      }
    }
    const auto or_null = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const xkb_rule_names rmlvo{or_null(names[0]), or_null(names[1]), or_null(names[2]), or_null(names[3]),
                               or_null(names[4])};
    return xkb_keymap_new_from_names(xkb_ctx, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }

  void setup_keyboard() {
    xkb_ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (xkb_ctx == nullptr) return;
    keymap = server_keymap();
    if (keymap == nullptr) return;
    xcb_connection_t* conn = XGetXCBConnection(dpy);
    if (xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) != 0) {
      // The locks and latches as the server has them now.
      if (const std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn); device >= 0)
        kstate = xkb_x11_state_new_from_device(keymap, conn, device);
    }
    if (kstate == nullptr) kstate = xkb_state_new(keymap);
    // A held key then repeats as presses without releases between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
  }

  void read_monitors() {
    std::vector<w32::MonitorRecord> list;
    w32::UINT dpi = 96;
    if (const char* resources = XResourceManagerString(dpy); resources != nullptr) {
      XrmDatabase db = XrmGetStringDatabase(resources);
      char* type = nullptr;
      XrmValue value{};
      if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) == True && value.addr != nullptr) {
        const long d = std::strtol(value.addr, nullptr, 10);
        if (d >= 48 && d <= 960) dpi = static_cast<w32::UINT>(d);
      }
      if (db != nullptr) XrmDestroyDatabase(db);
    }
    w32::UINT refresh = 60;
    int event_base = 0;
    int error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base) == True) {
      if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root); res != nullptr) {
        for (int i = 0; i < res->ncrtc && refresh == 60; ++i) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
          if (crtc == nullptr) continue;
          for (int m = 0; m < res->nmode; ++m) {
            const XRRModeInfo& mode = res->modes[m];
            if (mode.id == crtc->mode && mode.hTotal != 0 && mode.vTotal != 0 && mode.dotClock != 0) {
              const double hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
              if (hz >= 1.0) refresh = static_cast<w32::UINT>(hz + 0.5);
            }
          }
          XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(res);
      }
      int count = 0;
      if (XRRMonitorInfo* mons = XRRGetMonitors(dpy, root, True, &count); mons != nullptr) {
        for (int i = 0; i < count; ++i) {
          w32::MonitorRecord m;
          m.rect = {mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height};
          m.work = m.rect;
          m.dpi = dpi;
          m.refresh_hz = refresh;
          m.device = u"\\\\.\\DISPLAY" + oslayer::utf16::to_units(std::to_string(i + 1));
          m.primary = mons[i].primary != 0;
          list.push_back(m);
        }
        XRRFreeMonitors(mons);
      }
    }
    if (list.empty()) {
      w32::MonitorRecord m;
      m.rect = {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
      m.work = m.rect;
      m.dpi = dpi;
      m.refresh_hz = refresh;
      list.push_back(m);
    }
    if (std::none_of(list.begin(), list.end(), [](const auto& m) { return m.primary; })) list.front().primary = true;
    std::lock_guard lock(mutex);
    monitors = std::move(list);
  }

  WindowRecord* record_of(w32::HWND hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
  }

  w32::HWND hwnd_of(Window xid) {
    auto it = by_xid.find(xid);
    return it == by_xid.end() ? nullptr : it->second;
  }

  void set_title(WindowRecord& w) {
    const std::string text = oslayer::utf16::from_units(w.title);
    XChangeProperty(dpy, w.xid, net_wm_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XStoreName(dpy, w.xid, text.c_str());
  }

  void set_topmost(WindowRecord& w) {
    if (w.topmost) {
      XChangeProperty(dpy, w.xid, net_wm_state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&net_wm_state_above), 1);
    } else {
      XDeleteProperty(dpy, w.xid, net_wm_state);
    }
  }

  // What another program reads of the window's state (ICCCM's WM_STATE):
  // normal while mapped, iconic while minimised (the window is unmapped
  // then), none while hidden or still cloaked. Without a window manager
  // nobody else writes it.
  void set_wm_state(WindowRecord& w, long state) {
    if (state == w.wm_state) return;
    w.wm_state = state;
    if (state == 0) {
      XDeleteProperty(dpy, w.xid, wm_state);
    } else {
      const long data[2] = {state, 0};  // no icon window
      XChangeProperty(dpy, w.xid, wm_state, wm_state, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data), 2);
    }
  }

  void update_mapping(WindowRecord& w) {
    const bool want = w.visible && !w.minimized && !w.cloaked;
    if (w.parent != nullptr) {
      // A subwindow keeps its place among its siblings and shows while its
      // parent does; it has no state of its own for others to read.
      if (want != w.mapped) {
        w.mapped = want;
        if (want) {
          XMapWindow(dpy, w.xid);
        } else {
          XUnmapWindow(dpy, w.xid);
        }
      }
      XFlush(dpy);
      return;
    }
    const long state = want ? detail::kNormalState
                            : (w.visible && w.minimized && !w.cloaked ? detail::kIconicState : 0);
    // A lookup counts a window shown while it is mapped or iconic: mapped
    // before it says normal, iconic before it is unmapped, so no moment of
    // a change shows neither.
    if (want != w.mapped) {
      w.mapped = want;
      if (want) {
        XMapRaised(dpy, w.xid);
        set_wm_state(w, state);
      } else {
        set_wm_state(w, state);
        XUnmapWindow(dpy, w.xid);
      }
    } else {
      set_wm_state(w, state);
    }
    XFlush(dpy);
  }

  // Another start of the program asked for this window (xlib_setup.hpp):
  // the layer restores it and makes it the foreground window, as the
  // program's own call would.
  void bring_forward(w32::HWND hwnd, const WindowRecord& w) {
    bool was_mapped = false;
    {
      std::lock_guard lock(mutex);
      was_mapped = w.mapped;
    }
    (void)w32::ShowWindow(hwnd, w32::SW_RESTORE);
    (void)w32::SetForegroundWindow(hwnd);
    if (was_mapped) {
      // Already on the screen: raised and focused here. A window the
      // restore has just mapped takes the focus once it shows (MapNotify).
      XRaiseWindow(dpy, w.xid);
      XSetInputFocus(dpy, w.xid, RevertToParent, CurrentTime);
    }
    if (window_manager_running()) {
      // A window manager decides the stacking and focus of the windows it
      // manages; this is how a program asks it (EWMH).
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w.xid;
      e.xclient.message_type = net_active_window;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 1;  // from an application
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XFlush(dpy);
  }

  bool window_manager_running() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool present = XGetWindowProperty(dpy, root, net_wm_check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                            &after, &data) == Success &&
                         type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
    return present;
  }

  bool make_frame(WindowRecord& w, int width, int height) {
    drop_frame(w.frame);
    // Built in place: the shared image keeps a pointer to its segment info.
    Frame& f = w.frame;
    f.width = width;
    f.height = height;
    if (shm && options.shared_memory) {
      f.image = XShmCreateImage(dpy, w.visual, static_cast<unsigned>(w.depth), ZPixmap, nullptr, &f.shm,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
      if (f.image != nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(f.image->bytes_per_line) * static_cast<std::size_t>(height);
        f.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        void* addr = f.shm.shmid >= 0 ? shmat(f.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (addr != reinterpret_cast<void*>(-1)) {
          f.shm.shmaddr = f.image->data = static_cast<char*>(addr);
          f.shm.readOnly = False;
          detail::clear_last_error();
          const Bool attached = XShmAttach(dpy, &f.shm);
          XSync(dpy, False);
          // Marked for removal now: it goes when both sides have detached.
          shmctl(f.shm.shmid, IPC_RMID, nullptr);
          if (attached == True && detail::last_error() == 0) {
            f.shared = true;
            return true;
          }
          shmdt(addr);
        } else if (f.shm.shmid >= 0) {
          shmctl(f.shm.shmid, IPC_RMID, nullptr);
        }
        f.image->data = nullptr;
        XDestroyImage(f.image);
        f.image = nullptr;
      }
      // The server cannot share memory with us (another host): plain images.
      shm = false;
    }
    f.image = XCreateImage(dpy, w.visual, static_cast<unsigned>(w.depth), ZPixmap, 0, nullptr,
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    return f.image != nullptr;
  }

  // Waits until the server has handled request `serial` (a ShmPutImage:
  // its completion event says so without a round trip). Bounded: a server
  // that never answers costs a second, then the segment is written anyway.
  void wait_for_request(unsigned long serial) {
    if (serial == 0 || XLastKnownRequestProcessed(dpy) >= serial) return;
    XFlush(dpy);
    const int completion = XShmGetEventBase(dpy) + ShmCompletion;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    XEvent ev;
    while (XLastKnownRequestProcessed(dpy) < serial) {
      // Reading events moves the last processed request on; completion
      // events carry nothing else, other events stay queued for pump().
      if (XCheckTypedEvent(dpy, completion, &ev) == True) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left));
    }
  }

  // Sends `rect` of the window from a DIB section's segment, its pixels at
  // (`sx`, `sy`) of the DIB; false when this window cannot take it.
  bool put_shared(WindowRecord& w, const w32::RECT& r, const std::shared_ptr<w32::Backend::SharedPixels>& pixels, int sx,
                  int sy) {
    auto* p = dynamic_cast<ShmPixels*>(pixels.get());
    if (p == nullptr || p->link() != link.get() || w.gc == nullptr) return false;
    XImage* image = p->image_for(w.visual, w.depth);
    if (image == nullptr) return false;
    const unsigned long serial = NextRequest(dpy);
    XShmPutImage(dpy, w.xid, w.gc, image, sx, sy, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                 static_cast<unsigned>(r.bottom - r.top), True);
    dib_read_by = serial;
    XFlush(dpy);
    w.shown = pixels;
    w.shown_dx = sx - r.left;
    w.shown_dy = sy - r.top;
    return true;
  }

  std::shared_ptr<w32::Backend::SharedPixels> make_dib_pixels(int width, int height) {
    if (!shm || !options.shared_memory || std::this_thread::get_id() != ui_thread || width <= 0 || height <= 0)
      return nullptr;
    auto p = std::make_shared<ShmPixels>(link, width, height);
    if (!p->attach()) {
      if (p->data() != nullptr) shm = false;  // the server cannot share memory with us (another host)
      return nullptr;
    }
    return p;
  }

  void put(WindowRecord& w, const w32::RECT& r, const std::uint8_t* bits, int width, int height) {
    if (w.frame.image == nullptr || w.frame.width != width || w.frame.height != height) {
      if (!make_frame(w, width, height)) return;
    }
    Frame& f = w.frame;
    const int rw = r.right - r.left;
    const int rh = r.bottom - r.top;
    if (f.shared) {
      // The segment is written only once the server has read the last
      // frame from it: the wait overlaps with drawing the next frame.
      wait_for_request(f.read_by);
      const std::size_t row = static_cast<std::size_t>(rw) * 4;
      for (int y = r.top; y < r.bottom; ++y) {
        const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4 +
                                   static_cast<std::size_t>(r.left) * 4;
        std::memcpy(f.image->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(f.image->bytes_per_line) +
                        static_cast<std::size_t>(r.left) * 4,
                    bits + offset, row);
      }
      f.read_by = NextRequest(dpy);
      XShmPutImage(dpy, w.xid, w.gc, f.image, r.left, r.top, r.left, r.top, static_cast<unsigned>(rw),
                   static_cast<unsigned>(rh), True);
      XFlush(dpy);
    } else {
      // The framebuffer itself is the image data; Xlib copies it into the
      // request.
      f.image->data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bits));
      XPutImage(dpy, w.xid, w.gc, f.image, r.left, r.top, r.left, r.top, static_cast<unsigned>(rw),
                static_cast<unsigned>(rh));
      f.image->data = nullptr;
      XFlush(dpy);
    }
  }

  // Exposed parts are drawn again from the window's framebuffer: the server
  // keeps no backing store, and a window is often presented before it is
  // mapped.
  void expose(WindowRecord& w, const XExposeEvent& e) {
    {
      std::lock_guard lock(mutex);
      if (const auto* p = dynamic_cast<const ShmPixels*>(w.shown.get()); p != nullptr) {
        // Clipped to the window and to the DIB it showed last.
        const int cw = w.client.right - w.client.left;
        const int ch = w.client.bottom - w.client.top;
        w32::RECT r{std::max({e.x, 0, -w.shown_dx}), std::max({e.y, 0, -w.shown_dy}),
                    std::min({e.x + e.width, cw, p->width() - w.shown_dx}),
                    std::min({e.y + e.height, ch, p->height() - w.shown_dy})};
        if (r.left < r.right && r.top < r.bottom) {
          const auto shown = w.shown;
          (void)put_shared(w, r, shown, r.left + w.shown_dx, r.top + w.shown_dy);
        }
        return;
      }
    }
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> pixels = w32::framebuffer(w.hwnd, &width, &height);
    if (pixels.empty() || width <= 0 || height <= 0) return;
    w32::RECT r{std::max(e.x, 0), std::max(e.y, 0), std::min(e.x + e.width, width), std::min(e.y + e.height, height)};
    if (r.left >= r.right || r.top >= r.bottom) return;
    std::lock_guard lock(mutex);
    put(w, r, pixels.data(), width, height);
  }

  // Another program moved or sized the window: the layer follows, as it
  // would the user's drag. The layer's own changes are the X window's
  // already; an event from before our last change was handled describes a
  // geometry the layer has left, and sending it back would undo that change.
  void configure_event(w32::HWND hwnd, const WindowRecord& w, const XConfigureEvent& e) {
    std::unique_lock lock(mutex);
    if (e.serial < w.configured_by) return;
    const w32::RECT client = w.client;
    const bool root_position = e.send_event == True || !w.reparented;
    lock.unlock();
    const int x = root_position ? e.x : client.left;
    const int y = root_position ? e.y : client.top;
    if (x == client.left && y == client.top && e.width == client.right - client.left &&
        e.height == client.bottom - client.top)
      return;
    w32::RECT outer{};
    if (w32::GetWindowRect(hwnd, &outer) == w32::FALSE) return;
    // The layer's non-client parts stay around the new client area.
    const int left = client.left - outer.left;
    const int top = client.top - outer.top;
    const int right = outer.right - client.right;
    const int bottom = outer.bottom - client.bottom;
    (void)w32::SetWindowPos(hwnd, nullptr, x - left, y - top, e.width + left + right, e.height + top + bottom,
                            w32::SWP_NOZORDER | w32::SWP_NOACTIVATE);
  }

  void key_event(w32::HWND hwnd, const XKeyEvent& e, bool down) {
    if (keymap == nullptr || kstate == nullptr) return;
    const xkb_keycode_t code = e.keycode;
    const xkb_keysym_t* syms = nullptr;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(kstate, code);
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &syms);
    const xkb_keysym_t base = n > 0 ? syms[0] : XKB_KEY_NoSymbol;
    const xkb_keysym_t shown = xkb_state_key_get_one_sym(kstate, code);
    w32::input::KeyStroke k;
    const ScanCode scan = scan_code(code >= 8 ? code - 8 : 0);
    k.vk = virtual_key(base, shown);
    k.scan = scan.code;
    k.extended = scan.extended;
    k.down = down;
    if (down) {
      char text[64] = {};
      const int len = xkb_state_key_get_utf8(kstate, code, text, sizeof text);
      std::u16string units;
      if (len > 0 && static_cast<std::size_t>(len) < sizeof text)
        units = oslayer::utf16::to_units(std::string_view(text, static_cast<std::size_t>(len)));
      k.text = std::move(units);
    }
    xkb_state_update_key(kstate, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (k.vk != 0) w32::input::key(hwnd, k);
  }

  void button_event(w32::HWND hwnd, const XButtonEvent& e, bool down) {
    const w32::POINT pt{e.x_root, e.y_root};
    switch (e.button) {
      case Button1: w32::input::pointer_button(hwnd, w32::input::Button::Left, down, pt); break;
      case Button2: w32::input::pointer_button(hwnd, w32::input::Button::Middle, down, pt); break;
      case Button3: w32::input::pointer_button(hwnd, w32::input::Button::Right, down, pt); break;
      case Button4:
      case Button5:
        if (down) w32::input::wheel(hwnd, e.button == Button4 ? 120 : -120, pt);
        break;
      case 6:
      case 7:
        if (down) w32::input::wheel(hwnd, e.button == 7 ? 120 : -120, pt, true);
        break;
      case 8: w32::input::pointer_button(hwnd, w32::input::Button::X1, down, pt); break;
      case 9: w32::input::pointer_button(hwnd, w32::input::Button::X2, down, pt); break;
      default: break;
    }
  }

  void serve_selection(const XSelectionRequestEvent& r) {
    XSelectionEvent reply = selection_reply(r);
    // Old clients name no property: the target is the property then.
    const Atom property = r.property != 0 ? r.property : r.target;
    if (clip_owned && r.selection == clipboard) {
      if (r.target == targets) {
        const Atom offered[] = {targets, utf8};
        XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.property = property;
      } else if (r.target == utf8) {
        XChangeProperty(dpy, r.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clip_utf8.data()), static_cast<int>(clip_utf8.size()));
        reply.property = property;
      }
    }
    send_selection_reply(dpy, reply);
    XFlush(dpy);
  }

  void send_to_source(Window source, Atom type, long l1, long l2, long l3, long l4, Window self) {
    send_client_message(dpy, source, type, {static_cast<long>(self), l1, l2, l3, l4});
    XFlush(dpy);
  }

  // The wanted type among those the source offers.
  Atom choose_type(const XClientMessageEvent& m) {
    std::vector<Atom> offered;
    if ((m.data.l[1] & 1) != 0) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, static_cast<Window>(m.data.l[0]), xdnd_type_list, 0, 64, False, XA_ATOM, &type,
                             &format, &count, &after, &data) == Success &&
          data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        offered.assign(atoms, atoms + count);
        XFree(data);
      }
    } else {
      for (int i = 2; i <= 4; ++i)
        if (m.data.l[i] != 0) offered.push_back(static_cast<Atom>(m.data.l[i]));
    }
    for (std::string_view wanted : kDropTypes) {
      const Atom a = XInternAtom(dpy, std::string(wanted).c_str(), False);
      if (std::find(offered.begin(), offered.end(), a) != offered.end()) return a;
    }
    return 0;
  }

  void xdnd_message(w32::HWND hwnd, Window self, const XClientMessageEvent& m) {
    const auto source = static_cast<Window>(m.data.l[0]);
    if (m.message_type == xdnd_enter) {
      drag = Drag{source, hwnd, choose_type(m), {}, false};
    } else if (m.message_type == xdnd_position && source == drag.source) {
      drag.point = {static_cast<w32::LONG>((m.data.l[2] >> 16) & 0xFFFF), static_cast<w32::LONG>(m.data.l[2] & 0xFFFF)};
      drag.hwnd = hwnd;
      const bool accept = drag.type != 0 && w32::ole::registered_drop_target(hwnd) != nullptr;
      send_to_source(source, xdnd_status, accept ? 1 : 0, 0, 0, accept ? static_cast<long>(xdnd_action_copy) : 0, self);
    } else if (m.message_type == xdnd_leave && source == drag.source) {
      drag = Drag{};
    } else if (m.message_type == xdnd_drop && source == drag.source) {
      if (drag.type == 0 || w32::ole::registered_drop_target(hwnd) == nullptr) {
        send_to_source(source, xdnd_finished, 0, 0, 0, 0, self);
        drag = Drag{};
        return;
      }
      drag.dropping = true;
      XDeleteProperty(dpy, self, xdnd_property);
      XConvertSelection(dpy, xdnd_selection, drag.type, xdnd_property, self, static_cast<Time>(m.data.l[2]));
      XFlush(dpy);
    }
  }

  // The dropped data as the formats a drop target reads; none when nothing
  // in it can be used.
  std::optional<std::pair<std::vector<w32::ole::DataItem>, std::optional<std::vector<std::u16string>>>> drop_items(
      const std::string& type, std::span<const std::uint8_t> bytes) {
    std::vector<w32::ole::DataItem> items;
    const auto utf16_item = [](w32::UINT format, std::string_view text) {
      const std::u16string units = oslayer::utf16::to_units(text);
      w32::ole::DataItem item{format, std::vector<std::uint8_t>((units.size() + 1) * 2, 0)};
      std::memcpy(item.bytes.data(), units.data(), units.size() * 2);
      return item;
    };
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (type == "text/uri-list") {
      UriList list = parse_uri_list(text, hostname);
      if (!list.paths.empty()) {
        std::vector<std::u16string> files;
        for (const std::string& p : list.paths) files.push_back(oslayer::utf16::to_units(p));
        return std::pair{std::move(items), std::optional{std::move(files)}};
      }
      // Links, never paths.
      if (list.foreign_host || list.others.empty()) return std::nullopt;
      items.push_back(utf16_item(w32::RegisterClipboardFormatW(u"UniformResourceLocatorW"), list.others.front()));
    } else if (type == "image/png") {
      items.push_back({w32::RegisterClipboardFormatW(u"PNG"), {bytes.begin(), bytes.end()}});
    } else if (type == "image/bmp") {
      // A device-independent bitmap is the file without its 14-byte header.
      if (bytes.size() <= 14) return std::nullopt;
      items.push_back({w32::CF_DIB, {bytes.begin() + 14, bytes.end()}});
    } else if (type == "text/x-moz-url") {
      // UTF-16: the link, a line feed, the title.
      std::u16string units(bytes.size() / 2, u'\0');
      std::memcpy(units.data(), bytes.data(), units.size() * 2);
      units = units.substr(0, units.find(u'\n'));
      items.push_back(utf16_item(w32::RegisterClipboardFormatW(u"UniformResourceLocatorW"),
                                 oslayer::utf16::from_units(units)));
    } else if (type == "text/html") {
      std::vector<std::uint8_t> html(bytes.begin(), bytes.end());
      html.push_back(0);
      items.push_back({w32::RegisterClipboardFormatW(u"HTML Format"), std::move(html)});
    } else {
      items.push_back(utf16_item(w32::CF_UNICODETEXT, text));
    }
    return std::pair{std::move(items), std::optional<std::vector<std::u16string>>{}};
  }

  // A selection's data as the owner left it in `property` of `self`, read
  // and deleted. Data in pieces (INCR) is gathered as the owner writes
  // them, each piece waited for at most a second. None when the total goes
  // above the bound, the owner stalls, or the data is not 8-bit.
  std::optional<std::vector<std::uint8_t>> read_selection(Window self, Atom property) {
    const std::size_t bound = options.max_received_bytes;
    const long units = static_cast<long>(std::min<std::size_t>(bound / 4 + 1, 0x7FFFFFFF));
    const auto read_once = [&](Atom* type, std::vector<std::uint8_t>& into) -> bool {
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, self, property, 0, units, True, AnyPropertyType, type, &format, &count, &after,
                             &data) != Success)
        return false;
      const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(format / 8);
      const bool ok = after == 0 && (format == 8 || *type == incr || count == 0) &&
                      bytes <= bound - std::min(bound, into.size());
      if (ok && *type != incr && data != nullptr) into.insert(into.end(), data, data + bytes);
      if (data != nullptr) XFree(data);
      return ok;
    };
    std::vector<std::uint8_t> out;
    Atom type = 0;
    if (!read_once(&type, out)) return std::nullopt;
    if (type != incr) return out;
    // Deleting the INCR property (done by the read) asks for the first
    // piece; a piece of length 0 ends the transfer.
    XFlush(dpy);
    for (;;) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      XEvent ev;
      bool arrived = false;
      while (!arrived) {
        while (XCheckTypedWindowEvent(dpy, self, PropertyNotify, &ev) == True)
          if (ev.xproperty.atom == property && ev.xproperty.state == PropertyNewValue) arrived = true;
        if (arrived) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left));
      }
      const std::size_t before = out.size();
      Atom piece = 0;
      if (!read_once(&piece, out)) {
        XDeleteProperty(dpy, self, property);
        return std::nullopt;
      }
      XFlush(dpy);
      // A notice of a value already read (the INCR mark itself) finds the
      // property gone: wait for the next piece.
      if (piece == 0) continue;
      if (out.size() == before) return out;
    }
  }

  void drop_data(Window self, const XSelectionEvent& e) {
    if (!drag.dropping) return;
    const Drag d = std::exchange(drag, Drag{});
    bool accepted = false;
    // Data above the bound is refused.
    if (e.property != 0) {
      if (const auto data = read_selection(self, xdnd_property)) {
        char* name = XGetAtomName(dpy, d.type);
        const std::string type_name = name != nullptr ? name : "";
        if (name != nullptr) XFree(name);
        if (auto items = drop_items(type_name, *data)) {
          if (w32::IDropTarget* target = w32::ole::registered_drop_target(d.hwnd); target != nullptr) {
            auto object = w32::ole::make_data_object(std::move(items->first), std::move(items->second));
            w32::DWORD effect = w32::DROPEFFECT_COPY;
            if (target->DragEnter(object.get(), 0, d.point, &effect) == 0 && effect != 0) {
              effect = w32::DROPEFFECT_COPY;
              accepted = target->Drop(object.get(), 0, d.point, &effect) == 0 && effect != 0;
            } else {
              target->DragLeave();
            }
          }
        }
      }
    }
    send_to_source(d.source, xdnd_finished, accepted ? 1 : 0, accepted ? static_cast<long>(xdnd_action_copy) : 0, 0,
                   0, self);
  }

  void handle(XEvent& ev) {
    if (randr_event >= 0 && ev.type == randr_event + RRScreenChangeNotify) {
      // Monitors came or went, or changed mode: every top-level window
      // hears of it, as the system broadcasts it.
      XRRUpdateConfiguration(&ev);
      read_monitors();
      std::vector<w32::HWND> all;
      {
        std::lock_guard lock(mutex);
        for (const auto& [hwnd, w] : windows) all.push_back(hwnd);
      }
      w32::MonitorRecord m;
      {
        std::lock_guard lock(mutex);
        m = monitors.front();
      }
      const auto size = static_cast<w32::LPARAM>(((m.rect.bottom - m.rect.top) & 0xFFFF) << 16 |
                                                 ((m.rect.right - m.rect.left) & 0xFFFF));
      for (w32::HWND hwnd : all) w32::PostMessageW(hwnd, w32::WM_DISPLAYCHANGE, 32, size);
      return;
    }
    if (ev.xany.window == clip_window && clip_window != 0) {
      if (ev.type == SelectionRequest) serve_selection(ev.xselectionrequest);
      if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) clip_owned = false;
      return;
    }
    std::unique_lock lock(mutex);
    const w32::HWND hwnd = hwnd_of(ev.xany.window);
    WindowRecord* w = hwnd != nullptr ? record_of(hwnd) : nullptr;
    lock.unlock();
    if (w == nullptr) return;
    // Completion events only move the last processed request on.
    if (shm && ev.type == XShmGetEventBase(dpy) + ShmCompletion) return;
    switch (ev.type) {
      case KeyPress: key_event(hwnd, ev.xkey, true); break;
      case KeyRelease: key_event(hwnd, ev.xkey, false); break;
      case ButtonPress: button_event(hwnd, ev.xbutton, true); break;
      case ButtonRelease: button_event(hwnd, ev.xbutton, false); break;
      case MotionNotify: w32::input::pointer_move(hwnd, {ev.xmotion.x_root, ev.xmotion.y_root}); break;
      case EnterNotify: w32::input::pointer_move(hwnd, {ev.xcrossing.x_root, ev.xcrossing.y_root}); break;
      case LeaveNotify:
        // Only a leave that TrackMouseEvent asked for is reported, once.
        if (ev.xcrossing.mode == NotifyNormal && w->leave_armed != 0) {
          const bool nonclient = (w->leave_armed & w32::TME_NONCLIENT) != 0;
          w->leave_armed = 0;
          w32::input::post_input(hwnd, nonclient ? w32::WM_NCMOUSELEAVE : w32::WM_MOUSELEAVE, 0, 0);
        }
        break;
      case FocusIn:
        // The X focus is only ever on top-level windows; a subwindow hears
        // of it when the pointer is inside. A focus already inside the
        // window (on one of its children) stays where it is.
        if (w->parent == nullptr && ev.xfocus.mode == NotifyNormal && w32::GetFocus() != hwnd &&
            !w32::IsChild(hwnd, w32::GetFocus()))
          w32::SetFocus(hwnd);
        break;
      case FocusOut:
        // The focus went to another program's window (or to none): the
        // layer's window loses it. Moves inside the window and the layer's
        // own moves to another of its windows (already focused there) are
        // not losses.
        if (w->parent == nullptr && ev.xfocus.mode == NotifyNormal && ev.xfocus.detail != NotifyInferior &&
            ev.xfocus.detail != NotifyPointer && (w32::GetFocus() == hwnd || w32::IsChild(hwnd, w32::GetFocus())))
          w32::SetFocus(nullptr);
        break;
      case Expose:
        expose(*w, ev.xexpose);
        // The window hears of it once the last exposed part came in.
        if (ev.xexpose.count == 0) w32::input::post_input(hwnd, w32::WM_PAINT, 0, 0);
        break;
      case ConfigureNotify:
        // Only top-level windows are moved by others.
        if (w->parent == nullptr) configure_event(hwnd, *w, ev.xconfigure);
        break;
      case ReparentNotify: {
        std::lock_guard relock(mutex);
        w->reparented = ev.xreparent.parent != root;
        break;
      }
      case MapNotify:
        // No window manager gives the focus; a shown window that may be
        // activated takes it.
        if (w->parent == nullptr && (w32::GetActiveWindow() == hwnd || w32::GetFocus() == hwnd ||
                                     w32::IsChild(hwnd, w32::GetFocus())))
          XSetInputFocus(dpy, w->xid, RevertToParent, CurrentTime);
        break;
      case ClientMessage:
        if (ev.xclient.message_type == wm_protocols && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
          w32::PostMessageW(hwnd, w32::WM_CLOSE, 0, 0);
        } else if (ev.xclient.message_type == raise_request) {
          bring_forward(hwnd, *w);
        } else {
          xdnd_message(hwnd, w->xid, ev.xclient);
        }
        break;
      case SelectionNotify:
        if (ev.xselection.selection == xdnd_selection) drop_data(w->xid, ev.xselection);
        break;
      default: break;
    }
  }
};

std::shared_ptr<X11Display> X11Display::open(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  detail::init_xlib();
  impl->dpy = XOpenDisplay(impl->options.name ? impl->options.name->c_str() : nullptr);
  impl->link->dpy = impl->dpy;
  impl->ui_thread = std::this_thread::get_id();
  if (impl->dpy != nullptr) {
    Impl& d = *impl;
    d.screen = DefaultScreen(d.dpy);
    d.root = RootWindow(d.dpy, d.screen);
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    d.shm = XShmQueryVersion(d.dpy, &major, &minor, &pixmaps) == True;
    d.wm_protocols = XInternAtom(d.dpy, "WM_PROTOCOLS", False);
    d.wm_delete = XInternAtom(d.dpy, "WM_DELETE_WINDOW", False);
    d.net_wm_name = XInternAtom(d.dpy, "_NET_WM_NAME", False);
    d.utf8 = XInternAtom(d.dpy, "UTF8_STRING", False);
    d.motif_hints = XInternAtom(d.dpy, "_MOTIF_WM_HINTS", False);
    d.net_wm_state = XInternAtom(d.dpy, "_NET_WM_STATE", False);
    d.net_wm_state_above = XInternAtom(d.dpy, "_NET_WM_STATE_ABOVE", False);
    d.wm_state = XInternAtom(d.dpy, "WM_STATE", False);
    d.raise_request = XInternAtom(d.dpy, detail::kRaiseRequestAtom, False);
    d.net_active_window = XInternAtom(d.dpy, "_NET_ACTIVE_WINDOW", False);
    d.net_wm_check = XInternAtom(d.dpy, "_NET_SUPPORTING_WM_CHECK", False);
    XVisualInfo info{};
    if (XMatchVisualInfo(d.dpy, d.screen, 32, TrueColor, &info) != 0) {
      d.argb_visual = info.visual;
      d.argb_colormap = XCreateColormap(d.dpy, d.root, info.visual, AllocNone);
    }
    d.clipboard = XInternAtom(d.dpy, "CLIPBOARD", False);
    d.targets = XInternAtom(d.dpy, "TARGETS", False);
    d.incr = XInternAtom(d.dpy, "INCR", False);
    d.clip_property = XInternAtom(d.dpy, "VESK_SELECTION", False);
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    d.clip_window = XCreateWindow(d.dpy, d.root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
    for (auto [atom, name] : {std::pair{&d.xdnd_aware, "XdndAware"}, {&d.xdnd_enter, "XdndEnter"},
                              {&d.xdnd_position, "XdndPosition"}, {&d.xdnd_status, "XdndStatus"},
                              {&d.xdnd_leave, "XdndLeave"}, {&d.xdnd_drop, "XdndDrop"},
                              {&d.xdnd_finished, "XdndFinished"}, {&d.xdnd_selection, "XdndSelection"},
                              {&d.xdnd_type_list, "XdndTypeList"}, {&d.xdnd_action_copy, "XdndActionCopy"},
                              {&d.xdnd_property, "VESK_DROP"}})
      *atom = XInternAtom(d.dpy, name, False);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) d.hostname = host;
    int randr_error = 0;
    if (XRRQueryExtension(d.dpy, &d.randr_event, &randr_error) == True) {
      XRRSelectInput(d.dpy, d.root, RRScreenChangeNotifyMask);
    } else {
      d.randr_event = -1;
    }
    d.setup_keyboard();
    d.read_monitors();
  }
  return std::shared_ptr<X11Display>(new X11Display(std::move(impl)));
}

X11Display::X11Display(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Display::~X11Display() = default;

kernel::Clock& X11Display::clock() { return kernel::system_clock(); }
bool X11Display::available() { return impl_->dpy != nullptr; }

void X11Display::window_created(const w32::WindowSnapshot& s) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  WindowRecord w;
  w.hwnd = s.hwnd;
  w.client = client_of(s);
  w.title = s.title;
  w.topmost = (s.ex_style & w32::WS_EX_TOPMOST) != 0;
  const bool transparent = (s.ex_style & (w32::WS_EX_LAYERED | w32::WS_EX_NOREDIRECTIONBITMAP)) != 0;
  XSetWindowAttributes a{};
  unsigned long mask = CWEventMask | CWBorderPixel | CWBackPixmap;
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 EnterWindowMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask | ExposureMask |
                 PropertyChangeMask;
  a.border_pixel = 0;
  a.background_pixmap = None;
  Window x_parent = d.root;
  if (s.parent != nullptr) {
    std::lock_guard lock(d.mutex);
    const WindowRecord* p = d.record_of(s.parent);
    if (p == nullptr) return;
    // Inside its parent's window, in the parent's visual (a subwindow of
    // another visual would need a colormap of its own).
    w.parent = s.parent;
    w.rel = s.client_in_parent;
    x_parent = p->xid;
    w.depth = p->depth;
    w.visual = p->visual;
    if (p->visual == d.argb_visual && d.argb_visual != nullptr) {
      a.colormap = d.argb_colormap;
      mask |= CWColormap;
    }
    w.xid = XCreateWindow(d.dpy, x_parent, w.rel.x, w.rel.y, static_cast<unsigned>(w.client.right - w.client.left),
                          static_cast<unsigned>(w.client.bottom - w.client.top), 0, w.depth, InputOutput, w.visual,
                          mask, &a);
    w.gc = XCreateGC(d.dpy, w.xid, 0, nullptr);
    if (d.shown_cursor != 0) XDefineCursor(d.dpy, w.xid, d.shown_cursor);
    XFlush(d.dpy);
    d.by_xid[w.xid] = s.hwnd;
    d.windows[s.hwnd] = w;
    return;
  }
  if (transparent && d.argb_visual != nullptr) {
    w.depth = 32;
    w.visual = d.argb_visual;
    a.colormap = d.argb_colormap;
    mask |= CWColormap;
  } else {
    w.depth = DefaultDepth(d.dpy, d.screen);
    w.visual = DefaultVisual(d.dpy, d.screen);
  }
  w.xid = XCreateWindow(d.dpy, d.root, w.client.left, w.client.top, static_cast<unsigned>(w.client.right - w.client.left),
                        static_cast<unsigned>(w.client.bottom - w.client.top), 0, w.depth, InputOutput, w.visual, mask,
                        &a);
  w.gc = XCreateGC(d.dpy, w.xid, 0, nullptr);
  XSetWMProtocols(d.dpy, w.xid, &d.wm_delete, 1);
  // The layer draws its own frame: a window manager adds none.
  const unsigned long motif[5] = {2, 0, 0, 0, 0};
  XChangeProperty(d.dpy, w.xid, d.motif_hints, d.motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  if (s.owner != nullptr) {
    std::lock_guard lock(d.mutex);
    if (const WindowRecord* o = d.record_of(s.owner); o != nullptr) XSetTransientForHint(d.dpy, w.xid, o->xid);
  }
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = (s.ex_style & w32::WS_EX_NOACTIVATE) != 0 ? False : True;
  XSetWMHints(d.dpy, w.xid, &hints);
  XSizeHints size{};
  size.flags = PPosition | USPosition;
  size.x = w.client.left;
  size.y = w.client.top;
  XSetWMNormalHints(d.dpy, w.xid, &size);
  const Atom version = 5;
  XChangeProperty(d.dpy, w.xid, d.xdnd_aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  d.set_title(w);
  d.set_topmost(w);
  if (d.shown_cursor != 0) XDefineCursor(d.dpy, w.xid, d.shown_cursor);
  XFlush(d.dpy);
  std::lock_guard lock(d.mutex);
  d.by_xid[w.xid] = s.hwnd;
  d.windows[s.hwnd] = w;
}

void X11Display::window_changed(const w32::WindowSnapshot& s) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  std::unique_lock lock(d.mutex);
  WindowRecord* w = d.record_of(s.hwnd);
  if (w == nullptr) return;
  const w32::RECT client = client_of(s);
  if (w->parent != nullptr) {
    // A subwindow moves with its parent by itself: only its place in the
    // parent and its size are sent.
    const w32::POINT rel = s.client_in_parent;
    const bool sized = client.right - client.left != w->client.right - w->client.left ||
                       client.bottom - client.top != w->client.bottom - w->client.top;
    w->client = client;
    if (sized || rel.x != w->rel.x || rel.y != w->rel.y) {
      w->rel = rel;
      XMoveResizeWindow(d.dpy, w->xid, rel.x, rel.y, static_cast<unsigned>(client.right - client.left),
                        static_cast<unsigned>(client.bottom - client.top));
    }
    w->visible = s.visible;
    w->minimized = s.minimized;
    d.update_mapping(*w);
    return;
  }
  if (client.left != w->client.left || client.top != w->client.top || client.right != w->client.right ||
      client.bottom != w->client.bottom) {
    w->client = client;
    w->configured_by = NextRequest(d.dpy);
    XMoveResizeWindow(d.dpy, w->xid, client.left, client.top, static_cast<unsigned>(client.right - client.left),
                      static_cast<unsigned>(client.bottom - client.top));
  }
  if (s.title != w->title) {
    w->title = s.title;
    d.set_title(*w);
  }
  // The window's least tracking size, less its frame, is the least client
  // size a window manager lets the user size it to.
  const int frame_w = (s.window_rect.right - s.window_rect.left) - (s.client_rect.right - s.client_rect.left);
  const int frame_h = (s.window_rect.bottom - s.window_rect.top) - (s.client_rect.bottom - s.client_rect.top);
  const int min_w = s.min_track.x > 0 ? std::max(s.min_track.x - std::max(frame_w, 0), 1) : 0;
  const int min_h = s.min_track.y > 0 ? std::max(s.min_track.y - std::max(frame_h, 0), 1) : 0;
  if (min_w != w->min_width || min_h != w->min_height) {
    w->min_width = min_w;
    w->min_height = min_h;
    XSizeHints size{};
    if (min_w > 0 || min_h > 0) {
      size.flags = PMinSize;
      size.min_width = std::max(min_w, 1);
      size.min_height = std::max(min_h, 1);
    }
    XSetWMNormalHints(d.dpy, w->xid, &size);
  }
  if (const bool top = (s.ex_style & w32::WS_EX_TOPMOST) != 0; top != w->topmost) {
    w->topmost = top;
    d.set_topmost(*w);
  }
  w->visible = s.visible;
  w->minimized = s.minimized;
  d.update_mapping(*w);
  XFlush(d.dpy);
}

void X11Display::window_destroyed(w32::HWND hwnd) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  std::lock_guard lock(d.mutex);
  auto it = d.windows.find(hwnd);
  if (it == d.windows.end()) return;
  d.by_xid.erase(it->second.xid);
  d.release(it->second);
  d.windows.erase(it);
  XFlush(d.dpy);
}

void X11Display::children_restacked(w32::HWND parent, const std::vector<w32::HWND>& top_first) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  std::lock_guard lock(d.mutex);
  std::vector<Window> order;
  for (w32::HWND c : top_first)
    if (const WindowRecord* w = d.record_of(c); w != nullptr && w->parent == parent) order.push_back(w->xid);
  if (order.empty()) return;
  XRestackWindows(d.dpy, order.data(), static_cast<int>(order.size()));
  XFlush(d.dpy);
}

void X11Display::window_cloaked(w32::HWND hwnd, bool cloaked) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  std::lock_guard lock(d.mutex);
  if (WindowRecord* w = d.record_of(hwnd); w != nullptr) {
    w->cloaked = cloaked;
    d.update_mapping(*w);
  }
}

void X11Display::window_icon(w32::HWND hwnd, w32::HICON icon) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  const Atom property = XInternAtom(d.dpy, "_NET_WM_ICON", False);
  const auto record = icon != nullptr ? w32::icon_record(icon) : std::nullopt;
  std::lock_guard lock(d.mutex);
  const WindowRecord* w = d.record_of(hwnd);
  if (w == nullptr) return;
  const std::size_t n = record ? static_cast<std::size_t>(record->width) * static_cast<std::size_t>(record->height) : 0;
  if (n == 0 || record->bgra.size() < n * 4) {
    XDeleteProperty(d.dpy, w->xid, property);
  } else {
    // Width, height, then one ARGB pixel per item (format-32 items are longs).
    std::vector<unsigned long> data;
    data.reserve(n + 2);
    data.push_back(static_cast<unsigned long>(record->width));
    data.push_back(static_cast<unsigned long>(record->height));
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t px = 0;
      std::memcpy(&px, &record->bgra[i * 4], 4);
      data.push_back(px);
    }
    XChangeProperty(d.dpy, w->xid, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  }
  XFlush(d.dpy);
}

void X11Display::leave_armed(w32::HWND hwnd, w32::DWORD flags) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (WindowRecord* w = d.record_of(hwnd); w != nullptr && (flags & w32::TME_LEAVE) != 0) w->leave_armed = flags;
}

void X11Display::cursor_changed(w32::HCURSOR cursor) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  const auto id = reinterpret_cast<std::uintptr_t>(cursor);
  // Read before our lock: blits hold the layer's GDI lock while they take
  // ours, so ours is never held while waiting for theirs.
  const unsigned shape = cursor != nullptr ? font_cursor(id) : 0;
  const auto icon = cursor != nullptr && shape == 0 ? w32::icon_record(reinterpret_cast<w32::HICON>(cursor))
                                                    : std::nullopt;
  std::lock_guard lock(d.mutex);
  Cursor c = 0;
  if (auto it = d.cursors.find(id); it != d.cursors.end()) {
    c = it->second;
  } else if (cursor != nullptr) {
    if (shape != 0) {
      c = XCreateFontCursor(d.dpy, shape);
    } else if (icon && icon->width > 0) {
      // A drawn cursor: its BGRA pixels are Xcursor's ARGB words.
      XcursorImage* image = XcursorImageCreate(icon->width, icon->height);
      if (image != nullptr) {
        image->xhot = std::min<XcursorDim>(icon->hotspot_x, static_cast<XcursorDim>(icon->width - 1));
        image->yhot = std::min<XcursorDim>(icon->hotspot_y, static_cast<XcursorDim>(icon->height - 1));
        std::memcpy(image->pixels, icon->bgra.data(),
                    std::min(icon->bgra.size(), static_cast<std::size_t>(icon->width) * icon->height * 4));
        c = XcursorImageLoadCursor(d.dpy, image);
        XcursorImageDestroy(image);
      }
    }
    if (c != 0) d.cursors[id] = c;
  }
  d.shown_cursor = c;
  for (auto& [hwnd, w] : d.windows) {
    if (c != 0) {
      XDefineCursor(d.dpy, w.xid, c);
    } else {
      XUndefineCursor(d.dpy, w.xid);
    }
  }
  XFlush(d.dpy);
}

void X11Display::presented(w32::HWND hwnd, const w32::RECT& rect, const std::uint8_t* bits, int width, int height) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  std::lock_guard lock(d.mutex);
  if (WindowRecord* w = d.record_of(hwnd); w != nullptr) {
    // The window now shows the layer's framebuffer.
    w->shown.reset();
    d.put(*w, rect, bits, width, height);
  }
}

std::shared_ptr<w32::Backend::SharedPixels> X11Display::dib_pixels(int width, int height) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return nullptr;
  std::lock_guard lock(d.mutex);
  return d.make_dib_pixels(width, height);
}

bool X11Display::presented_from(w32::HWND hwnd, const w32::RECT& rect,
                                const std::shared_ptr<SharedPixels>& pixels, int /*width*/, int /*height*/, int sx,
                                int sy) {
  Impl& d = *impl_;
  if (d.dpy == nullptr || std::this_thread::get_id() != d.ui_thread) return false;
  std::lock_guard lock(d.mutex);
  WindowRecord* w = d.record_of(hwnd);
  return w != nullptr && d.put_shared(*w, rect, pixels, sx, sy);
}

void X11Display::wait_for_reads() {
  Impl& d = *impl_;
  if (d.dpy == nullptr || std::this_thread::get_id() != d.ui_thread) return;
  std::lock_guard lock(d.mutex);
  d.wait_for_request(d.dib_read_by);
}

void X11Display::pump() {
  Impl& d = *impl_;
  d.pumps.fetch_add(1, std::memory_order_relaxed);
  if (d.dpy == nullptr) return;
  while (XPending(d.dpy) > 0) {
    XEvent ev;
    XNextEvent(d.dpy, &ev);
    d.handle(ev);
  }
}

void X11Display::clipboard_text_set(const std::u16string& text) {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return;
  d.clip_utf8 = oslayer::utf16::from_units(text);
  XSetSelectionOwner(d.dpy, d.clipboard, d.clip_window, CurrentTime);
  d.clip_owned = XGetSelectionOwner(d.dpy, d.clipboard) == d.clip_window;
  XFlush(d.dpy);
}

std::optional<w32::Backend::ForeignText> X11Display::clipboard_text_elsewhere() {
  Impl& d = *impl_;
  if (d.dpy == nullptr) return std::nullopt;
  const Window owner = XGetSelectionOwner(d.dpy, d.clipboard);
  if (owner == 0 || owner == d.clip_window) return std::nullopt;
  ForeignText out;
  XDeleteProperty(d.dpy, d.clip_window, d.clip_property);
  XConvertSelection(d.dpy, d.clipboard, d.utf8, d.clip_property, d.clip_window, CurrentTime);
  XFlush(d.dpy);
  // The owner answers with SelectionNotify; one that never does costs at
  // most a second. Other events stay queued for the next pump.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  XEvent ev;
  bool answered = false;
  while (!answered) {
    if (XCheckTypedWindowEvent(d.dpy, d.clip_window, SelectionNotify, &ev) == True) {
      answered = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{ConnectionNumber(d.dpy), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left));
  }
  if (!answered || ev.xselection.property == 0) return out;
  if (const auto data = d.read_selection(d.clip_window, d.clip_property))
    out.text = oslayer::utf16::to_units(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  return out;
}

int X11Display::event_fd() { return impl_->dpy != nullptr ? ConnectionNumber(impl_->dpy) : -1; }

std::vector<w32::MonitorRecord> X11Display::monitors() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->monitors.empty()) return {w32::MonitorRecord{}};
  return impl_->monitors;
}

unsigned long X11Display::x_window(w32::HWND hwnd) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(hwnd);
  return it == impl_->windows.end() ? 0 : it->second.xid;
}

std::vector<unsigned long> X11Display::x_windows() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<unsigned long> out;
  for (const auto& [hwnd, w] : impl_->windows) out.push_back(w.xid);
  return out;
}

bool X11Display::shared_memory() const { return impl_->shm && impl_->options.shared_memory; }
std::uint64_t X11Display::pumps() const { return impl_->pumps.load(std::memory_order_relaxed); }

void X11Display::sync() {
  if (impl_->dpy != nullptr) XSync(impl_->dpy, False);
}

}  // namespace oslayer::x11
