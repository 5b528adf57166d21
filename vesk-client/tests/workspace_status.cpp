/*
 * Builds small working copies on disk, records tracked entries in an in-memory state, changes the
 * disk behind that state, and checks what a status scan, an untracked listing or a summary
 * reports. Results are mostly reduced to "path:state" strings or plain paths and compared as whole
 * vectors, so order counts as well as content. Most calls go through the support namespace `both`;
 * the test that injects a one-shot open failure calls the workspace functions directly, once per
 * form of the state. Stat-cache tests pass load and save callbacks, and the time-critical one
 * passes its own clock.
 */
#include "vesk-client/workspace/status.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "oslayer/attributes.hpp"
#include "oslayer/fault.hpp"
#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/files.hpp"
#include "workspace_status_support.hpp"

namespace workspace_status_test {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
namespace both = status_test::both;
using status_test::Workspace;
using vesk_testing::write_file;

// Keeps the order of the entries and drops the other fields, so one vector comparison checks
// sorting, paths and states together: an entry with path "a.txt" and status "missing" becomes
// "a.txt:missing".
std::vector<std::string> paths_and_states(const std::vector<ws::StatusEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path + ":" + e.status);
  return out;
}

struct CacheStub {
  ws::StatCache rows;
  std::vector<ws::StatCacheUpdates> saved;
  // The callbacks capture `this`, so the stub must stay alive and in place for as long as the
  // returned object is in use.
  ws::StatCacheIo io() {
    // Load hands out a copy of the rows. A scan can therefore change the stub through the save
    // callback alone.
    return {.load = [this]() -> vesk_core::CoreResult<ws::StatCache> { return rows; },
            .save = [this](const ws::StatCacheUpdates& u) -> vesk_core::CoreResult<void> {
              saved.push_back(u);
              // Merges the batch by path: a row named in it is replaced or inserted, and rows for
              // other paths stay as they were.
              for (const auto& [p, e] : u) rows[p] = e;
              return {};
            }};
  }
};

// Entries are tracked out of path order (b before a) so that the expected vector proves the
// sorting. b/clean.txt is unchanged and must be absent from it.
TEST(StatusScan, ReportsScheduledMissingAndModifiedEntriesSortedWithTheirLockFields) {
  Workspace w;
  w.track_file("b/clean.txt", "same");
  w.track_file("a/changed.txt", "before");
  write_file(w.path("a/changed.txt"), "after!!");  // another size
  // The changelist and lock fields are set on the tracked entry itself; the scan has to carry them
  // over to the status row of the missing file.
  auto& gone = w.track_file("c/gone.txt", "x");
  gone.changelist_id = "cl-1";
  gone.lock_owner = "ana";
  gone.lock_token = "tok";
  fs::remove(w.path("c/gone.txt"));
  // A scheduled state wins over what the disk shows: this file is gone, yet it is reported as
  // added, not missing.
  w.track_file("d/added-then-deleted.txt", "y", "added");
  fs::remove(w.path("d/added-then-deleted.txt"));
  // The content on disk still matches, so the conflicted state is what puts this entry in the
  // result.
  w.track_file("e/conflicted.txt", "z", "conflicted");

  auto result = both::status_scan(w.dir.path(), w.state, false, {});
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(paths_and_states(*result),
            (std::vector<std::string>{"a/changed.txt:modified", "c/gone.txt:missing", "d/added-then-deleted.txt:added",
                                      "e/conflicted.txt:conflicted"}));
  // Index 1 is c/gone.txt, by the order compared just above.
  const ws::StatusEntry& missing = (*result)[1];
  EXPECT_EQ(missing.changelist_id, "cl-1");
  EXPECT_EQ(missing.lock_owner, "ana");
  EXPECT_EQ(missing.lock_token, "tok");
}

TEST(StatusScan, TrustsTheStatCacheOnlyOutsideTheSettleWindow) {
  Workspace w;
  w.track_file("art/a.png", "0123456789");
  // A row is written for a file whose time stamp is no longer recent, and the checks below need
  // that row.
  w.age("art/a.png");
  CacheStub cache;

  // First scan hashes, finds equal content and writes a row.
  ASSERT_TRUE(both::status_scan(w.dir.path(), w.state, true, cache.io()).value().empty());
  ASSERT_EQ(cache.saved.size(), 1u);
  ASSERT_EQ(cache.rows.count("art/a.png"), 1u);

  // Same size, other bytes, old time stamp put back: the trusted row hides
  // the edit, which proves the file was not read.
  const auto old_time = fs::last_write_time(w.path("art/a.png"));
  // Ten bytes again, as in "0123456789", so the size cannot give the edit away. Writing moves the
  // time stamp, which is why the old one is read before this step and put back after it.
  write_file(w.path("art/a.png"), "abcdefghij");
  fs::last_write_time(w.path("art/a.png"), old_time);
  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, true, cache.io()).value().empty());
  EXPECT_EQ(cache.saved.size(), 1u) << "a trusted row is not written again";

  // Within 2 s of now the same cache row is not trusted.
  fs::last_write_time(w.path("art/a.png"), fs::file_time_type::clock::now() - std::chrono::seconds(1));
  // Copies the file's present stamp into the row, so that size and stamp both agree. What is left
  // to make the scan read the file is the age of the stamp, 1 s against the window of 2 s; with a
  // differing stamp the test would prove nothing about the window.
  cache.rows["art/a.png"].mtime_ns = oslayer::attributes::get_attributes(w.path("art/a.png"), false)->mtime_ns;
  EXPECT_EQ(paths_and_states(both::status_scan(w.dir.path(), w.state, true, cache.io()).value()),
            std::vector<std::string>{"art/a.png:modified"});
}

