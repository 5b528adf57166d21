// Taking the previous solve's boxes for a tree rebuilt exactly as it was.
// The Context rebuilds the tree every frame; on a steady screen the solve
// would compute the same boxes again. The rebuilt tree is compared with the
// one the last solve was given (styles as they are appended, while at hand,
// or known equal from the interned style their slot was written from; the
// small per-node lists before the solve), and when everything matches,
// bit for bit (a -0.0 against a 0.0 counts as a change), the last output is
// swapped in instead of computed.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "welmo-layout/tree.hpp"

namespace welmo_layout::tree {

namespace {

bool bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool bits(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || bits(*a, *b));
}

bool bits(const style::SizeSpec& a, const style::SizeSpec& b) { return a.kind == b.kind && bits(a.value, b.value); }

bool bits(const style::Edges& a, const style::Edges& b) {
  return bits(a.left, b.left) && bits(a.top, b.top) && bits(a.right, b.right) && bits(a.bottom, b.bottom);
}

bool bits(const std::optional<style::OverlayAlign>& a, const std::optional<style::OverlayAlign>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return bits(a->offset_x, b->offset_x) && bits(a->offset_y, b->offset_y) &&
         bits(a->fraction_x, b->fraction_x) && bits(a->fraction_y, b->fraction_y);
}

// Field by field: optionals leave their payload bytes undefined when empty.
// A field added to the style must be added here too.
static_assert(sizeof(style::LayoutStyle) == 212, "compare every LayoutStyle field in same_style");
bool same_style(const style::LayoutStyle& a, const style::LayoutStyle& b) {
  return bits(a.width, b.width) && bits(a.height, b.height) && bits(a.padding, b.padding) &&
         bits(a.margin, b.margin) && a.mode == b.mode && a.text_wrap == b.text_wrap &&
         bits(a.flex_basis, b.flex_basis) && bits(a.inset_top, b.inset_top) &&
         bits(a.inset_right, b.inset_right) && bits(a.inset_bottom, b.inset_bottom) &&
         bits(a.inset_left, b.inset_left) && bits(a.overlay_align, b.overlay_align) &&
         bits(a.row_gap, b.row_gap) && bits(a.column_gap, b.column_gap) &&
         bits(a.aspect_ratio, b.aspect_ratio) && a.grid_columns == b.grid_columns &&
         bits(a.min_width, b.min_width) && bits(a.min_height, b.min_height) &&
         bits(a.max_width, b.max_width) && bits(a.max_height, b.max_height) && bits(a.gap, b.gap) &&
         bits(a.flex_grow, b.flex_grow) && bits(a.flex_shrink, b.flex_shrink) &&
         bits(a.grid_row_weight, b.grid_row_weight) && bits(a.grid_auto_min, b.grid_auto_min) &&
         bits(a.overlay_margin, b.overlay_margin) && a.order == b.order &&
         a.grid_span.columns == b.grid_span.columns && a.grid_span.rows == b.grid_span.rows &&
         a.grid_min_columns == b.grid_min_columns && a.grid_column_start == b.grid_column_start &&
         a.grid_row_start == b.grid_row_start && a.wrap == b.wrap && a.rtl == b.rtl &&
         a.subgrid == b.subgrid && a.scroll_x == b.scroll_x && a.scroll_y == b.scroll_y &&
         a.overlay == b.overlay && a.overlay_clamp == b.overlay_clamp && a.overlay_flip == b.overlay_flip &&
         a.grid_auto_repeat == b.grid_auto_repeat && a.grid_flow == b.grid_flow && a.position == b.position &&
         a.overflow_x == b.overflow_x && a.overflow_y == b.overflow_y && a.align_items == b.align_items &&
         a.align_self == b.align_self && a.justify_self == b.justify_self &&
         a.align_content == b.align_content && a.justify_content == b.justify_content;
}

bool same_record(const ContentRecord& a, const ContentRecord& b) {
  const auto metrics = [](const text_sizer::TextMetrics& x, const text_sizer::TextMetrics& y) {
    return bits(x.width, y.width) && bits(x.height, y.height) && bits(x.ascent, y.ascent) &&
           bits(x.descent, y.descent) && bits(x.cap_height, y.cap_height) && x.line_count == y.line_count;
  };
  return a.kind == b.kind && a.text_offset == b.text_offset && a.text_length == b.text_length &&
         a.font == b.font && bits(a.font_size, b.font_size) && bits(a.measured_size.width, b.measured_size.width) &&
         bits(a.measured_size.height, b.measured_size.height) && bits(a.baseline, b.baseline) &&
         bits(a.wrap_width, b.wrap_width) && metrics(a.wrapped, b.wrapped) &&
         a.first_column_track == b.first_column_track && a.column_track_count == b.column_track_count &&
         a.first_row_track == b.first_row_track && a.row_track_count == b.row_track_count &&
         a.shared_float_offset == b.shared_float_offset && a.shared_float_count == b.shared_float_count;
}

bool same_element(const std::optional<units::Vec2>& a, const std::optional<units::Vec2>& b) {
  return a.has_value() == b.has_value() && (!a || (bits(a->x, b->x) && bits(a->y, b->y)));
}

bool same_element(const ContentRecord& a, const ContentRecord& b) { return same_record(a, b); }

// Bytes first; records with padding or optionals whose bytes differ are
// compared again field by field.
template <class List>
bool same_list(const List& a, const List& b) {
  using T = std::remove_cvref_t<decltype(*a.data())>;
  static_assert(std::is_trivially_copyable_v<T>);
  if (a.size() != b.size()) return false;
  if (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0) return true;
  if constexpr (std::is_same_v<T, std::optional<units::Vec2>> || std::is_same_v<T, ContentRecord>) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_element(a[i], b[i])) return false;
    }
    return true;
  } else {
    return false;
  }
}

