// The cost of one keystroke in the code editor: a typed character and the
// whole frame it lands in (begin_frame, the editor with its layout, colour
// spans, code mask and painting, its texts through the benchmarks' stand-in
// text engine, end_frame), for 10k and 100k line documents with soft
// wrap off and on with the find bar closed, and with wrap off and the bar
// open on a query found in every line (its match list is recomputed on each
// edit), and with wrap off and some folds closed above and below the caret.
// The time column is microseconds per edit frame; read it against the
// 4 ms frame budget. There is no public reference to run side by side: the
// last line, "ratio: X", is the budget over the slowest median edit frame
// of the 100k line cases (1 or more keeps every keystroke within a frame).
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"
#include "run_text_engine.hpp"
#include "welmo-core/context.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace {

namespace ce = welmo_widgets::code_editor;
namespace ev = welmo_core::input::event;

std::string document(std::int64_t lines) {
  std::string t;
  t.reserve(static_cast<std::size_t>(lines) * 56);
  for (std::int64_t i = 0; i < lines; ++i) {
    t += (i % 7 == 0) ? "fn step_" : "    let value_";
    t += std::to_string(i);
    t += " = compute(";
    t += std::to_string(i % 97);
    t += ", \"text\"); // note\n";
  }
  return t;
}

struct Editor {
  Editor(std::int64_t lines, bool wrap, bool find = false, bool folded = false)
      : ctx(welmo_core::context::Context::make(1280, 900, 1.0f)),
        theme(welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark)),
        state(ce::CodeEditorState::with_text(document(lines))) {
    state.language = welmo_widgets::syntax::SyntaxLanguage::Rust;
    state.soft_wrap = wrap;
    if (folded) {
      // A closed fold every tenth of the document, the caret's line outside them.
      for (std::int64_t at = lines / 20; at < lines; at += lines / 10) {
        state.folds.push_back({static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(at + 40), true});
      }
    }
    if (find) {
      state.find_open = true;
      state.find_input.buffer.replace_range(0, 0, "value_");
    }
    // Two frames give the body its rectangle; then it takes the focus and
    // the caret goes to the middle of the document.
    frame({});
    frame({});
    ctx.input.focused = body;
    frame({});
    state.buffer.set_cursor(state.buffer.line_start(state.buffer.line_count() / 2), false);
    frame({});
  }

  void frame(std::span<const welmo_core::input::InputEvent> events) {
    ctx.begin_frame(events, 1.0f / 60.0f);
    body = ce::code_editor(ctx, state, theme, "ed", engine, drawer).id;
    ctx.end_frame(nullptr);
  }

  welmo_core::context::Context ctx;
  welmo_theme::tokens::ThemeTokens theme;
  vesk_bench::RunEngine engine;
  welmo_widgets::basic::TextDrawer drawer{engine};
  ce::CodeEditorState state;
  welmo_core::id::WidgetId body = 0;
};

void BM_EditFrame(benchmark::State& st) {
  Editor e(st.range(0), st.range(1) != 0);
  const welmo_core::input::InputEvent typed[] = {ev::Char{'x'}};
  for (auto _ : st) e.frame(typed);
  if (!e.ctx.input.focused || e.ctx.input.focused != e.body) st.SkipWithError("the editor lost the focus");
  st.counters["rows"] = static_cast<double>(e.state.rows.size());
}
BENCHMARK(BM_EditFrame)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->ArgNames({"lines", "wrap"})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3);

void BM_EditFrameFindOpen(benchmark::State& st) {
  Editor e(st.range(0), false, true);
  const welmo_core::input::InputEvent typed[] = {ev::Char{'x'}};
  for (auto _ : st) e.frame(typed);
  if (!e.ctx.input.focused || e.ctx.input.focused != e.body) st.SkipWithError("the editor lost the focus");
  if (e.state.matches.empty()) st.SkipWithError("the find bar found nothing");
  st.counters["matches"] = static_cast<double>(e.state.matches.size());
}
BENCHMARK(BM_EditFrameFindOpen)
    ->ArgsProduct({{10000, 100000}})
    ->ArgNames({"lines"})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3);

void BM_EditFrameFolded(benchmark::State& st) {
  Editor e(st.range(0), false, false, true);
  const welmo_core::input::InputEvent typed[] = {ev::Char{'x'}};
  for (auto _ : st) e.frame(typed);
  if (!e.ctx.input.focused || e.ctx.input.focused != e.body) st.SkipWithError("the editor lost the focus");
  if (e.state.rows.size() + 400 != e.state.buffer.line_count()) st.SkipWithError("the folds hide other than 400 lines");
  st.counters["rows"] = static_cast<double>(e.state.rows.size());
}
BENCHMARK(BM_EditFrameFolded)
    ->ArgsProduct({{10000, 100000}, {1}})
    ->ArgNames({"lines", "folded"})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3);

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
        times[r.run_name.args].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& args) const {
    const auto it = times.find(args);
    if (it == times.end() || it->second.empty()) return 0.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times;
};

}  // namespace

int main(int argc, char** argv) {
  MedianReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  std::printf("median us per edit frame (budget 4000)\n");
  for (const char* lines : {"10000", "100000"}) {
    for (const char* wrap : {"0", "1"}) {
      const double us = reporter.median(std::string("lines:") + lines + "/wrap:" + wrap);
      std::printf("%7s lines, soft wrap %-3s %10.1f\n", lines, wrap[0] == '1' ? "on" : "off", us);
    }
  }
  for (const char* lines : {"10000", "100000"}) {
    const double us = reporter.median(std::string("lines:") + lines + "/folded:1");
    std::printf("%7s lines, folds closed  %10.1f\n", lines, us);
  }
  for (const char* lines : {"10000", "100000"}) {
    const double us = reporter.median(std::string("lines:") + lines);
    std::printf("%7s lines, find bar open %8.1f\n", lines, us);
  }
  double slowest = 0.0;
  for (const char* args : {"lines:100000/wrap:0", "lines:100000/wrap:1", "lines:100000/folded:1", "lines:100000"}) {
    slowest = std::max(slowest, reporter.median(args));
  }
  std::printf("ratio: %.3f\n", slowest > 0.0 ? 4000.0 / slowest : 0.0);
  return 0;
}
