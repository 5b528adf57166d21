#pragma once
// Menu bars and their popups as records: what was appended, with which
// flags, ids and texts, so tests read a built menu back (menu_entries).
// CreateMenu and CreatePopupMenu fail when the display's fail_calls names
// them. DestroyMenu releases a menu and its popups.

#include <cstdint>
#include <string>
#include <vector>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

using UINT_PTR = std::uintptr_t;

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// With MF_POPUP the id is the popup's handle, which the menu then owns.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL DestroyMenu(HMENU menu);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);

struct MenuEntry {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
// The entries of a live menu in order; empty for an unknown handle.
[[nodiscard]] std::vector<MenuEntry> menu_entries(HMENU menu);
// Menus not yet destroyed.
[[nodiscard]] std::size_t open_menus();

}  // namespace oslayer::win32
