#include "vesk-client/workspace/ignore.hpp"

#include <array>
#include <cstdint>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/workspace/paths.hpp"

namespace vesk_client::workspace {

namespace fs = std::filesystem;
namespace props = vesk_core::props;

namespace {

void copy_reserved(const props::PropertyMap& from, props::PropertyMap& into) {
  for (const auto& [name, value] : from)
    if (props::is_reserved_property(name)) into.insert_or_assign(name, value);
}

}  // namespace

bool IgnoreMatcher::is_match(std::string_view text) const { return !set_.matches(text).empty(); }

std::vector<std::string> ignore_globs(std::string_view text) {
  std::vector<std::string> globs;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = oslayer::text::trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    const bool rooted = line.front() == '/';
    while (!line.empty() && line.front() == '/') line.remove_prefix(1);
    globs.emplace_back(line);
    if (!line.empty() && line.back() == '/') {
      const std::string_view dir = line.substr(0, line.size() - 1);
      if (!dir.empty()) {
        globs.emplace_back(dir);
        globs.push_back(std::string(dir) + "/**");
        if (!rooted) {
          globs.push_back("**/" + std::string(dir));
          globs.push_back("**/" + std::string(dir) + "/**");
        }
      }
    }
    if (nl == text.size()) break;
  }
  return globs;
}

std::optional<IgnoreMatcher> compile_ignore_text(std::string_view text) {
  vesk_core::glob::GlobSet::Builder builder(vesk_core::glob::property_glob_options);
  for (const std::string& glob : ignore_globs(text)) (void)builder.add(glob);  // bad lines are skipped
  if (builder.size() == 0) return std::nullopt;
  auto set = std::move(builder).build();
  if (!set) return std::nullopt;
  return IgnoreMatcher(std::move(*set));
}

std::optional<IgnoreMatcher> build_ignore_matcher(const fs::path& root) {
  auto file = oslayer::file::File::open(root / ignore_file_name, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  return compile_ignore_text(text);
}

props::PropertyMap inherited_properties(const WorkspaceState& state, std::string_view rel_path) {
  props::PropertyMap out;
  if (auto it = state.entries.find(std::string()); it != state.entries.end()) copy_reserved(it->second.properties, out);
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= rel_path.size()) {
    std::size_t slash = rel_path.find('/', pos);
    if (slash == std::string_view::npos) slash = rel_path.size();
    if (slash > pos) {
      if (!prefix.empty()) prefix += '/';
      prefix.append(rel_path.substr(pos, slash - pos));
      if (auto it = state.entries.find(prefix); it != state.entries.end()) copy_reserved(it->second.properties, out);
    }
    pos = slash + 1;
  }
  return out;
}

CoreResult<props::PropertyMap> local_path_properties(const fs::path& root, const WorkspaceState& state,
                                                     std::string_view local_path, bool include_inherited) {
  const std::string rel = VESK_TRY(local_to_repo_path(root, local_path));
  props::PropertyMap out = include_inherited ? inherited_properties(state, rel) : props::PropertyMap{};
  if (auto it = state.entries.find(rel); it != state.entries.end())
    for (const auto& [name, value] : it->second.properties) out.insert_or_assign(name, value);
  return out;
}

}  // namespace vesk_client::workspace
