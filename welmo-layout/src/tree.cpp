/*
 * Keeps a layout tree as parallel lists indexed by node number, and prepares them for a solve. An
 * append leaves the child links and the derived sizes, offsets and boxes unwritten; fill_links and
 * fill_derived_lists catch them up later, going on from the length already filled. The setters
 * drop the retained solve, write their value and mostly flag the node and its nearer ancestors
 * dirty. Text and grid templates go into shared arrays, reached through one content record per
 * node. Before measuring, begin_measure_pass must run, so that the lists are full and older memo
 * entries count as stale.
 */
#include "welmo-layout/tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "oslayer/numeric.hpp"
#include "oslayer/utf8.hpp"

namespace welmo_layout::tree {

// Only the per-node lists scale with n; the other figures are starting sizes, not limits, and
// those lists still grow on demand. Being noexcept, an allocation that throws here ends the
// program rather than reaching the caller.
LayoutTree LayoutTree::with_capacity(std::size_t n) noexcept {
  LayoutTree t;
  t.parent.reserve(n);
  t.first_child.reserve(n);
  t.last_child.reserve(n);
  t.next_sibling.reserve(n);
  t.child_count.reserve(n);
  t.styles.reserve(n);
  t.preferred_size.reserve(n);
  t.content_size.reserve(n);
  t.scroll_offset.reserve(n);
  t.anchor.reserve(n);
  t.rect.reserve(n);
  t.unscrolled_rect.reserve(n);
  t.pixel_rect.reserve(n);
  t.min_content_size.reserve(n);
  t.intrinsic_size.reserve(n);
  t.node_state.reserve(n);
  t.scroll_offset_fixed.reserve(n);
  t.measure_memo.reserve(n);

  t.content_records.reserve(16);
  t.grid_tracks.reserve(32);
  t.text_bytes.reserve(256);
  t.shared_floats.reserve(16);
  t.sticky_nodes.reserve(8);

  t.scratch_children.reserve(64);
  t.scratch_order.reserve(64);
  t.scratch_base_sizes.reserve(64);
  t.scratch_cross_sizes.reserve(64);
  t.scratch_lines.reserve(16);
  t.scratch_flex_items.reserve(32);
  t.scratch_baselines.reserve(64);
  t.scratch_main_margins.reserve(64);
  t.scratch_cross_margins.reserve(64);
  for (auto& c : t.scratch_grid_columns) c.reserve(16);
  for (auto& r : t.scratch_grid_rows) r.reserve(32);
  t.scratch_grid_occupancy.reserve(16);
  t.scratch_grid_placements.reserve(64);
  t.scratch_sticky_stack.reserve(64);
  return t;
}

void LayoutTree::clear() {
  // Called while the node lists are still filled; after the clears below it would find none of
  // their contents.
  keep_solve_output();
  marked_.clear();
  restyle_pending_.clear();
  parent.clear();
  first_child.clear();
  last_child.clear();
  next_sibling.clear();
  child_count.clear();
  styles.clear();
  preferred_size.clear();
  content_size.clear();
  scroll_offset.clear();
  anchor.clear();
  rect.clear();
  unscrolled_rect.clear();
  pixel_rect.clear();
  min_content_size.clear();
  intrinsic_size.clear();
  node_state.clear();
  scroll_offset_fixed.clear();

  content_records.clear();
  grid_tracks.clear();
  text_bytes.clear();
  shared_floats.clear();
  sticky_nodes.clear();
}

// Grows just the four lists named below; the link and derived lists get their slots when they are
// filled. The usable room is the smallest slot count of the four, so a node that fits the room
// fits each of them. Capping it at kNone keeps the highest node index at kNone - 1, so no index
// can be mistaken for "no node".
void LayoutTree::make_room(std::size_t n) noexcept {
  std::size_t room = std::numeric_limits<std::size_t>::max();
  const auto grow = [&](auto& list) {
    list.ensure_slots(std::max(n, list.capacity()));
    room = std::min(room, list.slot_count());
  };
  grow(parent);
  grow(styles);
  grow(intrinsic_size);
  grow(node_state);
  room_.nodes = std::min<std::size_t>(room, kNone);
}

void LayoutTree::fill_links() noexcept {
  const std::size_t n = parent.size();
  std::size_t from = first_child.size();
  const bool in_step = last_child.size() == from && next_sibling.size() == from && child_count.size() == from;
  if (in_step && from == n) return;
  // Lists of unequal length, or longer than the tree, can't be continued, so the links are rebuilt
  // from node 0.
  if (!in_step || from > n) from = 0;
  const auto slots = [&](NodeList<std::uint32_t>& list) {
    list.ensure_slots(n);
    return list.data();
  };
  const std::uint32_t* up = parent.data();
  std::uint32_t* first = slots(first_child);
  std::uint32_t* last = slots(last_child);
  std::uint32_t* next = slots(next_sibling);
  std::uint32_t* count = slots(child_count);
  // Resetting a node's slots in the same pass that links it works because a parent has a lower
  // index: its slots were reset before its first child arrives. With parents {kNone, 0, 0, 1},
  // node 1 becomes first_child of 0, node 2 is chained as next_sibling of 1, and node 3 becomes
  // first_child of 1, giving child counts {2, 1, 0, 0}. When the pass resumes at a later node,
  // last[p] still lets a new child join an older parent's chain.
  for (std::size_t i = from; i < n; ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    first[i] = kNone;
    last[i] = kNone;
    next[i] = kNone;
    count[i] = 0;
    // The append keeps every parent below its child; a link written since
    // that does not is left out, as no append could have made it.
    const std::uint32_t p = up[i];
    if (p >= index) continue;
    if (last[p] == kNone) {
      first[p] = index;
    } else {
      next[last[p]] = index;
    }
    last[p] = index;
    // The count stops at its maximum instead of wrapping to 0, which would read as a node without
    // children.
    count[p] += count[p] != 0xFFFFFFFFu ? 1u : 0u;
  }
  // The next call reads these sizes to find where to resume, so they are raised only once the
  // slots are written.
  for (auto* list : {&first_child, &last_child, &next_sibling, &child_count}) list->claim(n);
}

void LayoutTree::fill_derived_lists() noexcept {
  fill_links();
  const std::size_t n = parent.size();
  const std::size_t from = preferred_size.size();
  // Nothing but set_measured_size writes a node's intrinsic size after its
  // append, and it fills first: the sizes still hold what was appended.
  const auto sized = [&](NodeList<units::Size>& list) {
    // Copies just the missing tail: a list of 3 in a tree of 5 takes the sizes of nodes 3 and 4
    // and keeps its first three.
    if (list.size() < n) list.append(intrinsic_size.data() + list.size(), intrinsic_size.data() + n);
  };
  const auto zeroed = [&](auto& list) {
    if (list.size() < n) list.resize(n);
  };
  const bool in_step = content_size.size() == from && min_content_size.size() == from &&
                       scroll_offset.size() == from && scroll_offset_fixed.size() == from &&
                       anchor.size() == from && rect.size() == from && unscrolled_rect.size() == from &&
                       pixel_rect.size() == from;
  // Lists that are already full also come this way; each helper then finds nothing to add.
  if (from >= n || !in_step) {
    // Lists out of step were written directly: each is filled on its own.
    sized(preferred_size);
    sized(content_size);
    sized(min_content_size);
    zeroed(scroll_offset);
    zeroed(scroll_offset_fixed);
    zeroed(anchor);
    zeroed(rect);
    zeroed(unscrolled_rect);
    zeroed(pixel_rect);
    return;
  }
  // One pass over the nodes writes all nine, as the append would have.
  const auto slots = [&](auto& list) {
    list.ensure_slots(n);
    return list.data();
  };
  units::Size* pref = slots(preferred_size);
  units::Size* content = slots(content_size);
  units::Size* min_content = slots(min_content_size);
  units::Vec2* scroll = slots(scroll_offset);
  units::Fixed2* scroll_fixed = slots(scroll_offset_fixed);
  std::optional<units::Vec2>* anchors = slots(anchor);
  units::Rect* boxes = slots(rect);
  units::Rect* unscrolled = slots(unscrolled_rect);
  units::Rect* pixels = slots(pixel_rect);
  const units::Size* sizes = intrinsic_size.data();
  for (std::size_t i = from; i < n; ++i) {
    const units::Size size = sizes[i];
    pref[i] = size;
    content[i] = size;
    min_content[i] = size;
    scroll[i] = {};
    scroll_fixed[i] = {};
    anchors[i] = std::nullopt;
    boxes[i] = {};
    unscrolled[i] = {};
    pixels[i] = {};
  }
  for (auto* list : {&preferred_size, &content_size, &min_content_size}) list->claim(n);
  scroll_offset.claim(n);
  scroll_offset_fixed.claim(n);
  anchor.claim(n);
  for (auto* list : {&rect, &unscrolled_rect, &pixel_rect}) list->claim(n);
}

// With stop_at_dirty false, the walk goes on past flagged nodes: a flag on one node doesn't show
// that its ancestors were reached, as an earlier walk may have run out of steps. A parent index
// outside the tree ends the walk at the range check.
void LayoutTree::mark_dirty_walk(std::uint32_t start, bool stop_at_dirty) {
  std::uint32_t n = start;
  // The start node plus at most kDirtyWalkAncestors more: the walk is bounded
  // even on deep trees, and the append walk also stops where an earlier walk
  // already went.
  for (std::uint32_t marked = 0; marked <= kDirtyWalkAncestors; ++marked) {
    if (n >= node_state.size()) return;
    auto& flags = node_state[n].flags;
    if (stop_at_dirty && (flags & kLayoutDirty) != 0) return;
    flags |= kLayoutDirty;
    n = parent[n];
    if (n == kNone) return;
  }
}

// The retained solve is dropped even when the tree has no such node. Only back-to-back repeats are
// kept out of marked_: marking A, A, B, A leaves A, B, A, so a reader must accept duplicates.
void LayoutTree::mark_dirty(std::uint32_t node) {
  retained_.solved = false;
  touch();
  if (!contains(node)) return;
  // The style compare of the append has passed this node already.
  if (marked_.empty() || marked_.back() != node) marked_.push_back(node);
  mark_dirty_walk(node, /*stop_at_dirty=*/false);
}

void LayoutTree::set_measured_size(std::uint32_t node, float width, float height) {
  retained_.solved = false;
  touch();
  if (!contains(node)) return;
  // Must come before the write below, since the fill copies from intrinsic_size. A node appended
  // as 10x10 and then measured as 50x20 keeps 10x10 as its preferred and minimum content size;
  // filled afterwards, those would become 50x20 too.
  fill_derived_lists();
  const units::Size size{units::sanitize(width), units::sanitize(height)};
  intrinsic_size[node] = size;
  content_size[node] = size;
  const std::uint32_t rec = node_state[node].content_record;
  if (rec < content_records.size() && content_records[rec].kind == ContentKind::Text) {
    content_records[rec].measured_size = size;
    // NaN compares unequal to every width, so no equality test can take this size as one measured
    // at a known wrap width.
    content_records[rec].wrap_width = std::numeric_limits<float>::quiet_NaN();
  }
  mark_dirty_walk(node, /*stop_at_dirty=*/false);
}

void LayoutTree::set_anchor(std::uint32_t node, float x, float y) {
  retained_.solved = false;
  touch();
  if (!contains(node)) return;
  // The anchor list may still be shorter than the tree; without the fill the write below could
  // land past its end.
  fill_derived_lists();
  anchor[node] = units::Vec2{x, y};
  mark_dirty_walk(node, /*stop_at_dirty=*/false);
}

void LayoutTree::set_scroll_offset(std::uint32_t node, float x, float y) {
  if (!contains(node)) return;
  // Negative offsets are kept: a right-to-left scroller scrolls in negative x.
  if (!std::isfinite(x)) x = 0.0f;
  if (!std::isfinite(y)) y = 0.0f;
  const units::Fixed2 fixed{units::to_fixed64(x), units::to_fixed64(y)};
  // An unchanged offset leaves the last solve standing: a resting scroller
  // republishes its offset every frame.
  // A node past the filled lists still has the append's zero offset.
  const bool filled = node < scroll_offset_fixed.size();
  // The compare is made in fixed point, so a move too small to change the fixed value counts as no
  // move, and the stored float offset stays as it was.
  if (fixed == (filled ? scroll_offset_fixed[node] : units::Fixed2{})) return;
  retained_.solved = false;
  touch();
  if (!filled) fill_derived_lists();
  scroll_offset[node] = units::Vec2{x, y};
  scroll_offset_fixed[node] = fixed;
}

units::Rect LayoutTree::content_rect(std::uint32_t node) const {
  if (!contains(node)) return {};
  const style::LayoutStyle& s = styles[node];
  // Before the solve fills the boxes, a node's box is the append's zero one.
  const units::Rect r = node < rect.size() ? rect[node] : units::Rect{};
  // A first root that scrolls or has a non-visible overflow doesn't take this branch and loses its
  // padding like other nodes.
  if (node == 0 && !s.scroll_x && !s.scroll_y && s.overflow_x == style::Overflow::Visible &&
      s.overflow_y == style::Overflow::Visible) {
    // The first root is the window: its padding is not subtracted.
    return r;
  }
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
      !std::isfinite(r.height)) {
    return {};
  }
  const float left = units::sanitize(s.padding.left);
  const float top = units::sanitize(s.padding.top);
  const float right = units::sanitize(s.padding.right);
  const float bottom = units::sanitize(s.padding.bottom);
  // Padding wider than the box gives an empty rect, not a negative one. A box at 10,10 of 100x20
  // with 4 left and right and 12 top and bottom becomes 14,22 with width 92 and height 0, as 20 -
  // 24 is below zero.
  const float w = r.width - left - right;
  const float h = r.height - top - bottom;
  return {r.x + left, r.y + top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
}

bool LayoutTree::set_text(std::uint32_t node, std::string_view text, text_sizer::FontId font,
                          float font_size) noexcept {
  retained_.solved = false;
  touch();
  if (!contains(node)) return false;
  const std::size_t offset = text_bytes.size();
  // Written as a subtraction so that the test itself can't overflow. It also keeps the total
  // within 32 bits, which the next call's subtraction relies on: at offset 0xFFFFFFF0, 15 more
  // bytes fit and 16 are refused.
  if (text.size() > 0xFFFFFFFFu - offset) return false;
  text_bytes.insert(text_bytes.end(), text.begin(), text.end());

  ContentRecord rec;
  rec.kind = ContentKind::Text;
  rec.text_offset = static_cast<std::uint32_t>(offset);
  rec.text_length = static_cast<std::uint32_t>(text.size());
  rec.font = font;
  rec.font_size = font_size;
  rec.measured_size = intrinsic_size[node];

  std::uint32_t& index = node_state[node].content_record;
  // A node has one record, reused when it exists: a new text replaces an earlier text or grid
  // template whole. The bytes of the earlier text stay in text_bytes until clear.
  if (index < content_records.size()) {
    content_records[index] = rec;
  } else {
    // Record indices stay below kNone, so a stored index can't be read as "no record".
    if (content_records.size() >= kNone) return false;
    index = static_cast<std::uint32_t>(content_records.size());
    content_records.push_back(rec);
  }
  mark_dirty_walk(node, /*stop_at_dirty=*/false);
  return true;
}

bool LayoutTree::set_grid_template(std::uint32_t node, std::span<const style::GridTrack> columns,
                                   std::span<const style::GridTrack> rows) noexcept {
  retained_.solved = false;
  touch();
  if (!contains(node)) return false;
  // The record holds each track count in 16 bits; a longer list would be cut short by the casts
  // below.
  if (columns.size() > 0xFFFF || rows.size() > 0xFFFF) return false;
  if (grid_tracks.size() + columns.size() + rows.size() > 0xFFFFFFFFu) return false;

  ContentRecord rec;
  rec.kind = ContentKind::Grid;
  rec.first_column_track = static_cast<std::uint32_t>(grid_tracks.size());
  rec.column_track_count = static_cast<std::uint16_t>(columns.size());
  grid_tracks.insert(grid_tracks.end(), columns.begin(), columns.end());
  // Taken after the columns went in, so the rows follow them directly. With 6 tracks already
  // stored, 3 columns and 2 rows give first column 6, first row 9 and 11 tracks in all.
  rec.first_row_track = static_cast<std::uint32_t>(grid_tracks.size());
  rec.row_track_count = static_cast<std::uint16_t>(rows.size());
  grid_tracks.insert(grid_tracks.end(), rows.begin(), rows.end());

  std::uint32_t& index = node_state[node].content_record;
  if (index < content_records.size()) {
    content_records[index] = rec;
  } else {
    if (content_records.size() >= kNone) return false;
    index = static_cast<std::uint32_t>(content_records.size());
    content_records.push_back(rec);
  }
  mark_dirty_walk(node, /*stop_at_dirty=*/false);
  return true;
}

// The pointer goes into content_records, so it holds only until a setter adds a record or the tree
// is cleared.
const ContentRecord* LayoutTree::content_record_of(std::uint32_t node) const {
  if (!contains(node)) return nullptr;
  const std::uint32_t index = node_state[node].content_record;
  return index < content_records.size() ? &content_records[index] : nullptr;
}

// An empty text gives nullopt, just like a node without text or with invalid UTF-8. The view
// points into text_bytes and must not be kept across a set_text or clear, which may move or drop
// the bytes.
std::optional<std::string_view> LayoutTree::node_text(std::uint32_t node) const {
  const ContentRecord* rec = content_record_of(node);
  if (rec == nullptr || rec->kind != ContentKind::Text || rec->text_length == 0) {
    return std::nullopt;
  }
  // Added in 64 bits: in 32, a large offset plus length could wrap to a small value and pass the
  // bounds check.
  const std::uint64_t end = std::uint64_t{rec->text_offset} + rec->text_length;
  if (end > text_bytes.size()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(text_bytes.data()) + rec->text_offset,
                              rec->text_length);
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  return text;
}

// During a solve, remembers node_text's answer per content record, so the UTF-8 check runs once
// per text: 0 is not yet asked, 1 usable, 2 none. State 1 builds the view without any check, so
// records and text bytes must not change while such a state is in use. Records past the state list
// go through node_text each time.
std::optional<std::string_view> LayoutTree::solve_text(std::uint32_t node) {
  if (!solving_) return node_text(node);
  const std::uint32_t index = contains(node) ? node_state[node].content_record : kNone;
  if (index >= solve_text_state_.size()) return node_text(node);
  std::uint8_t& state = solve_text_state_[index];
  if (state == 2) return std::nullopt;
  if (state == 1) {
    const ContentRecord& rec = content_records[index];
    return std::string_view(reinterpret_cast<const char*>(text_bytes.data()) + rec.text_offset, rec.text_length);
  }
  const std::optional<std::string_view> text = node_text(node);
  state = text ? 1 : 2;
  return text;
}

void LayoutTree::begin_measure_pass() noexcept {
  fill_derived_lists();
  if (measure_generation == 0xFFFFFFFFu) {
    // A wrapped counter would make entries written 2^32 solves ago look
    // current: empty them all instead.
    for (auto& m : measure_memo) m = MeasureMemo{};
    measure_generation = 1;
  } else {
    // One step makes the entries of earlier passes stale without touching them.
    ++measure_generation;
  }
  // The memo only grows, and clear leaves it alone; entries left from an earlier or larger tree
  // are told apart by their generation.
  if (measure_memo.size() < parent.size()) measure_memo.resize(parent.size());
}

}  // namespace welmo_layout::tree
