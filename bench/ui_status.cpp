// The workspace status command as a refresh runs it: no server, no agent.
//   bench-ui_status --prepare DIR   makes DIR a workspace that tracks every
//       file and folder of it (outside .git) as clean, unless it already is
//       one tracking as many entries
//   bench-ui_status --run DIR       one cmd_workspace_status of the
//       workspace, as the client's periodic refresh asks it (no server part);
//       prints "changes: N"
// The agent pipe named in VESK_AGENT_IPC is expected to have no listener.

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "status_tree.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;

int run_once(const fs::path& dir) {
  vesk_client::runtime::Runtime runtime(4);
  auto view = runtime.block_on(vesk_client_ui::commands::cmd_workspace_status(runtime, dir.string(), false));
  if (!view) {
    fmt::print(stderr, "status: {}\n", view.error());
    return 1;
  }
  fmt::print("changes: {}\n", view->changes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--prepare") == 0) return status_bench::prepare_workspace(argv[2]) ? 0 : 1;
  if (argc >= 3 && std::strcmp(argv[1], "--run") == 0) return run_once(argv[2]);
  fmt::print(stderr, "usage: bench-ui_status --prepare DIR | --run DIR\n");
  return 2;
}
