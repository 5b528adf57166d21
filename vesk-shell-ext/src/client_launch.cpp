#include "vesk-shell-ext/client_launch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <limits>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/process.hpp"
#include "vesk-shell-ext/com_server.hpp"

namespace vesk_shell_ext::client_launch {
namespace {

std::atomic<std::uint64_t> targets_file_counter{1};

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

bool file_is_there(const std::filesystem::path& p) {
  auto st = oslayer::file::status(p);
  return st.has_value() && st->exists();
}

}  // namespace

std::filesystem::path find_client_exe() {
  const std::filesystem::path library(com_server::module_file_path().value_or(""));
  // Without our own path there is no folder of ours to look in: never the
  // current folder, which anyone may have filled.
  if (!library.empty()) {
    auto beside = library.parent_path() / kClientExeName;
    if (library.has_parent_path() && file_is_there(beside)) return beside;
  }
  if (auto data = oslayer::env::local_app_data(); !data.empty()) {
    auto installed = data / "Vesk" / "bin" / kClientExeName;
    if (file_is_there(installed)) return installed;
  }
  return std::filesystem::path(kClientExeName);
}

CommandLine plan_command_line(std::string_view dialog_cmd, std::span<const std::string> paths) {
  CommandLine out;
  out.args.push_back(fmt::format("--dialog={}", dialog_cmd));
  const std::size_t base = saturating_add(dialog_cmd.size(), 32);
  std::size_t estimate = 0;
  for (const auto& p : paths) estimate = saturating_add(estimate, saturating_add(p.size(), 12));
  out.needs_targets_file = saturating_add(base, estimate) > kCommandLineBudget;
  std::size_t total = base;
  for (const auto& p : paths) {
    std::string arg = fmt::format("--target={}", p);
    const std::size_t next = saturating_add(total, saturating_add(arg.size(), 2));
    if (next > kCommandLineBudget) break;
    total = next;
    out.args.push_back(std::move(arg));
  }
  return out;
}

std::expected<std::filesystem::path, std::string> targets_folder() {
  const auto dir = oslayer::env::temp_dir() / fmt::format("vesk-targets-{}", ::geteuid());
  if (auto r = oslayer::dirs::ensure_private_dir(dir, "targets folder"); !r) return std::unexpected(r.error().text);
  return dir;
}

std::expected<std::filesystem::path, std::string> write_targets_file(std::span<const std::string> paths) {
  auto dir = targets_folder();
  if (!dir) return std::unexpected(dir.error());
  const std::uint64_t n = targets_file_counter.fetch_add(1);
  const auto path = *dir / fmt::format("vesk-targets-{}-{}.txt", ::getpid(), n);
  std::string content;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) content += '\n';
    content += paths[i];
  }
  // A stale file or a planted link goes; the exclusive create never follows one.
  static_cast<void>(oslayer::file::remove_file(path));
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::CreateNew);
  if (!file) return std::unexpected(file.error().text);
  auto written = file->write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  if (!written) {
    static_cast<void>(oslayer::file::remove_file(path));
    return std::unexpected(written.error().text);
  }
  return path;
}

std::expected<void, std::string> launch_client(std::string_view dialog_cmd, std::span<const std::string> paths) {
  const auto program = find_client_exe();
  CommandLine command = plan_command_line(dialog_cmd, paths);
  oslayer::process::LaunchOptions options;
  std::optional<std::filesystem::path> targets;
  if (command.needs_targets_file) {
    // A selection cut silently would run the dialog on the wrong files.
    auto file = write_targets_file(paths);
    if (!file) return std::unexpected(fmt::format("Failed to write the Vesk targets file: {}", file.error()));
    targets = *file;
    options.env.emplace_back(kTargetsFileVariable, targets->string());
  } else {
    // A name inherited from the host must not hand the client someone else's list.
    options.env_remove.emplace_back(kTargetsFileVariable);
  }
  auto started = oslayer::process::launch_detached(program, command.args, options);
  if (!started) {
    if (targets) static_cast<void>(oslayer::file::remove_file(*targets));
    return std::unexpected(fmt::format("Failed to launch Vesk client '{}': {}", program.string(), started.error().text));
  }
  return {};
}

}  // namespace vesk_shell_ext::client_launch
