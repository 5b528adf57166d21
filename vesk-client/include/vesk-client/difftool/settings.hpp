#pragma once
// Which external diff and merge tool the client starts: the effective
// settings (MIRVEX_BIN, then diff-tool.toml, then the two
// mirvex-integration.toml files, then Mirvex found on the machine, then the
// built-in settings), and the executable a configured program text denotes.
// Everything is read again at each call, so a changed file or PATH counts at
// the next launch.
//
//   auto tool = vesk_client::difftool::find_tool_binary();
//   if (tool) start(tool->resolved_path, tool->config.merge_args, ...);

#include <filesystem>
#include <optional>
#include <string_view>

#include "vesk-client/records/difftool_config.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::difftool {

inline constexpr std::string_view kDiffToolFileName = "diff-tool.toml";
inline constexpr std::string_view kMirvexIntegrationFileName = "mirvex-integration.toml";
inline constexpr std::string_view kMirvexBinVariable = "MIRVEX_BIN";
inline constexpr std::string_view kMirvexNotDetected =
    "Mirvex not detected. Run `mirvex --setup-vesk` or configure the binary path in Vesk Settings (or set "
    "MIRVEX_BIN).";

// What the launchers start: the effective settings and the executable found
// for their `binary`.
struct ResolvedDiffTool {
  records::DiffToolConfig config;
  std::filesystem::path resolved_path;
};

// The effective settings; never fails (unreadable, invalid or blank-binary
// files are passed over).
records::DiffToolConfig resolve_diff_tool_config();

// The effective settings and their executable. NotFound with
// kMirvexNotDetected when no program is configured, or "Configured diff/merge
// tool binary not found at `{}`" naming the trimmed text.
[[nodiscard]] vesk_core::CoreResult<ResolvedDiffTool> find_tool_binary();

// Where Mirvex is installed: "mirvex.exe" in each PATH folder, then beside
// the running program, in "Mirvex" beside its folder, in the local
// application-data "Programs/Mirvex" and "Mirvex", in "Mirvex" of
// ProgramFiles and of ProgramFiles(x86). The first regular file wins.
std::optional<std::filesystem::path> find_executable();

// The executable a configured text denotes. A text naming a path (absolute,
// or holding "/" or "\") is taken when it is a regular file and never
// searched; a bare name is looked up only in the PATH folders, as is, then
// with ".exe", ".cmd" and ".bat", and never in the current folder, which can
// lie inside a workspace whose files come from the repository.
std::optional<std::filesystem::path> resolve_tool_binary(std::string_view text);

// The settings of a diff-tool.toml text; InvalidArgument "Invalid diff-tool
// TOML: {}" with the reader's message.
[[nodiscard]] vesk_core::CoreResult<records::DiffToolConfig> parse_diff_tool_toml(std::string_view text);

// The file's whole text, header line included.
[[nodiscard]] vesk_core::CoreResult<std::string> render_diff_tool_toml(const records::DiffToolConfig& config);

// Writes diff-tool.toml in the client configuration folder atomically; the
// path written. On failure the previous file stays as it was.
[[nodiscard]] vesk_core::CoreResult<std::filesystem::path> save_diff_tool_config(
    const records::DiffToolConfig& config);

}  // namespace vesk_client::difftool
