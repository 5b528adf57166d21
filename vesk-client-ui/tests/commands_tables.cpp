// The client tables' column lists, and the rows the repository queries make
// of the server's replies.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/tables.hpp"
#include "vesk-core/pb/bytes.hpp"

namespace vesk_client_ui::commands {
namespace commands_tables_test {

// Reduces the columns to what differs between tables, label and width, and checks on the way what
// they share. A column that breaks the shared rule is named by its label, and the remaining
// columns are still checked.
std::vector<std::pair<std::string, float>> labels_and_widths(const std::vector<ColumnSpec>& columns) {
  std::vector<std::pair<std::string, float>> out;
  for (const auto& c : columns) {
    out.emplace_back(c.label, c.width);
    // Exact comparison is fine for these floats, as 48 and the whole-number widths below are
    // represented without rounding.
    EXPECT_EQ(c.min_width, 48.0f) << c.label;
    EXPECT_TRUE(c.sortable && c.visible) << c.label;
    EXPECT_EQ(c.pin, 0u) << c.label;
  }
  return out;
}

// Compares whole lists, so an added, dropped or reordered column fails just as a changed width
// does.
TEST(TableColumns, TheFourTables) {
  using Columns = std::vector<std::pair<std::string, float>>;
  EXPECT_EQ(labels_and_widths(changes_table_columns()),
            (Columns{{"State", 110}, {"Path", 400}, {"Changelist", 130}, {"Lock", 140}}));
  EXPECT_EQ(labels_and_widths(history_table_columns()),
            (Columns{{"Rev", 74}, {"Author", 110}, {"When", 96}, {"Files", 64}, {"Message", 380}}));
  EXPECT_EQ(labels_and_widths(shelves_table_columns()),
            (Columns{{"Shelf ID", 130}, {"Owner", 100}, {"Base", 70}, {"Files", 64}, {"Delta", 90}, {"CI", 96},
                     {"Description", 260}}));
  EXPECT_EQ(labels_and_widths(locks_table_columns()),
            (Columns{{"Path", 340}, {"Owner", 120}, {"Workspace", 140}, {"Acquired", 110}, {"Comment", 220}}));
}

TEST(RepoRows, DepotRowsKindsOwnersAndEviction) {
  // "/a.psd" is locked twice, by "ana" and then by "cy". The map keeps one owner for a path, so
  // the order of the server's list decides which.
  const auto owners = lock_owners_by_path({vesk_core::rpc::LockInfo{.repo_path = "/a.psd", .owner = "ana"},
                                           vesk_core::rpc::LockInfo{.repo_path = "/b.psd", .owner = "bo"},
                                           vesk_core::rpc::LockInfo{.repo_path = "/a.psd", .owner = "cy"}});
  EXPECT_EQ(owners.at("/a.psd"), "cy") << "the later lock wins";

  struct Case {
    std::int32_t kind;
    const char* text;
  };
  // Kinds 0 and 1 both read "file", and so does 9, which stands for any number without a text of
  // its own: an unfamiliar kind still gives a usable row.
  for (const Case& c : {Case{0, "file"}, Case{1, "file"}, Case{2, "dir"}, Case{3, "symlink"}, Case{9, "file"}}) {
    // A fresh entry for each case, so nothing but the path and the kind is set.
    vesk_core::rpc::NodeEntry entry;
    entry.path = "/a.psd";
    entry.kind = c.kind;
    EXPECT_EQ(depot_row(entry, owners).kind, c.text) << c.kind;
  }

  vesk_core::rpc::NodeEntry entry;
  entry.path = "/b.psd";
  entry.name = "b.psd";
  entry.logical_size = 512;
  entry.created_rev = 4;
  entry.effective_lock_policy = 2;
  entry.effective_hydration = 1;
  // The metadata is empty on purpose: its presence alone makes the row evicted, whatever its
  // fields hold.
  entry.evicted = vesk_core::rpc::EvictionMetadata{};
  // Compares the whole row, so a field left out of the expectation must have its default value.
  // The numeric policy and hydration values come through unchanged.
  EXPECT_EQ(depot_row(entry, owners), (DepotRow{.path = "/b.psd",
                                                .kind = "file",
                                                .lock_owner = "bo",
                                                .logical_size = 512,
                                                .created_rev = 4,
                                                .effective_lock_policy = 2,
                                                .effective_hydration = 1,
                                                .evicted = true}));
  // Differs from the locked "/b.psd" in case alone. Depot paths are matched by case, so the lock
  // must not be found.
  entry.path = "/B.psd";
  entry.evicted.reset();
  // Kept as a separate row because the entry is changed again below, while the eviction flag of
  // this one is checked later.
  const DepotRow other = depot_row(entry, owners);
  EXPECT_EQ(other.lock_owner, std::nullopt) << "exact path equality";
  // A listing that names its entries without the leading "/", beside locks
  // that carry one, still finds the owner.
  entry.path = "b.psd";
  EXPECT_EQ(depot_row(entry, owners).lock_owner, "bo");
  // One leading "/", none or two lead to the same lock, so the path is brought to one form before
  // the lookup.
  entry.path = "//b.psd";
  EXPECT_EQ(depot_row(entry, owners).lock_owner, "bo");
  EXPECT_FALSE(other.evicted);
  // Without locks the owner is absent, not an empty string.
  EXPECT_EQ(depot_row(entry, {}).lock_owner, std::nullopt);
}

TEST(RepoRows, HistoryAndRevisionDiffRows) {
  // Every field set here has a value of its own, so two fields swapped in the conversion would
  // show up in the comparison.
  vesk_core::rpc::RevisionInfo info;
  info.rev = 12;
  info.author = "ana";
  // A negative time has to come through as it is, which an unsigned conversion on the way would
  // spoil.
  info.timestamp_utc = -5;
  info.message = "paint";
  info.reverts_rev = 9;
  // Larger than the number of sample paths below: the row takes the count from the reply and does
  // not count the samples.
  info.changed_paths_count = 3;
  info.sample_paths = {"/a", "/b"};
  info.amend_count = 1;
  info.amended_at_utc = 77;
  info.amended_by = "bo";
  // The branch and the tags are set, but the expected row has nothing for them: they do not reach
  // the history table.
  info.branch = "/main";
  info.tags = {"v1"};
  // 0xFF and 0xFE cannot occur in UTF-8. Each is replaced by U+FFFD, whose three bytes are EF BF
  // BD, so these 5 bytes become 9 and the text around them is kept.
  const std::string bad = "ok\xff\xfe!";
  // "note" stands before "ci" here and in the expected row, so the properties keep the order of
  // the reply and are not sorted.
  info.rev_props = {vesk_core::rpc::PropertyEntry{.key = "note", .value = vesk_core::pb::Bytes::copy_of(std::string_view(bad))},
                    vesk_core::rpc::PropertyEntry{.key = "ci", .value = vesk_core::pb::Bytes::copy_of(std::string_view("green"))}};
  EXPECT_EQ(history_row(info),
            (HistoryRow{.reverts_rev = 9,
                        .amended_at_utc = 77,
                        .author = "ana",
                        .message = "paint",
                        .sample_paths = {"/a", "/b"},
                        .rev_props = {{"note", "ok\xEF\xBF\xBD\xEF\xBF\xBD!"}, {"ci", "green"}},
                        .amended_by = "bo",
                        .rev = 12,
                        .timestamp_utc = -5,
                        .changed_paths_count = 3,
                        .amend_count = 1}));

  vesk_core::rpc::DiffChange change;
  change.path = "/new.txt";
  change.change_kind = "moved";
  change.old_path = "/old.txt";
  change.kind = 1;
  // Old and new size differ, as do the two paths, so that mixing up the sides of the move would be
  // noticed.
  change.old_size = 4;
  change.new_size = 6;
  change.unified_text_diff = "@@ -1 +1 @@";
  EXPECT_EQ(revision_diff_row(change), (RevisionDiffRow{.path = "/new.txt",
                                                        .change_kind = "moved",
                                                        .unified_text_diff = "@@ -1 +1 @@",
                                                        .old_path = "/old.txt",
                                                        .old_size = 4,
                                                        .new_size = 6}));
}

}  // namespace commands_tables_test
}  // namespace vesk_client_ui::commands
