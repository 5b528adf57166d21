#include "vesk-cas/materialize.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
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

}  // namespace

CoreResult<void> materialize_file(store::CasStore& store, std::span<const ChunkDescriptor> chunks,
                                  const Blake3Hash& expected, const fs::path& target,
                                  bool readonly) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (auto r = oslayer::dirs::create_dir_all(parent); !r) {
      return vesk_core::fail(io_at("create folder", parent, std::move(r).error()));
    }
  }

  const std::string temp_name =
      fmt::format("{}{}{}", kTempPrefix, oslayer::random::uuid_v4_simple(), kTempSuffix);
  oslayer::file::TempFileGuard temp(parent.empty() ? fs::path(temp_name) : parent / temp_name);

  Blake3Hash actual;
  {
    auto opened = File::open(temp.path(), oslayer::file::OpenMode::CreateAlways);
    if (!opened) return vesk_core::fail(io_at("create", temp.path(), std::move(opened).error()));
    File file = std::move(opened).value();
    oslayer::file::BufferedWriter writer(file, kWriteBufferBytes);
    vesk_core::hash::Blake3Hasher hasher;
    VESK_TRY(write_chunks(store, chunks, writer, hasher, temp.path()));
    if (auto r = writer.flush(); !r) return vesk_core::fail(io_at("write", temp.path(), std::move(r).error()));
    if (auto r = file.sync_all(); !r) return vesk_core::fail(io_at("sync", temp.path(), std::move(r).error()));
    if (auto r = file.close(); !r) return vesk_core::fail(io_at("close", temp.path(), std::move(r).error()));
    actual = hasher.finalize();
  }

  if (expected != Blake3Hash{} && expected != actual) {
    return vesk_core::fail(CoreError::integrity_mismatch(expected.to_hex(), actual.to_hex()));
  }

  // A read-only target would refuse to be replaced on some systems; the
  // attribute is put back if the rename fails, so a failure leaves the
  // target as it was.
  bool cleared_readonly = false;
  if (auto attrs = oslayer::attributes::get_attributes(target, /*follow_links=*/false);
      attrs && !attrs->symlink && attrs->readonly) {
    cleared_readonly = set_file_readonly(target, false).has_value();
  }

  if (auto moved = oslayer::file::move_replace(temp.path(), target); !moved) {
    if (cleared_readonly) (void)set_file_readonly(target, true);
    return vesk_core::fail(io_at("rename over", target, std::move(moved).error()));
  }
  temp.disarm();

  return set_file_readonly(target, readonly);
}

}  // namespace vesk_cas::materialize
