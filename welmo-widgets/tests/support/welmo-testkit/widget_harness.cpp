/*
 * Drives a Context one frame at a time with made-up input and gives access to what the frame left
 * behind. The input helpers queue events, and frame passes that queue to the Context, runs the
 * body and ends the frame with the recording engine; settle, advance, click and drag are built on
 * it. A FrameResult points back at the harness, so it shows the current state and not a snapshot:
 * running another frame changes what an older result reports. The lookups by id or text read the
 * last frame, so at least one must have run.
 */
#include "welmo-testkit/widget_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "oslayer/utf8.hpp"

namespace welmo_testkit {
namespace {

namespace ev = welmo_core::input::event;

}  // namespace

// Wrapping and the maximum width are ignored, so the text is measured as a single line. At size
// 12.5, "abcd" is 28 wide and 15.625 high.
welmo_layout::text_sizer::TextMetrics FakeMeasurer::measure(std::string_view text, welmo_layout::text_sizer::FontId, float size, bool,
                                                 float) {
  // A zero, negative or non-finite size falls back to 14, which keeps NaN out of the layout.
  const float s = std::isfinite(size) && size > 0 ? size : 14.0f;
  const float advance = 7.0f * s / 12.5f;
  // Counts bytes, not characters: a two-byte UTF-8 letter is twice as wide as an ASCII one.
  const float width = advance * static_cast<float>(text.size());
  const float line = 1.25f * s;
  return {width, line, 0.8f * s, 0.2f * s, advance, 1};
}

welmo_layout::text_sizer::TextMetrics RecordingEngine::measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size,
                                                   bool wrap, float max_width) {
  return fake ? fake_.measure(text, font, size, wrap, max_width) : builtin_.measure(text, font, size, wrap, max_width);
}

// Emits one command for the whole run, not one per glyph, and ignores the alignment. Position and
// size become corners: a run at (10, 20) of size (100, 16) gets the bounds 10, 20, 110, 36.
void RecordingEngine::layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t,
                                     std::vector<welmo_math::draw_cmd::DrawCmd>& out) {
  // The string is a fresh copy in each frame, so a text too long for the small-string buffer
  // allocates even when the vector has room.
  drawn.push_back({std::string(text), run});
  welmo_math::draw_cmd::DrawCmd c{};
  c.bounds[0] = run.position[0];
  c.bounds[1] = run.position[1];
  c.bounds[2] = run.position[0] + run.size[0];
  c.bounds[3] = run.position[1] + run.size[1];
  for (int k = 0; k < 4; ++k) c.clip[k] = run.clip[static_cast<std::size_t>(k)];
  c.colour = run.colour;
  c.flags = welmo_math::draw_cmd::ShadeMode::kGlyphMask;
  out.push_back(c);
}

const std::vector<welmo_math::draw_cmd::DrawCmd>& FrameResult::display_list() const { return h_->ctx().display_list; }
const welmo_core::context::NodeList& FrameResult::nodes() const { return h_->ctx().nodes; }
// Gives an empty span for an unknown node, a node that recorded nothing, or a range past the end
// of the commands. The checks come first because the subtraction is unsigned.
std::span<const welmo_math::draw_cmd::DrawCmd> FrameResult::slice(std::uint32_t node) const {
  const Context& c = h_->ctx();
  if (node >= c.nodes.size()) return {};
  const auto& n = c.nodes[node];
  if (n.recorded_end <= n.recorded_start || n.recorded_end > c.recorded_cmds.size()) return {};
  return {c.recorded_cmds.data() + n.recorded_start, n.recorded_end - n.recorded_start};
}
const decltype(Context::platform_requests)& FrameResult::platform_requests() const {
  return h_->ctx().platform_requests;
}
const std::optional<std::string>& FrameResult::clipboard_out() const { return h_->ctx().clipboard_out; }
const std::optional<welmo_core::context::Box>& FrameResult::ime_area() const { return h_->ctx().ime_area; }
// Any one of three causes counts: an explicit request, a spring still moving, or a pending
// animation. settle stops when all are gone.
bool FrameResult::repaint_requested() const {
  const Context& c = h_->ctx();
  return c.repaint_requested != 0 || c.springs.first_active() != nullptr || c.stats.animation_pending != 0;
}
std::size_t FrameResult::remaining_keys() const {
  const auto& in = h_->ctx().input;
  std::size_t n = 0;
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    // Releases are skipped, so a key() call that nobody handles counts once although it queues two
    // events.
    if (in.key_events[k].pressed != 0 && !in.is_consumed(k)) ++n;
  }
  return n;
}
std::int64_t FrameResult::wheel_x() const { return h_->ctx().input.scroll_delta_x; }
std::int64_t FrameResult::wheel_y() const { return h_->ctx().input.scroll_delta_y; }

