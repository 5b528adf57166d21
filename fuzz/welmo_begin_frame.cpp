// Runs frames of arbitrary events and frame times (non-finite numbers,
// nested viewport wrappers, touch storms, Escape during drags) over a
// small, arbitrary previous-frame table with modal and floating records,
// with panning and shortcut calls in between; checks the bounds the frame
// start promises after every frame.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "welmo-core/context.hpp"
#include "fuzz_bytes.hpp"

namespace {

using namespace welmo_core;
namespace ev = welmo_core::input::event;

struct Reader : vesk_fuzz::FuzzBytes {
  float number() {
    switch (byte() % 8) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -1.0f;
      case 3: return 0.0f;
      default: return static_cast<float>(byte()) * 2.0f;
    }
  }
  std::vector<std::string> paths() {
    std::vector<std::string> v(byte() % 3);
    for (auto& s : v) s = std::string(byte() % 4, 'p');
    return v;
  }
  keys::Key key() {
    static constexpr std::uint8_t kinds[] = {keys::kTab, keys::kEscape, keys::kEnter, keys::kLetterK,
                                             keys::kCharacter, keys::kFunction};
    const std::uint8_t k = kinds[byte() % 6];
    return {k, static_cast<std::uint8_t>(byte() % 13), static_cast<std::uint32_t>('a' + byte() % 26)};
  }
  keys::Modifiers mods() { return {static_cast<std::uint8_t>(byte() & 1), 0, 0, 0}; }
};

welmo_core::input::InputEvent make_event(Reader& r, int depth) {
  switch (r.byte() % 18) {
    case 0: return ev::PointerMoved{r.number(), r.number()};
    case 1: return ev::PointerPressed{static_cast<std::uint8_t>(r.byte() % 3), static_cast<std::uint8_t>(r.byte() % 6),
                                      r.number(), r.number()};
    case 2: return ev::PointerReleased{static_cast<std::uint8_t>(r.byte() % 6), r.number(), r.number()};
    case 3: return ev::Scroll{r.number(), r.number(), static_cast<std::int8_t>(r.byte()) * 64,
                              static_cast<std::int8_t>(r.byte()) * 64};
    case 4: return ev::KeyPressedEx{static_cast<std::uint8_t>(r.byte() % 2), 0, r.key(), r.mods()};
    case 5: return ev::KeyReleased{r.key(), r.mods()};
    case 6: return ev::Resized{r.number(), r.number(), r.number()};
    case 7: return ev::FocusLost{};
    case 8: return ev::Touch{static_cast<std::uint8_t>(r.byte() % 4), r.byte() % 4u, r.number(), r.number()};
    case 9: return ev::FileHoverAt{r.number(), r.number(), r.paths()};
    case 10: return ev::FileDropAt{r.number(), r.number(), r.paths()};
    case 11: return ev::FilesHovered{r.paths()};
    case 12: return ev::FilesDropped{r.paths()};
    case 13: return ev::SafeAreaInsets{r.number(), r.number(), r.number(), r.number()};
    case 14: return ev::FormFactorChanged{static_cast<std::uint8_t>(r.byte() % 5)};
    case 15: return ev::KeyPressed{{keys::kEscape}, {}};
    default:
      if (depth > 2) return ev::FocusGained{};
      return input::for_viewport(r.byte() % 2, make_event(r, depth + 1));
  }
}

