#pragma once
// A tool's argument list from a settings template and the values of one
// launch, and the side files the launchers write for the tool.
//
// A placeholder is a key of the value map ("$LEFT", "$MERGED", ...), not a
// grammar: an item equal to a key becomes its value, and keys inside a longer
// item are replaced in place. An empty value removes its argument, and a
// "--option" followed by an empty placeholder goes with it.

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::difftool {

using ToolValues = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kMergeTempDirName = "vesk-mirvex";

// The final arguments. For Mirvex, "--ast" goes first when a structural diff
// is wanted, and "--label-left", "--label-right", "--label-base" follow with
// their values when the map has them non-empty; neither is ever duplicated.
std::vector<std::string> build_tool_command(std::span<const std::string> template_args, const ToolValues& values,
                                            bool is_mirvex, bool structural);

// "{label}-{last component}" ("/" and "\" both separate), with "file.bin"
// when the path has no last component.
std::string tool_side_file_name(std::string_view repo_path, std::string_view label);

// A new folder "vesk-mirvex/{32 hex}" in the temporary folder; Io on failure.
[[nodiscard]] vesk_core::CoreResult<std::filesystem::path> merge_temp_dir();

}  // namespace vesk_client::difftool
