// The start page's folder names and missing test, and the status strip's
// texts and tones.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/engineering/workspace_texts.hpp"

namespace vesk_client_ui::ui::engineering {
namespace eng_workspace_texts_test {

using welmo_widgets::basic::Tone;

// The name is what follows the last slash or backslash, whichever comes later: "C:/Mixed\Sep"
// gives "Sep". When nothing follows it, as in "D:\", "/" or a path with a trailing slash, the
// whole path is returned, so the name is never empty.
TEST(FolderDisplayName, LastComponentAtEitherSeparatorElseWhole) {
  const struct {
    std::string_view path, name;
  } cases[] = {
      {"C:\\Work\\GameA", "GameA"}, {"D:\\", "D:\\"},  {"/home/ana/GameB", "GameB"}, {"/", "/"},
      {"/home/ana/GameB/", "/home/ana/GameB/"},       {"Loose", "Loose"},          {"C:/Mixed\\Sep", "Sep"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_display_name(c.path), c.name) << c.path;
}

// Only an explicit false in the map makes a root missing. A root the map does not hold, such as
// one not yet checked, is not reported as gone.
TEST(RootIsMissing, OnlyWhenTheListSaidSo) {
  const std::map<std::string, bool> is_dir{{"/gone", false}, {"/here", true}};
  EXPECT_TRUE(root_is_missing(is_dir, "/gone"));
  EXPECT_FALSE(root_is_missing(is_dir, "/here"));
  EXPECT_FALSE(root_is_missing(is_dir, "/unknown"));
}

TEST(StatusStripTexts, RevisionTreeModeAndRoot) {
  ChangeCounts counts;
  StripInputs in;
  in.base_rev = 7;
  // The inputs hold a pointer, so later changes to counts reach the next call without being set
  // again; counts must outlive in.
  in.counts = &counts;
  StripTexts t = status_strip_texts(in);
  EXPECT_EQ(t.revision, "r7");
  EXPECT_EQ(t.revision_tone, Tone::Success);
  EXPECT_EQ(t.tree, "Working tree clean");
  EXPECT_EQ(t.mode, "Full Sync");
  EXPECT_EQ(t.mode_tone, Tone::Neutral);
  EXPECT_FALSE(t.root.has_value());

  in.behind = 3;
  in.on_demand = true;
  in.mode_warning = true;
  counts.modified = 2;
  counts.total = 2;
  // 46 characters is the longest root shown whole. The 47-character root further down is cut to
  // its first 46 with an ellipsis added.
  const std::string root46(46, 'a');
  in.root = root46;
  t = status_strip_texts(in);
  EXPECT_EQ(t.revision, "r7 (+3)");
  EXPECT_EQ(t.revision_tone, Tone::Warning);
  EXPECT_EQ(t.tree, "2M · 0A · 0D · 0?");
  EXPECT_EQ(t.mode, "On-Demand VFS");
  EXPECT_EQ(t.mode_tone, Tone::Warning);
  EXPECT_EQ(t.root, root46);

  const std::string root47 = root46 + "b";
  in.root = root47;
  in.portuguese = true;
  counts = {};
  t = status_strip_texts(in);
  EXPECT_EQ(t.root, root46 + "…");
  EXPECT_EQ(t.tree, "Árvore limpa");
  EXPECT_EQ(t.mode, "VFS Sob Demanda");
}

// When the count was last refreshed, as the other relative times read;
// nothing before the first status.
TEST(StatusStripTexts, TheAgeOfTheCount) {
  StripInputs in;
  in.now = 1000;
  EXPECT_EQ(status_strip_texts(in).refreshed, "");
  // 1000 - 988 = 12 seconds, which is given as a number, while the 3 seconds of 997 below count as
  // just now.
  in.refreshed_at = 988;
  EXPECT_EQ(status_strip_texts(in).refreshed, "Refreshed 12s ago");
  in.refreshed_at = 997;
  EXPECT_EQ(status_strip_texts(in).refreshed, "Refreshed just now");
  in.portuguese = true;
  in.refreshed_at = 988;
  EXPECT_TRUE(status_strip_texts(in).refreshed.starts_with("Atualizado há")) << status_strip_texts(in).refreshed;
}

// The mode badge warns for an on-demand workspace without a running agent.
TEST(StatusStripTexts, TheModeWarning) {
  EXPECT_TRUE(strip_mode_warning(true, false));
  EXPECT_FALSE(strip_mode_warning(true, true));
  EXPECT_FALSE(strip_mode_warning(false, false));
  EXPECT_FALSE(strip_mode_warning(false, true));
}

}  // namespace eng_workspace_texts_test
}  // namespace vesk_client_ui::ui::engineering
