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
using oslayer::file::TempFileGuard;
using oslayer::events::field;
using vesk_core::error::CoreError;
using vesk_core::error::CoreErrorKind;
using vesk_core::fail;

namespace {

constexpr std::string_view kObsoleteIndexContext = "cleaning obsolete index file";
constexpr std::string_view kIndexPrefix = "global-";
constexpr std::string_view kIndexSuffix = ".idx";
constexpr std::string_view kCorruptPackName = "corrupt.pack";
constexpr std::size_t kCopyPiece = 256 * 1024;
constexpr std::string_view kQuarantineSealedMessage =
    "Quarantining sealed packfile that failed integrity verification during index rebuild";
constexpr std::string_view kQuarantineUnreadableMessage =
    "Quarantining packfile whose header failed verification";

// "global-" + u64 (a leading "+" allowed, no overflow) + ".idx".
std::optional<std::uint64_t> parse_index_generation(std::string_view name) {
  if (!name.starts_with(kIndexPrefix) || !name.ends_with(kIndexSuffix)) return std::nullopt;
  std::string_view digits =
      name.substr(kIndexPrefix.size(), name.size() - kIndexPrefix.size() - kIndexSuffix.size());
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
      .compressed = e.compression == vesk_core::hash::Compression::Zstd,
  };
}

PackInfo info_of(const PackDirEntry& pack, std::uint16_t version) {
  return PackInfo{pack.path, pack.pack_epoch, version};
}

// Where a corrupt sealed pack goes: its own name in the quarantine folder, or
// that name + "." + a UUID when a file of that name is already there.
fs::path quarantine_destination(const fs::path& quarantine_dir, const fs::path& pack_path) {
  const std::string name = utf8_file_name(pack_path).value_or(std::string(kCorruptPackName));
  fs::path dest = quarantine_dir / name;
  if (const auto st = oslayer::file::status(dest, /*follow_links=*/false); st && st->exists()) {
    dest = quarantine_dir / (name + "." + oslayer::random::uuid_v4_simple());
  }
  return dest;
}

// A failure that says the pack's bytes are damaged (rather than that they
// could not be read).
bool is_pack_damage(const CoreError& e) {
  return e.kind() == CoreErrorKind::IntegrityMismatch ||
         e.kind() == CoreErrorKind::UnsupportedFormatVersion;
}

// Moves a pack that cannot be used as it is into quarantine.
CoreResult<void> quarantine_pack(const StoreLayout& layout, const PackDirEntry& pack,
                                     const CoreError& integrity_error, std::string_view message) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(layout.quarantine_dir));
  const fs::path dest = quarantine_destination(layout.quarantine_dir, pack.path);
  oslayer::events::warn(kEventTarget, message,
                        {field("pack", pack.path.string()), field("quarantine", dest.string()),
                         field("error", integrity_error.to_string())});
  VESK_TRY_IO(oslayer::file::move_replace(pack.path, dest));
  return {};
}

CoreResult<Blake3Hash> file_digest(const fs::path& path) {
  auto file = VESK_TRY_IO(oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly));
  vesk_core::hash::Blake3Hasher hasher;
  std::vector<std::uint8_t> piece(kCopyPiece);
  for (std::uint64_t at = 0;;) {
    const std::size_t n = VESK_TRY_IO(file.read_at(piece, at));
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(piece).first(n));
    at += n;
  }
  return hasher.finalize();
}

