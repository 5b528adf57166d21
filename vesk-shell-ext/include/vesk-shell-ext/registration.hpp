#pragma once
// The extension's own registration for the current user: the same registry
// layout the desktop client installs (vesk-core's shell_registration), but
// written all or nothing: a failed registration removes the keys it
// recorded, the last first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-shell-ext/abi.hpp"

namespace vesk_shell_ext::registration {

// Creates or opens HKCU\{key_path} and sets one REG_SZ value (none: the
// default value).
[[nodiscard]] abi::HRESULT reg_set_string(std::string_view key_path, std::optional<std::string_view> name,
                                          std::string_view text);
// Deletes the key and everything below it; a missing key is no failure.
[[nodiscard]] abi::HRESULT reg_delete_tree(std::string_view key_path);
// The class key's default value, InprocServer32 and ThreadingModel; the
// class key is recorded in `created` before anything is written.
[[nodiscard]] abi::HRESULT register_inproc_server(std::string_view dll_path, std::string_view clsid,
                                                  std::string_view friendly_name, std::vector<std::string>& created);

[[nodiscard]] abi::HRESULT register_shell_extension(std::string_view dll_path, bool essential);
// Every deletion is attempted; the first failure is the result.
[[nodiscard]] abi::HRESULT unregister_shell_extension();

[[nodiscard]] abi::HRESULT dll_register_server();
[[nodiscard]] abi::HRESULT dll_unregister_server();
[[nodiscard]] abi::HRESULT dll_install(abi::BOOL install, abi::LPCWSTR command_line);

}  // namespace vesk_shell_ext::registration
