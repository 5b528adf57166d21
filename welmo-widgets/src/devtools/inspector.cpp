// The widget inspector's state, its tree rows and its window body.

#include "welmo-widgets/devtools/inspector.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "devtools/devtools_internal.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/slider.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/devtools/metrics.hpp"
#include "welmo-widgets/text_field.hpp"
#include "welmo-widgets/window.hpp"

namespace welmo_widgets::devtools {
namespace inspector_body {

using welmo_core::context::kNone;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_layout::text_sizer::TextSizer;

// Nodes on this layer get mark 2 from overlay_mark. Picking, the Parent and Child buttons and the
// tree all pass them over, so the tools cannot be inspected with themselves.
constexpr std::uint8_t kToolsLayer = welmo_core::context::kToolOverlay;
// The marker at a row's left that folds and unfolds it.
constexpr float kMarkerWidth = 14.0f;

// Infinite sizes would pass the comparisons with zero, so finiteness is tested as well. A box of
// zero width or height is rejected.
bool usable(const Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// The left and top edges belong to the box, the right and bottom ones do not: a box at x 10 of
// width 5 holds 10 but not 15. Two boxes that touch therefore never both claim the shared edge.
bool contains(const Box& b, float x, float y) noexcept {
  return b[0] <= x && x < b[0] + b[2] && b[1] <= y && y < b[1] + b[3];
}

std::string_view true_false(bool v) { return v ? "true" : "false"; }

bool push_button(Context& ctx, const ThemeTokens& theme, std::string_view label, basic::ButtonVariant variant,
                 TextSizer& m) {
  basic::ButtonOptions o = basic::ButtonOptions::defaults();
  o.variant = variant;
  o.size = 1;
  Response r;
  return basic::button(r, ctx, theme, label, o, m).clicked;
}

// Either the flag or a variant of 2 or 3 is enough. tree_row reads the lowest bit of the same
// variant as light or dark, so the numbering of the variants matters here.
bool high_contrast(const ThemeTokens& t) {
  const auto v = static_cast<std::uint8_t>(t.variant);
  return t.is_high_contrast || v == 2 || v == 3;
}

// The index of the first record whose parent is `node` and that the
// inspector may reach.
std::optional<std::size_t> first_child(std::span<const NodeRect> records, std::size_t node) {
  // A linear scan in record order. Children on the tools' layer are passed over, so the Child
  // button cannot select one.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].parent == node && overlay_mark(records[i]) != 2) return i;
  }
  return std::nullopt;
}

void node_figures(Context& ctx, const ThemeTokens& theme, const NodeRect& r, TextSizer& m) {
  detail::heading(ctx, theme, "SELECTED / HOVERED NODE", m);
  basic::Container panel(ctx, "", WidgetKind::Panel, detail::panel_style());
  basic::WidgetIdBuffer hex;
  detail::value_row(ctx, theme, "WidgetId", basic::format_widget_id(hex, r.id), m);
  detail::value_row(ctx, theme, "Role", kind_name(r.kind()), m);
  detail::value_row(ctx, theme, "Layer", layer_name(r.layer_mode()), m);
  detail::count_row(ctx, theme, "Z-Order", r.layer, m);
  constexpr std::array<std::string_view, 4> kAxes = {"X", "Y", "W", "H"};
  for (std::size_t k = 0; k < 4; ++k) detail::decimal_row(ctx, theme, kAxes[k], r.viewport_box[k], "pt", m);
  detail::value_row(ctx, theme, "Interactive", true_false(r.interactive != 0), m);
  detail::value_row(ctx, theme, "Focusable", true_false(r.focusable() != 0), m);
  detail::value_row(ctx, theme, "Disabled", true_false(r.disabled != 0), m);
  detail::value_row(ctx, theme, "Overlay", true_false(overlay_mark(r) != 0), m);
}

void tree_row(Context& ctx, const ThemeTokens& theme, InspectorState& st, const InspectorRow& row, TextSizer& m) {
  // Every row's leaf has the same fixed name, so this scope is what keeps the rows of different
  // nodes apart.
  basic::IdScope scope(ctx, row.id);
  const bool collapsed = st.collapsed.contains(row.id);
  std::array<char, kRowTextBytes> buf{};
  // Eight points for each level after a margin of six: depth 3 gives 30. The click test below uses
  // the same figure, so the fold zone moves with the text.
  const float indent = static_cast<float>(row.depth) * 8.0f + 6.0f;
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::percent(100.0f);
  o.style.height = SizeSpec::automatic();
  o.style.padding = {indent, 2, 6, 2};
  o.font_size = 11.0f;
  o.interactive = 1;
  o.kind = WidgetKind::Button;
  // A fixed id inside the node's scope: the marker changes the text, not
  // the row.
  const Response r = ctx.add_leaf(std::string_view("insp_row"), row_text(buf, row, collapsed), o, m);
  // Without a valid node index the writes below would run past the node list. Returning here also
  // drops the click.
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_text_style(r.node, 0, 11.0f, 0.0f, 1, m);
  ctx.nodes[r.node].cursor = 1;

  const bool hc = high_contrast(theme);
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  detail::LeafLook look{.text = theme.ink_secondary, .radius = 4.0f};
  // Selection is tested before hover, so a selected row keeps its look under the pointer.
  if (row.selected) {
    look.text = theme.accent_glacial;
    look.fill = detail::with_alpha(theme.accent_glacial, hc ? 0x34 : light ? 0x18 : 0x17);
  } else if (r.hovered) {
    // Both base colours have a zero alpha byte, which with_alpha fills in: a dark tint on light
    // themes, a white one on dark themes.
    look.fill = detail::with_alpha(light ? 0x002A170Fu : 0x00FFFFFFu, hc ? (light ? 0x1C : 0x20) : 0x0A);
  }
  detail::dress(ctx, r.node, look);

  if (!r.clicked) return;
  // The fold zone runs from the row's left edge through the indent and the marker: at depth 3 it
  // ends 30 + 14 = 44 points in. Rows without children have no such zone and select wherever they
  // are clicked.
  if (row.has_children && ctx.input.pointer_pos.x <= r.layout_box[0] + indent + kMarkerWidth) {
    // erase reports whether the id was there, so one lookup unfolds a folded node, and a failed
    // one folds it.
    if (!st.collapsed.erase(row.id)) st.collapsed.insert(row.id);
  } else {
    st.selection = row.id;
    // Picking must end here, or panel_body would replace this selection with the next node the
    // pointer hovers.
    st.picking = false;
  }
}

}  // namespace inspector_body

InspectorState InspectorState::make() {
  InspectorState s;
  s.depths.reserve(128);
  s.rows.reserve(64);
  return s;
}

std::string_view kind_name(std::uint8_t kind) noexcept { return welmo_platform::a11y::kind_row(kind).name; }

std::string_view layer_name(std::uint8_t layer_mode) noexcept {
  constexpr std::array<std::string_view, 5> kNames = {"Background", "Middle", "Window", "Overlay", "Debug"};
  // Values past the table are clamped to its last entry, so a mode of 7 reads "Debug".
  return kNames[std::min<std::size_t>(layer_mode, kNames.size() - 1)];
}

std::uint8_t overlay_mark(const NodeRect& r) noexcept {
  // The layer is tested before the floating flag, so a floating node of the tools is still 2.
  // Callers compare with 2 to exclude it and with 0 to show whether a node is an overlay.
  if (r.layer_mode() == inspector_body::kToolsLayer) return 2;
  return r.floating != 0 ? 1 : 0;
}

// Walks the order from its end and returns the first hit, so later entries win where nodes
// overlap. The result is an index into the records, not an id.
std::optional<std::size_t> topmost_node_at(std::span<const NodeRect> records, std::span<const std::uint64_t> order,
                                           float x, float y, float scale) {
  // The visible parts are in physical pixels.
  const float px = x * scale;
  const float py = y * scale;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // An entry of the order may point past the records; it is skipped rather than read.
    if (*it >= records.size()) continue;
    const NodeRect& r = records[*it];
    if (r.kind() == static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Root) ||
        r.layer_mode() == inspector_body::kToolsLayer)
      continue;
    // The hit test uses the visible part, so an area that is clipped away cannot be picked. The
    // full box only has to be usable, since it is what gets highlighted.
    if (inspector_body::usable(r.viewport_box) && inspector_body::usable(r.visible_rect) &&
        inspector_body::contains(r.visible_rect, px, py))
      return static_cast<std::size_t>(*it);
  }
  return std::nullopt;
}

