#pragma once
// Other programs' top-level windows on an X server, found by title: what a
// second start of a program needs to find the first one's main window and
// ask for it, and what a probe needs to see a window come up and to close it.
//
//   auto lookup = oslayer::x11::WindowLookup::open();   // $DISPLAY; null: unreachable
//   for (unsigned long w : lookup->find("Vesk Client"))
//     if (auto s = lookup->state(w); s && s->shown()) lookup->request_raise(w);
//
// A connection of its own, for one thread at a time. Windows are X window
// ids; one that goes away meanwhile simply has no state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oslayer::x11 {

struct WindowState {
  bool mapped = false;    // mapped (viewable, or under an unmapped parent)
  bool viewable = false;  // mapped with all its ancestors
  bool iconic = false;    // WM_STATE says iconic: minimised by its program
  int x = 0;              // position on the root window
  int y = 0;
  unsigned width = 0;     // inner size
  unsigned height = 0;

  // Shown by its program, as a visible window counts on Windows: on the
  // screen or minimised. A window made but not shown yet (hidden, or cloaked
  // until its first frame) is neither.
  [[nodiscard]] bool shown() const noexcept { return mapped || iconic; }
};

class WindowLookup {
 public:
  // The display by name (none: $DISPLAY); null when it cannot be reached.
  [[nodiscard]] static std::unique_ptr<WindowLookup> open(const std::optional<std::string>& name = std::nullopt);
  ~WindowLookup();
  WindowLookup(const WindowLookup&) = delete;
  WindowLookup& operator=(const WindowLookup&) = delete;

  // The top-level windows whose title is exactly `title` (_NET_WM_NAME as
  // UTF-8, else WM_NAME), topmost first: the root's children, and the
  // clients a window manager lists (_NET_CLIENT_LIST), whose frames carry no
  // title of their own.
  [[nodiscard]] std::vector<unsigned long> find(std::string_view title);
  // none: the window is gone.
  [[nodiscard]] std::optional<WindowState> state(unsigned long window);
  [[nodiscard]] std::optional<std::string> title(unsigned long window);
  // Asks the window's program to restore the window and make it the
  // foreground window (its window layer does it on its own thread); false
  // when the request could not be delivered (the window is gone).
  bool request_raise(unsigned long window);
  // Asks the window to close, as a window manager does when the user closes
  // it (WM_DELETE_WINDOW); false when the window is gone.
  bool request_close(unsigned long window);

  struct Impl;

 private:
  explicit WindowLookup(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace oslayer::x11
