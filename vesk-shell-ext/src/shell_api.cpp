#include "vesk-shell-ext/shell_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "oslayer/utf16.hpp"

namespace vesk_shell_ext::shell_api {

using namespace abi;

namespace {

struct MenuFaultState {
  std::mutex mutex;
  MenuFaults faults;
  unsigned create_calls = 0;
  unsigned append_calls = 0;
  unsigned insert_calls = 0;
};
MenuFaultState& menu_faults() {
  static MenuFaultState state;
  return state;
}

// Whether this call of a function is the one set to fail.
bool injected(const std::optional<unsigned> MenuFaults::*which, unsigned MenuFaultState::*calls) {
  auto& s = menu_faults();
  std::lock_guard lock(s.mutex);
  const unsigned n = (s.*calls)++;
  const auto& target = s.faults.*which;
  return target.has_value() && *target == n;
}

bool live(HMENU menu) { return menu != nullptr && menu->tag == MenuObject::kTag; }

std::u16string text_of(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

std::optional<MenuItem> make_item(UINT flags, UINT_PTR item, LPCWSTR text) {
  MenuItem m;
  if ((flags & MF_SEPARATOR) != 0) {
    m.kind = MenuItem::Kind::Separator;
  } else if ((flags & MF_POPUP) != 0) {
    m.kind = MenuItem::Kind::Popup;
    m.submenu = reinterpret_cast<HMENU>(item);
    if (!live(m.submenu)) return std::nullopt;
    m.text = text_of(text);
  } else {
    m.id = static_cast<UINT>(item);
    m.text = text_of(text);
  }
  return m;
}

void dump_into(std::string& out, HMENU menu, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& item : menu->items) {
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        out += fmt::format("{}separator\n", indent);
        break;
      case MenuItem::Kind::String:
        out += fmt::format("{}{} \"{}\"\n", indent, item.id, oslayer::utf16::from_units(item.text));
        break;
      case MenuItem::Kind::Popup:
        out += fmt::format("{}popup \"{}\"\n", indent, oslayer::utf16::from_units(item.text));
        dump_into(out, item.submenu, depth + 1);
        break;
    }
  }
}

std::mutex& id_list_mutex() {
  static std::mutex m;
  return m;
}
IdListFaults& id_list_faults() {
  static IdListFaults f;
  return f;
}
IdListFaults current_id_list_faults() {
  std::lock_guard lock(id_list_mutex());
  return id_list_faults();
}

// The path an id list of make_path_id_list names; nullopt for any other list.
constexpr std::uint8_t kPathItemTag[4] = {'V', 'P', 'T', 'H'};
std::optional<std::u16string> path_of(PCIDLIST_ABSOLUTE list) {
  if (list == nullptr) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
  std::uint16_t cb = 0;
  std::memcpy(&cb, bytes, 2);
  if (cb < 2 + sizeof kPathItemTag || std::memcmp(bytes + 2, kPathItemTag, sizeof kPathItemTag) != 0)
    return std::nullopt;
  const std::size_t units = (cb - 2 - sizeof kPathItemTag) / 2;
  std::u16string path(units, u'\0');
  std::memcpy(path.data(), bytes + 2 + sizeof kPathItemTag, units * 2);
  return path;
}

struct Recorders {
  std::mutex mutex;
  std::vector<ChangeNotification> changes;
  std::vector<MessageBoxRecord> boxes;
  std::optional<std::u16string> system_folder = u"C:\\Windows\\System32";
};
Recorders& recorders() {
  static Recorders r;
  return r;
}

}  // namespace

HMENU CreatePopupMenu() {
  if (injected(&MenuFaults::create_popup, &MenuFaultState::create_calls)) return nullptr;
  return new MenuObject();
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text) {
  if (injected(&MenuFaults::append, &MenuFaultState::append_calls) || !live(menu)) return kFalse;
  auto m = make_item(flags, item, text);
  if (!m) return kFalse;
  menu->items.push_back(std::move(*m));
  return kTrue;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text) {
  if (injected(&MenuFaults::insert, &MenuFaultState::insert_calls) || !live(menu)) return kFalse;
  if ((flags & MF_BYPOSITION) == 0) return kFalse;
  auto m = make_item(flags, item, text);
  if (!m) return kFalse;
  const std::size_t at = std::min<std::size_t>(position, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(*m));
  return kTrue;
}

BOOL DestroyMenu(HMENU menu) {
  if (!live(menu)) return kFalse;
  for (auto& item : menu->items)
    if (item.kind == MenuItem::Kind::Popup) DestroyMenu(item.submenu);
  menu->tag = 0;
  delete menu;
  return kTrue;
}

std::string dump_menu(HMENU menu) {
  std::string out;
  if (live(menu)) dump_into(out, menu, 0);
  return out;
}

void set_menu_faults(MenuFaults faults) {
  auto& s = menu_faults();
  std::lock_guard lock(s.mutex);
  s.faults = faults;
  s.create_calls = s.append_calls = s.insert_calls = 0;
}

