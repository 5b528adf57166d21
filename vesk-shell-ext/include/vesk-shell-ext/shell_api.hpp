#pragma once
// Stand-ins for the Windows shell and menu calls the extension makes, with
// the call shapes and results of the Win32 functions:
//
//   CreatePopupMenu / AppendMenuW / InsertMenuW / DestroyMenu   menus
//   GlobalAlloc / GlobalFree, DragQueryFileW, ReleaseStgMedium  CF_HDROP data
//   SHGetNameFromIDList / SHGetPathFromIDListEx, CoTaskMem*     item id lists
//   SHChangeNotify, MessageBoxW                                 recorded
//   GetSystemDirectoryW                                         a set folder
//   WideCharToMultiByte (CP_ACP)                                UTF-8
//
// A menu handle points at a self-contained menu record and a drop block or
// an id list is plain memory in the Windows layout, so the explorer stand-in
// host and the loaded library (which holds its own copy of this code) can
// hand them to each other. Failure injection and the recorders are
// per copy, for tests that link the extension's code directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-shell-ext/abi.hpp"

namespace vesk_shell_ext::shell_api {

// ---- Menus ------------------------------------------------------------------

inline constexpr abi::UINT MF_STRING = 0x0;
inline constexpr abi::UINT MF_POPUP = 0x10;
inline constexpr abi::UINT MF_BYPOSITION = 0x400;
inline constexpr abi::UINT MF_SEPARATOR = 0x800;

struct MenuItem {
  enum class Kind : std::uint8_t { String, Separator, Popup };
  Kind kind = Kind::String;
  abi::UINT id = 0;
  std::u16string text;
  abi::HMENU submenu = nullptr;  // Popup: owned by the menu
};

}  // namespace vesk_shell_ext::shell_api

namespace vesk_shell_ext::abi {
struct MenuObject {
  static constexpr std::uint32_t kTag = 0x554E454D;  // a live menu
  std::uint32_t tag = kTag;
  std::vector<shell_api::MenuItem> items;
};
}  // namespace vesk_shell_ext::abi

namespace vesk_shell_ext::shell_api {

abi::HMENU CreatePopupMenu();
// `item` is the command id, or the submenu for MF_POPUP; `text` may be null
// for a separator. FALSE for a handle that is not a live menu.
abi::BOOL AppendMenuW(abi::HMENU menu, abi::UINT flags, abi::UINT_PTR item, abi::LPCWSTR text);
// MF_BYPOSITION only; a position past the end appends.
abi::BOOL InsertMenuW(abi::HMENU menu, abi::UINT position, abi::UINT flags, abi::UINT_PTR item,
                      abi::LPCWSTR text);
// Destroys the menu and its submenus.
abi::BOOL DestroyMenu(abi::HMENU menu);

// The menu as an indented tree, one item a line:
//   popup "Vesk"
//     100 "Vesk Checkout Here..."
//     separator
std::string dump_menu(abi::HMENU menu);

// The zero-based call (counted from this setting) of each function that
// fails; nullopt never fails.
struct MenuFaults {
  std::optional<unsigned> create_popup{};
  std::optional<unsigned> append{};
  std::optional<unsigned> insert{};
};
void set_menu_faults(MenuFaults faults);

// ---- CF_HDROP ---------------------------------------------------------------

abi::HGLOBAL GlobalAlloc(std::size_t size);
void GlobalFree(abi::HGLOBAL block);

// A drop block with wide names, as Explorer builds one for a selection.
abi::HGLOBAL make_drop_files(std::span<const std::u16string> names);

// Index 0xFFFFFFFF: the number of names. A null buffer: the name's length
// without its NUL. Else copies at most size - 1 units and a NUL and returns
// the units copied; 0 for an index past the end.
abi::UINT DragQueryFileW(abi::HDROP drop, abi::UINT index, abi::LPWSTR buffer, abi::UINT size);

// Frees an HGLOBAL medium (or releases pUnkForRelease when one is given).
void ReleaseStgMedium(abi::STGMEDIUM* medium);

// ---- Item id lists ------------------------------------------------------------

inline constexpr std::int32_t SIGDN_FILESYSPATH = static_cast<std::int32_t>(0x80058000);
inline constexpr std::int32_t GPFIDL_DEFAULT = 0;

// An id list of one item that names a file-system path.
std::vector<std::uint8_t> make_path_id_list(std::u16string_view path);

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

// The path of the list, in a CoTaskMemAlloc block the caller frees.
abi::HRESULT SHGetNameFromIDList(abi::PCIDLIST_ABSOLUTE list, std::int32_t sigdn, abi::LPWSTR* name);
// TRUE with the path in the buffer (size in units, NUL included).
abi::BOOL SHGetPathFromIDListEx(abi::PCIDLIST_ABSOLUTE list, abi::LPWSTR buffer, abi::DWORD size,
                                std::int32_t flags);

struct IdListFaults {
  bool name_fails = false;  // SHGetNameFromIDList gives E_FAIL
  bool name_empty = false;  // ... or S_OK with an empty name
  bool path_fails = false;  // SHGetPathFromIDListEx gives FALSE
};
void set_id_list_faults(IdListFaults faults);

// ---- Recorders --------------------------------------------------------------

inline constexpr abi::LONG SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr abi::UINT SHCNF_IDLIST = 0x0;

struct ChangeNotification {
  abi::LONG event = 0;
  abi::UINT flags = 0;
  friend bool operator==(const ChangeNotification&, const ChangeNotification&) = default;
};
void SHChangeNotify(abi::LONG event, abi::UINT flags, const void* item1, const void* item2);
std::vector<ChangeNotification> change_notifications();
void clear_change_notifications();

inline constexpr abi::UINT MB_ICONERROR = 0x10;
inline constexpr abi::INT IDOK = 1;

struct MessageBoxRecord {
  abi::HWND owner = nullptr;
  std::string text;  // UTF-8
  std::string caption;
  abi::UINT flags = 0;
};
// Records the box and answers IDOK at once.
abi::INT MessageBoxW(abi::HWND owner, abi::LPCWSTR text, abi::LPCWSTR caption, abi::UINT flags);
std::vector<MessageBoxRecord> message_boxes();
void clear_message_boxes();

// The calling thread's error information: the last RoOriginateErrorW of this
// thread (each thread sees only its own), cleared by taking it.
struct OriginatedError {
  abi::HRESULT error = abi::S_OK;
  std::string message;  // UTF-8
};
abi::BOOL RoOriginateErrorW(abi::HRESULT error, abi::UINT length, abi::LPCWSTR message);
std::optional<OriginatedError> take_originated_error();

// ---- System folder and code page ----------------------------------------------

// The length without the NUL when the folder fits, else the size needed with
// it; 0 on failure.
abi::UINT GetSystemDirectoryW(abi::LPWSTR buffer, abi::UINT size);
// The folder GetSystemDirectoryW reports ("C:\Windows\System32" unless set);
// nullopt makes the call fail.
void set_system_directory(std::optional<std::u16string> folder);

inline constexpr abi::UINT CP_ACP = 0;
// The ANSI code page here is UTF-8. `wide_len` -1 reads to the NUL and counts
// it. An out_size of 0 asks for the size needed; a short buffer gives 0.
abi::INT WideCharToMultiByte(abi::UINT code_page, abi::DWORD flags, abi::LPCWSTR wide, abi::INT wide_len, char* out,
                             abi::INT out_size);

}  // namespace vesk_shell_ext::shell_api