// Copies a damaged unsealed pack into quarantine before anything is cut off
// it, through a staging file so a partial copy never takes a quarantined
// name. A copy of the same bytes already there (an earlier open set it
// aside) is enough.
CoreResult<void> copy_to_quarantine(const StoreLayout& layout, const PackDirEntry& pack,
                                    const PackScan& scan) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(layout.quarantine_dir));
  const std::string name = utf8_file_name(pack.path).value_or(std::string(kCorruptPackName));
  const fs::path same_name = layout.quarantine_dir / name;
  if (const auto st = oslayer::file::status(same_name, /*follow_links=*/false);
      st && st->is_regular() && st->size == scan.file_len &&
      VESK_TRY(file_digest(same_name)) == VESK_TRY(file_digest(pack.path))) {
    return {};
  }
  const fs::path dest = quarantine_destination(layout.quarantine_dir, pack.path);
  const fs::path staging = layout.quarantine_dir / (name + "." + oslayer::random::uuid_v4_simple() + ".tmp");
  TempFileGuard guard(staging);
  {
    auto from = VESK_TRY_IO(oslayer::file::File::open(pack.path, oslayer::file::OpenMode::ReadOnly));
    auto to = VESK_TRY_IO(oslayer::file::File::open(staging, oslayer::file::OpenMode::CreateNew));
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (std::uint64_t at = 0;;) {
      const std::size_t n = VESK_TRY_IO(from.read_at(piece, at));
      if (n == 0) break;
      VESK_TRY_IO(to.write_all(std::span<const std::uint8_t>(piece).first(n)));
      at += n;
    }
    VESK_TRY_IO(to.sync_all());
  }
  VESK_TRY_IO(oslayer::file::move_replace(staging, dest));
  guard.disarm();
  oslayer::events::warn(kEventTarget, "Copied damaged unsealed packfile to quarantine before repairing it",
                        {field("pack", pack.path.string()), field("quarantine", dest.string()),
                         field("valid_bytes", scan.valid_end), field("file_len", scan.file_len)});
  return {};
}

// Writes every frame of a damaged pack that checks out (and is not in
// `skip`) into a fresh sealed pack through the normal writer; the damaged
// pack is only read.
CoreResult<std::vector<mmap_index::IndexEntry>> salvage_into_new_pack(RecoveryContext& ctx, const fs::path& damaged,
                                                          const std::unordered_set<Blake3Hash>& skip) {
  auto file = VESK_TRY_IO(oslayer::file::File::open(damaged, oslayer::file::OpenMode::ReadOnly));
  std::uint16_t version = 0;
  const std::vector<pack::PackEntry> found = VESK_TRY(pack::salvage_pack_frames(file, &version));
  std::vector<mmap_index::IndexEntry> out;
  std::optional<PackWriter> writer;
  std::unordered_set<Blake3Hash> taken;
  for (const PackEntry& e : found) {
    if (skip.contains(e.hash) || !taken.insert(e.hash).second) continue;
    const ChunkLocation at{.frame_offset = e.frame_offset, .pack_id = 0, .pack_epoch = 0,
                           .raw_len = e.raw_len, .comp_len = e.comp_len,
                           .compressed = e.compression == vesk_core::hash::Compression::Zstd};
    const std::vector<std::uint8_t> payload = VESK_TRY(pack::read_pack_frame(file, version, at));
    if (!writer) {
      if (ctx.next_pack_id == kPackIdExhausted) {
        return fail(CoreError::database("PackId space exhausted (u32::MAX)"));
      }
      writer.emplace(VESK_TRY(PackWriter::create(ctx.layout.packs_dir, ctx.pack_epoch,
                                                 ctx.next_pack_id++, ctx.sync_writes)));
    }
    const ChunkLocation loc =
        VESK_TRY(writer->append(e.hash, at.compressed ? 1 : 0, e.raw_len, payload));
    out.push_back({e.hash, loc});
  }
  if (!writer) return out;
  VESK_TRY(writer->seal());
  ctx.packs.register_pack(writer->pack_id(),
                          pack_table::PackInfo{writer->path(), writer->pack_epoch(), writer->version()});
  ctx.sealed.push_back(writer->path());
  oslayer::events::warn(kEventTarget, "Salvaged intact frames of a damaged packfile into a new packfile",
                        {field("damaged", damaged.string()), field("pack", writer->path().string()),
                         field("frames", out.size())});
  return out;
}