// One forward pass that needs parents before their children and each subtree in one run: depths
// build on the parent's, and folding skips a run of deeper records.
void build_tree_rows(std::span<const NodeRect> records, std::string_view filter, InspectorState& st) {
  st.depths.assign(records.size(), 0);
  st.rows.clear();
  std::optional<std::uint16_t> skip_deeper_than;
  basic::WidgetIdBuffer hex;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const NodeRect& r = records[k];
    // A parent that does not come earlier has no depth yet, so such a record stays at depth 0.
    if (r.parent != welmo_core::context::kNone && r.parent < k) {
      st.depths[k] = std::min<std::uint16_t>(static_cast<std::uint16_t>(st.depths[r.parent] + 1), kMaxTreeDepth);
    }
    const std::uint16_t depth = st.depths[k];
    // With a node folded at depth 2, records of depth 3 and more are skipped until one of depth 2
    // or less ends the run. Depths are set before this test because hidden descendants still need
    // them.
    if (skip_deeper_than) {
      if (depth > *skip_deeper_than) continue;
      skip_deeper_than.reset();
    }
    if (r.layer_mode() == inspector_body::kToolsLayer) continue;
    // A first child directly follows its parent, so looking at the next record is enough.
    const bool has_children = k + 1 < records.size() && records[k + 1].parent == k;
    // Folding comes before the filter: a folded node hides its descendants even where they match,
    // and even when it is not listed itself.
    if (has_children && st.collapsed.contains(r.id)) skip_deeper_than = depth;
    const std::string_view role = kind_name(r.kind());
    const bool listed = filter.empty() || welmo_layout::text_util::contains_ignore_case(role, filter) ||
                        welmo_layout::text_util::contains_ignore_case(basic::format_widget_id(hex, r.id), filter);
    if (!listed) continue;
    st.rows.push_back({role, k, r.id, depth, st.selection == r.id, has_children});
    if (st.rows.size() == kMaxTreeRows) break;
  }
}

