#pragma once
// The client program's command line, as the parser shows it:
//
//   vesk-client [--dialog DIALOG] [--target TARGET]... [--format FORMAT] [help [COMMAND]...]
//   vesk-client shell install [--restart-explorer] [--essential-overlays]
//   vesk-client shell uninstall [--restart-explorer]
//   vesk-client shell status
//
// --dialog at most once, any text; --target once per value, repeatable;
// --format (default "human") before or after the shell words, where
// exactly "json" makes the shell subcommands print JSON; `shell` without
// one of its subcommands prints its help on the error stream and is an
// invalid line; the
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
#include <variant>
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

inline constexpr std::string_view kDefaultFormat = "human";

// One of the `shell` subcommands.
struct ShellCommand {
  struct Install {
    bool restart_explorer = false;
    bool essential_overlays = false;
    friend bool operator==(const Install&, const Install&) = default;
  };
  struct Uninstall {
    bool restart_explorer = false;
    friend bool operator==(const Uninstall&, const Uninstall&) = default;
  };
  struct Status {
    friend bool operator==(const Status&, const Status&) = default;
  };
  std::variant<Install, Uninstall, Status> action;
  friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

struct GuiCli {
  std::optional<std::string> dialog;  // the focused dialog; none: the full client
  std::vector<std::string> target;    // in command-line order
  std::string format{kDefaultFormat};  // of the shell subcommands' output
  std::optional<ShellCommand> command;  // the shell subcommand; none: a window

  // Exactly "json", case and all.
  [[nodiscard]] bool json() const { return format == "json"; }
};

// `args` with the program name first. The parsed line, or the exit code the
// process ends with after what the parser printed: 0 for help and version,
// kExitUsage for an invalid line.
[[nodiscard]] std::expected<GuiCli, int> parse_command_line(std::span<const char* const> args, std::ostream& out,
                                                            std::ostream& err);

}  // namespace vesk_client_ui::app