static_assert(sizeof(units::Size) == 8 && sizeof(units::Vec2) == 8 && sizeof(units::Rect) == 16 && sizeof(style::GridTrack) == 12 &&
                  sizeof(NodeState) == 12,
              "byte-compared records without padding");

// Calls f on each pair of same-named child link lists of a and b (the
// live tree or a kept set), which fill_links derives from the parents.
template <class A, class B, class F>
void zip_links(A& a, B& b, F&& f) {
  f(a.first_child, b.first_child);
  f(a.last_child, b.last_child);
  f(a.next_sibling, b.next_sibling);
  f(a.child_count, b.child_count);
}

// The same for the lists the solve leaves as they were given...
template <class A, class B, class F>
void zip_given_lists(A& a, B& b, F&& f) {
  f(a.parent, b.parent);
  zip_links(a, b, f);
  f(a.intrinsic_size, b.intrinsic_size);
  f(a.grid_tracks, b.grid_tracks);
  f(a.text_bytes, b.text_bytes);
}

// ...and those it writes.
template <class A, class B, class F>
void zip_solved_lists(A& a, B& b, F&& f) {
  f(a.preferred_size, b.preferred_size);
  f(a.content_size, b.content_size);
  f(a.scroll_offset, b.scroll_offset);
  f(a.rect, b.rect);
  f(a.unscrolled_rect, b.unscrolled_rect);
  f(a.pixel_rect, b.pixel_rect);
  f(a.min_content_size, b.min_content_size);
  f(a.node_state, b.node_state);
  f(a.scroll_offset_fixed, b.scroll_offset_fixed);
  f(a.content_records, b.content_records);
  f(a.shared_floats, b.shared_floats);
  f(a.sticky_nodes, b.sticky_nodes);
}

// Whether a derived list of n nodes and its kept input copy agree once both
// are filled: each holds records for its first size() nodes and the
// append's records after them. `tail(records, from, to)` says whether
// records [from, to) are those the append gave. Nothing is filled: a
// reused solve swaps the output's lists in.
template <class List, class Tail>
bool same_derived_list(const List& live, const List& in, std::size_t n, Tail&& tail) {
  using T = std::remove_cvref_t<decltype(*live.data())>;
  const std::size_t a = live.size();
  const std::size_t b = in.size();
  if (a > n || b > n) return false;
  const std::size_t both = std::min(a, b);
  if (both != 0 && std::memcmp(live.data(), in.data(), both * sizeof(T)) != 0) {
    if constexpr (std::is_same_v<T, std::optional<units::Vec2>>) {
      for (std::size_t i = 0; i < both; ++i) {
        if (!same_element(live[i], in[i])) return false;
      }
    } else {
      return false;
    }
  }
  if (a > b) return tail(live.data(), b, a);
  if (b > a) return tail(in.data(), a, b);
  return true;
}

