// The input method: its strings, and where its composition window goes.

#include <algorithm>
#include <string>
#include <vector>

#include "oslayer/numeric.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

namespace ow = oslayer::win32;

std::optional<std::string> read_composition_string(HWND window, std::uint32_t kind) {
  ow::HIMC context = ow::ImmGetContext(window);
  if (context == nullptr) return std::nullopt;
  const ow::LONG bytes = ow::ImmGetCompositionStringW(context, kind, nullptr, 0);
  if (bytes <= 0) {
    (void)ow::ImmReleaseContext(window, context);
    return std::nullopt;
  }
  std::u16string units(static_cast<std::size_t>(bytes) / 2, u'\0');
  const ow::LONG read = ow::ImmGetCompositionStringW(context, kind, units.data(),
                                                     static_cast<ow::DWORD>(units.size() * sizeof(char16_t)));
  (void)ow::ImmReleaseContext(window, context);
  units.resize(read > 0 ? static_cast<std::size_t>(read) / 2 : 0);
  // Unpaired surrogates become U+FFFD.
  return oslayer::utf16::from_units(units);
}

void update_composition_window(HWND window, std::optional<std::array<float, 4>> area, float scale) {
  if (!area) return;
  ow::HIMC context = ow::ImmGetContext(window);
  if (context == nullptr) return;
  const float s = std::max(scale, 0.5f);
  const auto px = [s](float v) { return oslayer::numeric::sat_round<std::int32_t>(static_cast<double>(v) * s); };
  const std::int32_t x = px((*area)[0]);
  const std::int32_t y = px((*area)[1]);
  const std::int32_t width = std::max(px((*area)[2]), 1);
  const std::int32_t height = std::max(px((*area)[3]), 1);
  ow::COMPOSITIONFORM form;
  form.dwStyle = ow::CFS_POINT | ow::CFS_EXCLUDE;
  form.ptCurrentPos = ow::POINT{x, oslayer::numeric::sat_add(y, height)};
  form.rcArea = ow::RECT{x, y, oslayer::numeric::sat_add(x, width), oslayer::numeric::sat_add(y, height)};
  (void)ow::ImmSetCompositionWindow(context, &form);
  (void)ow::ImmReleaseContext(window, context);
}

}  // namespace welmo_platform::win32::seams
