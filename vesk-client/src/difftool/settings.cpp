/*
 * Decides which diff or merge program to run and reads and writes the file that configures it.
 * find_tool_binary is the entry point for launches: it takes the settings from
 * resolve_diff_tool_config, then turns the program text into the path of an existing file.
 * Settings come from an environment variable, from the first usable settings file, or from a
 * search for an installed Mirvex, in that order. Sources are not combined, so the one that wins
 * supplies the whole configuration.
 */
#include "vesk-client/difftool/settings.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::difftool {

namespace {

using records::DiffToolConfig;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;

constexpr std::string_view kMirvexExe = "mirvex.exe";

bool is_blank(std::string_view s) { return oslayer::text::trim_unicode_space(s).empty(); }

bool names_regular_file(const std::filesystem::path& path) {
  const auto st = oslayer::file::status(path);
  return st && st->is_regular();
}

// The settings of one file source, or nothing when the file is missing,
// unreadable, not UTF-8, invalid, or names no program.
std::optional<DiffToolConfig> read_settings_file(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  auto config = parse_diff_tool_toml(text);
  // A file that parses but names no program is passed over, so the next source gets its turn.
  if (!config || is_blank(config->binary)) return std::nullopt;
  return std::move(*config);
}

// The roaming "Vesk" folder where Mirvex's setup step records itself.
std::filesystem::path roaming_vesk_dir() {
  const auto roaming = oslayer::env::roaming_app_data();
  // With no usable roaming folder, the client's own config folder takes its place.
  if (roaming.empty() || roaming == ".") return token_protection::client_config_dir() / "Vesk";
  return roaming / "Vesk";
}

}  // namespace

CoreResult<DiffToolConfig> parse_diff_tool_toml(std::string_view text) {
  auto envelope = records::DiffToolTomlEnvelope::deserialize_toml(text);
  if (!envelope) {
    return fail(CoreError::invalid_argument(fmt::format("Invalid diff-tool TOML: {}", envelope.error().message())));
  }
  return std::move(envelope->diff_tool);
}

CoreResult<std::string> render_diff_tool_toml(const DiffToolConfig& config) { return config.to_toml_document(); }

CoreResult<std::filesystem::path> save_diff_tool_config(const DiffToolConfig& config) {
  // Rendered before the file is touched, so settings that cannot be written as TOML leave the
  // saved ones as they were. The atomic write keeps a reader from seeing half a file.
  const std::string text = VESK_TRY(render_diff_tool_toml(config));
  auto path = token_protection::client_config_dir() / kDiffToolFileName;
  VESK_TRY(vesk_core::fs_atomic::write_file_atomic(path, text, false));
  return path;
}

// Folders on PATH win over the usual install places. Those are tried in the order they are added:
// beside this program, in a sibling folder, in the user's local folders, then under Program Files.
std::optional<std::filesystem::path> find_executable() {
  for (const auto& folder : oslayer::env::path_folders()) {
    if (auto candidate = folder / kMirvexExe; names_regular_file(candidate)) return candidate;
  }
  std::vector<std::filesystem::path> candidates;
  if (auto exe_dir = oslayer::env::current_exe_dir(); exe_dir && !exe_dir->empty()) {
    candidates.push_back(*exe_dir / kMirvexExe);
    // A root folder can be its own parent, so it is ruled out. For a program in C:\Apps\Vesk the
    // candidate is C:\Apps\Mirvex\mirvex.exe.
    if (exe_dir->has_parent_path() && exe_dir->parent_path() != *exe_dir) {
      candidates.push_back(exe_dir->parent_path() / "Mirvex" / kMirvexExe);
    }
  }
  if (const auto local = oslayer::env::local_app_data(); !local.empty()) {
    candidates.push_back(local / "Programs" / "Mirvex" / kMirvexExe);
    candidates.push_back(local / "Mirvex" / kMirvexExe);
  }
  for (std::string_view variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    if (auto value = oslayer::env::unicode_variable(variable); value && !value->empty()) {
      candidates.push_back(std::filesystem::path(*value) / "Mirvex" / kMirvexExe);
    }
  }
  // Unset variables added no candidate above, and a folder that happens to have the right name
  // does not match.
  for (auto& candidate : candidates) {
    if (names_regular_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_tool_binary(std::string_view text) {
  const std::string trimmed(oslayer::text::trim_unicode_space(text));
  if (trimmed.empty()) return std::nullopt;
  const std::filesystem::path as_path(trimmed);
  // Text with a separator is a path and is not searched for on PATH: "tools/x.exe" is taken
  // relative to the current folder, and if it is not a regular file the result is nothing.
  if (as_path.is_absolute() || trimmed.find_first_of("/\\") != std::string::npos) {
    if (names_regular_file(as_path)) return as_path;
    return std::nullopt;
  }
  for (const auto& folder : oslayer::env::path_folders()) {
    // The name is tried as written first, then with the endings, before moving to the next folder.
    // An earlier folder therefore wins even if a later one holds the exact name.
    for (std::string_view suffix : {"", ".exe", ".cmd", ".bat"}) {
      auto candidate = folder / (trimmed + std::string(suffix));
      if (names_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

DiffToolConfig resolve_diff_tool_config() {
  if (auto value = oslayer::env::unicode_variable(kMirvexBinVariable)) {
    const auto trimmed = oslayer::text::trim_unicode_space(*value);
    if (!trimmed.empty()) {
      // The variable sets the program alone; the other fields keep the defaults of DiffToolConfig.
      DiffToolConfig config;
      config.binary = std::string(trimmed);
      return config;
    }
  }
  const auto config_dir = token_protection::client_config_dir();
  // The client's own settings file comes before the integration files, so a saved choice is not
  // overridden by what Mirvex's setup recorded.
  for (const auto& path : {config_dir / kDiffToolFileName, config_dir / kMirvexIntegrationFileName,
                           roaming_vesk_dir() / kMirvexIntegrationFileName}) {
    if (auto config = read_settings_file(path)) return std::move(*config);
  }
  DiffToolConfig config;
  if (auto found = find_executable()) config.binary = found->string();
  return config;
}

// Two failures are told apart: no program is configured or detected, or one is named but its file
// cannot be found. On success the path is an existing regular file, while config.binary keeps the
// text as configured.
CoreResult<ResolvedDiffTool> find_tool_binary() {
  DiffToolConfig config = resolve_diff_tool_config();
  const std::string trimmed(oslayer::text::trim_unicode_space(config.binary));
  if (trimmed.empty()) return fail(CoreError::not_found(std::string(kMirvexNotDetected)));
  auto path = resolve_tool_binary(trimmed);
  if (!path) return fail(CoreError::not_found(fmt::format("Configured diff/merge tool binary not found at `{}`", trimmed)));
  return ResolvedDiffTool{std::move(config), std::move(*path)};
}

}  // namespace vesk_client::difftool
