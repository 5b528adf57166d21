#include "welmo-platform/win32/chrome.hpp"

namespace welmo_platform::win32::chrome {

namespace ow = oslayer::win32;

FrameColours frame_colours(bool dark, std::uint8_t backdrop, bool high_contrast, DWORD accent) noexcept {
  if (backdrop > 3) backdrop = 0;
  FrameColours c;
  c.backdrop_type = static_cast<DWORD>(backdrop) + 1;
  const DWORD contrast_border = dark ? 0x00FFFFFF : 0x00000000;
  c.border = high_contrast ? contrast_border : accent;
  const DWORD plain_text = dark ? kDarkText : kLightText;
  if (backdrop == 0) {
    c.caption = dark ? kDarkCaption : kLightCaption;
    c.text = plain_text;
  } else {
    c.caption = kColourDefault;
    c.text = high_contrast ? plain_text : kColourDefault;
  }
  return c;
}

void apply_frame_attributes(HWND window, bool dark, std::uint8_t backdrop, bool custom_frame, bool high_contrast) {
  DWORD accent = kColourDefault;
  DWORD argb = 0;
  ow::BOOL opaque = ow::FALSE;
  if (ow::DwmGetColorizationColor(&argb, &opaque) == ow::S_OK)
    accent = ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
  const FrameColours c = frame_colours(dark, backdrop, high_contrast, accent);
  const auto set = [&](DWORD attribute, DWORD value) {
    (void)ow::DwmSetWindowAttribute(window, attribute, &value, sizeof(value));
  };
  set(ow::DWMWA_USE_IMMERSIVE_DARK_MODE, dark ? 1 : 0);
  set(ow::DWMWA_WINDOW_CORNER_PREFERENCE, ow::DWMWCP_ROUND);
  set(ow::DWMWA_SYSTEMBACKDROP_TYPE, c.backdrop_type);
  set(ow::DWMWA_BORDER_COLOR, c.border);
  set(ow::DWMWA_CAPTION_COLOR, c.caption);
  set(ow::DWMWA_TEXT_COLOR, c.text);
  if (custom_frame) {
    const ow::MARGINS margins{0, 0, 1, 0};
    (void)ow::DwmExtendFrameIntoClientArea(window, &margins);
  }
}

void enable_transparency(HWND window, bool transparent) {
  if (!transparent) return;
  ow::DWM_BLURBEHIND blur;
  blur.dwFlags = ow::DWM_BB_ENABLE | ow::DWM_BB_BLURREGION;
  blur.fEnable = ow::TRUE;
  blur.hRgnBlur = ow::CreateRectRgn(0, 0, -1, -1);
  blur.fTransitionOnMaximized = ow::FALSE;
  (void)ow::DwmEnableBlurBehindWindow(window, &blur);
  if (blur.hRgnBlur != nullptr) ow::DeleteObject(blur.hRgnBlur);
}

std::pair<bool, bool> read_accessibility_settings() {
  namespace modules = oslayer::modules;
  modules::HMODULE user32 = modules::GetModuleHandleW(u"user32.dll");
  using Fn = ow::BOOL (*)(ow::UINT, ow::UINT, void*, ow::UINT);
  auto* fn = user32 != nullptr ? reinterpret_cast<Fn>(modules::GetProcAddress(user32, "SystemParametersInfoW")) : nullptr;
  if (fn == nullptr) return {false, false};
  ow::HIGHCONTRASTW hc;
  hc.cbSize = sizeof(hc);
  const bool high_contrast =
      fn(ow::SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) != ow::FALSE && (hc.dwFlags & ow::HCF_HIGHCONTRASTON) != 0;
  ow::BOOL animation = ow::TRUE;
  const bool reduced_motion = fn(ow::SPI_GETCLIENTAREAANIMATION, 0, &animation, 0) != ow::FALSE && animation == ow::FALSE;
  return {high_contrast, reduced_motion};
}

}  // namespace welmo_platform::win32::chrome
