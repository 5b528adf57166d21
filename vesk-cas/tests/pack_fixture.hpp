#pragma once
// Small packs for the reader and table tests: real files written by the
// writer, with frames whose chunks the tests know.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-cas/pack.hpp"
#include "vesk-testing/files.hpp"

namespace pack_fixture {

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// "abc" x 50 as one zstd frame (level 3, no content checksum).
inline const Bytes& zstd_abc_frame() {
  static const Bytes frame = from_hex("28b52ffd005855000018616263010010293704");
  return frame;
}
inline Bytes abc50() {
  Bytes out;
  for (int i = 0; i < 50; ++i) out.insert(out.end(), {'a', 'b', 'c'});
  return out;
}

struct Chunk {
  Bytes raw;
  bool zstd = false;  // stored as zstd_abc_frame (raw is then abc50)
};

// Distinct raw chunks of the given sizes; every fourth one is the zstd frame.
inline std::vector<Chunk> chunks(std::size_t count, std::size_t base_size = 40) {
  std::vector<Chunk> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 4 == 3) {
      out.push_back({abc50(), true});
    } else {
      Bytes b = vesk_testing::pattern_bytes(base_size + i);
      b[0] = std::uint8_t(i);
      out.push_back({std::move(b), false});
    }
  }
  return out;
}

struct WrittenPack {
  std::filesystem::path path;
  std::vector<vesk_cas::pack::PackEntry> entries;
  std::vector<vesk_cas::location::ChunkLocation> locations;
  std::uint64_t index_offset = 0;  // the frames' end
};

inline WrittenPack write_pack(const std::filesystem::path& dir, const std::vector<Chunk>& cs,
                              bool seal, std::uint32_t pack_id = 1) {
  auto w = vesk_cas::pack::PackWriter::create(dir, 1, pack_id, false);
  if (!w) throw std::runtime_error(w.error().to_string());
  WrittenPack out;
  for (const Chunk& c : cs) {
    const auto hash = vesk_core::hash::blake3_digest(c.raw);
    auto loc = c.zstd ? w->append(hash, 1, std::uint32_t(c.raw.size()), zstd_abc_frame())
                      : w->append(hash, 0, std::uint32_t(c.raw.size()), c.raw);
    if (!loc) throw std::runtime_error(loc.error().to_string());
    out.locations.push_back(*loc);
  }
  if (!w->flush()) throw std::runtime_error("flush");
  out.index_offset = w->offset();
  if (seal && !w->seal()) throw std::runtime_error("seal");
  out.path = w->path();
  out.entries = w->entries();
  return out;
}

}  // namespace pack_fixture
