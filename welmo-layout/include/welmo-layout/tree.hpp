#pragma once
// The layout tree of one frame: a structure of arrays indexed by a 32-bit node
// index. Nodes are only appended, in creation order, so a parent always has a
// smaller index than its children. The Context empties the tree at frame
// start, appends one node per widget, and reads the solved boxes back.
//
// The per-node arrays are public so the solve and the Context read and write
// them directly, as the records they are; every array has exactly one element
// per node. Code other than the tree's own operations and the solve should
// only read them. The solve's members (compute_layout and the grid and sticky
// steps) live in source files of their own; the measures of a subtree at a
// given width are in measure.cpp.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "welmo-layout/length.hpp"
#include "welmo-layout/measure.hpp"
#include "welmo-layout/slot_list.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/style_slots.hpp"
#include "welmo-layout/style_table.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-layout/units.hpp"

namespace welmo_layout::tree {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// NodeState flag bits.
inline constexpr std::uint16_t kLayoutDirty = 1u << 0;
// The node's subtree holds wrapping text, so its height depends on its width.
inline constexpr std::uint16_t kWidthDependentHeight = 1u << 1;
// The solve gave the node a new box; its children must be placed again.
inline constexpr std::uint16_t kRectChanged = 1u << 2;

// Upward dirty walks mark the start node and at most this many ancestors.
inline constexpr std::uint32_t kDirtyWalkAncestors = 256;
// Deeper than this, measure_subtree answers with the preferred size.
inline constexpr std::uint32_t kMeasureMaxDepth = 255;
// Memo entries are read and written only below this depth.
inline constexpr std::uint32_t kMeasureMemoDepth = 128;

struct NodeState {
  float baseline = 0.0f;  // top to first text baseline; 0 when none
  std::uint32_t content_record = kNone;
  std::uint16_t flags = 0;
  std::uint16_t depth = 0;  // parent's depth + 1, saturating; roots 0
};

enum class ContentKind : std::uint8_t { Text = 0, Grid = 1 };

// Extra data of a text leaf or a grid container.
struct ContentRecord {
  ContentKind kind = ContentKind::Text;
  // Text: a slice of text_bytes, measured with font and font_size.
  std::uint32_t text_offset = 0;
  std::uint32_t text_length = 0;
  text_sizer::FontId font = 0;
  float font_size = 0.0f;
  units::Size measured_size;  // the unwrapped size given by the node's builder
  float baseline = 0.0f;
  // Width at which `wrapped` was last measured; NaN = none.
  float wrap_width = std::numeric_limits<float>::quiet_NaN();
  text_sizer::TextMetrics wrapped;
  // Grid: the track template in grid_tracks.
  std::uint32_t first_column_track = 0;
  std::uint16_t column_track_count = 0;
  std::uint32_t first_row_track = 0;
  std::uint16_t row_track_count = 0;
  // Subgrid child: its range of column sizes in shared_floats.
  std::uint32_t shared_float_offset = 0;
  std::uint32_t shared_float_count = 0;
};

// One memo entry of measure_subtree; valid while generation equals the tree's
// measure_generation. key = alignment | 16 when the width is measured.
struct MeasureMemo {
  std::uint32_t generation = 0;
  float input = 0.0f;  // compared bit for bit
  float result = 0.0f;
  std::uint8_t key = 0;
};

// Scratch records of the solve, reused between solves.
struct OrderPair {
  std::int32_t order = 0;
  std::uint32_t node = 0;
};
struct FlexLine {
  std::uint64_t first_item = 0;
  std::uint64_t end_item = 0;
  float cross_size = 0.0f;
};
struct GridPlacement {
  std::uint64_t column = 0;
  std::uint64_t column_span = 0;
  std::uint64_t row = 0;
  std::uint64_t row_span = 0;
};

// measure_wrapped_flow's answer: both extents include the node's padding.
struct FlowExtent {
  float main = 0.0f;
  float cross = 0.0f;
};

class LayoutTree {
 public:
  // An empty tree with n nodes reserved in every per-node array and the memo,
  // and the fixed initial capacities in the shared lists. The operations that
  // grow the tree are noexcept: running out of memory there is fatal.
  static LayoutTree with_capacity(std::size_t n) noexcept;

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(parent.size()); }
  bool contains(std::uint32_t node) const { return node < parent.size(); }

