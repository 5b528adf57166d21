#pragma once
// Object linking and the shell services a window reaches through it: data
// objects and their formats, the drop-target registration, shell file-drop
// handles (HDROP), the class-factory table behind CoCreateInstance, the
// common file-open dialog, the touch keyboard (input pane and the tablet
// input host) and system-wide hot keys. The run-time looked-up calls are in
// the module table ("ole32.dll", "shell32.dll", "combase.dll", "user32.dll").
//
//   auto data = ole::make_data_object({{CF_UNICODETEXT, bytes}});   // test-built
//   HDROP files = ole::make_hdrop({u"C:\\a.png", u""});
//   ole::registered_drop_target(hwnd)->DragEnter(data.get(), MK_CONTROL, {10, 20}, &effect);
//   ole::set_hot_key_taken(MOD_CONTROL, 0x4B, true);                  // another program has it
//
// Every store here is process-wide and cleared when the back end changes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

using CLSID = com::GUID;

// Data transfer.
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr com::HRESULT DV_E_FORMATETC = com::hr(0x80040064);
struct FORMATETC {
  UINT cfFormat = 0;
  void* ptd = nullptr;
  DWORD dwAspect = DVASPECT_CONTENT;
  LONG lindex = -1;
  DWORD tymed = TYMED_HGLOBAL;
};
// The receiver owns the medium and frees it with ReleaseStgMedium.
struct STGMEDIUM {
  DWORD tymed = 0;
  HGLOBAL hGlobal = nullptr;
  com::IUnknown* pUnkForRelease = nullptr;
};
struct IDataObject : com::IUnknown {
  static constexpr com::IID kIid{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual com::HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual com::HRESULT QueryGetData(const FORMATETC* format) = 0;
};

// Drag and drop.
inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
// Key states: MK_SHIFT and MK_CONTROL are the mouse messages' flags.
inline constexpr DWORD MK_ALT = 0x0020;
inline constexpr com::HRESULT DRAGDROP_E_NOTREGISTERED = com::hr(0x80040100);
inline constexpr com::HRESULT DRAGDROP_E_ALREADYREGISTERED = com::hr(0x80040101);
struct POINTL {
  LONG x = 0;
  LONG y = 0;
};
struct IDropTarget : com::IUnknown {
  static constexpr com::IID kIid{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual com::HRESULT DragEnter(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) = 0;
  virtual com::HRESULT DragOver(DWORD key_state, POINTL point, DWORD* effect) = 0;
  virtual com::HRESULT DragLeave() = 0;
  virtual com::HRESULT Drop(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) = 0;
};
// Holds a reference to the target until RevokeDragDrop. Fails when the
// display's fail_calls names it, or when the window already has one.
com::HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
com::HRESULT RevokeDragDrop(HWND hwnd);
void ReleaseStgMedium(STGMEDIUM* medium);

// Shell file-drop handles: a global block with its list of names.
using HDROP = HANDLE;
// (UINT)-1 as the index gives the count; a null buffer gives the length of
// a name; otherwise the name is copied (truncated, zero-terminated) and the
// units copied are returned.
UINT DragQueryFileW(HDROP drop, UINT index, char16_t* buffer, UINT size);
// Frees the handle (logged).
void DragFinish(HDROP drop);

// Class objects.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr com::HRESULT REGDB_E_CLASSNOTREG = com::hr(0x80040154);
// Logged as {class id word, context}; fails when the display's fail_calls
// names "CoCreateInstance".
com::HRESULT CoCreateInstance(const CLSID& clsid, com::IUnknown* outer, DWORD context, com::REFIID iid, void** out);
void CoTaskMemFree(void* block);

// The common file-open dialog.
inline constexpr CLSID CLSID_FileOpenDialog{0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
inline constexpr DWORD FOS_PICKFOLDERS = 0x20;
inline constexpr DWORD FOS_FORCEFILESYSTEM = 0x40;
inline constexpr DWORD FOS_ALLOWMULTISELECT = 0x200;
inline constexpr com::HRESULT HRESULT_ERROR_CANCELLED = com::hr(0x800704C7);
inline constexpr std::uint32_t SIGDN_FILESYSPATH = 0x80058000;
inline constexpr std::uint32_t SIGDN_DESKTOPABSOLUTEPARSING = 0x80028000;
struct COMDLG_FILTERSPEC {
  const char16_t* pszName = nullptr;
  const char16_t* pszSpec = nullptr;
};
struct IShellItem : com::IUnknown {
  static constexpr com::IID kIid{0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
  // The name in a block the caller frees with CoTaskMemFree.
  virtual com::HRESULT GetDisplayName(std::uint32_t kind, char16_t** name) = 0;
};
struct IShellItemArray : com::IUnknown {
  static constexpr com::IID kIid{0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};
  virtual com::HRESULT GetCount(DWORD* count) = 0;
  virtual com::HRESULT GetItemAt(DWORD index, IShellItem** item) = 0;
};
struct IFileOpenDialog : com::IUnknown {
  static constexpr com::IID kIid{0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
  virtual com::HRESULT Show(HWND owner) = 0;
  virtual com::HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) = 0;
  virtual com::HRESULT SetOptions(DWORD options) = 0;
  virtual com::HRESULT GetOptions(DWORD* options) = 0;
  virtual com::HRESULT SetFolder(IShellItem* folder) = 0;
  virtual com::HRESULT SetTitle(const char16_t* title) = 0;
  virtual com::HRESULT GetResult(IShellItem** item) = 0;
  virtual com::HRESULT GetResults(IShellItemArray** items) = 0;
};
// An item for any non-empty path (in "shell32.dll").
com::HRESULT SHCreateItemFromParsingName(const char16_t* path, void* bind, com::REFIID iid, void** out);

// The touch keyboard.
struct HSTRING__;
using HSTRING = HSTRING__*;
struct HSTRING_HEADER {
  void* reserved[3] = {};
};
// In "combase.dll", which is not linked.
com::HRESULT RoGetActivationFactory(HSTRING class_id, com::REFIID iid, void** factory);
com::HRESULT WindowsCreateStringReference(const char16_t* text, std::uint32_t length, HSTRING_HEADER* header,
                                          HSTRING* out);
struct IInputPane2 : com::IUnknown {
  static constexpr com::IID kIid{0x8A6B3F26, 0x7090, 0x4793, {0x94, 0x4C, 0xC3, 0xF2, 0xCD, 0xE2, 0x62, 0x76}};
  virtual com::HRESULT TryShow(std::uint8_t* result) = 0;
  virtual com::HRESULT TryHide(std::uint8_t* result) = 0;
};
struct IInputPaneInterop : com::IUnknown {
  static constexpr com::IID kIid{0x75CF2C57, 0x9195, 0x4931, {0x83, 0x32, 0xF0, 0xB4, 0x09, 0xE9, 0x16, 0xAF}};
  virtual com::HRESULT GetForWindow(HWND window, com::REFIID iid, void** pane) = 0;
};
inline constexpr CLSID CLSID_UIHostNoLaunch{0x4CE576FA, 0x83DC, 0x4F88, {0x95, 0x1C, 0x9D, 0x07, 0x82, 0xB4, 0xE3, 0x76}};
struct ITipInvocation : com::IUnknown {
  static constexpr com::IID kIid{0x37C994E7, 0x432B, 0x4834, {0xA2, 0xF7, 0xDC, 0xE1, 0xF1, 0x3B, 0x83, 0x4B}};
  virtual com::HRESULT Toggle(HWND desktop) = 0;
};
HWND GetDesktopWindow();

// Hot keys.
inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;
// Fails for a combination registered already (here or by another program).
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL UnregisterHotKey(HWND hwnd, int id);

namespace ole {

// A format of a test-built data object and its bytes.
struct DataItem {
  UINT format = 0;
  std::vector<std::uint8_t> bytes;
};
// A data object offering the items (each GetData hands out a fresh block)
// and, when `files` is set, CF_HDROP with those names.
[[nodiscard]] com::ComPtr<IDataObject> make_data_object(std::vector<DataItem> items,
                                                        std::optional<std::vector<std::u16string>> files = std::nullopt);
[[nodiscard]] HDROP make_hdrop(std::vector<std::u16string> names);
// File-drop handles not yet finished or released.
[[nodiscard]] std::size_t open_hdrops();

// The target registered for a window, without a reference; null when none.
[[nodiscard]] IDropTarget* registered_drop_target(HWND hwnd);

// Adds or replaces a class in the table behind CoCreateInstance (the
// dialog and the tablet input host are there from the start).
using ClassFactory = std::function<com::HRESULT(com::REFIID iid, void** out)>;
void register_class(const CLSID& clsid, ClassFactory factory);

// What the last file dialog was told.
struct DialogRecord {
  HWND owner = nullptr;
  DWORD options = 0;
  std::optional<std::u16string> title;
  std::optional<std::u16string> folder;
  bool file_types_set = false;
  std::vector<std::pair<std::u16string, std::u16string>> file_types;
};
// The dialogs shown since the last call, oldest first. They answer from
// oslayer::dialogs' script (no answer is a cancel).
[[nodiscard]] std::vector<DialogRecord> take_dialogs();

// The on-screen keyboard, and whether the system has the input pane
// interface (without it, the activation factory is not found).
[[nodiscard]] bool touch_keyboard_visible();
void set_touch_keyboard_visible(bool visible);
void set_input_pane_available(bool available);

// A combination another program holds.
void set_hot_key_taken(UINT modifiers, UINT vk, bool taken);
struct HotKeyRecord {
  HWND hwnd = nullptr;
  int id = 0;
  UINT modifiers = 0;
  UINT vk = 0;
};
[[nodiscard]] std::vector<HotKeyRecord> hot_keys();

}  // namespace ole

}  // namespace oslayer::win32
