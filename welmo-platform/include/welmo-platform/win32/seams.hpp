#pragma once
// The calls the event loop, the window procedures and the frame pump make
// into the input translation, the IME, cursors, controllers, window icons,
// drag and drop, hot keys, the touch keyboard and UI Automation, declared in
// one place so the loop depends on none of those layers' own headers.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::win32::seams {

using oslayer::win32::HICON;
using oslayer::win32::HINSTANCE;
using oslayer::win32::HWND;
using oslayer::win32::LPARAM;
using oslayer::win32::LRESULT;
using oslayer::win32::UINT;
using oslayer::win32::WPARAM;

// Per-window input state the translation keeps between messages.
struct InputState {
  float scale = 1.0f;
  bool* mouse_tracking = nullptr;
  std::uint8_t* held_buttons = nullptr;
  std::uint16_t* pending_surrogate = nullptr;
  std::vector<welmo_core::input::InputEvent>* queue = nullptr;
};

// Pointer, pen, mouse and keyboard messages into input events; the result
// when the message was handled.
[[nodiscard]] std::optional<LRESULT> translate_input_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                                             const InputState& state);

// IME: the strings of a WM_IME_COMPOSITION (kind GCS_RESULTSTR or GCS_COMPSTR).
// The composition window sits at the runner's IME area (x, y, width,
// height in logical pixels, or none), below it and clear of it.
void update_composition_window(HWND window, std::optional<std::array<float, 4>> area, float scale);
[[nodiscard]] std::optional<std::string> read_composition_string(HWND window, std::uint32_t kind);

// Shows the cursor of an icon.
void apply_cursor_icon(CursorIcon icon);

// Game controllers: XInput, loaded per window state, the four slots as last
// read, the probe mask of slots to poll, and the polling.
struct GamepadSlot {
  bool connected = false;
  oslayer::win32::XINPUT_STATE state{};
};
struct GamepadState {
  GamepadState() = default;
  GamepadState(const GamepadState&) = delete;
  GamepadState& operator=(const GamepadState&) = delete;
  ~GamepadState();
  // "xinput1_4.dll", else "xinput9_1_0.dll"; silently nothing without
  // either. Loads once; the probe mask becomes 0xF.
  void load();

  oslayer::modules::HMODULE library = nullptr;
  oslayer::win32::XInputGetStateFn* get_state = nullptr;
  std::array<GamepadSlot, 4> slots{};
  std::uint8_t probe_mask = 0;
  std::optional<std::uint64_t> rescan_deadline;  // monotonic ticks
};
// Only the newest reading of each probed slot reaches the queue, as button
// and axis changes; a slot that fails a read is dropped until a rescan.
void poll_controllers(GamepadState& state, std::vector<welmo_core::input::InputEvent>& queue);
void schedule_gamepad_rescan(GamepadState& state);

// Window icons for a DPI from the application's pixels or icon resource 1;
// the slots hold the icons made here, for destruction.
void set_window_icons(HWND window, HINSTANCE instance, const std::optional<IconPixels>& image, UINT dpi,
                      HICON& big_slot, HICON& small_slot);

// OLE drag and drop: the registered target, or null (then the caller falls
// back to DragAcceptFiles).
[[nodiscard]] void* register_drop_target(HWND window, std::vector<welmo_core::input::InputEvent>* queue);
void revoke_drop_target(HWND window, void* target);

// System-wide hot keys: the ids registered.
[[nodiscard]] std::vector<std::uint32_t> register_hot_keys(HWND window, const std::vector<welmo_platform::window_handler::HotKey>& keys);
void unregister_hot_keys(HWND window, const std::vector<std::uint32_t>& ids);

// The touch keyboard.
void show_touch_keyboard(HWND window, std::uint8_t input_kind, std::uint8_t mode);
void hide_touch_keyboard(HWND window);

// UI Automation: the answer to WM_GETOBJECT for the root, whether clients
// listen, and the events.
[[nodiscard]] std::optional<LRESULT> answer_wm_getobject(HWND window, WPARAM wparam, LPARAM lparam,
                                                         welmo_platform::a11y::SharedSnapshot snapshot);
[[nodiscard]] bool uia_clients_listening();
void raise_invoked(HWND window, const welmo_platform::a11y::SharedSnapshot& snapshot, std::uint64_t node);
void raise_focus_changed(HWND window, const welmo_platform::a11y::SharedSnapshot& snapshot, std::uint64_t node);

}  // namespace welmo_platform::win32::seams