void fill_prev(welmo_core::context::Context& c, Reader& r) {
  c.prev_rects.clear();
  c.prev_index.clear();
  const std::size_t n = r.byte() % 10;
  for (std::size_t i = 0; i < n; ++i) {
    welmo_core::context::NodeRect rec;
    rec.id = 1 + r.byte() % 8;  // duplicates on purpose
    const context::Box b{r.number(), r.number(), r.number(), r.number()};
    rec.rect = rec.visible_rect = b;
    static constexpr std::uint8_t kinds[] = {8, 27, 26, 35, 1, 15};
    rec.interaction = {static_cast<std::uint8_t>(r.byte() % 16), kinds[r.byte() % 6],
                       static_cast<std::uint8_t>(1 + r.byte() % 6), static_cast<std::uint8_t>(r.byte() % 2)};
    rec.interactive = r.byte() % 2;
    rec.disabled = r.byte() % 4 == 0;
    rec.inert = r.byte() % 5 == 0;
    rec.drag_capture = r.byte() % 2;
    rec.focus_on_press = 1;
    rec.layer = r.byte() % 3;
    const std::uint8_t p = r.byte();
    rec.parent = p % 3 == 0 ? context::kNone : static_cast<std::uint32_t>(p % 12);
    if (!c.prev_index.get(rec.id)) c.prev_index.insert(rec.id, static_cast<std::uint32_t>(i));
    c.prev_rects.push_back(rec);
    if (r.byte() % 3 == 0) c.layer_of(rec.id, true);
  }
}

[[noreturn]] void fail() { __builtin_trap(); }

void check(const welmo_core::context::Context& c) {
  if (!(c.viewport[0] >= 1.0f) || !(c.viewport[1] >= 1.0f)) fail();
  if (!(c.scale >= 0.25f) || !std::isfinite(c.scale)) fail();
  if (!(c.last_dt > 0.0f && c.last_dt <= 1.0f)) fail();
  if (!std::isfinite(c.elapsed)) fail();
  if (c.order.size() != c.prev_rects.size()) fail();
  if (!c.in_modal.empty() && c.in_modal.size() != c.prev_rects.size()) fail();
  if (c.nodes.size() != 1 || c.parent_stack.size() != 1 || c.nodes[0].kind != welmo_core::context::WidgetKind::Root) fail();
  if (!std::isfinite(c.input.pointer_velocity.x) || !std::isfinite(c.input.pointer_velocity.y)) fail();
  if (!(c.input.caret_phase >= 0.0f && c.input.caret_phase < 1.0f)) fail();
  if (c.cancelled_drag_source != 0 && (c.drag_payload || c.drag_offer)) fail();
  if (c.chord_state.pending && !(c.chord_state.countdown > 0.0f)) fail();
  if (c.pan_active != 0 && c.pan_id == 0) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  welmo_core::context::Context c = welmo_core::context::Context::make(r.number(), r.number(), r.number());
  c.viewport = {640.0f, 480.0f};
  c.viewport_id = r.byte() % 2;
  const welmo_core::shortcuts::Shortcut chord = welmo_core::shortcuts::Shortcut::chord({keys::kLetterK}, {1, 0, 0, 0}, {keys::kCharacter, 0, 's'}, {1, 0, 0, 0});
  int frames = 0;
  while (r.n > 0 && frames++ < 64) {
    if (r.byte() % 4 == 0) fill_prev(c, r);
    c.layers_used = r.byte() % 2;
    if (r.byte() % 5 == 0) c.drag_payload = welmo_core::frame_start::DragPayload{r.byte(), "row", 1, 2};
    if (r.byte() % 7 == 0) c.drag_offer = welmo_core::frame_start::DragPayload{r.byte(), "row", 1, 2};
    std::vector<welmo_core::input::InputEvent> events(r.byte() % 6);
    for (auto& e : events) e = make_event(r, 0);
    c.begin_frame(events, r.number());
    check(c);
    const welmo_core::id::WidgetId owner = 1 + r.byte() % 8;
    c.register_shortcut(owner, chord, r.byte() % 3);
    (void)c.shortcut_pressed(owner, chord, r.byte() % 3);
    const pan::DragSource d = c.drag_source(1 + r.byte() % 3);
    if (d.started) c.track_drag_velocity(r.byte() % 2, r.byte() % 2, d.delta.x, d.delta.y);
    if (!std::isfinite(c.pan_speed.x) || !std::isfinite(c.pan_direction.y)) fail();
    welmo_core::context::Response resp;
    resp.rect = {r.number(), r.number(), r.number(), r.number()};
    resp.node = r.byte() % 3;
    c.spawn_ripple(resp, 0xFFFFFFFFu, r.number());
    c.set_text_input(r.byte() % 3, r.byte() % 2, r.byte(), r.byte());
    c.platform_requests.clear();
  }
  return 0;
}
