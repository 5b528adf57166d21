/*
 * Holds the built-in settings for known diff and merge tools and stores a chosen one as the user's
 * configuration. Each preset pairs a program with argument templates whose placeholders are filled
 * in at launch. diff_tool_preset looks a name up in a freshly built list, applies an optional
 * program path, saves the result and returns it.
 */
#include "vesk-client/difftool/presets.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client/difftool/settings.hpp"

namespace vesk_client::difftool {

namespace {

using records::DiffToolConfig;

DiffToolPreset make(std::string name, std::string binary, std::vector<std::string> diff_args,
                    std::vector<std::string> merge_args, std::vector<std::string> changeset_args,
                    bool trust_exit_code) {
  DiffToolConfig config;
  config.name = std::move(name);
  config.binary = std::move(binary);
  config.diff_args = std::move(diff_args);
  config.merge_args = std::move(merge_args);
  config.changeset_args = std::move(changeset_args);
  config.trust_exit_code = trust_exit_code;
  return DiffToolPreset{std::move(config)};
}

}  // namespace

std::vector<DiffToolPreset> diff_tool_presets() {
  const auto mirvex = find_executable();
  std::vector<DiffToolPreset> presets;
  // The full path is stored when Mirvex is found now; otherwise the bare name is left to be
  // searched for at launch.
  presets.push_back(make("mirvex", mirvex ? mirvex->string() : "mirvex", records::default_mirvex_diff_args(),
                         records::default_mirvex_merge_args(), records::default_mirvex_changeset_args(), true));
  // P4Merge's exit code says nothing about a save: its result is judged by the file.
  presets.push_back(make("p4merge", "p4merge", {"$LEFT", "$RIGHT"}, {"$BASE", "$LOCAL", "$REMOTE", "$MERGED"}, {},
                         false));
  // Without --wait the launcher returns at once, and its exit code would arrive before the merge
  // was done.
  presets.push_back(make("vscode", "code", {"--wait", "--diff", "$LEFT", "$RIGHT"},
                         {"--wait", "--merge", "$LOCAL", "$REMOTE", "$BASE", "$MERGED"}, {}, true));
  presets.push_back(make("bcomp", "BComp", {"$LEFT", "$RIGHT"}, {"$LOCAL", "$REMOTE", "$BASE", "$MERGED"}, {}, true));
  // The inputs follow the order this tool expects, and -o names the file the merge is written to.
  presets.push_back(
      make("kdiff3", "kdiff3", {"$LEFT", "$RIGHT"}, {"$BASE", "$LOCAL", "$REMOTE", "-o", "$MERGED"}, {}, true));
  return presets;
}

vesk_core::CoreResult<DiffToolConfig> diff_tool_preset(std::string_view name,
                                                       std::optional<std::string_view> binary_override) {
  const auto wanted = oslayer::text::trim_unicode_space(name);
  auto presets = diff_tool_presets();
  for (auto& preset : presets) {
    // Case and surrounding white space do not matter: " VSCode " finds "vscode".
    if (!oslayer::text::eq_ignore_ascii_case(preset.config.name, wanted)) continue;
    DiffToolConfig config = std::move(preset.config);
    if (binary_override) {
      // A blank override keeps the preset's own program.
      if (const auto trimmed = oslayer::text::trim_unicode_space(*binary_override); !trimmed.empty()) {
        config.binary = std::string(trimmed);
      }
    }
    // A failed save is returned as the error, so a returned config has been stored.
    VESK_TRY(save_diff_tool_config(config));
    return config;
  }
  return vesk_core::fail(vesk_core::error::CoreError::invalid_argument(
      fmt::format("Unknown diff tool preset '{}' (expected mirvex|p4merge|vscode|bcomp|kdiff3)", name)));
}

}  // namespace vesk_client::difftool
