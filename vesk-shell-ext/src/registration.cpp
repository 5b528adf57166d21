/*
 * Writes and removes the per-user registry keys through which Windows finds the context menu and
 * overlay handlers. The dll_ functions are the entry points: they look up the module's own path
 * where needed, call register_shell_extension or unregister_shell_extension, and tell the shell
 * after a success. Registration notes each key in a list before writing it, so that a failure can
 * be undone by deleting what is on the list.
 */
#include "vesk-shell-ext/registration.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "oslayer/registry.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf16.hpp"
#include "vesk-core/shell_registration.hpp"
#include "vesk-shell-ext/com_server.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace vesk_shell_ext::registration {

using namespace abi;
namespace layout = vesk_core::shell_registration;
namespace reg = oslayer::registry;

namespace {

// Bounds the search for the terminator in dll_install.
constexpr std::size_t kMaxCommandLineUnits = 32'768;

std::string class_key(std::string_view clsid) { return fmt::format("{}{}", layout::kClsidKeyPrefix, clsid); }
std::string identifier_key(std::string_view identifier) {
  return fmt::format("{}\\{}", layout::kOverlayIdentifiersKey, identifier);
}

// Windows forms ("C:\x", "\\server\x") count as absolute, as does a native one.
bool is_absolute_path(std::string_view path) {
  // "C:file" lacks the separator, so it goes on to the last test, which refuses it as relative to
  // the drive's current folder.
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    const char d = path[0];
    return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
  }
  if (path.starts_with("\\\\")) return true;
  return std::filesystem::path(path).is_absolute();
}

// Passes the result through unchanged. The shell is told to refresh its associations after S_OK,
// and a failed run does not disturb it.
HRESULT notify_after(HRESULT result) {
  if (result == S_OK)
    shell_api::SHChangeNotify(shell_api::SHCNE_ASSOCCHANGED, shell_api::SHCNF_IDLIST, nullptr, nullptr);
  return result;
}

}  // namespace

// Writes one string value under the current user and creates the key if it is missing. Without a
// name, the key's default value is set.
HRESULT reg_set_string(std::string_view key_path, std::optional<std::string_view> name, std::string_view text) {
  reg::Key key;
  const reg::Status created = reg::create_key(reg::Key::current_user(), key_path, key);
  if (created != reg::status::kSuccess) return hresult_from_win32(created);
  const reg::Status set = reg::set_value(key, name.value_or(""), reg::kRegSz, reg::sz_data(text));
  // Closed before the result of the write is looked at, so both outcomes release the key. The
  // write's status is the one that gets returned.
  static_cast<void>(reg::close_key(key));
  return set == reg::status::kSuccess ? S_OK : hresult_from_win32(set);
}

HRESULT reg_delete_tree(std::string_view key_path) {
  const reg::Status s = reg::delete_tree(reg::Key::current_user(), key_path);
  // A key that is already gone counts as deleted, so unregistering twice or undoing a key that was
  // not yet written succeeds.
  if (s == reg::status::kSuccess || s == ERROR_FILE_NOT_FOUND || s == ERROR_PATH_NOT_FOUND) return S_OK;
  return hresult_from_win32(s);
}

// Writes the class key with its name, then the server subkey with the DLL path and threading
// model. It stops at the first failure and leaves the undoing to the caller.
HRESULT register_inproc_server(std::string_view dll_path, std::string_view clsid, std::string_view friendly_name,
                               std::vector<std::string>& created) {
  const std::string key = class_key(clsid);
  // Listed before the write, so a key that was created but got no value is also undone. The server
  // subkey needs no entry, because it goes with the tree.
  created.push_back(key);
  if (HRESULT r = reg_set_string(key, std::nullopt, friendly_name); r != S_OK) return r;
  const std::string server = fmt::format("{}\\{}", key, layout::kInprocServerSubkey);
  if (HRESULT r = reg_set_string(server, std::nullopt, dll_path); r != S_OK) return r;
  return reg_set_string(server, layout::kThreadingModelValue, layout::kThreadingModel);
}