TEST(StatusScan, IdenticalRewriteIsCleanAndRefreshesTheRowOnlyWhenAsked) {
  Workspace w;
  w.track_file("a.bin", "content");
  w.age("a.bin");
  CacheStub cache;
  ASSERT_TRUE(both::status_scan(w.dir.path(), w.state, true, cache.io()).has_value());
  // A copy, not a reference: the later scan replaces the row in the map, and the old values are
  // needed for the comparison.
  const ws::StatCacheEntry first = cache.rows.at("a.bin");

  write_file(w.path("a.bin"), "content");
  // Gives the rewritten file a stamp other than the one stored in `first`. The row no longer fits,
  // so the content decides, and it is equal.
  w.age("a.bin", std::chrono::seconds(60));
  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, false, cache.io()).value().empty());
  EXPECT_EQ(cache.rows.at("a.bin"), first) << "no write with the switch off";

  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, true, cache.io()).value().empty());
  // The row takes over the new stamp while its hash stays that of the same content, which spares a
  // later scan the hashing.
  EXPECT_NE(cache.rows.at("a.bin").mtime_ns, first.mtime_ns);
  EXPECT_EQ(cache.rows.at("a.bin").manifest_whole_hash, vesk_core::hash::blake3_digest(std::string_view("content")));
}

// Both pictures are edited on disk, so an entry absent from the result was skipped because of the
// hint. The scheduled new.txt is reported whatever the hint says.
TEST(StatusScan, DirtyHintSkipsUnreportedCleanEntries) {
  Workspace w;
  w.track_file("Art/Hero.png", "one");
  w.track_file("Art/Other.png", "two");
  w.track_file("new.txt", "n", "added");
  write_file(w.path("Art/Hero.png"), "1");
  write_file(w.path("Art/Other.png"), "2");

  struct Case {
    // No value means that no hint exists and all entries are checked; an empty set is a hint that
    // nothing is dirty. The cases also fix the letter case: "art/hero.png" finds the entry
    // Art/Hero.png, "ART/HERO.PNG" does not, so lower-case hints match but hints are not folded
    // themselves.
    std::optional<std::set<std::string>> hint;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {"Art/Hero.png:modified", "Art/Other.png:modified", "new.txt:added"}},
      {std::set<std::string>{}, {"new.txt:added"}},
      {std::set<std::string>{"Art/Hero.png"}, {"Art/Hero.png:modified", "new.txt:added"}},
      {std::set<std::string>{"art/hero.png"}, {"Art/Hero.png:modified", "new.txt:added"}},
      {std::set<std::string>{"ART/HERO.PNG"}, {"new.txt:added"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths_and_states(both::status_scan_with(w.dir.path(), w.state, false, c.hint, {}).value()), c.expected);
}

TEST(StatusScan, DehydratedPlaceholdersAreNeverReadOrReported) {
  Workspace w;
  auto& e = w.track_file("big.psd", "committed content");
  // The flag on the entry is one half of the condition. It stays set to the end of the test, where
  // the file without the offline attribute is reported, so the flag alone does not hide a file.
  e.is_dehydrated = true;
  // Size 0 against 17 committed bytes: a plain size comparison would report this file.
  write_file(w.path("big.psd"), "");  // the agent's empty placeholder, other size
  ASSERT_TRUE(oslayer::attributes::set_placeholder_bits(w.path("big.psd"), oslayer::attributes::kOfflineBit));
  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, false, {}).value().empty());

  // Without the attribute the same file is an edit.
  ASSERT_TRUE(oslayer::attributes::set_placeholder_bits(w.path("big.psd"), 0));
  EXPECT_EQ(both::status_scan(w.dir.path(), w.state, false, {}).value().size(), 1u);
}

TEST(StatusScan, SymlinkTargetChangesAreModifications) {
  Workspace w;
  fs::create_symlink("target-a", w.path("link"));
  w.track("link", vesk_core::records::NodeKind::Symlink{.target_utf8 = "target-a"});
  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, false, {}).value().empty());
  fs::remove(w.path("link"));
  // Both targets have eight characters and neither exists, so the difference can come neither from
  // the length nor from following the link; the target text itself is compared.
  fs::create_symlink("target-b", w.path("link"));
  EXPECT_EQ(paths_and_states(both::status_scan(w.dir.path(), w.state, false, {}).value()),
            std::vector<std::string>{"link:modified"});
}

