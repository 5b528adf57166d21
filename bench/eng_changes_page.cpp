// What the engineering pages recompute every frame before drawing, over
// synthetic lists: the Changes counts, the filtered rows and the selection
// repair of a 100k-entry status (no filter, a selective one), and the
// revision filter over 10k revisions. Each must stay well inside one 120 Hz
// frame (8.3 ms) beside the drawing itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client-ui/ui/table_models.hpp"

namespace {

namespace eng = vesk_client_ui::ui::engineering;

// The list holds both "modified" and "Modified", so the counting and filtering code meets two
// spellings of one state. make_status indexes the two tables with the literals 6 and 5, which have
// to follow any change in their lengths. As 5 and 6 share no factor, 30 entries in a row pair each
// folder with each state once.
constexpr const char* kStates[] = {"modified", "added", "untracked", "deleted", "Modified", "conflicted"};
constexpr const char* kFolders[] = {"Content/Art", "Content/Maps", "Audio/Sfx", "Shaders", "Props/Hero"};

vesk_client_ui::commands::WorkspaceStatusView make_status(std::size_t n) {
  vesk_client_ui::commands::WorkspaceStatusView status;
  status.base_rev = 40;
  status.server_head_rev = 44;
  status.changes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    vesk_client::workspace::StatusRow row;
    // Entry 7 becomes Audio/Sfx/asset_000007.uasset, state "added", in changelist "lighting".
    row.path = fmt::format("{}/asset_{:06}.uasset", kFolders[i % 5], i);
    row.status = kStates[i % 6];
    row.changelist_id = i % 7 == 0 ? "lighting" : "default";
    status.changes.push_back(std::move(row));
  }
  return status;
}

// Building the status and picking the selected path happen before the loop, so only the three
// per-frame calls are timed. The status needs at least one entry, because the middle one is read
// without a check.
void changes_frame(benchmark::State& state, const char* query) {
  const auto status = make_status(static_cast<std::size_t>(state.range(0)));
  std::optional<std::string> path = status.changes[status.changes.size() / 2].path;
  std::optional<std::size_t> row;
  for (auto _ : state) {
    const eng::ChangeCounts counts = eng::change_counts(status);
    const auto visible = vesk_client_ui::ui::table_models::filter_change_rows(status.changes, query, std::nullopt);
    const eng::ChangeRow* selected = eng::repair_change_selection(visible, {path, row});
    benchmark::DoNotOptimize(counts.modified);
    benchmark::DoNotOptimize(selected);
    benchmark::DoNotOptimize(visible.data());
  }
}
void BM_ChangesNoFilter(benchmark::State& state) { changes_frame(state, ""); }
// The number part asset_01 covers entries 10000 to 19999, and every fifth of those lies in
// Content/Maps, so 2000 of the 100000 paths contain this text apart from case. The 400 entry list
// ends at asset_000399, so none of its paths does.
void BM_ChangesSelectiveFilter(benchmark::State& state) { changes_frame(state, "maps/asset_01"); }
BENCHMARK(BM_ChangesNoFilter)->Arg(400)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangesSelectiveFilter)->Arg(400)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_RevisionFilter(benchmark::State& state) {
  std::vector<vesk_client_ui::commands::HistoryRow> rows(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Revisions run downwards as in a newest-first history: with 10000 rows, row 0 is revision
    // 10000 and the last row is revision 1.
    rows[i].rev = rows.size() - i;
    rows[i].author = i % 3 == 0 ? "ana" : "bruno";
    rows[i].message = fmt::format("Tune lighting pass {}", i);
  }
  // The typed text is turned into a filter once, outside the timed loop.
  const std::string filter = eng::history_filter_text("R12");
  for (auto _ : state) {
    const auto visible = eng::visible_history(rows, filter);
    benchmark::DoNotOptimize(visible.data());
  }
}
BENCHMARK(BM_RevisionFilter)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
