#pragma once
// The folder walk shared by the untracked listing and adding files: depth
// first, a folder before its contents, symbolic links never followed. The
// visitor sees every item with its workspace-relative path built from the
// names walked (so a link is placed where it lies, not where it points) and
// decides whether a folder is entered.

#include <algorithm>
#include <expected>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/dirs.hpp"
#include "oslayer/io_error.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_client::workspace::detail {

struct WalkItem {
  std::string full;  // the item's path: the start's path joined with the names walked
                     // (for a file or link, only when the walk is asked for file paths)
  std::string rel;   // "" for the workspace root
  std::string name;  // the bare file name as bytes
  bool is_dir = false;
  bool is_symlink = false;
  bool name_is_utf8 = true;
};

enum class WalkAction { Enter, Skip, Stop };

inline std::string join_rel(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent).append(1, '/').append(name);
  return out;
}

inline std::string join_full(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The items of `folder` in name order, each with its paths built from the
// folder's: listed by name only, with the types the listing gives (no path
// object and no stat per item). Without `file_paths` only folders get their
// full path: a walk that needs only relative paths of files saves a string
// per file.
inline oslayer::IoResult<std::vector<WalkItem>> list_children(const WalkItem& folder, bool file_paths = true) {
  namespace fs = std::filesystem;
  using Kind = oslayer::file::FileStatus::Kind;
  auto names = oslayer::dirs::list_names(fs::path(folder.full));
  if (!names) return std::unexpected(std::move(names).error());
  std::sort(names->begin(), names->end(),
            [](const oslayer::dirs::DirName& a, const oslayer::dirs::DirName& b) { return a.name < b.name; });
  std::vector<WalkItem> out;
  out.reserve(names->size());
  for (oslayer::dirs::DirName& e : *names) {
    WalkItem child;
    if (file_paths || e.kind == Kind::Directory) child.full = join_full(folder.full, e.name);
    child.rel = join_rel(folder.rel, e.name);
    child.name_is_utf8 = oslayer::utf8::is_valid(e.name);
    child.is_symlink = e.kind == Kind::Symlink;
    child.is_dir = e.kind == Kind::Directory;
    child.name = std::move(e.name);
    out.push_back(std::move(child));
  }
  return out;
}

// `visit(const WalkItem&)` returns what to do next (Enter only matters for
// folders); `on_error(const path&, const oslayer::IoError&)` returns false to
// stop. Returns false when stopped by either. `file_paths` as for
// list_children.
template <class Visit, class OnError>
bool walk_tree(WalkItem start, Visit&& visit, OnError&& on_error, bool file_paths = true) {
  namespace fs = std::filesystem;
  std::vector<WalkItem> stack;
  stack.push_back(std::move(start));
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    const WalkAction action = visit(static_cast<const WalkItem&>(item));
    if (action == WalkAction::Stop) return false;
    if (action == WalkAction::Skip || !item.is_dir) continue;

    auto children = list_children(item, file_paths);
    if (!children) {
      if (!on_error(fs::path(item.full), children.error())) return false;
      continue;
    }
    // Pushed in reverse so the folder's items are visited in name order.
    std::move(children->rbegin(), children->rend(), std::back_inserter(stack));
  }
  return true;
}

}  // namespace vesk_client::workspace::detail