  // Empties every per-node array and shared list; keeps capacities, the memo,
  // measure_generation, last_scale and what the last solve was given and
  // gave (a tree rebuilt the same takes its boxes without solving).
  void clear();

  // Appends a node and returns its index, or kNone when the tree is full. A
  // parent that is not an existing node attaches the node to node 0 (or makes
  // it a root in an empty tree).
  std::uint32_t append_node(std::uint32_t parent, const style::LayoutStyle& style, float intrinsic_width,
                            float intrinsic_height) noexcept {
    return append_node(parent, style, style_table::kNoStyle, intrinsic_width, intrinsic_height);
  }
  // The same with an interned style (not kNoStyle). A node appended with
  // the handle its slot was last written from costs no style compare.
  std::uint32_t append_interned(std::uint32_t parent, style_table::StyleHandle handle, float intrinsic_width,
                                float intrinsic_height) noexcept {
    return append_node(parent, style_table::style_of(handle), handle, intrinsic_width, intrinsic_height);
  }
  // Either: the interned style when handle is set (style is then not
  // read), else style.
  std::uint32_t append_node(std::uint32_t parent, const style::LayoutStyle& style, style_table::StyleHandle handle,
                            float intrinsic_width, float intrinsic_height) noexcept;
  // The same with the measured size as units::sanitize_size gives it: a
  // caller that keeps a node's size from frame to frame cleans it once.
  std::uint32_t append_sized(std::uint32_t parent, const style::LayoutStyle& style, style_table::StyleHandle handle,
                             units::Size clean_size) noexcept;

  void set_measured_size(std::uint32_t node, float width, float height);
  void set_anchor(std::uint32_t node, float x, float y);
  void set_scroll_offset(std::uint32_t node, float x, float y);
  // For a node whose style was changed in place after its append: the frame
  // is solved again unless the node's style is the one the last solve was
  // given (a widget that restyles its node every frame the same way keeps
  // the last solve).
  void mark_dirty(std::uint32_t node);

  // The node's content box (its rect less its padding).
  units::Rect content_rect(std::uint32_t node) const;

  // Stores a placed box: unscrolled_rect = box, rect = box less the parent's
  // scroll offset (1/64 units), pixel_rect snapped unless nothing changed.
  void set_rect(std::uint32_t node, units::Rect box, std::int64_t scroll_x, std::int64_t scroll_y,
                float scale);

  // Attaches a text to a leaf: its bytes go to text_bytes and its record holds
  // the font and size to measure it with. The record's measured size is the
  // node's intrinsic size. Returns false (nothing attached) for an unknown
  // node or when text_bytes would pass 32-bit offsets.
  bool set_text(std::uint32_t node, std::string_view text, text_sizer::FontId font, float font_size) noexcept;
  // Attaches a grid track template (columns, then rows) to a container.
  bool set_grid_template(std::uint32_t node, std::span<const style::GridTrack> columns,
                         std::span<const style::GridTrack> rows) noexcept;
  // The node's text when it has a text record whose slice lies inside
  // text_bytes and is valid UTF-8.
  std::optional<std::string_view> node_text(std::uint32_t node) const;
  const ContentRecord* content_record_of(std::uint32_t node) const;
  // node_text for the solve: during compute_layout each text record's UTF-8
  // check is made once (the solve asks for a wrapping label's text in both
  // passes and for every width it measures it at, and writes no text bytes).
  std::optional<std::string_view> solve_text(std::uint32_t node);
  // Measures a text leaf's text (from solve_text) wrapped at wrap_width with
  // the sizer, or with the built-in estimate when there is none. During a
  // solve with a sizer whose measures are pure (or none), equal texts with
  // equal font, size and width are measured once: list rows repeat their
  // labels, and the intrinsic pass and the box pass ask for the same ones.
  text_sizer::TextMetrics measure_node_text(std::uint32_t node, std::string_view text, float wrap_width,
                                            text_sizer::TextSizer* sizer);

  // Starts a measuring generation: every memo entry becomes stale (wrapping to
  // 1 after 0xFFFFFFFF with every entry reset) and the memo is grown to the
  // node count. The solve calls it once between its passes.
  void begin_measure_pass() noexcept;

