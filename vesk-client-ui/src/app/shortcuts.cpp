/*
 * Turns one frame's key events into changes of the view and a set of requested actions, and
 * derives the rail's selection and badges. apply_shortcuts runs its numbered rules in order on one
 * ShortcutView, so a later rule sees what an earlier one has just changed. ShortcutActions carries
 * what is left for the caller to do. The rail functions read and write the same page, artist_mode
 * and settings_open fields as the shortcuts.
 */
#include "vesk-client-ui/app/shortcuts.hpp"

#include "welmo-core/context.hpp"

namespace vesk_client_ui::app {

namespace {

using welmo_core::keys::Key;
using welmo_core::keys::KeyEvent;
using welmo_core::keys::Modifiers;

constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{1, 0, 0, 0};
constexpr Modifiers kCtrlShift{1, 1, 0, 0};

// For ASCII characters only: where char is signed, a byte above 127 would turn into a huge code in
// the cast.
constexpr Key character(char c) { return Key{welmo_core::keys::kCharacter, 0, static_cast<std::uint32_t>(c)}; }
constexpr Key named(std::uint8_t kind) { return Key{kind, 0, 0}; }
constexpr Key function_key(std::uint8_t n) { return Key{welmo_core::keys::kFunction, n, 0}; }

// Enter arrives either as its own kind or, from the numeric pad, as a key code, so one Key value
// cannot stand for both.
bool is_enter(const Key& key) {
  return key.kind == welmo_core::keys::kEnter ||
         (key.kind == welmo_core::keys::kKeyCode && key.code == welmo_core::keys::kNumpadEnter);
}

// The first pressed event of the frame with exactly these modifiers and this key.
bool pressed(std::span<const KeyEvent> keys, const Modifiers& modifiers, const Key& key) {
  for (const KeyEvent& event : keys) {
    if (event.pressed == 0) continue;
    if (welmo_core::keys::keys_match(key, modifiers, event.key, event.modifiers)) return true;
  }
  return false;
}

// Has its own loop because pressed compares with a single Key, while is_enter accepts two forms.
// The modifiers must be equal, so Ctrl+Shift+Enter does not count as Ctrl+Enter.
bool enter_pressed(std::span<const KeyEvent> keys, const Modifiers& modifiers) {
  for (const KeyEvent& event : keys) {
    if (event.pressed != 0 && event.modifiers == modifiers && is_enter(event.key)) return true;
  }
  return false;
}

}  // namespace

// With settings closed, Ctrl+comma and Ctrl+F in the same frame open the settings page in rule 1,
// and rule 5 then gives no focus. A shortcut that occurs twice in one frame toggles once, since
// pressed only answers yes or no.
ShortcutActions apply_shortcuts(ShortcutView& view, const ShortcutContext& context, std::span<const KeyEvent> keys) {
  ShortcutActions actions;
  if (keys.empty()) return actions;
  const bool past = context.past_sign_in;
  const bool full = !context.dialog_mode;

  // 1: the settings page.
  if (full && pressed(keys, kCtrl, character(','))) {
    view.settings_open = !view.settings_open;
    if (view.settings_open) {
      view.palette_open = false;
      view.about_open = false;
    }
  }
  // 2: Escape leaves the settings page when nothing lies over it.
  if (view.settings_open && !context.modal_open && !view.palette_open &&
      pressed(keys, kNone, named(welmo_core::keys::kEscape)))
    view.settings_open = false;
  // 3: refresh.
  if (past && pressed(keys, kNone, function_key(5))) actions.refresh = true;
  // 4: the command palette.
  if (past && pressed(keys, kCtrl, character('k'))) {
    // The palette may open over the settings page, which stays open below it; in later frames rule
    // 2 ignores Escape for as long as the palette is open.
    view.palette_open = !view.palette_open;
    if (view.palette_open) view.about_open = false;
  }
  // 5: the view's search field.
  if (past && full && !context.modal_open && !view.settings_open && !view.palette_open && context.workspace_open &&
      pressed(keys, kCtrl, character('f')) && context.search_field != 0)
    actions.focus = context.search_field;
  // 6: redo before undo; never while typing, so a field keeps its own undo.
  if (past && full && !view.settings_open && !context.modal_open && !view.palette_open && !context.typing &&
      context.workspace_open) {
    // One frame gives redo or undo, not both: Ctrl+Y together with Ctrl+Z sets only redo.
    if (pressed(keys, kCtrlShift, character('z')) || pressed(keys, kCtrl, character('y'))) {
      actions.redo = true;
    } else if (pressed(keys, kCtrl, character('z'))) {
      actions.undo = true;
    }
  }
  // 7: commit from the Changes page, also from inside the message field.
  if (past && full && !view.settings_open && !context.modal_open && !view.palette_open && !view.artist_mode &&
      view.page == kPageChanges && enter_pressed(keys, kCtrl))
    actions.commit = true;
  // 8: artist mode.
  if (past && full && context.workspace_open && pressed(keys, kCtrlShift, character('m'))) {
    // The settings page closes whichever way artist mode switches.
    view.settings_open = false;
    view.artist_mode = !view.artist_mode;
  }
  // 9: pages by digit, 1 to 9; the last one pressed in that order wins.
  if (past && full && context.workspace_open) {
    // The digit is built as '0' + digit, so kDigitPages may hold at most nine pages; a tenth would
    // look for ':'. Digit 3 reads kDigitPages[2].
    for (std::size_t digit = 1; digit <= kDigitPages.size(); ++digit) {
      if (!pressed(keys, kCtrl, character(static_cast<char>('0' + digit)))) continue;
      // Runs after rule 8, so a digit pressed in the same frame as Ctrl+Shift+M leaves artist mode
      // off.
      view.settings_open = false;
      view.artist_mode = false;
      view.page = kDigitPages[digit - 1];
    }
  }
  // 10: Escape closes a dialog window.
  if (context.dialog_mode && !context.typing && pressed(keys, kNone, named(welmo_core::keys::kEscape)))
    actions.close_window = true;
  return actions;
}

// Returns the focused id if its node takes text, else 0, which also stands for no focus at all. A
// focused id with no node in ctx.nodes gives 0 too.
welmo_core::id::WidgetId focused_text_entry(const welmo_core::context::Context& ctx) noexcept {
  const welmo_core::id::WidgetId focused = ctx.input.focused;
  if (focused == 0) return 0;
  using welmo_core::context::WidgetKind;
  for (const welmo_core::context::Node& node : ctx.nodes) {
    if (node.id != focused) continue;
    if (node.kind == WidgetKind::TextInput || node.kind == WidgetKind::CodeEditor || node.text_input != 0)
      return focused;
  }
  return 0;
}

// An open settings page selects no group. In artist mode eng is false, so only group 2 lights up,
// whatever the page is.
std::array<bool, kRailGroups> rail_selection(const ShortcutView& view) noexcept {
  std::array<bool, kRailGroups> selected{};
  if (view.settings_open) return selected;
  const std::uint8_t p = view.page;
  const bool eng = !view.artist_mode;
  selected[0] = eng && (p == kPageChanges || p == kPageConflicts);
  selected[1] = eng && (p == kPageBranches || p == kPageHistory);
  selected[2] = view.artist_mode || p == kPageDepot;
  selected[3] = eng && (p == kPageShelves || p == kPageLocks);
  selected[4] = eng && (p == kPageIgnore || p == kPageVfs);
  return selected;
}

// The settings page closes before the group is checked, so a group out of range still closes it
// but changes neither page nor mode.
void rail_group_clicked(ShortcutView& view, std::size_t group) noexcept {
  view.settings_open = false;
  const std::uint8_t p = view.page;
  // Each group's two pages; the first is the default one selected, except
  // for Team and Local, whose default is the second.
  struct Group {
    std::uint8_t a;
    std::uint8_t b;
    std::uint8_t target;
  };
  static constexpr std::array<Group, kRailGroups> kGroups{{
      {kPageChanges, kPageConflicts, kPageChanges},
      {kPageBranches, kPageHistory, kPageBranches},
      {kPageDepot, kPageDepot, kPageDepot},
      {kPageShelves, kPageLocks, kPageLocks},
      {kPageIgnore, kPageVfs, kPageVfs},
  }};
  if (group >= kGroups.size()) return;
  const Group& g = kGroups[group];
  if (group == 2) {
    // Assets never changes artist mode.
    if (!view.artist_mode && p != kPageDepot) view.page = kPageDepot;
    return;
  }
  view.artist_mode = false;
  // A page already in the group is kept: from kPageHistory, group 1 stays there, while from
  // kPageChanges it goes to kPageBranches.
  if (p != g.a && p != g.b) view.page = g.target;
}

// Conflicts outrank changed entries when both are present; nullopt means no badge.
std::optional<std::uint8_t> changes_badge(bool conflicts, bool changed_entries) noexcept {
  if (conflicts) return 3;
  if (changed_entries) return 2;
  return std::nullopt;
}

// Locks outrank shelves in the same way.
std::optional<std::uint8_t> team_badge(bool locks, bool shelves) noexcept {
  if (locks) return 4;
  if (shelves) return 1;
  return std::nullopt;
}

}  // namespace vesk_client_ui::app
