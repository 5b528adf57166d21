// The linked imports of the automation core, resolved through the module
// table on every call (the core may be registered after start-up).
#include "oslayer/uia.hpp"

#include "oslayer/modules.hpp"

namespace oslayer::uia {

namespace {
template <class Fn>
Fn* core_entry(const char* name) {
  modules::HMODULE m = modules::GetModuleHandleW(kCoreModule);
  return m == nullptr ? nullptr : reinterpret_cast<Fn*>(modules::GetProcAddress(m, name));
}
}  // namespace

LRESULT UiaReturnRawElementProvider(HWND hwnd, WPARAM wparam, LPARAM lparam, IRawElementProviderSimple* provider) {
  auto* fn = core_entry<UiaReturnRawElementProviderFn>("UiaReturnRawElementProvider");
  return fn == nullptr ? 0 : fn(hwnd, wparam, lparam, provider);
}

HRESULT UiaHostProviderFromHwnd(HWND hwnd, IRawElementProviderSimple** out) {
  if (out == nullptr) return com::E_INVALIDARG;
  *out = nullptr;
  auto* fn = core_entry<UiaHostProviderFromHwndFn>("UiaHostProviderFromHwnd");
  return fn == nullptr ? com::E_FAIL : fn(hwnd, out);
}

}  // namespace oslayer::uia
