#include "vesk-client/updater/state.hpp"

#include <string>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/updater/feed.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::updater {

namespace {

using records::UpdaterState;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;

std::string_view strip_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

const char* invalid_field(const UpdaterState& state) {
  const auto bad = [](const std::optional<std::string>& s) { return s && !oslayer::utf8::is_valid(*s); };
  if (bad(state.skipped_version)) return "skipped_version";
  if (bad(state.cached_latest_version)) return "cached_latest_version";
  if (bad(state.last_failed_install_version)) return "last_failed_install_version";
  return nullptr;
}

}  // namespace

bool same_release_version(std::string_view a, std::string_view b) { return strip_v(a) == strip_v(b); }

std::filesystem::path updater_state_path() { return token_protection::client_config_dir() / kUpdaterStateFile; }

UpdaterState load_updater_state() {
  auto file = oslayer::file::File::open(updater_state_path(), oslayer::file::OpenMode::ReadOnly);
  if (!file) return {};
  auto bytes = file->read_to_end();
  if (!bytes) return {};
  auto state = UpdaterState::deserialize_json(*bytes);
  if (!state) return {};
  return std::move(*state);
}

CoreResult<void> save_updater_state(const UpdaterState& state) {
  if (const char* field = invalid_field(state)) {
    return vesk_core::fail(CoreError::invalid_argument(
        fmt::format("Failed encoding updater state: {} is not valid UTF-8", field)));
  }
  return vesk_core::fs_atomic::write_file_atomic(updater_state_path(), state.serialize_json(), false);
}

CoreResult<UpdaterState> record_failed_install(std::string_view version) {
  UpdaterState state = load_updater_state();
  const std::string_view normalized = normalize_release_version(version);
  state.last_failed_install_version =
      normalized.empty() ? std::nullopt : std::optional<std::string>(std::string(normalized));
  VESK_TRY(save_updater_state(state));
  return state;
}

bool env_flag(std::string_view name) {
  const auto value = oslayer::env::unicode_variable(name);
  if (!value) return false;
  std::string v(oslayer::text::trim_unicode_space(*value));
  for (char& c : v) c = oslayer::text::ascii_lower(c);
  return v == "1" || v == "true" || v == "yes";
}

bool auto_update_disabled() { return env_flag("VESK_DISABLE_AUTO_UPDATE") || env_flag("VESK_UPDATE_REEXEC"); }

}  // namespace vesk_client::updater
