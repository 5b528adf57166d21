#pragma once
// The one-click tool choices of the preferences. Applying one replaces
// diff-tool.toml with that tool's complete settings.

#include <optional>
#include <string_view>
#include <vector>

#include "vesk-client/records/difftool_config.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::difftool {

struct DiffToolPreset {
  records::DiffToolConfig config;  // config.name is the preset's name
};

// mirvex, p4merge, vscode, bcomp, kdiff3, in this order. Mirvex's binary is
// where find_executable finds it at this call, else the bare "mirvex".
std::vector<DiffToolPreset> diff_tool_presets();

// Saves the named preset (trimmed, ASCII case ignored) as diff-tool.toml, its
// binary replaced by a non-blank `binary_override` (trimmed), and returns the
// settings saved. An unknown name fails with InvalidArgument and writes
// nothing.
[[nodiscard]] vesk_core::CoreResult<records::DiffToolConfig> diff_tool_preset(
    std::string_view name, std::optional<std::string_view> binary_override = std::nullopt);

}  // namespace vesk_client::difftool
