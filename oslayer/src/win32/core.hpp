#pragma once
// The window layer's shared state: the window and class tables, the
// per-thread queues, input state and the installed back end. One mutex
// guards the tables; it is never held while a window procedure or a back-end
// hook (other than record) runs, so procedures may call back into the layer.

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "oslayer/win32/backend.hpp"
#include "oslayer/win32/types.hpp"

namespace oslayer::win32::core {

struct Class {
  ATOM atom = 0;
  std::u16string name;  // as registered
  WNDCLASSEXW wc;
  std::size_t windows = 0;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<Class> cls;
  WNDPROC proc = nullptr;
  std::thread::id thread;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND owner = nullptr;
  // A child window (WS_CHILD): its parent, whose client area holds it and
  // whose moves carry it along. Children lists are in z-order, top first.
  HWND parent = nullptr;
  std::vector<HWND> children;
  HMENU menu = nullptr;  // a child's control id
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  std::u16string title;
  RECT window_rect;
  RECT client_rect;   // screen coordinates
  RECT restore_rect;  // the normal placement while maximized or minimized
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool was_maximized = false;  // maximized before it was minimized
  bool destroying = false;
  // The least size the user may size the window to, as its procedure
  // answered WM_GETMINMAXINFO when it was last shown; 0 for none.
  POINT min_track{0, 0};
};

struct QueuedMessage {
  MSG msg;
  // The characters a key-down types (TranslateMessage); none: ask the back end.
  std::optional<std::u16string> text;
};

// A message sent from another thread, waiting for the window's own thread
// to deliver it (which it does whenever it reads or waits for messages).
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;  // under the queue's mutex
};

struct ThreadQueue {
  ThreadQueue();
  ~ThreadQueue();
  std::mutex mutex;
  std::deque<QueuedMessage> messages;
  std::optional<int> quit_code;
  int wake_fd = -1;  // eventfd, written on every post
  // The key-down last read, so TranslateMessage finds its characters.
  std::optional<QueuedMessage> last_key;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::condition_variable replied;  // a sent message is done

  void push(QueuedMessage m, bool front = false);
  void wake();
  void drain_wake();
};

struct ClickRecord {
  HWND hwnd = nullptr;
  UINT button = 0;
  DWORD time = 0;
  POINT pt;
  bool valid = false;
};

struct State {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
  bool default_backend = true;
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
  std::map<std::u16string, std::shared_ptr<Class>> classes;  // folded names
  std::unordered_map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
  // 0x10010 is the desktop window's handle: windows never take it.
  std::uintptr_t next_handle = 0x10020;
  ATOM next_atom = 0xC001;
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND active = nullptr;
  HCURSOR cursor = nullptr;
  POINT cursor_pos;
  // Key state as read from the queue (GetKeyState) and as the devices have
  // it now (GetAsyncKeyState, and the flags of new input messages).
  std::array<BYTE, 256> keys{};
  std::array<BYTE, 256> async_keys{};
  ClickRecord last_click;
  bool alt_alone = false;  // Alt pressed and nothing else since
};

State& state();
// The installed back end (the default one on first use).
Backend& backend();
std::shared_ptr<Backend> backend_ref();

std::shared_ptr<Window> find(HWND hwnd);
// The window when it exists, else null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> checked(HWND hwnd);
std::shared_ptr<ThreadQueue> queue_of(std::thread::id thread);
std::shared_ptr<ThreadQueue> this_queue();

WindowSnapshot snapshot(const Window& w);
void log(std::string function, std::vector<std::int64_t> args, std::string text = {});
inline std::int64_t h(const void* p) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Delivers a message to the window procedure (logged as "wndproc").
LRESULT deliver(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Frame insets of a style at a DPI (left, top, right, bottom, all >= 0).
RECT frame_insets(DWORD style, bool menu, DWORD ex_style, UINT dpi);
UINT window_dpi(const Window& w);
MonitorRecord monitor_for_rect(const RECT& r);

// Whether the window has a menu bar: a child's menu handle is its id.
inline bool has_menu_bar(const Window& w) { return w.parent == nullptr && w.menu != nullptr; }

// The screen position of the client origin that a window's own
// coordinates (CreateWindowExW, SetWindowPos, WM_MOVE) count from: its
// parent's client area for a child, the screen's origin otherwise. Under
// the state's lock.
POINT coordinate_origin(const Window& w);
// The top-level window a window belongs to (itself when top-level), or null
// for an unknown handle.
HWND root_of(HWND hwnd);
// The deepest visible, enabled child of `hwnd` (or `hwnd` itself) whose
// window rectangle holds the screen point, the topmost one where siblings
// overlap.
HWND child_at(HWND hwnd, POINT screen);

// Activation and focus changes with their messages.
void activate(HWND hwnd);
void set_focus(HWND hwnd);

// Clears the clipboard store and global memory (on a back-end change).
void reset_clipboard();
// Releases every GDI object and framebuffer (on a back-end change).
void reset_gdi();
// Releases an icon made by CreateIconIndirect; false for any other handle.
bool destroy_icon(HICON icon);
// Releases every menu (on a back-end change).
void reset_menus();
// Forgets file drops, drop targets (released), dialogs, hot keys and the
// touch keyboard (on a back-end change).
void reset_ole();

}  // namespace oslayer::win32::core
