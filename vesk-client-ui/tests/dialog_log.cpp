// The log, blame and graph dialog pages and the revision chips they share
// with the history page.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/dialog_page.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/revision_label_row.hpp"

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_log_test {

using welmo_core::context::WidgetKind;
using welmo_widgets::basic::ButtonVariant;
namespace labels = revision_label_row;

// Checks how revision chips are labelled and coloured, how history rows become timeline entries,
// and what the graph, log and blame pages do when clicked. history() makes the rows and
// HistoryPagesTest::open() feeds them to a page as a HistoryLoaded event. A click on a chip or a
// table cell sets app().selected_revision, and the next driver().step() draws the button that
// names that revision. Clicking that button submits a task, which the bridge records for the test
// to read back.
constexpr std::int64_t kNow = 1'800'000'000;

// Revisions n..1, newest first, an hour apart; `reverting` reverts r1.
std::vector<commands::HistoryRow> history(std::uint64_t n, std::uint64_t reverting = 0) {
  std::vector<commands::HistoryRow> rows;
  // The counter is unsigned and stops once it reaches 0, so it never wraps, and history(0) gives
  // an empty vector.
  for (std::uint64_t rev = n; rev >= 1; --rev) {
    commands::HistoryRow row;
    row.rev = rev;
    row.author = "ana";
    row.message = fmt::format("change {}", rev);
    // The newest row is one hour old, not zero: with n = 20, r20 gets kNow - 3600 and r13 gets
    // kNow - 8 * 3600.
    row.timestamp_utc = kNow - static_cast<std::int64_t>(n - rev + 1) * 3600;
    // Revisions start at 1, so the default of 0 for `reverting` matches no row.
    if (rev == reverting) row.reverts_rev = 1;
    rows.push_back(row);
  }
  return rows;
}

TEST(RevisionLabels, LabelAndVariantOfEachChip) {
  EXPECT_EQ(labels::revision_label(12, std::nullopt), "r12");
  EXPECT_EQ(labels::revision_label(12, 9), "r12 (\u21A9r9)");
  struct Case {
    std::optional<std::uint64_t> reverts, selection;
    ButtonVariant variant;
  };
  // The chip under test is always r5. Being selected outranks being a revert, so {9, 5} is
  // Primary, while selecting r6 leaves r5 with its own Danger or Glass.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ButtonVariant::Glass}, {std::nullopt, 5, ButtonVariant::Primary},
      {9, std::nullopt, ButtonVariant::Danger},           {9, 5, ButtonVariant::Primary},
      {9, 6, ButtonVariant::Danger},                      {std::nullopt, 6, ButtonVariant::Glass},
  };
  for (const Case& c : cases) EXPECT_EQ(labels::revision_label_variant(5, c.reverts, c.selection), c.variant);
}

TEST(GraphTimeline, FirstEightNewestFirstWithTheRevertTone) {
  const auto rows = history(20, /*reverting=*/19);
  const std::vector<GraphTimelineEntry> items = graph_timeline_entries(rows, kNow, false);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0], (GraphTimelineEntry{"change 20", "1h ago", "r20 \u00B7 ana", 4}));
  EXPECT_EQ(items[1].tone, 2) << "r19 reverts r1";
  // Index 7 is the last of the eight entries: 20 - 7 = 13.
  EXPECT_EQ(items[7].detail, "r13 \u00B7 ana");
  EXPECT_TRUE(graph_timeline_entries({}, kNow, false).empty());
}

class HistoryPagesTest : public test_support::DialogPageTest {
 protected:
  void open(const char* kind, std::vector<commands::HistoryRow> rows) {
    start(kind, {}, workspace());
    // Row ages are relative to this fixed clock, so the drawn texts do not depend on when the test
    // runs.
    app().now_seconds = kNow;
    bridge().deliver(event::HistoryLoaded{std::move(rows)});
    // Reset after the delivery, so the page starts with no selection whatever handling the event
    // left there.
    app().selected_revision.reset();
    driver().step();
    // Cleared last, so a later submits() counts just what the test's own clicks send.
    bridge().clear();
  }
};