// Whether the frame at `loc` in the pack at `path` holds the chunk `hash`.
bool frame_holds(const fs::path& path, const ChunkLocation& loc, const Blake3Hash& hash) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return false;
  const auto len = file->size();
  if (!len) return false;
  const auto version = pack::parse_pack_header(*file, *len);
  if (!version) return false;
  const auto payload = pack::read_pack_frame(*file, *version, loc);
  if (!payload) return false;
  const auto raw = pack::decode_frame_payload(
      loc.compressed ? vesk_core::hash::Compression::Zstd : vesk_core::hash::Compression::Raw, *payload, loc.raw_len);
  return raw && vesk_core::hash::blake3_digest(*raw) == hash;
}

// A pack file too short for its 12-byte header was cut off while it was being
// created (the writer had not finished the header) and can hold no frame.
// Left where it is, so its number stays taken, and skipped: failing on it
// would keep the store from ever opening again.
bool abandoned_at_creation(const PackDirEntry& pack) {
  const auto st = oslayer::file::status(pack.path);
  if (!st || !st->is_regular()) return false;
  const std::uint64_t len = st->size;
  if (len >= pack::kPackHeaderLen) return false;
  oslayer::events::warn(kEventTarget, "Skipping packfile shorter than its header",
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
  if (!listed) return fail(vesk_core::error::io_error_with_context("read_dir", index_dir.string(), std::move(listed).error()));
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
    if (name && name->starts_with(kIndexPrefix) && name->ends_with(kIndexSuffix)) {
      doomed.push_back(entry.path);
    }
  }
  for (const fs::path& p : doomed) files::remove_cas_file(p, kObsoleteIndexContext);
}

