/*
 * Keeps menus as lists of entries in a table, keyed by a number that doubles as the HMENU.
 * CreateMenu and CreatePopupMenu add an empty list, AppendMenuW extends it, DestroyMenu removes it
 * together with the popups below it, and menu_entries returns a copy. One mutex guards the table,
 * while the menu attached to a window is kept in the window's record under the shared state's
 * mutex.
 */
#include "oslayer/win32/menu.hpp"

#include <map>
#include <mutex>

#include "core.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {

namespace {

struct Menus {
  std::mutex mutex;
  std::map<std::uintptr_t, std::vector<MenuEntry>> menus;
  std::uintptr_t next = 0x60000;
};

Menus& menus() {
  static auto* m = new Menus;
  return *m;
}

HMENU create(std::string_view function) {
  if (core::backend().fails(function)) {
    core::log(std::string(function) + " failed", {});
    return nullptr;
  }
  Menus& m = menus();
  std::lock_guard lock(m.mutex);
  // Numbers are not reused, even after reset_menus, so a stale handle finds nothing instead of a
  // newer menu.
  const std::uintptr_t id = m.next++;
  m.menus.emplace(id, std::vector<MenuEntry>{});
  return reinterpret_cast<HMENU>(id);
}

// The caller holds m.mutex.
void destroy_locked(Menus& m, std::uintptr_t id) {
  auto it = m.menus.find(id);
  if (it == m.menus.end()) return;
  const std::vector<MenuEntry> entries = std::move(it->second);
  // Erased before the recursion, so a menu that contains itself ends at the lookup above.
  m.menus.erase(it);
  for (const MenuEntry& e : entries)
    if ((e.flags & MF_POPUP) != 0) destroy_locked(m, e.id);
}

}  // namespace

HMENU CreateMenu() { return create("CreateMenu"); }
HMENU CreatePopupMenu() { return create("CreatePopupMenu"); }

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menus& m = menus();
  std::lock_guard lock(m.mutex);
  auto it = m.menus.find(reinterpret_cast<std::uintptr_t>(menu));
  if (it == m.menus.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuEntry e{flags, id, {}};
  // A separator keeps no text, even if the caller passes some.
  if ((flags & MF_SEPARATOR) == 0 && text != nullptr) e.text = text;
  it->second.push_back(std::move(e));
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  Menus& m = menus();
  std::lock_guard lock(m.mutex);
  const auto id = reinterpret_cast<std::uintptr_t>(menu);
  if (!m.menus.contains(id)) return FALSE;
  destroy_locked(m, id);
  return TRUE;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  auto w = core::checked(hwnd);
  if (!w) return FALSE;
  {
    std::lock_guard lock(core::state().mutex);
    w->menu = menu;
  }
  core::log("SetMenu", {core::h(hwnd), core::h(menu)});
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  auto w = core::checked(hwnd);
  if (!w) return nullptr;
  std::lock_guard lock(core::state().mutex);
  return w->menu;
}

std::vector<MenuEntry> menu_entries(HMENU menu) {
  Menus& m = menus();
  std::lock_guard lock(m.mutex);
  auto it = m.menus.find(reinterpret_cast<std::uintptr_t>(menu));
  return it == m.menus.end() ? std::vector<MenuEntry>{} : it->second;
}

std::size_t open_menus() {
  Menus& m = menus();
  std::lock_guard lock(m.mutex);
  return m.menus.size();
}

namespace core {
void reset_menus() {
  Menus& m = menus();
  std::lock_guard lock(m.mutex);
  m.menus.clear();
}
}  // namespace core

}  // namespace oslayer::win32
