// The depot browser's kept tree over a 100,000-entry listing, fully
// expanded (every folder open): the medians of
//   - building it whole (the tree's first rows),
//   - the rows after a folder is closed or opened again, a deep one and a
//     top-level one,
//   - the rows after a listing change (one folder's listing with a file
//     more, then without it) and after the workspace's listing again,
// and, through the runner with the client's own frame, the depot page's
// steady frame and its frames after an expand and after a listing change
// (layout and the CPU rasteriser included). Each update and frame must stay
// inside one 120 Hz frame: last, "ratio: X" = 8.33 ms / the slowest of the
// update and frame medians (no public tool keeps this tree).
//
// The client runs in an environment of its own below a temporary folder,
// with automatic updates off and headless.

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client_environment.hpp"
#include "depot_listing.hpp"
#include "oslayer/env.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "welmo/runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace tree = vesk_client_ui::ui::depot_tree;
using Clock = std::chrono::steady_clock;
using vesk_client_ui::app::ClientApp;

constexpr std::size_t kEntries = 100'000;
constexpr int kRuns = 21;
constexpr double kFrameBudgetMs = 1000.0 / 120.0;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of `runs` timed calls of `step` (its own argument: the run's number).
double median_ms(int runs, const std::function<void(int)>& step) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    step(i);
    ms.push_back(ms_since(start));
  }
  return median(ms);
}

struct Listing {
  std::vector<std::string> paths;
  std::vector<tree::DepotEntryView> views;
};

// The folder (tree path) holding the file at `index`, and that folder's own
// listing: its files and subfolders as the server lists them.
struct FolderListing {
  std::string folder;
  std::vector<std::string> paths;
  std::vector<std::string> kinds;
  std::vector<tree::DepotEntryView> views(bool with_extra) const {
    std::vector<tree::DepotEntryView> out;
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back({paths[i], kinds[i], std::nullopt, 1024});
    if (with_extra) out.push_back({extra, "file", std::nullopt, 2048});
    return out;
  }
  std::string extra;
};

FolderListing listing_of(const std::vector<std::string>& paths, const std::string& file) {
  FolderListing out;
  out.folder = std::string(tree::tree_path_of(file.substr(0, file.rfind('/'))));
  const std::string prefix = "/" + out.folder + "/";
  std::unordered_set<std::string> seen;
  for (const std::string& p : paths) {
    if (!p.starts_with(prefix)) continue;
    const std::size_t slash = p.find('/', prefix.size());
    const std::string child = p.substr(0, slash);
    if (!seen.insert(child).second) continue;
    out.paths.push_back(child);
    out.kinds.push_back(slash == std::string::npos ? "file" : "dir");
  }
  out.extra = prefix + "added_by_the_listing.png";
  return out;
}

struct TreeFigures {
  double build = 0, close_deep = 0, close_top = 0, listing = 0, top_listing = 0;
  std::size_t rows = 0;
};

TreeFigures tree_figures(const Listing& listing, const std::unordered_set<std::uint64_t>& all) {
  TreeFigures f;
  tree::DepotTree kept;
  tree::DepotTreeRows rows;
  const auto sync = [&](const std::unordered_set<std::uint64_t>& open) {
    (void)kept.sync(open, {rows.rows, rows.details});
  };
  f.build = median_ms(5, [&](int) {
    kept = tree::DepotTree();
    rows = {};
    kept.assign(listing.views);
    sync(all);
  });
  f.rows = rows.rows.size();

  // The deepest row's folder, and the first top-level folder.
  std::uint64_t deep = 0;
  std::uint16_t depth = 0;
  for (const auto& row : rows.rows)
    if (row.has_children && row.depth >= depth) {
      depth = row.depth;
      deep = row.key;
    }
  const std::uint64_t top = rows.rows.front().key;
  std::unordered_set<std::uint64_t> open = all;
  const auto toggled = [&](std::uint64_t id) {
    return [&, id](int) {
      if (!open.erase(id)) open.insert(id);
      kept.note_toggled(id);
      sync(open);
    };
  };
  f.close_deep = median_ms(kRuns, toggled(deep));
  f.close_top = median_ms(kRuns, toggled(top));
  open = all;
  sync(open);

  // A folder in the middle of the listing gains a file, and loses it again.
  const FolderListing folder = listing_of(listing.paths, listing.paths[listing.paths.size() / 2]);
  f.listing = median_ms(kRuns, [&](int i) {
    const auto views = folder.views(i % 2 == 0);
    (void)kept.merge(folder.folder, views);
    sync(open);
  });
  // The workspace's own listing (the top folders) again, unchanged.
  const FolderListing top_level = [&] {
    FolderListing out;
    std::unordered_set<std::string> seen;
    for (const std::string& p : listing.paths) {
      const std::string child = p.substr(0, p.find('/', 1));
      if (seen.insert(child).second) {
        out.paths.push_back(child);
        out.kinds.push_back("dir");
      }
    }
    return out;
  }();
  f.top_listing = median_ms(kRuns, [&](int) {
    const auto views = top_level.views(false);
    (void)kept.merge("", views);
    sync(open);
  });
  return f;
}