// Whether records [from, n) are all zero bits (0.0f is); compared with a
// block of zeros, as the other lists are compared, by memcmp.
template <class T>
bool zero_records(const T* records, std::size_t from, std::size_t n) {
  static constexpr unsigned char kZeros[1024] = {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(records + from);
  std::size_t left = (n - from) * sizeof(T);
  while (left > 0) {
    const std::size_t step = std::min(left, sizeof kZeros);
    if (std::memcmp(bytes, kZeros, step) != 0) return false;
    bytes += step;
    left -= step;
  }
  return true;
}

// Process-wide, so that no two trees (a tree replaced by a new one, say)
// give one name to different solves.
std::uint64_t next_solve_serial() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The kept lists' slots come with them: the live tree learns its room again.
const auto swap_lists = [](auto& live, auto& kept) { live.swap(kept); };

}  // namespace

bool LayoutTree::marked_styles_match() noexcept {
  const Retained& r = retained_;
  std::sort(marked_.begin(), marked_.end());
  marked_.erase(std::unique(marked_.begin(), marked_.end()), marked_.end());
  // Both lists ascend: one walk. A node marked now but not in the solved
  // frame has lost the style its slot held then, so nothing tells whether
  // it changed.
  std::size_t k = 0;
  for (const std::uint32_t node : marked_) {
    while (k < r.marked.size() && r.marked[k] < node) ++k;
    if (k == r.marked.size() || r.marked[k] != node) return false;
    if (!same_style(styles[node], r.marked_styles[k])) return false;
  }
  return std::includes(marked_.begin(), marked_.end(), restyle_pending_.begin(), restyle_pending_.end());
}

bool LayoutTree::restyled_in_solve(std::uint32_t node) const noexcept {
  const std::vector<std::uint32_t>& m = retained_.marked;
  return std::binary_search(m.begin(), m.end(), node);
}

bool LayoutTree::reuse_previous_solve(measure::Viewport viewport, float scale, const text_sizer::TextSizer* sizer) noexcept {
  Retained& r = retained_;
  // The last solve's entry scale is this solve's: last_scale only decides
  // whether unchanged boxes are snapped again, which gives the same pixels.
  if (!r.valid || !r.tracking || r.sizer != sizer || !bits(r.scale, scale) ||
      !bits(r.entry_last_scale, last_scale) || !bits(r.viewport.width, viewport.width) ||
      !bits(r.viewport.height, viewport.height)) {
    return false;
  }
  if ((!marked_.empty() || !restyle_pending_.empty()) && !marked_styles_match()) return false;
  // Styles were compared as they were appended; everything else the tree
  // was given is compared here. The boxes are not: set_rect ends tracking.
  const Lists& in = r.input;
  if (!r.touched && r.input_untouched) {
    // Both trees were built by appends alone. With the same parent and
    // intrinsic size node for node, the structure lists follow from the
    // parents and every other per-node list holds the append's values (the
    // sizes, or constants), so those need not be read, nor even filled:
    // the derived lists are the output's once swapped. The shared lists
    // are empty unless a solve left something in them.
    const bool same = same_list(parent, in.parent) && same_list(intrinsic_size, in.intrinsic_size) &&
                      same_list(text_bytes, in.text_bytes) && same_list(content_records, in.content_records) &&
                      same_list(grid_tracks, in.grid_tracks) && same_list(shared_floats, in.shared_floats) &&
                      same_list(sticky_nodes, in.sticky_nodes);
    if (!same) return false;
    zip_solved_lists(*this, r.output, swap_lists);
    take_input_links(/*same_parents=*/true);
    room_.nodes = 0;
    return true;
  }
  // The lists a changed frame most often differs in come first: a new label
  // text fails the compare before the structure lists are read.
  // The derived lists are compared as filled, without filling them. The
  // child links follow from the parents (see take_input_links).
  const std::size_t n = parent.size();
  const auto appended_sizes = [&](const units::Size* v, std::size_t from, std::size_t to) {
    return std::memcmp(v + from, intrinsic_size.data() + from, (to - from) * sizeof(units::Size)) == 0;
  };
  const auto zeros = [](const auto* v, std::size_t from, std::size_t to) { return zero_records(v, from, to); };
  const auto no_anchors = [](const std::optional<units::Vec2>* v, std::size_t from, std::size_t to) {
    bool any = false;
    for (std::size_t i = from; i < to; ++i) any |= v[i].has_value();
    return !any;
  };
  const bool same =
      same_list(text_bytes, in.text_bytes) && same_list(content_records, in.content_records) &&
      same_list(intrinsic_size, in.intrinsic_size) &&
      same_list(parent, in.parent) && same_derived_list(preferred_size, in.preferred_size, n, appended_sizes) &&
      same_derived_list(content_size, in.content_size, n, appended_sizes) &&
      same_derived_list(min_content_size, in.min_content_size, n, appended_sizes) &&
      same_derived_list(scroll_offset, in.scroll_offset, n, zeros) &&
      same_derived_list(scroll_offset_fixed, in.scroll_offset_fixed, n, zeros) &&
      same_list(node_state, in.node_state) && same_derived_list(anchor, in.anchor, n, no_anchors) &&
      same_list(grid_tracks, in.grid_tracks) &&
      same_list(shared_floats, in.shared_floats) && same_list(sticky_nodes, in.sticky_nodes) &&
      rect.size() <= n && in.rect.size() == n && unscrolled_rect.size() <= n && in.unscrolled_rect.size() == n &&
      pixel_rect.size() <= n && in.pixel_rect.size() == n;
  if (!same) return false;
  // The given lists are the input's already.
  zip_solved_lists(*this, r.output, swap_lists);
  take_input_links(/*same_parents=*/true);
  room_.nodes = 0;
  return true;
}