CoreResult<RecoveryOutcome> recover_with_index(RecoveryContext& ctx, MmapIndex index,
                                               hot_journal::ReplayedJournal journal,
                                               std::span<const PackDirEntry> pack_entries) {
  std::unordered_map<Blake3Hash, ChunkLocation> journal_map;
  journal_map.reserve(journal.records.size());
  for (const JournalRecord& r : journal.records) journal_map.insert_or_assign(r.hash, r.location);

  const auto located = [&](const Blake3Hash& h) -> std::optional<ChunkLocation> {
    if (auto it = journal_map.find(h); it != journal_map.end()) return it->second;
    return index.get(h);
  };
  std::unordered_map<PackId, const PackDirEntry*> by_id;
  for (const PackDirEntry& pack : pack_entries) by_id.emplace(pack.pack_id, &pack);
  // Known in this pack, or (a chunk stored twice) really in the pack the
  // index names. A pack under another pack's name fails both.
  const auto known_in = [&](const Blake3Hash& h, const PackDirEntry& pack) {
    const auto loc = located(h);
    if (!loc) return false;
    if (loc->pack_id == pack.pack_id && loc->pack_epoch == pack.pack_epoch) return true;
    const auto other = by_id.find(loc->pack_id);
    return other != by_id.end() && other->second->pack_epoch == loc->pack_epoch &&
           frame_holds(other->second->path, *loc, h);
  };

  // Frames that are really on disk: (pack id, frame offset, epoch).
  std::set<std::tuple<PackId, std::uint64_t, std::uint32_t>> confirmed;
  std::unordered_set<PackId> verified_sealed;
  std::vector<JournalRecord> new_records;
  std::vector<UnsealedPack> unsealed;
  std::vector<fs::path> sealed;

  for (const PackDirEntry& pack : pack_entries) {
    if (abandoned_at_creation(pack)) continue;
    auto probe = pack::probe_pack(pack.path);
    if (!probe) {
      if (!is_pack_damage(probe.error())) return fail(probe.error());
      oslayer::events::warn(kEventTarget, "Packfile header failed verification; falling back to full pack index rebuild",
                            {field("pack", pack.path.string()), field("error", probe.error().to_string())});
      return RecoveryOutcome{FullRebuildNeeded{}};
    }
    if (!probe->sealed()) {
      // Frames written after the last journal append are found here; a torn
      // last frame is cut off by the scan, damage only after a copy was set aside.
      // A frame the index or the journal knows was complete when it was
      // recorded: bytes that held one are damage, never a torn write.
      const auto holds_recorded_frame = [&](std::uint64_t from) {
        const auto in_cut = [&](const ChunkLocation& loc) {
          return loc.pack_id == pack.pack_id && loc.pack_epoch == pack.pack_epoch && loc.frame_offset >= from;
        };
        if (std::any_of(journal_map.begin(), journal_map.end(), [&](const auto& kv) { return in_cut(kv.second); })) {
          return true;
        }
        for (auto it = index.iter(); auto e = it.next();) {
          if (in_cut(e->location)) return true;
        }
        return false;
      };
      // What the index and the journal recorded in this pack: where a walk
      // of a version-1 pack goes on past damage, each confirmed by its hash.
      std::vector<pack::FrameHint> recorded;
      const auto note = [&](const Blake3Hash& h, const ChunkLocation& loc) {
        if (loc.pack_id == pack.pack_id && loc.pack_epoch == pack.pack_epoch) recorded.push_back({loc.frame_offset, h});
      };
      if (probe->version == 1) {
        for (const auto& [h, loc] : journal_map) note(h, loc);
        for (auto it = index.iter(); auto e = it.next();) note(e->hash, e->location);
      }
      const PackScan scan = VESK_TRY(pack::scan_pack(
          pack.path,
          [&](const PackScan& s) -> CoreResult<void> {
            if (!s.damaged && !holds_recorded_frame(s.valid_end)) return {};
            return copy_to_quarantine(ctx.layout, pack, s);
          },
          recorded));
      ctx.packs.register_pack(pack.pack_id, info_of(pack, scan.version));
      for (const PackEntry& e : scan.entries) {
        const ChunkLocation loc = location_of(pack, e);
        confirmed.emplace(loc.pack_id, loc.frame_offset, loc.pack_epoch);
        if (!located(e.hash)) {
          journal_map.insert_or_assign(e.hash, loc);
          new_records.push_back({e.hash, loc});
        }
      }
      unsealed.push_back({pack, scan.entries});
      continue;
    }
    if (const auto* ends = std::get_if<pack::ProbeSealedWithEntries>(&probe->state)) {
      if (!known_in(ends->first_hash, pack) || !known_in(ends->last_hash, pack)) {
        oslayer::events::warn(
            kEventTarget,
            "Sealed packfile contains chunks absent from mmap index and WAL; falling back to full pack index rebuild",
            {field("pack", pack.path.string()), field("pack_id", pack.pack_id)});
        return RecoveryOutcome{FullRebuildNeeded{}};
      }
    }
    verified_sealed.insert(pack.pack_id);
    ctx.packs.register_pack(pack.pack_id, info_of(pack, probe->version));
    sealed.push_back(pack.path);
  }

  // Records of packs that are gone, or of frames that never reached the disk.
  std::erase_if(journal_map, [&](const auto& kv) {
    const ChunkLocation& loc = kv.second;
    return !verified_sealed.contains(loc.pack_id) &&
           !confirmed.contains({loc.pack_id, loc.frame_offset, loc.pack_epoch});
  });

  if (!new_records.empty()) {
    VESK_TRY(append_journal_records(journal.journal, new_records, ctx.sync_writes));
  }
  remove_obsolete_index_files(ctx.layout.index_dir, index.path());
  RecoveredIndex out{std::move(index), std::move(journal_map), std::move(journal.journal), false,
                     std::move(unsealed)};
  ctx.sealed.insert(ctx.sealed.end(), sealed.begin(), sealed.end());
  return RecoveryOutcome{std::move(out)};
}