// Two same-size writes within one tick of the file system's clock: the first
// puts the committed bytes back and is scanned, the second changes them
// without moving the size or (on coarse stamps) the time stamp. Stamps are
// set explicitly and each scan is given its clock, so nothing waits.
TEST(StatusScan, ASecondWriteWithinOneTickIsSeenOnEveryLaterScan) {
  constexpr std::int64_t sec = 1'000'000'000;
  // A whole number of seconds, so that rounding to a 1 s tick gives the same result for the sum as
  // for the offset alone. The product, 1.7e18, fits in a signed 64-bit integer.
  constexpr std::int64_t base = 1'700'000'000 * sec;
  struct Case {
    const char* name;
    std::int64_t tick;  // the file system's time-stamp resolution
    std::int64_t first_write, first_scan, second_write;  // after base
    // Whether the first scan may store a row for the first write. Scanned 0.4 s after base, the
    // stamp is too fresh and no row is stored; scanned at 2.5 s with a stamp at 0 s, it has left
    // the window and the row is kept.
    bool row_after_first_scan;
  } cases[] = {
      {"1 s stamps, both writes in one second", sec, sec / 10, 4 * sec / 10, 7 * sec / 10, false},
      {"ns stamps, both writes in one second", 1, sec / 10, 4 * sec / 10, 7 * sec / 10, false},
      {"1 s stamps, first scan after the settle window", sec, sec / 10, 25 * sec / 10, 32 * sec / 10, true},
  };
  for (const auto& c : cases) {
    Workspace w;
    w.track_file("f.bin", "committed!");
    // A minute before base, so the scan at offset 0 finds a settled file and stores a row. Later
    // checks tell that old row from one for the first write by its stamp.
    status_test::set_mtime_ns(w.path("f.bin"), base - 60 * sec);
    ws::StatCache cache;
    // Scans with an explicit present time and merges the new rows into `cache`, which carries over
    // to the next call. A wrong row stored by one scan would thus show up in the scans after it.
    const auto scan = [&](std::int64_t at) {
      auto r = both::scan_tracked_entries(w.dir.path(), w.state, cache, std::nullopt,
                                        static_cast<unsigned __int128>(base + at));
      for (const auto& [path, row] : r.value().cache_updates) cache[path] = row;  // as the UI scan saves them
      return paths_and_states(r.value().entries);
    };
    // Integer division cuts the offset down to a whole tick. With 1 s ticks, a write at 0.7 s is
    // stamped at base, the same as one at 0.1 s, and a write at 3.2 s is stamped at base + 3 s;
    // with a tick of 1 the offset is unchanged.
    const auto stamp = [&](std::int64_t at) { return base + at / c.tick * c.tick; };
    const auto write_at = [&](std::string_view content, std::int64_t at) {
      write_file(w.path("f.bin"), content);
      status_test::set_mtime_ns(w.path("f.bin"), stamp(at));
    };

    ASSERT_TRUE(scan(0).empty()) << c.name;
    ASSERT_TRUE(cache.contains("f.bin")) << c.name << ": a settled file gets its row";
    write_at("committed!", c.first_write);
    EXPECT_TRUE(scan(c.first_scan).empty()) << c.name;
    // Where no row is expected, the cache still holds the one from 60 s before base, so the lookup
    // succeeds and the stamps differ.
    EXPECT_EQ(cache.at("f.bin").mtime_ns == stamp(c.first_write), c.row_after_first_scan) << c.name;
    // Ten bytes, like "committed!", so the size stays equal. In the first case the stamp stays
    // equal too, and the edit is found because the scan between the writes stored no row for that
    // stamp.
    write_at("edited!!!!", c.second_write);
    // The offsets are 0.1 s, 2.3 s and 60 s: inside the settle window, just past it and long
    // after. By the later scans a row for the edited bytes may be in the cache, and it must still
    // lead to "modified", since its hash is not the committed one.
    for (const std::int64_t after : {sec / 10, 23 * sec / 10, 60 * sec})
      EXPECT_EQ(scan(c.second_write + after), std::vector<std::string>{"f.bin:modified"})
          << c.name << ", " << after / 1'000'000 << " ms after the second write";
  }
}

// Names the kind for the expected "path:kind" strings. A kind that is neither folder nor link
// falls through to "file".
std::string kind_name(const vesk_core::records::NodeKind& kind) {
  if (std::holds_alternative<vesk_core::records::NodeKind::Directory>(kind.value)) return "folder";
  if (std::holds_alternative<vesk_core::records::NodeKind::Symlink>(kind.value)) return "link";
  return "file";
}

