// Bringing an opened store to a consistent state: choosing the index
// generation, checking packs against it and the journal, and rebuilding the
// index from the packs when either cannot be trusted.

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "oslayer/utf8.hpp"
#include "store_internal.hpp"
#include "vesk-cas/files.hpp"
#include "vesk-cas/pack_reader.hpp"

namespace vesk_cas::store {

namespace fs = std::filesystem;
using oslayer::events::field;
using vesk_core::CoreError;
using vesk_core::CoreErrorKind;
using vesk_core::fail;

namespace {

constexpr std::string_view OBSOLETE_INDEX_CONTEXT = "cleaning obsolete index file";
constexpr std::string_view INDEX_PREFIX = "global-";
constexpr std::string_view INDEX_SUFFIX = ".idx";
constexpr std::string_view CORRUPT_PACK_NAME = "corrupt.pack";

// "global-" + u64 (a leading "+" allowed, no overflow) + ".idx".
std::optional<std::uint64_t> parse_index_generation(std::string_view name) {
  if (!name.starts_with(INDEX_PREFIX) || !name.ends_with(INDEX_SUFFIX)) return std::nullopt;
  std::string_view digits =
      name.substr(INDEX_PREFIX.size(), name.size() - INDEX_PREFIX.size() - INDEX_SUFFIX.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

ChunkLocation location_of(const PackDirEntry& pack, const PackEntry& e) {
  return ChunkLocation{
      .frame_offset = e.frame_offset,
      .pack_id = pack.pack_id,
      .pack_epoch = pack.pack_epoch,
      .raw_len = e.raw_len,
      .comp_len = e.comp_len,
      .compressed = e.compression == vesk_core::Compression::Zstd,
  };
}

PackInfo info_of(const PackDirEntry& pack, std::uint16_t version) {
  return PackInfo{pack.path, pack.pack_epoch, version};
}

// Where a corrupt sealed pack goes: its own name in the quarantine folder, or
// that name + "." + a UUID when a file of that name is already there.
fs::path quarantine_destination(const fs::path& quarantine_dir, const fs::path& pack_path) {
  const std::string name = utf8_file_name(pack_path).value_or(std::string(CORRUPT_PACK_NAME));
  fs::path dest = quarantine_dir / name;
  if (const auto st = oslayer::file::status(dest, /*follow_links=*/false); st && st->exists()) {
    dest = quarantine_dir / (name + "." + oslayer::random::uuid_v4_simple());
  }
  return dest;
}

CoreResult<void> quarantine_sealed_pack(const StoreLayout& layout, const PackDirEntry& pack,
                                        const CoreError& integrity_error) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(layout.quarantine_dir));
  const fs::path dest = quarantine_destination(layout.quarantine_dir, pack.path);
  oslayer::events::warn(EVENT_TARGET,
                        "Quarantining sealed packfile that failed integrity verification during index rebuild",
                        {field("pack", pack.path.string()), field("quarantine", dest.string()),
                         field("error", integrity_error.to_string())});
  VESK_TRY_IO(oslayer::file::move_replace(pack.path, dest));
  return {};
}

// A pack file too short for its 12-byte header was cut off while it was being
// created (the writer had not finished the header) and can hold no frame.
// Left where it is, so its number stays taken, and skipped: failing on it
// would keep the store from ever opening again.
bool abandoned_at_creation(const PackDirEntry& pack) {
  const auto st = oslayer::file::status(pack.path);
  if (!st || !st->is_regular()) return false;
  const std::uint64_t len = st->size;
  if (len >= pack::PACK_HEADER_LEN) return false;
  oslayer::events::warn(EVENT_TARGET, "Skipping packfile shorter than its header",
                        {field("pack", pack.path.string()), field("file_len", len)});
  return true;
}

}  // namespace

std::optional<std::string> utf8_file_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !oslayer::utf8::is_valid(name)) return std::nullopt;
  return name;
}