CoreResult<RecoveredIndex> rebuild_index(RecoveryContext& ctx,
                                         std::span<const PackDirEntry> pack_entries) {
  const StoreLayout& layout = ctx.layout;
  std::vector<mmap_index::IndexEntry> entries;
  std::unordered_set<Blake3Hash> seen;
  std::vector<UnsealedPack> unsealed;
  std::vector<std::pair<const PackDirEntry*, CoreError>> damaged;
  for (const PackDirEntry& pack : pack_entries) {
    if (abandoned_at_creation(pack)) continue;
    auto scan = pack::scan_pack(pack.path, [&](const PackScan& s) -> CoreResult<void> {
      if (!s.damaged) return {};
      return copy_to_quarantine(layout, pack, s);
    });
    if (!scan) {
      if (!is_pack_damage(scan.error())) return fail(scan.error());
      damaged.emplace_back(&pack, scan.error());
      continue;
    }
    ctx.packs.register_pack(pack.pack_id, info_of(pack, scan->version));
    if (scan->sealed) {
      ctx.sealed.push_back(pack.path);
    } else {
      unsealed.push_back({pack, scan->entries});
    }
    for (const PackEntry& e : scan->entries) {
      // Of several copies of a chunk the first one met is kept.
      if (seen.insert(e.hash).second) entries.push_back({e.hash, location_of(pack, e)});
    }
  }
  // Frames of damaged packs come back only where no intact copy was met. They
  // are copied out before the pack moves to quarantine, so a failure here
  // leaves the pack where the next open finds it again.
  for (const auto& [pack, error] : damaged) {
    for (const IndexEntry& e : VESK_TRY(salvage_into_new_pack(ctx, pack->path, seen))) {
      seen.insert(e.hash);
      entries.push_back(e);
    }
    const auto state = pack::pack_seal_state(pack->path);
    const bool sealed = state && state->sealed;
    VESK_TRY(quarantine_pack(layout, *pack, error,
                             sealed ? kQuarantineSealedMessage : kQuarantineUnreadableMessage));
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

  auto replayed = VESK_TRY(hot_journal::replay_hot_journal(layout.index_dir, index->generation()));
  VESK_TRY(replayed.journal.reset(index->generation(), ctx.sync_writes));
  return RecoveredIndex{std::move(*index), {}, std::move(replayed.journal), true, std::move(unsealed)};
}

CoreResult<RecoveredIndex> choose_and_recover(RecoveryContext& ctx,
                                              std::span<const PackDirEntry> pack_entries) {
  const StoreLayout& layout = ctx.layout;
  const auto current = VESK_TRY(find_current_index(layout.index_dir));
  if (current) {
    auto index = mmap_index::open_mmap_index(current->path);
    if (!index) {
      // An index of another format version is not ours to replace.
      if (index.error().kind() == CoreErrorKind::UnsupportedFormatVersion) return fail(index.error());
      oslayer::events::warn(kEventTarget,
                            "Existing CAS mmap index failed integrity check; rebuilding from packfiles",
                            {field("index", current->path.string()), field("error", index.error().to_string())});
    } else {
      auto strict = VESK_TRY(hot_journal::open_hot_journal_strict(layout.index_dir, index->generation()));
      if (auto* replayed = std::get_if<hot_journal::ReplayedJournal>(&strict)) {
        const bool nothing_indexed = index->count() == 0 && replayed->records.empty();
        if (!(nothing_indexed && !pack_entries.empty())) {
          auto outcome =
              VESK_TRY(recover_with_index(ctx, std::move(*index), std::move(*replayed), pack_entries));
          if (auto* recovered = std::get_if<RecoveredIndex>(&outcome)) return std::move(*recovered);
          ctx.packs.clear_handles();
          ctx.sealed.clear();
        }
      }
    }
  }
  return rebuild_index(ctx, pack_entries);
}

}  // namespace vesk_cas::store