  // The node's size on the measured axis given `available` on the other axis.
  float measure_subtree(std::uint32_t node, float available, style::Align alignment, measure::Axis axis,
                        std::uint32_t depth, const measure::MeasureEnv& env);
  // Line breaking of a wrapping Row or Column kind at the available main size.
  FlowExtent measure_wrapped_flow(std::uint32_t node, float available_main, std::uint32_t depth,
                                  const measure::MeasureEnv& env);
  // Height of a wrapping text leaf with an Auto height at the given width;
  // updates its content_size and baseline. nullopt when it does not apply.
  std::optional<float> text_height_for_width(std::uint32_t node, float width, text_sizer::TextSizer* sizer);

  // ---- the solve (solve.cpp, grid.cpp, sticky.cpp) ----
  // Turns the frame's tree into boxes: intrinsic sizes bottom-up, then boxes
  // top-down, sticky shifts last. Without a sizer text is measured with the
  // built-in estimate. An empty tree is left as it is.
  void compute_layout(float viewport_width, float viewport_height, float scale,
                      text_sizer::TextSizer* sizer) noexcept;
  void compute_layout(float viewport_width, float viewport_height, float scale) noexcept;

  // Assigns a cell area to every node in scratch_children (a Grid's in-flow
  // children in solve order) into scratch_grid_placements; returns the number
  // of rows used (0 for an empty list). columns must be at least 1; flow is
  // 0 Row, 1 Column, anything else Dense. A negative start line places the
  // item automatically on that axis.
  std::uint64_t place_grid_items(std::uint64_t columns, std::uint64_t row_hint,
                                 std::uint8_t flow) noexcept;

  // Sizes a Grid container's tracks and places its in-flow children (already in
  // scratch_children) inside its content box; scroll offsets in 1/64 units.
  void layout_grid(std::uint32_t node, units::Rect content, std::int64_t scroll_x, std::int64_t scroll_y,
                   measure::Viewport viewport, float scale, std::uint16_t grid_columns,
                   text_sizer::TextSizer* sizer) noexcept;

  // Shifts every node of sticky_nodes (and its subtree) to stay inside the
  // view of its nearest scroll container without leaving its parent's box.
  void apply_sticky(float scale) noexcept;

  // Gives the derived lists (preferred_size, content_size, min_content_size,
  // scroll_offset, scroll_offset_fixed, anchor, rect, unscrolled_rect,
  // pixel_rect) their element for every node appended since they were last
  // filled: the appended size for the three sizes, zero or none for the
  // rest. The append leaves them behind, since a steady frame takes them
  // whole from the last solve; the solve, begin_measure_pass and the
  // operations that write them fill them first. Code that reads or writes
  // them between append and solve calls it too, as does code that writes
  // an intrinsic size directly (the three sizes are filled from it).
  // The child links (first_child, last_child, next_sibling, child_count)
  // are filled with them from the parents, as appends in order link them:
  // a steady frame takes them from the last solve's input, whose parents
  // it has.
  void fill_derived_lists() noexcept;

  // ---- per-node arrays (one element per node) ----
  // Slot lists: read as vectors; their slots outlive clear, so the append
  // writes every list after a single room check. The derived lists and
  // the child links (see fill_derived_lists) may be shorter than the node
  // count until the solve.
  template <class T>
  using NodeList = slot_list::SlotList<T>;
  NodeList<std::uint32_t> parent;
  NodeList<std::uint32_t> first_child;
  NodeList<std::uint32_t> last_child;
  NodeList<std::uint32_t> next_sibling;
  NodeList<std::uint32_t> child_count;
  // Slots keep last frame's style, so a node appended with the style its
  // slot already holds costs a compare and no copy, and one appended with
  // the interned style its slot was written from not even the compare.
  // Written in place through styles.edit(node) only (then mark_dirty).
  style_slots::StyleSlots styles;
  NodeList<units::Size> preferred_size;
  NodeList<units::Size> content_size;
  NodeList<units::Vec2> scroll_offset;
  NodeList<std::optional<units::Vec2>> anchor;
  NodeList<units::Rect> rect;
  NodeList<units::Rect> unscrolled_rect;
  NodeList<units::Rect> pixel_rect;
  NodeList<units::Size> min_content_size;
  NodeList<units::Size> intrinsic_size;
  NodeList<NodeState> node_state;
  NodeList<units::Fixed2> scroll_offset_fixed;

