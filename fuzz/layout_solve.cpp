// The full layout solve on hostile trees: any mode, size kind, alignment and
// position, grids with templates, explicit lines and automatic repetition,
// overlays with anchors, sticky nodes and scroll offsets, with floats of any
// bit pattern. Besides not crashing, every pixel rect must be finite with no
// negative extent, and a second solve with every node dirty must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "welmo-layout/tree.hpp"
#include "welmo-layout/types.hpp"
#include "fuzz_bytes.hpp"

namespace {

using namespace welmo_layout;

struct Reader : vesk_fuzz::FuzzBytes {
  float f32() {
    const std::uint32_t bits = u32();
    // Mostly ordinary sizes, sometimes raw bit patterns (NaN, infinities).
    if ((bits & 3) != 0) return static_cast<float>(static_cast<std::int32_t>(bits >> 8) % 600);
    return std::bit_cast<float>(bits);
  }
  std::optional<float> maybe() {
    if ((byte() & 3) != 0) return std::nullopt;
    return f32();
  }
  std::string_view text() { return take(byte() % 48); }
};

welmo_layout::style::SizeSpec spec(Reader& r) { return {static_cast<welmo_layout::style::SizeKind>(r.byte() % 10), r.f32()}; }

welmo_layout::style::LayoutStyle random_style(Reader& r) {
  welmo_layout::style::LayoutStyle s;
  s.width = spec(r);
  s.height = spec(r);
  if (r.byte() & 1) s.flex_basis = spec(r);
  s.mode = static_cast<welmo_layout::style::LayoutMode>(r.byte() % 7);
  const std::uint8_t flags = r.byte();
  s.wrap = flags & 1;
  s.rtl = (flags >> 1) & 1;
  s.scroll_x = (flags >> 2) & 1;
  s.scroll_y = (flags >> 3) & 1;
  s.overlay = (flags >> 4) == 0;
  s.overlay_flip = (flags >> 5) & 1;
  s.overlay_clamp = (flags >> 6) & 1;
  s.subgrid = (flags >> 7) & 1;
  s.padding = {r.f32(), r.f32(), r.f32(), r.f32()};
  s.margin = {r.f32(), r.f32(), r.f32(), r.f32()};
  s.min_width = r.f32();
  s.min_height = r.f32();
  s.max_width = r.f32();
  s.max_height = r.f32();
  s.gap = r.f32();
  s.row_gap = r.maybe();
  s.column_gap = r.maybe();
  s.aspect_ratio = r.maybe();
  s.flex_grow = r.f32();
  s.flex_shrink = r.f32();
  s.order = static_cast<std::int8_t>(r.byte());
  s.position = static_cast<welmo_layout::style::Position>(r.byte() % 5);
  s.inset_top = r.maybe();
  s.inset_left = r.maybe();
  s.inset_bottom = r.maybe();
  s.inset_right = r.maybe();
  if ((r.byte() & 3) == 0) s.overlay_align = welmo_layout::style::OverlayAlign{r.f32(), r.f32(), r.f32(), r.f32()};
  s.overlay_margin = r.f32();
  s.overflow_x = static_cast<welmo_layout::style::Overflow>(r.byte() % 4);
  s.overflow_y = static_cast<welmo_layout::style::Overflow>(r.byte() % 4);
  s.grid_columns = r.byte() % 6;
  s.grid_min_columns = r.byte() % 4;
  s.grid_span = {static_cast<std::uint16_t>(r.byte() % 5), static_cast<std::uint16_t>(r.byte() % 4)};
  s.grid_column_start = static_cast<std::int16_t>(r.byte() % 8) - 2;
  s.grid_row_start = static_cast<std::int16_t>(r.byte() % 8) - 2;
  s.grid_flow = static_cast<welmo_layout::style::GridFlow>(r.byte() % 4);
  s.grid_auto_repeat = r.byte() % 3;
  s.grid_auto_min = r.f32();
  s.grid_row_weight = r.f32();
  s.text_wrap = static_cast<welmo_layout::style::TextWrap>(r.byte() % 4);
  s.align_items = static_cast<welmo_layout::style::Align>(r.byte() % 7);
  s.align_self = static_cast<welmo_layout::style::Align>(r.byte() % 7);
  s.justify_self = static_cast<welmo_layout::style::Align>(r.byte() % 7);
  s.justify_content = static_cast<welmo_layout::style::Distribution>(r.byte() % 7);
  s.align_content = static_cast<welmo_layout::style::Distribution>(r.byte() % 7);
  return s;
}

void check_pixels(const welmo_layout::tree::LayoutTree& t) {
  for (const welmo_layout::units::Rect& p : t.pixel_rect) {
    const float v[] = {p.x, p.y, p.width, p.height};
    for (float f : v) {
      if (!std::isfinite(f)) std::abort();
    }
    if (p.width < 0 || p.height < 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  welmo_layout::tree::LayoutTree tree = welmo_layout::tree::LayoutTree::with_capacity(8);
  const int nodes = 1 + r.byte() % 24;
  for (int i = 0; i < nodes; ++i) {
    const std::uint32_t parent = i == 0 ? welmo_layout::tree::kNone : static_cast<std::uint32_t>(r.byte() % (i + 1));
    const auto n = tree.append_node(parent == static_cast<std::uint32_t>(i) ? welmo_layout::tree::kNone : parent,
                                    random_style(r), r.f32(), r.f32());
    const std::uint8_t extra = r.byte();
    if (extra & 1) tree.set_text(n, r.text(), r.byte() % 4, r.f32());
    if (extra & 2) tree.set_scroll_offset(n, r.f32(), r.f32());
    if (extra & 4) tree.set_anchor(n, r.f32(), r.f32());
    if (extra & 8) {
      welmo_layout::style::GridTrack tracks[6];
      const std::size_t columns = r.byte() % 4;
      const std::size_t rows = r.byte() % 3;
      for (std::size_t k = 0; k < columns + rows; ++k) tracks[k] = {r.byte() % 5u, r.f32(), r.f32()};
      tree.set_grid_template(n, std::span<const welmo_layout::style::GridTrack>(tracks, columns),
                             std::span<const welmo_layout::style::GridTrack>(tracks + columns, rows));
    }
  }
  welmo_layout::types::BuiltinTextSizer builtin;
  welmo_layout::text_sizer::TextSizer* sizer = (r.byte() & 1) ? &builtin : nullptr;
  const float w = r.f32();
  const float h = r.f32();
  const float scale = r.f32();
  tree.compute_layout(w, h, scale, sizer);
  check_pixels(tree);

  // A second solve of the same frame must not change a finite box. Text
  // records keep their last wrapped ascent, which a rebuilt frame would not.
  const std::vector<welmo_layout::units::Rect> first(tree.rect.begin(), tree.rect.end());
  for (welmo_layout::tree::NodeState& st : tree.node_state) st.flags |= welmo_layout::tree::kLayoutDirty;
  for (welmo_layout::tree::ContentRecord& rec : tree.content_records) rec.baseline = 0;
  tree.compute_layout(w, h, scale, sizer);
  check_pixels(tree);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const welmo_layout::units::Rect& a = first[i];
    const welmo_layout::units::Rect& b = tree.rect[i];
    const bool finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.width) &&
                        std::isfinite(a.height);
    if (finite && std::memcmp(&a, &b, sizeof(welmo_layout::units::Rect)) != 0) std::abort();
  }
  return 0;
}
