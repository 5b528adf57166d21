#include "vesk-client/workspace/ignore.hpp"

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

// Calls `add(glob, rooted)` for every glob the lines of `text` stand for.
template <class Add>
void for_each_ignore_glob(std::string_view text, Add&& add) {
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
    add(std::string(line), rooted);
    if (!line.empty() && line.back() == '/') {
      const std::string dir(line.substr(0, line.size() - 1));
      if (!dir.empty()) {
        add(dir, rooted);
        add(dir + "/**", rooted);
        if (!rooted) {
          add("**/" + dir, rooted);
          add("**/" + dir + "/**", rooted);
        }
      }
    }
    if (nl == text.size()) break;
  }
}

}  // namespace

bool IgnoreMatcher::matches(std::string_view rel_path, std::string_view file_name) const {
  if (!rooted_.matches(rel_path).empty()) return true;
  return !anywhere_.matches(rel_path).empty() || !anywhere_.matches(file_name).empty();
}

std::vector<std::string> ignore_globs(std::string_view text) {
  std::vector<std::string> globs;
  for_each_ignore_glob(text, [&](std::string glob, bool) { globs.push_back(std::move(glob)); });
  return globs;
}

std::optional<IgnoreMatcher> compile_ignore_text(std::string_view text) {
  using Builder = vesk_core::glob::GlobSet::Builder;
  Builder rooted(vesk_core::glob::kPropertyGlobOptions);
  Builder anywhere(vesk_core::glob::kPropertyGlobOptions);
  // Bad lines are skipped.
  for_each_ignore_glob(text, [&](const std::string& glob, bool is_rooted) { (void)(is_rooted ? rooted : anywhere).add(glob); });
  if (rooted.size() == 0 && anywhere.size() == 0) return std::nullopt;
  auto rooted_set = std::move(rooted).build();
  auto anywhere_set = std::move(anywhere).build();
  if (!rooted_set || !anywhere_set) return std::nullopt;
  return IgnoreMatcher(std::move(*rooted_set), std::move(*anywhere_set));
}

std::optional<IgnoreMatcher> build_ignore_matcher(const fs::path& root) {
  auto file = oslayer::file::File::open(root / kIgnoreFileName, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  return compile_ignore_text(text);
}

namespace {

// The reserved properties the root and each folder above `rel_path` hold,
// the nearer folder's winning; `properties_of(path)` gives a path's
// properties or null.
template <class PropertiesOf>
props::PropertyMap inherited_with(std::string_view rel_path, PropertiesOf&& properties_of) {
  props::PropertyMap out;
  if (const auto* root = properties_of(std::string())) copy_reserved(*root, out);
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= rel_path.size()) {
    std::size_t slash = rel_path.find('/', pos);
    if (slash == std::string_view::npos) slash = rel_path.size();
    if (slash > pos) {
      if (!prefix.empty()) prefix += '/';
      prefix.append(rel_path.substr(pos, slash - pos));
      if (const auto* found = properties_of(prefix)) copy_reserved(*found, out);
    }
    pos = slash + 1;
  }
  return out;
}

}  // namespace

props::PropertyMap inherited_properties(const WorkspaceState& state, std::string_view rel_path) {
  return inherited_with(rel_path, [&](const std::string& path) -> const props::PropertyMap* {
    const auto it = state.entries.find(path);
    return it == state.entries.end() ? nullptr : &it->second.properties;
  });
}

props::PropertyMap inherited_properties(const TrackedTable& tracked, std::string_view rel_path) {
  std::optional<WorkspaceEntrySnapshot> held;
  return inherited_with(rel_path, [&](const std::string& path) -> const props::PropertyMap* {
    // Only entries with properties are kept whole: the rest have none.
    const auto v = tracked.find(path);
    if (!v || !v->has_entry() || !v->has_properties()) return nullptr;
    held = v->entry();
    return &held->properties;
  });
}

CoreResult<props::PropertyMap> local_path_properties(const fs::path& root, const TrackedTable& tracked,
                                                     std::string_view local_path, bool include_inherited) {
  const std::string rel = VESK_TRY(local_to_repo_path(root, local_path));
  props::PropertyMap out = include_inherited ? inherited_properties(tracked, rel) : props::PropertyMap{};
  if (const auto v = tracked.find(rel); v && v->has_entry() && v->has_properties())
    for (auto& [name, value] : v->entry().properties) out.insert_or_assign(name, std::move(value));
  return out;
}

}  // namespace vesk_client::workspace