// What the scan, the untracked listing and an add make of an item whose type
// changed at a tracked path. Sizes are chosen so that the old item and the
// new one agree on them.
TEST(StatusScan, AnItemOfAnotherTypeIsAChangeAndCanBeAdded) {
  const std::string ten = "0123456789";
  // One type change and what must follow from it. `before` builds and tracks the old item,
  // `change` swaps it on disk; `status` and `untracked` are the results after the swap, `add` is
  // the path then added and `added` what that call returns, empty when the path still counts as
  // tracked.
  struct Case {
    const char* name;
    std::function<void(Workspace&)> before;
    std::function<void(Workspace&)> change;
    std::vector<std::string> status;
    std::vector<std::string> untracked;
    std::string add;
    std::vector<std::string> added;  // "path:kind"
  } cases[] = {
      {"file of 4096 bytes -> empty folder",
       [](Workspace& w) { w.track_file("x", std::string(4096, 'a')); },
       [](Workspace& w) {
         fs::remove(w.path("x"));
         // An empty folder often reports a size of 4096 bytes on Linux, the size of the old file,
         // so comparing sizes alone could miss this change.
         fs::create_directory(w.path("x"));
       },
       {"x:modified"}, {}, "x", {"x:folder"}},
      {"file -> folder holding a file",
       [](Workspace& w) { w.track_file("x", "content"); },
       [](Workspace& w) {
         fs::remove(w.path("x"));
         // The inner file is the path to be added, but its parent is still recorded as a file. The
         // add must therefore schedule the folder x as well, and list it before the file.
         write_file(w.path("x/inner.txt"), "inner");
       },
       {"x:modified"}, {"x/inner.txt"}, "x/inner.txt", {"x:folder", "x/inner.txt:file"}},
      {"file -> link to an identical copy, target text of the same length",
       [&](Workspace& w) {
         w.track_file("x", ten);
         w.track_file("copy-x.bin", ten);
       },
       [](Workspace& w) {
         fs::remove(w.path("x"));
         // Reading through the link would give the tracked bytes, and its target text is ten
         // characters long like the old content. The scan has to look at the link itself to see
         // the change.
         fs::create_symlink("copy-x.bin", w.path("x"));
       },
       {"x:modified"}, {}, "x", {}},  // still tracked: the entry is modified, not new
      {"file -> dangling link, target text of the same length",
       [&](Workspace& w) { w.track_file("x", ten); },
       [](Workspace& w) {
         fs::remove(w.path("x"));
         fs::create_symlink("nowhere-10", w.path("x"));
       },
       {"x:modified"}, {}, "x", {}},
      {"link -> file holding the target text",
       [](Workspace& w) {
         fs::create_symlink("t.txt", w.path("l"));
         w.track("l", vesk_core::records::NodeKind::Symlink{.target_utf8 = "t.txt"});
       },
       [](Workspace& w) {
         fs::remove(w.path("l"));
         // The file holds exactly the recorded target text and is still modified, because a
         // regular file without the placeholder prefix does not stand for a link.
         write_file(w.path("l"), "t.txt");
       },
       {"l:modified"}, {}, "l", {}},
      {"link -> its placeholder file, which stands in where links cannot be made",
       [](Workspace& w) {
         fs::create_symlink("t.txt", w.path("l"));
         w.track("l", vesk_core::records::NodeKind::Symlink{.target_utf8 = "t.txt"});
       },
       [](Workspace& w) {
         fs::remove(w.path("l"));
         // The prefix followed by the recorded target counts as the unchanged link, so there is
         // nothing to report or add. The row before this one, without the prefix, shows the
         // opposite result.
         write_file(w.path("l"), "vesk-symlink:t.txt");
       },
       {}, {}, "l", {}},
      {"link -> folder",
       [](Workspace& w) {
         fs::create_symlink("t", w.path("l"));
         w.track("l", vesk_core::records::NodeKind::Symlink{.target_utf8 = "t"});
       },
       [](Workspace& w) {
         fs::remove(w.path("l"));
         // Adding the folder also takes in what lies below it. A link replaced by a folder is
         // scheduled anew, while one replaced by a file stays a modified entry.
         write_file(w.path("l/in.txt"), "in");
       },
       {"l:modified"}, {"l/in.txt"}, "l", {"l:folder", "l/in.txt:file"}},
      {"folder -> file",
       [](Workspace& w) {
         w.track_dir("d");
         w.track_file("d/a.txt", "a");
       },
       [](Workspace& w) {
         fs::remove_all(w.path("d"));
         // The path d appears twice, as a modified entry and as an untracked file that can be
         // added. The child is missing because its parent is no longer a folder.
         write_file(w.path("d"), "now a file");
       },
       {"d:modified", "d/a.txt:missing"}, {"d"}, "d", {"d:file"}},
      {"folder -> link to a folder holding the same file",
       [](Workspace& w) {
         w.track_dir("d");
         w.track_file("d/a.txt", "a");
         write_file(w.path("e/a.txt"), "a");
       },
       [](Workspace& w) {
         fs::remove_all(w.path("d"));
         // The path d/a.txt still resolves through the link to an equal file, yet the entry must
         // be missing: content behind a link does not count as the tracked folder's content. The
         // file e/a.txt is listed under its real path.
         fs::create_directory_symlink("e", w.path("d"));
       },
       {"d:modified", "d/a.txt:missing"}, {"d", "e/a.txt"}, "d", {"d:link"}},
      {"folder -> link",
       [](Workspace& w) { w.track_dir("d"); },
       [](Workspace& w) {
         fs::remove_all(w.path("d"));
         fs::create_directory_symlink("elsewhere", w.path("d"));
       },
       {"d:modified"}, {"d"}, "d", {"d:link"}},
  };
  for (const auto& c : cases) {
    Workspace w;
    c.before(w);
    // The old item must match its record first; otherwise a difference found after the change
    // could have been there from the start.
    ASSERT_TRUE(both::status_scan(w.dir.path(), w.state, false, {}).value().empty()) << c.name;
    c.change(w);
    EXPECT_EQ(paths_and_states(both::status_scan(w.dir.path(), w.state, false, {}).value()), c.status) << c.name;
    std::vector<std::string> untracked;
    for (const auto& row : both::list_untracked(w.dir.path(), w.state)) untracked.push_back(row.path);
    EXPECT_EQ(untracked, c.untracked) << c.name;

    const std::vector<fs::path> given{w.path(c.add)};
    // Works on the state after the swap and updates it in place, so the entries looked up below
    // and the second untracked listing see the result of the add.
    const auto added = ws::add_files(w.dir.path(), w.state, given, false, {});
    ASSERT_TRUE(added.has_value()) << c.name << ": " << added.error().to_string();
    std::vector<std::string> kinds;
    for (const auto& path : *added) {
      // Throws for a returned path that has no entry, so a path reported as added but not recorded
      // fails the test.
      const auto& e = w.state.entries.at(path);
      EXPECT_EQ(e.scheduled_state, "added") << c.name << ": " << path;
      kinds.push_back(path + ":" + kind_name(e.kind));
    }
    EXPECT_EQ(kinds, c.added) << c.name;
    // Nothing of what was added is left untracked.
    for (const auto& row : both::list_untracked(w.dir.path(), w.state))
      EXPECT_FALSE(row.path == c.add || row.path.starts_with(c.add + "/")) << c.name << ": " << row.path;
  }
}

