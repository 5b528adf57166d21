/*
 * Shows or hides the touch keyboard and turns hot key descriptions into system-wide registrations.
 * Both keyboard seams end in set_touch_keyboard_visible: a hide asks the WinRT input pane, a show
 * toggles the keyboard host over COM. The entry points behind this are looked up at run time, and
 * a missing one ends the attempt without an error. Hot keys pass through hot_key_code first, and
 * the ids that registration returns are the ones to hand back to unregister_hot_keys.
 */
#include "welmo-platform/win32/services.hpp"

#include <string_view>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/modules.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::services {

namespace ow = oslayer::win32;
namespace com = oslayer::com;
namespace mod = oslayer::modules;
namespace keys = welmo_core::keys;

namespace {

using RoGetActivationFactoryFn = com::HRESULT(ow::HSTRING, com::REFIID, void**);
using CreateStringReferenceFn = com::HRESULT(const char16_t*, std::uint32_t, ow::HSTRING_HEADER*, ow::HSTRING*);
using CoCreateInstanceFn = com::HRESULT(const ow::CLSID&, com::IUnknown*, ow::DWORD, com::REFIID, void**);
using GetDesktopWindowFn = ow::HWND();

constexpr std::u16string_view kInputPaneClass = u"Windows.UI.ViewManagement.InputPane";

// GetModuleHandleW finds only a library already loaded in the process and takes no reference, so
// there is nothing to free, and the result is null when the library or the export is absent.
template <class Fn>
Fn* linked_entry(const char16_t* library, const char* name) {
  mod::HMODULE m = mod::GetModuleHandleW(library);
  return m == nullptr ? nullptr : reinterpret_cast<Fn*>(mod::GetProcAddress(m, name));
}

// Whether the input pane hid the keyboard.
bool input_pane_hide(ow::HWND window) {
  mod::HMODULE combase = mod::GetModuleHandleW(u"combase.dll");
  // Holds a reference only when this call loaded the library itself; a module found by
  // GetModuleHandleW must not be freed here.
  mod::HMODULE loaded = nullptr;
  if (combase == nullptr) combase = loaded = mod::LoadLibraryW(u"combase.dll");
  if (combase == nullptr) return false;
  bool hidden = false;
  auto* factory_of = reinterpret_cast<RoGetActivationFactoryFn*>(mod::GetProcAddress(combase, "RoGetActivationFactory"));
  auto* reference = reinterpret_cast<CreateStringReferenceFn*>(mod::GetProcAddress(combase, "WindowsCreateStringReference"));
  if (factory_of != nullptr && reference != nullptr) {
    // The string reference borrows the literal and this header instead of copying, so both must
    // outlive the name, and no WindowsDeleteString is due.
    ow::HSTRING_HEADER header;
    ow::HSTRING name = nullptr;
    // Both interface pointers live in this inner block, so they are released before FreeLibrary
    // below can unload code they need.
    com::ComPtr<ow::IInputPaneInterop> interop;
    com::ComPtr<ow::IInputPane2> pane;
    if (com::SUCCEEDED(reference(kInputPaneClass.data(), static_cast<std::uint32_t>(kInputPaneClass.size()), &header,
                                 &name)) &&
        com::SUCCEEDED(factory_of(name, ow::IInputPaneInterop::kIid, interop.put_void())) && interop &&
        com::SUCCEEDED(interop->GetForWindow(window, ow::IInputPane2::kIid, pane.put_void())) && pane) {
      interop.reset();
      std::uint8_t result = 0;
      // A successful call can still report that nothing was hidden, so both the HRESULT and the
      // flag must agree.
      hidden = com::SUCCEEDED(pane->TryHide(&result)) && result != 0;
    }
  }
  if (loaded != nullptr) mod::FreeLibrary(loaded);
  return hidden;
}

}  // namespace

// COM must already be initialized on the calling thread, otherwise the creation fails and the call
// returns quietly.
void set_touch_keyboard_visible(ow::HWND window, bool show) {
  if (!show && window != nullptr && input_pane_hide(window)) return;
  auto* create = linked_entry<CoCreateInstanceFn>(u"ole32.dll", "CoCreateInstance");
  if (create == nullptr) return;
  com::ComPtr<ow::ITipInvocation> host;
  if (com::FAILED(create(ow::CLSID_UIHostNoLaunch, nullptr, ow::CLSCTX_INPROC_HANDLER | ow::CLSCTX_LOCAL_SERVER,
                         ow::ITipInvocation::kIid, host.put_void())) ||
      !host)
    return;
  // The host only toggles: a hide never touches it.
  if (show) {
    auto* desktop = linked_entry<GetDesktopWindowFn>(u"user32.dll", "GetDesktopWindow");
    static_cast<void>(host->Toggle(desktop != nullptr ? desktop() : nullptr));
  }
}

