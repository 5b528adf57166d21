#pragma once
// The look of Welmo's windows: icons from the application's RGBA image, the
// cursors Welmo draws itself, the compositor attributes of the frame (dark
// title bar, rounded corners, backdrop material, border, caption and text
// colours), per-pixel transparency, the classic menu bar and the system's
// accessibility settings.

#include <cstdint>
#include <utility>
#include <vector>

#include "oslayer/win32.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::win32::chrome {

using oslayer::win32::DWORD;
using oslayer::win32::HCURSOR;
using oslayer::win32::HICON;
using oslayer::win32::HMENU;
using oslayer::win32::HWND;

// An icon of the requested size (each side clamped to 16..256), scaled
// bilinearly from straight RGBA rows. None for an empty image, a buffer
// shorter than width x height x 4, or a failed DIB or icon.
[[nodiscard]] HICON icon_from_rgba(const welmo_platform::IconPixels& image, int width, int height);

// The four cursors drawn here, 24 x 24.
enum class DrawnCursor : std::uint8_t { OpenHand = 0, ClosedHand = 1, ZoomIn = 2, ZoomOut = 3 };
inline constexpr int kDrawnCursorSize = 24;
inline constexpr std::uint32_t kCursorDark = 0xFF18181B;   // ARGB
inline constexpr std::uint32_t kCursorWhite = 0xFFFFFFFF;  // ARGB
// A new cursor of the kind; the system hand cursor when one cannot be made.
[[nodiscard]] HCURSOR make_drawn_cursor(DrawnCursor kind);

// The menu bar of a description: none when it is empty or CreateMenu fails.
[[nodiscard]] HMENU build_menu_bar(const std::vector<welmo_platform::window_handler::MenuItem>& items);
void append_menu_items(HMENU menu, const std::vector<welmo_platform::window_handler::MenuItem>& items);

inline constexpr DWORD kColourDefault = 0xFFFFFFFF;
inline constexpr DWORD kDarkCaption = 0x001E1917;
inline constexpr DWORD kLightCaption = 0x00F6F4F2;
inline constexpr DWORD kDarkText = 0x00F4F4F5;
inline constexpr DWORD kLightText = 0x0018181B;

// The values apply_frame_attributes sets, COLORREFs (0x00BBGGRR).
struct FrameColours {
  DWORD backdrop_type = 1;
  DWORD border = kColourDefault;
  DWORD caption = kColourDefault;
  DWORD text = kColourDefault;
  friend bool operator==(const FrameColours&, const FrameColours&) = default;
};

// `accent` is the COLORREF of the system accent (kColourDefault when
// unknown); a backdrop above 3 reads as none.
[[nodiscard]] FrameColours frame_colours(bool dark, std::uint8_t backdrop, bool high_contrast, DWORD accent) noexcept;

// Sets dark mode, rounded corners, backdrop, border, caption and text
// colours in that order; a custom frame also extends the frame one pixel
// into the client area. Failures are ignored.
void apply_frame_attributes(HWND window, bool dark, std::uint8_t backdrop, bool custom_frame, bool high_contrast);

// Blur-behind with an empty region, so the window's alpha shows through.
void enable_transparency(HWND window, bool transparent);

// (high contrast, reduced motion); both false without SystemParametersInfoW.
[[nodiscard]] std::pair<bool, bool> read_accessibility_settings();

}  // namespace welmo_platform::win32::chrome
