#include "welmo-core/accessibility.hpp"

#include "welmo-core/context.hpp"

namespace welmo_core::context {

void Context::a11y_values(std::vector<A11yNode>& out) const {
  const welmo_arena::FrameArena& arena = arenas.arena();
  std::size_t produced = 0;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (n.flags & (kFlagInert | kFlagMarked)) continue;
    const NodeStyle& st = style_of(n);

    if (produced == out.size()) out.emplace_back();
    A11yNode& a = out[produced++];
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
    a.focused = (n.id != 0 && n.id == input.focused) ? 1 : 0;
    a.style_flags = st.access_options;
    a.style_flag9 = st.access_option_extra;
    a.kind = static_cast<std::uint8_t>(n.kind);
  }
  out.resize(produced);
}

}  // namespace welmo_core::context