TEST(StatusScan, ContentThatCannotBeReadIsAChange) {
  Workspace w;
  w.track_file("held.psd", "layers");
  oslayer::fault::Guard faults;
  // The bytes on disk equal the committed ones, so "modified" can come from the failed open alone.
  // An unreadable file is thus shown as a possible change instead of being passed over or failing
  // the whole scan.
  faults.arm(oslayer::fault::Op::Open,
             oslayer::fault::Script().on_path("held.psd").fail(oslayer::win_error::kSharingViolation));
  // The fault is spent on one open: each form of the state gets its own.
  EXPECT_EQ(paths_and_states(ws::status_scan(w.dir.path(), w.state, false, {}).value()),
            std::vector<std::string>{"held.psd:modified"});
  faults.arm(oslayer::fault::Op::Open,
             oslayer::fault::Script().on_path("held.psd").fail(oslayer::win_error::kSharingViolation));
  EXPECT_EQ(paths_and_states(ws::status_scan_with(w.dir.path(), both::table_of(w.state), false, std::nullopt, {})
                                 .value()),
            std::vector<std::string>{"held.psd:modified"});
  // Both faults are used up by now, and the same file is reported as unchanged.
  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, false, {}).value().empty()) << "readable again";
}

TEST(StatusScan, CacheLoadFailureIsTheErrorAndSaveFailureIsIgnored) {
  Workspace w;
  w.track_file("a.txt", "a");
  ws::StatCacheIo failing_load{.load = []() -> vesk_core::CoreResult<ws::StatCache> {
                                 return vesk_core::fail(vesk_core::error::CoreError::database("boom"));
                               },
                               .save = nullptr};
  auto r = both::status_scan(w.dir.path(), w.state, true, failing_load);
  ASSERT_FALSE(r.has_value());
  // The kind of the load error must reach the caller as it was, not wrapped in another kind.
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Database);

  // The load function is left empty, which the scan accepts. Its result must be a value: losing
  // cache rows costs time at the next scan, not correctness.
  ws::StatCacheIo failing_save{.load = nullptr, .save = [](const ws::StatCacheUpdates&) -> vesk_core::CoreResult<void> {
                                 return vesk_core::fail(vesk_core::error::CoreError::database("full"));
                               }};
  EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, true, failing_save).value().empty());
}

