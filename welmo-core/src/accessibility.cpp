/*
 * Packs up to three optional doubles into a fixed byte block and back, and flattens the frame's
 * nodes into accessibility records. The encoder and decoder share one slot layout, so a change to
 * one must be matched in the other. Context::a11y_values does no decoding: it copies the style's
 * values as stored and resolves text spans through the arena.
 */
#include "welmo-core/accessibility.hpp"

#include <cstring>

#include "welmo-core/context.hpp"

namespace welmo_core::accessibility {

// Each slot is 16 bytes, a presence word and then the double, so slot 2 lies at bytes 32 to 47 and
// the rest is ignored.
AccessValues decode_access_values(std::span<const std::uint8_t, 112> block) noexcept {
  const auto slot = [&](std::size_t k) -> std::optional<double> {
    std::uint64_t present = 0;
    std::memcpy(&present, block.data() + k * 16, 8);
    if (present == 0) return std::nullopt;
    double v = 0.0;
    std::memcpy(&v, block.data() + k * 16 + 8, 8);
    return v;
  };
  return {slot(0), slot(1), slot(2)};
}

// Bytes 48 to 111 stay as the caller had them; an absent value is written as 0.0, so no old number
// remains.
void encode_access_values(std::span<std::uint8_t, 112> block, const AccessValues& values) noexcept {
  const std::optional<double>* slots[] = {&values.value, &values.minimum, &values.maximum};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint64_t present = slots[k]->has_value() ? 1 : 0;
    const double v = slots[k]->value_or(0.0);
    std::memcpy(block.data() + k * 16, &present, 8);
    std::memcpy(block.data() + k * 16 + 8, &v, 8);
  }
}

}  // namespace welmo_core::accessibility

namespace welmo_core::context {

void Context::a11y_values(std::vector<accessibility::A11yNode>& out) const {
  const welmo_arena::frame_arena::FrameArena& arena = arenas.arena();
  std::size_t produced = 0;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (n.flags & (kFlagInert | kFlagMarked)) continue;
    const NodeStyle& st = style_of(n);

    if (produced == out.size()) out.emplace_back();
    accessibility::A11yNode& a = out[produced++];
    a.parent = n.parent == kNone ? std::nullopt : std::optional<std::uint32_t>(n.parent);
    a.value_block = st.access_values;
    // assign() keeps each string's buffer from the previous call.
    const std::string_view access_label = arena.resolve(st.access_label);
    a.label.assign(access_label.empty() ? arena.resolve(n.text) : access_label);
    a.text2.assign(arena.resolve(st.access_texts[0]));
    a.text3.assign(arena.resolve(st.access_texts[1]));
    a.text4.assign(arena.resolve(st.access_texts[2]));
    a.id = n.id;
    a.rect = {};
    if (i < layout.pixel_rect.size()) {
      const auto& r = layout.pixel_rect[i];
      a.rect = {r.x, r.y, r.width, r.height};
    }
    a.style_word = st.access_word;
    a.disabled = n.disabled;
    a.interactive = n.interactive;
    // Without the test for 0, nodes with no id would count as focused whenever nothing is.
    a.focused = (n.id != 0 && n.id == input.focused) ? 1 : 0;
    a.style_flags = st.access_options;
    a.style_flag9 = st.access_option_extra;
    a.kind = static_cast<std::uint8_t>(n.kind);
  }
  // Drops records left over from a longer previous call.
  out.resize(produced);
}

}  // namespace welmo_core::context
