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
  CLI::Option* dialog_option = cli.add_option("--dialog", dialog, kDialogHelp)
                                   ->type_name("DIALOG")
                                   ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // One value per occurrence: "--target a b" leaves b a stray argument.
  cli.add_option("--target", parsed.target, kTargetHelp)->type_name("TARGET")->allow_extra_args(false);

  CLI::App* help = cli.add_subcommand("help", kHelpAbout);
  std::vector<std::string> help_path;
  help->add_option("COMMAND", help_path, "The subcommand whose help to print");

  try {
    cli.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::ParseError& e) {
    const int code = cli.exit(e, out, err);
    return std::unexpected(code == 0 ? kExitOk : kExitUsage);
  }

  if (help->parsed()) {
    const CLI::App* shown = &cli;
    std::string usage_name = cli.get_name();
    for (const std::string& name : help_path) {
      const CLI::App* next = nullptr;
      for (const CLI::App* sub : shown->get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name && sub != help) next = sub;
      if (next == nullptr) {
        err << fmt::format("ERROR: {}: unrecognized subcommand '{}'\n", usage_name, name)
            << help_of(*shown, usage_name);
        return std::unexpected(kExitUsage);
      }
      shown = next;
      usage_name += " " + name;
    }
    out << help_of(*shown, usage_name);
    return std::unexpected(kExitOk);
  }
  if (dialog_option->count() > 0) parsed.dialog = std::move(dialog);
  return parsed;
}

}  // namespace vesk_client_ui::app
