/*
 * Tests the workspace item operations: parsing changelist ids, filtering status rows, marking
 * entries modified, adding files and creating changelists. The first three work on values in
 * memory, the last two on a real workspace store in a temporary directory. Those two save a state
 * first, run the operation on the root path, then load the state again to see what was written.
 */
#include "vesk-client/ops/items.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vesk-client/workspace/db.hpp"
#include "vesk-core/envelope.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::ops {
namespace ops_items_test {

TEST(ParseChangelistId, OnlyTheClPrefixAndA64BitNumber) {
  // One leading plus sign is accepted, so "cl-+7" is 7, but a sign without digits, a minus, a
  // space or trailing text is not. The largest 64-bit value parses, and one more gives nullopt
  // instead of wrapping to 0.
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
  // No changelist means no filter, and an entry with an empty changelist_id belongs to "default".
  // The search ignores case, so "hero.png" finds "Art/Hero.PNG", and it also looks at the status
  // and the changelist id. Both conditions must hold: "notes" is in the path of the second entry,
  // yet asking for "default" excludes it.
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

// An entry becomes "modified", a path without one (none at all, or only a
// manifest) is left as it was: the table against a plain map changed so.
TEST(MarkEntryModified, ChangesOnlyAnExistingEntry) {
  workspace::WorkspaceState state;
  state.entries["a.txt"].scheduled_state = "clean";
  state.entries["a.txt"].rel_path = "a.txt";
  state.entries["a.txt"].repo_path = "/a.txt";
  state.entries["c.txt"].scheduled_state = "added";
  state.entries["c.txt"].rel_path = "c.txt";
  state.manifests["m.txt"] = workspace::FileManifest(vesk_core::records::FileManifestFlat{});
  auto tracked = workspace::TrackedTable::from_maps(state.entries, state.manifests);
  for (const char* path : {"a.txt", "b.txt", "c.txt", "m.txt"}) {
    // The plain map is changed through find, since operator[] would insert "b.txt" and spoil the
    // model that the table is compared with.
    if (auto found = state.entries.find(path); found != state.entries.end()) found->second.scheduled_state = "modified";
    mark_entry_modified(tracked, path);
  }
  EXPECT_EQ(state.entries.at("a.txt").scheduled_state, "modified");
  EXPECT_EQ(state.entries.at("c.txt").scheduled_state, "modified");
  EXPECT_FALSE(state.entries.contains("b.txt"));
  EXPECT_FALSE(state.entries.contains("m.txt"));
  // Comparing whole tables also shows that the other fields and the manifest row were left alone.
  EXPECT_EQ(tracked, workspace::TrackedTable::from_maps(state.entries, state.manifests));
  EXPECT_EQ(tracked.entry("a.txt")->scheduled_state, "modified");
  EXPECT_FALSE(tracked.contains_entry("b.txt") || tracked.contains_entry("m.txt"));
}

TEST(AddFilesBlocking, TheAddedPathsOrTheDisplayText) {
  vesk_testing::TempDir dir{"vesk-add-blocking"};
  const auto root = dir / "ws";
  std::filesystem::create_directories(root);
  auto store = workspace::create_workspace_store(root);
  ASSERT_TRUE(store.has_value());
  workspace::WorkspaceState state;
  state.changelists = {{"default", "Default Changelist"}};
  // The state has to be saved before the add, which gets just the root path and reads the
  // workspace from disk.
  ASSERT_TRUE(workspace::save_state(*store, state).has_value());
  vesk_testing::write_file(root / "a.txt", std::string_view("a"));

  runtime::Runtime rt{1, 1};
  auto added = rt.block_on(add_files_blocking(rt, root, {root / "a.txt"}));
  ASSERT_TRUE(added) << added.error();
  // The absolute path given comes back relative to the workspace root.
  EXPECT_EQ(*added, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(workspace::load_state(*store)->entries.at("a.txt").scheduled_state, "added");

  auto missing = rt.block_on(add_files_blocking(rt, root, {root / "nothing.txt"}));
  ASSERT_FALSE(missing);
  // The error is itself a string, ready to show, and not a CoreError.
  EXPECT_TRUE(missing.error().starts_with("Not found: ")) << missing.error();
}

TEST(CreateChangelist, KeepsEveryTrackedRowAlsoWhenItConvertsALegacyDatabase) {
  // The new id goes in without rewriting the tracked rows; a database with
  // only the legacy state row is saved whole, entries and manifests with it.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy row" : "meta row");
    vesk_testing::TempDir dir{"vesk-create-cl"};
    const auto root = dir / "ws";
    auto store = workspace::create_workspace_store(root);
    ASSERT_TRUE(store.has_value());
    workspace::WorkspaceState state;
    // "cl-104" is the highest id in use, so the new changelist must be "cl-105"; "default" has no
    // number and does not disturb the count.
    state.changelists = {{"default", "Default Changelist"}, {"cl-104", "art"}};
    state.entries["a.txt"].rel_path = "a.txt";
    state.entries["a.txt"].repo_path = "/a.txt";
    state.entries["a.txt"].changelist_id = "cl-104";
    vesk_core::records::FileManifest::Flat flat;
    flat.total_size = 3;
    state.manifests.emplace("a.txt", vesk_core::records::FileManifest(flat));
    if (legacy) {
      // Writes the state only as the single legacy record, bypassing save_state, so that
      // create_changelist meets a database in the old layout. Without the commit the row would not
      // be there to find.
      auto txn = store->db->begin_write().value();
      const auto table = txn.create_table(workspace::kTableLegacyState).value();
      ASSERT_TRUE(txn.put(table, vesk_oplog::kv::as_bytes(workspace::kLegacyStateKey),
                          vesk_core::envelope::encode_record(state, 1).value()));
      ASSERT_TRUE(txn.commit());
    } else {
      ASSERT_TRUE(workspace::save_state(*store, state).has_value());
    }

    auto made = create_changelist(root, "lights");
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(*made, "cl-105");
    // The expected state is the earlier one plus this single changelist, so the comparison catches
    // a lost entry, manifest or changelist assignment in both layouts.
    state.changelists.emplace("cl-105", "lights");
    EXPECT_EQ(workspace::load_state(*store).value(), state);
  }
}

}  // namespace ops_items_test
}  // namespace vesk_client::ops
