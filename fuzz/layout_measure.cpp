// Font-free measuring on hostile input: texts of any bytes, floats of any bit
// pattern (NaN, infinities, extremes) in sizes, styles, offsets and scales.
// Besides not crashing, the ASCII fast path of contains_ignore_case must agree
// with the general lower-casing path, and the prepared needle with contains_ignore_case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <bit>
#include <string>
#include <string_view>

#include "welmo-layout/text_util.hpp"
#include "welmo-layout/tree.hpp"
#include "welmo-layout/types.hpp"
#include "fuzz_bytes.hpp"

namespace {

using namespace welmo_layout;

struct Reader : vesk_fuzz::FuzzBytes {
  float f32() {
    const std::uint32_t bits = u32();
    // Mostly small ordinary values, sometimes raw bit patterns.
    if ((bits & 3) != 0) return static_cast<float>(static_cast<std::int32_t>(bits >> 8) % 400);
    return std::bit_cast<float>(bits);
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string_view text() { return take(byte()); }
};

welmo_layout::style::SizeSpec spec(Reader& r) { return {static_cast<welmo_layout::style::SizeKind>(r.byte() % 10), r.f32()}; }

welmo_layout::style::LayoutStyle random_style(Reader& r) {
  welmo_layout::style::LayoutStyle s;
  s.width = spec(r);
  s.height = spec(r);
  s.flex_basis = spec(r);
  s.mode = static_cast<welmo_layout::style::LayoutMode>(r.byte() % 7);
  s.wrap = r.byte() & 1;
  s.padding = {r.f32(), r.f32(), r.f32(), r.f32()};
  s.margin = {r.f32(), r.f32(), r.f32(), r.f32()};
  s.min_width = r.f32();
  s.max_height = r.f32();
  s.gap = r.f32();
  if (r.byte() & 1) s.row_gap = r.f32();
  if (r.byte() & 1) s.aspect_ratio = r.f32();
  s.grid_columns = r.byte() % 5;
  s.grid_span.columns = r.byte() % 4;
  s.text_wrap = static_cast<welmo_layout::style::TextWrap>(r.byte() % 4);
  s.align_items = static_cast<welmo_layout::style::Align>(r.byte() % 7);
  s.align_self = static_cast<welmo_layout::style::Align>(r.byte() % 7);
  s.overlay = (r.byte() % 8) == 0;
  return s;
}

void check_text(std::string_view text, std::string_view pattern) {
  const bool fast = welmo_layout::text_util::contains_ignore_case(text, pattern);
  if (welmo_layout::text_util::IgnoreCaseNeedle(pattern).found_in(text) != fast) std::abort();
  const bool general = welmo_layout::text_util::to_lower_full(text).find(welmo_layout::text_util::to_lower_full(pattern)) != std::string::npos;
  bool ascii = true;
  for (char c : std::string(text) + std::string(pattern)) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii && fast != general) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  const std::string_view text = r.text();
  const std::string_view pattern = r.text();
  check_text(text, pattern);

  const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics(text, r.f32(), r.f32());
  if (m.line_count == 0) std::abort();

  welmo_layout::tree::LayoutTree tree = welmo_layout::tree::LayoutTree::with_capacity(16);
  const int nodes = 1 + r.byte() % 12;
  for (int i = 0; i < nodes; ++i) {
    const std::uint32_t parent = i == 0 ? welmo_layout::tree::kNone : static_cast<std::uint32_t>(r.byte() % i);
    const auto n = tree.append_node(parent, random_style(r), r.f32(), r.f32());
    tree.node_state[n].flags |= (r.byte() & 1) ? welmo_layout::tree::kWidthDependentHeight : 0;
    if (r.byte() & 1) tree.set_text(n, r.text(), r.byte() % 4, r.f32());
    tree.fill_derived_lists();
    tree.preferred_size[n] = {r.f32(), r.f32()};
    tree.set_scroll_offset(n, r.f32(), r.f32());
  }
  tree.begin_measure_pass();
  welmo_layout::types::BuiltinTextSizer builtin;
  const welmo_layout::measure::MeasureEnv env{{r.f32(), r.f32()}, (r.byte() & 1) ? &builtin : nullptr};
  for (std::uint32_t n = 0; n < tree.node_count(); ++n) {
    const float a = r.f32();
    const auto al = static_cast<welmo_layout::style::Align>(r.byte() % 7);
    (void)tree.measure_subtree(n, a, al, welmo_layout::measure::Axis::Height, r.byte(), env);
    (void)tree.measure_subtree(n, a, al, welmo_layout::measure::Axis::Width, r.byte() % 4, env);
    (void)tree.measure_wrapped_flow(n, a, 0, env);
    (void)tree.text_height_for_width(n, a, env.sizer);
    (void)welmo_layout::measure::apply_aspect_ratio({r.f32(), r.f32()}, tree.styles[n]);
    tree.set_rect(n, {r.f32(), r.f32(), r.f32(), r.f32()}, r.i64(), r.i64(), r.f32());
    (void)tree.content_rect(n);
  }
  return 0;
}
