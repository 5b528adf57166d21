/*
 * Stateless lookups turn what X reports about keys and cursors into the numbers that Windows
 * messages and the X cursor font use. A key is described twice: its evdev code gives the scan code
 * and its keysyms give the virtual key, so neither result depends on the other. Ranges with
 * contiguous numbering are computed by offset, and the rest go through linear searches of constant
 * tables or a switch. Input with no entry yields 0 rather than an error.
 */
#include "keys.hpp"

#include <X11/cursorfont.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <utility>

namespace oslayer::x11 {

// Codes with the same number in both sets pass straight through, so A (30) gives 0x1E. Num Lock
// (69) is flagged extended to tell it from Pause, which returns the same 0x45 without the flag. 84
// and 85 are held back and end at the empty result.
ScanCode scan_code(unsigned evdev) {
  // Escape (1) to F12 (88) share their numbers with set 1.
  if (evdev >= 1 && evdev <= 88 && evdev != 84 && evdev != 85) return {evdev, evdev == 69};
  // The second number is the byte that follows the E0 prefix in set 1, so keypad Enter differs
  // from the main Enter (28, also 0x1C) by the flag alone.
  static constexpr std::pair<unsigned, unsigned> kExtended[] = {
      {96, 0x1C},   // keypad Enter
      {97, 0x1D},   // right Ctrl
      {98, 0x35},   // keypad /
      {99, 0x37},   // Print Screen
      {100, 0x38},  // right Alt
      {102, 0x47},  // Home
      {103, 0x48},  // Up
      {104, 0x49},  // Page Up
      {105, 0x4B},  // Left
      {106, 0x4D},  // Right
      {107, 0x4F},  // End
      {108, 0x50},  // Down
      {109, 0x51},  // Page Down
      {110, 0x52},  // Insert
      {111, 0x53},  // Delete
      {125, 0x5B},  // left Windows
      {126, 0x5C},  // right Windows
      {127, 0x5D},  // Menu
      {158, 0x6A},  // browser Back
      {159, 0x69},  // browser Forward
      {164, 0x22},  // media Play/Pause
      {113, 0x20},  // Mute
  };
  for (const auto& [key, code] : kExtended)
    if (key == evdev) return {code, true};
  if (evdev == 119) return {0x45, false};  // Pause
  // F13 (183) gives 0x64 and F24 (194) gives 0x64 + 11 = 0x6F.
  if (evdev >= 183 && evdev <= 194) return {0x64 + (evdev - 183), false};  // F13-F24
  return {};
}

// Nearly every test reads `base`, so Shift leaves the result alone: the 1 key showing ! is still
// '1'. Keypad digits are read from `shown`, and that test must precede the table: KP_End showing
// KP_1 gives 0x61, where the table would give 0x23.
unsigned virtual_key(std::uint32_t base, std::uint32_t shown) {
  if (base >= XKB_KEY_a && base <= XKB_KEY_z) return 'A' + (base - XKB_KEY_a);
  if (base >= XKB_KEY_A && base <= XKB_KEY_Z) return base;
  if (base >= XKB_KEY_0 && base <= XKB_KEY_9) return base;
  if (base >= XKB_KEY_F1 && base <= XKB_KEY_F24) return 0x70 + (base - XKB_KEY_F1);
  // The keypad: digits with Num Lock on, the navigation keys without.
  if (shown >= XKB_KEY_KP_0 && shown <= XKB_KEY_KP_9) return 0x60 + (shown - XKB_KEY_KP_0);
  static constexpr std::pair<std::uint32_t, unsigned> kTable[] = {
      {XKB_KEY_BackSpace, 0x08},    {XKB_KEY_Tab, 0x09},          {XKB_KEY_ISO_Left_Tab, 0x09},
      {XKB_KEY_Return, 0x0D},       {XKB_KEY_KP_Enter, 0x0D},     {XKB_KEY_Pause, 0x13},
      {XKB_KEY_Scroll_Lock, 0x91},  {XKB_KEY_Escape, 0x1B},       {XKB_KEY_Delete, 0x2E},
      {XKB_KEY_Home, 0x24},         {XKB_KEY_Left, 0x25},         {XKB_KEY_Up, 0x26},
      {XKB_KEY_Right, 0x27},        {XKB_KEY_Down, 0x28},         {XKB_KEY_Prior, 0x21},
      {XKB_KEY_Next, 0x22},         {XKB_KEY_End, 0x23},          {XKB_KEY_Print, 0x2C},
      {XKB_KEY_Insert, 0x2D},       {XKB_KEY_Menu, 0x5D},         {XKB_KEY_Num_Lock, 0x90},
      {XKB_KEY_KP_Home, 0x24},      {XKB_KEY_KP_Left, 0x25},      {XKB_KEY_KP_Up, 0x26},
      {XKB_KEY_KP_Right, 0x27},     {XKB_KEY_KP_Down, 0x28},      {XKB_KEY_KP_Prior, 0x21},
      {XKB_KEY_KP_Next, 0x22},      {XKB_KEY_KP_End, 0x23},       {XKB_KEY_KP_Begin, 0x0C},
      {XKB_KEY_KP_Insert, 0x2D},    {XKB_KEY_KP_Delete, 0x2E},    {XKB_KEY_KP_Multiply, 0x6A},
      {XKB_KEY_KP_Add, 0x6B},       {XKB_KEY_KP_Separator, 0x6C}, {XKB_KEY_KP_Subtract, 0x6D},
      {XKB_KEY_KP_Decimal, 0x6E},   {XKB_KEY_KP_Divide, 0x6F},    {XKB_KEY_Shift_L, 0x10},
      {XKB_KEY_Shift_R, 0x10},      {XKB_KEY_Control_L, 0x11},    {XKB_KEY_Control_R, 0x11},
      {XKB_KEY_Caps_Lock, 0x14},    {XKB_KEY_Alt_L, 0x12},        {XKB_KEY_Alt_R, 0x12},
      {XKB_KEY_Meta_L, 0x12},       {XKB_KEY_Meta_R, 0x12},       {XKB_KEY_ISO_Level3_Shift, 0x12},
      {XKB_KEY_Super_L, 0x5B},      {XKB_KEY_Super_R, 0x5C},      {XKB_KEY_space, 0x20},
      {XKB_KEY_semicolon, 0xBA},    {XKB_KEY_equal, 0xBB},        {XKB_KEY_comma, 0xBC},
      {XKB_KEY_minus, 0xBD},        {XKB_KEY_period, 0xBE},       {XKB_KEY_slash, 0xBF},
      {XKB_KEY_grave, 0xC0},        {XKB_KEY_bracketleft, 0xDB},  {XKB_KEY_backslash, 0xDC},
      {XKB_KEY_bracketright, 0xDD}, {XKB_KEY_apostrophe, 0xDE},   {XKB_KEY_less, 0xE2},
      {XKB_KEY_XF86Back, 0xA6},
  };
  for (const auto& [sym, vk] : kTable)
    if (sym == base) return vk;
  if (base == XKB_KEY_XF86Forward) return 0xA7;
  if (base == XKB_KEY_XF86AudioPlay) return 0xB3;
  return 0;
}

// 0 is also the number of the font's own XC_X_cursor, so that shape cannot be told from "no entry"
// and must not be added here.
unsigned font_cursor(std::uintptr_t id) {
  switch (id) {
    case 32512: return XC_left_ptr;            // arrow
    case 32513: return XC_xterm;               // I-beam
    case 32514: return XC_watch;               // wait
    case 32515: return XC_crosshair;           // cross
    case 32642: return XC_bottom_right_corner; // NW-SE
    case 32643: return XC_bottom_left_corner;  // NE-SW
    case 32644: return XC_sb_h_double_arrow;   // W-E
    case 32645: return XC_sb_v_double_arrow;   // N-S
    case 32646: return XC_fleur;               // all
    case 32648: return XC_circle;              // not allowed
    case 32649: return XC_hand2;               // hand
    case 32650: return XC_watch;               // working in background
    default: return 0;
  }
}

}  // namespace oslayer::x11
