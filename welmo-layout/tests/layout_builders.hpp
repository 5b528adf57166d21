#pragma once
// Small builders for the solve's tests: styles by mode and size, and a tree
// wrapper that appends and solves.
#include <cstdint>

#include "welmo-layout/tree.hpp"

namespace layout_test {

using namespace welmo_layout;

inline LayoutStyle boxed(LayoutMode mode, SizeSpec w, SizeSpec h) {
  LayoutStyle s;
  s.mode = mode;
  s.width = w;
  s.height = h;
  return s;
}

inline LayoutStyle px(float w, float h) { return boxed(LayoutMode::Row, SizeSpec::px(w), SizeSpec::px(h)); }

inline LayoutStyle row(float w, float h) { return boxed(LayoutMode::Row, SizeSpec::px(w), SizeSpec::px(h)); }
inline LayoutStyle column(float w, float h) {
  return boxed(LayoutMode::Column, SizeSpec::px(w), SizeSpec::px(h));
}
inline LayoutStyle stack(float w, float h) {
  return boxed(LayoutMode::Stack, SizeSpec::px(w), SizeSpec::px(h));
}
inline LayoutStyle grid(float w, float h) {
  return boxed(LayoutMode::Grid, SizeSpec::px(w), SizeSpec::px(h));
}

struct Tree {
  LayoutTree t = LayoutTree::with_capacity(64);

  std::uint32_t add(std::uint32_t parent, const LayoutStyle& s, float iw = 0, float ih = 0) {
    return t.append_node(parent, s, iw, ih);
  }
  void solve(float w = 1000, float h = 1000, float scale = 1, TextSizer* sizer = nullptr) {
    t.compute_layout(w, h, scale, sizer);
  }
  const Rect& r(std::uint32_t n) const { return t.rect[n]; }
};

}  // namespace layout_test
