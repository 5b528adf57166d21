#include "vesk-client/ops/items.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::ops {
namespace ops_items_test {

TEST(ParseChangelistId, OnlyTheClPrefixAndA64BitNumber) {
  const struct {
    const char* id;
    std::optional<std::uint64_t> value;
  } rows[] = {
      {"cl-7", 7},
      {"cl-+7", 7},
      {"cl-0", 0},
      {"cl-18446744073709551615", 18446744073709551615ull},
      {"cl-", std::nullopt},
      {"cl-+", std::nullopt},
      {"cl-x", std::nullopt},
      {"cl--7", std::nullopt},
      {"cl-7x", std::nullopt},
      {"cl- 7", std::nullopt},
      {"CL-7", std::nullopt},
      {"default", std::nullopt},
      {"cl-18446744073709551616", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(parse_changelist_id(row.id), row.value);
  }
}

TEST(StatusRowMatches, ChangelistThenSearchOverPathStatusAndChangelist) {
  const workspace::StatusEntry art{.path = "Art/Hero.PNG", .status = "modified", .changelist_id = "", .lock_owner = {}, .lock_token = {}};
  const workspace::StatusEntry cl{.path = "notes.txt", .status = "Added", .changelist_id = "cl-3", .lock_owner = {}, .lock_token = {}};
  const struct {
    const workspace::StatusEntry* entry;
    std::optional<std::string> changelist;
    const char* search;
    bool matches;
  } rows[] = {
      {&art, std::nullopt, "", true},       {&art, "default", "", true},     {&art, "cl-3", "", false},
      {&art, std::nullopt, "hero.png", true}, {&art, std::nullopt, "modif", true}, {&art, std::nullopt, "added", false},
      {&cl, "cl-3", "added", true},         {&cl, "cl-3", "cl-", true},      {&cl, "default", "notes", false},
      {&cl, std::nullopt, "zzz", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.entry->path) + " / " + row.search);
    EXPECT_EQ(status_row_matches(*row.entry, row.changelist, row.search), row.matches);
  }
}

TEST(MarkEntryModified, ChangesOnlyAnExistingEntry) {
  workspace::WorkspaceState state;
  state.entries["a.txt"].scheduled_state = "clean";
  mark_entry_modified(state, "a.txt");
  mark_entry_modified(state, "b.txt");
  EXPECT_EQ(state.entries.at("a.txt").scheduled_state, "modified");
  EXPECT_FALSE(state.entries.contains("b.txt"));
}

TEST(AddFilesBlocking, TheAddedPathsOrTheDisplayText) {
  vesk_testing::TempDir dir{"vesk-add-blocking"};
  const auto root = dir / "ws";
  std::filesystem::create_directories(root);
  auto store = workspace::create_workspace_store(root);
  ASSERT_TRUE(store.has_value());
  workspace::WorkspaceState state;
  state.changelists = {{"default", "Default Changelist"}};
  ASSERT_TRUE(workspace::save_state(*store, state).has_value());
  vesk_testing::write_file(root / "a.txt", std::string_view("a"));

  runtime::Runtime rt{1, 1};
  auto added = rt.block_on(add_files_blocking(rt, root, {root / "a.txt"}));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(workspace::load_state(*store)->entries.at("a.txt").scheduled_state, "added");

  auto missing = rt.block_on(add_files_blocking(rt, root, {root / "nothing.txt"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Not found: ")) << missing.error();
}

}  // namespace ops_items_test
}  // namespace vesk_client::ops