void LayoutTree::take_input_links(bool same_parents) noexcept {
  // Nothing but fill_links writes the child links, from the parents of
  // their own set, and the sets trade links only where their parents are
  // equal: the input's links, when filled for all its nodes, follow from
  // its parents, and with the same parents they are this tree's. They go
  // back to the input when the tree is cleared. Anything else is linked
  // here.
  Lists& in = retained_.input;
  const std::size_t n = parent.size();
  if (first_child.size() != n && in.first_child.size() == n && in.last_child.size() == n &&
      in.next_sibling.size() == n && in.child_count.size() == n && in.parent.size() == n &&
      (same_parents || same_list(parent, in.parent))) {
    zip_links(*this, in, swap_lists);
  }
  fill_links();
}

bool LayoutTree::same_style_fields(const style::LayoutStyle& a, const style::LayoutStyle& b) noexcept {
  return same_style(a, b);
}

void LayoutTree::record_solve_input(measure::Viewport viewport, float scale, const text_sizer::TextSizer* sizer) noexcept {
  Retained& r = retained_;
  // Only the lists the solve writes are copied: the others are taken over
  // when the tree is cleared. Assigning into kept storage reuses its
  // capacity, so nothing is allocated once the lists have grown.
  // The boxes are compared by count only (set_rect ends tracking), so their
  // contents are not copied. The other derived lists are copied as far as
  // they were filled before the solve: past that they hold the append's
  // records, which the compare derives again.
  zip_solved_lists(*this, r.input, [](const auto& live, auto& kept) {
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(live)>, NodeList<units::Rect>>) {
      kept.assign(live.begin(), live.end());
    }
  });
  // A tree of the same shape (a changed label, say) links as the last did.
  take_input_links(/*same_parents=*/false);
  fill_derived_lists();
  zip_solved_lists(*this, r.input, [](const auto& live, auto& kept) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(live)>, NodeList<units::Rect>>) {
      kept.resize(live.size());
    }
  });
  std::sort(marked_.begin(), marked_.end());
  marked_.erase(std::unique(marked_.begin(), marked_.end()), marked_.end());
  r.marked.assign(marked_.begin(), marked_.end());
  r.marked_styles.clear();
  for (const std::uint32_t node : marked_) r.marked_styles.push_back(styles[node]);
  r.viewport = viewport;
  r.scale = scale;
  r.entry_last_scale = last_scale;
  r.sizer = sizer;
  r.serial = next_solve_serial();
  r.valid = true;
  r.input_untouched = !r.touched;
  // The kept output is an older solve's until the tree is next cleared: no
  // reuse before then.
  r.tracking = false;
}

void LayoutTree::keep_solve_output() noexcept {
  Retained& r = retained_;
  if (r.solved) {
    zip_solved_lists(*this, r.output, swap_lists);
    // Left as the solve was given them, they are its input.
    zip_given_lists(*this, r.input, swap_lists);
    // So are the anchors, once filled. A solve taken whole from the last one
    // leaves them unfilled, and the input's stand for them: equal, as the
    // reuse found, or all none, as appends alone leave them.
    if (anchor.size() == parent.size()) anchor.swap(r.input.anchor);
    room_.nodes = 0;
  } else {
    r.valid = false;
  }
  r.solved = false;
  r.tracking = r.valid;
  r.touched = false;
}

}  // namespace welmo_layout::tree
