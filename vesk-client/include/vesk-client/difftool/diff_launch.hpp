#pragma once
// A working file opened in the external diff tool against its content at the
// workspace's base revision. The tool is started detached and outlives the
// call; its side file stays in place for it.

#include <filesystem>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::difftool {

struct DiffToolLaunch {
  std::string tool;    // the settings' name
  std::string binary;  // the executable started
  std::vector<std::string> args;
  std::string left;   // the base side file
  std::string right;  // the working file
  bool ast = false;   // a structural diff was asked for
};

// `file` is the working file's local path. NotFound "Local file not found:
// {}" when it is not a regular file (checked before any folder is made); a
// base the server cannot supply gives an empty side file. The launch fails
// with Network "Failed launching diff tool `{}`: {}".
[[nodiscard]] runtime::Task<vesk_core::CoreResult<DiffToolLaunch>> launch_diff_tool(
    std::filesystem::path root, std::filesystem::path file, bool structural,
    transport::Transport* transport = nullptr);

}  // namespace vesk_client::difftool