  // ---- shared lists ----
  std::vector<ContentRecord> content_records;
  std::vector<style::GridTrack> grid_tracks;
  std::vector<std::uint8_t> text_bytes;
  std::vector<float> shared_floats;
  std::vector<std::uint32_t> sticky_nodes;

  // ---- scratch of the solve ----
  std::vector<std::uint32_t> scratch_children;
  std::vector<OrderPair> scratch_order;
  std::vector<float> scratch_base_sizes;
  std::vector<float> scratch_cross_sizes;
  std::vector<FlexLine> scratch_lines;
  std::vector<length::FlexItem> scratch_flex_items;
  std::vector<float> scratch_baselines;
  // Per item of a flex container: its margins on the main and cross axis.
  std::vector<float> scratch_main_margins;
  std::vector<float> scratch_cross_margins;
  std::vector<float> scratch_grid_columns[4];
  std::vector<float> scratch_grid_rows[4];
  std::vector<std::uint64_t> scratch_grid_occupancy;
  std::vector<GridPlacement> scratch_grid_placements;
  std::vector<std::uint32_t> scratch_sticky_stack;

  std::vector<MeasureMemo> measure_memo;
  std::uint32_t measure_generation = 0;
  float last_scale = 0.0f;  // scale of the previous solve

  // Forgets the previous solve, so the next one lays everything out anew
  // even when the tree is rebuilt exactly as it was: for a text sizer whose
  // measures change (a font loaded) while the texts stay the same, and after
  // writing to the arrays other than through the operations above.
  void forget_previous_solve() noexcept { retained_.valid = false; }

  // Whether two styles are equal field by field, bit for bit, as the
  // append compares them (an empty optional's payload bytes are undefined,
  // so bytes alone do not tell).
  static bool same_style_fields(const style::LayoutStyle& a, const style::LayoutStyle& b) noexcept;

  // Names the solve whose boxes the live lists hold, given the tree they
  // describe (a steady frame's reuse keeps the name), while nothing has
  // written the tree since and the solve is not forgotten; 0 otherwise.
  // Unique within the process, so a pass over the solved tree can keep its
  // own results while the name stays the same. Direct writes to the lists
  // go unseen here as they do in the reuse: forget_previous_solve after them.
  [[nodiscard]] std::uint64_t solve_serial() const noexcept {
    return retained_.solved && retained_.valid ? retained_.serial : 0;
  }