CoreResult<std::optional<CurrentIndex>> find_current_index(const fs::path& index_dir) {
  auto listed = oslayer::dirs::list_dir(index_dir);
  if (!listed) return fail(vesk_core::io_error_with_context("read_dir", index_dir.string(), std::move(listed).error()));
  std::optional<CurrentIndex> best;
  for (const oslayer::dirs::DirEntry& entry : *listed) {
    const auto name = utf8_file_name(entry.path);
    if (!name) continue;
    const auto generation = parse_index_generation(*name);
    if (!generation) continue;
    if (!best || *generation > best->generation) best = CurrentIndex{*generation, entry.path};
  }
  return best;
}

void remove_obsolete_index_files(const fs::path& index_dir, const fs::path& current) {
  const auto listed = oslayer::dirs::list_dir(index_dir);
  if (!listed) return;
  std::vector<fs::path> doomed;
  for (const oslayer::dirs::DirEntry& entry : *listed) {
    if (entry.path == current) continue;
    const auto name = utf8_file_name(entry.path);
    if (name && name->starts_with(INDEX_PREFIX) && name->ends_with(INDEX_SUFFIX)) {
      doomed.push_back(entry.path);
    }
  }
  for (const fs::path& p : doomed) remove_cas_file(p, OBSOLETE_INDEX_CONTEXT);
}

CoreResult<RecoveryOutcome> recover_with_index(const StoreLayout& layout, MmapIndex index,
                                               hot_journal::ReplayedJournal journal,
                                               std::span<const PackDirEntry> pack_entries,
                                               PackTable& packs, bool sync_writes) {
  std::unordered_map<Blake3Hash, ChunkLocation> journal_map;
  journal_map.reserve(journal.records.size());
  for (const JournalRecord& r : journal.records) journal_map.insert_or_assign(r.hash, r.location);

  const auto known = [&](const Blake3Hash& h) { return journal_map.contains(h) || index.get(h).has_value(); };

  // Frames that are really on disk: (pack id, frame offset, epoch).
  std::set<std::tuple<PackId, std::uint64_t, std::uint32_t>> confirmed;
  std::unordered_set<PackId> verified_sealed;
  std::vector<JournalRecord> new_records;

  for (const PackDirEntry& pack : pack_entries) {
    if (abandoned_at_creation(pack)) continue;
    const PackProbe probe = VESK_TRY(probe_pack(pack.path));
    if (!probe.sealed()) {
      // Frames written after the last journal append are found here; a torn
      // last frame is cut off by the scan.
      const PackScan scan = VESK_TRY(scan_pack(pack.path));
      packs.register_pack(pack.pack_id, info_of(pack, scan.version));
      for (const PackEntry& e : scan.entries) {
        const ChunkLocation loc = location_of(pack, e);
        confirmed.emplace(loc.pack_id, loc.frame_offset, loc.pack_epoch);
        if (!known(e.hash)) {
          journal_map.insert_or_assign(e.hash, loc);
          new_records.push_back({e.hash, loc});
        }
      }
      continue;
    }
    if (const auto* ends = std::get_if<pack::ProbeSealedWithEntries>(&probe.state)) {
      if (!known(ends->first_hash) || !known(ends->last_hash)) {
        oslayer::events::warn(
            EVENT_TARGET,
            "Sealed packfile contains chunks absent from mmap index and WAL; falling back to full pack index rebuild",
            {field("pack", pack.path.string()), field("pack_id", pack.pack_id)});
        return RecoveryOutcome{FullRebuildNeeded{}};
      }
    }
    verified_sealed.insert(pack.pack_id);
    packs.register_pack(pack.pack_id, info_of(pack, probe.version));
  }

  // Records of packs that are gone, or of frames that never reached the disk.
  std::erase_if(journal_map, [&](const auto& kv) {
    const ChunkLocation& loc = kv.second;
    return !verified_sealed.contains(loc.pack_id) &&
           !confirmed.contains({loc.pack_id, loc.frame_offset, loc.pack_epoch});
  });

  if (!new_records.empty()) {
    VESK_TRY(append_journal_records(journal.journal, new_records, sync_writes));
  }
  remove_obsolete_index_files(layout.index_dir, index.path());
  return RecoveryOutcome{RecoveredIndex{std::move(index), std::move(journal_map), std::move(journal.journal)}};
}

