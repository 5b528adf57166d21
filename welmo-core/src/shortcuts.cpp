// Shortcut bindings and the soft-keyboard requests of text inputs.
#include "welmo-core/shortcuts.hpp"

#include <optional>

#include "welmo-core/context.hpp"

namespace welmo_core::shortcuts {
namespace {

bool same_key(const keys::Key& a, const keys::Key& b) noexcept {
  if (a.kind != b.kind) return false;
  if (a.kind == keys::kFunction) return a.fkey == b.fkey;
  if (a.kind == keys::kCharacter || a.kind == keys::kKeyCode) return a.code == b.code;
  return true;
}

}  // namespace

bool same_shortcut(const Shortcut& a, const Shortcut& b) noexcept {
  if (!(a.modifiers == b.modifiers) || !same_key(a.key, b.key) || a.repeat != b.repeat) return false;
  if (a.has_second() != b.has_second()) return false;
  return !a.has_second() || (a.second_modifiers == b.second_modifiers && same_key(a.second_key, b.second_key));
}

}  // namespace welmo_core::shortcuts

namespace welmo_core::context {
namespace {

// Parent levels walked above the focused widget to find the binding owner.
constexpr int kOwnerDepth = 63;

// First unconsumed press of the frame matching (key, modifiers); a held-key
// repeat counts only when the shortcut allows repeats.
std::optional<std::size_t> find_press(const input::Input& in, const keys::Key& key, const keys::Modifiers& mods,
                                      bool repeat) {
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    const keys::KeyEvent& e = in.key_events[k];
    if (e.pressed != 1 || in.is_consumed(k)) continue;
    if (!repeat && k < in.key_records.size() && in.key_records[k].repeat != 0) continue;
    if (keys::keys_match(key, mods, e.key, e.modifiers)) return k;
  }
  return std::nullopt;
}

}  // namespace

void Context::register_shortcut(id::WidgetId owner, const shortcuts::Shortcut& shortcut, std::uint8_t scope) {
  for (const shortcuts::Registration& r : shortcuts) {
    if (r.owner == owner && r.scope == scope && shortcuts::same_shortcut(r.shortcut, shortcut)) return;
  }
  shortcuts.push_back({owner, shortcut, scope});
}

bool Context::shortcut_pressed(id::WidgetId owner, const shortcuts::Shortcut& shortcut, std::uint8_t scope) {
  // A registration in a higher scope takes the shortcut from every lower one.
  for (const shortcuts::Registration& r : shortcuts) {
    if (r.scope > scope && shortcuts::same_shortcut(r.shortcut, shortcut)) return false;
  }

  if (owner != 0) {
    const auto registered = [&](id::WidgetId id) {
      for (const shortcuts::Registration& r : shortcuts) {
        if (r.owner == id && r.scope == scope && shortcuts::same_shortcut(r.shortcut, shortcut)) return true;
      }
      return false;
    };
    // The owner nearest to the focused widget (itself, then its ancestors).
    id::WidgetId winner = 0;
    id::WidgetId f = input.focused;
    if (f != 0 && registered(f)) winner = f;
    if (winner == 0 && f != 0) {
      const auto pos = prev_index.get(f);
      std::uint32_t p = (pos && *pos < prev_rects.size()) ? prev_rects[*pos].parent : kNone;
      for (int level = 0; level < kOwnerDepth && p < prev_rects.size(); ++level) {
        if (registered(prev_rects[p].id)) {
          winner = prev_rects[p].id;
          break;
        }
        p = prev_rects[p].parent;
      }
    }
    if (winner == 0) {
      for (const shortcuts::Registration& r : shortcuts) {
        if (r.scope == scope && shortcuts::same_shortcut(r.shortcut, shortcut)) {
          winner = r.owner;
          break;
        }
      }
    }
    if (winner != 0 && winner != owner) return false;
  }

  const bool repeat = shortcut.repeat != 0;
  if (!shortcut.has_second()) {
    const auto k = find_press(input, shortcut.key, shortcut.modifiers, repeat);
    if (!k) return false;
    input.consume_key(*k);
    chord_state.drop();
    return true;
  }
  if (!chord_state.pending) {
    const auto k = find_press(input, shortcut.key, shortcut.modifiers, repeat);
    if (!k) return false;
    const keys::KeyEvent e = input.key_events[*k];
    input.consume_key(*k);
    chord_state.pending = true;
    chord_state.modifiers = e.modifiers;
    chord_state.key = e.key;
    chord_state.countdown = chord_timeout;
    return false;
  }
  if (!keys::keys_match(shortcut.key, shortcut.modifiers, chord_state.key, chord_state.modifiers)) return false;
  const auto k = find_press(input, shortcut.second_key, shortcut.second_modifiers, repeat);
  if (!k) return false;
  input.consume_key(*k);
  chord_state.drop();
  return true;
}

void Context::set_text_input(std::uint32_t node, std::uint8_t wants, std::uint8_t kind, std::uint8_t mode) {
  if (node >= nodes.size()) return;
  Node& n = nodes[node];
  n.text_input = wants;
  n.input_kind = kind;
  n.input_mode = mode;
  // Desktop windows have a physical keyboard; only touch form factors ask
  // the platform for the soft one.
  if (form_factor == 0 || n.id != input.focused || n.disabled != 0) return;
  if (wants == 1) {
    const std::array<std::uint8_t, 2> want{kind, mode};
    if (keyboard_owner == n.id && keyboard_kind == want) return;
    platform_requests.push_back(frame_start::PlatformRequest::make(frame_start::kRequestShowKeyboard, kind, mode));
    keyboard_owner = n.id;
    keyboard_kind = want;
  } else if (wants == 0 && keyboard_owner == n.id) {
    platform_requests.push_back(frame_start::PlatformRequest::make(frame_start::kRequestHideKeyboard));
    keyboard_owner = 0;
    keyboard_kind = {0, 0};
  }
}

}  // namespace welmo_core::context