HGLOBAL GlobalAlloc(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void GlobalFree(HGLOBAL block) { std::free(block); }

HGLOBAL make_drop_files(std::span<const std::u16string> names) {
  std::size_t units = 1;
  for (const auto& n : names) units += n.size() + 1;
  auto* block = static_cast<std::uint8_t*>(GlobalAlloc(sizeof(DROPFILES) + units * 2));
  if (block == nullptr) return nullptr;
  DROPFILES head{};
  head.pFiles = sizeof(DROPFILES);
  head.fWide = kTrue;
  std::memcpy(block, &head, sizeof head);
  std::size_t at = sizeof(DROPFILES);
  for (const auto& n : names) {
    std::memcpy(block + at, n.data(), n.size() * 2);
    at += (n.size() + 1) * 2;  // the block is zeroed: the NULs are there
  }
  return block;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  if (drop == nullptr) return 0;
  const auto* block = static_cast<const std::uint8_t*>(drop);
  DROPFILES head{};
  std::memcpy(&head, block, sizeof head);
  if (head.fWide == 0) return 0;  // the library only ever gets wide lists
  const std::uint8_t* at = block + head.pFiles;
  UINT n = 0;
  for (;;) {
    std::size_t len = 0;
    for (char16_t u = 0;; ++len) {
      std::memcpy(&u, at + len * 2, 2);
      if (u == 0) break;
    }
    if (len == 0) break;  // the closing NUL
    if (n == index) {
      if (buffer == nullptr) return static_cast<UINT>(len);
      if (size == 0) return 0;
      const std::size_t copy = std::min<std::size_t>(len, size - 1);
      std::memcpy(buffer, at, copy * 2);
      buffer[copy] = 0;
      return static_cast<UINT>(copy);
    }
    at += (len + 1) * 2;
    ++n;
  }
  return index == 0xFFFFFFFFu ? n : 0;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (medium->pUnkForRelease != nullptr) {
    medium->pUnkForRelease->lpVtbl->Release(medium->pUnkForRelease);
  } else if (medium->tymed == TYMED_HGLOBAL) {
    GlobalFree(medium->hGlobal);
  }
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

std::vector<std::uint8_t> make_path_id_list(std::u16string_view path) {
  const std::size_t cb = 2 + sizeof kPathItemTag + path.size() * 2;
  std::vector<std::uint8_t> list(cb + 2, 0);
  const auto cb16 = static_cast<std::uint16_t>(cb);
  std::memcpy(list.data(), &cb16, 2);
  std::memcpy(list.data() + 2, kPathItemTag, sizeof kPathItemTag);
  std::memcpy(list.data() + 2 + sizeof kPathItemTag, path.data(), path.size() * 2);
  return list;
}

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT SHGetNameFromIDList(PCIDLIST_ABSOLUTE list, std::int32_t sigdn, LPWSTR* name) {
  if (name == nullptr) return E_INVALIDARG;
  *name = nullptr;
  const auto faults = current_id_list_faults();
  if (faults.name_fails || sigdn != SIGDN_FILESYSPATH) return E_FAIL;
  auto path = path_of(list);
  if (!path) return E_INVALIDARG;
  if (faults.name_empty) path->clear();
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((path->size() + 1) * 2));
  if (out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(out, path->data(), path->size() * 2);
  out[path->size()] = 0;
  *name = out;
  return S_OK;
}

BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, LPWSTR buffer, DWORD size, std::int32_t) {
  if (buffer == nullptr || size == 0 || current_id_list_faults().path_fails) return kFalse;
  auto path = path_of(list);
  if (!path || path->size() + 1 > size) return kFalse;
  std::memcpy(buffer, path->data(), path->size() * 2);
  buffer[path->size()] = 0;
  return kTrue;
}

void set_id_list_faults(IdListFaults faults) {
  std::lock_guard lock(id_list_mutex());
  id_list_faults() = faults;
}

void SHChangeNotify(LONG event, UINT flags, const void*, const void*) {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  r.changes.push_back({event, flags});
}
std::vector<ChangeNotification> change_notifications() {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  return r.changes;
}
void clear_change_notifications() {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  r.changes.clear();
}

INT MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  r.boxes.push_back({owner, oslayer::utf16::from_zstring(text), oslayer::utf16::from_zstring(caption), flags});
  return IDOK;
}
std::vector<MessageBoxRecord> message_boxes() {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  return r.boxes;
}
void clear_message_boxes() {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  r.boxes.clear();
}

namespace {
thread_local std::optional<OriginatedError> originated_error;
}  // namespace

BOOL RoOriginateErrorW(HRESULT error, UINT length, LPCWSTR message) {
  std::u16string_view units;
  if (message != nullptr) units = length == 0 ? std::u16string_view(message) : std::u16string_view(message, length);
  originated_error = OriginatedError{error, oslayer::utf16::from_units(units)};
  return kTrue;
}
std::optional<OriginatedError> take_originated_error() { return std::exchange(originated_error, std::nullopt); }

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  if (!r.system_folder) return 0;
  const auto& folder = *r.system_folder;
  if (buffer == nullptr || folder.size() + 1 > size) return static_cast<UINT>(folder.size() + 1);
  std::memcpy(buffer, folder.data(), folder.size() * 2);
  buffer[folder.size()] = 0;
  return static_cast<UINT>(folder.size());
}

void set_system_directory(std::optional<std::u16string> folder) {
  auto& r = recorders();
  std::lock_guard lock(r.mutex);
  r.system_folder = std::move(folder);
}

INT WideCharToMultiByte(UINT code_page, DWORD, LPCWSTR wide, INT wide_len, char* out, INT out_size) {
  if (code_page != CP_ACP || wide == nullptr || out_size < 0) return 0;
  std::u16string_view units;
  bool with_nul = false;
  if (wide_len < 0) {
    units = std::u16string_view(wide, oslayer::utf16::length(wide));
    with_nul = true;
  } else {
    units = std::u16string_view(wide, static_cast<std::size_t>(wide_len));
  }
  std::string text = oslayer::utf16::from_units(units);
  if (with_nul) text.push_back('\0');
  if (text.size() > 0x7FFFFFFF) return 0;
  const auto needed = static_cast<INT>(text.size());
  if (out_size == 0) return needed;
  if (out == nullptr || out_size < needed) return 0;
  std::memcpy(out, text.data(), text.size());
  return needed;
}

}  // namespace vesk_shell_ext::shell_api
