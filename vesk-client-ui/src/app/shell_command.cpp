/*
 * Runs one shell action and reports it as a single text plus an exit code. run_shell_command
 * visits the command's action variant with RunShellAction, whose overload for the held alternative
 * calls the shell function and formats its result. The text goes to the streams the caller passes
 * in, and json reaches the formatters of the success output.
 */
#include "vesk-client-ui/app/shell_command.hpp"

#include <string>
#include <variant>

#include "vesk-client-ui/shell/shell_actions.hpp"
#include "vesk-client-ui/shell/shell_status.hpp"

namespace vesk_client_ui::app {

namespace {

// Flushed at once: the process may end right after.
void write_flushed(std::ostream& stream, const std::string& text) {
  stream << text;
  stream.flush();
}

struct RunShellAction {
  bool json;
  std::ostream& out;
  std::ostream& err;

  // Only this overload can return kExitFailure. The error line takes no account of json and goes
  // to err, so out stays empty on failure.
  int operator()(const ShellCommand::Install& install) const {
    auto done = shell::shell_install(install.restart_explorer, install.essential_overlays);
    if (!done) {
      write_flushed(err, shell::shell_error_line(done.error()));
      return kExitFailure;
    }
    write_flushed(out, shell::shell_action_output(*done, json));
    return kExitOk;
  }
  int operator()(const ShellCommand::Uninstall& uninstall) const {
    write_flushed(out, shell::shell_action_output(shell::shell_uninstall(uninstall.restart_explorer), json));
    return kExitOk;
  }
  int operator()(const ShellCommand::Status&) const {
    write_flushed(out, shell::shell_status_output(shell::shell_status(), json));
    return kExitOk;
  }
};

}  // namespace

int run_shell_command(const ShellCommand& command, bool json, std::ostream& out, std::ostream& err) {
  return std::visit(RunShellAction{json, out, err}, command.action);
}

}  // namespace vesk_client_ui::app
