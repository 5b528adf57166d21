/*
 * Builds the nodes through which assistive tools read the table: header cells first, then either
 * one node per visible card or one per recorded grid row with its cells nested inside. Grid mode
 * depends on row_records, cell_records and record_text, which paint_body refills on every call, so
 * painting has to come first in a frame. Card mode reads the view and the row heights directly.
 * Positions are logical pixels counted from the table's corner, and every id, container and clip
 * that is opened gets closed in reverse order.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-table/table.hpp"
#include "welmo-table/text_units.hpp"

namespace welmo_table::table {

namespace {

using oslayer::numeric::sat_add;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::Position;
using welmo_layout::style::SizeSpec;

// Where the accessibility snapshot reads the states (see NodeStyle).
constexpr std::size_t kToggleByte = 0;
constexpr std::size_t kExpandedByte = 1;
constexpr std::size_t kSelectedByte = 2;
// Lies outside the 0 and 1 of a real check state; paint_body's cell records store the same 2 for
// cells that are not checks.
constexpr std::uint8_t kNoToggle = 2;

template <std::size_t N>
void append_number(text_units::FixedText<N>& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so 24 characters suffice, the conversion cannot fail
  // and its error code can be ignored.
  std::array<char, 24> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), v);
  (void)ec;
  (void)out.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

// Insets count from the parent. Cells therefore pass a top of 0: their row container carries the
// vertical offset and starts at the table's left edge.
LayoutStyle placed(float x, float y, float w, float h) {
  LayoutStyle style;
  style.position = Position::Absolute;
  style.inset_left = x;
  style.inset_top = y;
  style.width = SizeSpec::px(w);
  style.height = SizeSpec::px(h);
  return style;
}

// A node of the table's accessibility tree: interactive, so the snapshot
// lists its kind, and inside the empty clip the caller pushed, so the
// Context neither draws it nor hit-tests it.
std::uint32_t leaf(Context& ctx, std::string_view id, WidgetKind kind, const LayoutStyle& style,
                   welmo_layout::text_sizer::TextSizer& sizer) {
  welmo_core::context::LeafOptions o;
  o.style = style;
  o.kind = kind;
  o.interactive = 1;
  return ctx.add_leaf(id, {}, o, sizer).node;
}

// Leaves the states unwritten when the node has no style to change. A value of 2 means the state
// does not apply.
void set_states(Context& ctx, std::uint32_t node, std::uint8_t toggle, std::uint8_t expanded, std::uint8_t selected) {
  if (auto* st = ctx.style_mut(node)) {
    st->mode_bytes[kToggleByte] = toggle;
    st->mode_bytes[kExpandedByte] = expanded;
    st->mode_bytes[kSelectedByte] = selected;
  }
}

}  // namespace

void MegaTableState::accessibility_nodes(Context& ctx, welmo_layout::text_sizer::TextSizer& sizer) {
  // paint_body makes the same marker test before it collects records, so the two must stay in
  // step.
  const bool hidden = !ctx.marker_stack.empty() && ctx.marker_stack.back() != 0;
  if (!a11y_enabled || hidden) return;
  const float x0 = table_rect[0];
  const float width = std::max(1.0f, table_rect[2]);
  float header_top = 0.0f;
  // The header starts below the bands that precede it, so their heights are summed.
  for (std::size_t i = 0; i < static_cast<std::size_t>(Band::Header); ++i) header_top += bands.height[i];
  const float header_h = bands.band(Band::Header);

  // Every return has to come before this push, or the empty clip would stay on the stack and hide
  // what is drawn afterwards.
  ctx.clip_stack.push_back({0.0f, 0.0f, 0.0f, 0.0f});
  // One name buffer for every node, cleared per name.
  text_units::FixedText256 name;

  // Header cells.
  if (header_h > 0.0f && !card_mode) {
    for (const HeaderCell& c : header_cells) {
      const auto column = static_cast<std::size_t>(c.column);
      // Skipped before the id is pushed, which keeps pushes and pops balanced.
      if (column >= columns.size()) continue;
      // The column index keeps the repeated name a11y_hdr distinct per column.
      ctx.push_index_id(c.column);
      const std::uint32_t node =
          leaf(ctx, "a11y_hdr", WidgetKind::Column,
               placed(std::max(0.0f, c.x_logical - x0), header_top, std::max(1.0f, c.width_logical), header_h), sizer);
      name.clear();
      (void)name.append("Col ");
      append_number(name, c.column);
      (void)name.append(": ");
      (void)name.append(columns[column].label);
      const auto key = std::find_if(sort_keys.begin(), sort_keys.end(),
                                    [&](const SortKey& k) { return k.column == column; });
      if (key != sort_keys.end()) (void)name.append(key->descending ? " (sorted descending)" : " (sorted ascending)");
      ctx.set_accessible_name(node, name.view());
      ctx.pop_id();
    }
  }

  if (card_mode) {
    // Cards: one row node per visible card, at most 48.
    const float body_top_rel = body_top() - table_rect[1];
    // A visible range that outlives a shrinking view is cut here: with rows 100 to 130 visible but
    // 110 displayed, the loop ends after row 109.
    const std::uint64_t end =
        std::min({last_visible_row, first_visible_row + kMaxRowRecords, view.display_count(), heights.row_count()});
    for (std::uint64_t d = first_visible_row; d < end; ++d) {
      const auto m = view.model_row(d);
      if (!m) break;
      // Row tops and scroll are in 64ths of a pixel: a top of 6400 with a scroll of 3200 gives 50
      // pixels.
      const double rel = static_cast<double>(sat_add(heights.row_top(d), -scroll_y)) / 64.0;
      const float y = std::max(0.0f, static_cast<float>(body_top_rel + rel));
      const float h = std::max(1.0f, static_cast<float>(static_cast<double>(heights.height_of(d)) / 64.0));
      ctx.push_index_id(d);
      const std::uint32_t node = leaf(ctx, "a11y_row", WidgetKind::Row, placed(0.0f, y, width, h), sizer);
      name.clear();
      (void)name.append("Row ");
      append_number(name, d);
      (void)name.append(" (source ");
      append_number(name, *m);
      (void)name.append(")");
      ctx.set_accessible_name(node, name.view());
      set_states(ctx, node, kNoToggle, 2, selection.contains(d) ? 1 : 0);
      ctx.pop_id();
    }
  } else {
    // Grid rows and their cells, from the records the body collected.
    auto& arena = ctx.arenas.arena();
    for (const BodyRowRecord& r : row_records) {
      ctx.push_index_id(r.display_row);
      const float h = std::max(1.0f, r.height);
      // A container rather than a leaf, so that the cells added below become the row's children.
      const std::uint32_t row = ctx.begin_container(
          "a11y_row", r.has_children != 0 ? WidgetKind::Tree : WidgetKind::Row,
          placed(0.0f, std::max(0.0f, r.y), width, h), welmo_core::context::kInheritLayer);
      if (row < ctx.nodes.size()) {
        ctx.nodes[row].text = {};
        ctx.nodes[row].interactive = 1;
        name.clear();
        (void)name.append("Row ");
        append_number(name, r.display_row);
        (void)name.append(" (source ");
        append_number(name, r.model_row);
        (void)name.append(")");
        ctx.set_accessible_name(row, name.view());
        set_states(ctx, row, kNoToggle, r.has_children != 0 ? r.expanded : 2, r.selected);
      }
      // A row owns a slice of the shared cell list: first_cell 12 with 4 cells covers 12 to 15.
      // The bound also stops at the end of the list.
      const std::uint64_t last = std::min<std::uint64_t>(cell_records.size(), sat_add(r.first_cell, r.cell_count));
      for (std::uint64_t i = r.first_cell; i < last; ++i) {
        const BodyCellRecord& c = cell_records[static_cast<std::size_t>(i)];
        ctx.push_index_id(c.column);
        const std::uint32_t node =
            leaf(ctx, "a11y_cell", static_cast<WidgetKind>(c.role),
                 placed(std::max(0.0f, c.x - x0), 0.0f, std::max(1.0f, c.width), h), sizer);
        name.clear();
        (void)name.append("Row ");
        append_number(name, r.display_row);
        (void)name.append(", Col ");
        append_number(name, c.column);
        (void)name.append(" (");
        if (c.column < columns.size()) (void)name.append(columns[static_cast<std::size_t>(c.column)].label);
        (void)name.append(")");
        ctx.set_accessible_name(node, name.view());
        // Start and length are both limited to the recorded text, since substr throws when the
        // start lies past the end.
        const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(c.text_start, record_text.size()));
        const std::size_t len = static_cast<std::size_t>(
            std::min<std::uint64_t>(c.text_length, record_text.size() - start));
        if (auto* st = ctx.style_mut(node)) {
          // record_text is cleared by the next paint_body, so the node is given text allocated
          // from the frame arena.
          st->access_texts[0] = arena.alloc_text(std::string_view(record_text).substr(start, len));
          st->mode_bytes[kToggleByte] = c.toggle != kNoToggle ? c.toggle : kNoToggle;
        }
        ctx.pop_id();
      }
      // Closed before the id is popped, the reverse of how the row was opened.
      ctx.end_container();
      ctx.pop_id();
    }
  }

  ctx.clip_stack.pop_back();
}

}  // namespace welmo_table::table
