#pragma once
// Input as a display delivers it, turned into the message sequences Windows
// produces. Back ends call these when they translate native events; the
// FakeDisplay's injection helpers are thin wrappers. All run on the thread
// that owns the window.
//
//   pointer_move      no capture: WM_NCHITTEST, WM_SETCURSOR (sent), then
//                     WM_MOUSEMOVE (client) or WM_NCMOUSEMOVE (posted);
//                     with capture: WM_MOUSEMOVE to the capture window
//   pointer_button    the same hit test and cursor, then the button message;
//                     a second press of the same button within the
//                     double-click time and the SM_CXDOUBLECLK x
//                     SM_CYDOUBLECLK box becomes WM_xBUTTONDBLCLK when the
//                     class has CS_DBLCLKS
//   wheel             WM_MOUSEWHEEL / WM_MOUSEHWHEEL, screen coordinates
//   key               WM_KEYDOWN/UP, or WM_SYSKEYDOWN/UP while Alt is down
//                     (or for F10); TranslateMessage later posts `text`
//   capture_lost      another program took the mouse: WM_CAPTURECHANGED
//                     (lParam 0) to the capture window
//
// Positions are screen pixels.

#include <optional>
#include <string>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32::input {

enum class Button : std::uint8_t { Left, Right, Middle, X1, X2 };

void pointer_move(HWND hwnd, POINT screen);
void pointer_button(HWND hwnd, Button button, bool down, POINT screen);
void wheel(HWND hwnd, int delta, POINT screen, bool horizontal = false);

struct KeyStroke {
  UINT vk = 0;
  UINT scan = 0;
  bool extended = false;
  bool down = true;
  // The characters the press types; none asks the back end (key_text).
  std::optional<std::u16string> text;
};
void key(HWND hwnd, const KeyStroke& stroke);

void capture_lost();

// Posts a message into the window's queue as input from the display.
BOOL post_input(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace oslayer::win32::input
