#pragma once
// The code editor frame's parts, shared by its source files: what one frame
// knows about the editor body, and the keyboard and pointer steps.

#include <cstdint>

#include "welmo-core/context.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace welmo_widgets::code_editor {

// Sizes the body's layout and its painting agree on, in device-independent
// pixels.
inline constexpr float kBarThickness = 10.0f;
inline constexpr float kMinimapWidth = 48.0f;
inline constexpr float kFoldHitWidth = 14.0f;
inline constexpr float kFoldPlaceholderGap = 6.0f;
inline constexpr float kFoldPlaceholderWidth = 76.0f;

[[nodiscard]] inline bool has_selection(const gap_buffer::GapBuffer& b) noexcept {
  return b.anchor().has_value() && *b.anchor() != b.cursor();
}

struct FrameEnv {
  welmo_core::context::Context& ctx;
  const welmo_theme::tokens::ThemeTokens& theme;
  welmo_layout::text_sizer::TextSizer& measurer;
  const basic::TextDrawer& painter;
  EditorGeometry geo;
  float font = 12.5f;
  bool locked = false;
  bool body_hovered = false;
  welmo_core::id::WidgetId body_id = 0;
};

// What the keyboard did this frame.
struct KeyOutcome {
  bool changed = false;       // the text changed (or Backspace was pressed)
  bool caret_moved = false;   // the caret or a selection moved
  bool layout_stale = false;  // a fold flipped
};

// What the find bar asked for this frame, applied once the body is added.
struct FindRequests {
  bool next = false;
  bool previous = false;
  bool select_all = false;
  bool replace = false;
  bool replace_all = false;
};

// The find bar's keys (Escape and F3 whichever widget holds the focus), the
// match list, and the bar itself while `find_open`. `progress` is the bar's
// open/close spring.
FindRequests find_bar(CodeEditorState& state, welmo_core::context::Context& ctx,
                      const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                      bool locked, float progress);

// Applies the bar's requests to the editor; returns whether the text
// changed. Select-all hands the keyboard focus to the body.
bool apply_find_requests(CodeEditorState& state, FrameEnv& env, const FindRequests& requests,
                         welmo_core::context::Response& body);

// The minimap strip this frame: its logical rectangle and what the pointer
// did on it.
struct MinimapFrame {
  bool shown = false;
  welmo_core::context::Box rect{};
  text_ops::MinimapPointer pointer;
};

// The minimap's pointer step and its press/drag scrolling; the wheel amount
// it took is left in the result for the wheel rule.
MinimapFrame minimap_input(CodeEditorState& state, FrameEnv& env, std::uint32_t body_node);

// The minimap's picture appended to the body's commands.
void minimap_shapes(CodeEditorState& state, FrameEnv& env, const MinimapFrame& minimap,
                    std::vector<welmo_math::draw_cmd::DrawCmd>& out);
// The loupe beside the minimap while it is hovered, its code drawn through
// the text painter.
void minimap_loupe(CodeEditorState& state, FrameEnv& env, const MinimapFrame& minimap);

// What painting needs of the frame besides the state.
struct PaintFrame {
  std::uint32_t body_node = 0;
  bool focused = false;
  bool changed = false;  // the text changed in this frame
  const MinimapFrame* minimap = nullptr;
};

// The body's picture: everything into the state's display list, handed to
// the Context in one call on the body node. Also sets the body's frame look
// and the platform's composition rectangle.
void paint_body(CodeEditorState& state, FrameEnv& env, const PaintFrame& frame);

// The message of the diagnostic under the pointer (its gutter mark or its
// underlined range), after the pointer has rested on diagnostics for a
// moment; the rest time carries over from one diagnostic to the next.
void diagnostic_tooltip(CodeEditorState& state, FrameEnv& env);

// The visual row holding the caret: the first whose range contains it (or,
// inside a folded range, follows it).
[[nodiscard]] std::uint64_t caret_row(const CodeEditorState& state) noexcept;
// The caret's x offset within its row, tabs expanded.
[[nodiscard]] float caret_x_in_row(CodeEditorState& state, std::uint64_t row, FrameEnv& env);

// Spring channel of the body id that flashes the current match.
inline constexpr std::uint32_t kMatchFlashChannel = 8;

// Typed characters and key presses while the body holds the focus.
KeyOutcome editor_keys(CodeEditorState& state, FrameEnv& env);

// Whether a pressed key event is a Command chord: Ctrl, or Meta with Ctrl up.
[[nodiscard]] inline bool command_held(const welmo_core::keys::Modifiers& m) noexcept {
  return (m.ctrl & 1) != 0 || (m.win & 1) != 0;
}

// The lower-case letter of a letter key or a character key, else 0.
[[nodiscard]] char32_t key_letter(const welmo_core::keys::Key& key) noexcept;

}  // namespace welmo_widgets::code_editor
