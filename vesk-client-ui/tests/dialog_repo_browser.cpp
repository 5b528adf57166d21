// The repository browser dialog page: the searchable tree, its folder
// toggles and the selected path, and the filter's memo.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialog_page.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_repo_browser_test {

using welmo_core::context::WidgetKind;

// Drives the repository browser page with simulated clicks, typing and frames, and reads the
// outcome from the client's state. SetUp delivers one listing of five entries, which the client
// turns into visible rows. The tests then toggle folders, type into the search field, or change
// the state and call the filter themselves. The build counter tells a reused result from a rebuilt
// one.
commands::DepotRow entry(std::string path, std::string kind = "file") {
  commands::DepotRow row;
  row.path = std::move(path);
  row.kind = std::move(kind);
  return row;
}

class RepoBrowserTest : public test_support::DialogPageTest {
 protected:
  void SetUp() override {
    start("repo-browser", {}, workspace());
    driver().step();
    bridge().deliver(event::DepotListingLoaded{std::vector<commands::DepotRow>{
        entry("/Art", "dir"), entry("/Art/hero.psd"), entry("/Art/tree.png"), entry("/Code", "dir"),
        entry("/Code/main.cpp")}});
    driver().step();
  }
  // A click on the tree's row `i` (rows of the default height).
  void click_row(std::size_t i) {
    const auto tree = driver().of_kind(WidgetKind::Tree);
    ASSERT_EQ(tree.size(), 1u);
    // The tree is one accessibility node, so the row's rectangle is worked out from a copy: row 4
    // takes the band from 104 to 130 below the top of the tree. This holds only while the tree is
    // not scrolled.
    welmo_platform::a11y::A11yNode row = tree.front();
    row.rect = {row.rect[0], row.rect[1] + 26.0f * static_cast<float>(i), 200.0f, 26.0f};
    driver().click_at(row);
  }
  // One frame with the search field focused and the text typed.
  void search(std::string_view text) {
    const auto inputs = driver().of_kind(WidgetKind::TextInput);
    ASSERT_FALSE(inputs.empty());
    // Typing adds to what the field already holds, so a caller must empty it first.
    driver().click_at(inputs.front());
    driver().type(text);
  }
};

TEST_F(RepoBrowserTest, TogglingAFolderTwiceRestoresTheSetAndTheSelectionShowsItsPath) {
  ASSERT_EQ(app().depot_rows.size(), 5u);
  EXPECT_FALSE(has("Selected Depot Path"));
  // A copy, so the clicks below cannot change what they are compared with.
  const auto expanded = app().depot_expanded;
  click_row(0);
  EXPECT_NE(app().depot_expanded, expanded);
  EXPECT_EQ(app().depot_rows.size(), 3u) << "Art closed";
  EXPECT_EQ(app().depot_selected_path, "/Art");
  driver().step();
  EXPECT_TRUE(has("Selected Depot Path"));
  EXPECT_TRUE(driver().snapshot_has_text("/Art"));
  // A second click of its own, not the second half of a double click.
  for (int i = 0; i < 60; ++i) driver().step();
  click_row(0);
  EXPECT_EQ(app().depot_expanded, expanded);
  EXPECT_EQ(app().depot_rows.size(), 5u);

  // Row 4 exists only because Art is open again: /Art, its two files, /Code, then main.cpp.
  click_row(4);
  EXPECT_EQ(app().depot_selected_path, "/Code/main.cpp");
  EXPECT_EQ(app().depot_expanded, expanded) << "a file row toggles nothing";
}

TEST_F(RepoBrowserTest, ASearchThatKeepsNothingIsBuiltOnceAndClearingItRestoresTheRowsAtOnce) {
  search("zzz");
  EXPECT_TRUE(app().depot_rows.empty());
  // Taken after the search, so only the idle frames below could raise it. An empty result has to
  // count as built, while rows cleared by other code, as in the next test, must not.
  const std::uint64_t builds = app().depot_filter_builds;
  for (int i = 0; i < 60; ++i) driver().step();
  EXPECT_EQ(app().depot_filter_builds, builds) << "the empty result is not rebuilt every frame";
  EXPECT_TRUE(app().depot_rows.empty());

  driver().key(welmo_core::keys::kBackspace);
  driver().key(welmo_core::keys::kBackspace);
  EXPECT_TRUE(app().depot_rows.empty()) << "\"z\" still matches nothing";
  driver().key(welmo_core::keys::kBackspace);
  EXPECT_EQ(app().depot_rows.size(), 5u) << "in the frame the field is cleared";

  search("HERO");
  // Only /Art/hero.psd contains the word, whatever its case, so the other row is kept without
  // matching itself.
  ASSERT_EQ(app().depot_tree.row_paths().size(), 2u);
  EXPECT_EQ(app().depot_tree.row_paths().back(), "/Art/hero.psd");
}

TEST_F(RepoBrowserTest, TheMemoRebuildsForANewListingOrRowsEmptiedElsewhere) {
  const std::uint64_t builds = app().depot_filter_builds;
  app().apply_depot_filter();
  EXPECT_EQ(app().depot_filter_builds, builds) << "nothing changed";
  app().depot_rows.clear();
  app().apply_depot_filter();
  EXPECT_EQ(app().depot_rows.size(), 5u);
  bridge().deliver(event::DepotListingLoaded{std::vector<commands::DepotRow>{entry("/readme.txt")}});
  EXPECT_EQ(app().depot_tree.row_paths(), std::vector<std::string>{"/readme.txt"});
  app().depot_kind_filter = 1;
  // Read after the delivery, so the difference belongs to this one call.
  const std::uint64_t before = app().depot_filter_builds;
  app().apply_depot_filter();
  EXPECT_EQ(app().depot_filter_builds, before + 1) << "a new type filter";
}

TEST_F(RepoBrowserTest, AListingEditedInPlaceAtTheSameSizeIsSeen) {
  ASSERT_EQ(app().depot_tree.row_paths().size(), 5u);
  // The count stays at five, so a memo that compared sizes alone would keep the old path.
  app().depot_entries.edit()[4].path = "/Code/test.cpp";
  app().apply_depot_filter();
  EXPECT_EQ(app().depot_tree.row_paths().back(), "/Code/test.cpp");
}

}  // namespace dialog_repo_browser_test
}  // namespace vesk_client_ui::ui::context_dialog
