// The previous-frame node table: one NodeRect per node of the finished
// frame, in node order, with an id index. Widgets of the next frame decide
// hover, clicks and focus against it, because their own layout does not exist
// yet when they run. Idle frames keep the table as it is.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "oslayer/invariant.hpp"
#include "prefetch.hpp"
#include "welmo-core/context.hpp"

namespace welmo_core::context {
namespace {

using welmo_layout::tree::LayoutTree;

Box to_box(const welmo_layout::units::Rect& r) { return {r.x, r.y, r.width, r.height}; }

bool valid(const Box& r) {
  // The sizes by two comparisons each (NaN fails both, +infinity the second).
  constexpr float kMax = std::numeric_limits<float>::max();
  return r[2] > 0.0f && r[2] <= kMax && r[3] > 0.0f && r[3] <= kMax && std::isfinite(r[0]) && std::isfinite(r[1]);
}

// rect cut to clip, all zero when either is unusable.
Box visible_part(const Box& rect, const Box& clip) {
  if (!valid(rect) || !valid(clip)) return {};
  const float l = std::max(rect[0], clip[0]);
  const float t = std::max(rect[1], clip[1]);
  const float r = std::min(rect[0] + rect[2], clip[0] + clip[2]);
  const float b = std::min(rect[1] + rect[3], clip[1] + clip[3]);
  if (!std::isfinite(r) || !std::isfinite(b)) return {};
  return {l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
}

#if defined(__SSE2__)
// visible_part with the four lanes at once: the same compares and the same
// operand order (max and min return their second operand on a tie, as
// std::max and std::min return their first), so the same bits, -0 included.
Box visible_part_sse(const Box& rect, const Box& clip) {
  const __m128 kMax = _mm_set1_ps(std::numeric_limits<float>::max());
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 zero = _mm_setzero_ps();
  const __m128 r = _mm_loadu_ps(rect.data());
  const __m128 c = _mm_loadu_ps(clip.data());
  // valid(): every lane finite (|v| <= max, which NaN fails) and both sizes
  // above zero.
  const __m128 finite = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(r, abs_mask), kMax),
                                   _mm_cmple_ps(_mm_and_ps(c, abs_mask), kMax));
  const __m128 positive = _mm_and_ps(_mm_cmpgt_ps(r, zero), _mm_cmpgt_ps(c, zero));
  if (_mm_movemask_ps(finite) != 0xF || (_mm_movemask_ps(positive) & 0xC) != 0xC) return {};
  const __m128 lt = _mm_max_ps(c, r);
  const __m128 rb = _mm_min_ps(_mm_add_ps(c, _mm_movehl_ps(c, c)), _mm_add_ps(r, _mm_movehl_ps(r, r)));
  if ((_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(rb, abs_mask), kMax)) & 0x3) != 0x3) return {};
  const __m128 size = _mm_max_ps(_mm_sub_ps(rb, lt), zero);
  Box out;
  _mm_storeu_ps(out.data(), _mm_movelh_ps(lt, size));
  return out;
}
#endif

welmo_layout::units::Vec2 scroll_of(const LayoutTree& t, std::size_t i) {
  return i < t.scroll_offset.size() ? t.scroll_offset[i] : welmo_layout::units::Vec2{};
}

// The tree has no separate scroll box: the viewport box stands for it.
Box viewport_box_of(const LayoutTree& t, std::size_t i) {
  OSLAYER_INVARIANT(i < t.rect.size(), "node outside the layout tree");
  return to_box(t.rect[i]);
}

bool scrolls_x(const LayoutStyle& s) { return s.scroll_x != 0 || welmo_layout::style::is_scroll(s.overflow_x); }
bool scrolls_y(const LayoutStyle& s) { return s.scroll_y != 0 || welmo_layout::style::is_scroll(s.overflow_y); }

