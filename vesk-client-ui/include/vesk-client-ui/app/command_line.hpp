#pragma once
// The client program's command line, as the parser shows it:
//
//   vesk-client [--dialog DIALOG] [--target TARGET]... [help [COMMAND]...]
//
// --dialog at most once, any text; --target once per value, repeatable; the
// parser's own -h/--help, -V/--version ("vesk-client 1.0.0") and the help
// subcommand print to the output stream. Anything else (an undeclared
// option such as --headless, a stray word, a missing or repeated value) is
// an error: the parser's message and the usage go to the error stream.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_client_ui::app {

inline constexpr std::string_view kProgramName = "vesk-client";
inline constexpr std::string_view kProgramVersion = "1.0.0";
inline constexpr std::string_view kProgramAbout =
    "Vesk Client Desktop UI, Asset Comparator, Context Dialogs & Shell Extension Installer";

// Exit codes of the start-up.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct GuiCli {
  std::optional<std::string> dialog;  // the focused dialog; none: the full client
  std::vector<std::string> target;    // in command-line order
};

// `args` with the program name first. The parsed line, or the exit code the
// process ends with after what the parser printed: 0 for help and version,
// kExitUsage for an invalid line.
[[nodiscard]] std::expected<GuiCli, int> parse_command_line(std::span<const char* const> args, std::ostream& out,
                                                            std::ostream& err);

}  // namespace vesk_client_ui::app
