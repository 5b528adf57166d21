// vesk-client: the desktop client's program entry. It reads the command
// line and either runs one `shell` subcommand, or reads the shell's targets
// file, applies the start-up guards, builds the application state and hands
// it with the window options to the runner.
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/command_line.hpp"
#include "vesk-client-ui/app/guards.hpp"
#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client-ui/app/shell_command.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/studio/prefs.hpp"
#include "welmo-platform/win32/event_loop.hpp"
#include "welmo/app_entry.hpp"

namespace {

namespace app = vesk_client_ui::app;

// A failure of the runner, or one that escaped the program.
constexpr std::string_view kUiErrorText = "Vesk Client UI error: {}";

int start(std::span<const char* const> args) {
  // A closed output pipe fails the write instead of ending the process.
  oslayer::env::ignore_broken_pipe();
  if (args.size() > 1) oslayer::env::attach_parent_console();

  auto cli = app::parse_command_line(args, std::cout, std::cerr);
  if (!cli) return cli.error();
  // The shell words run alone: no targets file, no window, no lock.
  if (cli->command) return app::run_shell_command(*cli->command, cli->json(), std::cout, std::cerr);

  std::vector<std::string> targets = app::launch_targets(std::move(cli->target));
  const std::optional<std::string> first_target =
      targets.empty() ? std::nullopt : std::optional<std::string>(targets.front());
  std::optional<std::string> workspace_root = app::resolve_initial_workspace(first_target);

  const app::WindowMode mode = app::window_mode(cli->dialog);
  // Focused dialogs and starts that carry targets always open a window of
  // their own.
  const bool enforce = !cli->dialog && targets.empty();
  if (!app::ensure_single_instance(app::kApplicationId, mode.title, enforce)) return app::kExitOk;

  app::LaunchOptions launch = app::make_launch_options(std::move(targets), cli->dialog, std::move(workspace_root));

  const std::filesystem::path memory_dir = app::ui_memory_dir();
  (void)oslayer::dirs::create_dir_all(memory_dir);
  welmo::run_options::WindowOptions options =
      app::client_window_options(mode, vesk_welmo_common::studio::load_ui_prefs(), memory_dir / mode.memory_file,
                                 app::window_icon(vesk_welmo_common::icons::window_icon_bytes()));

  auto client = app::ClientApp::make(std::move(launch));
  if (!client) {
    std::cerr << fmt::format("Failed to initialize Vesk Client UI: {}\n", client.error());
    return app::kExitFailure;
  }
  if (auto run = welmo::app_entry::run_app(std::move(options), std::move(*client)); !run) {
    std::cerr << fmt::format(kUiErrorText, run.error()) << '\n';
    return app::kExitFailure;
  }
  return app::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  return welmo_platform::win32::event_loop::run_program(
      [&] { return start(args); }, [](std::string_view what) { return fmt::format(kUiErrorText, what); });
}
