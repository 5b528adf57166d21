// The library's exported entry points, and nothing else: each one catches at
// the boundary and hands the work to the extension's code.

#include <cstdlib>

#include "vesk-shell-ext/abi.hpp"
#include "vesk-shell-ext/c_strings.hpp"
#include "vesk-shell-ext/com_server.hpp"
#include "vesk-shell-ext/file_manager.hpp"
#include "vesk-shell-ext/registration.hpp"
#include "vesk-shell-ext/vesk_shell.h"

// Keeps a symbol visible to the dynamic loader even when the library is built with hidden
// visibility as its default.
#define VESK_EXPORT __attribute__((visibility("default")))

namespace abi = vesk_shell_ext::abi;
namespace com = vesk_shell_ext::com_server;
namespace registration = vesk_shell_ext::registration;
namespace file_manager = vesk_shell_ext::file_manager;

namespace {

// Runs body and passes its HRESULT through unchanged; any exception becomes E_FAIL. Callers reach
// these functions through a C interface and cannot handle a C++ exception, and one escaping this
// noexcept function would end the host process.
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

// Has its own catch because it returns a BOOL, where E_FAIL would merely be another nonzero value.
VESK_EXPORT abi::BOOL DllMain(abi::HINSTANCE instance, abi::DWORD reason, void* reserved) {
  try {
    return com::dll_main(instance, reason, reserved);
  } catch (...) {
    // Returning false on process attach would make the loader reject the library, so an exception
    // still reports success.
    return abi::kTrue;
  }
}

VESK_EXPORT abi::HRESULT DllGetClassObject(const abi::CLSID* clsid, const abi::IID* riid, void** ppv) {
  // Capturing by reference is fine here because com_boundary runs the lambda before it returns.
  return com_boundary([&] { return com::dll_get_class_object(clsid, riid, ppv); });
}

VESK_EXPORT abi::HRESULT DllCanUnloadNow() {
  // An exception gives E_FAIL, which is not S_OK, so the host does not take it as leave to unload.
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

// The file-manager families; their bodies catch every failure themselves.
VESK_EXPORT char* vesk_nautilus_emblem_for_path(const char* path) {
  // Both families share one implementation and differ here only in the Family value.
  return file_manager::mark_for_path(file_manager::Family::Nautilus, path);
}

VESK_EXPORT bool vesk_nautilus_execute_action(const char* action_id, const char* const* paths, std::size_t path_count,
                                              char* error_buf, std::size_t error_buf_len) {
  return file_manager::execute_action(file_manager::Family::Nautilus, action_id, paths, path_count, error_buf,
                                      error_buf_len);
}

// Strings returned by this library come back here so that they are released by the library's own
// code and not by the host's allocator. The alias at the end of the file refers to this function
// by its unmangled name, so it must stay defined in this file with C linkage, and a rename must
// change both.
VESK_EXPORT void vesk_nautilus_free_string(char* string_ptr) { vesk_shell_ext::c_strings::free_c_string(string_ptr); }

VESK_EXPORT char* vesk_finder_badge_id_for_path(const char* path) {
  return file_manager::mark_for_path(file_manager::Family::Finder, path);
}

VESK_EXPORT char* vesk_finder_badge_label(std::uint32_t state, const char* locale) {
  // Takes no Family, since a label depends on the state and locale alone.
  return file_manager::badge_label(state, locale);
}

VESK_EXPORT bool vesk_finder_execute_action(const char* action_id, const char* const* paths, std::size_t path_count,
                                            char* error_buf, std::size_t error_buf_len) {
  return file_manager::execute_action(file_manager::Family::Finder, action_id, paths, path_count, error_buf,
                                      error_buf_len);
}

// One function under both names: a plug-in may free with either family's.
VESK_EXPORT void vesk_finder_free_string(char* string_ptr) __attribute__((alias("vesk_nautilus_free_string")));

}  // extern "C"
