#pragma once
// The compositor attributes of Welmo's window frames (dark title bar,
// rounded corners, backdrop material, border, caption and text colours),
// per-pixel transparency and the system's accessibility settings.

#include <cstdint>
#include <utility>

#include "oslayer/win32.hpp"

namespace welmo_platform::win32::chrome {

using oslayer::win32::DWORD;
using oslayer::win32::HWND;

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