WidgetHarness::WidgetHarness(HarnessOptions options)
    : options_(options),
      ctx_(Context::make(options.width, options.height, options.scale)),
      theme_(ThemeTokens::base_variant(options.variant)) {
  ctx_.form_factor = options.form_factor;
  theme_.reduced_motion = options.reduced_motion;
  theme_.reduced_transparency = options.reduced_transparency;
  theme_.enable_liquid_glass = options.liquid_glass;
  theme_.enable_frosted_backdrop = options.frosted;
  engine_.fake = options.fake_measurer;
  // Room for ordinary frames up front; clear() keeps the capacity, so later frames reuse it.
  engine_.drawn.reserve(64);
  events_.reserve(64);
}

FrameResult WidgetHarness::frame(const Body& body) {
  // Cleared at the start and not at the end, so a test can still read the texts after the frame
  // returns.
  engine_.drawn.clear();
  ctx_.begin_frame(events_, options_.dt);
  events_.clear();
  ctx_.form_factor = options_.form_factor;
  // Node 0 takes the direction before the body adds its widgets. The count check avoids editing a
  // style that does not exist.
  if (options_.rtl && ctx_.layout.node_count() > 0) ctx_.layout.styles.edit(0).rtl = 1;
  body(ctx_);
  ctx_.end_frame(&engine_);
  // Clipboard text is offered for a single frame; without the reset a later Ctrl+V would find it
  // again.
  ctx_.clipboard_in.reset();
  return FrameResult(*this);
}

// Runs at least one frame when max_frames is positive, and returns the first that asks for no
// repaint. On failure it still returns a result, so the test goes on.
FrameResult WidgetHarness::settle(const Body& body, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    FrameResult r = frame(body);
    if (!r.repaint_requested()) return r;
  }
  ADD_FAILURE() << "still animating after " << max_frames << " frames";
  return FrameResult(*this);
}

FrameResult WidgetHarness::advance(const Body& body, float seconds) {
  // The small subtraction absorbs float error: 0.1 s at 1/120 is 12 frames, even if the division
  // lands slightly above 12. Zero seconds still runs one frame.
  const int frames = std::max(1, static_cast<int>(std::ceil(seconds / options_.dt - 1e-4f)));
  for (int i = 1; i < frames; ++i) frame(body);
  return frame(body);
}

void WidgetHarness::hover(float x, float y) {
  pointer_ = {x, y};
  events_.push_back(ev::PointerMoved{x, y});
}

void WidgetHarness::press(float x, float y, std::uint8_t button) {
  // The move is queued first, so the pointer is already in place when the press is handled.
  hover(x, y);
  // Count 0: the Context counts clicks by time and distance itself.
  events_.push_back(ev::PointerPressed{0, button, x, y});
}

void WidgetHarness::release(float x, float y, std::uint8_t button) {
  hover(x, y);
  events_.push_back(ev::PointerReleased{button, x, y});
}

// Press and release go into separate frames, so the body sees the held state once before the
// release.
FrameResult WidgetHarness::click(const Body& body, float x, float y) {
  press(x, y);
  frame(body);
  release(x, y);
  return frame(body);
}

FrameResult WidgetHarness::double_click(const Body& body, float x, float y) {
  click(body, x, y);
  return click(body, x, y);
}

FrameResult WidgetHarness::drag(const Body& body, float x0, float y0, float x1, float y1, int steps) {
  press(x0, y0);
  frame(body);
  // At least one step, which also prevents a division by zero below. From 0 to 100 in 4 steps the
  // moves are 25, 50, 75 and 100, and with the press and release frames that makes 6 frames.
  steps = std::max(steps, 1);
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    hover(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
    frame(body);
  }
  release(x1, y1);
  return frame(body);
}

