#pragma once
// A stand-in button for the kit's own tests: one interactive leaf with a
// rounded background painted through the Context.

#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-math/cmd_buf.hpp"

namespace welmo_testkit {

inline welmo_core::context::Response demo_button(welmo_core::context::Context& ctx, std::string_view label,
                                        welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions o;
  o.kind = welmo_core::context::WidgetKind::Button;
  o.interactive = 1;
  o.focusable = 1;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, label, o, measurer);
  const auto& b = r.rect;
  const welmo_math::draw_cmd::DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd({b[0], b[1], b[0] + b[2], b[1] + b[3]},
                                                             {0, 0, 1e9f, 1e9f}, {4, 4, 4, 4},
                                                             r.pressed ? 0xFF202020u : 0xFF404040u, 0xFF404040u,
                                                             0, 0.0f);
  ctx.paint(r.node, {&c, 1});
  return r;
}

}  // namespace welmo_testkit
