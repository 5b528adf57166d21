/*
 * Tests the tracked table against a simple model made of two sorted maps, one for entries and one
 * for manifests. Changes go to both sides, and one shared check then asks the table for its
 * contents, its walk and a list of probe paths and compares the answers with the maps. Random
 * changes cover the interplay of built table and overlay, while the other tests aim at large
 * tables, very long paths and path offsets beyond 32 bits. Random numbers come from a fixed seed,
 * so a failing run can be repeated.
 */
#include "vesk-client/workspace/tracked_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/tracked_entries.hpp"

namespace workspace_tracked_table_test {

namespace records = vesk_core::records;
using vesk_client::workspace::Blake3Hash;
using vesk_client::workspace::FileManifest;
using vesk_client::workspace::TrackedTable;
using vesk_client::workspace::WorkspaceEntrySnapshot;
using Entries = std::map<std::string, WorkspaceEntrySnapshot>;
using Manifests = std::map<std::string, FileManifest>;

using test_support::tracked_entries::entry_for;
using test_support::tracked_entries::hash_of;
using test_support::tracked_entries::manifest_for;

// Checks every query of the table against the two maps.
void expect_same(const TrackedTable& table, const Entries& entries, const Manifests& manifests,
                 const std::vector<std::string>& probes) {
  // Bit 1 marks a path with an entry and bit 2 one with a manifest, so 3 means both. A path found
  // in both maps is one key here, which is why size() is compared with this map and not with the
  // sum of the two.
  std::map<std::string, int> paths;
  for (const auto& [p, e] : entries) paths[p] |= 1;
  for (const auto& [p, m] : manifests) paths[p] |= 2;
  ASSERT_EQ(table.size(), paths.size());
  ASSERT_EQ(table.entry_count(), entries.size());
  EXPECT_EQ(table.entries(), entries);
  EXPECT_EQ(table.manifests(), manifests);

  // The walk: path order, each path's parts and cheap accessors.
  auto expected = paths.begin();
  // An ASSERT inside the callback leaves just the callback, not the walk. If the table yields too
  // many paths, each extra one is reported and the end iterator is not dereferenced.
  table.for_each([&](const TrackedTable::View& v) {
    ASSERT_NE(expected, paths.end());
    EXPECT_EQ(v.path(), expected->first);
    EXPECT_EQ(v.has_entry(), (expected->second & 1) != 0);
    EXPECT_EQ(v.has_manifest(), (expected->second & 2) != 0);
    if (v.has_entry()) {
      const WorkspaceEntrySnapshot& e = entries.at(expected->first);
      // Ties the values of the table's kind to the order of the alternatives in the record's
      // variant; reordering either one breaks the match.
      EXPECT_EQ(static_cast<std::size_t>(v.kind()), e.kind.value.index());
      const auto* file = std::get_if<records::NodeKind::File>(&e.kind.value);
      // Kinds other than a file have no size of their own, and the table has to answer 0 for them.
      EXPECT_EQ(v.logical_size(), file ? file->logical_size : 0);
      EXPECT_EQ(v.is_dehydrated(), e.is_dehydrated);
      EXPECT_EQ(v.scheduled_state(), e.scheduled_state);
      EXPECT_EQ(v.changelist_id(), e.changelist_id);
      EXPECT_EQ(v.lock_owner(), e.lock_owner);
      EXPECT_EQ(v.lock_token(), e.lock_token);
      EXPECT_EQ(v.has_properties(), !e.properties.empty());
    }
    if (v.has_manifest()) {
      const FileManifest& m = manifests.at(expected->first);
      EXPECT_EQ(v.manifest_total_size(), m.total_size());
      EXPECT_EQ(v.manifest_whole_hash(), m.whole_file_blake3());
    }
    ++expected;
  });
  // Catches a walk that ends too early, which the checks inside the callback cannot see.
  EXPECT_EQ(expected, paths.end());

  for (const std::string& p : probes) {
    const auto e = entries.find(p);
    const auto m = manifests.find(p);
    EXPECT_EQ(table.find(p).has_value(), e != entries.end() || m != manifests.end()) << p;
    // A path with nothing but a manifest is found by find() but must give no entry, and the
    // reverse holds for manifest(). Probes that exist on neither side must be empty throughout.
    EXPECT_EQ(table.entry(p), e == entries.end() ? std::nullopt : std::optional(e->second)) << p;
    EXPECT_EQ(table.manifest(p), m == manifests.end() ? std::nullopt : std::optional(m->second)) << p;
    EXPECT_EQ(table.contains_entry(p), e != entries.end()) << p;
  }
}

// The model's move: the path and the paths below it, keys and rel_paths.
std::size_t model_move(Entries& entries, Manifests& manifests, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return 0;
  const auto moves = [&](const std::string& p) {
    // The character after the prefix must be a slash: moving "a" takes "a/b" along but leaves
    // "a-b/a" and "a0/a". The size test comes first and keeps the index inside the string.
    return p == from || (p.size() > from.size() && p.starts_with(from) && p[from.size()] == '/');
  };
  // A set, because a path with both an entry and a manifest passes through move_keys twice but
  // counts as one moved path.
  std::set<std::string> moved;
  // Takes the moving keys out of `map`, renamed, and puts them back after.
  const auto move_keys = [&](auto& map, auto&& renamed) {
    // Renamed nodes wait here until the scan is over. If they went straight back, a move from "a"
    // to "a/b" would meet its own results, which again lie below "a", and rename them a second
    // time.
    std::remove_reference_t<decltype(map)> out;
    for (auto it = map.begin(); it != map.end();) {
      if (!moves(it->first)) {
        ++it;
        continue;
      }
      moved.insert(it->first);
      // The iterator has to step on before the node is taken out, since it could not continue
      // through the map from an extracted node.
      auto node = map.extract(it++);
      // Replaces the prefix and keeps the rest: from "a/b" to "moved/a/b", the key "a/b/f01"
      // leaves "/f01" and becomes "moved/a/b/f01".
      node.key() = to + node.key().substr(from.size());
      renamed(node);
      out.insert(std::move(node));
    }
    // Assignment through the key overwrites whatever was at the target, so the moved record wins a
    // collision; insert would keep the old one.
    for (auto& [p, v] : out) map[p] = std::move(v);
  };
  // An entry repeats its path in rel_path, which has to follow the key. For manifests the key is
  // all that changes.
  move_keys(entries, [](auto& node) { node.mapped().rel_path = node.key(); });
  move_keys(manifests, [](auto&) {});
  return moved.size();
}

TEST(TrackedTable, AnswersAsTwoSortedMapsOverRandomChanges) {
  // Folders and names that share prefixes and sort around '/', '.', '-' and '0'.
  const std::vector<std::string> folders = {"", "a/", "a/b/", "a-b/", "a0/", "art/tex/", "\xc3\xa9t\xc3\xa9/",
                                            "deep/x/y/z/w/"};
  const std::vector<std::string> names = {"a", "b", "a.txt", "b0", "Z", "f01", "f02", "long-name-of-a-file.dds"};
  std::vector<std::string> probes;
  for (const auto& f : folders)
    for (const auto& n : names) probes.push_back(f + n);
  probes.insert(probes.end(), {"", "a", "a/b", "art", "art/tex", "zzz", "a/b/"});

  std::mt19937_64 rng(164);
  for (int round = 0; round < 12; ++round) {
    TrackedTable table;
    Entries entries;
    Manifests manifests;
    // Some rounds start from a built table, so changes land on both layers.
    if (round % 2 == 1) {
      for (int i = 0; i < 300; ++i) {
        // Half of the draws get a number appended, which mostly gives paths outside the probe
        // list. Those are still covered by the whole-map comparisons and the walk.
        const std::string p = probes[rng() % probes.size()] + (rng() % 2 ? fmt::format("{}", rng() % 40) : "");
        entries[p] = entry_for(p, rng() % 1000);
        if (rng() % 3) manifests[p] = manifest_for(rng() % 1000);
      }
      manifests["manifest-only"] = manifest_for(1);
      table = TrackedTable::from_maps(entries, manifests);
    }
    for (int step = 0; step < 400; ++step) {
      const std::string p = probes[rng() % probes.size()];
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2: {
          const auto e = entry_for(p, rng() % 1000);
          table.put_entry(p, e);
          entries[p] = e;
          break;
        }
        case 3:
        case 4: {
          const auto m = manifest_for(rng() % 1000);
          table.put_manifest(p, m);
          manifests[p] = m;
          break;
        }
        case 5: {
          const bool had = entries.contains(p) || manifests.contains(p);
          EXPECT_EQ(table.erase(p), had) << p;
          entries.erase(p);
          manifests.erase(p);
          break;
        }
        case 6:
          // Erasing from the map returns 0 or 1, which becomes the yes or no that the table should
          // answer; the entry at the path stays.
          EXPECT_EQ(table.erase_manifest(p), manifests.erase(p) == 1) << p;
          break;
        case 7: {
          // A rename in place or a move to another folder, of a file or a folder.
          const std::string from = rng() % 2 ? p : folders[rng() % folders.size()];
          // Folder names end in a slash, but a move takes the bare path. The empty folder stays
          // empty, and the model then moves nothing and returns 0.
          const std::string trimmed = from.ends_with('/') ? from.substr(0, from.size() - 1) : from;
          const std::string to = rng() % 2 ? trimmed + "-renamed" : "moved/" + trimmed;
          // Both sides make the change inside the comparison, so the number of moved paths is
          // checked at once and the contents by the next full check.
          EXPECT_EQ(table.move(trimmed, to), model_move(entries, manifests, trimmed, to)) << trimmed;
          break;
        }
        case 8:
          // A reload: the table rebuilt from the maps it gives back.
          table = TrackedTable::from_maps(table.entries(), table.manifests());
          break;
        case 9:
          // Has no counterpart in the maps, because compacting must not change any answer.
          table.compact();
          break;
      }
      if (step % 50 == 49) {
        expect_same(table, entries, manifests, probes);
        // A failed ASSERT returns from expect_same alone, so the test has to look for it and stop
        // before one difference causes many more.
        if (HasFatalFailure()) return;
      }
    }
    expect_same(table, entries, manifests, probes);
    if (HasFatalFailure()) return;
  }
}

