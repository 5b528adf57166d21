/*
 * Builds the input of a layout test in two steps: style functions return a LayoutStyle with a mode
 * and a size, and Tree appends such styles as nodes, solves them and hands back the resulting
 * rects. Nodes are named by the index that add returns, which serves as the parent of later nodes
 * and as the key for reading a rect. Append the nodes first, then solve, then read.
 */
#pragma once
// Small builders for the solve's tests: styles by mode and size, and a tree
// wrapper that appends and solves.
#include <cstdint>

#include "welmo-layout/tree.hpp"

namespace layout_test {

using namespace welmo_layout;

// Sets just mode, width and height; other fields keep their LayoutStyle defaults, and a test may
// change them on the returned copy.
inline welmo_layout::style::LayoutStyle boxed(welmo_layout::style::LayoutMode mode, welmo_layout::style::SizeSpec w, welmo_layout::style::SizeSpec h) {
  welmo_layout::style::LayoutStyle s;
  s.mode = mode;
  s.width = w;
  s.height = h;
  return s;
}

inline welmo_layout::style::LayoutStyle px(float w, float h) { return boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(w), welmo_layout::style::SizeSpec::px(h)); }

inline welmo_layout::style::LayoutStyle row(float w, float h) { return boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(w), welmo_layout::style::SizeSpec::px(h)); }
inline welmo_layout::style::LayoutStyle column(float w, float h) {
  return boxed(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::px(w), welmo_layout::style::SizeSpec::px(h));
}
inline welmo_layout::style::LayoutStyle stack(float w, float h) {
  return boxed(welmo_layout::style::LayoutMode::Stack, welmo_layout::style::SizeSpec::px(w), welmo_layout::style::SizeSpec::px(h));
}
inline welmo_layout::style::LayoutStyle grid(float w, float h) {
  return boxed(welmo_layout::style::LayoutMode::Grid, welmo_layout::style::SizeSpec::px(w), welmo_layout::style::SizeSpec::px(h));
}

struct Tree {
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(64);

  std::uint32_t add(std::uint32_t parent, const welmo_layout::style::LayoutStyle& s, float iw = 0, float ih = 0) {
    return t.append_node(parent, s, iw, ih);
  }
  void solve(float w = 1000, float h = 1000, float scale = 1, welmo_layout::text_sizer::TextSizer* sizer = nullptr) {
    t.compute_layout(w, h, scale, sizer);
  }
  // Returns a reference into the tree's own list, so it must not outlive the Tree.
  const welmo_layout::units::Rect& r(std::uint32_t n) const { return t.rect[n]; }
};

}  // namespace layout_test
