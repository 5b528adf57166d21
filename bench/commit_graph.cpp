// One headless frame of the branches page's commit graph card over 100,000
// revisions: the Context and its layout solve, no rasteriser, with a
// workspace open (every drawn row has its actions). Timed with the filter
// "r12" (which still leaves more than 120 matches) and with none. The load
// asks the server for 120 revisions, but the card takes any list, and the
// filter walks all of it every frame.
// The filtered frame is timed twice: filtering the whole list again (the
// frame after a keystroke) and reusing the card's last pass (the frames
// between); the texts lowered once for the graph serve both.
// No public tool draws this card: last, "ratio: X" = the 4 ms budget of a
// whole frame / the median of the filtered frame that filters the list.
//
// The client runs in an environment of its own below a temporary folder,
// with automatic updates off and headless.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client_environment.hpp"
#include "oslayer/env.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/branches/graph.hpp"
#include "welmo-layout/types.hpp"

namespace {

namespace fs = std::filesystem;
namespace branches = vesk_client_ui::ui::branches;
using Clock = std::chrono::steady_clock;
using vesk_client_ui::app::ClientApp;

constexpr std::size_t kRevisions = 100'000;
constexpr int kFrames = 41;
constexpr double kFrameBudgetMs = 4.0;

constexpr const char* kAuthors[] = {"ana", "bruno", "carla", "diego"};
constexpr const char* kBranches[] = {"trunk", "feature/water", "art/hero-rig", "release/1.4"};

std::vector<branches::GraphRevision> make_revisions() {
  std::vector<branches::GraphRevision> revisions(kRevisions);
  for (std::size_t i = 0; i < kRevisions; ++i) {
    auto& r = revisions[i];
    r.rev = kRevisions - i;
    r.author = kAuthors[i % 4];
    r.branch = kBranches[i % 4];
    r.message = fmt::format("Tune lighting pass {} for the harbour level\nDetails follow", i);
    r.parent_revs = {r.rev - 1};
    r.timestamp_utc = 1'700'000'000 - static_cast<std::int64_t>(i) * 60;
    r.changed_paths_count = i % 17;
    if (i % 50 == 0) r.branch_heads = {r.branch};
  }
  return revisions;
}

// `keystroke`: each frame filters the lowered texts again, as the frame
// after a keystroke does; otherwise frames reuse the last pass, as on the
// page between keystrokes. Both reuse the texts lowered for the graph.
double median_frame_ms(ClientApp& app, std::string_view filter, std::span<const branches::GraphRevision> revisions,
                       const branches::BranchColourMap& colours, bool keystroke) {
  auto ctx = welmo_core::context::Context::make(1600, 1000, 1.0f);
  welmo_layout::types::BuiltinTextSizer sizer;
  const welmo_theme::tokens::ThemeTokens theme = welmo_theme::tokens::ThemeTokens::dark();
  app.graph_filter_input.set_text(filter);
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  style.padding = {12, 12, 12, 12};
  style.gap = 6;
  const branches::CommitGraphCardArgs args{revisions, &colours, &app.workspace_root, std::nullopt, false, 1};
  std::vector<double> ms;
  for (int f = 0; f < kFrames + 1; ++f) {
    if (keystroke) app.graph_filter_memo_has_rows = false;
    const auto start = Clock::now();
    ctx.begin_frame({}, 1.0f / 60);
    branches::commit_graph_card(ctx, theme, sizer, app, style, args);
    ctx.end_frame(nullptr);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (f > 0) ms.push_back(took);  // the first lowers the texts and builds every node's state
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const fs::path home =
      fs::temp_directory_path() / fmt::format("vesk-bench-graph-{}", Clock::now().time_since_epoch().count());
  double filtered = 0;
  double filtered_steady = 0;
  double unfiltered = 0;
  {
    oslayer::env::ScopedVariables env(vesk_bench::client_environment(home));
    auto made = ClientApp::make({});
    if (!made) {
      fmt::print(stderr, "client: {}\n", made.error());
      return 1;
    }
    ClientApp& app = **made;
    app.workspace_root = (home / "ws").string();
    const std::vector<branches::GraphRevision> revisions = make_revisions();
    std::vector<vesk_client::ops::BranchRecord> list(4);
    for (std::size_t i = 0; i < 4; ++i) list[i].name = kBranches[i];
    const branches::BranchColourMap colours = branches::branch_colour_map(list);
    filtered = median_frame_ms(app, "r12", revisions, colours, true);
    filtered_steady = median_frame_ms(app, "r12", revisions, colours, false);
    unfiltered = median_frame_ms(app, "", revisions, colours, false);
  }
  fs::remove_all(home);
  fmt::print("revisions: {}\n", kRevisions);
  fmt::print("frame with filter \"r12\", filtered again: median {:.3f} ms\n", filtered);
  fmt::print("frame with filter \"r12\", last pass reused: median {:.3f} ms\n", filtered_steady);
  fmt::print("frame without filter: median {:.3f} ms\n", unfiltered);
  fmt::print("ratio: {:.2f}\n", kFrameBudgetMs / filtered);
  return 0;
}