TEST(TrackedTable, LooksUpAcrossRestartsAndFoldsALargeOverlay) {
  // Thousands of paths: lookups land in every block of the front-coded table,
  // and enough changes to rebuild it on its own.
  Entries entries;
  Manifests manifests;
  for (int i = 0; i < 3000; ++i) {
    // The running number at the end keeps all 3000 paths distinct, while 7 and 113 spread them
    // over many folders with long shared prefixes.
    const std::string p = fmt::format("d{:02}/sub{:03}/f{:05}.txt", i % 7, i % 113, i);
    entries[p] = entry_for(p, static_cast<std::uint64_t>(i) * 13);  // the common shape
    manifests[p] = manifest_for(static_cast<std::uint64_t>(i));
  }
  TrackedTable table = TrackedTable::from_maps(entries, manifests);
  std::vector<std::string> probes;
  for (const auto& [p, e] : entries) {
    probes.push_back(p);
    // Near misses on both sides of a real path: with the extra letter it sorts right after it, and
    // without the last one right before it. Neither exists, so a lookup that accepts a neighbour
    // fails.
    probes.push_back(p + "x");
    probes.push_back(p.substr(0, p.size() - 1));
  }
  expect_same(table, entries, manifests, probes);
  for (int i = 0; i < 3000; i += 2) {
    const std::string p = fmt::format("new/{:05}", i);
    table.put_entry(p, entry_for(p, 26));
    entries[p] = entry_for(p, 26);
  }
  // Moves 429 built paths, those where i % 7 is 3. The probes still use the old d03 names, so the
  // check that follows also shows that these are gone.
  EXPECT_EQ(table.move("d03", "d99"), model_move(entries, manifests, "d03", "d99"));
  expect_same(table, entries, manifests, probes);
}

