#pragma once
// Runs widget code headlessly, frame by frame, the way the runner does:
// begin_frame with the queued input events, the widget calls, end_frame with
// a recording text engine. Tests queue pointer, key, text and wheel input
// with the helpers, run `frame`, and read what the frame produced through
// the FrameResult view (it borrows the harness; no copies, so steady frames
// stay allocation-free).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"

namespace welmo_testkit {

using welmo_core::context::Context;
using welmo_core::id::WidgetId;
using welmo_theme::tokens::ThemeTokens;
using welmo_theme::tokens::ThemeVariant;

// Fixed metrics for layout-exact tests: each byte advances 7 px at size
// 12.5, scaled with the font size; line height 1.25 x size.
class FakeMeasurer final : public welmo_layout::text_sizer::TextEngine {
 public:
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float size, bool, float) override;
  void layout_aligned(std::string_view, const welmo_layout::text_sizer::TextRun&, std::uint8_t,
                      std::vector<welmo_math::draw_cmd::DrawCmd>&) override {}
};

// Measures with the built-in estimate or the fake, and records every text
// run drawn: the paint pass's labels and widget texts alike.
class RecordingEngine final : public welmo_layout::text_sizer::TextEngine {
 public:
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size, bool wrap,
                                    float max_width) override;
  void layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t align,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out) override;

  struct Drawn {
    std::string text;
    welmo_layout::text_sizer::TextRun run;
  };
  bool fake = false;
  std::vector<Drawn> drawn;  // emptied at every frame start

 private:
  welmo_layout::types::BuiltinTextSizer builtin_;
  FakeMeasurer fake_;
};

struct HarnessOptions {
  float width = 800.0f;
  float height = 600.0f;
  float scale = 1.0f;  // 1, 1.5, 2
  std::uint8_t form_factor = 0;
  bool rtl = false;
  bool fake_measurer = false;
  ThemeVariant variant = ThemeVariant::Dark;
  bool reduced_motion = false;
  bool reduced_transparency = false;
  bool liquid_glass = false;
  bool frosted = false;
  float dt = 1.0f / 120.0f;
};

class WidgetHarness;

// Runs `f` inside a column of the given width: what a window body or panel
// gives the parts it stacks, where the harness's root would lay them in a row.
template <class F>
void in_column(Context& ctx, float width, F&& f) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.width = welmo_layout::style::SizeSpec::px(width);
  ctx.begin_container("harness_column", welmo_core::context::WidgetKind::Column, s,
                      welmo_core::context::kInheritLayer);
  f();
  ctx.end_container();
}

// What the last frame left, read in place.
class FrameResult {
 public:
  explicit FrameResult(const WidgetHarness& h) : h_(&h) {}
  [[nodiscard]] const std::vector<welmo_math::draw_cmd::DrawCmd>& display_list() const;
  [[nodiscard]] const welmo_core::context::NodeList& nodes() const;
  // The commands a node recorded this frame (its first range).
  [[nodiscard]] std::span<const welmo_math::draw_cmd::DrawCmd> slice(std::uint32_t node) const;
  [[nodiscard]] const decltype(Context::platform_requests)& platform_requests() const;
  [[nodiscard]] const std::optional<std::string>& clipboard_out() const;
  [[nodiscard]] const std::optional<welmo_core::context::Box>& ime_area() const;
  [[nodiscard]] bool repaint_requested() const;
  // Key events no widget consumed, and the wheel left over.
  [[nodiscard]] std::size_t remaining_keys() const;
  [[nodiscard]] std::int64_t wheel_x() const;
  [[nodiscard]] std::int64_t wheel_y() const;

 private:
  const WidgetHarness* h_;
};

class WidgetHarness {
 public:
  using Body = std::function<void(Context&)>;

  explicit WidgetHarness(HarnessOptions options = {});

  Context& ctx() { return ctx_; }
  ThemeTokens& theme() { return theme_; }
  RecordingEngine& engine() { return engine_; }
  // A text drawer over the recording engine: widget texts land in
  // engine().drawn beside the paint pass's labels.
  welmo_widgets::basic::TextDrawer text_drawer() { return welmo_widgets::basic::TextDrawer(engine_); }
  [[nodiscard]] const Context& ctx() const { return ctx_; }

  // One frame with the queued events; the queue is emptied.
  FrameResult frame(const Body& body);
  // Frames of `body` until nothing animates or asks for a frame; a failure
  // of the test (not an exception) when that does not happen in max_frames.
  FrameResult settle(const Body& body, int max_frames = 600);
  // Advances time by whole frames of `body` without input.
  FrameResult advance(const Body& body, float seconds);

  // Input, queued for the next frame (logical pixels).
  void hover(float x, float y);
  void press(float x, float y, std::uint8_t button = 0);
  void release(float x, float y, std::uint8_t button = 0);
  // Press frame then release frame of body at (x, y).
  FrameResult click(const Body& body, float x, float y);
  FrameResult double_click(const Body& body, float x, float y);
  // Press at from, frames of moves in `steps`, release at to.
  FrameResult drag(const Body& body, float x0, float y0, float x1, float y1, int steps = 4);
  void key(std::uint8_t kind, welmo_core::keys::Modifiers mods = {}, std::uint32_t code = 0);
  // A press without its release, as the platform sends while a key is held
  // (repeat set for the auto-repeated ones).
  void key_down(std::uint8_t kind, welmo_core::keys::Modifiers mods = {}, bool repeat = false);
  void type(std::string_view utf8);
  // Offers the text as the clipboard's and presses Ctrl+V.
  void paste(std::string_view text);
  // Wheel notches (48 logical pixels, 64 units each) at the pointer.
  void wheel(float notches_x, float notches_y);
  void ime(std::string_view preedit);

  // The id of a label at the root scope, and the centre of its last visible
  // rect in pointer coordinates (logical pixels).
  [[nodiscard]] WidgetId id(std::string_view label) const;
  [[nodiscard]] std::optional<std::array<float, 2>> centre(WidgetId id) const;
  [[nodiscard]] std::optional<std::array<float, 2>> centre(std::string_view label) const { return centre(id(label)); }
  // The first node of the last frame whose label or accessible name is
  // `text` (null when none), and the centre of its last visible rect.
  [[nodiscard]] const welmo_core::context::Node* find_node(std::string_view text) const;
  [[nodiscard]] std::optional<std::array<float, 2>> centre_of(std::string_view text) const;

 private:
  HarnessOptions options_;
  Context ctx_;
  ThemeTokens theme_;
  RecordingEngine engine_;
  std::vector<welmo_core::input::InputEvent> events_;
  welmo_core::input::Vec2 pointer_{-1.0f, -1.0f};
};

}  // namespace welmo_testkit
