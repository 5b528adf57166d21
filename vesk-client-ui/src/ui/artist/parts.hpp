#pragma once
// Small layout and badge pieces the artist page and its viewers share.

#include <cstdint>
#include <string_view>

#include "vesk-client-ui/ui/artist/viewers.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/label.hpp"

namespace vesk_client_ui::ui::artist {

// A row of natural size with `gap` between its items.
inline welmo_layout::style::LayoutStyle row_style(float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.gap = gap;
  return s;
}

// A plain badge of the given tone.
inline void badge(const ArtistView& view, std::string_view text, std::uint8_t tone) {
  (void)welmo_widgets::basic::badge(view.ctx, view.theme, text, static_cast<welmo_widgets::basic::Tone>(tone), 0, false,
                                    false, view.measurer);
}

}  // namespace vesk_client_ui::ui::artist
