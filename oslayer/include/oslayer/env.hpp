#pragma once
// The process's place in the system: known folders, the user, the process id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace oslayer::env {

// The per-user local application-data folder: $XDG_DATA_HOME, else
// $HOME/.local/share, else "." (empty variables count as unset). Not created.
std::filesystem::path local_app_data();

// USERNAME, else USER; nullopt when neither is set (or both are empty).
std::optional<std::string> current_user_name();

std::uint32_t process_id();

// The variable's value, nullopt when unset.
std::optional<std::string> variable(const char* name);

}  // namespace oslayer::env
