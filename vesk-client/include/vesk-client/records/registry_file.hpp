#pragma once
// Reading and changing `mounted-workspaces.json` (the record and its text are
// in registry.hpp). Registration runs under mounted-workspaces.json.lock.

#include <filesystem>
#include <vector>
#include <string>

#include "vesk-client/records/registry.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::records {

// The comparison key of a workspace folder, by Windows path-text rules:
// "/" becomes "\", the "\\?\" and "\\?\UNC\" prefixes are removed, repeated
// and trailing separators collapse (a bare drive keeps its "\"), and letter
// case, "." and ".." stay. "C:/Work/Game/" and "C:\Work\\Game" both give
// "C:\Work\Game".
std::string normalize_workspace_path(const std::filesystem::path& path);

// The strict read: no file -> the empty registry (version 1); unreadable ->
// Io; not parsable -> moved aside and Serialization "Corrupt
// mounted-workspaces.json quarantined at {Some(..)|None}: {reader}";
// schema_version above 1 -> UnsupportedFormatVersion, file untouched.
vesk_core::CoreResult<MountedRegistry> read_mounted_registry(const std::filesystem::path& registry_path);

// Body for with_locked_json_file: appends `root` (as given) unless an entry
// already has `root_key`; the file is not rewritten when it is listed.
vesk_core::CoreResult<void> locked_register_mounted_workspace(const std::filesystem::path& registry_path,
                                                              const std::filesystem::path& root,
                                                              const std::string& root_key);

// mounted-workspaces.json in `config_dir`, changed under its lock with the
// standard 5 s wait.
vesk_core::CoreResult<void> register_mounted_workspace(const std::filesystem::path& config_dir,
                                                       const std::filesystem::path& root);

// The same over the client configuration folder.
vesk_core::CoreResult<void> register_mounted_workspace(const std::filesystem::path& root);

// The registered roots that still hold a workspace, in file order. Never
// fails: a file that cannot be read gives the warning "Failed loading
// mounted-workspaces.json" (fields path, error) and no roots. The file is
// not changed (a corrupt one is set aside by the read).
std::vector<std::filesystem::path> load_mounted_registry(const std::filesystem::path& config_dir);
// The same over the client configuration folder.
std::vector<std::filesystem::path> load_mounted_registry();

}  // namespace vesk_client::records