 private:
  // Every per-node array and shared list but the styles, as one set; the
  // live set is the tree's public members. The styles need no kept copy:
  // their slots hold the last solve's until the next append overwrites them.
  struct Lists {
    NodeList<std::uint32_t> parent, first_child, last_child, next_sibling, child_count;
    NodeList<units::Size> preferred_size, content_size;
    NodeList<units::Vec2> scroll_offset;
    NodeList<std::optional<units::Vec2>> anchor;
    NodeList<units::Rect> rect, unscrolled_rect, pixel_rect;
    NodeList<units::Size> min_content_size, intrinsic_size;
    NodeList<NodeState> node_state;
    NodeList<units::Fixed2> scroll_offset_fixed;
    std::vector<ContentRecord> content_records;
    std::vector<style::GridTrack> grid_tracks;
    std::vector<std::uint8_t> text_bytes;
    std::vector<float> shared_floats;
    std::vector<std::uint32_t> sticky_nodes;
  };
  // The previous solve: the tree it was given (`input`) and what it left
  // (`output`). A frame that rebuilds the same tree for the same viewport,
  // scale and sizer takes the output as it is: the solve is a function of
  // exactly these.
  struct Retained {
    Lists input;
    Lists output;
    measure::Viewport viewport;
    float scale = 0.0f;
    float entry_last_scale = 0.0f;
    const text_sizer::TextSizer* sizer = nullptr;
    std::uint64_t serial = 0;  // the last solve's name (solve_serial)
    bool valid = false;   // input and the parameters describe the last solve
    bool solved = false;  // the live lists are that solve's output, untouched since
    bool tracking = false;  // every style appended since clear matched its slot
    // Something other than append_node wrote the live lists since clear.
    bool touched = false;
    // The input was built by appends alone (touched was clear when it was
    // recorded). Two such trees with the same parents and intrinsic sizes
    // hold the same lists: every other one follows from those two.
    bool input_untouched = false;
    // The nodes passed to mark_dirty in the solved frame, ascending, with
    // the styles they had when it was solved: their slots were written
    // after the append compare, which therefore never saw those styles.
    std::vector<std::uint32_t> marked;
    std::vector<style::LayoutStyle> marked_styles;
  };
  // Whether every node marked since clear has the style it had in the last
  // solve, and was marked in that solve's frame too, and every pending
  // node was marked.
  bool marked_styles_match() noexcept;
  // Whether the live tree, viewport, scale and sizer are those of the last
  // solve; when so, its output becomes the live lists.
  bool reuse_previous_solve(measure::Viewport viewport, float scale, const text_sizer::TextSizer* sizer) noexcept;
  // Puts the style of the node being appended into its slot, which holds
  // the same node's style of the last solve's input while tracking; a
  // difference ends the frame's chance of reuse. In line: every append
  // calls it, and the slot's bytes are usually equal.
  void put_appended_style(const style::LayoutStyle& style, style_table::StyleHandle handle) noexcept;
  // Fills the derived lists and records the live lists as the input of the
  // solve about to run. The derived lists the solve writes are kept only
  // as far as they were filled before: the rest hold what the appends
  // gave, which the compare derives from the input's intrinsic sizes.
  void record_solve_input(measure::Viewport viewport, float scale, const text_sizer::TextSizer* sizer) noexcept;
  // Called by clear: keeps the live lists as the last solve's output when
  // nothing changed them since, else forgets that solve.
  void keep_solve_output() noexcept;
  Retained retained_;
  // Every per-node list the append writes has a slot for each node below
  // this count. Swapping the live lists with kept ones
  // drops it to 0, and a moved tree leaves 0 behind: the next append
  // learns it again.
  struct Room {
    std::size_t nodes = 0;
    Room() = default;
    Room(const Room&) = default;
    Room& operator=(const Room&) = default;
    Room(Room&& o) noexcept : nodes(o.nodes) { o.nodes = 0; }
    Room& operator=(Room&& o) noexcept {
      nodes = o.nodes;
      if (this != &o) o.nodes = 0;
      return *this;
    }
  };
  Room room_;
  // Gives every per-node list the append writes a slot for n nodes.
  void make_room(std::size_t n) noexcept;
  // Links the nodes appended since the child links were last filled into
  // their parents (anew from the first node when the four lists are out of
  // step).
  void fill_links() noexcept;
  // Fills the child links, taking the last solve's input links when they
  // follow from the same parents (known equal when same_parents is set).
  void take_input_links(bool same_parents) noexcept;
  // Writers of the live lists other than append_node call it.
  void touch() noexcept { retained_.touched = true; }

  void mark_dirty_walk(std::uint32_t start, bool stop_at_dirty);
  // Nodes passed to mark_dirty since clear, in call order, repeats kept.
  std::vector<std::uint32_t> marked_;
  // Nodes appended since clear with another style than their slot's, where
  // the slot's was a restyle of the solved frame, ascending.
  std::vector<std::uint32_t> restyle_pending_;
  // Whether the node was passed to mark_dirty in the solved frame.
  bool restyled_in_solve(std::uint32_t node) const noexcept;
  // Per text record during a solve: 0 not checked yet, 1 valid, 2 not.
  std::vector<std::uint8_t> solve_text_state_;
  bool solving_ = false;
  // The solve's kept text measures: an open-addressed table stamped with
  // the solve's generation, so a new solve empties it without a pass.
  struct TextMeasure {
    std::uint64_t hash = 0;
    std::uint32_t generation = 0;
    std::uint32_t text_offset = 0;  // the first text measured so, in text_bytes
    std::uint32_t text_length = 0;
    text_sizer::FontId font = 0;
    float font_size = 0.0f;
    float wrap_width = 0.0f;
    text_sizer::TextMetrics metrics;
  };
  std::vector<TextMeasure> text_measures_;
  std::uint32_t text_measure_generation_ = 0;
  std::size_t text_measures_used_ = 0;
  bool keep_text_measures_ = false;
  // Per text record during a solve: the hash of its bytes, 0 = not yet.
  std::vector<std::uint64_t> solve_text_hash_;
  void begin_text_measures(const text_sizer::TextSizer* sizer) noexcept;
  float measure_grid_height(std::uint32_t node, float inner_width, std::uint32_t depth,
                            const measure::MeasureEnv& env);
};