// Every comparison with a NaN is false, so a NaN leaves its bit clear.
std::uint8_t scroll_flags_of(const LayoutStyle& s, const Box& viewport, float content_w, float content_h,
                             float sx, float sy) {
  const float dx = content_w - viewport[2];
  const float dy = content_h - viewport[3];
  const float max_x = std::isnan(dx) ? dx : std::max(0.0f, dx);
  const float max_y = std::isnan(dy) ? dy : std::max(0.0f, dy);
  std::uint8_t f = 0;
  if (sx <= 0.5f) f |= 0x01;
  if (max_x - 0.5f <= sx) f |= 0x02;
  if (sy <= 0.5f) f |= 0x04;
  if (max_y - 0.5f <= sy) f |= 0x08;
  if (scrolls_x(s) && max_x > 0.5f) f |= 0x10;
  if (scrolls_y(s) && max_y > 0.5f) f |= 0x20;
  return f;
}

#if defined(__SSE2__)
// scroll_flags_of with both axes in the lanes of one compare: the same
// float operations in the same order, so the same bits for NaN and -0.
// The range is the overflow where that is above zero or NaN, else +0.
[[gnu::always_inline]] inline std::uint8_t scroll_flags_sse(const LayoutStyle& s, const Box& viewport,
                                                            const welmo_layout::units::Size& content,
                                                            const welmo_layout::units::Vec2& offset) {
  static_assert(sizeof(welmo_layout::units::Size) == 2 * sizeof(float) &&
                sizeof(welmo_layout::units::Vec2) == 2 * sizeof(float));
  const auto pair = [](const void* p) { return _mm_castsi128_ps(_mm_loadl_epi64(static_cast<const __m128i*>(p))); };
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 sc = pair(&offset);
  const __m128 over = _mm_sub_ps(pair(&content), pair(&viewport[2]));
  const __m128 range = _mm_andnot_ps(_mm_cmple_ps(over, _mm_setzero_ps()), over);
  // Lanes: x at its start, x at its end, y at its start, y at its end.
  const __m128 lhs = _mm_unpacklo_ps(sc, _mm_sub_ps(range, half));
  const __m128 rhs = _mm_unpacklo_ps(half, sc);
  const int ends = _mm_movemask_ps(_mm_cmple_ps(lhs, rhs));
  const int room = _mm_movemask_ps(_mm_cmpgt_ps(range, half)) & 0x3;
  // The style only where there is room to scroll: most nodes have none,
  // and their style's line is then not read at all.
  if (room == 0) return static_cast<std::uint8_t>(ends);
  const int scrolls = static_cast<int>(scrolls_x(s)) | (static_cast<int>(scrolls_y(s)) << 1);
  return static_cast<std::uint8_t>(ends | ((room & scrolls) << 4));
}
#endif

// The fields a record copies from its node as they are.
[[gnu::always_inline]] inline void copy_node_fields(NodeRect& r, const Node& node) {
  r.id = node.id;
  r.parent = node.parent;
  r.layer = node.layer;
  r.interaction = {node.cursor, static_cast<std::uint8_t>(node.kind), node.layer_mode, node.focusable};
  r.disabled = node.disabled;
  r.interactive = node.interactive;
  r.focus_on_press = (node.flags & kFlagFocusOnPress) != 0 ? 1 : 0;
  r.inert = (node.flags & kFlagInert) != 0 ? 1 : 0;
  r.drag_capture = node.drag_capture;
  r.floating = node.floating;
  r.overlay_active = node.overlay_active;
}

}  // namespace

Context::PrevSource Context::layout_source() const noexcept {
  const std::size_t n = nodes.size();
  const std::uint64_t solve = ending_frame_ ? layout.solve_serial() : 0;
  const bool clips_named = clip_rects.size() >= n && n != 0 &&
                           (clips_used_prev == 0 || (kept_clips.solve == solve && kept_clips.nodes == n));
  if (solve == 0 || !clips_named) return {};
  return {solve, n, kept_clips, clips_used_prev, clip_rects[0], viewport_id};
}

