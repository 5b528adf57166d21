#pragma once
// The folder walk shared by the untracked listing and adding files: depth
// first, a folder before its contents, symbolic links never followed. The
// visitor sees every item with its workspace-relative path built from the
// names walked (so a link is placed where it lies, not where it points) and
// decides whether a folder is entered.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "oslayer/utf8.hpp"

namespace vesk_client::workspace::detail {

struct WalkItem {
  std::filesystem::path path;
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

// `visit(const WalkItem&)` returns what to do next (Enter only matters for
// folders); `on_error(const path&, std::error_code)` returns false to stop.
// Returns false when stopped by either.
template <class Visit, class OnError>
bool walk_tree(WalkItem start, Visit&& visit, OnError&& on_error) {
  namespace fs = std::filesystem;
  std::vector<WalkItem> stack;
  stack.push_back(std::move(start));
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    const WalkAction action = visit(static_cast<const WalkItem&>(item));
    if (action == WalkAction::Stop) return false;
    if (action == WalkAction::Skip || !item.is_dir) continue;

    std::error_code ec;
    fs::directory_iterator it(item.path, ec);
    if (ec) {
      if (!on_error(item.path, ec)) return false;
      continue;
    }
    std::vector<WalkItem> children;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const fs::directory_entry& e = *it;
      WalkItem child;
      child.path = e.path();
      child.name = child.path.filename().native();
      child.name_is_utf8 = oslayer::utf8::is_valid(child.name);
      // The type the folder listing reported, without a stat per item.
      std::error_code sec;
      child.is_symlink = e.is_symlink(sec);
      if (sec) child.is_symlink = false;
      child.is_dir = !child.is_symlink && e.is_directory(sec) && !sec;
      child.rel = join_rel(item.rel, child.name);
      children.push_back(std::move(child));
    }
    if (ec && !on_error(item.path, ec)) return false;
    // Pushed in reverse so the folder's items are visited in name order.
    std::sort(children.begin(), children.end(),
              [](const WalkItem& a, const WalkItem& b) { return a.name > b.name; });
    for (auto& c : children) stack.push_back(std::move(c));
  }
  return true;
}

}  // namespace vesk_client::workspace::detail