[[gnu::always_inline]] inline void LayoutTree::put_appended_style(const style::LayoutStyle& style,
                                                                  style_table::StyleHandle handle) noexcept {
  Retained& r = retained_;
  // A slot past the last solve's node count holds an older frame's style
  // (or a default one): the compare only reports on slots, so the count is
  // checked as well. The append has made room for the style.
  const auto index = static_cast<std::uint32_t>(styles.size());
  const bool in_input = index < r.input.parent.size();
  const bool same = styles.put_at_unless_same(index, style, handle, same_style_fields);
  if (same) {
    // Nothing to write while it stays true, the usual case.
    if (!in_input) r.tracking = false;
  } else if (!r.tracking) {
  } else if (!in_input || !restyled_in_solve(index)) {
    r.tracking = false;
  } else {
    // The slot holds the style this node was restyled to after its append
    // in the solved frame; whether it matches is known once it is restyled
    // (mark_dirty) in this one.
    restyle_pending_.push_back(index);
  }
}

// In line: the Context appends a node for every widget of every frame, and
// the call with its register saves is a few percent of the append.
[[gnu::always_inline]] inline std::uint32_t LayoutTree::append_node(std::uint32_t parent_index,
                                                                  const style::LayoutStyle& style,
                                                                  style_table::StyleHandle handle,
                                                                  float intrinsic_width,
                                                                  float intrinsic_height) noexcept {
  // A measured size of a leaf: non-finite or not above 0 becomes 0.
  return append_sized(parent_index, style, handle, units::sanitize_size(intrinsic_width, intrinsic_height));
}

[[gnu::always_inline]] inline std::uint32_t LayoutTree::append_sized(std::uint32_t parent_index,
                                                                   const style::LayoutStyle& style,
                                                                   style_table::StyleHandle handle,
                                                                   units::Size size) noexcept {
  retained_.solved = false;
  const std::size_t count = parent.size();
  // The room never passes kNone, so the full tree is found on the slow path.
  if (count >= room_.nodes) [[unlikely]] {
    if (count >= kNone) return kNone;
    make_room(count + 1);
  }
  const auto index = static_cast<std::uint32_t>(count);

  std::uint32_t p = parent_index;
  if (p != kNone && p >= count) p = count > 0 ? 0 : kNone;

  NodeState state;
  state.flags = kLayoutDirty;
  state.depth = 0;
  // The parent's flags with its depth: read after the puts below, they
  // would be loaded again (the compiler cannot tell the slots apart).
  bool parent_clean = false;
  if (p != kNone) {
    const NodeState& ps = node_state[p];
    const std::uint16_t pd = ps.depth;
    state.depth = pd == 0xFFFF ? pd : static_cast<std::uint16_t>(pd + 1);
    parent_clean = (ps.flags & kLayoutDirty) == 0;
  }

  // The child links follow from the parents: fill_derived_lists makes them.
  parent.put_at(count, p);
  put_appended_style(style, handle);
  intrinsic_size.put_at(count, size);
  node_state.put_at(count, state);

  // The walk stops at once at a dirty parent, the usual case while a frame
  // is built: no call for it.
  if (parent_clean) mark_dirty_walk(p, /*stop_at_dirty=*/true);
  return index;
}

// Inline: the solve stores every box through it.
inline void LayoutTree::set_rect(std::uint32_t node, units::Rect box, std::int64_t scroll_x,
                                 std::int64_t scroll_y, float scale) {
  retained_.solved = false;
  retained_.tracking = false;
  if (!contains(node)) return;
  if (node >= unscrolled_rect.size()) [[unlikely]] fill_derived_lists();
  unscrolled_rect[node] = box;
  units::Rect r = box;
  if (scroll_x != 0) r.x = units::from_fixed64(oslayer::numeric::sat_sub(units::to_fixed64(box.x), scroll_x));
  if (scroll_y != 0) r.y = units::from_fixed64(oslayer::numeric::sat_sub(units::to_fixed64(box.y), scroll_y));
  if (rect[node] == r && std::fabs(scale - last_scale) <= 1e-6f) return;
  rect[node] = r;
  pixel_rect[node] = units::snap_to_pixels(r, scale);
}

}  // namespace welmo_layout::tree
