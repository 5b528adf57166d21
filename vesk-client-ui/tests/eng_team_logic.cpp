// The team pages' computed values: the lock filter and its badge, the
// selection repair, the shelf totals and owners, the sidebar ring and split,
// the shelf card's texts and the folder a lock's path opens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/engineering/team_logic.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui::engineering {
namespace eng_team_logic_test {

using vesk_client::ops::LockRow;
using vesk_core::rpc::ShelfRecord;
using welmo_widgets::basic::Tone;

// The arguments fill the row in field order. The zero is the same in each row, since none of the
// checks below reads that field.
LockRow lock(std::string path, std::string owner, std::string workspace = "ws", std::string comment = "") {
  return LockRow{std::move(path), std::move(owner), std::move(workspace), 0, std::move(comment)};
}

// Sets just the id, owner and size. Tests that search by description or branch write those fields
// into the returned record themselves.
ShelfRecord shelf(std::string id, std::string owner, std::uint64_t bytes) {
  ShelfRecord s;
  s.shelf_id = std::move(id);
  s.owner = std::move(owner);
  s.total_delta_bytes = bytes;
  return s;
}

// The filters return pointers into the caller's vector, so that vector must outlive the result.
// Copying the paths out makes the comparison one of text and order, not of addresses.
std::vector<std::string> paths(const std::vector<const LockRow*>& rows) {
  std::vector<std::string> out;
  for (const auto* row : rows) out.push_back(row->repo_path);
  return out;
}

// The folder root-sibling begins with the same characters as root, so a plain string prefix check
// would wrongly cut its path. A file outside the root has to come back unchanged, as the full
// path.
TEST(TeamLockForm, BrowsedPathAndBusyLabel) {
  vesk_testing::TempDir dir{"vesk-team-browse"};
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "Levels");
  std::filesystem::create_directories(dir.path() / "root-sibling");
  const std::string inside = (root / "Levels" / "A.umap").string();
  const std::string sibling = (dir.path() / "root-sibling" / "A.umap").string();
  EXPECT_EQ(browsed_lock_path(root.string(), inside), "/Levels/A.umap");
  EXPECT_EQ(browsed_lock_path(root.string(), sibling), sibling);  // shares the root's prefix only
  // Outer spaces are trimmed before the path goes into the label. The optional second argument
  // selects the Portuguese text.
  EXPECT_EQ(lock_busy_label("  /Art/Hero.psd  "), "Locking /Art/Hero.psd...");
  EXPECT_EQ(lock_busy_label("/Art/Hero.psd", true), "Travando /Art/Hero.psd...");
}

TEST(TeamLockFilter, OwnerSegmentAndSearch) {
  // Ana and ana differ in case alone, so owner comparison has to fold case. The third row is the
  // only one with its own workspace and comment, which lets a search word prove which field it
  // matched.
  const std::vector<LockRow> locks = {lock("/Art/Hero.psd", "Ana"), lock("/Art/Map.umap", "ana", "ws2"),
                                      lock("/Audio/Theme.wav", "Bo", "studio-pc", "Mixing Pass")};
  // The segment is the raw index of the filter control. It passes through lock_owner_filter first,
  // so out-of-range values can be listed here too.
  struct Case {
    std::uint8_t segment;
    std::optional<std::string> user;
    std::string search;
    std::vector<std::string> expected;
  };
  // Results keep the order of the input. The search is trimmed and ignores case, so "  HERO "
  // finds /Art/Hero.psd. Segment and search must both hold: ana with "map" leaves /Art/Map.umap,
  // because her other lock lacks the word.
  const std::vector<Case> cases = {
      {0, std::nullopt, "", {"/Art/Hero.psd", "/Art/Map.umap", "/Audio/Theme.wav"}},
      {1, std::nullopt, "", {}},  // Mine without a user name: none
      {2, std::nullopt, "", {"/Art/Hero.psd", "/Art/Map.umap", "/Audio/Theme.wav"}},  // Others: all
      {1, "ANA", "", {"/Art/Hero.psd", "/Art/Map.umap"}},  // both spellings are the user's
      {2, "ana", "", {"/Audio/Theme.wav"}},
      {9, "ana", "", {"/Audio/Theme.wav"}},  // clamped to Others
      {0, std::nullopt, "  HERO ", {"/Art/Hero.psd"}},
      {0, std::nullopt, "studio", {"/Audio/Theme.wav"}},  // workspace
      {0, std::nullopt, "mixing", {"/Audio/Theme.wav"}},  // comment
      {0, std::nullopt, "bo", {"/Audio/Theme.wav"}},      // owner
      {1, "ana", "map", {"/Art/Map.umap"}},
      {0, std::nullopt, "nothing", {}},
  };
  for (const auto& c : cases) {
    // The cast is needed because a std::uint8_t streams as a character, which would make the trace
    // unreadable.
    SCOPED_TRACE(testing::Message() << "segment " << int(c.segment) << " search '" << c.search << "'");
    EXPECT_EQ(paths(filter_locks(locks, lock_owner_filter(c.segment), c.user, c.search)), c.expected);
  }
}

