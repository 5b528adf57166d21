/*
 * Opens one workspace file in an external diff tool, with its base revision on the left and the
 * working copy on the right. The tool and the workspace are checked before anything is fetched;
 * then the base content goes to a temporary file and the argument list is built from the two paths
 * and their labels. The tool is started without waiting for it, and the caller gets back a record
 * of what was launched.
 */
#include "vesk-client/difftool/diff_launch.hpp"

#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/process.hpp"
#include "vesk-client/difftool/base_content.hpp"
#include "vesk-client/difftool/command.hpp"
#include "vesk-client/difftool/settings.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/store.hpp"

namespace vesk_client::difftool {

using vesk_core::CoreResult;
using vesk_core::error::CoreError;
namespace fs = std::filesystem;

runtime::Task<CoreResult<DiffToolLaunch>> launch_diff_tool(fs::path root, fs::path file, bool structural,
                                                           transport::Transport* transport) {
  using Fail = std::unexpected<CoreError>;
  auto tool = find_tool_binary();
  if (!tool) co_return Fail(std::move(tool).error());
  const records::DiffToolConfig& config = tool->config;

  auto opened = workspace::open_workspace_store(root);
  if (!opened) co_return Fail(std::move(opened).error());
  const workspace::WorkspaceStore store = std::move(*opened);
  auto rel = workspace::local_to_repo_path(root, file.string());
  if (!rel) co_return Fail(std::move(rel).error());
  const std::string path = std::move(*rel);
  const fs::path working = workspace::workspace_abs_path(root, path);
  // Checked before the fetch, so a missing file or a folder costs no server request and leaves no
  // temporary folder.
  if (const auto st = oslayer::file::status(working); !st || !st->is_regular()) {
    co_return Fail(CoreError::not_found(fmt::format("Local file not found: {}", working.string())));
  }

  // A base the server cannot supply shows as an empty left side.
  auto base = co_await fetch_file_range(store, path, transport ? *transport : transport::Transport::process());
  if (!base) co_return Fail(std::move(base).error());
  auto dir = merge_temp_dir();
  if (!dir) co_return Fail(std::move(dir).error());
  const fs::path left = *dir / tool_side_file_name(path, fmt::format("r{}", base->base_rev));
  {
    // The block ends the file object's life before the tool is started on the same path.
    auto side = oslayer::file::File::open(left, oslayer::file::OpenMode::CreateAlways);
    if (!side) co_return Fail(CoreError::from_io(std::move(side).error()));
    if (auto written = side->write_all(base->content); !written) {
      co_return Fail(CoreError::from_io(std::move(written).error()));
    }
  }

  const ToolValues values = {
      {"$LEFT", left.string()},
      {"$RIGHT", working.string()},
      {"$LABEL_LEFT", fmt::format("BASE (r{}) — {}", base->base_rev, path)},
      {"$LABEL_RIGHT", fmt::format("Working Copy — {}", path)},
  };
  DiffToolLaunch launch;
  launch.tool = config.name;
  launch.binary = tool->resolved_path.string();
  launch.args = build_tool_command(config.diff_args, values, config.is_mirvex(), structural);
  launch.left = left.string();
  launch.right = working.string();
  launch.ast = structural;
  // Nothing waits for the tool here, so the temporary folder stays: removing it now could take the
  // left file away before the tool reads it.
  if (auto started = oslayer::process::launch_detached(tool->resolved_path, launch.args); !started) {
    co_return Fail(CoreError::network(
        fmt::format("Failed launching diff tool `{}`: {}", launch.binary, started.error().text)));
  }
  co_return launch;
}

}  // namespace vesk_client::difftool
