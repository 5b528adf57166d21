#pragma once
// The frame's view of the user's devices. The Context clears the per-frame
// fields at frame start, then hands every event of the frame, in arrival
// order, to Input::apply_event; widgets read the result during the frame.
// Malformed values never fail: non-finite numbers are ignored or replaced,
// counters saturate.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "welmo-core/id.hpp"
#include "welmo-core/keys.hpp"

namespace welmo_core::input {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

enum Direction : std::uint8_t { kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kNoDirection = 4 };

inline constexpr std::uint8_t kNoButton = 5;
inline constexpr std::size_t kMaxTouches = 8;
inline constexpr std::size_t kPads = 4;

struct TouchPoint {
  std::uint64_t id = 0;
  Vec2 pos;
};

// Events, one struct per kind.
namespace event {
struct PointerMoved { float x, y; };
struct PointerPressed { std::uint8_t count; std::uint8_t button; float x, y; };
struct PointerReleased { std::uint8_t button; float x, y; };
struct RawMotion { float dx, dy; };
// phase 0 down, 1 move, 2 up, 3 cancel
struct Pen {
  std::uint8_t buttons, phase, eraser, hovering;
  float x, y, pressure, tilt_x, tilt_y, twist;
};
struct Pinch { float scale, x, y; };
struct Rotate { float angle, x, y; };
struct Scroll { float x, y; std::int64_t dx, dy; };
struct ScrollEx { std::uint8_t phase, source, flag; float x, y; std::int64_t dx, dy; };
struct KeyPressed { keys::Key key; keys::Modifiers modifiers; };
struct KeyPressedEx { std::uint8_t repeat; std::uint32_t code; keys::Key key; keys::Modifiers modifiers; };
struct KeyReleased { keys::Key key; keys::Modifiers modifiers; };
struct Char { std::uint32_t code_point; };
struct ImePreedit { std::string text; };
struct TextCommitted { std::string text; };
struct Resized { float width, height, scale; };
struct FocusGained {};
struct FocusLost {};
// phase 0 start, 1 move, 2 end, 3 cancel
struct Touch { std::uint8_t phase; std::uint64_t id; float x, y; };
struct GamepadAxis { std::uint8_t pad, axis, alt; float value; };
struct GamepadButton { std::uint8_t pad, button; std::uint32_t code; std::uint8_t pressed; };
struct FileHoverAt { float x, y; std::vector<std::string> files; };
struct FileDropAt { float x, y; std::vector<std::string> files; };
struct ModifiersChanged { keys::Modifiers modifiers; };
struct FormFactorChanged { std::uint8_t form_factor; };
// Files dragged over or dropped on the window without a position.
struct FilesHovered { std::vector<std::string> files; };
struct FilesDropped { std::vector<std::string> files; };
struct SafeAreaInsets { float top, right, bottom, left; };
struct ForViewport;
}  // namespace event

// The alternatives stand in tag order: index() is the event's tag.
//    0 PointerMoved      1 PointerPressed    2 PointerReleased   3 RawMotion
//    4 Pen               5 Pinch             6 Rotate            7 Scroll
//    8 KeyPressed        9 KeyPressedEx     10 KeyReleased      11 Char
//   12 ImePreedit       13 TextCommitted    14 Resized          15 FocusGained
//   16 FocusLost        17 Touch            18 GamepadAxis      19 GamepadButton
//   20 FilesHovered     21 FilesDropped     22 ScrollEx         23 FileHoverAt
//   24 FileDropAt       25 ForViewport      26 ModifiersChanged 27 SafeAreaInsets
//   28 FormFactorChanged
using InputEvent =
    std::variant<event::PointerMoved, event::PointerPressed, event::PointerReleased, event::RawMotion,
                 event::Pen, event::Pinch, event::Rotate, event::Scroll, event::KeyPressed, event::KeyPressedEx,
                 event::KeyReleased, event::Char, event::ImePreedit, event::TextCommitted, event::Resized,
                 event::FocusGained, event::FocusLost, event::Touch, event::GamepadAxis, event::GamepadButton,
                 event::FilesHovered, event::FilesDropped, event::ScrollEx, event::FileHoverAt, event::FileDropAt,
                 std::shared_ptr<const event::ForViewport>, event::ModifiersChanged, event::SafeAreaInsets,
                 event::FormFactorChanged>;

namespace detail {
template <class T, class V>
struct tag_of;
template <class T, class... Ts>
struct tag_of<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }();
};
}  // namespace detail
// The tag of an event kind.
template <class T>
inline constexpr std::size_t kTag = detail::tag_of<T, InputEvent>::value;