struct PageFigures {
  double steady = 0, expand = 0, listing = 0;
};

PageFigures page_figures(const fs::path& home, const Listing& listing, const std::unordered_set<std::uint64_t>& all) {
  PageFigures f;
  auto made = ClientApp::make({});
  if (!made) {
    fmt::print(stderr, "client: {}\n", made.error());
    return f;
  }
  ClientApp& app = **made;
  welmo::run_options::WindowOptions options;
  options.inner_size = {1600, 1000};
  options.software_rendering = true;
  auto runner = welmo::runner::Runner::make(std::move(*made), options, {});
  runner->on_window_attached({welmo_hal::backend::SurfaceHandle::kNone, 0, 0}, 1600, 1000, 1.0f, 0, nullptr);
  // Opened after the start, so that no refresh runs in the background.
  app.workspace_root = (home / "ws").string();
  fs::create_directories(home / "ws");
  app.signed_in_override = true;
  app.page = 3;
  std::vector<vesk_client_ui::commands::DepotRow> rows;
  for (const auto& view : listing.views) {
    vesk_client_ui::commands::DepotRow row;
    row.path = std::string(view.path);
    row.kind = "file";
    row.logical_size = view.size;
    rows.push_back(std::move(row));
  }
  (void)app.merge_depot_listing("", std::move(rows));
  app.depot_expanded = all;
  app.apply_depot_filter();
  // An implicit folder selected: the inspector shows it as a folder.
  app.depot_selected_path = "/" + std::string(tree::tree_path_of(listing.paths.front().substr(0, listing.paths.front().rfind('/'))));
  const auto frame = [&] { (void)runner->redraw(1.0f / 120.0f); };
  // Frames until the tree draws as in the frame before: a folder opened or
  // closed turns its chevron for a while, and each frame of that repaints
  // the whole tree. The steady frame and the listing change are timed on a
  // page at rest, not on the tail of that animation.
  const auto settle = [&] {
    for (int i = 0; i < 600; ++i) {
      const std::vector<welmo_math::draw_cmd::DrawCmd> before = app.depot_list.draw_list;
      frame();
      const auto& after = app.depot_list.draw_list;
      if (before.size() == after.size() &&
          (after.empty() || std::memcmp(before.data(), after.data(), after.size() * sizeof after[0]) == 0))
        return;
    }
  };
  for (int i = 0; i < 4; ++i) frame();
  settle();
  f.steady = median_ms(kRuns, [&](int) { frame(); });
  f.expand = median_ms(kRuns, [&](int) {
    app.toggle_depot_folder(0);
    frame();
  });
  if (app.depot_rows.size() < 2 || !app.depot_rows.front().expanded) {
    app.toggle_depot_folder(0);
    frame();
  }
  settle();
  const FolderListing folder = listing_of(listing.paths, listing.paths[listing.paths.size() / 2]);
  f.listing = median_ms(kRuns, [&](int i) {
    std::vector<vesk_client_ui::commands::DepotRow> children;
    for (const auto& view : folder.views(i % 2 == 0)) {
      vesk_client_ui::commands::DepotRow row;
      row.path = std::string(view.path);
      row.kind = std::string(view.kind);
      row.logical_size = view.size;
      children.push_back(std::move(row));
    }
    (void)app.merge_depot_listing(folder.folder, std::move(children));
    app.apply_depot_filter();
    frame();
  });
  return f;
}

}  // namespace

int main() {
  const fs::path home =
      fs::temp_directory_path() / fmt::format("vesk-bench-depot-tree-{}", Clock::now().time_since_epoch().count());
  Listing listing;
  listing.paths = vesk_bench::generate_paths(kEntries);
  listing.views = vesk_bench::views_of(listing.paths);
  const std::unordered_set<std::uint64_t> all = vesk_bench::all_folders(listing.paths);
  const TreeFigures t = tree_figures(listing, all);
  PageFigures p;
  {
    oslayer::env::ScopedVariables env(vesk_bench::client_environment(home));
    p = page_figures(home, listing, all);
  }
  fs::remove_all(home);
  fmt::print("entries: {}, rows fully expanded: {}\n", kEntries, t.rows);
  fmt::print("tree built whole: median {:.3f} ms\n", t.build);
  fmt::print("rows after a deep folder closes or opens: median {:.3f} ms\n", t.close_deep);
  fmt::print("rows after a top-level folder closes or opens: median {:.3f} ms\n", t.close_top);
  fmt::print("rows after a folder's listing changes: median {:.3f} ms\n", t.listing);
  fmt::print("rows after the workspace's listing again: median {:.3f} ms\n", t.top_listing);
  fmt::print("depot page, steady frame: median {:.3f} ms\n", p.steady);
  fmt::print("depot page, frame after a top-level folder closes or opens: median {:.3f} ms\n", p.expand);
  fmt::print("depot page, frame after a folder's listing changes: median {:.3f} ms\n", p.listing);
  const double slowest = std::max({t.close_deep, t.close_top, t.listing, t.top_listing, p.steady, p.expand, p.listing});
  fmt::print("ratio: {:.2f}\n", kFrameBudgetMs / slowest);
  return 0;
}