// Gives the virtual-key code for a key, or nothing when the key has no fixed code here;
// register_hot_keys then skips it.
std::optional<ow::UINT> hot_key_code(const keys::Key& key) {
  switch (key.kind) {
    case keys::kTab: return ow::VK_TAB;
    case keys::kEnter: return ow::VK_RETURN;
    case keys::kSpace: return ow::VK_SPACE;
    case keys::kEscape: return ow::VK_ESCAPE;
    case keys::kBackspace: return ow::VK_BACK;
    case keys::kDelete: return ow::VK_DELETE;
    case keys::kInsert: return ow::VK_INSERT;
    case keys::kLeft: return ow::VK_LEFT;
    case keys::kRight: return ow::VK_RIGHT;
    case keys::kUp: return ow::VK_UP;
    case keys::kDown: return ow::VK_DOWN;
    case keys::kHome: return ow::VK_HOME;
    case keys::kEnd: return ow::VK_END;
    case keys::kPageUp: return ow::VK_PRIOR;
    case keys::kPageDown: return ow::VK_NEXT;
    // Virtual-key codes of letters equal their uppercase ASCII codes, so A is 0x41.
    case keys::kLetterA: return 0x41;
    case keys::kLetterC: return 0x43;
    case keys::kLetterK: return 0x4B;
    case keys::kLetterV: return 0x56;
    case keys::kLetterX: return 0x58;
    case keys::kLetterY: return 0x59;
    case keys::kLetterZ: return 0x5A;
    case keys::kFunction:
      // The function key codes are consecutive: fkey 5 gives VK_F1 + 4, which is VK_F5. The range
      // check keeps 0 and 25 from reaching unrelated codes.
      if (key.fkey >= 1 && key.fkey <= 24) return ow::VK_F1 + key.fkey - 1;
      return std::nullopt;
    case keys::kCharacter:
      if (key.code >= '0' && key.code <= '9') return key.code;
      if (key.code >= 'A' && key.code <= 'Z') return key.code;
      // Lowercase is folded to the uppercase code: 'q' is 113 - 97 + 65 = 81, which is 'Q'.
      if (key.code >= 'a' && key.code <= 'z') return key.code - 'a' + 'A';
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace welmo_platform::win32::services

namespace welmo_platform::win32::seams {

// Call it on the thread that owns the window, since RegisterHotKey refuses a window of another
// thread. The result can be shorter than the input; each id in it later arrives as the wParam of
// WM_HOTKEY.
std::vector<std::uint32_t> register_hot_keys(HWND window, const std::vector<welmo_platform::window_handler::HotKey>& keys) {
  std::vector<std::uint32_t> ids;
  for (const auto& k : keys) {
    const auto code = services::hot_key_code(k.key);
    if (!code) continue;
    UINT flags = 0;
    if (k.alt != 0) flags |= oslayer::win32::MOD_ALT;
    if (k.ctrl != 0) flags |= oslayer::win32::MOD_CONTROL;
    if (k.shift != 0) flags |= oslayer::win32::MOD_SHIFT;
    if (k.meta != 0) flags |= oslayer::win32::MOD_WIN;
    // A combination another program holds is dropped silently.
    if (oslayer::win32::RegisterHotKey(window, static_cast<int>(k.id), flags, *code) != 0) ids.push_back(k.id);
  }
  return ids;
}

void unregister_hot_keys(HWND window, const std::vector<std::uint32_t>& ids) {
  for (const std::uint32_t id : ids) static_cast<void>(oslayer::win32::UnregisterHotKey(window, static_cast<int>(id)));
}

void show_touch_keyboard(HWND window, std::uint8_t, std::uint8_t) { services::set_touch_keyboard_visible(window, true); }
void hide_touch_keyboard(HWND window) { services::set_touch_keyboard_visible(window, false); }

}  // namespace welmo_platform::win32::seams
