#pragma once
// The developer tools' "Widget Inspector": it looks at the node records of
// the Context's previous frame and never changes the application's widgets.
// The node under the pointer (or a picked one) shows with its geometry, role,
// layer and flags and is framed over the window by an animated highlight with
// a box-model pair and a size badge; every node is listed as a filterable
// tree; "Copy ID" puts a reference such as "Button#0x000000000000002A" on the
// clipboard.
//
// The window's retained state, InspectorState, lives in the Context's state
// map under kInspectorStateKey for the life of the Context.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::devtools {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::NodeRect;
using welmo_core::id::WidgetId;
using welmo_theme::tokens::ThemeTokens;

// "INSPECT" and a 1 byte: the state map's id of InspectorState and the id of
// the highlight's springs.
inline constexpr std::uint64_t kInspectorStateKey = 0x494E535045435401ULL;
// Spring channels of the highlight under kInspectorStateKey: x, y, w, h.
inline constexpr std::uint32_t kHighlightChannelX = 10;

inline constexpr std::string_view kInspectorWindowId = "devtools_inspector";
inline constexpr std::string_view kInspectorWindowTitle = "Widget Inspector";
inline constexpr std::string_view kInspectorPlaceholder = "Filter role or hex ID...";
inline constexpr std::string_view kInspectorHint = "Hover over any widget, pick from tree below, or click Pick Widget.";

inline constexpr std::uint16_t kMaxTreeDepth = 8;
inline constexpr std::size_t kMaxTreeRows = 128;
inline constexpr std::size_t kRowTextBytes = 64;

// One listed node of the tree.
struct InspectorRow {
  std::string_view role;   // the WidgetKind name
  std::uint64_t node = 0;  // index in the previous frame's records
  WidgetId id = 0;
  std::uint16_t depth = 0;  // at most kMaxTreeDepth
  bool selected = false;
  bool has_children = false;
};
using InspectorTreeRow = InspectorRow;

struct InspectorState {
  std::optional<WidgetId> selection;
  text_input_state::TextInputState filter = text_input_state::TextInputState::with_placeholder(kInspectorPlaceholder);
  std::vector<std::uint16_t> depths;      // scratch: tree depth per record
  std::vector<InspectorRow> rows;         // scratch: this frame's tree rows
  std::set<WidgetId> collapsed;           // nodes whose subtree is folded
  std::map<WidgetId, float> node_values;  // the "insp_qpad" value per node, 8 when first shown
  bool picking = false;
  bool box_model = true;

  // The initial state, with room for the scratch lists.
  [[nodiscard]] static InspectorState make();
};

// What the body asks of its window in one frame; cleared before it runs.
struct InspectorRequests {
  std::optional<WidgetId> copy_reference;
  std::optional<Box> highlight;  // x, y, w, h, logical pixels
  std::optional<WidgetId> dimension_badge;
};

// What the window hands its body.
struct InspectorPanelInputs {
  InspectorState& state;
  const ThemeTokens& theme;
  InspectorRequests& requests;
};

// The window's body: the toolbar, the filter, the hovered or selected node's
// figures and navigation, and the tree. Fills the requests.
void inspector_panel_body(Context& ctx, const InspectorPanelInputs& in, welmo_layout::text_sizer::TextSizer& measurer);

// The window while `open` is set (its close button clears it), then the
// clipboard reference and the highlight the body asked for.
void inspector_window(Context& ctx, const ThemeTokens& theme, bool& open,
                      welmo_layout::text_sizer::TextSizer& measurer);
inline void devtools_inspector_window(Context& ctx, const ThemeTokens& theme, bool& open,
                                      welmo_layout::text_sizer::TextSizer& measurer) {
  inspector_window(ctx, theme, open, measurer);
}

// What the window draws for a shown node of logical x, y, w, h: a frame
// gliding there on springs (at least 2 x 2), with the box-model pair inside
// once it is large enough, and the badge with the id and size when asked.
// Nothing for a rectangle that is not finite or has no area.
void inspector_highlight(Context& ctx, const ThemeTokens& theme, const Box& target, std::optional<WidgetId> badge,
                         welmo_layout::text_sizer::TextSizer& measurer);

// The parts, over previous-frame records.

// The name of a WidgetKind byte ("Root", "Panel", ... "Custom").
[[nodiscard]] std::string_view kind_name(std::uint8_t kind) noexcept;
// The name of a layer mode: 0 "Background", 1 "Middle", 2 "Window",
// 3 "Overlay", 4 "Debug" (and "Debug" above).
[[nodiscard]] std::string_view layer_name(std::uint8_t layer_mode) noexcept;
// 2 for the developer tools' own nodes (never picked, listed or reached by
// Parent and Child), 1 for a node of a floating layer, else 0.
[[nodiscard]] std::uint8_t overlay_mark(const NodeRect& r) noexcept;

// The topmost record under the logical point (x, y) of a frame drawn at
// `scale`, right and bottom edges excluded: among records that are not Root,
// not the tools' own and have a finite rectangle of positive size, the last
// in hit-test order (layer mode, layer, record index), which `order` lists
// from the bottom. The point must lie in the part of the record its clips
// leave visible, as for the Context's own hit test: a node scrolled out of
// view is not under the pointer.
[[nodiscard]] std::optional<std::size_t> topmost_node_at(std::span<const NodeRect> records,
                                                         std::span<const std::uint64_t> order, float x, float y,
                                                         float scale = 1.0f);

// The tree rows in record order: depth from the parent (at most 8), the
// subtrees of collapsed nodes skipped, the tools' own nodes left out, the
// filter matched against the role name and the id text ignoring case, at
// most 128 rows. Fills the state's depths and rows.
void build_tree_rows(std::span<const NodeRect> records, std::string_view filter, InspectorState& state);

// "+ " (collapsed with children), "- " (expanded with children) or two
// blanks, the role name (62 bytes at most), two blanks and the id text, cut
// at 64 bytes.
[[nodiscard]] std::string_view row_text(std::array<char, kRowTextBytes>& buf, const InspectorRow& row, bool collapsed);

// "Kind#0x..." for the first record with the id; "Node#0x..." when none has it.
[[nodiscard]] std::string node_reference(std::span<const NodeRect> records, WidgetId id);

}  // namespace welmo_widgets::devtools