TEST(StatusScan, LargeFilesAreHashedInBothReadModes) {
  Workspace w;
  // The sizes are 200,000 bytes and one byte more than 8 MiB. Both files live in the same
  // workspace, which matters for the counts below.
  for (std::size_t size : {std::size_t{200'000}, std::size_t{8 * 1024 * 1024 + 1}}) {
    const auto bytes = vesk_testing::pattern_bytes(size);
    const std::string content(bytes.begin(), bytes.end());
    const std::string rel = "f" + std::to_string(size);
    w.track_file(rel, content);
    EXPECT_TRUE(both::status_scan(w.dir.path(), w.state, false, {}).value().empty()) << size;
    std::string edited = content;
    // Flips the lowest bit of the middle byte. The size stays the same, so the content comparison
    // has to find the edit, and it must reach far into the file to do so.
    edited[size / 2] ^= 1;
    write_file(w.path(rel), edited);
    EXPECT_EQ(both::status_scan(w.dir.path(), w.state, false, {}).value().size(), 1u) << size;
    // Puts the first file back in order, so that the round for the second size starts from an
    // empty result and counts one change, not two.
    write_file(w.path(rel), content);
  }
}

TEST(ListUntracked, HonoursIgnoreRulesExclusionsAndTracking) {
  Workspace w;
  // The patterns apply at any depth: a/build, a/b/notes.tmp and a/Thumbs.db are left out too. The
  // rule file has no special standing and is listed as untracked itself.
  write_file(w.path(".veskignore"), "build/\n*.tmp\nThumbs.db\n");
  write_file(w.path("keep.txt"), "k");
  write_file(w.path("a/b/notes.tmp"), "t");
  write_file(w.path("a/Thumbs.db"), "t");
  write_file(w.path("a/build/out.o"), "o");
  w.track_dir("build");  // an ignored folder is not entered even when tracked
  write_file(w.path("build/x.o"), "o");
  // No pattern names .git or .vesk; such folders are left out on their own account, at the top and
  // further down, while sub/file.txt beside them is listed.
  write_file(w.path(".git/config"), "g");
  write_file(w.path("sub/.git/HEAD"), "g");
  write_file(w.path("sub/.vesk/db"), "v");
  write_file(w.path("sub/file.txt"), "f");
  w.track_file("tracked.txt", "t");
  fs::create_directories(w.path("outside"));
  write_file(w.path("outside/inner.txt"), "i");
  // The link is expected as a single row and is not entered: dirlink/inner.txt must not appear
  // next to outside/inner.txt.
  fs::create_directory_symlink("outside", w.path("dirlink"));

  std::vector<std::string> paths;
  for (const auto& row : both::list_untracked(w.dir.path(), w.state)) {
    paths.push_back(row.path);
    EXPECT_EQ(row.status, "untracked");
    EXPECT_EQ(row.changelist_id, "default");
    EXPECT_FALSE(row.lock_owner.has_value());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{".veskignore", "dirlink", "keep.txt", "outside/inner.txt", "sub/file.txt"}));
}

TEST(ListUntracked, IgnorePropertyStopsUntrackedFoldersButNotTrackedOnes) {
  Workspace w;
  // The empty path is the entry of the workspace root, and its ignore property also reaches
  // folders further down.
  auto& root = w.track("", vesk_core::records::NodeKind::Directory{});
  const std::string rule = "cache\n";
  root.properties["vesk:ignore"] = std::vector<std::uint8_t>(rule.begin(), rule.end());
  write_file(w.path("cache/a.bin"), "a");       // untracked folder: not entered
  w.track_dir("tracked/cache");                 // tracked folder: entered
  write_file(w.path("tracked/cache/b.bin"), "b");
  // The rule "cache" matches a whole name, not a beginning, so cache2 is walked.
  write_file(w.path("cache2/c.bin"), "c");
  std::vector<std::string> paths;
  for (const auto& row : both::list_untracked(w.dir.path(), w.state)) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"cache2/c.bin", "tracked/cache/b.bin"}));
}

