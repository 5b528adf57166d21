#pragma once
// The per-user updater record "updater-state.json" in the client
// configuration folder, and the environment switches that turn the automatic
// update check off.

#include <filesystem>
#include <string_view>

#include "vesk-client/records/updater_records.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

inline constexpr std::string_view kUpdaterStateFile = "updater-state.json";

std::filesystem::path updater_state_path();

// Never fails: a missing, unreadable or unparsable file gives the defaults.
records::UpdaterState load_updater_state();

// InvalidArgument "Failed encoding updater state: {}" for a text that is not
// UTF-8; otherwise the error of the atomic write.
[[nodiscard]] vesk_core::CoreResult<void> save_updater_state(const records::UpdaterState& state);

// Sets `last_failed_install_version` to the normalised version (none when
// that is empty), saves, and returns the record saved.
[[nodiscard]] vesk_core::CoreResult<records::UpdaterState> record_failed_install(std::string_view version);

// True when the variable is valid Unicode whose value, trimmed and
// lower-cased, is "1", "true" or "yes".
bool env_flag(std::string_view name);

// VESK_DISABLE_AUTO_UPDATE or VESK_UPDATE_REEXEC.
bool auto_update_disabled();

// Both texts without their leading 'v'/'V' characters, then byte-equal.
bool same_release_version(std::string_view a, std::string_view b);

}  // namespace vesk_client::updater
