// Applies arbitrary event sequences (non-finite numbers, unknown buttons,
// malformed UTF-8, touch storms) to the input record, then resolves hover,
// press, Tab and directional focus over a small record table; checks that
// the stated bounds hold after every event.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "welmo-core/focus.hpp"
#include "welmo-core/input.hpp"
#include "fuzz_bytes.hpp"

namespace {

using namespace welmo_core;
using namespace welmo_core::input;

// Turns raw input bytes into the argument types of the events. The helpers favour edge values over
// an even spread, so that a short input still reaches them.
struct Reader : vesk_fuzz::FuzzBytes {
  // Three of the eight residues give NaN, infinity or -1 from a single byte. The other five read a
  // second byte as signed and scale it: 0xFE is -2 and gives -3.0, so ordinary values stay within
  // -192 to 190.5.
  float number() {
    const std::uint8_t b = byte();
    switch (b % 8) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -1.0f;
      default: return static_cast<float>(static_cast<std::int8_t>(byte())) * 1.5f;
    }
  }
  // Bytes 0 and 1 give the two ends of the 64-bit range, where careless time or counter arithmetic
  // would overflow. The rest stay small, from -8192 (0x80) to 8128 (0x7F).
  std::int64_t big() {
    const std::uint8_t b = byte();
    if (b == 0) return std::numeric_limits<std::int64_t>::max();
    if (b == 1) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int8_t>(b) * 64;
  }
  // Zero to seven unfiltered bytes, so stray continuation bytes, cut-off sequences and embedded
  // zeros can all occur.
  std::string text() {
    std::string s;
    const std::size_t len = byte() % 8;
    for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(byte()));
    return s;
  }
  // The last field is a plain byte or the same byte with 0xE100 added: 0x41 stays 0x41 or becomes
  // 0xE141.
  keys::Key key() { return {static_cast<std::uint8_t>(byte() % 40), byte(), byte() | 0xE100u * (byte() & 1)}; }
  keys::Modifiers mods() {
    const std::uint8_t b = byte();
    return {static_cast<std::uint8_t>(b & 1), static_cast<std::uint8_t>((b >> 1) & 1),
            static_cast<std::uint8_t>((b >> 2) & 1), static_cast<std::uint8_t>((b >> 3) & 1)};
  }
};

// Braced initialisers are evaluated left to right, so the fields of an event take their bytes in
// the order written. The default case wraps another event through recursion; depth counts the
// wrappers so far, and at depth 4 it returns a plain event instead, so an event has at most four.
InputEvent make_event(Reader& r, int depth) {
  switch (r.byte() % 22) {
    case 0: return event::PointerMoved{r.number(), r.number()};
    case 1: return event::PointerPressed{static_cast<std::uint8_t>(r.byte() % 2), r.byte(), r.number(), r.number()};
    case 2: return event::PointerReleased{r.byte(), r.number(), r.number()};
    case 3: return event::RawMotion{r.number(), r.number()};
    case 4:
      return event::Pen{r.byte(), static_cast<std::uint8_t>(r.byte() % 5), static_cast<std::uint8_t>(r.byte() % 2),
                        static_cast<std::uint8_t>(r.byte() % 2), r.number(), r.number(), r.number(), r.number(),
                        r.number(), r.number()};
    case 5: return event::Pinch{r.number(), r.number(), r.number()};
    case 6: return event::Rotate{r.number(), r.number(), r.number()};
    case 7: return event::Scroll{r.number(), r.number(), r.big(), r.big()};
    case 8: return event::ScrollEx{r.byte(), r.byte(), r.byte(), r.number(), r.number(), r.big(), r.big()};
    case 9: return event::KeyPressed{r.key(), r.mods()};
    case 10: return event::KeyPressedEx{r.byte(), r.byte(), r.key(), r.mods()};
    case 11: return event::KeyReleased{r.key(), r.mods()};
    case 12: return event::Char{r.byte()};
    case 13: return event::ImePreedit{r.text()};
    case 14: return event::TextCommitted{r.text()};
    case 15: return event::Resized{r.number(), r.number(), r.number()};
    case 16: return event::FocusLost{};
    case 17:
    // Two case labels give touches double weight. The twelve possible ids repeat often, so the
    // same contact can begin, move and end in any order.
    case 18: return event::Touch{static_cast<std::uint8_t>(r.byte() % 5), r.byte() % 12u, r.number(), r.number()};
    case 19: return event::GamepadAxis{r.byte(), r.byte(), r.byte(), r.number()};
    case 20: return event::GamepadButton{r.byte(), r.byte(), r.byte(), static_cast<std::uint8_t>(r.byte() % 2)};
    default:
      if (depth > 3) return event::FocusGained{};
      return for_viewport(r.byte() % 2, make_event(r, depth + 1));
  }
}

