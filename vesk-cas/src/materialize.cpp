#include "vesk-cas/materialize.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "oslayer/random.hpp"

namespace vesk_cas::materialize {

namespace {

using oslayer::file::File;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::records::ChunkDescriptor;
namespace fs = std::filesystem;

CoreError io_at(std::string_view op, const fs::path& path, oslayer::IoError error) {
  return vesk_core::error::io_error_with_context(op, path.string(), std::move(error));
}

CoreResult<void> set_file_readonly(const fs::path& path, bool readonly) {
  if (auto r = oslayer::attributes::set_file_readonly(path, readonly); !r) {
    return vesk_core::fail(io_at("set read-only attribute of", path, std::move(r).error()));
  }
  return {};
}

// Every chunk in order into the hasher and the writer.
CoreResult<void> write_chunks(store::CasStore& store, std::span<const ChunkDescriptor> chunks,
                              oslayer::file::BufferedWriter& writer, vesk_core::hash::Blake3Hasher& hasher,
                              const fs::path& temp_path) {
  auto consume = [&](const std::vector<std::uint8_t>& bytes) -> CoreResult<void> {
    hasher.update(bytes);
    if (auto r = writer.write(bytes); !r) {
      return vesk_core::fail(io_at("write", temp_path, std::move(r).error()));
    }
    return {};
  };

  if (chunks.size() < kBatchReadMinChunks) {
    for (const ChunkDescriptor& chunk : chunks) {
      const auto bytes = VESK_TRY(store.read_chunk(chunk.chunk_hash));
      VESK_TRY(consume(bytes));
    }
    return {};
  }
  std::vector<Blake3Hash> hashes;
  hashes.reserve(std::min(chunks.size(), kBatchReadChunks));
  for (std::size_t start = 0; start < chunks.size(); start += kBatchReadChunks) {
    const std::size_t end = std::min(chunks.size(), start + kBatchReadChunks);
    hashes.clear();
    for (std::size_t i = start; i < end; ++i) hashes.push_back(chunks[i].chunk_hash);
    const auto batch = VESK_TRY(store.read_chunks(hashes));
    for (const auto& bytes : batch) VESK_TRY(consume(bytes));
  }
  return {};
}

// What a written temporary needs for its rename and its flags.
struct TempFacts {
  std::uint64_t device = 0;
  bool writable = true;
};

bool has_write_bit(fs::perms perms) {
  return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) != fs::perms::none;
}

CoreResult<void> create_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  if (auto r = oslayer::dirs::create_dir_all(parent); !r) {
    return vesk_core::fail(io_at("create folder", parent, std::move(r).error()));
  }
  return {};
}

fs::path new_temp_path(const fs::path& target) {
  const fs::path parent = target.parent_path();
  const std::string temp_name = fmt::format("{}{}{}", kTempPrefix, oslayer::random::uuid_v4_simple(), kTempSuffix);
  return parent.empty() ? fs::path(temp_name) : parent / temp_name;
}

// The content into `temp_path`, checked against `expected`; fsynced when
// `sync` (a batch syncs all its temporaries at once instead).
CoreResult<TempFacts> write_temp(store::CasStore& store, std::span<const ChunkDescriptor> chunks,
                                 const Blake3Hash& expected, const fs::path& temp_path, bool sync) {
  std::uint64_t total = 0;
  for (const ChunkDescriptor& chunk : chunks) total += chunk.uncompressed_len;
  // Small files get a buffer of their size, not the full write buffer.
  const std::size_t capacity =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(total, 4096, kWriteBufferBytes));

  TempFacts facts;
  Blake3Hash actual;
  auto opened = File::open(temp_path, oslayer::file::OpenMode::CreateAlways);
  if (!opened) return vesk_core::fail(io_at("create", temp_path, std::move(opened).error()));
  File file = std::move(opened).value();
  oslayer::file::BufferedWriter writer(file, capacity);
  vesk_core::hash::Blake3Hasher hasher;
  VESK_TRY(write_chunks(store, chunks, writer, hasher, temp_path));
  if (auto r = writer.flush(); !r) return vesk_core::fail(io_at("write", temp_path, std::move(r).error()));
  if (sync) {
    if (auto r = file.sync_all(); !r) return vesk_core::fail(io_at("sync", temp_path, std::move(r).error()));
  } else {
    // The batch's one sync later finds the data on its way already.
    (void)file.start_writeback();
  }
  auto status = file.status();
  if (!status) return vesk_core::fail(io_at("read metadata of", temp_path, std::move(status).error()));
  facts.writable = has_write_bit(status->perms);
  auto id = file.id();
  if (!id) return vesk_core::fail(io_at("read metadata of", temp_path, std::move(id).error()));
  facts.device = id->device;
  if (auto r = file.close(); !r) return vesk_core::fail(io_at("close", temp_path, std::move(r).error()));
  actual = hasher.finalize();

  if (expected != Blake3Hash{} && expected != actual) {
    return vesk_core::fail(CoreError::integrity_mismatch(expected.to_hex(), actual.to_hex()));
  }
  return facts;
}