// The walk visits a folder's items in name order, depth first; the tracked
// paths sort with "/" among the other bytes ("a-b" < "a/x" < "a0"), so the
// two orders differ around every folder. Each item must still be matched to
// its own tracked entry, however deep and between however many siblings.
TEST(ListUntracked, MatchesTrackedEntriesWhereWalkOrderAndPathOrderDiffer) {
  Workspace w;
  w.track_dir("a");
  w.track_file("a/x", "x");
  w.track_dir("a/sub");
  for (int i = 0; i < 6; ++i) w.track_file("a/sub/deep" + std::to_string(i), "d");
  w.track_file("a-b", "ab");
  // Tracked as a file but a folder on disk: a0 itself is not listed, and the walk still has to
  // enter it to find a0/inner.
  w.track("a0", vesk_core::records::NodeKind::File{});  // a folder on disk now
  write_file(w.path("a0/inner"), "i");
  w.track_dir("b");
  // Numbers from 100 to 119 have three digits each, so name order equals number order. Ten of
  // these files are then removed, which leaves a run of tracked paths without a counterpart on
  // disk between the untracked f1 and f2.
  for (int i = 0; i < 20; ++i) w.track_file("b/f" + std::to_string(100 + i), "f");
  // Tracked files gone from the disk: the walk never meets them.
  for (int i = 1; i <= 10; ++i) fs::remove(w.path("b/f" + std::to_string(100 + i)));
  for (const char* untracked : {"a/y", "a/sub/new.txt", "a/z", "a.txt", "b/f105x", "b/f1", "b/f2", "c"})
    write_file(w.path(untracked), "u");
  std::vector<std::string> paths;
  for (const auto& row : both::list_untracked(w.dir.path(), w.state)) paths.push_back(row.path);
  // The rows are in byte order of the full path. In a.txt the dot sorts before the slash, so it
  // precedes a/sub/new.txt although the folder name a sorts before a.txt.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "a/sub/new.txt", "a/y", "a/z", "a0/inner", "b/f1", "b/f105x",
                                             "b/f2", "c"}));
}

TEST(ListUntracked, StopsAtTenThousandRows) {
  Workspace w;
  // One file more than the limit. The temporary stream creates an empty file and closes it at the
  // end of the statement, so handles do not pile up.
  for (int i = 0; i < 10'001; ++i) std::ofstream(w.path("f" + std::to_string(i)));
  EXPECT_EQ(both::list_untracked(w.dir.path(), w.state).size(), 10'000u);
}

TEST(ListUntracked, TheLimitKeepsTheFirstRowsOfTheWalkInAnyTreeShape) {
  // Twelve folders of 1,000 untracked files: the walk meets d00 to d09 first,
  // so those are the rows, whether the files sit just below the folders or
  // deep enough that the folders are walked side by side.
  for (const std::string_view below : {"", "/s/t/u"}) {
    SCOPED_TRACE(below);
    Workspace w;
    std::vector<std::string> expected;
    for (int d = 0; d < 12; ++d) {
      // Zero padding makes name order equal to number order: d02 sorts before d10, where d2 would
      // not.
      const std::string folder = fmt::format("d{:02}{}", d, below);
      fs::create_directories(w.path(folder));
      for (int f = 0; f < 1'000; ++f) {
        const std::string path = fmt::format("{}/f{:03}", folder, f);
        std::ofstream(w.path(path));
        // Ten folders of 1,000 files fill the limit of 10,000 exactly, so nothing from d10, d11 or
        // z-last may appear. Rows from a later folder that finishes early must not push out those
        // of an earlier one.
        if (d < 10) expected.push_back(path);
      }
    }
    std::ofstream(w.path("z-last"));
    std::vector<std::string> paths;
    for (const auto& row : both::list_untracked(w.dir.path(), w.state)) paths.push_back(row.path);
    EXPECT_EQ(paths, expected);
  }
}

TEST(ScanWithUntracked, GivesTheScanAndTheListingOfTheSeparateCalls) {
  Workspace w;
  // Spreads the files by remainder: number 5 goes to d1 and number 6 to d2, which are the two
  // changed below.
  for (int i = 0; i < 40; ++i) w.track_file("d" + std::to_string(i % 4) + "/t" + std::to_string(i) + ".txt", "same");
  write_file(w.path("d1/t5.txt"), "edited");
  fs::remove(w.path("d2/t6.txt"));
  write_file(w.path(".veskignore"), "*.tmp\n");
  write_file(w.path("d3/new.txt"), "n");
  write_file(w.path("d3/skip.tmp"), "s");
  write_file(w.path("top.txt"), "t");

  CacheStub separate_cache;
  const auto scanned = both::status_scan_with(w.dir.path(), w.state, false, std::nullopt, separate_cache.io()).value();
  const auto untracked = both::list_untracked(w.dir.path(), w.state);
  CacheStub cache;
  // The variable has the name of the namespace alias. Before "::" a lookup considers just
  // namespaces, types and templates, so both::list_untracked would still mean the namespace, while
  // both.entries means this result.
  const auto both = both::scan_with_untracked(w.dir.path(), w.state, false, std::nullopt, cache.io()).value();
  EXPECT_EQ(paths_and_states(both.entries), paths_and_states(scanned));
  EXPECT_EQ(paths_and_states(both.entries),
            (std::vector<std::string>{"d1/t5.txt:modified", "d2/t6.txt:missing"}));
  std::vector<std::string> listed, expected;
  for (const auto& r : both.untracked) listed.push_back(r.path);
  for (const auto& r : untracked) expected.push_back(r.path);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed, (std::vector<std::string>{".veskignore", "d3/new.txt", "top.txt"}));
  // Rows may be worked out during the scan, but with the write flag off the save callback must not
  // be called.
  EXPECT_TRUE(cache.saved.empty());

  // The cache is written when asked, as by the scan alone, and a failing load
  // is the error.
  ASSERT_TRUE(both::status_scan_with(w.dir.path(), w.state, true, std::nullopt, separate_cache.io()));
  ASSERT_TRUE(both::scan_with_untracked(w.dir.path(), w.state, true, std::nullopt, cache.io()));
  EXPECT_EQ(cache.saved, separate_cache.saved);
  ws::StatCacheIo failing_load{.load = []() -> vesk_core::CoreResult<ws::StatCache> {
                                 return vesk_core::fail(vesk_core::error::CoreError::database("boom"));
                               },
                               .save = nullptr};
  // The write flag is off and the load error still comes back, so loading the cache does not
  // depend on the flag.
  auto failed = both::scan_with_untracked(w.dir.path(), w.state, false, std::nullopt, failing_load);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), vesk_core::error::CoreErrorKind::Database);
}

