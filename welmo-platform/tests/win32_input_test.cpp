/*
 * Sends hand-made Win32 messages to translate_input_message on a faked display and checks three
 * things: the value returned, the events appended to a queue, and the small state carried from one
 * message to the next. The fixture owns that state and passes pointers to it on each send, so the
 * order of sends within a test matters. A returned number means the message was consumed, while
 * std::nullopt leaves it to the default window procedure. Positions arrive in pixels and leave
 * divided by the scale. The later tests use the same window to check cursor icons and the input
 * method helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace win32_input_test {

namespace ow = oslayer::win32;
namespace ev = welmo_core::input::event;
namespace keys = welmo_core::keys;
using welmo_core::input::InputEvent;
using welmo_platform::win32::seams::InputState;
using welmo_platform::win32::seams::translate_input_message;

// The window needs a procedure, but it must not translate anything itself. Messages dispatched by
// hold() therefore end in the default handling and add no events; translation happens where a test
// calls send().
ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

// The window's client area starts at screen (100, 50); the scale is 2.
struct InputFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  // Declared after fake because members are initialised in order of declaration and the scope is
  // built from it. On destruction the scope goes first, while the display still exists.
  ow::BackendScope scope{fake};
  ow::HWND w = nullptr;
  // These four members are what the translation remembers between messages. Tests also write to
  // them directly to start from a given situation, such as two buttons already held.
  bool tracking = false;
  // One bit for each button that is down: the tests see 0x02 for the right, 0x04 for the middle
  // and 0x08 for the first extra button. Zero means no button is held.
  std::uint8_t held = 0;
  // A high surrogate waiting for its low half; 0 means that none is waiting.
  std::uint16_t pending = 0;
  std::vector<InputEvent> queue;

  void SetUp() override {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &plain_proc;
    wc.lpszClassName = u"InputTest";
    (void)ow::RegisterClassExW(&wc);
    // A popup has no frame, so the client origin is the window origin, (100, 50). The position
    // conversions in the tests rely on this.
    w = ow::CreateWindowExW(0, u"InputTest", u"t", ow::WS_POPUP, 100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // Drops the calls made while creating the window, so that count() starts from zero in the test
    // body.
    fake->clear_calls();
  }
  // The pointer table belongs to ow::input and not to the fixture, so entries would otherwise be
  // seen by the next test.
  void TearDown() override { ow::input::clear_pointers(); }

  // The InputState is rebuilt for each call but points at the fixture's members, so changes
  // outlive the call. With scale 2, client pixel (10, 20) becomes logical (5, 10).
  std::optional<ow::LRESULT> send(ow::UINT m, ow::WPARAM wp = 0, ow::LPARAM lp = 0) {
    return translate_input_message(w, m, wp, lp, InputState{2.0f, &tracking, &held, &pending, &queue});
  }
  // Holds (or lets go of) a key in the key-state table, as reading its
  // message from the queue does.
  void hold(ow::UINT vk, bool down = true) {
    if (down) {
      fake->key_down(w, vk, std::u16string{});
    } else {
      fake->key_up(w, vk);
    }
    // The key state changes when the message is taken from the queue, so posting the key is not
    // enough; the loop has to remove it.
    ow::MSG msg;
    while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE) != 0) (void)ow::DispatchMessageW(&msg);
    // This also discards events from earlier sends, so hold() belongs before the sends under test,
    // and references into the queue end here.
    queue.clear();
  }
  // Gives the variant index of each queued event, which lets a test compare kinds and order in one
  // step without reading the values.
  std::vector<std::size_t> tags() const {
    std::vector<std::size_t> out;
    for (const auto& e : queue) out.push_back(e.index());
    return out;
  }
  std::size_t count(std::string_view function) const { return fake->calls(function).size(); }
};

// Positions of the event types within the InputEvent variant. Inserting or reordering alternatives
// there shifts these numbers, and they have to be changed together.
constexpr std::size_t kMoved = 0, kPressed = 1, kReleased = 2, kPen = 4, kScroll = 7, kKeyPressed = 8,
                      kKeyPressedEx = 9, kKeyReleased = 10, kChar = 11, kFocusGained = 15, kFocusLost = 16,
                      kTouch = 17, kModifiers = 26;

// Each UTF-16 unit arrives as its own WM_CHAR and is consumed with 0 even when it yields no
// character. A pair is joined across two messages: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600.
TEST_F(InputFixture, TypedCharactersPairSurrogatesAndDropControls) {
  struct Case {
    std::vector<std::uint16_t> units;
    std::vector<std::uint32_t> expected;
  };
  // The edges are deliberate: carriage return is dropped but line feed is kept, and 0x85 is
  // dropped while 0xA0, just past the C1 controls, is kept. In the last case 'b' discards the
  // waiting half, so the final 0xDE00 has no partner and is dropped too.
  const std::vector<Case> cases{
      {{0x0D}, {}},
      {{0x0A}, {0x0A}},
      {{0xD83D, 0xDE00}, {0x1F600}},
      {{0xDE00}, {}},
      {{0x7F}, {}},
      {{0x85}, {}},
      {{0x09, 0x08, 0x1B}, {}},
      {{0xA0}, {0xA0}},
      {{'a', 0x20}, {'a', 0x20}},
      // A high surrogate followed by an ordinary unit loses the high half.
      {{0xD83D, 'b', 0xDE00}, {'b'}},
  };
  for (const auto& c : cases) {
    queue.clear();
    // Makes the cases independent: a half left waiting by one case could pair with a low surrogate
    // that starts the next.
    pending = 0;
    for (auto u : c.units) EXPECT_EQ(send(ow::WM_CHAR, u), 0);
    std::vector<std::uint32_t> got;
    // std::get throws for any other alternative, so this also checks that typed characters queue
    // nothing but Char events.
    for (const auto& e : queue) got.push_back(std::get<ev::Char>(e).code_point);
    EXPECT_EQ(got, c.expected) << "first unit " << c.units.front();
  }
}

TEST_F(InputFixture, LanguageChangeAndFocusLossForgetTheWaitingHalf) {
  EXPECT_EQ(send(ow::WM_CHAR, 0xD83D), 0);
  // The language change clears the waiting half and is still passed on, hence no value. The low
  // half that follows is then alone and produces nothing.
  EXPECT_FALSE(send(ow::WM_INPUTLANGCHANGE).has_value());
  EXPECT_EQ(send(ow::WM_CHAR, 0xDE00), 0);
  EXPECT_TRUE(queue.empty());

  EXPECT_EQ(send(ow::WM_CHAR, 0xD83D), 0);
  // Set directly instead of through button messages, which would queue press events and spoil the
  // exact list compared below.
  held = 3;
  EXPECT_EQ(send(ow::WM_KILLFOCUS), 0);
  EXPECT_EQ(send(ow::WM_CHAR, 0xDE00), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(tags(), (std::vector<std::size_t>{kFocusLost}));
  // On gaining focus the modifiers are queued before the focus event, so a reader already has the
  // current modifier state when it handles kFocusGained.
  EXPECT_EQ(send(ow::WM_SETFOCUS), 0);
  EXPECT_EQ(tags(), (std::vector<std::size_t>{kFocusLost, kModifiers, kFocusGained}));
}

TEST_F(InputFixture, KeysCarryScanCodeRepeatAndTranslatedKey) {
  // Extended Enter (keypad), scan 0x1C, auto-repeat.
  const ow::LPARAM enter = (0x1C << 16) | (1 << 24) | (1 << 30) | 1;
  // In a key message's LPARAM the low word is the repeat count, bits 16 to 23 the scan code, bit
  // 24 the extended flag and bit 30 the previous state. Here the extended flag turns scan code
  // 0x1C into 0xE01C, and bit 30 makes repeat 1.
  EXPECT_EQ(send(ow::WM_KEYDOWN, 0x0D, enter), 0);
  const auto& down = std::get<ev::KeyPressedEx>(queue.at(0));
  EXPECT_EQ(down.code, 0xE01Cu);
  EXPECT_EQ(down.repeat, 1);
  EXPECT_EQ(down.key.kind, keys::kKeyCode);
  EXPECT_EQ(down.key.code, keys::kNumpadEnter);
  // The virtual key is again 0x0D, but bit 24 is clear, so this is the main Enter. The extended
  // bit alone tells the two keys apart.
  EXPECT_EQ(send(ow::WM_KEYUP, 0x0D, 0x1C << 16), 0);
  EXPECT_EQ(std::get<ev::KeyReleased>(queue.at(1)).key.kind, keys::kEnter);

  // F4 alone is function key 4, also as a system key.
  queue.clear();
  EXPECT_EQ(send(ow::WM_SYSKEYDOWN, ow::VK_F4, 0x3E << 16), 0);
  const auto& f4 = std::get<ev::KeyPressedEx>(queue.at(0));
  EXPECT_EQ(f4.key.kind, keys::kFunction);
  EXPECT_EQ(f4.key.fkey, 4);
  // A system character is swallowed with 0, whereas a dead key's message goes on to the default
  // procedure.
  EXPECT_EQ(send(ow::WM_SYSCHAR, 'x'), 0);
  EXPECT_EQ(send(ow::WM_DEADCHAR, '^'), std::nullopt);
}

TEST_F(InputFixture, AltF4AndAltSpaceStayWithTheDefaultProcedure) {
  // Alt is taken from the key-state table, not from the message, so it has to be held there first.
  // The preceding test sends the same F4 message without Alt and gets an event.
  hold(ow::VK_MENU);
  EXPECT_EQ(send(ow::WM_SYSKEYDOWN, ow::VK_F4, 0x3E << 16), std::nullopt);
  EXPECT_EQ(send(ow::WM_SYSKEYUP, ow::VK_F4, 0x3E << 16), std::nullopt);
  EXPECT_EQ(send(ow::WM_SYSKEYDOWN, ow::VK_SPACE, 0x39 << 16), std::nullopt);
  EXPECT_TRUE(queue.empty());
  // Other Alt combinations are consumed and reported with the alt modifier set; just F4 and Space
  // are handed back among the keys tried here.
  EXPECT_EQ(send(ow::WM_SYSKEYDOWN, 'A', 0x1E << 16), 0);
  const auto& a = std::get<ev::KeyPressedEx>(queue.at(0));
  EXPECT_EQ(a.key.kind, keys::kLetterA);
  EXPECT_EQ(a.modifiers.alt, 1);
  // hold() empties the queue, so the reference a must not be used after this.
  hold(ow::VK_MENU, false);
}

// A delta unit is worth 25.6 scroll units: 120 gives 3072, 1 gives 25.6 and so 26, and -32768
// gives -838860.8 and so -838861. Rounding is the same on both sides of zero, and the sign of the
// delta is kept on both axes.
TEST_F(InputFixture, WheelAmountsRoundAwayFromZero) {
  struct Case {
    int delta;
    bool horizontal;
    std::int64_t dx, dy;
  };
  for (const Case c : {Case{120, false, 0, 3072}, Case{-120, true, -3072, 0}, Case{1, false, 0, 26},
                       Case{-1, false, 0, -26}, Case{-32768, false, 0, -838861}}) {
    queue.clear();
    // Wheel messages carry a screen position, unlike the button and move messages, so the window
    // origin must be subtracted before dividing by the scale.
    const ow::UINT m = c.horizontal ? ow::WM_MOUSEHWHEEL : ow::WM_MOUSEWHEEL;
    // Screen point (140, 90) is client (40, 40), logical (20, 20).
    EXPECT_EQ(send(m, ow::MAKEWPARAM(0, c.delta), ow::MAKELPARAM(140, 90)), 0);
    ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kScroll}));
    const auto& s = std::get<ev::Scroll>(queue[1]);
    EXPECT_EQ(s.dx, c.dx) << c.delta;
    EXPECT_EQ(s.dy, c.dy) << c.delta;
    EXPECT_FLOAT_EQ(s.x, 20.0f);
    EXPECT_FLOAT_EQ(s.y, 20.0f);
  }
}

TEST_F(InputFixture, MovesCoalesceAndArmLeaveTrackingOnce) {
  EXPECT_EQ(send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(10, 20)), 0);
  EXPECT_EQ(send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(30, 40)), 0);
  // The second move replaces the first because a move was the last event in the queue; what
  // remains is its position, (30, 40) / 2 = (15, 20).
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<ev::PointerMoved>(queue[0]).x, 15.0f);
  EXPECT_FLOAT_EQ(std::get<ev::PointerMoved>(queue[0]).y, 20.0f);
  // Leave tracking is requested once and then remembered in the tracking flag, so the second move
  // does not ask again.
  EXPECT_EQ(count("TrackMouseEvent"), 1u);
  EXPECT_TRUE(tracking);

  // Leave, then a move straight after it: one event, the new position.
  EXPECT_EQ(send(ow::WM_MOUSELEAVE), 0);
  // Windows ends tracking when it sends WM_MOUSELEAVE. Unless the flag were cleared, the next move
  // would not re-arm it and later leaves would go unreported.
  EXPECT_FALSE(tracking);
  EXPECT_FLOAT_EQ(std::get<ev::PointerMoved>(queue.back()).x, -1.0f);
  EXPECT_EQ(send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(-4, 8)), 0);
  ASSERT_EQ(queue.size(), 2u);  // the first move was not re-opened by the leave
  EXPECT_FLOAT_EQ(std::get<ev::PointerMoved>(queue.back()).x, -2.0f);
  EXPECT_EQ(count("TrackMouseEvent"), 2u);

  // Move, click, move: three position-carrying events.
  queue.clear();
  (void)send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(1, 1));
  (void)send(ow::WM_LBUTTONDOWN, 0, ow::MAKELPARAM(2, 2));
  (void)send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(3, 3));
  // Coalescing looks at the end of the queue alone. The press between the moves keeps them apart,
  // so the pointer's path before and after the click stays in order.
  EXPECT_EQ(tags(), (std::vector<std::size_t>{kMoved, kModifiers, kPressed, kMoved}));
}

TEST_F(InputFixture, AFailedTrackingRequestIsRetriedOnTheNextMove) {
  fake->fail_calls({"TrackMouseEvent"});
  (void)send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(1, 1));
  // The flag must follow the result of the call; setting it after a failure would stop every later
  // move from trying again.
  EXPECT_FALSE(tracking);
  fake->fail_calls({});
  (void)send(ow::WM_MOUSEMOVE, 0, ow::MAKELPARAM(2, 1));
  EXPECT_TRUE(tracking);
  // The failed request is not in the fake's call list, so this 1 is the successful second attempt.
  EXPECT_EQ(count("TrackMouseEvent"), 1u);
}

TEST_F(InputFixture, CaptureFollowsTheHeldButtons) {
  EXPECT_EQ(send(ow::WM_LBUTTONDOWN, 0, ow::MAKELPARAM(10, 10)), 0);
  EXPECT_EQ(send(ow::WM_RBUTTONDOWN, 0, ow::MAKELPARAM(10, 10)), 0);
  EXPECT_EQ(send(ow::WM_LBUTTONUP, 0, ow::MAKELPARAM(10, 10)), 0);
  // Capture is taken when the first button goes down and given back when the last goes up.
  // Releasing the left button while the right is held leaves 0x02, so the capture stays.
  EXPECT_EQ(count("SetCapture"), 1u);
  EXPECT_EQ(count("ReleaseCapture"), 0u);
  EXPECT_EQ(held, 0x02);
  EXPECT_EQ(send(ow::WM_RBUTTONUP, 0, ow::MAKELPARAM(10, 10)), 0);
  EXPECT_EQ(count("ReleaseCapture"), 1u);
  EXPECT_EQ(held, 0);
  const auto& up = std::get<ev::PointerReleased>(queue.back());
  EXPECT_EQ(up.button, 1);
  EXPECT_FLOAT_EQ(up.x, 5.0f);

  // The capture moving to this window keeps the buttons; to another clears them.
  (void)send(ow::WM_MBUTTONDOWN, 0, 0);
  // The LPARAM names the window gaining the capture. Being told of its own capture must not clear
  // the buttons, or a drag would end as soon as it began.
  EXPECT_EQ(send(ow::WM_CAPTURECHANGED, 0, reinterpret_cast<ow::LPARAM>(w)), 0);
  EXPECT_EQ(held, 0x04);
  EXPECT_EQ(send(ow::WM_CAPTURECHANGED, 0, 0), 0);
  EXPECT_EQ(held, 0);
  (void)send(ow::WM_LBUTTONDOWN, 0, 0);
  // Cancelling clears the held buttons without another release call, which is why the count below
  // is still the 1 from the right button's release.
  EXPECT_EQ(send(ow::WM_CANCELMODE), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(count("ReleaseCapture"), 1u);
}

TEST_F(InputFixture, DoubleClickGivesClickCountTwo) {
  // Windows sends this message in place of the second button-down, so it has to produce a press of
  // its own, with count 2.
  EXPECT_EQ(send(ow::WM_LBUTTONDBLCLK, 0, ow::MAKELPARAM(8, 6)), 0);
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kPressed}));
  const auto& p = std::get<ev::PointerPressed>(queue[1]);
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.button, 0);
  EXPECT_FLOAT_EQ(p.x, 4.0f);
  EXPECT_FLOAT_EQ(p.y, 3.0f);
}

TEST_F(InputFixture, ExtraButtonsAreKeys) {
  EXPECT_EQ(send(ow::WM_XBUTTONDOWN, ow::MAKEWPARAM(0, 1), ow::MAKELPARAM(20, 20)), 1);
  // A key event has no position, so a move is queued ahead of it to bring the pointer to where the
  // button was pressed.
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kMoved, kKeyPressed}));
  EXPECT_EQ(std::get<ev::KeyPressed>(queue[2]).key.kind, keys::kBrowserBack);
  // Extra buttons use the same held bits as the ordinary ones, so two presses take the capture
  // once and the last release gives it back. These messages return 1 when handled, not 0.
  EXPECT_EQ(held, 0x08);
  EXPECT_EQ(send(ow::WM_XBUTTONDOWN, ow::MAKEWPARAM(0, 2), 0), 1);
  EXPECT_EQ(std::get<ev::KeyPressed>(queue.back()).key.kind, keys::kKeyCode);
  EXPECT_EQ(std::get<ev::KeyPressed>(queue.back()).key.code, 6u);
  EXPECT_EQ(send(ow::WM_XBUTTONUP, ow::MAKEWPARAM(0, 1), 0), 1);
  EXPECT_EQ(send(ow::WM_XBUTTONUP, ow::MAKEWPARAM(0, 2), 0), 1);
  EXPECT_EQ(std::get<ev::KeyReleased>(queue.back()).key.code, 6u);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(count("SetCapture"), 1u);
  EXPECT_EQ(count("ReleaseCapture"), 1u);

  queue.clear();
  // There are two extra buttons. Any other number must leave held alone, since no matching release
  // would clear its bit.
  EXPECT_EQ(send(ow::WM_XBUTTONDOWN, ow::MAKEWPARAM(0, 3), 0), std::nullopt);
  EXPECT_EQ(send(ow::WM_XBUTTONUP, ow::MAKEWPARAM(0, 3), 0), std::nullopt);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(held, 0);
}

// Builds a table entry at one fixed screen position, so callers vary the kind, the id and whether
// it touches the surface.
ow::POINTER_INFO pointer(ow::POINTER_INPUT_TYPE type, std::uint32_t id, bool contact) {
  ow::POINTER_INFO p;
  p.pointerType = type;
  p.pointerId = id;
  p.pointerFlags = contact ? ow::POINTER_FLAG_INCONTACT : 0;
  p.ptPixelLocation = {120, 70};  // client (20, 20), logical (10, 10)
  return p;
}

TEST_F(InputFixture, TouchContactsCarryPhaseAndId) {
  // A pointer message carries the id; kind and position are looked up in this table. The entry
  // must therefore exist before the message is sent.
  ow::input::set_pointer(9, pointer(ow::PT_TOUCH, 9, true));
  const ow::UINT messages[] = {ow::WM_POINTERDOWN, ow::WM_POINTERUPDATE, ow::WM_POINTERUP, ow::WM_POINTERCAPTURECHANGED};
  for (ow::UINT m : messages) EXPECT_EQ(send(m, 9, 0), 0);
  ASSERT_EQ(queue.size(), 4u);
  for (std::uint8_t i = 0; i < 4; ++i) {
    const auto& t = std::get<ev::Touch>(queue[i]);
    // The phase follows the message and equals its place in the messages array: 0 down, 1 update,
    // 2 up, 3 capture lost. Reordering that array breaks this check.
    EXPECT_EQ(t.phase, i);
    EXPECT_EQ(t.id, 9u);
    EXPECT_FLOAT_EQ(t.x, 10.0f);
    EXPECT_FLOAT_EQ(t.y, 10.0f);
  }
  // Unknown ids and mouse-type pointers are left to the default procedure.
  EXPECT_EQ(send(ow::WM_POINTERDOWN, 77, 0), std::nullopt);
  ow::input::set_pointer(3, pointer(ow::PT_MOUSE, 3, true));
  EXPECT_EQ(send(ow::WM_POINTERDOWN, 3, 0), std::nullopt);
  ow::input::set_pointer(4, pointer(ow::PT_TOUCHPAD, 4, true));
  EXPECT_EQ(send(ow::WM_POINTERUPDATE, 4, 0), std::nullopt);
  EXPECT_EQ(queue.size(), 4u);
}

TEST_F(InputFixture, PenDataScalesAndClamps) {
  // Inputs come first and the expected event second. The mask says which of the pen's values are
  // valid; the flags describe its buttons and eraser end.
  struct Case {
    ow::UINT message;
    bool contact;
    ow::DWORD mask, flags;
    std::uint32_t pressure, rotation;
    std::int32_t tilt_x, tilt_y;
    float want_pressure, want_tilt_x, want_tilt_y, want_twist;
    std::uint8_t want_buttons, want_eraser, want_hovering;
  };
  // Pressure is divided by 1024, so 512 gives 0.5 and 2048 is cut to 1. Tilt is limited to 90
  // degrees either way and rotation to 359. Without a pressure reading, contact counts as 1 and no
  // contact as 0. Hovering is set for an update without contact, but not for an up or a lost
  // capture.
  const std::vector<Case> cases{
      {ow::WM_POINTERDOWN, true, ow::PEN_MASK_PRESSURE, 0, 512, 0, 0, 0, 0.5f, 0, 0, 0, 1, 0, 0},
      {ow::WM_POINTERUPDATE, true, ow::PEN_MASK_PRESSURE, 0, 2048, 0, 0, 0, 1.0f, 0, 0, 0, 1, 0, 0},
      {ow::WM_POINTERUPDATE, false, 0, 0, 900, 0, 0, 0, 0.0f, 0, 0, 0, 0, 0, 1},
      {ow::WM_POINTERUPDATE, true, ow::PEN_MASK_TILT_X | ow::PEN_MASK_TILT_Y | ow::PEN_MASK_ROTATION, 0, 0, 400, 120,
       -200, 1.0f, 90.0f, -90.0f, 359.0f, 1, 0, 0},
      // Without the mask bits the values are not read.
      {ow::WM_POINTERUPDATE, true, 0, 0, 0, 400, 30, 30, 1.0f, 0, 0, 0, 1, 0, 0},
      {ow::WM_POINTERUPDATE, true, 0, ow::PEN_FLAG_BARREL | ow::PEN_FLAG_ERASER | ow::PEN_FLAG_INVERTED, 0, 0, 0, 0,
       1.0f, 0, 0, 0, 7, 1, 0},
      {ow::WM_POINTERUP, false, 0, 0, 0, 0, 0, 0, 0.0f, 0, 0, 0, 0, 0, 0},
      {ow::WM_POINTERCAPTURECHANGED, false, 0, 0, 0, 0, 0, 0, 0.0f, 0, 0, 0, 0, 0, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    queue.clear();
    ow::input::set_pointer(5, pointer(ow::PT_PEN, 5, c.contact));
    ow::POINTER_PEN_INFO pen;
    pen.penMask = c.mask;
    pen.penFlags = c.flags;
    pen.pressure = c.pressure;
    pen.rotation = c.rotation;
    pen.tiltX = c.tilt_x;
    pen.tiltY = c.tilt_y;
    ow::input::set_pen(5, pen);
    EXPECT_EQ(send(c.message, 5, 0), 0);
    // Exactly one Pen event and no modifiers event. The assertion also protects the std::get that
    // follows.
    ASSERT_EQ(tags(), (std::vector<std::size_t>{kPen})) << i;
    const auto& p = std::get<ev::Pen>(queue[0]);
    EXPECT_FLOAT_EQ(p.pressure, c.want_pressure) << i;
    EXPECT_FLOAT_EQ(p.tilt_x, c.want_tilt_x) << i;
    EXPECT_FLOAT_EQ(p.tilt_y, c.want_tilt_y) << i;
    EXPECT_FLOAT_EQ(p.twist, c.want_twist) << i;
    EXPECT_EQ(p.buttons, c.want_buttons) << i;
    EXPECT_EQ(p.eraser, c.want_eraser) << i;
    EXPECT_EQ(p.hovering, c.want_hovering) << i;
    EXPECT_FLOAT_EQ(p.x, 10.0f) << i;
  }
}

TEST_F(InputFixture, WithoutPenDataAPenCarriesContactOnly) {
  ow::input::set_pointer(5, pointer(ow::PT_PEN, 5, true));
  ow::POINTER_PEN_INFO pen;
  pen.penMask = ow::PEN_MASK_PRESSURE | ow::PEN_MASK_TILT_X;
  pen.penFlags = ow::PEN_FLAG_ERASER;
  pen.pressure = 100;
  pen.tiltX = 40;
  ow::input::set_pen(5, pen);
  {
    // Within this scope the pen function cannot be found, so the valid data stored above goes
    // unread: the event has pressure 1 instead of 100 / 1024, no tilt and no eraser.
    oslayer::modules::Override hide;
    hide.set_missing("user32.dll", "GetPointerPenInfo", true);
    EXPECT_EQ(send(ow::WM_POINTERDOWN, 5, 0), 0);
  }
  // A pen whose data cannot be read degrades the same way.
  ow::input::set_pointer(6, pointer(ow::PT_PEN, 6, false));
  // Pointer 6 has an entry but no pen data, so this time the function exists and its call fails.
  // Without contact that gives pressure 0 and hovering.
  EXPECT_EQ(send(ow::WM_POINTERUPDATE, 6, 0), 0);
  ASSERT_EQ(queue.size(), 2u);
  const auto& in_contact = std::get<ev::Pen>(queue[0]);
  EXPECT_FLOAT_EQ(in_contact.pressure, 1.0f);
  EXPECT_FLOAT_EQ(in_contact.tilt_x, 0.0f);
  EXPECT_EQ(in_contact.buttons, 1);
  EXPECT_EQ(in_contact.eraser, 0);
  const auto& hovering = std::get<ev::Pen>(queue[1]);
  EXPECT_FLOAT_EQ(hovering.pressure, 0.0f);
  EXPECT_EQ(hovering.buttons, 0);
  EXPECT_EQ(hovering.hovering, 1);
}

TEST_F(InputFixture, MalformedMessagesAreIgnoredOrReadSafely) {
  // Positions are the signed low words whatever the high bits say.
  EXPECT_EQ(send(ow::WM_MOUSEMOVE, 0, static_cast<ow::LPARAM>(0xFFFF'FFFF'FFFF'FFFFull)), 0);
  // An LPARAM of all ones holds two signed words of -1, and -1 / 2 is -0.5. Reading the words as
  // unsigned would give a huge position.
  EXPECT_FLOAT_EQ(std::get<ev::PointerMoved>(queue.back()).x, -0.5f);
  EXPECT_EQ(send(ow::WM_CHAR, 0xFFFF'FFFF'0000'0061ull), 0);
  // The upper bits of the WPARAM are ignored, leaving the unit 0x61.
  EXPECT_EQ(std::get<ev::Char>(queue.back()).code_point, 0x61u);
  EXPECT_EQ(send(ow::WM_POINTERDOWN, 0xFFFF'FFFFull, -1), std::nullopt);
  // An out-of-range virtual key is still consumed as a key press, while an unknown pointer id or
  // message is passed on.
  EXPECT_EQ(send(ow::WM_KEYDOWN, 0xFFFF'FFFF'FFFFull, -1), 0);
  EXPECT_EQ(send(0x7FFF), std::nullopt);
  // A state without a queue handles nothing.
  EXPECT_EQ(translate_input_message(w, ow::WM_MOUSEMOVE, 0, 0, InputState{}), std::nullopt);
}

}  // namespace win32_input_test

namespace win32_input_test {

TEST_F(InputFixture, CursorIconsShowTheirSystemCursors) {
  using welmo_platform::CursorIcon;
  struct Case {
    CursorIcon icon;
    ow::LPCWSTR cursor;
  };
  // The last case casts a value that names no icon and expects the arrow, so an unknown value
  // still shows a cursor.
  for (const Case c : {Case{CursorIcon::Arrow, ow::IDC_ARROW}, Case{CursorIcon::ResizeN, ow::IDC_SIZENS},
                       Case{CursorIcon::ResizeE, ow::IDC_SIZEWE}, Case{CursorIcon::Text, ow::IDC_IBEAM},
                       Case{CursorIcon::Progress, ow::IDC_APPSTARTING}, Case{CursorIcon::NotAllowed, ow::IDC_NO},
                       Case{static_cast<CursorIcon>(200), ow::IDC_ARROW}}) {
    welmo_platform::win32::seams::apply_cursor_icon(c.icon);
    // Loading a system cursor returns a shared handle, so loading it again gives an equal one and
    // the handles can be compared.
    EXPECT_EQ(fake->shown_cursor(), ow::LoadCursorW(nullptr, c.cursor)) << static_cast<int>(c.icon);
  }
  welmo_platform::win32::seams::apply_cursor_icon(CursorIcon::Hidden);
  // Hidden is expressed as a null cursor, which is different from the arrow used for unknown
  // values.
  EXPECT_EQ(fake->shown_cursor(), nullptr);
}

}  // namespace win32_input_test

namespace win32_input_test {

using welmo_platform::win32::seams::read_composition_string;
using welmo_platform::win32::seams::update_composition_window;

TEST_F(InputFixture, CompositionStringsDecodeAndReleaseTheirContext) {
  EXPECT_EQ(read_composition_string(w, ow::GCS_RESULTSTR), std::nullopt);  // no input method
  // The first string is the composition and the second the result. The unpaired 0xD800 cannot be
  // written as UTF-8 and comes back as U+FFFD.
  ow::input::set_ime_context(w, ow::input::ImeStrings{std::u16string(u"\u65e5\u672c") + char16_t{0xD800}, u""});
  EXPECT_EQ(read_composition_string(w, ow::GCS_COMPSTR), std::optional<std::string>("\u65e5\u672c\uFFFD"));
  EXPECT_EQ(read_composition_string(w, ow::GCS_RESULTSTR), std::nullopt);  // length 0
  // A context that was obtained must be released on each way out, including the one for an empty
  // string.
  EXPECT_EQ(ow::input::open_ime_contexts(), 0u);
  ow::input::clear_ime_contexts();
}

// The area is given as x, y, width and height in logical units. The window is placed at its bottom
// left and the area itself is passed as the rectangle to keep free.
TEST_F(InputFixture, TheCompositionWindowSitsBelowTheImeArea) {
  update_composition_window(w, std::array<float, 4>{10, 20, 0, 8}, 1.5f);  // no context: nothing
  EXPECT_TRUE(fake->calls("ImmSetCompositionWindow").empty());
  ow::input::set_ime_context(w, ow::input::ImeStrings{});
  update_composition_window(w, std::nullopt, 1.5f);
  EXPECT_TRUE(fake->calls("ImmSetCompositionWindow").empty());
  const std::int64_t hw = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(w));
  update_composition_window(w, std::array<float, 4>{10, 20, 0, 8}, 1.5f);
  update_composition_window(w, std::array<float, 4>{4, 4, 10, 10}, 0.25f);  // the scale is at least 0.5
  update_composition_window(w, std::array<float, 4>{std::nanf(""), 0, 2, 2}, 1.0f);
  std::vector<std::vector<std::int64_t>> got;
  for (const auto& c : fake->calls("ImmSetCompositionWindow")) got.push_back(c.args);
  // The first area gives left 15, top 30 and bottom (20 + 8) * 1.5 = 42; its width of 0 becomes
  // one pixel, so right is 16. In the second the scale is raised to 0.5, making 4 into 2 and 14
  // into 7. In the third the NaN becomes 0.
  EXPECT_EQ(got, (std::vector<std::vector<std::int64_t>>{{hw, 0x82, 15, 42, 15, 30, 16, 42},
                                                         {hw, 0x82, 2, 7, 2, 2, 7, 7},
                                                         {hw, 0x82, 0, 2, 0, 0, 2, 2}}));
  EXPECT_EQ(ow::input::open_ime_contexts(), 0u);
  // The context table is not part of the fixture and TearDown clears just the pointers, so the
  // test removes its own entry.
  ow::input::clear_ime_contexts();
}

}  // namespace win32_input_test