static_assert(kTag<event::PointerMoved> == 0);
static_assert(kTag<event::PointerPressed> == 1);
static_assert(kTag<event::PointerReleased> == 2);
static_assert(kTag<event::RawMotion> == 3);
static_assert(kTag<event::Pen> == 4);
static_assert(kTag<event::Pinch> == 5);
static_assert(kTag<event::Rotate> == 6);
static_assert(kTag<event::Scroll> == 7);
static_assert(kTag<event::KeyPressed> == 8);
static_assert(kTag<event::KeyPressedEx> == 9);
static_assert(kTag<event::KeyReleased> == 10);
static_assert(kTag<event::Char> == 11);
static_assert(kTag<event::ImePreedit> == 12);
static_assert(kTag<event::TextCommitted> == 13);
static_assert(kTag<event::Resized> == 14);
static_assert(kTag<event::FocusGained> == 15);
static_assert(kTag<event::FocusLost> == 16);
static_assert(kTag<event::Touch> == 17);
static_assert(kTag<event::GamepadAxis> == 18);
static_assert(kTag<event::GamepadButton> == 19);
static_assert(kTag<event::FilesHovered> == 20);
static_assert(kTag<event::FilesDropped> == 21);
static_assert(kTag<event::ScrollEx> == 22);
static_assert(kTag<event::FileHoverAt> == 23);
static_assert(kTag<event::FileDropAt> == 24);
static_assert(kTag<std::shared_ptr<const event::ForViewport>> == 25);
static_assert(kTag<event::ModifiersChanged> == 26);
static_assert(kTag<event::SafeAreaInsets> == 27);
static_assert(kTag<event::FormFactorChanged> == 28);
static_assert(std::variant_size_v<InputEvent> == 29);

namespace event {
// An event meant for one viewport; other viewports' Contexts ignore it.
struct ForViewport {
  std::uint64_t viewport = 0;
  InputEvent inner;
};
}  // namespace event

[[nodiscard]] InputEvent for_viewport(std::uint64_t viewport, InputEvent inner);

struct Input {
  static Input make();

  void apply_event(const InputEvent& e);
  void push_key(const keys::Key& key, const keys::Modifiers& mods, bool repeat, std::uint32_t code);
  [[nodiscard]] std::optional<Vec2> touch_centroid() const noexcept;

  void consume_key(std::size_t k);
  [[nodiscard]] bool is_consumed(std::size_t k) const noexcept;
  // Whether this frame's key events hold a press (auto-repeat included) of
  // the key kind with exactly these four modifier bytes. The numeric
  // keypad's Enter counts as Enter; a kind that carries a value (function
  // key, character, key code) matches only events whose value is 0.
  [[nodiscard]] bool key_pressed(std::uint8_t kind, const keys::Modifiers& mods) const noexcept;
  // The same for one exact key: the function-key number must match for a
  // function key and the code for a character or key code (a letter key
  // and its character are different keys here). Enter also matches the
  // keypad's Enter.
  [[nodiscard]] bool key_pressed(const keys::Key& wanted, const keys::Modifiers& mods) const noexcept;

