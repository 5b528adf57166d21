/*
 * Turns text that names a file into a path, with the workspace root as the base.
 * normalize_target_path trims its text and takes a single leading slash as the root, unless the
 * text already begins with the root's own path. join_plain_path trims nothing and builds the path
 * as a string, with the separators of the style it is given, so one style's rules can be applied
 * on any platform.
 */
#include "vesk-client-ui/commands/paths.hpp"

#include <algorithm>
#include <string>

#include "oslayer/text.hpp"
#include "vesk-client/workspace/paths.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:" of a drive path, "\\server\share" of a share path, else nothing.
std::string_view windows_prefix(std::string_view root) {
  if (root.size() >= 2 && is_ascii_letter(root[0]) && root[1] == ':') return root.substr(0, 2);
  if (!root.starts_with("\\\\")) return {};
  // For "\\srv\art\x" the scan stops at 5, steps over the separator, stops at 9 and returns
  // "\\srv\art".
  std::size_t end = 2;
  for (int names = 0; names < 2; ++names) {
    while (end < root.size() && !is_separator(root[end])) ++end;
    if (names == 0 && end < root.size()) ++end;
  }
  return root.substr(0, end);
}

}  // namespace

fs::path normalize_target_path(const fs::path& root, std::string_view target) {
  const std::string_view t = oslayer::text::trim_unicode_space(target);
  if (t.empty() || t == "/") return root;
  // Tested before the single-slash case, which would otherwise take a share path as relative to
  // the root.
  if (t.starts_with("\\\\") || t.starts_with("//") || (t.size() >= 2 && is_ascii_letter(t[0]) && t[1] == ':'))
    return fs::path(std::string(t));
  if (t.front() == '/' || t.front() == '\\') {
    if (ws::path_begins_with(t, root.native())) return fs::path(std::string(t));
    return ws::workspace_abs_path(root, t.substr(1));
  }
  if (ws::is_absolute_path_text(t)) return fs::path(std::string(t));
  return ws::workspace_abs_path(root, t);
}

fs::path join_plain_path(const fs::path& root, std::string_view text, PathStyle style) {
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string rel(text);
  // Runs before the tests below, so "/x" is also seen as "\x".
  if (style == PathStyle::Windows) std::ranges::replace(rel, '/', '\\');
  if (ws::is_absolute_path_text(rel)) return fs::path(std::move(rel));
  // "\x" keeps only the drive or share of the root, as Windows joins it.
  if (style == PathStyle::Windows && !rel.empty() && rel.front() == '\\')
    return fs::path(std::string(windows_prefix(root.native())) + rel);
  std::string out = root.native();
  // A root that already ends in the separator gets no second one, and an empty root leaves the
  // text relative.
  if (!out.empty() && out.back() != sep) out += sep;
  return fs::path(out + rel);
}

}  // namespace vesk_client_ui::commands
