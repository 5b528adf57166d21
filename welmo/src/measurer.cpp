#include "welmo/measurer.hpp"

#include <array>
#include <limits>
#include <utility>

#include "oslayer/invariant.hpp"

namespace welmo::measurer {

bool TextGuard::try_exclusive() noexcept {
  if (count_ != 0) return false;
  count_ = kExclusive;
  return true;
}

bool TextGuard::try_shared() noexcept {
  // The largest count below the exclusive mark is full as well.
  if (count_ >= kExclusive - 1) return false;
  ++count_;
  return true;
}

void TextGuard::release_exclusive() noexcept {
  if (count_ == kExclusive) count_ = 0;
}

void TextGuard::release_shared() noexcept {
  if (count_ != 0 && count_ != kExclusive) --count_;
}

TextGuard::Exclusive::Exclusive(TextGuard& guard) : guard_(guard) {
  OSLAYER_INVARIANT(guard_.try_exclusive(), "text system taken while already held");
}

TextGuard::Exclusive::~Exclusive() { guard_.release_exclusive(); }

void SharedTextMeasurer::count_miss() noexcept {
  if (misses_ != std::numeric_limits<std::uint64_t>::max()) ++misses_;
}

welmo_layout::text_sizer::TextMetrics SharedTextMeasurer::measure(std::string_view text, welmo_layout::text_sizer::FontId font,
                                                      float size, bool wrap, float max_width) {
  if (!guard_.try_exclusive()) {
    count_miss();
    welmo_layout::text_sizer::TextMetrics m;
    m.height = size;
    m.ascent = 0.8f * size;
    return m;
  }
  const welmo_layout::text_sizer::TextMetrics m = text_.measure_text(text, font, size, wrap, max_width);
  guard_.release_exclusive();
  return m;
}

void SharedTextMeasurer::layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run,
                                        std::uint8_t align, std::vector<welmo_math::draw_cmd::DrawCmd>& out) {
  if (!guard_.try_exclusive()) {
    count_miss();
    return;
  }
  text_.layout_aligned(text, run, align, out);
  guard_.release_exclusive();
}

welmo_layout::text_sizer::AtlasSnapshot SharedTextMeasurer::mirror_atlas(std::vector<std::uint8_t>& mask,
                                                             std::vector<std::uint8_t>& colour) {
  if (!guard_.try_shared()) return {};
  const welmo_text::atlas::GlyphAtlas& atlas = std::as_const(text_).atlas();
  const auto mirror = [](const welmo_text::atlas::AtlasPlane& plane, std::vector<std::uint8_t>& buffer) {
    if (buffer.size() != plane.pixels.size() || !plane.dirty.empty()) buffer = plane.pixels;
    return std::uint32_t{plane.pixels.empty() ? 0u : 1u};
  };
  welmo_layout::text_sizer::AtlasSnapshot snap;
  snap.mask_present = mirror(atlas.mask(), mask);
  snap.mask_width = snap.mask_height = atlas.mask().side;
  snap.colour_present = mirror(atlas.colour(), colour);
  snap.colour_width = snap.colour_height = atlas.colour().side;
  guard_.release_shared();
  return snap;
}

welmo_platform::CursorIcon map_cursor_icon(std::uint8_t kind) noexcept {
  using welmo_platform::CursorIcon;
  static constexpr std::array<CursorIcon, 16> kIcons = {
      CursorIcon::Arrow,      CursorIcon::Hand,       CursorIcon::Text,      CursorIcon::ResizeWe,
      CursorIcon::ResizeNs,   CursorIcon::NotAllowed, CursorIcon::ResizeNwse, CursorIcon::Crosshair,
      CursorIcon::Grab,       CursorIcon::Grabbing,   CursorIcon::Move,      CursorIcon::ResizeNs,
      CursorIcon::ResizeWe,   CursorIcon::ResizeNwse, CursorIcon::ResizeNesw, CursorIcon::Hidden,
  };
  return kind < kIcons.size() ? kIcons[kind] : CursorIcon::Arrow;
}

}  // namespace welmo::measurer
