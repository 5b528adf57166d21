#pragma once
// Registering the Explorer shell extension for the current user: its COM
// classes, the context-menu handler entries and the icon-overlay
// identifiers, all below HKEY_CURRENT_USER (no elevation). Synchronous.

#include <optional>
#include <string>
#include <string_view>

#include "oslayer/result.hpp"

namespace vesk_client::shell {

// Nothing, or the text of the first registry call that failed.
using RegistryResult = oslayer::Result<void, std::string>;

// Creates (or opens) the key and writes the REG_SZ value; `name` none is the
// default value. "RegCreateKeyExW failed for HKCU\{}: {}" or
// "RegSetValueExW failed for HKCU\{}: {}" with the status in decimal.
RegistryResult set_registry_string(std::string_view key_path, std::optional<std::string_view> name,
                                   std::string_view data);
// Deletes the key and everything below it; every failure is ignored.
void delete_registry_tree(std::string_view key_path);
// The class key's default value, its InprocServer32 library path and
// threading model, in this order; stops at the first failure.
RegistryResult register_com_class(std::string_view library_path, std::string_view clsid,
                                  std::string_view description);
// The context-menu class and handler keys, then every overlay in index
// order; with `essential_only` the optional overlays' keys are removed
// instead. Writes before a failure stay; running it again overwrites all.
RegistryResult install_shell_integration(std::string_view library_path, bool essential_only);
// Removes every key of the registration; never fails.
void uninstall_shell_integration();
// True when the key (relative to HKCU) can be opened for reading.
bool shell_integration_installed(std::string_view key_path);

// The overlay identifier key of overlay `index`.
std::string overlay_identifier_key(std::size_t index);
// How many of the nine overlay identifier keys exist.
std::size_t installed_overlay_count();

}  // namespace vesk_client::shell
