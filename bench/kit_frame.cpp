// One steady frame of the client's widget kit, headless: the Context and its
// layout solve, no rasteriser. The frame holds what a busy client window
// shows: the status bar, the activity rail, 70 action buttons, 10 cards and
// the appearance panel, at 1280 x 800, with the theme taken from the
// preferences' memo first, as every client frame does.
// Prints the median microseconds per frame and how many frames after the
// first the theme memo served. There is no public reference for this, so no
// ratio line; the bound is absolute: 1,000 us per steady frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "vesk-welmo-common/widgets/appearance.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/status_bar.hpp"
#include "welmo-layout/types.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-widgets/basic/scope.hpp"

namespace {

namespace studio = vesk_welmo_common::studio;
namespace kit = vesk_welmo_common::widgets;
using vesk_welmo_common::icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;

constexpr std::size_t kButtons = 70;

struct KitScreen {
  // Strings, rail items and the status model are made once here, so the timed frames only read
  // them.
  KitScreen() : ctx(Context::make(1280, 800, 1.0f)) {
    for (std::size_t i = 0; i < kButtons; ++i) labels.push_back("Action " + std::to_string(i));
    // Only the first item sets the three trailing fields; the others leave them at their defaults.
    top = {{"vesk_rail_changes", "Changes", "Workspace changes", AppIcon::Layers, true, 0xFF44CC88u, true},
           {"vesk_rail_history", "History", "Revision history", AppIcon::History},
           {"vesk_rail_depot", "Depot", "Depot browser", AppIcon::Drive},
           {"vesk_rail_locks", "Locks", "File locks", AppIcon::Lock},
           {"vesk_rail_shelves", "Shelves", "Shelved changes", AppIcon::Archive}};
    bottom = {{"vesk_rail_settings", "Settings", "Preferences", AppIcon::Settings}};
    model.workspace_dir = "/studio/project";
    model.id_base = "client";
    model.status_text = "Online";
    model.status_sizing_text = "Offline";
    model.activity_text = "Workspace up to date";
    model.activity_hover = "Last refresh 2 s ago";
    model.theme_label = "Midnight \u00b7 Glass \u00b7 Mica";
    model.backend_name = "CPU";
    model.version_text = "v1.0.0";
    model.status_tone = 1;
    base = welmo_theme::tokens::ThemeTokens::dark();
  }

  // Builds one whole frame between begin_frame and end_frame. The input passed is empty, so each
  // frame repeats the same screen and only dt moves time forward.
  void frame(float dt) {
    ctx.begin_frame({}, dt);
    atlas.ensure(store);
    // state lives as long as the screen and holds the theme cache whose hits are read after the
    // run. A new state per frame would start without that cache.
    const studio::FrameTheme t = studio::theme_from_prefs(state, &base);
    // A reference into t, so t has to stay alive until the last widget has been drawn.
    const welmo_theme::tokens::ThemeTokens& theme = t.tokens;

    welmo_layout::style::LayoutStyle column;
    column.mode = welmo_layout::style::LayoutMode::Column;
    column.width = welmo_layout::style::SizeSpec::fill(1.0f);
    column.height = welmo_layout::style::SizeSpec::fill(1.0f);
    // The styles are built by copying: row from column, wrap from row, body from column. A change
    // to column above therefore reaches all of them, except where a copy sets the field again, as
    // wrap does with its height.
    welmo_layout::style::LayoutStyle row = column;
    row.mode = welmo_layout::style::LayoutMode::Row;
    welmo_layout::style::LayoutStyle wrap = row;
    wrap.height = welmo_layout::style::SizeSpec::automatic();
    wrap.wrap = 1;
    wrap.gap = 6;
    welmo_layout::style::LayoutStyle body = column;
    body.gap = 10;
    body.padding = {12, 12, 12, 12};
    body.overflow_y = welmo_layout::style::Overflow::Scroll;
    {
      // The braces decide when each Container is destroyed: buttons before the cards, content and
      // then main before the status bar, and app before end_frame. Moving a call across a brace
      // changes which containers are open around it.
      const welmo_widgets::basic::Container app(ctx, "app", WidgetKind::Column, column);
      {
        const welmo_widgets::basic::Container main(ctx, "main", WidgetKind::Row, row);
        rail = kit::activity_rail(ctx, theme, "vesk_rail", top, bottom, sizer);
        const welmo_widgets::basic::Container content(ctx, "content", WidgetKind::Column, body);
        {
          const welmo_widgets::basic::Container buttons(ctx, "buttons", WidgetKind::Row, wrap);
          // The 70 buttons split into 35 per icon and 14 for each of the variant values 0 to 4.
          // Button 7, for example, gets Lock and variant 2.
          for (std::size_t i = 0; i < kButtons; ++i) {
            const kit::ActionButton b = kit::ActionButton::make(labels[i])
                                            .icon(i % 2 == 0 ? AppIcon::Refresh : AppIcon::Lock)
                                            .variant(static_cast<kit::ButtonVariant>(i % 5))
                                            .size(kit::ButtonSize::Compact)
                                            .tooltip("Runs the action");
            (void)kit::action_button(ctx, theme, b, sizer);
          }
        }
        cards(theme);
        // Starts at 0 in every frame, so the appearance panel is given the same language each
        // time.
        std::uint8_t language = 0;
        (void)kit::appearance_settings(state, ctx, theme, language, sizer);
      }
      clicks = kit::status_bar(ctx, theme, model, sizer);
    }
    // Still inside the span that BM_KitFrame times, so the work done at the end of the frame
    // counts towards the median.
    ctx.end_frame(nullptr);
  }