// Runs after each event, so a trap points at the event that broke the bound and not at a later
// one.
void check(const Input& in) {
  if (in.touch_count > kMaxTouches) __builtin_trap();
  // A NaN scale passes the first comparison as false; the isfinite test is what catches it.
  if (in.scale < 0.25f || !std::isfinite(in.scale)) __builtin_trap();
  // Written as a negated range, because every comparison with NaN is false and the negation then
  // traps. The pad axes below use the same form.
  if (!(in.pen_pressure >= 0.0f && in.pen_pressure <= 1.0f)) __builtin_trap();
  if (in.tab_steps < -127) __builtin_trap();
  for (const auto& pad : in.pad_axes) {
    for (float v : pad) {
      if (!(v >= -1.0f && v <= 1.0f)) __builtin_trap();
    }
  }
  // The two lists are parallel, so an event that adds to one must add to the other.
  if (in.key_events.size() != in.key_records.size()) __builtin_trap();
  if (in.primary_touch && in.touch_count == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  Input in = Input::make();
  in.arrow_navigation = true;
  int events = 0;
  // The cap of 256 events bounds the cost of a long input; bytes left over feed the record count
  // below.
  while (r.n > 0 && events++ < 256) {
    in.apply_event(make_event(r, 0));
    check(in);
  }

  std::vector<context::NodeRect> records(r.byte() % 6 + 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& rec = records[i];
    // Ids start at 1 while indices start at 0, so record 0 has id 1.
    rec.id = i + 1;
    // The rectangles stand side by side in steps of 10. The last value cycles through 0, 10 and
    // 20, so records 0 and 3 have none of that extent.
    rec.visible_rect = {static_cast<float>(i) * 10.0f, 0.0f, 10.0f, static_cast<float>(i % 3) * 10.0f};
    rec.interaction = {0, static_cast<std::uint8_t>(i % 2 ? 27 : 8), static_cast<std::uint8_t>(i % 4), 1};
    rec.interactive = 1;
    rec.focus_on_press = 1;
    // Each record is the child of the one before it, which makes a single chain with record 0 as
    // its root.
    rec.parent = i == 0 ? context::kNone : static_cast<std::uint32_t>(i - 1);
  }
  std::vector<std::uint64_t> order(records.size());
  // The order list holds record indices, not ids, and starts as the identity before the sort
  // rearranges it.
  std::iota(order.begin(), order.end(), 0);
  focus::stacking_sort(order, records);
  std::vector<std::uint8_t> mask(records.size(), 1);
  focus::resolve_pointer_focus(in, order, records, {}, (size & 1) != 0, mask);
  std::vector<focus::FocusCandidate> cands;
  welmo_core::id_table::IdSet live = welmo_core::id_table::IdSet::with_capacity(16);
  for (const auto& rec : records) {
    cands.push_back({rec.id, rec.visible_rect[0], rec.visible_rect[1], rec.visible_rect[2], rec.visible_rect[3],
                     true, false});
    // Every candidate's id goes into the live set, so no candidate is missing from it.
    live.insert(rec.id);
  }
  const auto choice = focus::move_focus_directionally(in, cands, live);
  // A returned choice must already be stored as the focused id; the return value and the input
  // record may not disagree.
  if (choice && choice->id != in.focused) __builtin_trap();
  (void)focus::topmost_modal_layer(records);
  return 0;
}
