#pragma once
// The compositor's per-window attributes, as a record: every call is logged
// (function, window, attribute, value) and answers from the back end's
// DisplaySettings (composition rate, accent colour).

#include "oslayer/win32/gdi.hpp"
#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

inline constexpr DWORD DWMWA_CLOAK = 13;
inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE = 33;
inline constexpr DWORD DWMWA_BORDER_COLOR = 34;
inline constexpr DWORD DWMWA_CAPTION_COLOR = 35;
inline constexpr DWORD DWMWA_TEXT_COLOR = 36;
inline constexpr DWORD DWMWA_SYSTEMBACKDROP_TYPE = 38;
inline constexpr DWORD DWMWA_COLOR_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD DWMWCP_ROUND = 2;
inline constexpr DWORD DWM_BB_ENABLE = 0x1;
inline constexpr DWORD DWM_BB_BLURREGION = 0x2;

struct UNSIGNED_RATIO {
  UINT uiNumerator = 0;
  UINT uiDenominator = 0;
};
// The timing record: its size field and the refresh rate; the rest of the
// 292 bytes is not filled here.
struct DWM_TIMING_INFO {
  UINT cbSize = 292;
  UNSIGNED_RATIO rateRefresh;
  BYTE reserved[280] = {};
};
static_assert(sizeof(DWM_TIMING_INFO) == 292);

struct MARGINS {
  int cxLeftWidth = 0;
  int cxRightWidth = 0;
  int cyTopHeight = 0;
  int cyBottomHeight = 0;
};

struct DWM_BLURBEHIND {
  DWORD dwFlags = 0;
  BOOL fEnable = FALSE;
  HRGN hRgnBlur = nullptr;
  BOOL fTransitionOnMaximized = FALSE;
};

inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

// Logged as {hwnd, attribute, value} for 4-byte values.
HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size);
// Null hwnd: the whole desktop. Fails when the settings carry no rate.
HRESULT DwmGetCompositionTimingInfo(HWND hwnd, DWM_TIMING_INFO* info);
HRESULT DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* margins);
HRESULT DwmEnableBlurBehindWindow(HWND hwnd, const DWM_BLURBEHIND* blur);
// 0xAARRGGBB; fails when the settings carry no accent.
HRESULT DwmGetColorizationColor(DWORD* colour, BOOL* opaque);

}  // namespace oslayer::win32
