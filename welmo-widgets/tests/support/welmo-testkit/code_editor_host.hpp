#pragma once
// A code editor `width` wide in a 300-px column, run on the widget harness:
// the state, the last frame's response and the editor's geometry.

#include <string_view>

#include "welmo-layout/style.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace welmo_testkit {

struct CodeEditorHost {
  CodeEditorHost(std::string_view text, const HarnessOptions& options, float width)
      : h(options), st(welmo_widgets::code_editor::CodeEditorState::with_text(text)), w(width) {}

  WidgetHarness h;
  welmo_widgets::code_editor::CodeEditorState st;
  float w;
  welmo_core::context::Response last;

  WidgetHarness::Body body() {
    return [this](welmo_core::context::Context& c) {
      welmo_layout::style::LayoutStyle box;
      box.mode = welmo_layout::style::LayoutMode::Column;
      box.width = welmo_layout::style::SizeSpec::px(w);
      box.height = welmo_layout::style::SizeSpec::px(300.0f);
      c.begin_container("host", welmo_core::context::WidgetKind::Column, box, welmo_core::context::kInheritLayer);
      last = welmo_widgets::code_editor::code_editor(c, st, h.theme(), "ed", h.engine(), h.text_drawer());
      c.end_container();
    };
  }
  void frame() { h.frame(body()); }
  // The editor's geometry from its last rectangle; empty before it has one.
  welmo_widgets::code_editor::EditorGeometry geo() const {
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(last.id);
    if (r == nullptr) return {};
    return welmo_widgets::code_editor::editor_geometry(st, const_cast<WidgetHarness&>(h).theme(), r->rect[0], r->rect[1],
                                                       r->rect[2], r->rect[3]);
  }
};

}  // namespace welmo_testkit
