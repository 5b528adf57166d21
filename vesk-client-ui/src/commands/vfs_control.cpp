#include "vesk-client-ui/commands/vfs_control.hpp"

#include <array>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "vesk-vfs/ipc.hpp"

namespace vesk_client_ui::commands {

namespace {

using vesk_core::ipc::VfsOp;

struct VfsWord {
  std::string_view word;
  VfsOp op;
};
constexpr std::array<VfsWord, 5> kVfsWords{{
    {"pin", VfsOp::Pin},
    {"unpin", VfsOp::Unpin},
    {"hydrate", VfsOp::Hydrate},
    {"dehydrate", VfsOp::Dehydrate},
    {"prune", VfsOp::Prune},
}};

}  // namespace

std::optional<VfsOp> vfs_op_for_word(std::string_view word) {
  for (const auto& w : kVfsWords)
    if (w.word == word) return w.op;
  return std::nullopt;
}

vesk_client::runtime::Task<CommandResult<vesk_core::ipc::VfsControlResponse>> cmd_vfs_control(
    std::string op, std::vector<std::string> paths) {
  const auto code = vfs_op_for_word(op);
  if (!code) co_return std::unexpected(fmt::format("Unknown VFS command: {}", op));
  std::vector<std::filesystem::path> targets(paths.begin(), paths.end());
  // Named before the co_await: g++ 12 destroys temporaries built inside the
  // expression twice. The reply-kind check ("Unexpected IPC response") is the
  // pipe client's.
  std::optional<std::string> default_pipe;
  vesk_vfs::ipc::IpcSettings settings;  // the product's deadlines
  auto answered =
      co_await vesk_vfs::ipc::vfs_control(std::move(default_pipe), *code, std::move(targets), std::move(settings));
  co_return command_result(std::move(answered));
}

}  // namespace vesk_client_ui::commands
