#include "vesk-client/workspace/server_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "oslayer/text.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/case_fold.hpp"
#include "vesk-core/path.hpp"
#include "vesk-oplog/backup.hpp"

namespace vesk_client::workspace {

namespace {

using vesk_core::error::CoreError;
using vesk_core::fail;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// "vesk~N" or "veHHHH~N" (H a hex digit), with any extension: the short
// names Windows makes for ".vesk", by its prefix or, once several names
// share that, by a hash.
bool is_metadata_short_name(std::string_view folded) {
  const std::string_view base = folded.substr(0, folded.find('.'));
  const std::size_t tilde = base.find('~');
  if (base.size() > 8 || tilde == std::string_view::npos || tilde + 1 == base.size()) return false;
  for (const char c : base.substr(tilde + 1))
    if (!is_digit(c)) return false;
  const std::string_view stem = base.substr(0, tilde);
  return stem == "vesk" || (stem.size() == 6 && stem.starts_with("ve") && std::ranges::all_of(stem.substr(2), is_hex));
}

// Whether any segment of `rel` opens the metadata folder.
bool has_metadata_segment(std::string_view rel) {
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (names_metadata_dir(rel.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

CoreError names_metadata_error(std::string_view shown) {
  return CoreError::invalid_path(fmt::format("Server path '{}' names the workspace metadata folder", shown));
}

}  // namespace

bool names_metadata_dir(std::string_view segment) {
  // Windows drops trailing dots and spaces from a name before it opens it.
  while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) segment.remove_suffix(1);
  const std::optional<std::string> folded = vesk_core::case_fold::fold(segment);
  // A name that is not UTF-8 is refused as a path before it gets here.
  if (!folded) return false;
  return *folded == kMetadataDirName || is_metadata_short_name(*folded);
}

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
  if (has_metadata_segment(rel)) return fail(names_metadata_error(server_path));
  return std::string(rel);
}

CoreResult<std::filesystem::path> server_path_target(const std::filesystem::path& root, std::string_view rel,
                                                     LastName last) {
  using vesk_oplog::backup::LinkRule;
  // Callers that checked the path with server_rel_path are refused there;
  // this covers those that hold a path from elsewhere.
  if (has_metadata_segment(rel)) return fail(names_metadata_error(rel));
  return vesk_oplog::backup::resolve_workspace_path(root, rel,
                                                    last == LastName::Followed ? LinkRule::Refuse : LinkRule::RefuseAbove);
}

}  // namespace vesk_client::workspace