  // Makes the ten cards: two loading, two toggle, two choice, and one each of radio, hero, stepper
  // and empty state. Each has its own id, and some leave out a text or badge so that both forms
  // are built.
  void cards(const welmo_theme::tokens::ThemeTokens& theme) {
    // Static storage, so the arrays are not rebuilt per frame and the views into them stay valid
    // after this function returns.
    static constexpr std::array<std::string_view, 3> kSteps{"Server", "Sign in", "Workspace"};
    static constexpr std::array<std::string_view, 2> kBullets{"Everything on disk", "Works offline"};
    kit::loading_card(ctx, theme, "load_status", "Loading workspace", "Reading the database", sizer);
    kit::loading_card(ctx, theme, "load_history", "Loading history", "", sizer);
    (void)kit::toggle_card(ctx, theme, "auto_lock", "Auto-lock binaries", "Lock a file when it is edited", auto_lock,
                           sizer);
    (void)kit::toggle_card(ctx, theme, "notify", "Notify on unlock", "", notify, sizer);
    (void)kit::choice_card(ctx, theme, "mode_full", AppIcon::Drive, "Full checkout", "Everything on disk",
                           {"Apply", 0}, true, sizer);
    (void)kit::choice_card(ctx, theme, "mode_vfs", AppIcon::Cube, "On demand", "Files arrive when opened",
                           {"", kit::kNoBadge}, false, sizer);
    (void)kit::radio_card(ctx, theme, "mode_radio", {}, "Full", {"Recommended", 1}, kBullets, "Full checkout", true,
                          sizer);
    kit::hero_banner(ctx, theme, "ws_hero", "Welcome back", "Your workspace is ready", {"READY", 1}, sizer);
    kit::stepper(ctx, theme, "onboarding_steps", kSteps, 1, sizer);
    (void)kit::empty_state_card(ctx, theme, "no_shelves", {}, "No shelves", "Shelve work in progress to see it here",
                                "Shelve", sizer);
  }

  Context ctx;
  welmo_layout::types::BuiltinTextSizer sizer;
  // The store and the atlas are kept across frames; frame() calls ensure on them every time,
  // before any widget that names an icon.
  welmo_text::image_store::ImageStore store = welmo_text::image_store::ImageStore::make();
  vesk_welmo_common::icons::IconAtlas atlas;
  studio::StudioState state;
  welmo_theme::tokens::ThemeTokens base;
  std::vector<std::string> labels;
  std::vector<kit::RailItem> top, bottom;
  kit::StatusBarModel model;
  kit::StatusBarClicks clicks;
  kit::RailResult rail;
  // One toggle starts on and the other off, so both looks are in the frame.
  bool auto_lock = true;
  bool notify = false;
};

// Gathers the time of every measured frame. The library may call BM_KitFrame several times with
// growing iteration counts, and the samples of all those calls stay in here.
std::vector<double> g_us;
// Unlike the samples, this count, the memo hits and the node count describe only the latest call,
// because each call makes a new KitScreen.
std::uint64_t g_frames_after_first = 0;
std::uint64_t g_memo_hits = 0;
std::size_t g_nodes = 0;

void BM_KitFrame(benchmark::State& bench) {
  KitScreen screen;
  // The first frame has no theme memo to draw on, so it runs before the count starts.
  screen.frame(1.0f / 120.0f);
  g_frames_after_first = 0;
  // Settle the springs and hover fades so the frames measured are steady.
  for (int i = 0; i < 60; ++i) {
    // Sixty frames of 1/120 s are half a second of simulated time. They are not timed, but they do
    // count as frames after the first.
    screen.frame(1.0f / 120.0f);
    ++g_frames_after_first;
  }
  for (auto _ : bench) {
    // Each frame is timed on its own because a median needs single samples, which the library's
    // average does not give.
    const auto t0 = std::chrono::steady_clock::now();
    screen.frame(1.0f / 120.0f);
    const auto t1 = std::chrono::steady_clock::now();
    ++g_frames_after_first;
    // Stored after t1 is taken, so growth of the vector never enters a sample.
    g_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The cache pointer can be null, in which case the hits are reported as 0.
  g_memo_hits = screen.state.theme_cache ? screen.state.theme_cache->hits : 0;
  g_nodes = screen.ctx.nodes.size();
  benchmark::DoNotOptimize(screen.clicks);
}
BENCHMARK(BM_KitFrame)->Unit(benchmark::kMicrosecond);

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  // The bound is printed for comparison only and does not affect the exit status.
  std::printf("kit frame at 1280 x 800, %zu nodes: median %.0f us per frame (bound 1000)\n", g_nodes, median(g_us));
  std::printf("theme memo hits: %llu of %llu frames after the first\n",
              static_cast<unsigned long long>(g_memo_hits), static_cast<unsigned long long>(g_frames_after_first));
  return 0;
}