TEST_F(HistoryPagesTest, GraphShowsTwelveChipsEightItemsAndInspectsTheSelection) {
  auto rows = history(20, /*reverting=*/18);
  // Index 5 held r15. Its message stays "change 15", but its chip now reads r20, and both equal
  // labels must still be drawn.
  rows[5].rev = 20;  // a second entry of r20
  open("graph", rows);
  EXPECT_EQ(driver().all("r20", WidgetKind::Button).size(), 2u);
  EXPECT_TRUE(has("r18 (\u21A9r1)", WidgetKind::Button));
  EXPECT_TRUE(has("r10", WidgetKind::Button)) << "the twelfth chip";
  // Row i holds r(20 - i) apart from the renamed one, so r8 is at index 12, the first row past the
  // limit of twelve.
  EXPECT_FALSE(has("r8", WidgetKind::Button)) << "no thirteenth";
  EXPECT_TRUE(driver().snapshot_has_text("change 13"));
  EXPECT_FALSE(driver().snapshot_has_text("change 12")) << "the timeline holds eight";
  EXPECT_FALSE(has("Inspect r20")) << "nothing selected";

  ASSERT_TRUE(driver().click("r18 (\u21A9r1)", WidgetKind::Button));
  EXPECT_EQ(app().selected_revision, 18u);
  // The click only changes the selection; the Inspect button for r18 exists once another frame is
  // drawn.
  driver().step();
  ASSERT_TRUE(driver().click("Inspect r18", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_revision_diff"), 1u);
  EXPECT_EQ(bridge().last("task_revision_diff")->arg("rev"), "18");
}

TEST_F(HistoryPagesTest, GraphWithoutHistoryShowsNoChipsNoTimelineAndNoButton) {
  open("graph", {});
  // Proves that the page was drawn at all; without it the two absence checks below would also pass
  // on an empty frame.
  EXPECT_TRUE(driver().of_kind(WidgetKind::Button).size() > 0);
  EXPECT_FALSE(driver().snapshot_has_text("Inspect"));
  EXPECT_FALSE(has("r1", WidgetKind::Button));
}

TEST_F(HistoryPagesTest, AClickedLogRowShowsLoadDiffForItsRevision) {
  open("log", history(20));
  EXPECT_TRUE(driver().snapshot_has_text("change 1")) << "the table lists every row";
  EXPECT_FALSE(driver().snapshot_has_text("Load Diff"));
  const auto cell = with_value("r17");
  ASSERT_TRUE(cell.has_value());
  driver().click_at(*cell);
  EXPECT_EQ(app().selected_revision, 17u);
  driver().step();
  ASSERT_TRUE(has("Load Diff r17", WidgetKind::Button));
  ASSERT_TRUE(driver().click("Load Diff r17", WidgetKind::Button));
  EXPECT_EQ(bridge().last("task_revision_diff")->arg("rev"), "17");
}

TEST_F(HistoryPagesTest, BlameShowsTheFilledTextAndReloadsOnEveryClick) {
  start("blame", {"/studio/notes.txt"}, workspace());
  driver().step();
  bridge().deliver(event::BlameLoaded{std::vector<commands::BlameRow>{}});
  // The placeholder is in the buffer as soon as the event is delivered, before another frame.
  EXPECT_EQ(app().blame_view.buffer.text(), "# No blame lines available.");
  driver().step();
  bridge().clear();
  ASSERT_TRUE(driver().click("Reload Blame", WidgetKind::Button));
  // No result arrives between the clicks, so a reload still pending must not disable the button or
  // swallow the second click.
  ASSERT_TRUE(driver().click("Reload Blame", WidgetKind::Button));
  EXPECT_EQ(bridge().submits("task_blame_reload"), 2u);
  EXPECT_EQ(bridge().last("task_blame_reload")->arg("target"), "/studio/notes.txt");
}

}  // namespace dialog_log_test
}  // namespace vesk_client_ui::ui::context_dialog