HRESULT register_shell_extension(std::string_view dll_path, bool essential) {
  // Refused before any key is touched: a relative path would later be resolved from whatever
  // folder the loading process happens to be in.
  if (oslayer::text::trim_unicode_space(dll_path).empty() || !is_absolute_path(dll_path)) return E_INVALIDARG;
  std::vector<std::string> created;
  // Wrapped in a lambda so that each early return still reaches the undo step below.
  const HRESULT result = [&]() -> HRESULT {
    if (HRESULT r = register_inproc_server(dll_path, layout::kContextMenuClsid, layout::kContextMenuDescription,
                                           created);
        r != S_OK)
      return r;
    for (std::string_view handler : layout::kContextMenuHandlerKeys) {
      created.emplace_back(handler);
      if (HRESULT r = reg_set_string(handler, std::nullopt, layout::kContextMenuClsid); r != S_OK) return r;
    }
    for (std::size_t i = 0; i < layout::kOverlays.size(); ++i) {
      const auto& row = layout::kOverlays[i];
      // An essential install also removes the rows beyond the count, which an earlier full install
      // may have left. Failures here are ignored and do not spoil the registration.
      if (essential && i >= layout::kEssentialOverlayCount) {
        static_cast<void>(reg_delete_tree(identifier_key(row.identifier)));
        static_cast<void>(reg_delete_tree(class_key(row.clsid)));
        continue;
      }
      // Trimmed for the display name alone. The identifier key below keeps surrounding spaces,
      // which matter because the shell sorts overlay handlers by key name.
      const std::string_view name = oslayer::text::trim_unicode_space(row.identifier);
      if (HRESULT r = register_inproc_server(dll_path, row.clsid, name, created); r != S_OK) return r;
      const std::string key = identifier_key(row.identifier);
      created.push_back(key);
      if (HRESULT r = reg_set_string(key, std::nullopt, row.clsid); r != S_OK) return r;
    }
    return S_OK;
  }();
  if (result != S_OK) {
    // Keys that were there before are removed too: a half registration is
    // worse than none.
    for (auto it = created.rbegin(); it != created.rend(); ++it) static_cast<void>(reg_delete_tree(*it));
  }
  return result;
}

// Goes on after a failure so that as much as possible is removed, and reports the first error.
// References to a class are removed before the class key.
HRESULT unregister_shell_extension() {
  HRESULT first = S_OK;
  const auto remove = [&](const std::string& key) {
    const HRESULT r = reg_delete_tree(key);
    if (first == S_OK && r != S_OK) first = r;
  };
  for (std::string_view handler : layout::kContextMenuHandlerKeys) remove(std::string(handler));
  remove(class_key(layout::kContextMenuClsid));
  for (const auto& row : layout::kOverlays) {
    remove(identifier_key(row.identifier));
    remove(class_key(row.clsid));
  }
  return first;
}

// Registers the full set of overlays; the reduced set is reached through dll_install.
HRESULT dll_register_server() {
  const auto path = com_server::module_file_path();
  if (!path) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
  return notify_after(register_shell_extension(*path, false));
}

HRESULT dll_unregister_server() { return notify_after(unregister_shell_extension()); }

HRESULT dll_install(BOOL install, LPCWSTR command_line) {
  std::size_t units = 0;
  if (command_line != nullptr)
    while (units < kMaxCommandLineUnits && command_line[units] != 0) ++units;
  std::string options = command_line == nullptr ? std::string() : oslayer::utf16::from_units({command_line, units});
  // Removal needs neither the options nor the module path, so it still works when that path cannot
  // be found.
  if (install == kFalse) return dll_unregister_server();
  const auto path = com_server::module_file_path();
  if (!path) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
  for (char& c : options) c = oslayer::text::ascii_lower(c);
  // The text was lowered first, so "/Essential" is recognised as well. A null command line gives
  // empty options and thus the full set.
  const bool essential = options.find("essential") != std::string::npos;
  return notify_after(register_shell_extension(*path, essential));
}

}  // namespace vesk_shell_ext::registration
