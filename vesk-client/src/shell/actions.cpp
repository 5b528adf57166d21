#include "vesk-client/shell/actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/process.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/shell/powershell.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_client::shell {

namespace {

namespace fs = std::filesystem;
using Kind = oslayer::file::FileStatus::Kind;

std::string text_of(const fs::path& p) { return vesk_core::codec::utf8::to_lossy(p.native()); }

Kind kind_of(const fs::path& p) {
  auto st = oslayer::file::status(p);
  return st ? st->kind : Kind::None;
}

ActionResult start(std::string_view program, const std::vector<std::string>& args, std::string_view failure) {
  if (auto r = oslayer::process::launch_detached(fs::path(program), args); !r) {
    return std::unexpected(fmt::format(fmt::runtime(failure), r.error().text));
  }
  return {};
}

}  // namespace

bool is_headless() {
  if (oslayer::env::is_headless()) return true;
  const auto args = oslayer::env::command_line_args();
  return std::find(args.begin(), args.end(), "--headless") != args.end();
}

std::optional<fs::path> pick_file_dialog(std::string_view title, const std::optional<fs::path>& initial_dir,
                                         const std::vector<oslayer::dialogs::FileFilter>& filters) {
  if (is_headless()) return std::nullopt;
  auto files = oslayer::dialogs::pick_files(title, initial_dir, filters, false);
  if (files.empty()) return std::nullopt;
  return files.front();
}

std::optional<fs::path> pick_folder_dialog(std::string_view title, const std::optional<fs::path>& initial_dir) {
  if (is_headless()) return std::nullopt;
  return oslayer::dialogs::pick_folder(title, initial_dir);
}

ActionResult open_terminal(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("Directory path is empty"));
  fs::path folder = dir;
  if (kind_of(folder) == Kind::Regular && folder.has_parent_path()) folder = folder.parent_path();
  if (kind_of(folder) != Kind::Directory) {
    return std::unexpected(fmt::format("Directory does not exist: {}", text_of(folder)));
  }
  const std::string folder_text = text_of(folder);
  if (oslayer::process::launch_detached("wt.exe", std::vector<std::string>{"-d", folder_text})) return {};
  return start("powershell.exe",
               {"-NoExit", "-Command", fmt::format("Set-Location -LiteralPath '{}'", quote_powershell_literal(folder_text))},
               "Failed to open terminal: {}");
}

ActionResult open_url(std::string_view url) {
  const std::string_view text = oslayer::text::trim_unicode_space(url);
  if (!text.starts_with("https://") && !text.starts_with("http://")) {
    return std::unexpected(std::string("Only http:// or https:// URLs are allowed"));
  }
  const std::string valid = vesk_core::codec::utf8::to_lossy(text);
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::uint32_t cp = oslayer::utf8::next(valid, pos);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0x22) {
      return std::unexpected(std::string("URL contains invalid control or quote characters"));
    }
  }
  const std::int32_t code = oslayer::process::shell_open(text);
  if (code <= 32) return std::unexpected(fmt::format("Failed to open URL (ShellExecuteW={})", code));
  return {};
}

ActionResult open_in_explorer(const fs::path& path) {
  if (path.empty()) return std::unexpected(std::string("Path is empty"));
  const Kind kind = kind_of(path);
  if (kind == Kind::None) return std::unexpected(fmt::format("Path does not exist: {}", text_of(path)));
  const std::string arg = kind == Kind::Directory ? text_of(path) : fmt::format("/select,{}", text_of(path));
  return start("explorer", {arg}, "Failed to open Explorer: {}");
}

}  // namespace vesk_client::shell