TEST(TrackedTable, KeepsTheCommonEntryInItsFixedRecord) {
  // The common entry comes back field for field from the record alone, and
  // an empty path and paths longer than the shared-prefix count survive.
  const std::string long_folder(70'000, 'x');
  Entries entries;
  for (const std::string& p : {std::string(), long_folder + "/a", long_folder + "/b", std::string("z")}) {
    auto e = entry_for(p, 13);
    entries[p] = e;
  }
  const TrackedTable table = TrackedTable::from_maps(entries, {});
  EXPECT_EQ(table.entries(), entries);
  EXPECT_EQ(table.entry(long_folder + "/b"), entries.at(long_folder + "/b"));
}

TEST(TrackedTable, PathTextPastFourGiBIsReadFromItsOwnPlace) {
  // Offsets starting just short of 2^32, and past it, as in a tree with that
  // much path text before these paths: each path is read from where it was
  // put by every reader, through changes and a rebuild.
  Entries entries;
  Manifests manifests;
  for (int i = 0; i < 400; ++i) {
    const std::string p = fmt::format("d{:02}/sub{:03}/f{:05}.txt", i % 7, i % 113, i);
    entries[p] = entry_for(p, static_cast<std::uint64_t>(i) * 13);
    // Every third path has no manifest, so the filler has to skip entries as it goes along.
    if (i % 3 != 0) manifests[p] = manifest_for(static_cast<std::uint64_t>(i));
  }
  std::vector<std::string> probes;
  for (const auto& [p, e] : entries) probes.insert(probes.end(), {p, p + "x", p.substr(0, p.size() - 1)});
  constexpr TrackedTable::PathOffset kFourGiB = TrackedTable::PathOffset{1} << 32;
  // The starts lie below, at and beyond the mark. Cut down to 32 bits, the last two would become 0
  // and 7, so a reader that lost the upper bits would look in the wrong place.
  for (const TrackedTable::PathOffset origin : {kFourGiB - 200, kFourGiB - 1, kFourGiB, 3 * kFourGiB + 7}) {
    SCOPED_TRACE(origin);
    // Entries first, manifests after, as the loader builds a table.
    TrackedTable::Builder builder;
    builder.start_texts_at(origin);
    // Iterating over the map hands the builder its paths in sorted order; the empty last argument
    // leaves the manifest out for now.
    for (const auto& [p, e] : entries) builder.add(p, &e, {});
    TrackedTable table = std::move(builder).finish();
    TrackedTable::ManifestFiller filler(table);
    std::vector<std::uint8_t> bytes;
    for (const auto& [p, m] : manifests) {
      // One buffer serves all manifests, and emptying it first means that each add receives a
      // single record.
      bytes.clear();
      ASSERT_TRUE(vesk_client::workspace::encode_record_bin(m, bytes).has_value());
      ASSERT_TRUE(filler.add(p, bytes)) << p;
    }
    // The filler works on the table itself, so it is finished before the first query reads the
    // manifests.
    filler.finish();
    expect_same(table, entries, manifests, probes);
    if (HasFatalFailure()) return;

    TrackedTable::Reader reader(table);
    TrackedTable::PathIds ids(table);
    // Ids count from 0 in path order. The manifests add no paths of their own here, so the
    // position in the entries map is the id.
    std::uint32_t id = 0;
    for (const auto& [p, e] : entries) {
      EXPECT_EQ(reader.at(id).path(), p);
      EXPECT_EQ(ids.find(p), std::optional<std::uint32_t>(id)) << p;
      ++id;
    }

    // The changes go to copies, because the next start offset builds its table from the unchanged
    // maps again.
    Entries changed = entries;
    Manifests changed_manifests = manifests;
    for (int i = 0; i < 40; ++i) {
      // Folders run from d00 to d08, so five of the new paths land in d03. The move below must
      // then take paths from the built table and from the later changes together.
      const std::string p = fmt::format("d{:02}/new{:03}", i % 9, i);
      table.put_entry(p, entry_for(p, 26));
      changed[p] = entry_for(p, 26);
    }
    EXPECT_EQ(table.move("d03", "d99"), model_move(changed, changed_manifests, "d03", "d99"));
    expect_same(table, changed, changed_manifests, probes);
    // The same expectations are checked before and after compacting, so a path misplaced by the
    // rebuild is told apart from one lost in the changes.
    table.compact();
    expect_same(table, changed, changed_manifests, probes);
  }
}

}  // namespace workspace_tracked_table_test