void WidgetHarness::key(std::uint8_t kind, welmo_core::keys::Modifiers mods, std::uint32_t code) {
  welmo_core::keys::Key k{kind, 0, code};
  // Function keys carry their number in fkey, so code is moved there and zeroed.
  if (kind == welmo_core::keys::kFunction) {
    k.fkey = static_cast<std::uint8_t>(code);
    k.code = 0;
  }
  events_.push_back(ev::KeyPressed{k, mods});
  events_.push_back(ev::KeyReleased{k, mods});
}

void WidgetHarness::key_down(std::uint8_t kind, welmo_core::keys::Modifiers mods, bool repeat) {
  events_.push_back(ev::KeyPressedEx{static_cast<std::uint8_t>(repeat ? 1 : 0), 0, welmo_core::keys::Key{kind, 0, 0}, mods});
}

void WidgetHarness::type(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::uint32_t cp = oslayer::utf8::next(utf8, pos);
    // Invalid sequences are dropped without an event; the loop relies on next having moved pos
    // past them.
    if (cp == oslayer::utf8::kInvalid) continue;
    events_.push_back(ev::Char{cp});
  }
}

void WidgetHarness::paste(std::string_view text) {
  // Only one text can wait: a second paste before the next frame replaces it, while both key
  // presses stay queued.
  ctx_.clipboard_in = std::string(text);
  key(welmo_core::keys::kLetterV, {1, 0, 0, 0});
}

void WidgetHarness::wheel(float notches_x, float notches_y) {
  // One notch is 3072 units, so half a notch sends 1536. The casts drop any fraction. Until the
  // first hover the pointer is at (-1, -1), so hover over the target first.
  constexpr float kUnitsPerNotch = 48.0f * 64.0f;
  events_.push_back(ev::Scroll{pointer_.x, pointer_.y, static_cast<std::int64_t>(notches_x * kUnitsPerNotch),
                               static_cast<std::int64_t>(notches_y * kUnitsPerNotch)});
}

void WidgetHarness::ime(std::string_view preedit) { events_.push_back(ev::ImePreedit{std::string(preedit)}); }

WidgetId WidgetHarness::id(std::string_view label) const {
  return welmo_core::id::IdStack::make().labelled_id(label);
}

std::optional<std::array<float, 2>> WidgetHarness::centre(WidgetId id) const {
  const welmo_core::context::NodeRect* r = ctx_.prev_rect_of(id);
  if (r == nullptr) return std::nullopt;
  // Hit testing compares the pointer times the DPI scale with the visible
  // (device-pixel) rectangle, so the centre in pointer space is that one's.
  const auto& v = r->visible_rect;
  // At scale 1.5, a visible rectangle starting at x = 150 and 60 wide has its centre at 180 device
  // pixels, which is 120 for the pointer.
  const float s = ctx_.scale;
  return std::array<float, 2>{(v[0] + v[2] / 2) / s, (v[1] + v[3] / 2) / s};
}

const welmo_core::context::Node* WidgetHarness::find_node(std::string_view text) const {
  const auto& arenas = ctx_.arenas.arenas;
  // Text may sit in either of the two arenas, so an empty answer from the first leads to a try in
  // the second.
  const auto resolve = [&](const welmo_arena::frame_arena::TextSpan& span) {
    const std::string_view t = arenas[0].resolve(span);
    return t.empty() ? arenas[1].resolve(span) : t;
  };
  for (const welmo_core::context::Node& n : ctx_.nodes) {
    if (!n.text.empty() && resolve(n.text) == text) return &n;
    if (n.style < ctx_.node_styles.size()) {
      const auto& label = ctx_.node_styles[n.style].access_label;
      if (!label.empty() && resolve(label) == text) return &n;
    }
  }
  return nullptr;
}

std::optional<std::array<float, 2>> WidgetHarness::centre_of(std::string_view text) const {
  const welmo_core::context::Node* n = find_node(text);
  if (n == nullptr) return std::nullopt;
  // Goes by the node's own id, so it also finds widgets nested in windows or pushed id scopes,
  // which a root-scope label lookup can miss.
  return centre(n->id);
}

}  // namespace welmo_testkit
