#pragma once
// Records the frame start and the input-handling operations share with the
// rest of the Context: the requests a frame hands to the platform after it
// ends, and the in-app drag record that Escape or a lost window focus
// cancels.

#include <array>
#include <cstdint>
#include <string>

#include "welmo-core/id.hpp"

namespace welmo_core::frame_start {

// Request kinds, the tag byte of a request.
inline constexpr std::uint8_t kRequestMinimize = 0;
inline constexpr std::uint8_t kRequestMaximize = 1;
inline constexpr std::uint8_t kRequestRestore = 2;
inline constexpr std::uint8_t kRequestClose = 3;             // as if the user closed the window
inline constexpr std::uint8_t kRequestQuit = 4;              // the message loop ends
inline constexpr std::uint8_t kRequestBeginDrag = 5;         // a caption drag starts at the cursor
inline constexpr std::uint8_t kRequestMaximizeButtonRect = 6;  // present; values x, y, w, h (logical)
inline constexpr std::uint8_t kRequestSetTitle = 7;          // text
inline constexpr std::uint8_t kRequestSetInnerSize = 8;      // values w, h (logical)
inline constexpr std::uint8_t kRequestSetOuterPosition = 9;  // values x, y (logical)
inline constexpr std::uint8_t kRequestAlwaysOnTop = 10;      // arg on
inline constexpr std::uint8_t kRequestPointerLock = 11;      // arg 1 lock, 0 release
inline constexpr std::uint8_t kRequestOpenUrl = 12;          // text
inline constexpr std::uint8_t kRequestShowKeyboard = 13;     // arg, arg2: input kind and mode
inline constexpr std::uint8_t kRequestHideKeyboard = 14;
inline constexpr std::uint8_t kRequestDarkMode = 15;         // arg dark
inline constexpr std::uint8_t kRequestBackdrop = 16;         // arg backdrop kind (above 3 means 0)

// The window's backdrop material. Request 16 carries it as its byte; the
// platform layer maps it to the system's backdrop types, and the run options
// pick the start value.
enum class Backdrop : std::uint8_t { None = 0, Mica = 1, Acrylic = 2, Tabbed = 3 };

// A request to the window, tag byte first, then a small value byte (and a
// second one), then the payload of the kinds that carry numbers or text.
struct PlatformRequest {
  std::uint8_t kind = 0;
  std::uint8_t arg = 0;
  std::uint8_t arg2 = 0;
  std::uint32_t present = 0;
  std::array<float, 4> values{};
  std::string text;

  static PlatformRequest make(std::uint8_t kind, std::uint8_t arg = 0, std::uint8_t arg2 = 0) {
    PlatformRequest r;
    r.kind = kind;
    r.arg = arg;
    r.arg2 = arg2;
    return r;
  }
};

// What code inside a frame (widgets, the developer tools) asks of the
// runner; applied in order after the application's frame.
struct RunnerCommand {
  enum class Kind : std::uint8_t { LogLine = 0, SetThemeVariant = 1, SetSoftwareRendering = 2, FullRedraw = 3,
                                   CloseViewport = 4 };
  Kind kind = Kind::FullRedraw;
  std::string text;    // LogLine
  double value = 0.0;  // LogLine
  std::uint8_t level = 0;  // LogLine
  std::uint8_t variant = 0;  // SetThemeVariant; above 3 reads as 0
  bool flag = false;         // SetSoftwareRendering
};

// Creates, updates or closes one secondary viewport window; applied in
// order after the frame's requests. A viewport id of 0 names no viewport and
// the command is ignored; a parent id of 0 (or one without a window) leaves
// the main window as the owner.
struct WindowCommand {
  std::string title;
  std::uint64_t viewport = 0;
  std::uint64_t parent = 0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::uint8_t decorated = 0;
  std::uint8_t transparent = 0;
  std::uint8_t always_on_top = 0;
  std::uint8_t take_focus = 0;
  std::uint8_t close = 0;
};

// What a list widget drags inside the window: the widget it came from, a
// text (usually the dragged item's label), a 64-bit value and a kind tag the
// receiving widget checks.
struct DragPayload {
  id::WidgetId source_id = 0;
  std::string text;
  std::uint64_t value = 0;
  std::uint32_t kind = 0;
};

}  // namespace welmo_core::frame_start
