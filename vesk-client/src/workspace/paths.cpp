#include "vesk-client/workspace/paths.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "vesk-core/path.hpp"

namespace vesk_client::workspace {

namespace {

namespace fs = std::filesystem;
using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
constexpr std::string_view kVerbatim = "\\\\?\\";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_win_sep(char c) { return c == '\\' || c == '/'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// A path split into what component-wise comparison needs. Windows-form texts
// (a drive letter or a "\\" share prefix) keep their prefix as one component
// and split on both separators; native paths split on '/'.
struct PathParts {
  bool windows = false;
  std::string prefix;  // "C:" or "\\server\share"; empty for native paths
  bool rooted = false;
  std::vector<std::string> names;

  bool has_parent() const { return !names.empty() && (rooted || !prefix.empty() || names.size() > 1); }
  bool is_absolute() const { return windows ? (rooted && !prefix.empty()) : rooted; }

  std::string text() const {
    const char sep = windows ? '\\' : '/';
    std::string out = prefix;
    if (rooted) out += sep;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += sep;
      out += names[i];
    }
    if (out.empty()) out = ".";
    return out;
  }
};

bool is_windows_form(std::string_view s) {
  if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') return true;
  return s.size() >= 2 && s[0] == '\\' && s[1] == '\\';
}

void split_names(std::string_view s, bool windows, std::vector<std::string>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    const bool sep = i == s.size() || s[i] == '/' || (windows && s[i] == '\\');
    if (!sep) continue;
    if (i > start) out.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
}

PathParts parse(std::string_view s) {
  PathParts p;
  p.windows = is_windows_form(s);
  if (!p.windows) {
    p.rooted = !s.empty() && s[0] == '/';
    split_names(s, false, p.names);
    return p;
  }
  if (s[0] == '\\') {
    // "\\server\share\rest": the server and share form the prefix.
    std::vector<std::string> all;
    split_names(s, true, all);
    p.prefix = "\\\\";
    if (!all.empty()) p.prefix += all[0];
    if (all.size() > 1) p.prefix += "\\" + all[1];
    p.rooted = true;
    for (std::size_t i = 2; i < all.size(); ++i) p.names.push_back(std::move(all[i]));
    return p;
  }
  p.prefix = std::string(s.substr(0, 2));
  p.rooted = s.size() > 2 && is_win_sep(s[2]);
  split_names(s.substr(2), true, p.names);
  return p;
}

// Drops "." and lets ".." remove the last kept name; a ".." with nothing left
// to remove (or only the root or the prefix) is dropped.
PathParts fold(PathParts p) {
  std::vector<std::string> kept;
  for (auto& name : p.names) {
    if (name == ".") continue;
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(name));
  }
  p.names = std::move(kept);
  return p;
}

bool metadata_readable(const fs::path& p) { return oslayer::attributes::get_attributes(p, true).has_value(); }

CoreResult<std::string> make_absolute(std::string_view local) {
  const std::string text = strip_verbatim_prefix(fs::path(std::string(local))).native();
  if (parse(text).is_absolute() || std::string_view(local).starts_with(kVerbatim)) return std::string(local);
  auto cwd = oslayer::dirs::current_dir();
  if (!cwd) return fail(CoreError::from_io(std::move(cwd.error())));
  return (*cwd / std::string(local)).native();
}

// True when `root`'s components begin `path`, compared by `same`.
template <class Same>
bool starts_with_components(const PathParts& path, const PathParts& root, Same same) {
  if (path.windows != root.windows || path.rooted != root.rooted) return false;
  if (!same(path.prefix, root.prefix)) return false;
  if (path.names.size() < root.names.size()) return false;
  for (std::size_t i = 0; i < root.names.size(); ++i)
    if (!same(path.names[i], root.names[i])) return false;
  return true;
}

}  // namespace