CoreResult<RecoveredIndex> rebuild_index(const StoreLayout& layout,
                                         std::span<const PackDirEntry> pack_entries,
                                         PackTable& packs, bool sync_writes) {
  std::vector<IndexEntry> entries;
  std::unordered_set<Blake3Hash> seen;
  for (const PackDirEntry& pack : pack_entries) {
    if (abandoned_at_creation(pack)) continue;
    auto scan = scan_pack(pack.path);
    if (!scan) {
      if (scan.error().kind() != CoreErrorKind::IntegrityMismatch) return fail(scan.error());
      const PackSealState state = VESK_TRY(pack_seal_state(pack.path));
      if (!state.sealed) return fail(scan.error());
      VESK_TRY(quarantine_sealed_pack(layout, pack, scan.error()));
      continue;
    }
    packs.register_pack(pack.pack_id, info_of(pack, scan->version));
    for (const PackEntry& e : scan->entries) {
      // Of several copies of a chunk the first one met is kept.
      if (seen.insert(e.hash).second) entries.push_back({e.hash, location_of(pack, e)});
    }
  }

  std::uint64_t generation = 1;
  if (auto current = find_current_index(layout.index_dir); current && *current) {
    if ((*current)->generation == std::numeric_limits<std::uint64_t>::max()) {
      return fail(CoreError::database("Index generation counter exhausted"));
    }
    generation = (*current)->generation + 1;
  }

  std::optional<MmapIndex> index;
  if (entries.empty()) {
    // Nothing to index: no file is written, and the next open rebuilds again
    // (which finds nothing to do).
    index = MmapIndex::empty(layout.index_dir / mmap_index::index_file_name(0));
  } else {
    index = VESK_TRY(MmapIndex::write_generation(layout.index_dir, generation,
                                                 std::span<const IndexEntry>(entries), entries.size()));
  }
  remove_obsolete_index_files(layout.index_dir, index->path());

  auto replayed = VESK_TRY(replay_hot_journal(layout.index_dir, index->generation()));
  VESK_TRY(replayed.journal.reset(index->generation(), sync_writes));
  return RecoveredIndex{std::move(*index), {}, std::move(replayed.journal)};
}

CoreResult<RecoveredIndex> choose_and_recover(const StoreLayout& layout,
                                              std::span<const PackDirEntry> pack_entries,
                                              PackTable& packs, bool sync_writes) {
  const auto current = VESK_TRY(find_current_index(layout.index_dir));
  if (current) {
    auto index = open_mmap_index(current->path);
    if (!index) {
      // An index of another format version is not ours to replace.
      if (index.error().kind() == CoreErrorKind::UnsupportedFormatVersion) return fail(index.error());
      oslayer::events::warn(EVENT_TARGET,
                            "Existing CAS mmap index failed integrity check; rebuilding from packfiles",
                            {field("index", current->path.string()), field("error", index.error().to_string())});
    } else {
      auto strict = VESK_TRY(open_hot_journal_strict(layout.index_dir, index->generation()));
      if (auto* replayed = std::get_if<hot_journal::ReplayedJournal>(&strict)) {
        const bool nothing_indexed = index->count() == 0 && replayed->records.empty();
        if (!(nothing_indexed && !pack_entries.empty())) {
          auto outcome = VESK_TRY(recover_with_index(layout, std::move(*index), std::move(*replayed),
                                                     pack_entries, packs, sync_writes));
          if (auto* recovered = std::get_if<RecoveredIndex>(&outcome)) return std::move(*recovered);
          packs.clear_handles();
        }
      }
    }
  }
  return rebuild_index(layout, pack_entries, packs, sync_writes);
}

}  // namespace vesk_cas::store
