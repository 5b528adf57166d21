// Pack files from arbitrary bytes: probing, scanning and frame reads never
// crash or over-allocate, and what a scan of an unsealed pack accepts holds
// up: the file is cut after its last good frame, a second scan changes
// nothing, and every listed frame reads back to a chunk with the listed hash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "oslayer/file.hpp"
#include "vesk-cas/pack_reader.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_path() {
  static const fs::path p =
      fs::temp_directory_path() / ("vesk-fuzz-pack-" + std::to_string(::getpid()) + ".pack");
  return p;
}

void write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
  if (!f) __builtin_trap();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
}

vesk_cas::location::ChunkLocation location_of(const vesk_cas::pack::PackEntry& e) {
  return {e.frame_offset, 1, 1, e.raw_len, e.comp_len, e.compression == vesk_core::hash::Compression::Zstd};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_input(data, size);
  const fs::path& path = scratch_path();

  auto probe = vesk_cas::pack::probe_pack(path);
  auto state = vesk_cas::pack::pack_seal_state(path);
  if (probe.has_value() != state.has_value()) __builtin_trap();
  if (probe && probe->sealed() != state->sealed) __builtin_trap();

  const vesk_cas::pack::SetAside keep_nothing = [](const vesk_cas::pack::PackScan&) {
    return vesk_core::CoreResult<void>{};
  };
  auto scan = vesk_cas::pack::scan_pack(path, keep_nothing);
  if (!scan) {
    (void)scan.error().to_string();
    return 0;
  }
  if (probe && scan->sealed != probe->sealed()) __builtin_trap();

  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) __builtin_trap();
  const std::uint64_t len = file->size().value();

  if (!scan->sealed) {
    std::uint64_t end = vesk_cas::pack::kPackHeaderLen;
    for (const auto& e : scan->entries) {
      auto payload = vesk_cas::pack::read_pack_frame(*file, scan->version, location_of(e));
      if (!payload) __builtin_trap();
      auto raw = vesk_cas::pack::decode_frame_payload(e.compression, *payload, e.raw_len);
      if (!raw || vesk_core::hash::blake3_digest(*raw) != e.hash) __builtin_trap();
      end = e.frame_offset + (scan->version == 1 ? 9 : 17) + e.comp_len;
    }
    // The file is cut after its last good frame, unless the cut would leave
    // what reads as a sealed pack's tail.
    if (end != len && !vesk_cas::pack::read_pack_trailer(*file, end).value().sealed)
      __builtin_trap();
    auto again = vesk_cas::pack::scan_pack(path, keep_nothing);
    if (!again || again->entries != scan->entries || fs::file_size(path) != len) __builtin_trap();
  } else {
    // Sealed entries were checked for bounds only; reading them may fail but
    // must not hand out bytes that fail their checksum.
    std::size_t budget = 64;
    for (const auto& e : scan->entries) {
      if (budget-- == 0) break;
      auto payload = vesk_cas::pack::read_pack_frame(*file, scan->version, location_of(e));
      if (payload) (void)vesk_cas::pack::decode_frame_payload(e.compression, *payload, e.raw_len);
    }
  }
  return 0;
}
