#pragma once
// The window layer on a real X server. Every top-level window of the layer
// is mirrored by an X window of its client area (there is no window manager
// under Xvfb, so the non-client parts stay the layer's own simulation), each
// child window by a subwindow of its parent's, and X events become the
// layer's input messages when the queue is read.
//
//   auto display = oslayer::x11::X11Display::open();   // $DISPLAY, or a name
//   oslayer::win32::BackendScope scope(display);
//   HWND w = CreateWindowExW(...);                      // an X window, unmapped
//   ShowWindow(w, SW_SHOW);                             // mapped unless cloaked
//
// One Display connection, used only on the thread that makes the windows
// (the UI thread); other threads wake it through the layer's queue eventfd.
// A display that cannot be reached still gives a back end: it is not
// available(), so CreateWindowExW fails instead of anything crashing.
// Frames are XImages: DIB sections in shared memory (MIT-SHM) when the
// server offers it, sent as they are, else plain XPutImage straight from
// the framebuffer; only blitted rectangles are sent.
//
// Other programs see each window by its title (_NET_WM_NAME and WM_NAME)
// and its ICCCM WM_STATE (normal while mapped, iconic while minimised, none
// while hidden or cloaked), and may ask through window_lookup.hpp's
// request_raise that it be restored and brought to the front: the layer does
// that on the UI thread when it reads its queue.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/win32/backend.hpp"

namespace oslayer::x11 {

struct Options {
  // The display name; none: $DISPLAY.
  std::optional<std::string> name;
  // Use MIT-SHM when the server has it.
  bool shared_memory = true;
  // Clipboard text and dropped data received from other programs above
  // this size are refused (the caller's bound; none is received without
  // one).
  std::size_t max_received_bytes = 0;
};

class X11Display final : public win32::Backend {
 public:
  [[nodiscard]] static std::shared_ptr<X11Display> open(Options options = {});
  ~X11Display() override;
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  kernel::Clock& clock() override;
  bool available() override;

  void window_created(const win32::WindowSnapshot& w) override;
  void window_changed(const win32::WindowSnapshot& w) override;
  void window_destroyed(win32::HWND hwnd) override;
  // Child windows are X subwindows, stacked as the layer orders them.
  void children_restacked(win32::HWND parent, const std::vector<win32::HWND>& top_first) override;
  void window_cloaked(win32::HWND hwnd, bool cloaked) override;
  // _NET_WM_ICON from the icon's pixels.
  void window_icon(win32::HWND hwnd, win32::HICON icon) override;
  void cursor_changed(win32::HCURSOR cursor) override;
  void leave_armed(win32::HWND hwnd, win32::DWORD flags) override;
  void presented(win32::HWND hwnd, const win32::RECT& rect, const std::uint8_t* bits, int width,
                 int height) override;
  // DIB sections made on the UI thread live in segments the server has
  // attached (with MIT-SHM), and blits from them go out with no copy; the
  // server may read them after the blit returned, until GdiFlush.
  std::shared_ptr<SharedPixels> dib_pixels(int width, int height) override;
  bool presented_from(win32::HWND hwnd, const win32::RECT& rect, const std::shared_ptr<SharedPixels>& pixels,
                      int width, int height, int sx, int sy) override;
  void wait_for_reads() override;

  void pump() override;
  int event_fd() override;

  std::vector<win32::MonitorRecord> monitors() override;

  // CLIPBOARD, owned by a hidden window while the text is ours (TARGETS,
  // UTF8_STRING); reading another program's waits at most a second.
  void clipboard_text_set(const std::u16string& text) override;
  std::optional<ForeignText> clipboard_text_elsewhere() override;

  // The X window that shows `hwnd` (0 when none).
  [[nodiscard]] unsigned long x_window(win32::HWND hwnd) const;
  // Every X window of the layer's windows (any thread).
  [[nodiscard]] std::vector<unsigned long> x_windows() const;
  // Whether frames go through shared memory.
  [[nodiscard]] bool shared_memory() const;
  // Times pump() ran: a loop that idles properly does not wake to pump.
  [[nodiscard]] std::uint64_t pumps() const;
  // Sends the X requests still buffered and waits until the server has
  // handled them (tests read the screen after it).
  void sync();

  struct Impl;

 private:
  explicit X11Display(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace oslayer::x11
