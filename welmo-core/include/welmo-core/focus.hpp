#pragma once
// Which widget lies on top, which one the pointer hovers, which one a press
// makes active and where keyboard focus goes (click, Tab, arrow keys and the
// gamepad). Pointer and Tab resolution work on the previous frame's records,
// because the current frame's layout does not exist yet when a frame begins.
//
// Stacking key of a record: (layer mode, layer, index), ascending; the
// record with the greatest key is the topmost, and in topmost searches the
// later record wins equal keys.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-core/id_table.hpp"
#include "welmo-core/input.hpp"

namespace welmo_core::focus {

using context::Box;
using context::FocusGroup;
using context::NodeRect;

// Modal kind (command palette, modal, drawer), finite rectangle with
// positive width and height, floating and not inert.
[[nodiscard]] bool is_modal_layer(const context::NodeRect& r) noexcept;
// Index of the modal layer with the greatest stacking key, or none.
[[nodiscard]] std::optional<std::uint64_t> topmost_modal_layer(std::span<const context::NodeRect> records);
// Overlay kind (modal kinds, popover, context menu), interactive, floating
// and not inert; the rectangle is not looked at.
[[nodiscard]] bool is_overlay_kind(const context::NodeRect& r) noexcept;
// Index of the topmost open overlay, or none.
[[nodiscard]] std::optional<std::uint64_t> topmost_overlay_record(std::span<const context::NodeRect> records);
// The topmost open overlay as (id, kind); (0, kNoKind) when none.
[[nodiscard]] std::pair<id::WidgetId, std::uint8_t> topmost_overlay(std::span<const context::NodeRect> records);
// Record indices from bottom to top.
void stacking_sort(std::vector<std::uint64_t>& indices, std::span<const context::NodeRect> records);

struct FocusInfo {
  id::WidgetId id = 0;
  Box rect{};
  bool hit = false;
  bool disabled = false;
  bool focusable = false;
  bool focus_on_click = false;
  bool tab_stop = false;
};

// What hover and Tab resolution know of the record at `index`.
[[nodiscard]] FocusInfo focus_info(std::span<const context::NodeRect> records, std::span<const FocusGroup> groups,
                                   std::size_t index);

// Hover, press and Tab from the records in stacking order (lowest first).
// With `confine` set, Tab only visits records whose mask byte is 1.
void resolve_pointer_focus(input::Input& input, std::span<const std::uint64_t> order, std::span<const context::NodeRect> records,
                           std::span<const FocusGroup> groups, bool confine, std::span<const std::uint8_t> mask);

struct FocusCandidate {
  id::WidgetId id = 0;
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  bool focusable = false;
  bool disabled = false;
};

struct FocusChoice {
  id::WidgetId id = 0;
  Box rect{};
};

// Consumes nav_direction; moves focus to the best candidate in that direction.
std::optional<FocusChoice> move_focus_directionally(input::Input& input, std::span<const FocusCandidate> candidates,
                                                    const id_table::IdSet& live_ids);

}  // namespace welmo_core::focus