fs::path strip_verbatim_prefix(const fs::path& path) {
  const std::string& s = path.native();
  if (std::string_view(s).starts_with(kVerbatimUnc)) return fs::path("\\\\" + s.substr(kVerbatimUnc.size()));
  if (std::string_view(s).starts_with(kVerbatim)) return fs::path(s.substr(kVerbatim.size()));
  return path;
}

fs::path weak_canonicalize(const fs::path& path) {
  const PathParts folded = fold(parse(strip_verbatim_prefix(path).native()));
  const fs::path folded_path(folded.text());
  // Windows-form paths name nothing here; their lexical form is all there is.
  if (folded.windows) return folded_path;

  if (auto canonical = oslayer::file::canonicalize(folded_path)) return strip_verbatim_prefix(*canonical);

  PathParts current = folded;
  std::vector<std::string> missing;  // innermost last
  while (!metadata_readable(fs::path(current.text()))) {
    if (!current.has_parent()) return folded_path;
    missing.push_back(std::move(current.names.back()));
    current.names.pop_back();
  }
  const fs::path ancestor(current.text());
  auto canonical = oslayer::file::canonicalize(ancestor);
  fs::path out = canonical ? strip_verbatim_prefix(*canonical) : ancestor;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
  return out;
}

CoreResult<fs::path> find_workspace_root(std::string_view start) {
  const std::string absolute = VESK_TRY(make_absolute(start));
  PathParts folder = parse(absolute);
  if (!folder.windows) {
    auto attrs = oslayer::attributes::get_attributes(fs::path(absolute), true);
    if (attrs && !attrs->directory && folder.has_parent()) folder.names.pop_back();
    for (;;) {
      const fs::path candidate(folder.text());
      if (metadata_readable(candidate / kMetadataDirName / kWorkspaceDbFileName)) return candidate;
      if (!folder.has_parent()) break;
      folder.names.pop_back();
    }
  }
  return fail(CoreError::not_found(fmt::format("Not inside a Vesk workspace (from {})", start)));
}

fs::path workspace_abs_path(const fs::path& root, std::string_view rel) {
  if (rel.empty()) return root;
  // Appended as text: a joined absolute text would otherwise replace the root.
  std::string out = root.native();
  if (is_windows_form(out)) {
    if (!out.empty() && !is_win_sep(out.back())) out += '\\';
    for (char c : rel) out += c == '/' ? '\\' : c;
  } else {
    if (!out.empty() && out.back() != '/') out += '/';
    out += rel;
  }
  return fs::path(out);
}

CoreResult<std::string> local_to_repo_path(const fs::path& root, std::string_view local) {
  const std::string absolute = VESK_TRY(make_absolute(local));
  const fs::path canonical_root = weak_canonicalize(root);
  const fs::path canonical_local = weak_canonicalize(fs::path(absolute));
  const PathParts r = parse(canonical_root.native());
  const PathParts l = parse(canonical_local.native());

  const bool inside =
      starts_with_components(l, r, [](std::string_view a, std::string_view b) { return a == b; }) ||
      starts_with_components(l, r, equal_ignoring_ascii_case);
  if (!inside) {
    return fail(CoreError::invalid_path(fmt::format("Path '{}' is outside workspace '{}'",
                                                    canonical_local.native(), canonical_root.native())));
  }
  std::string rel;
  for (std::size_t i = r.names.size(); i < l.names.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += l.names[i];
  }
  return rel;
}

bool is_absolute_path_text(std::string_view text) { return parse(text).is_absolute(); }

bool path_begins_with(std::string_view path, std::string_view root) {
  // "." names say nothing; ".." is kept, as a lexical reading cannot resolve it.
  const auto without_dots = [](PathParts p) {
    std::erase(p.names, ".");
    return p;
  };
  return starts_with_components(without_dots(parse(path)), without_dots(parse(root)),
                                [](std::string_view a, std::string_view b) { return a == b; });
}

CoreResult<std::string> normalize_rel_path(std::string_view rel) {
  std::string out = "/";
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) out = VESK_TRY(vesk_core::path::join_repo_path(out, rel.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

}  // namespace vesk_client::workspace
