/*
 * Turns the program's arguments into a GuiCli, or into an exit code when the caller should stop
 * instead of opening the window. The options are bound to local variables and to the result before
 * parsing, and the parser writes through those references. Afterwards the outcomes are checked in
 * a fixed order: parse errors, then help, then the shell subcommands, then the dialog name. Help
 * and error text goes to the two streams passed in.
 */
#include "vesk-client-ui/app/command_line.hpp"

#include <CLI/CLI.hpp>

#include <fmt/format.h>

namespace vesk_client_ui::app {

namespace {

constexpr const char* kDialogHelp =
    "Open a focused context dialog (`commit`, `lock`, `update`, `shelve`, `branch`, `switch`, `props`, `log`, "
    "`graph`, `repo-browser`, `resolve`, `blame`, `info`, `checkout`, `undo`)";
constexpr const char* kTargetHelp = "Target filesystem path(s) or `vesk://` URL passed from OS Shell context menu";
constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr const char* kFormatHelp = "Emit JSON output for `shell` subcommands";
constexpr const char* kShellAbout = "Manage OS Explorer / Finder / Nautilus shell extension integration";
constexpr const char* kInstallAbout =
    "Extract embedded shell extension and register per-user HKCU COM handlers (no UAC needed)";
constexpr const char* kRestartHelp = "Restart Windows Explorer immediately after registering overlays & context menu";
constexpr const char* kEssentialHelp =
    "Register only the top 5 priority Explorer icon overlay slots (conserves 15-slot Windows limit)";
constexpr const char* kUninstallAbout = "Remove per-user shell extension registry keys and DLL";
constexpr const char* kStatusAbout = "Inspect shell extension registration status";

// --format is global: each level of the shell words declares it again, so it
// may stand anywhere, while the window's options stay before them.
void add_format_option(CLI::App& app, std::string& format) {
  // default_str changes only the default shown in the help and does not assign to format. Each
  // level is bound to the same string, so the value lands in one place wherever the option stands.
  app.add_option("--format", format, kFormatHelp)->type_name("FORMAT")->default_str(std::string(kDefaultFormat));
}

// The help of `app` itself: App::help hands over to a parsed subcommand,
// which after "help" is the help subcommand.
std::string help_of(const CLI::App& app, const std::string& usage_name) {
  return app.get_formatter()->make_help(&app, usage_name, CLI::AppFormatMode::Normal);
}

}  // namespace

std::expected<GuiCli, int> parse_command_line(std::span<const char* const> args, std::ostream& out,
                                              std::ostream& err) {
  CLI::App cli{std::string(kProgramAbout), std::string(kProgramName)};
  cli.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kProgramVersion));
  // An error shows the whole usage, not only a pointer to --help.
  cli.failure_message(CLI::FailureMessage::help);

  std::string dialog;
  GuiCli parsed;
  // The Throw policy makes a repeated option an error: "--dialog commit --dialog lock" is refused
  // instead of one value silently winning.
  CLI::Option* dialog_option = cli.add_option("--dialog", dialog, kDialogHelp)
                                   ->type_name("DIALOG")
                                   ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // One value per occurrence: "--target a b" leaves b a stray argument.
  cli.add_option("--target", parsed.target, kTargetHelp)->type_name("TARGET")->allow_extra_args(false);

  add_format_option(cli, parsed.format);

  CLI::App* shell = cli.add_subcommand("shell", kShellAbout);
  // Zero is allowed so that a bare "shell" gets through the parser and is answered further down
  // with the shell help.
  shell->require_subcommand(0, 1);
  add_format_option(*shell, parsed.format);
  // Both flag sets are bound before it is known which subcommand was given; only the set of the
  // parsed one is copied into the command.
  ShellCommand::Install install_flags;
  ShellCommand::Uninstall uninstall_flags;
  CLI::App* install = shell->add_subcommand("install", kInstallAbout);
  add_format_option(*install, parsed.format);
  install->add_flag("--restart-explorer", install_flags.restart_explorer, kRestartHelp);
  install->add_flag("--essential-overlays", install_flags.essential_overlays, kEssentialHelp);
  CLI::App* uninstall = shell->add_subcommand("uninstall", kUninstallAbout);
  add_format_option(*uninstall, parsed.format);
  uninstall->add_flag("--restart-explorer", uninstall_flags.restart_explorer);
  CLI::App* status = shell->add_subcommand("status", kStatusAbout);
  add_format_option(*status, parsed.format);

  CLI::App* help = cli.add_subcommand("help", kHelpAbout);
  std::vector<std::string> help_path;
  help->add_option("COMMAND", help_path, "The subcommand whose help to print");

  try {
    // The first argument is taken as the program name and skipped, so args must include it.
    cli.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here as exceptions, with code 0, and become kExitOk. Other
    // parser codes are folded into kExitUsage.
    const int code = cli.exit(e, out, err);
    return std::unexpected(code == 0 ? kExitOk : kExitUsage);
  }

  // Must be checked before the shell branch: "help shell install" marks install as parsed too, and
  // in the other order it would return an install command instead of printing help.
  if (help->parsed()) {
    // "help shell install" parses as help followed by the shell words
    // themselves: those name the help to print then.
    if (help_path.empty()) {
      for (const CLI::App* at = &cli;;) {
        const CLI::App* next = nullptr;
        // Without a filter, get_subcommands lists only the parsed ones. For "help shell install"
        // the walk goes from the root to shell, then to install, and help_path becomes "shell",
        // "install".
        for (const CLI::App* sub : at->get_subcommands())
          if (sub != help) next = sub;
        if (next == nullptr) break;
        help_path.push_back(next->get_name());
        at = next;
      }
    }
    const CLI::App* shown = &cli;
    std::string usage_name = cli.get_name();
    for (const std::string& name : help_path) {
      const CLI::App* next = nullptr;
      // The overload with a filter covers declared subcommands, parsed or not, which a name in
      // help_path need not be. Each name is looked up beneath the previous one.
      for (const CLI::App* sub : shown->get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name && sub != help) next = sub;
      if (next == nullptr) {
        err << fmt::format("ERROR: {}: unrecognized subcommand '{}'\n", usage_name, name)
            << help_of(*shown, usage_name);
        return std::unexpected(kExitUsage);
      }
      shown = next;
      // Grows with each step, so the help for "shell install" shows the full command and an error
      // names the level at which the lookup failed.
      usage_name += " " + name;
    }
    out << help_of(*shown, usage_name);
    return std::unexpected(kExitOk);
  }
  if (shell->parsed()) {
    if (install->parsed()) {
      parsed.command = ShellCommand{install_flags};
    } else if (uninstall->parsed()) {
      parsed.command = ShellCommand{uninstall_flags};
    } else if (status->parsed()) {
      parsed.command = ShellCommand{ShellCommand::Status{}};
    } else {
      // Reached when "shell" was given without a subcommand: its help goes to the error stream and
      // the exit code signals wrong usage.
      err << help_of(*shell, cli.get_name() + " shell");
      return std::unexpected(kExitUsage);
    }
  }
  // The count tells an option that was given from one left out. The name is passed on as typed,
  // without a check against the dialogs listed in the help.
  if (dialog_option->count() > 0) parsed.dialog = std::move(dialog);
  return parsed;
}

}  // namespace vesk_client_ui::app