TEST(TeamLockFilter, BlankUserNameCountsAsNone) {
  // The lock without an owner is the point here. If a blank user were compared as a name, Mine
  // would match /a and Others would drop it; instead Mine is empty and Others keeps both.
  const std::vector<LockRow> locks = {lock("/a", ""), lock("/b", "Bo")};
  EXPECT_TRUE(filter_locks(locks, LockOwnerFilter::Mine, std::string("  "), "").empty());
  EXPECT_EQ(paths(filter_locks(locks, LockOwnerFilter::Others, std::string(""), "")), (std::vector<std::string>{"/a", "/b"}));
}

TEST(TeamShelves, OwnerFilterAndSearch) {
  // S1 and S2 have one owner in two spellings. The description is set on S1 and the branch on S3
  // only, so each search word below can match through a single field.
  std::vector<ShelfRecord> shelves = {shelf("S1", "Ana", 1), shelf("S2", "ana", 1), shelf("S3", "Bo", 1)};
  shelves[0].description = "Hero Pass";
  shelves[2].branch_path = "/dev/audio";
  const auto ids = [](const std::vector<const ShelfRecord*>& rows) {
    std::vector<std::string> out;
    for (const auto* row : rows) out.push_back(row->shelf_id);
    return out;
  };
  struct Case {
    std::uint8_t segment;
    std::optional<std::string> user;
    std::string search;
    std::vector<std::string> expected;
  };
  // In the last case the user owns S1 and S2 while "bo" matches only S3, so the two conditions
  // together leave nothing.
  const std::vector<Case> cases = {
      {0, std::nullopt, "", {"S1", "S2", "S3"}},
      {1, std::nullopt, "", {}},
      {2, std::nullopt, "", {"S1", "S2", "S3"}},
      {1, "ANA", "", {"S1", "S2"}},
      {2, "ANA", "", {"S3"}},
      {0, std::nullopt, " hero ", {"S1"}},     // description
      {0, std::nullopt, "AUDIO", {"S3"}},      // branch
      {0, std::nullopt, "s2", {"S2"}},         // id
      {1, "ana", "bo", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "segment " << int(c.segment) << " search '" << c.search << "'");
    EXPECT_EQ(ids(filter_shelves(shelves, lock_owner_filter(c.segment), c.user, c.search)), c.expected);
  }
}

TEST(TeamLockFilter, SelectionRepairAndBadgeTone) {
  // The second argument is the number of rows left. Index 5 needs at least six of them; with five
  // or fewer the selection is dropped, not moved to the last row, so an action can't land on a
  // lock the user never picked.
  EXPECT_EQ(repair_lock_selection(5, 5), std::nullopt);
  EXPECT_EQ(repair_lock_selection(5, 3), std::nullopt);
  EXPECT_EQ(repair_lock_selection(5, 6), std::optional<std::size_t>(5));
  EXPECT_EQ(repair_lock_selection(std::nullopt, 6), std::nullopt);
  // The arguments are the total and then the number shown. The warning means that locks exist but
  // the filter hides them all.
  EXPECT_EQ(lock_count_tone(3, 0), Tone::Warning);
  EXPECT_EQ(lock_count_tone(0, 0), Tone::Info);  // no locks at all is not a warning
  EXPECT_EQ(lock_count_tone(3, 1), Tone::Info);
}

TEST(TeamLockQueue, RowTexts) {
  vesk_client::records::PendingLockRequest request;
  request.rel_path = "Content/Hero.uasset";
  request.attempts = 4;
  // The alternative held by the action decides between UNLOCK and LOCK, while server_updating
  // decides the state text and its tone. The same request is changed further down, so its path and
  // its four attempts carry over.
  request.action.value = vesk_client::records::PendingLockRelease{};
  request.server_updating = true;
  auto row = lock_queue_row_texts(request, false);
  EXPECT_EQ(row.action, "UNLOCK");
  EXPECT_EQ(row.state, "Server Updating");
  EXPECT_EQ(row.state_tone, Tone::Warning);
  EXPECT_EQ(row.path, "Content/Hero.uasset  (attempt #4)");

  request.action.value = vesk_client::records::PendingLockAcquire{};
  request.server_updating = false;
  row = lock_queue_row_texts(request, false);
  EXPECT_EQ(row.action, "LOCK");
  EXPECT_EQ(row.state, "Server Offline");
  EXPECT_EQ(row.state_tone, Tone::Info);
  EXPECT_EQ(lock_queue_row_texts(request, true).path, "Content/Hero.uasset  (tentativa #4)");
}

