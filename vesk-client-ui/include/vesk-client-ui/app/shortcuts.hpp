#pragma once
// The client's global keyboard shortcuts and the activity rail's rules, as
// plain functions of the view state so the frame and its tests share them.
//
// apply_shortcuts walks the rules in their fixed order over this frame's key
// events; each rule acts at most once, on the first pressed event whose
// modifiers are exactly the rule's, and later rules see what earlier ones
// changed (Ctrl+, then Escape in one frame opens and closes the settings).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "welmo-core/id.hpp"
#include "welmo-core/keys.hpp"

namespace welmo_core::context {
class Context;
}

namespace vesk_client_ui::app {

// Engineering pages, in index order.
inline constexpr std::uint8_t kPageChanges = 0;
inline constexpr std::uint8_t kPageBranches = 1;
inline constexpr std::uint8_t kPageHistory = 2;
inline constexpr std::uint8_t kPageDepot = 3;
inline constexpr std::uint8_t kPageShelves = 4;
inline constexpr std::uint8_t kPageLocks = 5;
inline constexpr std::uint8_t kPageConflicts = 6;
inline constexpr std::uint8_t kPageIgnore = 7;
inline constexpr std::uint8_t kPageVfs = 8;
inline constexpr std::uint8_t kPageEmbeddedSettings = 9;

// The view state the shortcuts read and change.
struct ShortcutView {
  bool settings_open = false;
  bool palette_open = false;
  bool about_open = false;
  bool artist_mode = false;
  std::uint8_t page = 0;
};

// What else this frame's state says.
struct ShortcutContext {
  bool past_sign_in = false;
  bool dialog_mode = false;
  bool modal_open = false;
  bool typing = false;
  bool workspace_open = false;
  // The search field of the current view (artist mode: the assets filter;
  // pages 0 to 5: theirs); 0 when it has none or was not drawn yet.
  welmo_core::id::WidgetId search_field = 0;
};

// What the frame runs after the rules.
struct ShortcutActions {
  bool refresh = false;
  bool undo = false;
  bool redo = false;
  bool commit = false;
  bool close_window = false;
  std::optional<welmo_core::id::WidgetId> focus;
};

// The page of Ctrl+1 .. Ctrl+9: 1 → 0, 2 → 1, 3 → 3, 4 → 5, 5 → 8, 6 → 2,
// 7 → 6, 8 → 7, 9 → 4.
inline constexpr std::array<std::uint8_t, 9> kDigitPages{0, 1, 3, 5, 8, 2, 6, 7, 4};

// The focused widget when this frame drew it as a text field or code editor
// (any of them, not only the application's named inputs: a key that edits a
// field is never a shortcut); else 0. Kept for the next frame's typing test.
[[nodiscard]] welmo_core::id::WidgetId focused_text_entry(const welmo_core::context::Context& ctx) noexcept;

[[nodiscard]] ShortcutActions apply_shortcuts(ShortcutView& view, const ShortcutContext& context,
                                              std::span<const welmo_core::keys::KeyEvent> keys);

// ---- activity rail ----

inline constexpr std::size_t kRailGroups = 5;  // Changes, History, Assets, Team, Local

// Which group items are drawn selected.
[[nodiscard]] std::array<bool, kRailGroups> rail_selection(const ShortcutView& view) noexcept;
// A click on group item `group`: leaves the settings page, then goes to the
// group's default page unless one of its pages is already shown (Assets
// keeps artist mode as it is).
void rail_group_clicked(ShortcutView& view, std::size_t group) noexcept;

// The Changes badge's status colour (1..4), none without a badge: 3 with
// conflicts, else 2 with changed entries.
[[nodiscard]] std::optional<std::uint8_t> changes_badge(bool conflicts, bool changed_entries) noexcept;
// The Team badge: 4 with locks, else 1 with shelves.
[[nodiscard]] std::optional<std::uint8_t> team_badge(bool locks, bool shelves) noexcept;

}  // namespace vesk_client_ui::app
