#pragma once
// The seam between the window layer and what displays its windows. The layer
// itself keeps every window's state (the handle table, geometry, styles,
// visibility, user data), the message queues, key state, capture, focus and
// the clipboard store, and sends the window procedures the messages Windows
// would send. A back end mirrors that state onto a display and feeds native
// input back in as window messages:
//
//   FakeDisplay   windows are records only; tests inject input and read a
//                 call log (the back end of tests and of headless runs)
//   X11 display   the same state mirrored onto X windows, X events turned
//                 into messages when the queue is read
//
// Every hook runs on the thread that called into the layer; none is called
// with a layer lock held except record().

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "oslayer/kernel.hpp"
#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

// One monitor as the back end reports it (screen pixels).
struct MonitorRecord {
  RECT rect{0, 0, 1920, 1080};
  RECT work{0, 0, 1920, 1040};
  UINT dpi = 96;
  UINT refresh_hz = 60;
  std::u16string device = u"\\\\.\\DISPLAY1";
  bool primary = true;
};

// System settings the layer answers from.
struct DisplaySettings {
  UINT double_click_ms = 500;
  // The compositor's refresh rate as numerator / denominator; 0 / 0 makes
  // DwmGetCompositionTimingInfo fail.
  UINT composition_numerator = 60;
  UINT composition_denominator = 1;
  // The accent colour (0xAARRGGBB); none makes DwmGetColorizationColor fail.
  std::optional<DWORD> accent = 0xFF0078D4;
  bool high_contrast = false;
  bool client_area_animation = true;
};

// What the back end sees of a window when it changes.
struct WindowSnapshot {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  // A child window's parent (rectangles stay in screen coordinates), and
  // where its client area sits in the parent's.
  HWND parent = nullptr;
  POINT client_in_parent{};
  std::u16string class_name;
  std::u16string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT window_rect;
  RECT client_rect;  // screen coordinates
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  // The least window size a user may size it to (WM_GETMINMAXINFO's
  // ptMinTrackSize when it was shown); 0 for none.
  POINT min_track{0, 0};
};

// One entry of the call log: the function (or "wndproc" for a message a
// window procedure received), its arguments as numbers and any text.
struct Call {
  std::string function;
  std::vector<std::int64_t> args;
  std::string text;
  friend bool operator==(const Call&, const Call&) = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The clock of every wait, timer, counter and message time while this
  // back end is installed.
  virtual kernel::Clock& clock() = 0;

  // Whether windows can be made at all (a display that could not be reached
  // makes CreateWindowExW fail).
  virtual bool available() { return true; }

  // Window mirror.
  virtual void window_created(const WindowSnapshot&) {}
  virtual void window_changed(const WindowSnapshot&) {}
  virtual void window_destroyed(HWND) {}
  // The z-order of a window's children changed (a child was made or moved
  // in it): all of them, top first.
  virtual void children_restacked(HWND /*parent*/, const std::vector<HWND>& /*top_first*/) {}
  virtual void cursor_changed(HCURSOR) {}
  // TrackMouseEvent armed (TME_LEAVE, TME_NONCLIENT) the window's next
  // leave message.
  virtual void leave_armed(HWND, DWORD /*flags*/) {}
  // WM_SETICON with the big icon (null: none).
  virtual void window_icon(HWND, HICON) {}
  // DWMWA_CLOAK: a cloaked window is kept off the screen while visible.
  virtual void window_cloaked(HWND, bool) {}
  // A blit changed `rect` (client pixels, clipped) of the window's
  // framebuffer: 32-bit BGRX rows, top-down, `width` x `height`. Called with
  // the layer's GDI lock held: the hook must not call GDI.
  virtual void presented(HWND, const RECT& /*rect*/, const std::uint8_t* /*bits*/, int /*width*/, int /*height*/) {}

  // DIB section pixels the display can read without a copy (shared
  // memory). A blit from them is sent as it is, and the display may still
  // read them after the blit returned: GdiFlush waits until it is done.
  class SharedPixels {
   public:
    virtual ~SharedPixels() = default;
    // 32-bit rows, top-down, 4 * width bytes each; zeroed when made.
    [[nodiscard]] virtual std::uint8_t* data() = 0;
  };
  // Storage for a width x height DIB section; none: the layer keeps the
  // pixels itself.
  virtual std::shared_ptr<SharedPixels> dib_pixels(int /*width*/, int /*height*/) { return nullptr; }
  // A blit of `rect` (client pixels, clipped to the window and to the DIB)
  // from pixels made by dib_pixels, its (`sx`, `sy`) at the rectangle's top
  // left. True when the display shows it, and the layer's framebuffer of
  // the window is left as it was (the display holds the picture); false:
  // the layer copies it into the framebuffer and calls presented(). Called
  // with the layer's GDI lock held.
  virtual bool presented_from(HWND, const RECT& /*rect*/, const std::shared_ptr<SharedPixels>& /*pixels*/,
                              int /*width*/, int /*height*/, int /*sx*/, int /*sy*/) {
    return false;
  }
  // GdiFlush: returns once the display has finished reading every DIB
  // section blitted so far, so that their pixels may be written again.
  virtual void wait_for_reads() {}

  // Native input: called when the calling thread reads its queue, to turn
  // pending display events into messages (through the input functions of
  // input.hpp). A descriptor that becomes readable when events arrive lets
  // waits end for them; -1 when there is none.
  virtual void pump() {}
  virtual int event_fd() { return -1; }

  virtual std::vector<MonitorRecord> monitors() = 0;
  virtual DisplaySettings settings() { return {}; }

  // The characters a key press types, as TranslateMessage posts them, given
  // the key-state table (256 bytes, bit 7 down, bit 0 toggled).
  virtual std::u16string key_text(UINT vk, UINT scan, const BYTE* key_state);

  // Whether another program holds the clipboard open right now.
  virtual bool clipboard_held_elsewhere() { return false; }

  // The system clipboard, for displays that have one beside the layer's
  // store. Text put on the clipboard (CF_UNICODETEXT, without its NUL) is
  // offered to other programs.
  virtual void clipboard_text_set(const std::u16string& /*text*/) {}
  // What another program has on the clipboard: none while the layer's own
  // store holds the clipboard; an answer that is none when the owner gave no
  // text (it never answered, or the text was too large).
  struct ForeignText {
    std::optional<std::u16string> text;
  };
  virtual std::optional<ForeignText> clipboard_text_elsewhere() { return std::nullopt; }

  // Whether a GDI call of that name fails now (fault injection).
  virtual bool fails(std::string_view /*function*/) { return false; }

  // Side-effecting calls and delivered messages, for back ends that log
  // them. Called from any thread.
  virtual void record(Call) {}
};

// Installs a back end for the process and starts from a clean state: no
// windows, classes, queued messages, capture, focus, key state or clipboard
// contents. Null installs the default, a FakeDisplay on the system clock.
void install_backend(std::shared_ptr<Backend> backend);
[[nodiscard]] std::shared_ptr<Backend> current_backend();
// Whether the installed back end is the default one (none was installed, or
// null was).
[[nodiscard]] bool default_backend_installed();

// Installs a back end for a scope and the default one after it.
class BackendScope {
 public:
  explicit BackendScope(std::shared_ptr<Backend> backend) { install_backend(std::move(backend)); }
  ~BackendScope() { install_backend(nullptr); }
  BackendScope(const BackendScope&) = delete;
  BackendScope& operator=(const BackendScope&) = delete;
};

}  // namespace oslayer::win32