// Renames the temporary over the target, syncing its folder when
// `sync_folder` (a batch syncs each folder once after all its renames).
CoreResult<void> rename_into_place(const fs::path& temp_path, const fs::path& target, bool sync_folder) {
  // A read-only target would refuse to be replaced on some systems; the
  // attribute is put back if the rename fails, so a failure leaves the
  // target as it was.
  bool cleared_readonly = false;
  if (auto st = oslayer::file::status(target, /*follow_links=*/false);
      st && st->is_regular() && !has_write_bit(st->perms)) {
    cleared_readonly = set_file_readonly(target, false).has_value();
  }
  auto moved = sync_folder ? oslayer::file::move_replace(temp_path, target)
                           : oslayer::file::rename_replace(temp_path, target);
  if (!moved) {
    if (cleared_readonly) (void)set_file_readonly(target, true);
    return vesk_core::fail(io_at("rename over", target, std::move(moved).error()));
  }
  return {};
}

// The read-only flag asked for; a new file has the temporary's mode, so only
// a change needs a call.
CoreResult<void> apply_readonly(const fs::path& target, bool readonly, bool temp_writable) {
  if (readonly || !temp_writable) return set_file_readonly(target, readonly);
  return {};
}

}  // namespace

CoreResult<void> materialize_file(store::CasStore& store, std::span<const ChunkDescriptor> chunks,
                                  const Blake3Hash& expected, const fs::path& target,
                                  bool readonly) {
  VESK_TRY(create_parent(target));
  oslayer::file::TempFileGuard temp(new_temp_path(target));
  const TempFacts facts = VESK_TRY(write_temp(store, chunks, expected, temp.path(), /*sync=*/true));
  VESK_TRY(rename_into_place(temp.path(), target, /*sync_folder=*/true));
  temp.disarm();
  return apply_readonly(target, readonly, facts.writable);
}

MaterializeBatch::MaterializeBatch(std::size_t slots) : slots_(slots) {}

MaterializeBatch::~MaterializeBatch() {
  for (const Slot& slot : slots_) {
    if (slot.staged) (void)oslayer::file::remove_file(slot.temp);
  }
}

CoreResult<void> MaterializeBatch::stage(std::size_t slot, store::CasStore& store,
                                         std::span<const ChunkDescriptor> chunks, const Blake3Hash& expected,
                                         const fs::path& target, bool readonly) {
  Slot& s = slots_.at(slot);
  VESK_TRY(create_parent(target));
  oslayer::file::TempFileGuard temp(new_temp_path(target));
  const TempFacts facts = VESK_TRY(write_temp(store, chunks, expected, temp.path(), /*sync=*/false));
  temp.disarm();
  s.temp = temp.path().native();
  s.target = target.native();
  s.device = facts.device;
  s.readonly = readonly;
  s.temp_writable = facts.writable;
  s.staged = true;
  return {};
}

CoreResult<void> MaterializeBatch::commit() {
  // Every temporary's data durable before any rename, so no rename can
  // expose a file whose content a crash could still lose.
  std::set<std::uint64_t> synced_devices;
  for (const Slot& s : slots_) {
    if (!s.staged || !synced_devices.insert(s.device).second) continue;
    if (auto r = oslayer::file::sync_filesystem(s.temp); !r)
      return vesk_core::fail(io_at("sync file system of", s.temp, std::move(r).error()));
  }

  // The renames run folder by folder in parallel (each folder's own in slot
  // order), each folder synced once after its renames. After the first
  // failure no further rename starts; those under way finish, so every
  // target is old or whole either way.
  std::map<fs::path, std::vector<std::size_t>> by_folder;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].staged) by_folder[fs::path(slots_[i].target).parent_path()].push_back(i);
  }
  std::vector<const std::pair<const fs::path, std::vector<std::size_t>>*> groups;
  groups.reserve(by_folder.size());
  for (const auto& group : by_folder) groups.push_back(&group);

  std::atomic<bool> failed{false};
  auto done = oslayer::parallel::map_index(groups.size(), [&](std::size_t g) -> CoreResult<void> {
    CoreResult<void> outcome;
    bool renamed_any = false;
    for (const std::size_t i : groups[g]->second) {
      if (failed.load(std::memory_order_relaxed)) break;
      Slot& s = slots_[i];
      if (outcome = rename_into_place(s.temp, s.target, /*sync_folder=*/false); !outcome) break;
      s.staged = false;
      renamed_any = true;
      if (outcome = apply_readonly(s.target, s.readonly, s.temp_writable); !outcome) break;
    }
    if (!outcome) failed.store(true, std::memory_order_relaxed);
    // The folder is synced also after a failure, so what was renamed is
    // durable before anything is reported.
    if (renamed_any) {
      const fs::path dir = groups[g]->first.empty() ? fs::path(".") : groups[g]->first;
      if (auto r = oslayer::file::sync_dir(dir); !r && outcome)
        outcome = vesk_core::fail(io_at("sync folder", dir, std::move(r).error()));
    }
    return outcome;
  });
  if (!done) return vesk_core::fail(CoreError::from_io(std::move(done).error()));
  for (auto& r : *done) {
    if (!r) return std::move(r);
  }
  return {};
}

}  // namespace vesk_cas::materialize
