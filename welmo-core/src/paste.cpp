/*
 * Tells whether a pressed paste shortcut is still waiting for clipboard content, judged by the
 * frame's key records and the focused widget's record from the previous frame.
 */
#include "welmo-core/context.hpp"

namespace welmo_core::context {

bool Context::paste_shortcut_pending() const {
  if (clipboard_in.has_value()) return false;
  static constexpr keys::Key kV{keys::kLetterV, 0, 0};
  bool shortcut = false;
  for (const keys::KeyRecord& r : input.key_records) {
    if (r.pressed == 0) continue;
    const keys::Modifiers& m = r.modifiers;
    // Shift and Alt are not tested here, so Ctrl+Shift+V counts; Insert needs Shift as its only
    // modifier.
    if (keys::keys_equivalent(r.key, kV) && (m.ctrl != 0 || m.win != 0)) shortcut = true;
    if (r.key.kind == keys::kInsert && m.shift != 0 && m.ctrl == 0 && m.alt == 0 && m.win == 0) shortcut = true;
    if (shortcut) break;
  }
  if (!shortcut || input.focused == 0) return false;
  const NodeRect* focused = prev_rect_of(input.focused);
  // The code editor pastes too.
  return focused != nullptr && (focused->kind() == static_cast<std::uint8_t>(WidgetKind::TextInput) ||
                                focused->kind() == static_cast<std::uint8_t>(WidgetKind::CodeEditor));
}

}  // namespace welmo_core::context
