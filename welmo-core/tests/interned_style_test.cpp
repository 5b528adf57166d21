// Leaves given an interned style build the frames that the same leaves
// given the style by value build: the same boxes, draw commands and damage,
// frame after frame, while styles switch, are rewritten after their append
// or pass between interned and by value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/style_table.hpp"
#include "welmo-layout/types.hpp"

namespace interned_style_test {

using welmo_core::context::Context;
using welmo_core::context::LeafOptions;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;

constexpr int kLeaves = 12;

// The leaves' styles: the last one is never interned.
LayoutStyle style_number(int k) {
  LayoutStyle s;
  switch (k) {
    case 0:
      s.padding = {2, 2, 2, 2};
      break;
    case 1:
      s.width = SizeSpec::px(120);
      s.padding = {6, 1, 6, 1};
      break;
    default:
      s.text_wrap = welmo_layout::style::TextWrap::Wrap;
      s.max_width = 60;
      break;
  }
  return s;
}

struct Frame {
  int styles[kLeaves] = {};  // style_number of each leaf
  int restyled = -1;         // a leaf whose padding is rewritten after its append
  bool by_value = false;     // every leaf by value in the handle screen too
};

void build(Context& ctx, const Frame& f, bool handles, welmo_layout::types::BuiltinTextSizer& sizer) {
  static const welmo_layout::style_table::StyleHandle kHandles[2] = {
      welmo_layout::style_table::intern(style_number(0)), welmo_layout::style_table::intern(style_number(1))};
  LayoutStyle panel;
  panel.mode = welmo_layout::style::LayoutMode::Column;
  panel.overflow_y = welmo_layout::style::Overflow::Scroll;
  panel.height = SizeSpec::px(200);
  ctx.begin_frame({}, 1.0f / 60.0f);
  ctx.begin_container({}, WidgetKind::Panel, panel, welmo_core::context::kInheritLayer);
  for (int i = 0; i < kLeaves; ++i) {
    LeafOptions o;
    o.kind = i % 3 == 0 ? WidgetKind::Button : WidgetKind::Label;
    o.interactive = o.kind == WidgetKind::Button ? 1 : 0;
    o.style = style_number(f.styles[i]);
    if (handles && !f.by_value && f.styles[i] < 2) {
      o.style_handle = kHandles[f.styles[i]];
      // Not read: the handle is the leaf's style.
      o.style = style_number(2);
    }
    const std::string text = "leaf number " + std::to_string(i);
    const auto r = ctx.add_leaf(text, text, o, sizer);
    if (i == f.restyled) {
      ctx.layout.styles.edit(r.node).padding = {20, 4, 20, 4};
      ctx.layout.mark_dirty(r.node);
    }
  }
  ctx.end_container();
  ctx.end_frame(nullptr);
}

template <class T>
bool same_bytes(const T* a, const T* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

TEST(InternedStyles, LeavesBuildTheFramesOfStylesByValue) {
  const auto all = [](int k) {
    Frame f;
    for (int& s : f.styles) s = k;
    return f;
  };
  const auto with = [](Frame f, int leaf, int k) {
    f.styles[leaf] = k;
    return f;
  };
  const auto restyled = [](Frame f, int leaf) {
    f.restyled = leaf;
    return f;
  };
  const auto by_value = [](Frame f) {
    f.by_value = true;
    return f;
  };
  const Frame plain = all(0);
  const std::vector<Frame> frames = {
      plain, plain, plain,
      with(plain, 4, 1), with(plain, 4, 1), plain,                // another handle, then back
      with(plain, 5, 2), plain, plain,                            // a style by value between
      restyled(plain, 3), plain, restyled(plain, 3), restyled(plain, 3), plain,  // rewritten in its slot
      by_value(plain), plain, by_value(with(plain, 7, 1)), with(plain, 7, 1), plain,
      all(1), all(1), all(2), plain,
  };
  welmo_layout::types::BuiltinTextSizer sizer;
  Context by_value_ctx = Context::make(640, 480, 1.0f);
  Context handle_ctx = Context::make(640, 480, 1.0f);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    build(by_value_ctx, frames[k], false, sizer);
    build(handle_ctx, frames[k], true, sizer);
    const std::string what = "frame " + std::to_string(k);
    const Context& a = handle_ctx;
    const Context& b = by_value_ctx;
    ASSERT_EQ(a.nodes.size(), b.nodes.size()) << what;
    ASSERT_EQ(a.layout.pixel_rect.size(), b.layout.pixel_rect.size()) << what;
    EXPECT_TRUE(same_bytes(a.layout.pixel_rect.data(), b.layout.pixel_rect.data(), a.layout.pixel_rect.size())) << what;
    for (std::size_t i = 0; i < a.layout.styles.size(); ++i) {
      EXPECT_TRUE(welmo_layout::tree::LayoutTree::same_style_fields(a.layout.styles[i], b.layout.styles[i]))
          << what << " node " << i;
    }
    ASSERT_EQ(a.display_list.size(), b.display_list.size()) << what;
    EXPECT_TRUE(same_bytes(a.display_list.data(), b.display_list.data(), a.display_list.size())) << what;
    EXPECT_EQ(a.stats.damage_rects, b.stats.damage_rects) << what;
    EXPECT_EQ(a.stats.dirty_nodes, b.stats.dirty_nodes) << what;
  }
}

}  // namespace interned_style_test
