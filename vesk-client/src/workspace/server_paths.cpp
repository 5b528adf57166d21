#include "vesk-client/workspace/server_paths.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/path.hpp"
#include "vesk-oplog/backup.hpp"

namespace vesk_client::workspace {

namespace {

using vesk_core::error::CoreError;
using vesk_core::fail;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string repo_path_form(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string out;
  out.reserve(path.size() + 1);
  out.push_back('/');
  out.append(path);
  return out;
}

std::string_view trim_repo_path(std::string_view server_path) {
  std::string_view s = oslayer::text::trim_unicode_space(server_path);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

CoreResult<std::string> server_rel_path(std::string_view server_path) {
  const std::string_view rel = trim_repo_path(server_path);
  if (rel.empty()) return std::string();
  const auto refused = [&] { return CoreError::invalid_path(fmt::format("Refused server path '{}'", server_path)); };
  auto normal = vesk_core::path::validate_repo_path(rel);
  // The normal form folds "\", "//" and "." away; a path that needed folding
  // was not meant for this workspace, so it is refused instead.
  if (!normal || std::string_view(*normal).substr(1) != rel) return fail(refused());
  const std::string_view first = rel.substr(0, rel.find('/'));
  if (equals_ignoring_ascii_case(first, kMetadataDirName))
    return fail(CoreError::invalid_path(fmt::format("Server path '{}' names the workspace metadata folder", server_path)));
  return std::string(rel);
}

CoreResult<std::filesystem::path> server_path_target(const std::filesystem::path& root, std::string_view rel,
                                                     LastName last) {
  using vesk_oplog::backup::LinkRule;
  return vesk_oplog::backup::resolve_workspace_path(root, rel,
                                                    last == LastName::Followed ? LinkRule::Refuse : LinkRule::RefuseAbove);
}

}  // namespace vesk_client::workspace
