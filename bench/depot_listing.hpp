#pragma once
// Synthetic depot listings of the depot-tree benchmarks: N paths of depth 3
// to 8 under 16 folder names (4 variants each), the same for the same N,
// and the ids of every folder (the tree fully expanded).

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk-client-ui/ui/depot_tree.hpp"

namespace vesk_bench {

namespace tree = vesk_client_ui::ui::depot_tree;

constexpr std::string_view kFolders[] = {"Content", "Art",     "Characters", "Environment", "Props",  "Maps",
                                         "Audio",   "Shaders", "Textures",   "Materials",   "Meshes", "Blueprints",
                                         "UI",      "Fx",      "Levels",     "Source"};
constexpr std::string_view kStems[] = {"rock", "tree", "crate", "door", "lamp", "wall", "floor", "barrel",
                                       "fence", "banner", "statue", "bridge", "cliff", "torch"};
constexpr std::string_view kExtensions[] = {"png", "uasset", "wav", "obj", "psd", "json", "umap", "tga", "md"};

// Deterministic: the same N gives the same listing. One file in a hundred
// carries "Hero" in its name, the selective query's target.
inline std::vector<std::string> generate_paths(std::size_t n) {
  std::mt19937_64 rng(20261229);
  std::vector<std::string> paths;
  paths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t depth = 3 + rng() % 6;
    std::string path = "/";
    for (std::size_t d = 0; d + 1 < depth; ++d) {
      path += kFolders[rng() % std::size(kFolders)];
      path += std::to_string(rng() % 4);
      path += '/';
    }
    path += (rng() % 100 == 0) ? "Hero_" : "";
    path += kStems[rng() % std::size(kStems)];
    path += '_';
    path += std::to_string(i);
    path += '.';
    path += kExtensions[rng() % std::size(kExtensions)];
    paths.push_back(std::move(path));
  }
  return paths;
}

inline std::vector<tree::DepotEntryView> views_of(const std::vector<std::string>& paths) {
  std::vector<tree::DepotEntryView> entries;
  entries.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    entries.push_back(tree::DepotEntryView{paths[i], "file", std::nullopt, (i % 7) * 1024});
  return entries;
}

// The ids of every folder of the listing: the tree fully expanded.
inline std::unordered_set<std::uint64_t> all_folders(const std::vector<std::string>& paths) {
  std::unordered_set<std::uint64_t> ids;
  for (const std::string& p : paths) {
    const std::string_view path = std::string_view(p).substr(1);
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      ids.insert(tree::fnv1a64(path.substr(0, slash)));
  }
  return ids;
}

}  // namespace vesk_bench