void Context::rebuild_prev_frame() {
  const std::size_t n = nodes.size();
  OSLAYER_INVARIANT(layout.node_count() >= n, "layout tree has fewer nodes than the frame");

  // Unchanged check: nothing damaged and every node the same as far as input
  // decisions go keeps the table and the index stamp as they are. The
  // rectangle is compared too: a node that moves while clipped away entirely
  // damages nothing, yet its record must follow it.
  const std::uint64_t this_frame = frame_counter + 1;
  // This frame's nodes are last frame's but for the listed ones.
  const bool listed = ending_frame_ && reloc_listed_frame_ == this_frame;
  const bool table_current = prev_table_frame_ != 0 && prev_table_frame_ + 1 == this_frame;
  if (!damage.full_frame && damage.bounds.empty() && ending_frame_ && prev_checked_) {
    if (prev_unchanged_) {
      // Records of the very nodes they were written from stay current.
      if (listed && reloc_listed_.empty() && table_current) prev_table_frame_ = this_frame;
      return;
    }
  } else if (!damage.full_frame && damage.bounds.empty() && n != 0 && prev_rects.size() == n &&
             prev_rects[0].viewport_id == viewport_id) {
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) {
      const welmo_layout::units::Vec2 sc = scroll_of(layout, i);
      same = prev_rects[i].same_decisions(nodes[i], to_box(layout.pixel_rect[i]), sc,
                                          viewport_box_of(layout, i));
    }
    if (same) return;
  }

  // Rewritten in place, every field of every record. The id index and the
  // first-of-id flags follow from the id sequence alone: while it is the one
  // the index was last built from, and nothing has touched the index since,
  // the index keeps its entries and only moves its stamp on as a rebuild
  // does, which spares a table insert per node on a frame that only changed
  // what nodes show.
  const bool index_current = prev_rects.size() == n && index_ids_.size() == n &&
                             prev_index.writes == index_writes_;
  bool ids_same = index_current;
  const PrevSource now = layout_source();
  const bool layout_kept = prev_rects.size() == n && now.same_as(prev_source_);
  prev_source_ = now;
  // Whether a record written below, or one kept from the table the mark
  // describes, may lie above the window layer.
  const bool mark_held = prev_layer_mark_.data == prev_rects.data() && prev_layer_mark_.size == prev_rects.size();
  bool above_window = false;
  prev_rects.resize(n);
  prev_table_frame_ = this_frame;
  // Every list covers every node after any solve: then the records are
  // written from the lists' data with no check a field.
  if (layout_kept && listed && table_current) {
    // Every other record was written from its node as it is, on this
    // layout, and names the id the index holds for it.
    above_window = !mark_held || prev_layer_mark_.above_window;
    const std::size_t listed_count = reloc_listed_.size();
    for (std::size_t j = 0; j < listed_count; ++j) {
      const std::uint32_t i = reloc_listed_[j];
      if (j + prefetch::kAhead < listed_count) {
        const std::uint32_t a = reloc_listed_[j + prefetch::kAhead];
        prefetch::lines(&prev_rects[a], sizeof(NodeRect));
        prefetch::lines(&nodes[a], sizeof(Node));
        if (a < index_ids_.size()) __builtin_prefetch(&index_ids_[a]);
      }
      copy_node_fields(prev_rects[i], nodes[i]);
      ids_same = ids_same && index_ids_[i] == nodes[i].id;
      above_window = above_window || nodes[i].layer_mode > kWindowLayer;
    }
    prev_layer_mark_ = {prev_rects.data(), n, above_window};
    if (ids_same) return;
  } else if (layout_kept) {
    // The same solve's lists, clips and viewport: the layout fields would
    // be written as they stand.
    NodeRect* records = prev_rects.data();
    const id::WidgetId* index_ids = index_ids_.data();
    const Node* const node_data = nodes.data();
    for (std::size_t i = 0; i < n; ++i) {
      const Node& node = node_data[i];
      copy_node_fields(records[i], node);
      ids_same = ids_same && index_ids[i] == node.id;
      above_window = above_window || node.layer_mode > kWindowLayer;
    }
  } else if (layout.rect.size() >= n && layout.pixel_rect.size() >= n && layout.scroll_offset.size() >= n &&
             layout.content_size.size() >= n && layout.styles.size() >= n && clip_rects.size() >= n) {
    const welmo_layout::units::Rect* boxes = layout.rect.data();
    const welmo_layout::units::Rect* pixels = layout.pixel_rect.data();
    const welmo_layout::units::Vec2* scrolls = layout.scroll_offset.data();
    const welmo_layout::units::Size* contents = layout.content_size.data();
    const LayoutStyle* styles = layout.styles.data();
    const Box* clips = clip_rects.data();
    NodeRect* records = prev_rects.data();
    const id::WidgetId* index_ids = index_ids_.data();
    const std::uint64_t vid = viewport_id;
    // Read through a local pointer: the records' stores could be the
    // vector's own fields as far as the compiler knows.
    const Node* const node_data = nodes.data();
    for (std::size_t i = 0; i < n; ++i) {
      const Node& node = node_data[i];
      NodeRect& r = records[i];
      const Box vb = to_box(boxes[i]);
      const Box at = to_box(pixels[i]);
      r.viewport_box = vb;
      r.rect = at;
#if defined(__SSE2__)
      r.visible_rect = visible_part_sse(at, clips[i]);
#else
      r.visible_rect = visible_part(at, clips[i]);
#endif
      r.viewport_id = vid;
      const welmo_layout::units::Size content = contents[i];
      r.content_width = content.width;
      r.content_height = content.height;
      const welmo_layout::units::Vec2 sc = scrolls[i];
      r.scroll_x = sc.x;
      r.scroll_y = sc.y;
      copy_node_fields(r, node);
#if defined(__SSE2__)
      r.scroll_flags = scroll_flags_sse(styles[i], vb, contents[i], scrolls[i]);
#else
      r.scroll_flags = scroll_flags_of(styles[i], vb, content.width, content.height, sc.x, sc.y);
#endif
      ids_same = ids_same && index_ids[i] == node.id;
      above_window = above_window || node.layer_mode > kWindowLayer;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const Node& node = nodes[i];
      NodeRect& r = prev_rects[i];
      r.viewport_box = viewport_box_of(layout, i);
      r.rect = to_box(layout.pixel_rect.at(i));
      r.visible_rect = i < clip_rects.size() ? visible_part(r.rect, clip_rects[i]) : r.rect;
      r.viewport_id = viewport_id;
      const bool has_content = i < layout.content_size.size();
      r.content_width = has_content ? layout.content_size[i].width : 0.0f;
      r.content_height = has_content ? layout.content_size[i].height : 0.0f;
      const welmo_layout::units::Vec2 sc = scroll_of(layout, i);
      r.scroll_x = sc.x;
      r.scroll_y = sc.y;
      r.scroll_flags =
          scroll_flags_of(layout.styles.at(i), r.viewport_box, r.content_width, r.content_height, r.scroll_x, r.scroll_y);
      copy_node_fields(r, node);
      if (ids_same && index_ids_[i] != node.id) ids_same = false;
      above_window = above_window || node.layer_mode > kWindowLayer;
    }
  }
  prev_layer_mark_ = {prev_rects.data(), n, above_window};
  if (ids_same && prev_index.restamp()) {
    index_writes_ = prev_index.writes;
    return;
  }

  prev_index.clear();
  index_ids_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const id::WidgetId id = nodes[i].id;
    // The first node with an id keeps the entry.
    const bool first = id != 0 && !prev_index.contains(id);
    if (first) prev_index.insert(id, static_cast<std::uint32_t>(i));
    prev_rects[i].first_of_id = first ? 1 : 0;
    index_ids_.push_back(id);
  }
  index_writes_ = prev_index.writes;
}

}  // namespace welmo_core::context