TEST(TeamShelves, TotalsOwnersAndRing) {
  const std::vector<ShelfRecord> shelves = {shelf("S1", "Ana", 100), shelf("S2", "ana", 50), shelf("S3", "Bo", 850)};
  // Mine is 100 + 50 = 150 because both spellings belong to ANA, and the total is 100 + 50 + 850 =
  // 1000. The two spellings give one entry in the owner list.
  const auto totals = shelf_totals(shelves, std::string("ANA"));
  EXPECT_EQ(totals.total_bytes, 1000u);
  EXPECT_EQ(totals.mine_bytes, 150u);
  EXPECT_EQ(totals.owners, (std::vector<std::string>{"Ana", "Bo"}));
  EXPECT_EQ(shelf_totals(shelves, std::nullopt).mine_bytes, 0u);
  EXPECT_TRUE(shelf_totals({}, std::string("ana")).owners.empty());
  // The empty owner is nobody's: not an author, and not the blank user's.
  const std::vector<ShelfRecord> unowned = {shelf("S4", "", 30), shelf("S5", "Bo", 10)};
  // Unowned bytes still count in the total, 30 + 10 = 40, although no owner is listed for them.
  const auto blank_user = shelf_totals(unowned, std::string(""));
  EXPECT_EQ(blank_user.owners, (std::vector<std::string>{"Bo"}));
  EXPECT_EQ(blank_user.mine_bytes, 0u);
  EXPECT_EQ(blank_user.total_bytes, 40u);

  // The arguments are the user's bytes and the total. An empty total gives 0 without a division, a
  // zero share of a non-empty total still draws a short arc, and a share above the total stops at
  // a full ring.
  EXPECT_FLOAT_EQ(shelf_ring_fraction(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(shelf_ring_fraction(0, 10u << 20), 0.12f);  // others' shelves only
  EXPECT_FLOAT_EQ(shelf_ring_fraction(1, 2), 0.5f);
  EXPECT_FLOAT_EQ(shelf_ring_fraction(5, 5), 1.0f);
  EXPECT_FLOAT_EQ(shelf_ring_fraction(9, 5), 1.0f);

  // The limit is inclusive: 980 is the first width with the two parts side by side.
  EXPECT_FALSE(shelves_split_is_row(979.0f));
  EXPECT_TRUE(shelves_split_is_row(980.0f));
}

TEST(TeamShelves, CardTexts) {
  // Initials are taken by character, not by byte: é is two bytes in UTF-8 yet counts as one, so
  // "éa" gives two initials. Only the ASCII letters are raised to capitals here; é stays as it is.
  const std::vector<std::pair<std::string, std::string>> initials = {
      {"a", "A"}, {"bob", "BO"}, {"é", "é"}, {"éa", "éA"}, {"", "??"}, {"9x", "9X"}};
  for (const auto& [owner, expected] : initials) EXPECT_EQ(shelf_initials(owner), expected) << owner;

  ShelfRecord s = shelf("S1", "ana", 3 * 1536);
  s.base_rev = 7;
  s.mutated_count = 3;
  // An empty branch path is shown as main.
  EXPECT_EQ(shelf_branch_text(s), "main · r7");
  s.branch_path = "/dev/ui";
  EXPECT_EQ(shelf_branch_text(s), "/dev/ui · r7");
  // 1536 / 1024 = 1.5, hence 1.5 KiB.
  s.total_delta_bytes = 1536;
  EXPECT_EQ(shelf_files_text(s), "3 files (1.5 KiB)");
  EXPECT_EQ(shelf_files_text(s, true), "3 arquivos (1.5 KiB)");

  // A description of spaces alone counts as missing. The title then falls back to a fixed text and
  // the promote message to one with the shelf id.
  s.description = "  ";
  EXPECT_EQ(shelf_title(s), "(untitled shelf)");
  EXPECT_EQ(shelf_promote_prefill(s), "Promote shelf S1");
  s.description = "Hero pass";
  EXPECT_EQ(shelf_title(s), "Hero pass");
  EXPECT_EQ(shelf_promote_prefill(s), "Hero pass");
}

TEST(TeamLocks, ExplorerTargetStaysBelowTheRoot) {
  const std::string root = "/tmp/ws-root";
  // Leading slashes have to go before the join, because std::filesystem drops the root's folders
  // when the right side starts with a slash. All three spellings therefore name the same file.
  for (std::string_view good : {"/Art/x.psd", "//Art/x.psd", "Art/x.psd"}) {
    const auto target = lock_explorer_target(root, good);
    ASSERT_TRUE(target) << good << ": " << target.error();
    EXPECT_EQ(*target, std::filesystem::path(root) / "Art" / "x.psd") << good;
  }
  // A path is refused when it climbs out, with either kind of slash: /Art/../../x goes down one
  // level and up two. Drive letters are refused even behind a slash, and so is a leading
  // backslash, although a leading forward slash is accepted above.
  for (std::string_view bad : {"../x", "/Art/../../x", "Art\\..\\..\\x", "C:/Windows/x", "/C:/x", "\\\\server\\share\\x",
                               "\\Art\\x"}) {
    EXPECT_FALSE(lock_explorer_target(root, bad)) << bad;
  }
}

}  // namespace eng_team_logic_test
}  // namespace vesk_client_ui::ui::engineering
