/*
 * Draws a table's popups each frame and applies what the user picks in them: a cell context menu,
 * a column menu, an aggregate chooser and an editor popup for choices, colours or dates. popups()
 * is the entry point; it handles Escape, resets the state of closed menus and builds the open ones
 * through the helpers in the anonymous namespace. Outside presses are tested against the
 * rectangles of the previous frame, so each popup keeps its node id in the table state from one
 * frame to the next. Clicks are gathered while a popup is being built and acted on after its
 * container has ended, so the column and sort lists stay fixed while rows are laid out. Changes to
 * column visibility, pinning and width made here are followed by persist_columns, while sort
 * changes raise sort_pending and re-sort at once only under auto_resort or wait for a later sort.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "table_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/overlays.hpp"

namespace welmo_table::table {

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
namespace keys = welmo_core::keys;

// Caps how many displayed rows "Copy Column" puts on the clipboard. With 60000 rows on display the
// first 50000 are copied and the rest are dropped without a notice.
constexpr std::uint64_t kCopyColumnLimit = 50000;
using detail::kCursorHand;
// Column count from which the column menu scrolls: 10 columns are laid out directly in the popup,
// 11 go through a scroll area with a bounded height.
constexpr std::size_t kColumnMenuScrollFrom = 11;

// Omega and damping of a theme spring with the popups' clamps.
std::pair<float, float> spring_params(const welmo_theme::tokens::SpringParams& p) {
  // Non-finite theme values are replaced before clamping, because a NaN would pass through max and
  // clamp into the spring and stay in its value on later frames.
  const float omega = std::isfinite(p.omega0) ? std::max(p.omega0, 0.1f) : 42.0f;
  const float zeta = std::isfinite(p.zeta) ? std::clamp(p.zeta, 0.05f, 10.0f) : 1.0f;
  return {omega, zeta};
}

// Advances a menu's opening spring toward 1; its value clamped to [0, 1].
float open_step(Spring& sp, const welmo_theme::tokens::ThemeTokens& theme, Context& ctx) {
  // Omega and damping are copied in on each call, so a theme change takes effect even while the
  // menu is still moving.
  const auto [omega, zeta] = spring_params(theme.spring_spatial);
  sp.omega = omega;
  sp.zeta = zeta;
  // A broken value jumps to the open position instead of 0, so the menu shows fully rather than
  // staying hidden.
  if (!std::isfinite(sp.value)) sp.value = 1.0f;
  if (!std::isfinite(sp.velocity)) sp.velocity = 0.0f;
  // A closed menu's spring has target 0, so this branch runs in the first open frame and wakes the
  // spring. On later frames the target is already 1 and settled is left to step(). If the spring
  // already rests at 1, only the target is corrected.
  if (std::fabs(1.0f - sp.target) > 2e-5f) {
    sp.target = 1.0f;
    if (std::fabs(sp.value - 1.0f) > 1e-4f || std::fabs(sp.velocity) > 0.001f) sp.settled = 0;
  }
  // With reduced motion the spring is put at its end state and marked settled, so no further
  // repaint is requested for it.
  if (theme.reduced_motion) {
    sp.value = sp.target = 1.0f;
    sp.velocity = 0.0f;
    sp.settled = 1;
  } else if (sp.step(std::clamp(ctx.input.dt, 1.0f / 240.0f, 0.05f))) {
    ctx.repaint_requested = 1;
  }
  // Only the returned copy is clamped. The spring itself may overshoot 1 when the damping is below
  // 1, and clamping the stored value would disturb its motion.
  return std::clamp(sp.value, 0.0f, 1.0f);
}

// An unmodified press of the key this frame.
bool plain_press(const Context& ctx, std::uint8_t kind) {
  const auto& in = ctx.input;
  for (std::size_t e = 0; e < in.key_events.size(); ++e) {
    const keys::KeyEvent& ev = in.key_events[e];
    if (ev.pressed == 0 || in.is_consumed(e) || ev.key.kind != kind) continue;
    if (ev.modifiers == keys::Modifiers{}) return true;
  }
  return false;
}

// Whether the primary press of this frame lies outside the node's rectangle
// of the last frame (none in the popup's first frame).
bool pressed_outside(const Context& ctx, std::uint64_t id) {
  // Id 0 means that the popup has no node, and it never counts as pressed outside. Together with
  // the missing rectangle of a first frame, this keeps the press that opened a popup from closing
  // it again.
  if (!ctx.input.button_pressed[0] || id == 0) return false;
  const auto* r = ctx.prev_rect_of(id);
  if (r == nullptr) return false;
  // Stored rectangles are in device pixels and the pointer is in logical ones, so the rectangle is
  // divided by the scale. At scale 2 a rectangle with x 200 and width 400 spans 100 to 300
  // logically.
  const float k = ctx.scale;
  const float x = r->rect[0] / k;
  const float y = r->rect[1] / k;
  const float w = r->rect[2] / k;
  const float h = r->rect[3] / k;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0.0f) ||
      !(h > 0.0f)) {
    return false;
  }
  const float px = ctx.input.pointer_pos.x;
  const float py = ctx.input.pointer_pos.y;
  // The right and bottom edges are exclusive: for a span of 100 to 300, x = 299.9 is inside and x
  // = 300 is outside.
  return !(px >= x && px < x + w && py >= y && py < y + h);
}

// Opens a popup container at the anchor with the popover surface; the node
// index, or none when the Context is out of nodes.
std::optional<std::uint32_t> open_popup(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                        std::string_view id, WidgetKind kind, float width, float x, float y,
                                        float max_height = 0.0f) {
  welmo_layout::style::LayoutStyle style;
  style.width = welmo_layout::style::SizeSpec::px(width);
  style.height = welmo_layout::style::SizeSpec::automatic();
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.padding = {6.0f, 6.0f, 6.0f, 6.0f};
  style.gap = 2.0f;
  style.overlay = true;
  if (max_height > 0.0f) {
    style.max_height = max_height;
    style.overflow_y = welmo_layout::style::Overflow::Hidden;
  }
  // On the popup layer and hit-tested, so the Context's overlay stack knows
  // it: Escape then goes to whichever overlay lies on top.
  const std::uint32_t node = ctx.begin_container(id, kind, style, welmo_core::context::kPopupLayer);
  if (node >= ctx.nodes.size()) return std::nullopt;
  ctx.nodes[node].interactive = 1;
  ctx.set_node_position(node, x, y);
  welmo_widgets::overlays::set_popover_style(ctx, node, theme);
  return node;
}

// A menu item: a button leaf as wide as the popup, hover tint while hovered
// (or the accent fill when it is the current choice); true when clicked.
bool menu_item(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& sizer,
               std::string_view label, float height, float text_size, bool current, std::uint8_t current_alpha = 36) {
  welmo_core::context::LeafOptions leaf;
  leaf.kind = WidgetKind::Button;
  leaf.interactive = 1;
  // The size is rounded after scaling and never drops below 9. A size of 11 at text scale 1.25
  // gives 13.75 and so 14, while 11 at 0.5 gives 6 and is raised to 9.
  leaf.font_size = std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(text_size * theme.text_scale)) : 9.0f;
  leaf.style.width = welmo_layout::style::SizeSpec::fill();
  leaf.style.height = welmo_layout::style::SizeSpec::px(height);
  leaf.style.padding = {8.0f, 2.0f, 8.0f, 2.0f};
  const auto r = ctx.add_leaf(std::nullopt, label, leaf, sizer);
  // An index past the node list means that the leaf got no node, so styling is skipped; the click
  // result is still returned.
  if (r.node < ctx.nodes.size()) {
    auto& n = ctx.nodes[r.node];
    n.text_colour = current ? theme.accent_glacial : theme.ink_primary;
    n.cursor = kCursorHand;
    // The accent fill of the current choice takes precedence, so hovering that item does not
    // change its look.
    if (current) {
      n.fill_colour = welmo_widgets::basic::row_tints::with_alpha(theme.accent_glacial, current_alpha);
      n.paint_flags |= welmo_widgets::basic::kNodeFill;
    } else if (r.hovered) {
      namespace rt = welmo_widgets::basic::row_tints;
      const rt::RowTints tints = rt::row_tints(theme);
      n.fill_colour = rt::hover_colour(tints, tints.hover_fill_alpha, 1.0f);
      n.paint_flags |= welmo_widgets::basic::kNodeFill;
    }
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) st->corner_radii = {4.0f, 4.0f, 4.0f, 4.0f};
  }
  return r.clicked;
}

// The menu's visible rectangle of the last frame as (x0, y0, x1, y1) in
// device px, or the fallback box when there is none.
welmo_math::cmd_buf::ClipRect menu_clip(const welmo_core::context::NodeRect* menu, const welmo_core::context::Box& b) {
  const welmo_core::context::Box& r = menu != nullptr ? menu->visible_rect : b;
  return {r[0], r[1], r[0] + r[2], r[1] + r[3]};
}

// The check box of a column menu row, drawn with the row: an accent box with
// its mark for a shown column (its fill fading in with the menu), a plain
// well for a hidden one.
void paint_column_check(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::uint32_t node,
                        const welmo_core::context::Box& row, const welmo_core::context::NodeRect* menu, bool shown,
                        float t) {
  namespace rt = welmo_widgets::basic::row_tints;
  const float d = ctx.scale;
  // The side is rounded to whole device pixels to keep the box edges crisp: at scale 1.5, 19.5
  // becomes 20. The box starts 8 logical pixels into the row and is about 13 wide, so it ends near
  // 21, inside the 28 pixels of left padding that column_menu gives the label.
  const float side = std::round(13.0f * d);
  const float x = row[0] + 8.0f * d;
  const float y = row[1] + (row[3] - side) * 0.5f;
  const float r = 3.5f * d;
  const auto clip = menu_clip(menu, row);
  const std::uint32_t fill =
      shown ? rt::with_alpha(theme.accent_glacial, static_cast<std::uint32_t>(std::round(48.0f * std::clamp(t, 0.0f, 1.0f))))
            : theme.bg_well_recessed;
  const std::uint32_t border = shown ? theme.accent_glacial : theme.border_hairline;
  std::vector<welmo_math::draw_cmd::DrawCmd> cmds;
  cmds.push_back(welmo_math::cmd_buf::rounded_rect_cmd({x, y, x + side, y + side}, clip, {r, r, r, r}, fill, fill,
                                                       border, std::max(1.0f, d)));
  if (shown) {
    // push_icon takes its clip as position and size, so the corner form used for the rectangle is
    // turned back here.
    welmo_theme::icons::push_icon(welmo_theme::icons::IconId::Check, {x, y, side, side},
                                  {clip[0], clip[1], clip[2] - clip[0], clip[3] - clip[1]}, theme.accent_glacial, d,
                                  cmds);
  }
  ctx.paint(node, cmds);
}

// Glides the column menu's highlight to the highlighted row's top (device px)
// on the snappy spring and draws its bar over the menu.
void paint_column_highlight(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, Spring& sp,
                            std::uint32_t node, float y, const welmo_core::context::NodeRect* menu) {
  const auto [omega, zeta] = spring_params(theme.spring_snappy);
  sp.omega = omega;
  sp.zeta = zeta;
  // A value of exactly 0 serves as the mark for "not placed yet"; without it the first bar would
  // slide in from the top of the window. popups() resets the opening spring of a closed menu but
  // not this one, so after reopening the bar glides from where it last stood.
  if (sp.value == 0.0f || theme.reduced_motion) {
    // Never shown yet, or no motion wanted: the bar starts where it belongs.
    sp.value = sp.target = std::isfinite(y) ? y : 0.0f;
    sp.velocity = 0.0f;
    sp.settled = 1;
  } else {
    (void)welmo_core::spring::retarget(sp, y);
    if (sp.step(std::clamp(ctx.input.dt, 1.0f / 240.0f, 0.05f))) ctx.repaint_requested = 1;
  }
  // Without a rectangle from the last frame there is nothing to align to. The spring has already
  // been updated above, so the bar is in step once the menu has a rectangle.
  if (menu == nullptr) return;
  namespace rt = welmo_widgets::basic::row_tints;
  const float d = ctx.scale;
  const float h = std::isfinite(theme.control_heights[1]) ? theme.control_heights[1] * d : 0.0f;
  // The inset of 6 on each side matches the popup's padding, so the bar is as wide as the rows: a
  // 264 wide menu at scale 1 gets a bar of 252. The corner radius is reduced by the same 6 to
  // follow the popup's own corners.
  const float x = menu->rect[0] + 6.0f * d;
  const float w = std::max(4.0f, menu->rect[2] - 12.0f * d);
  const float top = sp.value;
  const float r = std::max(0.0f, theme.radius_popover - 6.0f) * d;
  const std::array<welmo_math::draw_cmd::DrawCmd, 1> cmds{welmo_math::cmd_buf::rounded_rect_cmd(
      {x, top, x + w, top + h}, menu_clip(menu, menu->rect), {r, r, r, r}, rt::with_alpha(theme.accent_glacial, 18),
      rt::with_alpha(theme.accent_glacial, 18), rt::with_alpha(theme.accent_glacial, 64), std::max(1.0f, d))};
  ctx.paint(node, cmds);
}

// The order is a contract with the Aggregate enum: popups() casts the clicked index straight to
// Aggregate and finds the current entry by the reverse cast. Inserting or reordering labels
// without changing the enum would select the wrong aggregate.
constexpr std::array<std::string_view, 9> kAggregateItems = {
    "None", "Count", "Count Non-Empty", "Distinct", "Sum (\u03A3)", "Average (\u03BC)", "Median", "Min", "Max"};

// Height limit of the cell editor popup. The choice list scrolls within this height less 12, which
// is the popup's top and bottom padding.
constexpr float kCellPopupMaxHeight = 260.0f;

// One preset colour in two forms: the name is written into the edit buffer as the cell's text, and
// rgb is used for painting and for color_pick. Both must describe the same colour, or the
// committed text would differ from the swatch shown.
struct Swatch {
  std::string_view name;
  std::array<std::uint8_t, 3> rgb;
};
constexpr std::array<Swatch, 8> kSwatches = {{{"#58A6FF", {0x58, 0xA6, 0xFF}},
                                             {"#3FB950", {0x3F, 0xB9, 0x50}},
                                             {"#D29922", {0xD2, 0x99, 0x22}},
                                             {"#F85149", {0xF8, 0x51, 0x49}},
                                             {"#A371F7", {0xA3, 0x71, 0xF7}},
                                             {"#F778BA", {0xF7, 0x78, 0xBA}},
                                             {"#E6EDF3", {0xE6, 0xED, 0xF3}},
                                             {"#6E7681", {0x6E, 0x76, 0x81}}}};

// Follows the same rule as the size in menu_item, for leaves that are built without it: scale,
// round, then at least 9, with a non-finite scale giving 9.
float scaled_text(const welmo_theme::tokens::ThemeTokens& theme, float size) {
  return std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(size * theme.text_scale)) : 9.0f;
}

// Packed RGBA, red in the lowest byte.
std::uint32_t pack_rgb(const std::array<std::uint8_t, 3>& rgb) {
  // Each channel is widened before the shift, and alpha is always opaque. For 58 A6 FF in
  // hexadecimal the result is 0xFFFFA658.
  return std::uint32_t{rgb[0]} | (std::uint32_t{rgb[1]} << 8) | (std::uint32_t{rgb[2]} << 16) | 0xFF000000u;
}

std::uint32_t hover_tint(const welmo_theme::tokens::ThemeTokens& theme) {
  namespace rt = welmo_widgets::basic::row_tints;
  const rt::RowTints tints = rt::row_tints(theme);
  return rt::hover_colour(tints, tints.hover_fill_alpha, 1.0f);
}

// A fixed-size button leaf with the hand cursor and radius 4.
welmo_core::context::Response small_button(Context& ctx, welmo_layout::text_sizer::TextSizer& sizer,
                                           std::string_view label, float width, float height, float font_size) {
  welmo_core::context::LeafOptions leaf;
  leaf.kind = WidgetKind::Button;
  leaf.interactive = 1;
  leaf.font_size = font_size;
  leaf.style.width = welmo_layout::style::SizeSpec::px(width);
  leaf.style.height = welmo_layout::style::SizeSpec::px(height);
  const auto r = ctx.add_leaf(std::nullopt, label, leaf, sizer);
  if (r.node < ctx.nodes.size()) {
    ctx.nodes[r.node].cursor = kCursorHand;
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) st->corner_radii = {4.0f, 4.0f, 4.0f, 4.0f};
  }
  return r;
}

// Sizes itself to its children in both directions, which suits the fixed-size buttons placed in
// it; the column menu uses rows that fill the popup's width instead.
welmo_layout::style::LayoutStyle content_row(float gap) {
  welmo_layout::style::LayoutStyle row;
  row.width = welmo_layout::style::SizeSpec::automatic();
  row.height = welmo_layout::style::SizeSpec::automatic();
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = gap;
  return row;
}

}  // namespace

std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) noexcept {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    // A century year is a leap year only when 400 divides it: 2000 and 2024 give 29, 1900 gives
    // 28.
    case 2: return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    // Covers the four 30-day months. A month outside 1 to 12 also ends up here, so the result is
    // never 0.
    default: return 30;
  }
}

// Also serves as the start of a committed date, so its form is part of the cell text and not just
// a heading. Year 2024 and month 3 give "2024-03", to which the date popup appends "-05" for the
// fifth.
std::string month_title(std::int32_t year, std::uint8_t month) {
  return fmt::format("{:04}-{:02}", year, month);
}

// The returned texts are also the keys by which context_menu_action finds the action, so a label
// changed here must be changed there too. The list depends on state: a column with pin 1 is
// offered "Pin Right" and "Unpin" but not "Pin Left", and "Clear Sort" needs at least one sort
// key.
std::vector<std::string_view> MegaTableState::context_menu_items() const {
  // With no target the index is set one past the last column, which fails the range check below
  // and counts as unpinned.
  const std::size_t c = context_target ? context_target->column : columns.size();
  const std::uint8_t pin = c < columns.size() ? columns[c].pin : 0;
  std::vector<std::string_view> items = {"Sort Asc", "Sort Desc"};
  if (!sort_keys.empty()) items.push_back("Clear Sort");
  for (std::string_view s : {"Copy Cell", "Copy Row", "Copy Row with Headers", "Copy Column", "Export Selection"}) {
    items.push_back(s);
  }
  if (pin != 1) items.push_back("Pin Left");
  if (pin != 2) items.push_back("Pin Right");
  if (pin != 0) items.push_back("Unpin");
  for (std::string_view s : {"Fit Column", "Hide Column", "Auto-Fit All Columns", "Toggle Filter Row"}) {
    items.push_back(s);
  }
  return items;
}

// Dispatches on the label text; an unknown label closes the menu and does nothing else. Sorting
// and fitting act on the column of context_target, and results meant for the host are left in
// response and ctx.clipboard_out.
void MegaTableState::context_menu_action(std::string_view item, Context& ctx, TableModel& model,
                                         welmo_layout::text_sizer::TextSizer& sizer) {
  context_menu_open = false;
  FrameArena& arena = ctx.arenas.arena();
  const bool has_target = context_target.has_value();
  const std::size_t c = has_target ? context_target->column : columns.size();
  const bool valid = c < columns.size();
  // Starts the visual copy confirmation. It is called only after the clipboard text has been set,
  // so an early return shows no confirmation.
  auto feedback = [&] {
    copy_flash = 1.0f;
    copied_timer = 1.2f;
  };
  // Replaces the whole key list, so a multi-column sort becomes a single one. The primary column
  // and direction are updated with it, because they mirror the first key and are read separately.
  auto sort_by = [&](bool descending) {
    sort_keys = {SortKey{c, descending}};
    primary_sort_column = c;
    primary_sort_direction = descending ? kSortDescending : kSortAscending;
    sort_pending = true;
    if (auto_resort) apply_sort(model, arena);
    response.sort_changed = MegaTableResponse::SortChange{c, descending};
  };
  // Pin values are 0 for none, 1 for left and 2 for right. A target beyond the current columns is
  // ignored, and nothing is persisted for it.
  auto pin_to = [&](std::uint8_t pin) {
    if (!valid) return;
    columns[c].pin = pin;
    MegaTable::persist_columns(*this, ctx);
  };
  std::string scratch;
  if (item == "Sort Asc") {
    sort_by(false);
  } else if (item == "Sort Desc") {
    sort_by(true);
  } else if (item == "Clear Sort") {
    // The previous primary column is taken before the reset, so the response can say which column
    // lost its sort. If no direction was set, sort_cleared stays empty.
    const std::size_t p = primary_sort_column;
    const bool had = primary_sort_direction != kSortNone;
    sort_keys.clear();
    primary_sort_direction = kSortNone;
    sort_pending = true;
    if (auto_resort) apply_sort(model, arena);
    response.sort_cleared = had ? std::optional<std::size_t>(p) : std::nullopt;
  } else if (item == "Copy Cell") {
    if (!has_target) return;
    const CellValue cell = model.cell(context_target->model_row, c, arena);
    // plain_text is given scratch to work with, so its result is copied into an owned string
    // before either scratch or the arena is used again.
    ctx.clipboard_out = std::string(cell.plain_text(scratch));
    feedback();
  } else if (item == "Copy Row" || item == "Copy Row with Headers") {
    if (has_target) copy_rows(ctx, model, item == "Copy Row with Headers");
  } else if (item == "Copy Column") {
    if (!has_target) return;
    std::string text;
    // Rows are counted in display order, so the copy follows the current sorting and filtering and
    // not the order of the model.
    const std::uint64_t rows = std::min<std::uint64_t>(view.display_count(), kCopyColumnLimit);
    for (std::uint64_t d = 0; d < rows; ++d) {
      // Cell values are built in the frame arena, and resetting it every 256 rows keeps its use
      // bounded for a long column. This is possible because the text of earlier rows has already
      // been appended to the separate string; nothing from the arena may be kept across this line.
      if (d % 256 == 0) arena.reset();
      if (d > 0) text.push_back('\n');
      const auto m = view.model_row(d);
      // The line break was added before this test, so a displayed row without a model row leaves
      // an empty line. Three rows of which the second has none give "a", an empty line and "c",
      // keeping lines aligned with the display.
      if (!m) continue;
      text.append(model.cell(static_cast<std::size_t>(*m), c, arena).plain_text(scratch));
    }
    ctx.clipboard_out = std::move(text);
    feedback();
  } else if (item == "Export Selection") {
    ExportOptions options;
    options.line_ending = "\n";
    options.empty_text = "";
    options.delimiter = U',';
    options.guard_formulas = true;
    ctx.clipboard_out = export_to_string(*this, model, ExportFormat::Csv, options, true, !selection.empty(), arena);
    feedback();
    response.exported = true;
  } else if (item == "Pin Left") {
    pin_to(1);
  } else if (item == "Pin Right") {
    pin_to(2);
  } else if (item == "Unpin") {
    pin_to(0);
  } else if (item == "Fit Column") {
    if (!valid) return;
    auto_fit_column(c, bands.band(Band::Body), arena, model, sizer);
    MegaTable::persist_columns(*this, ctx);
  } else if (item == "Hide Column") {
    const auto shown = std::count_if(columns.begin(), columns.end(), [](const ColumnSpec& s) { return s.visible; });
    // At least one column must stay visible, so hiding is refused when fewer than two are shown.
    if (!valid || shown < 2) return;
    columns[c].visible = false;
    MegaTable::persist_columns(*this, ctx);
  } else if (item == "Auto-Fit All Columns") {
    auto_fit_all_columns(bands.band(Band::Body), arena, model, sizer);
    MegaTable::persist_columns(*this, ctx);
  } else if (item == "Toggle Filter Row") {
    filter_row_shown = !filter_row_shown;
  }
}

void MegaTableState::column_menu(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                                 welmo_layout::text_sizer::TextEngine& engine) {
  // At least 1, so the modulo below never divides by zero when there are no columns. The highlight
  // wraps both ways: with 5 columns Down goes from 4 to 0 and Up from 0 to 4.
  const std::size_t n = std::max<std::size_t>(1, columns.size());
  if (plain_press(ctx, keys::kDown)) {
    column_menu_highlight = (column_menu_highlight + 1) % n;
  } else if (plain_press(ctx, keys::kUp)) {
    column_menu_highlight = column_menu_highlight == 0 ? n - 1 : column_menu_highlight - 1;
  }
  const bool space = plain_press(ctx, keys::kSpace);
  const float t = open_step(column_menu_anim, theme, ctx);
  // Long column lists scroll inside a menu that fits the window.
  const bool scrolls = columns.size() >= kColumnMenuScrollFrom;
  const float view_h = std::isfinite(ctx.viewport[1]) ? ctx.viewport[1] : 0.0f;
  // The height leaves 24 pixels of the window free but stays within 180 to 420. A viewport of 600
  // gives 420, one of 300 gives 276, and one of 150 still gives 180.
  const float limit = std::min(420.0f, std::max(180.0f, view_h - 24.0f));
  const auto node = open_popup(ctx, theme, "MegaTableColMenu", WidgetKind::Popover, 264.0f, column_menu_pos[0],
                               column_menu_pos[1] - 6.0f * (1.0f - t), scrolls ? limit : 0.0f);
  column_menu_node = node ? ctx.nodes[*node].id : 0;

  if (node) ctx.nodes[*node].opacity = std::max(t, 0.05f);
  const bool close = pressed_outside(ctx, column_menu_node);
  // A secondary press on the header band re-targets the menu instead.
  const auto header = static_cast<std::size_t>(Band::Header);
  const float py = ctx.input.pointer_pos.y;
  // The band's position is stored in device pixels and its height in logical ones, so only the
  // position is divided by the scale. In card mode no press counts as being on the header.
  const float header_top = bands.device_y[header] / ctx.scale;
  const bool on_header = !card_mode && py >= header_top && py < header_top + bands.height[header];
  bool close_secondary = false;
  // pressed_outside looks at the primary button only, so the secondary one gets its own test here
  // against the same last-frame rectangle.
  if (ctx.input.button_pressed[1] && !on_header && column_menu_node != 0) {
    if (const auto* r = ctx.prev_rect_of(column_menu_node)) {
      const float k = ctx.scale;
      const float px = ctx.input.pointer_pos.x;
      const bool inside = px >= r->rect[0] / k && px < (r->rect[0] + r->rect[2]) / k && py >= r->rect[1] / k &&
                          py < (r->rect[1] + r->rect[3]) / k;
      close_secondary = !inside && r->rect[2] > 0.0f && r->rect[3] > 0.0f;
    }
  }

  bool fit_all = false;
  bool reset = false;
  // Counted once before the rows are built and reused for the toggle below, so the rule that one
  // column stays visible is judged the same way in both places.
  const auto visible_count =
      static_cast<std::size_t>(std::count_if(columns.begin(), columns.end(), [](const ColumnSpec& c) { return c.visible; }));
  std::optional<std::size_t> toggle;
  std::optional<std::size_t> pin;
  std::optional<std::size_t> sort;
  const float row_h = theme.control_heights[1];
  const bool row_h_ok = std::isfinite(row_h) && row_h > 0.0f;
  const welmo_core::context::NodeRect* menu_prev =
      column_menu_node != 0 ? ctx.prev_rect_of(column_menu_node) : nullptr;
  std::optional<float> highlight_y;
  // The menu's rows, inside a scroll area once the list is long.
  auto content = [&](Context&) {
  welmo_layout::style::LayoutStyle row;
  row.width = welmo_layout::style::SizeSpec::fill();
  row.height = welmo_layout::style::SizeSpec::automatic();
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = 4.0f;
  ctx.begin_container("col_menu_tools", WidgetKind::Row, row, welmo_core::context::kInheritLayer);
  fit_all = menu_item(ctx, theme, engine, "Auto-Fit All", 24.0f, 11.0f, false);
  reset = menu_item(ctx, theme, engine, "Reset Layout", 24.0f, 11.0f, false);
  ctx.end_container();
  {
    welmo_core::context::LeafOptions heading;
    heading.font_size = std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(11.0f * theme.text_scale)) : 9.0f;
    heading.style.width = welmo_layout::style::SizeSpec::fill();
    heading.style.height = welmo_layout::style::SizeSpec::px(20.0f);
    heading.style.padding = {8.0f, 2.0f, 8.0f, 2.0f};
    const auto r = ctx.add_leaf(std::nullopt, "Visible Columns", heading, engine);
    if (r.node < ctx.nodes.size()) {
      ctx.nodes[r.node].text_colour = theme.ink_muted;
      ctx.set_node_text_style(r.node, ctx.nodes[r.node].font_weight, heading.font_size, 0.01f, 0, engine);
    }
  }
  std::size_t p = 0;
  for (const std::size_t c : column_order) {
    // Counted for every entry of column_order, also for ones skipped on the next line, since
    // column_menu_highlight is a position in that order and not a column index. With the order 2,
    // 0, 1 a highlight of 0 means column 2.
    const std::size_t position = p++;
    if (c >= columns.size()) continue;
    const ColumnSpec& spec = columns[c];
    // Several rows repeat the same container name and pin label, so the column index goes on the
    // id stack to tell them apart. Using the column instead of the position lets a row keep its id
    // when the order changes.
    ctx.push_index_id(c);
    welmo_layout::style::LayoutStyle line = row;
    line.gap = 2.0f;
    if (row_h_ok) line.height = welmo_layout::style::SizeSpec::px(row_h);
    ctx.begin_container("col_menu_row", WidgetKind::Row, line, welmo_core::context::kInheritLayer);
    // The last visible column cannot be switched off, so its row is disabled and takes no
    // highlight. Hidden columns stay available, since showing one is harmless.
    const bool disabled = spec.visible && visible_count < 2;
    welmo_core::context::LeafOptions check;
    check.kind = WidgetKind::Checkbox;
    check.interactive = 1;
    check.disabled = disabled ? 1 : 0;
    check.font_size = std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(12.5f * theme.text_scale)) : 9.0f;
    check.style.width = welmo_layout::style::SizeSpec::fill();
    check.style.padding = {28.0f, 4.0f, 6.0f, 4.0f};
    if (row_h_ok) check.style.height = welmo_layout::style::SizeSpec::fill();
    const auto cr = ctx.add_leaf(std::nullopt, spec.label, check, engine);
    const bool highlighted = !disabled && (position == column_menu_highlight || cr.hovered);
    const bool rect_ok = std::isfinite(cr.rect[0]) && std::isfinite(cr.rect[1]) && std::isfinite(cr.rect[2]) &&
                         std::isfinite(cr.rect[3]) && cr.rect[2] > 0.0f && cr.rect[3] > 0.0f;
    // Later rows overwrite earlier ones, so when the keyboard row and the hovered row differ the
    // bar goes to the lower of the two: with the keyboard on row 2, hovering row 5 moves it to 5,
    // while hovering row 0 leaves it on 2.
    if (highlighted && rect_ok) highlight_y = cr.rect[1];
    if (cr.node < ctx.nodes.size()) {
      ctx.set_node_text_style(cr.node, ctx.nodes[cr.node].font_weight, check.font_size, -0.005f, 0, engine);
      if (rect_ok) paint_column_check(ctx, theme, cr.node, cr.rect, menu_prev, spec.visible, t);
      if (position == column_menu_highlight) {
        auto& nd = ctx.nodes[cr.node];
        nd.border_colour = welmo_widgets::basic::row_tints::with_alpha(theme.accent_glacial, 120);
        nd.border_width = 1.0f;
        nd.paint_flags |= welmo_widgets::basic::kNodeFill;
      }
      auto& nd = ctx.nodes[cr.node];
      nd.cursor = disabled ? 5 : kCursorHand;
      nd.text_colour = !spec.visible ? theme.ink_secondary : visible_count < 2 ? theme.ink_muted : theme.ink_primary;
      if (highlighted) {
        namespace rt = welmo_widgets::basic::row_tints;
        const rt::RowTints tints = rt::row_tints(theme);
        nd.fill_colour = rt::hover_colour(tints, tints.hover_fill_alpha, 1.0f);
        nd.paint_flags |= welmo_widgets::basic::kNodeFill;
      }
    }
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(cr.node)) st->mode_bytes[0] = spec.visible ? 1 : 0;
    // Space acts on the keyboard row only, and a click on the row under the pointer. Only the
    // index is stored; the flag is flipped after the menu has ended.
    if (!disabled && (cr.clicked || (position == column_menu_highlight && space))) toggle = c;
    static constexpr std::array<std::string_view, 3> kPinLabels = {"\u00B7", "L", "R"};
    ctx.push_id("pin_btn");
    // The index is capped at 2, so an unexpected pin value cannot read past the three labels.
    if (menu_item(ctx, theme, engine, kPinLabels[std::min<std::size_t>(spec.pin, 2)], 20.0f, 10.5f, spec.pin != 0)) {
      pin = c;
    }
    ctx.pop_id();
    if (spec.sortable) {
      const auto key = std::find_if(sort_keys.begin(), sort_keys.end(), [&](const SortKey& k) { return k.column == c; });
      // A column without a sort key shows the double arrow; otherwise the arrow gives the
      // direction, up for ascending and down for descending.
      const std::string_view arrow = key == sort_keys.end() ? "\u2195" : key->descending ? "\u25BC" : "\u25B2";
      ctx.push_id("sort_btn");
      if (menu_item(ctx, theme, engine, arrow, 20.0f, 10.5f, false)) sort = c;
      ctx.pop_id();
    }
    ctx.end_container();
    ctx.pop_id();
  }
  };
  if (scrolls) {
    welmo_layout::style::LayoutStyle scroller;
    scroller.mode = welmo_layout::style::LayoutMode::Column;
    scroller.width = welmo_layout::style::SizeSpec::fill();
    // The popup has 6 pixels of padding above and below, so the list gets 12 less than the popup:
    // 408 of 420. With the full limit its lower end would be cut off by the popup's hidden
    // overflow.
    scroller.max_height = limit - 12.0f;
    scroller.gap = 2.0f;
    scroller.scroll_y = 1;
    scroller.overflow_x = welmo_layout::style::Overflow::Hidden;
    scroller.overflow_y = welmo_layout::style::Overflow::Scroll;
    welmo_widgets::basic::scroll_area::scroll_area(ctx, "col_menu_list", theme, scroller, true,
                                                   welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
                                                   content);
  } else {
    content(ctx);
  }
  // Drawn once after all rows, because only then is the final highlighted row known, and before
  // end_container, while the menu is still being built.
  if (highlight_y && node) paint_column_highlight(ctx, theme, column_menu_highlight_anim, *node, *highlight_y, menu_prev);
  ctx.end_container();
  if (close || close_secondary) column_menu_open = false;

  if (fit_all) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // Hidden columns keep their width; only visible ones are measured.
      if (columns[c].visible) auto_fit_column(c, bands.band(Band::Body), ctx.arenas.arena(), model, engine);
    }
    MegaTable::persist_columns(*this, ctx);
  }
  if (reset) {
    // The order is resized first, so it again lists each column exactly once even if it had become
    // shorter or longer than the column list. Visibility, pins and sorting are reset with it,
    // while widths and aggregate choices are left as they are.
    column_order.resize(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      column_order[c] = c;
      columns[c].visible = true;
      columns[c].pin = 0;
    }
    sort_keys.clear();
    primary_sort_direction = kSortNone;
    sort_pending = true;
    aggregates_stale = true;
    MegaTable::persist_columns(*this, ctx);
  }
  if (toggle && (visible_count >= 2 || !columns[*toggle].visible)) {
    columns[*toggle].visible = !columns[*toggle].visible;
    MegaTable::persist_columns(*this, ctx);
  }
  if (pin && *pin < columns.size()) {
    // Each click moves on one step: none, left, right and back to none.
    columns[*pin].pin = static_cast<std::uint8_t>((columns[*pin].pin + 1) % 3);
    MegaTable::persist_columns(*this, ctx);
  }
  if (sort) {
    toggle_sort(*sort, ctx.input.modifiers.shift != 0);
    if (auto_resort && sort_pending) apply_sort(model, ctx.arenas.arena());
    // The key is looked up again because toggle_sort may have changed the list. Only a column that
    // still has a key is reported, with the direction it has now.
    const auto key =
        std::find_if(sort_keys.begin(), sort_keys.end(), [&](const SortKey& k) { return k.column == *sort; });
    if (key != sort_keys.end()) response.sort_changed = MegaTableResponse::SortChange{*sort, key->descending};
  }
}

// Requires open_cell_editor to hold a choice, colour or date editor, as it is dereferenced without
// a test; popups() checks this and the cell bounds before calling. The type picks one of three
// bodies, and whatever holds neither a choice nor a colour is treated as a date. Each body ends
// the popup container itself, and the shared code at the end decides whether the editor closes.
void MegaTableState::cell_editor_popup(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                       welmo_layout::text_sizer::TextEngine& engine) {
  const float k = ctx.scale > 0.0f && std::isfinite(ctx.scale) ? ctx.scale : 1.0f;
  const float cx = edit_cell_bounds[0] / k;
  const float cy = edit_cell_bounds[1] / k;
  const float cw = edit_cell_bounds[2] / k;
  const float ch = edit_cell_bounds[3] / k;
  const auto* choice = std::get_if<ChoiceEditor>(&*open_cell_editor);
  const bool color = std::holds_alternative<ColorEditor>(*open_cell_editor);
  // A choice list is at least as wide as the cell it belongs to, with a minimum of 150; the colour
  // and date bodies have fixed widths that fit their buttons.
  const float width = choice != nullptr ? std::max(150.0f, cw) : color ? 220.0f : 224.0f;

  welmo_layout::style::LayoutStyle style;
  style.width = welmo_layout::style::SizeSpec::px(width);
  style.height = welmo_layout::style::SizeSpec::automatic();
  style.max_height = kCellPopupMaxHeight;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.padding = {6.0f, 6.0f, 6.0f, 6.0f};
  style.gap = 3.0f;
  style.overlay = true;
  style.overflow_x = welmo_layout::style::Overflow::Hidden;
  style.overflow_y = welmo_layout::style::Overflow::Hidden;
  const std::uint32_t node =
      ctx.begin_container("MegaTableCellEditorPopup", WidgetKind::Popover, style, welmo_core::context::kPopupLayer);
  // Cleared before the node is tested, so a frame in which no node was available leaves id 0 and
  // pressed_outside reports nothing.
  cell_editor_popup_node = 0;
  if (node < ctx.nodes.size()) {
    ctx.nodes[node].interactive = 1;
    ctx.set_node_position(node, cx, cy + ch + 4.0f);
    welmo_widgets::overlays::set_popover_style(ctx, node, theme);
    cell_editor_popup_node = ctx.nodes[node].id;
  }
  bool close = pressed_outside(ctx, cell_editor_popup_node);
  if (close) {
    // A press inside the edited cell belongs to the inline editor.
    const float px = ctx.input.pointer_pos.x;
    const float py = ctx.input.pointer_pos.y;
    // The popup opens 4 pixels below the cell, so the cell itself lies outside the popup's
    // rectangle. Without this exception, placing the caret in the cell would close the editor.
    close = !(px >= cx && px < cx + cw && py >= cy && py < cy + ch);
  }

  std::optional<std::string> commit;
  bool apply = false;
  if (choice != nullptr) {
    std::optional<std::size_t> clicked;
    welmo_layout::style::LayoutStyle scroller;
    scroller.mode = welmo_layout::style::LayoutMode::Column;
    scroller.width = welmo_layout::style::SizeSpec::fill();
    scroller.max_height = kCellPopupMaxHeight - 12.0f;
    scroller.gap = 3.0f;
    scroller.scroll_y = 1;
    scroller.overflow_x = welmo_layout::style::Overflow::Hidden;
    scroller.overflow_y = welmo_layout::style::Overflow::Scroll;
    namespace sa = welmo_widgets::basic::scroll_area;
    sa::scroll_area(ctx, "choices", theme, scroller, true, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto,
                    nullptr, [&](Context& c) {
                      for (std::size_t i = 0; i < choice->options.size(); ++i) {
                        c.push_index_id(i);
                        const bool current = i == editor_choice;
                        // menu_item comes first in the condition so that all options are still
                        // drawn after one was clicked; the first click wins.
                        if (menu_item(c, theme, engine, choice->options[i], 24.0f, 12.0f, current, 40) && !clicked) {
                          clicked = i;
                        }
                        c.pop_id();
                      }
                    });
    ctx.end_container();
    // A press outside takes precedence over a click. The option's text goes into commit before
    // close_editor runs, as choice points into open_cell_editor.
    if (clicked && *clicked < choice->options.size() && !close) {
      editor_choice = *clicked;
      commit = choice->options[*clicked];
    }
  } else if (color) {
    std::optional<std::size_t> clicked;
    ctx.begin_container("swatches", WidgetKind::Row, content_row(4.0f), welmo_core::context::kInheritLayer);
    for (std::size_t i = 0; i < kSwatches.size(); ++i) {
      ctx.push_index_id(i);
      const auto r = small_button(ctx, engine, "", 22.0f, 22.0f, 9.0f);
      // Alpha is not compared, so a picked colour with the same red, green and blue marks the
      // swatch whatever its alpha.
      const bool selected = color_pick[0] == kSwatches[i].rgb[0] && color_pick[1] == kSwatches[i].rgb[1] &&
                            color_pick[2] == kSwatches[i].rgb[2];
      if (r.node < ctx.nodes.size()) {
        auto& n = ctx.nodes[r.node];
        n.fill_colour = pack_rgb(kSwatches[i].rgb);
        n.border_colour = selected ? theme.ink_primary : theme.border_hairline;
        n.border_width = selected || r.hovered ? 2.0f : 1.0f;
        n.paint_flags |= welmo_widgets::basic::kNodeFill;
      }
      if (r.clicked && !clicked) clicked = i;
      ctx.pop_id();
    }
    ctx.end_container();
    {
      welmo_core::context::LeafOptions leaf;
      leaf.kind = WidgetKind::Button;
      leaf.interactive = 1;
      leaf.font_size = scaled_text(theme, 11.0f);
      leaf.style.width = welmo_layout::style::SizeSpec::fill();
      leaf.style.height = welmo_layout::style::SizeSpec::px(24.0f);
      leaf.style.padding = {6.0f, 2.0f, 6.0f, 2.0f};
      const auto r = ctx.add_leaf(std::nullopt, "Apply Color", leaf, engine);
      if (r.node < ctx.nodes.size()) {
        auto& n = ctx.nodes[r.node];
        n.cursor = kCursorHand;
        n.text_colour = theme.accent_glacial;
        n.border_colour = theme.accent_glacial;
        n.border_width = 1.0f;
        n.fill_colour = welmo_widgets::basic::row_tints::with_alpha(theme.accent_glacial, 44);
        n.paint_flags |= welmo_widgets::basic::kNodeFill;
        if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) st->corner_radii = {4.0f, 4.0f, 4.0f, 4.0f};
      }
      apply = r.clicked;
    }
    ctx.end_container();
    // Picking a swatch sets the colour and the text together, moves the caret to the end and drops
    // the selection anchor, as offsets into the old text may no longer fit. It then applies at
    // once, whereas the "Apply Color" button closes the editor with the buffer as it stands.
    if (!close && clicked) {
      color_pick = {kSwatches[*clicked].rgb[0], kSwatches[*clicked].rgb[1], kSwatches[*clicked].rgb[2], 0xFF};
      edit_buffer = std::string(kSwatches[*clicked].name);
      edit_caret = edit_buffer.size();
      edit_anchor.reset();
      apply = true;
    }
    apply = apply && !close;
  } else {
    bool prev = false;
    bool next = false;
    const auto nav_button = [&](std::string_view label) {
      const auto r = small_button(ctx, engine, label, 24.0f, 22.0f, scaled_text(theme, 11.0f));
      if (r.node < ctx.nodes.size()) {
        auto& n = ctx.nodes[r.node];
        n.text_colour = theme.ink_primary;
        n.fill_colour = theme.bg_well_recessed;
        n.border_colour = theme.border_hairline;
        n.border_width = 1.0f;
        n.paint_flags |= welmo_widgets::basic::kNodeFill;
      }
      return r.clicked;
    };
    ctx.begin_container("date_header", WidgetKind::Row, content_row(4.0f), welmo_core::context::kInheritLayer);
    ctx.push_id("prev_month");
    prev = nav_button("<");
    ctx.pop_id();
    {
      welmo_core::context::LeafOptions title;
      title.kind = WidgetKind::Label;
      title.font_size = scaled_text(theme, 11.5f);
      // What remains of the popup's width beside the two arrows: 224 less 12 of padding and twice
      // 24 plus a gap of 4 leaves 156. Changing the button width or the row gap means changing
      // this sum too.
      title.style.width = welmo_layout::style::SizeSpec::px(width - 12.0f - 2.0f * (24.0f + 4.0f));
      title.style.height = welmo_layout::style::SizeSpec::px(22.0f);
      const std::string text = month_title(date_view_year, date_view_month);
      const auto r = ctx.add_leaf(std::nullopt, text, title, engine);
      if (r.node < ctx.nodes.size()) ctx.nodes[r.node].text_colour = theme.ink_primary;
    }
    ctx.push_id("next_month");
    next = nav_button(">");
    ctx.pop_id();
    ctx.end_container();

    const std::uint8_t days = days_in_month(date_view_year, date_view_month);
    std::optional<std::uint8_t> selected;
    {
      std::string_view text = edit_buffer;
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                               text.front() == '\r')) {
        text.remove_prefix(1);
      }
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                               text.back() == '\r')) {
        text.remove_suffix(1);
      }
      if (const auto d = parse_date_text(text); d && d->year == date_view_year && d->month == date_view_month) {
        selected = d->day;
      }
    }
    std::optional<std::uint8_t> day_clicked;
    // Five rows of seven cover up to 35 days, enough for any month. Day 1 always sits in the first
    // cell, as the grid is not aligned to weekdays. For 31 days the last row holds 29 to 31; for
    // 28 it is empty but its container is still opened and closed.
    for (std::uint8_t r = 0; r < 5; ++r) {
      ctx.push_index_id(r);
      ctx.begin_container("date_row", WidgetKind::Row, content_row(2.0f), welmo_core::context::kInheritLayer);
      for (std::uint8_t d = static_cast<std::uint8_t>(7 * r + 1); d <= std::min<int>(7 * r + 7, days); ++d) {
        ctx.push_index_id(d);
        const std::string label = fmt::format("{}", d);
        const auto b = small_button(ctx, engine, label, 26.0f, 22.0f, scaled_text(theme, 10.5f));
        if (b.node < ctx.nodes.size()) {
          auto& n = ctx.nodes[b.node];
          if (selected == d) {
            n.fill_colour = welmo_widgets::basic::row_tints::with_alpha(theme.accent_glacial, 48);
            n.text_colour = theme.accent_glacial;
            n.paint_flags |= welmo_widgets::basic::kNodeFill;
          } else {
            n.text_colour = theme.ink_primary;
            if (b.hovered) {
              n.fill_colour = hover_tint(theme);
              n.paint_flags |= welmo_widgets::basic::kNodeFill;
            }
          }
        }
        if (b.clicked && !day_clicked) day_clicked = d;
        ctx.pop_id();
      }
      ctx.end_container();
      ctx.pop_id();
    }
    ctx.end_container();
    if (!close) {
      // Uses the month that was on view when the day was clicked, since paging is handled only
      // afterwards. Day 5 of March 2024 yields "2024-03-05".
      if (day_clicked) commit = month_title(date_view_year, date_view_month) + fmt::format("-{:02}", *day_clicked);
      // Paging only changes the viewed month and commits nothing, so the popup stays open. The
      // title and grid above were already built, so the new month appears in the next frame.
      // January steps back to December of the year before, and at the smallest 32-bit year the
      // year is held, as subtracting would overflow.
      if (prev) {
        if (date_view_month <= 1) {
          date_view_month = 12;
          date_view_year = date_view_year == std::numeric_limits<std::int32_t>::min() ? date_view_year
                                                                                       : date_view_year - 1;
        } else {
          --date_view_month;
        }
      } else if (next) {
        if (date_view_month >= 12) {
          date_view_month = 1;
          date_view_year = date_view_year == std::numeric_limits<std::int32_t>::max() ? date_view_year
                                                                                       : date_view_year + 1;
        } else {
          ++date_view_month;
        }
      }
    }
  }

  // A commit replaces the buffer before close_editor is called, with the caret at the new end and
  // no selection. The other path closes the editor with the buffer it already has, which for a
  // swatch was filled above.
  if (commit) {
    edit_buffer = std::move(*commit);
    edit_caret = edit_buffer.size();
    edit_anchor.reset();
    close_editor();
  } else if (apply || close) {
    close_editor();
  }
}

// Runs once per frame for a table. Each menu follows the same order: Escape first, using the node
// id of the last frame, then either the reset of a closed menu or the build of an open one. The id
// stack is pushed at the start and popped at the end, so an early return in between would
// unbalance it.
void MegaTableState::popups(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                            welmo_layout::text_sizer::TextEngine& engine) {
  ctx.push_id(table_id);
  if (context_menu_open && plain_press(ctx, keys::kEscape) &&
      welmo_widgets::overlays::consume_escape(ctx, context_menu_node)) {
    context_menu_open = false;
  }
  if (!context_menu_open) {
    // Puts the spring back to rest at 0, so the next opening animates from the start; only omega
    // and damping are kept. The node id is cleared as well, or the next opening could be tested
    // against an old rectangle.
    context_menu_anim = Spring{0.0f, 0.0f, 0.0f, context_menu_anim.omega, context_menu_anim.zeta, 1};
    context_menu_node = 0;
  } else {
    const float t = open_step(context_menu_anim, theme, ctx);
    const auto node = open_popup(ctx, theme, "MegaTableCtxMenu", WidgetKind::ContextMenu, 220.0f,
                                 context_menu_pos[0], context_menu_pos[1] - 6.0f * (1.0f - t));
    context_menu_node = node ? ctx.nodes[*node].id : 0;
    if (node) ctx.nodes[*node].opacity = std::max(t, 0.05f);
    const bool close = pressed_outside(ctx, context_menu_node);
    // Keeps a view beyond the life of the item list, which exists only for the loop. That works
    // because the items are string literals; texts built at run time would have to be copied here.
    std::optional<std::string_view> chosen;
    for (const std::string_view item : context_menu_items()) {
      if (menu_item(ctx, theme, engine, item, 26.0f, 12.0f, false) && !chosen) chosen = item;
    }
    ctx.end_container();
    // A press outside wins over a click on an item. The action runs after end_container, because
    // it may change the columns and the sort keys.
    if (close) {
      context_menu_open = false;
    } else if (chosen) {
      context_menu_action(*chosen, ctx, model, engine);
    }
  }

  if (column_menu_open && welmo_widgets::overlays::consume_escape(ctx, column_menu_node)) column_menu_open = false;
  if (!column_menu_open) {
    column_menu_anim = Spring{0.0f, 0.0f, 0.0f, column_menu_anim.omega, column_menu_anim.zeta, 1};
    column_menu_node = 0;
  } else {
    column_menu(ctx, theme, model, engine);
  }

  // aggregate_menu_column is both the open flag and the target, so resetting it closes the menu.
  // This menu has no opening animation and therefore no spring to reset.
  if (aggregate_menu_column && plain_press(ctx, keys::kEscape) &&
      welmo_widgets::overlays::consume_escape(ctx, aggregate_menu_node)) {
    aggregate_menu_column.reset();
  }
  if (!aggregate_menu_column) {
    aggregate_menu_node = 0;
  } else {
    const auto node = open_popup(ctx, theme, "MegaTableAggMenu", WidgetKind::Popover, 168.0f, aggregate_menu_pos[0],
                                 aggregate_menu_pos[1]);
    aggregate_menu_node = node ? ctx.nodes[*node].id : 0;
    const bool close = pressed_outside(ctx, aggregate_menu_node);
    const std::size_t c = *aggregate_menu_column;
    // A column index that is no longer valid marks "None" as current, and a choice made for it
    // below only closes the menu.
    const auto current = c < columns.size() ? static_cast<std::size_t>(columns[c].aggregate) : 0;
    std::optional<std::size_t> chosen;
    for (std::size_t k = 0; k < kAggregateItems.size(); ++k) {
      if (menu_item(ctx, theme, engine, kAggregateItems[k], 24.0f, 11.5f, k == current) && !chosen) chosen = k;
    }
    ctx.end_container();
    if (chosen) {
      if (c < columns.size()) {
        columns[c].aggregate = static_cast<Aggregate>(*chosen);
        // Only marks the totals as outdated; nothing is recomputed here. Choosing the entry that
        // is already current marks them too.
        aggregates_stale = true;
      }
      aggregate_menu_column.reset();
    } else if (close) {
      aggregate_menu_column.reset();
    }
  }

  // All four bounds must be finite and the size positive, because the popup is placed and sized
  // from them. Other editor types get no popup, and clearing the node id then prevents a stale
  // outside test later.
  const bool finite_cell =
      std::all_of(edit_cell_bounds.begin(), edit_cell_bounds.end(), [](float v) { return std::isfinite(v); });
  if (edit_cell && open_cell_editor && finite_cell && edit_cell_bounds[2] > 0.0f && edit_cell_bounds[3] > 0.0f &&
      (std::holds_alternative<ChoiceEditor>(*open_cell_editor) || std::holds_alternative<ColorEditor>(*open_cell_editor) ||
       std::holds_alternative<DateEditor>(*open_cell_editor))) {
    cell_editor_popup(ctx, theme, engine);
  } else {
    cell_editor_popup_node = 0;
  }
  ctx.pop_id();
}

}  // namespace welmo_table::table
