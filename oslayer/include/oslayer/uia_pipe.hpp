#pragma once
// Reading a window's element tree from another process: the automation core
// of real runs, and its client. Assistive tools and test tools are other
// programs; this core answers them over a local pipe instead of a system
// service.
//
//   auto reader = oslayer::uia_pipe::Reader::start();   // "uiautomationcore.dll" from now on
//   ... windows answer WM_GETOBJECT as usual ...
//   reader.reset();                                      // before the windows' thread ends
//
//   // In the other program:
//   auto tree = oslayer::uia_pipe::read_tree(pid, "Vesk Client", 5s);
//   for (const TreeLine& l : *tree) ... l.depth, l.control_type, l.automation_id, l.name, l.value
//
// The reader listens on the pipe "vesk-uia-{pid}" (pipe.hpp: the private
// per-user folder) and serves one request at a time on its own thread. A
// request is the UTF-8 title of a top-level window and a line feed; the
// answer is that window's tree, read through WM_GETOBJECT and the provider
// walk as any client reads it (uia_core.hpp), one line per element in walk
// order:
//   "element" TAB depth TAB control type TAB automation id TAB name TAB value
//       [TAB left,top,width,height] LF
//   ...
//   "end" LF
// (the bounding rectangle in whole screen pixels, when the element has one)
// or a single "error" TAB text LF. Backslash, tab, CR and LF inside a field
// are written \\, \t, \r and \n. A peer running as another user (root
// aside, who stands for the system) gets the error "access denied" and
// nothing else. Read-only: no pattern method is ever called, and what the
// providers withhold (a password field's text) stays withheld. Nobody
// listens for events through this core.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/uia_core.hpp"

namespace oslayer::uia_pipe {

using com::HRESULT;
using win32::HWND;
using win32::LRESULT;

// The pipe a process's reader listens on.
[[nodiscard]] std::string pipe_name(std::int64_t pid);

struct TreeLine {
  std::size_t depth = 0;
  std::int32_t control_type = 0;
  std::string automation_id;
  std::string name;
  std::string value;
  // Left, top, width and height in screen pixels; none when not given.
  std::optional<std::array<std::int64_t, 4>> bounds{};
  friend bool operator==(const TreeLine&, const TreeLine&) = default;
};

// The fields of a line (five, and the bounds when given), escaped and
// joined by tabs, and back; none for a line that does not have them.
[[nodiscard]] std::string format_line(const TreeLine& line);
[[nodiscard]] std::optional<TreeLine> parse_line(std::string_view text);

class Reader final : public uia_core::Core {
 public:
  // How long a request may take to arrive, and the window to answer
  // WM_GETOBJECT.
  static constexpr std::chrono::milliseconds kRequestLimit{5000};
  static constexpr std::chrono::milliseconds kRootLimit{5000};
  // Requests above this size are refused.
  static constexpr std::size_t kMaxRequest = 4096;

  // Installs the reader as the process's automation core and starts it
  // listening; null when another core is installed or the pipe cannot be
  // made (then the program simply has no reader).
  [[nodiscard]] static std::unique_ptr<Reader> start();
  // Stops listening and ends its thread (a request still waiting for the
  // window's answer waits at most kRootLimit).
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] const std::string& name() const;

  LRESULT return_raw_element_provider(HWND hwnd, uia::IRawElementProviderSimple* p) override;
  [[nodiscard]] bool listening() const override { return false; }
  HRESULT raise_automation_event(uia::IRawElementProviderSimple*, uia::EVENTID) override { return com::S_OK; }

  struct Impl;

 private:
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The tree of the window titled `title` in process `pid`, or why there is
// none: the reader's error, "no reader in process {pid}" when nothing
// listens, or the pipe's failure.
[[nodiscard]] std::expected<std::vector<TreeLine>, std::string> read_tree(std::int64_t pid, std::string_view title,
                                                                         std::chrono::milliseconds limit);

}  // namespace oslayer::uia_pipe