  // Pointer
  Vec2 pointer_pos{-1.0f, -1.0f};
  bool pointer_valid = false;
  Vec2 prev_pointer_pos{-1.0f, -1.0f};
  bool prev_pointer_valid = false;
  Vec2 pointer_velocity;
  Vec2 raw_motion;
  Vec2 drag_delta;
  std::int64_t scroll_delta_x = 0;
  std::int64_t scroll_delta_y = 0;
  // Buttons: 0 primary, 1 secondary, 2 middle, 3 back, 4 forward.
  std::array<bool, 5> button_down{};
  std::array<bool, 5> button_pressed{};
  std::array<bool, 5> button_released{};
  // Clicks
  std::uint8_t last_press_button = kNoButton;
  Vec2 last_press_pos;
  float time_since_press = 10.0f;
  std::uint8_t last_click_count = 0;
  std::uint8_t click_count = 0;
  // Interaction ids
  id::WidgetId hovered = 0, active = 0, focused = 0;
  id::WidgetId prev_hovered = 0, prev_active = 0, prev_focused = 0;
  std::uint8_t active_button = kNoButton;
  bool active_dragging = false;
  float long_press_timer = 0.0f;
  bool long_press_fired = false;
  // Secondary- or middle-button pan drag in progress (kept by the Context).
  bool pan_dragging = false;
  // Touch
  std::optional<std::uint64_t> primary_touch;
  std::array<TouchPoint, kMaxTouches> touches{};
  std::uint8_t touch_count = 0;
  Vec2 touch_start_pos;
  Vec2 last_tap_pos;
  float time_since_tap = 10.0f;
  std::uint8_t last_tap_count = 0;
  bool touch_dragging = false;
  Vec2 touch_velocity;
  float touch_slop = 6.0f;
  std::optional<float> pinch_distance;
  std::optional<Vec2> pinch_centre;
  std::optional<Vec2> centroid;  // the last multi-touch centroid
  Vec2 multi_touch_pan;
  Vec2 gesture_centre;
  float zoom = 1.0f;
  float rotation = 0.0f;
  // Pen (buttons: bit 0 tip, bit 1 barrel, bit 2 eraser)
  Vec2 pen_pos;
  float pen_pressure = 0.0f;
  Vec2 pen_tilt;
  float pen_twist = 0.0f;
  std::uint8_t pen_buttons = 0;
  bool pen_in_contact = false;
  bool pen_hovering = false;
  bool pen_eraser = false;
  std::uint8_t pen_buttons_pressed = 0;
  std::uint8_t pen_buttons_released = 0;
  bool pen_eraser_started = false;
  // Keyboard and text
  keys::Modifiers modifiers;
  std::vector<keys::KeyEvent> key_events;
  std::vector<keys::KeyRecord> key_records;
  std::uint64_t consumed_mask = 0;
  std::vector<std::uint8_t> consumed_more;
  std::vector<std::uint32_t> chars;
  std::string ime_preedit;
  std::string committed_text;
  float caret_phase = 0.0f;
  // Navigation
  std::int8_t tab_steps = 0;
  std::uint8_t nav_direction = kNoDirection;
  bool focus_visible = false;
  bool activate = false;
  bool arrow_navigation = false;
  // Gamepads
  std::array<std::array<float, 8>, kPads> pad_axes{};
  std::array<std::uint32_t, kPads> pad_buttons{};
  std::array<std::uint32_t, kPads> prev_pad_buttons{};
  std::array<std::uint8_t, kPads> stick_direction{kNoDirection, kNoDirection, kNoDirection, kNoDirection};
  // Scroll classification
  std::uint8_t scroll_phase = 4;
  std::uint8_t scroll_source = 4;
  bool scroll_flag = false;
  // Other
  float scale = 1.0f;
  float dt = 1.0f / 60.0f;
  std::uint8_t form_factor = 0;
  std::uint64_t viewport = 0;
  bool had_events = false;
};

// Shortcut table entry: a scope, an optional exact chord, the bound key and a
// priority.
struct Chord {
  keys::Key key;
  keys::Modifiers modifiers;
};
struct ShortcutEntry {
  std::uint32_t scope = 0;
  std::optional<Chord> chord;
  keys::Key key;
  std::uint8_t priority = 0;
};

[[nodiscard]] bool shortcut_matches(const ShortcutEntry& entry, std::uint32_t scope, const keys::Key& key,
                                    const std::optional<Chord>& chord) noexcept;
// Highest priority among the matching entries, starting from `start`.
[[nodiscard]] std::uint8_t best_shortcut_priority(std::span<const ShortcutEntry> entries, std::uint32_t scope,
                                                  const keys::Key& key, const std::optional<Chord>& chord,
                                                  std::uint8_t start) noexcept;

}  // namespace welmo_core::input
