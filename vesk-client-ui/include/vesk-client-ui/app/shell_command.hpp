#pragma once
// The program's `shell` mode: one subcommand run and printed, nothing of the
// window started.

#include <ostream>

#include "vesk-client-ui/app/command_line.hpp"

namespace vesk_client_ui::app {

// Runs the subcommand and prints its text or JSON on `out`, or the error
// line on `err`; the exit code: kExitOk, or kExitFailure when the install
// failed. A stream that cannot be written to is not a failure.
[[nodiscard]] int run_shell_command(const ShellCommand& command, bool json, std::ostream& out, std::ostream& err);

}  // namespace vesk_client_ui::app