TEST(PathInScope, NormalisesTheScope) {
  // Blanks around the scope are cut, backslashes become slashes and slashes at the ends are
  // dropped: "\art\" turns into "art", and " / " into the empty scope that holds everything. A
  // path then matches if it equals the scope or continues it with a slash, so "art" takes
  // art/x.png but not artwork.png.
  struct Case {
    std::optional<std::string> scope;
    std::string path;
    bool expected;
  } cases[] = {
      {std::nullopt, "anything", true},
      {"", "x", true},
      {" / ", "x", true},
      {"\\art\\", "art", true},
      {"\\art\\", "art/x.png", true},
      {"  art/  ", "art/x.png", true},
      {"art/", "artwork.png", false},
      {"art", "art2/x", false},
      {"art/sub", "art/sub/deep/x", true},
      {"art/sub", "art/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws::path_in_scope(c.path, c.scope), c.expected) << c.scope.value_or("<none>") << " vs " << c.path;
}

TEST(ClassifyEntries, FindsMovesAndLeavesThemOutOfMissingAndUntracked) {
  Workspace w;
  w.track_file("a.png", "picture bytes");
  fs::create_directories(w.path("b"));
  fs::rename(w.path("a.png"), w.path("b/a.png"));
  // Two missing files share one content and there is a single untracked copy of it. The copy pairs
  // with the first by path, dup1.bin, and dup2.bin stays missing, so one new file does not account
  // for two old ones.
  w.track_file("dup1.bin", "same");
  w.track_file("dup2.bin", "same");
  fs::remove(w.path("dup1.bin"));
  fs::remove(w.path("dup2.bin"));
  write_file(w.path("copy/dup.bin"), "same");
  w.track_file("edited.txt", "old");
  write_file(w.path("edited.txt"), "newer");
  // Already scheduled as modified, so it belongs to none of the lists below although its content
  // differs from the record.
  w.track_file("staged.txt", "s", "modified");
  write_file(w.path("staged.txt"), "changed");
  w.track_file("gone.txt", "g");
  fs::remove(w.path("gone.txt"));
  write_file(w.path("other.txt"), "other");

  const ws::StatusSummary s = both::classify_entries(w.dir.path(), w.state, std::nullopt).value();
  EXPECT_EQ(s.modified, std::vector<std::string>{"edited.txt"});
  EXPECT_EQ(s.missing, (std::vector<std::string>{"dup2.bin", "gone.txt"}));
  EXPECT_EQ(s.untracked, std::vector<std::string>{"other.txt"});
  // The last field is the file size: 13 bytes for "picture bytes", 4 for "same".
  EXPECT_EQ(s.moved, (std::vector<ws::MovedFile>{{"a.png", "b/a.png", 13}, {"dup1.bin", "copy/dup.bin", 4}}));
  // One modified, two missing, one untracked and two moved. A move counts once, not as a missing
  // file plus an untracked one.
  EXPECT_EQ(s.total_changes(), 6u);

  // The scope limits both ends of a move before they are paired, so a file that came from outside
  // is seen as new.
  const ws::StatusSummary scoped = both::classify_entries(w.dir.path(), w.state, std::string("b")).value();
  EXPECT_TRUE(scoped.missing.empty());
  EXPECT_TRUE(scoped.moved.empty()) << "a.png is outside the scope, so b/a.png stays untracked";
  EXPECT_EQ(scoped.untracked, std::vector<std::string>{"b/a.png"});
}

TEST(ChangelistView, DefaultsAndSummaryCount) {
  const ws::ChangelistView v = ws::ChangelistView::default_view();
  EXPECT_EQ(v.target_changelist, "default");
  EXPECT_FALSE(v.scope.has_value());
  // No selection at all, which is a different value from an empty list of selected paths.
  EXPECT_FALSE(v.selected_paths.has_value());
  EXPECT_TRUE(v.include_modified && v.include_untracked && v.include_missing && v.include_moved);
  EXPECT_FALSE(v.auto_lock);
  EXPECT_EQ(ws::StatusSummary{}.total_changes(), 0u);
}

}  // namespace workspace_status_test
