// The library's exported entry points, and nothing else: each one catches at
// the boundary and hands the work to the extension's code.

#include <cstdlib>

#include "vesk-shell-ext/abi.hpp"
#include "vesk-shell-ext/com_server.hpp"
#include "vesk-shell-ext/registration.hpp"

#define VESK_EXPORT __attribute__((visibility("default")))

namespace abi = vesk_shell_ext::abi;
namespace com = vesk_shell_ext::com_server;
namespace registration = vesk_shell_ext::registration;

namespace {

template <class Body>
abi::HRESULT com_boundary(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return abi::E_FAIL;
  }
}

}  // namespace

extern "C" {

VESK_EXPORT abi::BOOL DllMain(abi::HINSTANCE instance, abi::DWORD reason, void* reserved) {
  try {
    return com::dll_main(instance, reason, reserved);
  } catch (...) {
    return abi::kTrue;
  }
}

VESK_EXPORT abi::HRESULT DllGetClassObject(const abi::CLSID* clsid, const abi::IID* riid, void** ppv) {
  return com_boundary([&] { return com::dll_get_class_object(clsid, riid, ppv); });
}

VESK_EXPORT abi::HRESULT DllCanUnloadNow() {
  return com_boundary([] { return com::dll_can_unload_now(); });
}

VESK_EXPORT abi::HRESULT DllRegisterServer() {
  return com_boundary([] { return registration::dll_register_server(); });
}

VESK_EXPORT abi::HRESULT DllUnregisterServer() {
  return com_boundary([] { return registration::dll_unregister_server(); });
}

VESK_EXPORT abi::HRESULT DllInstall(abi::BOOL install, abi::LPCWSTR command_line) {
  return com_boundary([&] { return registration::dll_install(install, command_line); });
}

// The file-manager families answer with their failure result until their
// marks and actions are wired to the agent: no mark, no label, nothing run.
VESK_EXPORT char* vesk_nautilus_emblem_for_path(const char*) { return nullptr; }

VESK_EXPORT bool vesk_nautilus_execute_action(const char*, const char* const*, std::size_t, char*, std::size_t) {
  return false;
}

VESK_EXPORT void vesk_nautilus_free_string(char* string) { std::free(string); }

VESK_EXPORT char* vesk_finder_badge_id_for_path(const char*) { return nullptr; }

VESK_EXPORT char* vesk_finder_badge_label(std::uint32_t, const char*) { return nullptr; }

VESK_EXPORT bool vesk_finder_execute_action(const char*, const char* const*, std::size_t, char*, std::size_t) {
  return false;
}

// One function under both names: a plug-in may free with either family's.
VESK_EXPORT void vesk_finder_free_string(char* string) __attribute__((alias("vesk_nautilus_free_string")));

}  // extern "C"