// The text is assembled in a local CutText and then copied, because a view of the local would
// dangle. The returned view lasts as long as the caller's buffer.
std::string_view row_text(std::array<char, kRowTextBytes>& buf, const InspectorRow& row, bool collapsed) {
  detail::CutText<kRowTextBytes> t;
  t.add(!row.has_children ? "  " : collapsed ? "+ " : "- ");
  // CutText cuts whatever comes last, so the role is capped at 62 bytes before the id is added.
  t.add(row.role.substr(0, 62)).add("  ");
  basic::WidgetIdBuffer hex;
  t.add(basic::format_widget_id(hex, row.id));
  const std::string_view v = t.view();
  std::copy(v.begin(), v.end(), buf.begin());
  return {buf.data(), v.size()};
}

// An id without a record still gives a usable text, with "Node" in place of the kind name.
std::string node_reference(std::span<const NodeRect> records, WidgetId id) {
  std::string_view kind = "Node";
  for (const NodeRect& r : records) {
    if (r.id == id) {
      kind = kind_name(r.kind());
      break;
    }
  }
  basic::WidgetIdBuffer hex;
  std::string out(kind);
  out += '#';
  out += basic::format_widget_id(hex, id);
  return out;
}

namespace inspector_body {

// Works on last frame's records, since this frame's nodes are still being built. The clipboard
// text and the highlight are only requested here; inspector_window carries them out after the
// window is done.
void panel_body(Context& ctx, const InspectorPanelInputs& in, TextSizer& m) {
  InspectorState& st = in.state;
  const ThemeTokens& theme = in.theme;
  const std::span<const NodeRect> records = ctx.prev_rects;

  // 1. Toolbar.
  {
    LayoutStyle s = detail::row_of(6);
    s.wrap = 1;
    s.align_items = welmo_layout::style::Align::Center;
    basic::Container bar(ctx, "insp_bar", WidgetKind::Row, s);
    if (push_button(ctx, theme, st.picking ? "Stop Picking" : "Pick Widget",
                    st.picking ? basic::ButtonVariant::Accent : basic::ButtonVariant::Glass, m)) {
      st.picking = !st.picking;
    }
    if (push_button(ctx, theme, "Clear", basic::ButtonVariant::Ghost, m)) {
      st.selection.reset();
      st.picking = false;
    }
    // The selection is tested first, so the button is not even built without one, including in the
    // frame where Clear was clicked.
    if (st.selection && push_button(ctx, theme, "Copy ID", basic::ButtonVariant::Ghost, m)) {
      in.requests.copy_reference = *st.selection;
    }
  }

  // 2. The box-model flag and the filter.
  {
    Response r;
    (void)basic::checkbox(r, ctx, theme, "Box-Model Overlay", st.box_model, basic::CheckboxOptions::defaults(), m);
    (void)text_field::text_field(st.filter, ctx, theme, "insp_filter",
                                 static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f, m);
  }
  // The text field has already run, so this frame's typing counts. The filter is a view that
  // build_tree_rows reads further down, so the buffer must stay unchanged until then.
  st.filter.buffer.materialize();
  const std::string_view filter = st.filter.buffer.slice(0, st.filter.buffer.len());

  // 3. Hover, never over the inspector's own window, and picking.
  const auto& pointer = ctx.input.pointer_pos;
  const auto own = ctx.memory.get_rect(window::section_name(kInspectorWindowId), "rect");
  std::optional<std::size_t> hovered;
  if (!(own && usable(*own) && contains(*own, pointer.x, pointer.y))) {
    hovered = topmost_node_at(records, ctx.order, pointer.x, pointer.y, ctx.scale);
  }
  // While picking, the selection follows the pointer, and a press freezes it. Over the inspector's
  // own window nothing is hovered, so a press there does not end the pick.
  if (st.picking && hovered && overlay_mark(records[*hovered]) != 2) {
    st.selection = records[*hovered].id;
    if (ctx.input.button_pressed[0]) st.picking = false;
  }

  // 4. The shown node: the selection while it is still there.
  std::optional<std::size_t> shown = hovered;
  if (st.selection) {
    // A selection missing from last frame's records is kept, but the hovered node is shown instead
    // until it returns.
    if (const auto at = ctx.prev_index.get(*st.selection); at && *at < records.size()) shown = *at;
  }
  basic::hairline_divider(ctx, theme, m);
  if (!shown) {
    (void)basic::label_styled(ctx, theme, kInspectorHint, 0, 12.0f, -0.005f, theme.ink_muted, false, 0, 0, m);
  } else {
    // 5
    const NodeRect& r = records[*shown];
    in.requests.highlight = r.viewport_box;
    in.requests.dimension_badge = r.id;
    node_figures(ctx, theme, r, m);
    {
      LayoutStyle s = detail::row_of(6);
      s.align_items = welmo_layout::style::Align::Center;
      basic::Container nav(ctx, "insp_nav_row", WidgetKind::Row, s);
      if (r.parent != kNone && r.parent < records.size() && overlay_mark(records[r.parent]) != 2 &&
          push_button(ctx, theme, "Parent", basic::ButtonVariant::Ghost, m)) {
        // Only the selection changes: `r` still refers to the old node, so the slider below
        // belongs to that one for the rest of this frame.
        st.selection = records[r.parent].id;
        st.picking = false;
      }
      if (const auto child = first_child(records, *shown);
          child && push_button(ctx, theme, "Child", basic::ButtonVariant::Ghost, m)) {
        st.selection = records[*child].id;
        st.picking = false;
      }
    }
    // try_emplace starts a node at 8 and leaves an existing entry alone. The reference is to the
    // map's own entry, so each node id keeps its own value.
    float& value = st.node_values.try_emplace(r.id, 8.0f).first->second;
    basic::slider::SliderOptions o;
    o.suffix = "pt";
    Response sr;
    (void)basic::slider::slider(sr, ctx, theme, "insp_qpad", value, 0.0f, 32.0f, o, m);
  }

  // 6. The tree.
  basic::hairline_divider(ctx, theme, m);
  detail::heading(ctx, theme, "WIDGET TREE (FILTERED)", m);
  // Built after the toolbar, picking and navigation, so the rows mark the selection as those steps
  // left it.
  build_tree_rows(records, filter, st);
  basic::Container tree(ctx, "", WidgetKind::Column, detail::panel_style());
  // The rows are copied out first: a click changes the selection they were
  // built from, and the list is rebuilt next frame anyway.
  for (std::size_t i = 0; i < st.rows.size(); ++i) {
    const InspectorRow row = st.rows[i];
    tree_row(ctx, theme, st, row, m);
  }
}

}  // namespace inspector_body

void inspector_panel_body(Context& ctx, const InspectorPanelInputs& in, welmo_layout::text_sizer::TextSizer& m) {
  inspector_body::panel_body(ctx, in, m);
}

}  // namespace welmo_widgets::devtools
