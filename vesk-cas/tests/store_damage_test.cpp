// A store of a few thousand chunks in many sealed packs, plus the unsealed
// pack of a writer killed with SIGKILL, damaged one way at a time on a fresh
// copy: every open succeeds at the first attempt, every chunk whose own frame
// bytes were not touched reads back verified, no damaged chunk reads as good,
// a second open agrees with the first, and every damaged file is kept in
// quarantine (or, for a frame found damaged by a read, its chunk is).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store_internal.hpp"
#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace store_damage_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::store::ChunkToPut;
using vesk_cas::store::internal_state;
using vesk_core::hash::Blake3Hash;
using Bytes = std::vector<std::uint8_t>;

// Seeds 0 to 2399 go into the sealed packs and 2400 to 2439 to the killed writer, so a chunk's
// seed tells which side it belongs to. The 40 unsealed chunks fit into one batch of 60.
constexpr std::uint64_t kSealedChunks = 2400;
constexpr std::uint64_t kUnsealedChunks = 40;
constexpr std::uint64_t kBatch = 60;

// Rebuilds the same chunk from its seed wherever it is needed, in the writer process as well as in
// the checks. Lengths run from 600 to 1599 bytes. A compressible chunk is made of runs of 16 equal
// bytes: seed 3 starts with sixteen 3s, then sixteen 4s.
Bytes chunk_bytes(std::uint64_t seed) {
  std::mt19937_64 rng(seed * 7919 + 1);
  const std::size_t len = 600 + rng() % 1000;
  Bytes out(len);
  for (std::size_t i = 0; i < len; ++i) {
    // Every third chunk compresses, so both frame codecs are met.
    out[i] = seed % 3 == 0 ? std::uint8_t((seed + i / 16) & 0xFF) : std::uint8_t(rng());
  }
  return out;
}

CasConfig damage_config() {
  CasConfig c;
  c.pack_target_bytes = 64 * 1024;  // about fifty sealed packs
  // Far above the 2440 chunks stored here, so the journal's entry count does not bring on a
  // checkpoint and the tests decide when one happens.
  c.journal_checkpoint_entries = 1'000'000;
  // Data already written survives the death of a process without a sync, since the operating
  // system still holds it; only a power loss would need one.
  c.sync_writes = false;
  return c;
}

// Puts and flushes the seeds from first up to first + count in batches, the last one cut to what
// remains. It throws on failure, which works both in the helper process and inside the static
// initialiser of pristine(), where a gtest assertion could not return.
void put_range(CasStore& store, std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t at = first; at < first + count; at += kBatch) {
    std::vector<Bytes> bytes;
    std::vector<ChunkToPut> batch;
    // All the bytes are gathered before the batch is built, because growing this vector moves its
    // elements; it also outlives the put, so anything the batch refers to stays valid.
    for (std::uint64_t s = at; s < std::min(first + count, at + kBatch); ++s) bytes.push_back(chunk_bytes(s));
    for (const Bytes& b : bytes) batch.push_back({vesk_core::hash::blake3_digest(b), b});
    if (!store.put(batch, false)) throw std::runtime_error("put failed");
    if (!store.flush()) throw std::runtime_error("flush failed");
  }
}

// args: store root. Stores the chunks of the unsealed pack, says "done" and
// waits to be killed.
VESK_TEST_HELPER(cas_damage_writer) {
  if (args.size() != 1) return 2;
  auto store = CasStore::open(args[0], damage_config(), 10s);
  if (!store) return 3;
  put_range(**store, kSealedChunks, kUnsealedChunks);
  link.send("done");
  // Blocks with the store still open. The kill arrives here, so the store's destructor never runs
  // and the pack stays unsealed.
  link.receive();
  return 0;
}

// Where a chunk's frame lies in the pristine store.
struct Frame {
  std::string pack;  // file name
  // The range is half open and covers the frame's header as well as its payload.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// A store built once, with what is needed to judge damaged copies of it: the expected bytes of
// each chunk, the place of each frame, and the pack names by state. The folder must be declared
// before root, whose initialiser uses it.
struct Pristine {
  vesk_testing::TempDir dir{"cas-damage"};
  fs::path root = dir.path() / "store";
  std::map<Blake3Hash, Bytes> chunks;
  std::map<Blake3Hash, Frame> frames;
  std::vector<std::string> sealed;  // pack file names, sorted
  std::string unsealed;
};

// Builds the store on the first call and returns the same one afterwards. Tests must not alter it;
// they work on copies made by Damaged. If the build throws, the static stays uninitialised and the
// next call tries again.
const Pristine& pristine() {
  // Owned by a static so the folder is removed when the test program exits.
  static const std::unique_ptr<Pristine> p([] {
    auto* out = new Pristine;
    {
      // The inner block closes this store before the child opens the same folder. The checkpoint
      // comes first so that the child's chunks land in a pack of their own.
      auto store = CasStore::open(out->root, damage_config(), 10s);
      if (!store) throw std::runtime_error(store.error().to_string());
      put_range(**store, 0, kSealedChunks);
      if (!internal_state(**store).checkpoint()) throw std::runtime_error("checkpoint failed");
    }
    {
      auto child = vesk_testing::ChildProcess::spawn_self("cas_damage_writer", {out->root.string()});
      // The message is sent after the last flush, so the kill cannot cut off a chunk that the
      // tests expect to find.
      if (child.receive(60s) != std::optional<std::string>("done")) throw std::runtime_error("writer");
      child.kill(9);
      child.wait();
    }
    // A quarantine.json to damage; the hash is no chunk's.
    vesk_testing::write_file(out->root / "quarantine.json",
                             fmt::format("{{\"schema_version\":1,\"chunks\":{{\"{}\":1700000000}}}}",
                                         vesk_core::hash::blake3_digest(std::string_view("none")).to_hex()));
    // The expected bytes come from the seeds, not from reading the store, so a store that returned
    // wrong data could not confirm itself.
    for (std::uint64_t s = 0; s < kSealedChunks + kUnsealedChunks; ++s) {
      Bytes b = chunk_bytes(s);
      out->chunks.emplace(vesk_core::hash::blake3_digest(b), std::move(b));
    }
    // The packs are scanned after the kill, so the offsets and the sealed state are those the
    // copies will start from.
    for (const auto& e : fs::directory_iterator(out->root / "packs")) {
      const std::string name = e.path().filename().string();
      auto scan = vesk_cas::pack::inspect_pack(e.path());
      if (!scan) throw std::runtime_error(scan.error().to_string());
      (scan->sealed ? out->sealed.emplace_back(name) : out->unsealed) = name;
      for (const auto& f : scan->entries) {
        // A frame here is a 17-byte header followed by the stored payload: one at offset 12 with
        // 1000 stored bytes spans 12 up to, but not including, 1029.
        out->frames[f.hash] = Frame{name, f.frame_offset, f.frame_offset + 17 + f.comp_len};
      }
    }
    std::sort(out->sealed.begin(), out->sealed.end());
    return out;
  }());
  return *p;
}

// Appends the low bytes of v, least significant first: 0x1234 in two bytes becomes 34 12. Higher
// bytes are dropped.
void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The same store written as an older client wrote it: every pack in version 1
// (nine-byte frame headers without tag or checksum, the same sealed tail),
// the index and the journal holding the same records at the frames' new
// offsets, the killed writer's pack still unsealed.
const Pristine& pristine_v1() {
  static const std::unique_ptr<Pristine> p([] {
    const Pristine& v2 = pristine();
    auto* out = new Pristine;
    // Copies the whole store, quarantine.json included; the packs, the index and the journal are
    // then rewritten in place. The chunks stay the same, and only the frame positions change.
    fs::copy(v2.root, out->root, fs::copy_options::recursive);
    out->chunks = v2.chunks;
    // (pack id, version-2 offset) -> version-1 offset
    std::map<std::pair<vesk_cas::pack::PackId, std::uint64_t>, std::uint64_t> moved;
    // Rewrites each pack in memory and notes where every frame went, so that the index and the
    // journal can be moved to the new offsets afterwards.
    for (const auto& e : fs::directory_iterator(out->root / "packs")) {
      const std::string name = e.path().filename().string();
      const auto id = vesk_cas::pack::parse_pack_file_name(name);
      auto scan = vesk_cas::pack::inspect_pack(e.path());
      if (!id || !scan) throw std::runtime_error("pack " + name);
      std::vector<vesk_cas::pack::PackEntry> frames = scan->entries;
      // Frames are laid down in file order, so they follow each other as in the source pack
      // whatever order the scan returned.
      std::sort(frames.begin(), frames.end(),
                [](const auto& a, const auto& b) { return a.frame_offset < b.frame_offset; });
      auto file = oslayer::file::File::open(e.path(), oslayer::file::OpenMode::ReadOnly);
      if (!file) throw std::runtime_error("open " + name);
      // Eight bytes of magic and the version number 1 as a little-endian 32-bit value: 12 bytes,
      // so the first frame starts at offset 12.
      Bytes v1 = {'V', 'E', 'S', 'K', 'P', 'A', 'C', 'K', 1, 0, 0, 0};
      std::vector<vesk_cas::pack::PackEntry> index;
      for (const auto& f : frames) {
        const vesk_cas::location::ChunkLocation loc{.frame_offset = f.frame_offset,
                                                    .pack_id = id->pack_id,
                                                    .pack_epoch = id->pack_epoch,
                                                    .raw_len = f.raw_len,
                                                    .comp_len = f.comp_len,
                                                    .compressed = f.compression == vesk_core::hash::Compression::Zstd};
        // The source pack is still version 2 and has to be read as such. The payload is carried
        // over under the same raw and stored lengths.
        auto payload = vesk_cas::pack::read_pack_frame(*file, 2, loc);
        if (!payload) throw std::runtime_error(payload.error().to_string());
        // The vector is the whole file image, so its size is the offset of the next frame. A first
        // frame with 1000 stored bytes takes 9 + 1000 and puts the second at 1021.
        const std::uint64_t at = v1.size();
        moved[{id->pack_id, f.frame_offset}] = at;
        v1.push_back(loc.compressed ? 1 : 0);
        put_le(v1, f.raw_len, 4);
        put_le(v1, f.comp_len, 4);
        v1.insert(v1.end(), payload->begin(), payload->end());
        index.push_back(f);
        index.back().frame_offset = at;
        out->frames[f.hash] = Frame{name, at, v1.size()};
      }
      // The sealed tail is one 53-byte entry per frame (hash 32, offset 8, lengths 4 and 4, codec
      // 1, zeros 4), then the entry count, the offset of the first entry and a digest.
      if (scan->sealed) {
        const std::uint64_t index_offset = v1.size();
        for (const auto& f : index) {
          v1.insert(v1.end(), f.hash.bytes.begin(), f.hash.bytes.end());
          put_le(v1, f.frame_offset, 8);
          put_le(v1, f.raw_len, 4);
          put_le(v1, f.comp_len, 4);
          v1.push_back(f.compression == vesk_core::hash::Compression::Zstd ? 1 : 0);
          put_le(v1, 0, 4);
        }
        put_le(v1, index.size(), 8);
        put_le(v1, index_offset, 8);
        // Computed before it is appended, so the digest covers everything in the file except
        // itself.
        const Blake3Hash digest = vesk_core::hash::blake3_digest(v1);
        v1.insert(v1.end(), digest.bytes.begin(), digest.bytes.end());
        out->sealed.push_back(name);
      } else {
        out->unsealed = name;
      }
      vesk_testing::write_file(e.path(), v1);
    }
    std::sort(out->sealed.begin(), out->sealed.end());

    // Uses at() so that a record naming a frame no pack contains throws, rather than quietly
    // getting offset 0.
    const auto remap = [&](vesk_cas::location::ChunkLocation loc) {
      loc.frame_offset = moved.at({loc.pack_id, loc.frame_offset});
      return loc;
    };
    const fs::path index_dir = out->root / "index";
    auto current = vesk_cas::store::find_current_index(index_dir);
    if (!current || !*current) throw std::runtime_error("no index");
    // Entries are copied out inside a block of their own, which closes the old index before its
    // file is removed below.
    std::vector<vesk_cas::mmap_index::IndexEntry> entries;
    {
      auto index = vesk_cas::mmap_index::open_mmap_index((*current)->path);
      if (!index) throw std::runtime_error(index.error().to_string());
      for (auto it = index->iter(); auto e = it.next();) entries.push_back({e->hash, remap(e->location)});
    }
    std::vector<vesk_cas::hot_journal::JournalRecord> records;
    {
      // Replayed against the index generation in use; the index and the journal are both written
      // back under that same number, so they still belong together.
      auto journal = vesk_cas::hot_journal::replay_hot_journal(index_dir, (*current)->generation);
      if (!journal) throw std::runtime_error(journal.error().to_string());
      for (const auto& r : journal->records) records.push_back({r.hash, remap(r.location)});
    }
    // The new index takes the number of the old one, so the old file is removed before the new one
    // is written.
    fs::remove((*current)->path);
    if (!vesk_cas::mmap_index::MmapIndex::write_generation(index_dir, (*current)->generation,
                                                           std::span<const vesk_cas::mmap_index::IndexEntry>(entries),
                                                           entries.size()))
      throw std::runtime_error("index");
    auto journal = vesk_cas::hot_journal::create_hot_journal(index_dir / "hot-journal.wal", (*current)->generation);
    if (!journal || !vesk_cas::hot_journal::append_journal_records(*journal, records, true))
      throw std::runtime_error("journal");
    return out;
  }());
  return *p;
}

// One damaged copy of a pristine store.
class Damaged {
 public:
  // Copies the pristine store into a folder of its own. The seed fixes the sequence of random
  // picks, and the pristine store is held by reference, so it must outlive this object.
  Damaged(const Pristine& pristine, std::uint64_t seed) : p(pristine), rng(seed) {
    fs::copy(p.root, root, fs::copy_options::recursive);
  }

  // What the store held before the damage; frame offsets are looked up here, never in the altered
  // files.
  const Pristine& p;

  vesk_testing::TempDir dir{"cas-damaged"};
  fs::path root = dir.path() / "store";
  std::mt19937_64 rng;
  // Byte ranges altered or removed, per pack file name.
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> touched;
  // Files whose bytes were changed, with the changed bytes.
  std::map<fs::path, Bytes> damaged_files;

  fs::path pack(const std::string& name) const { return root / "packs" / name; }
  const std::string& some_sealed() {
    const auto& all = p.sealed;
    return all[rng() % all.size()];
  }

  // Inverts one random bit, so the byte is sure to change. The position must lie inside the file;
  // a failed ASSERT leaves only this method, and the caller has to test for it.
  void flip(const fs::path& file, std::uint64_t at) {
    Bytes b = vesk_testing::read_bytes(file);
    ASSERT_LT(at, b.size());
    b[at] ^= std::uint8_t(1u << (rng() % 8));
    vesk_testing::write_file(file, b);
    // Keeps the file's contents after the damage, which is how the test later recognises it in the
    // quarantine folder.
    damaged_files[file] = b;
    touched[file.filename().string()].push_back({at, at + 1});
  }
  void zero_page(const fs::path& file, std::uint64_t page) {
    Bytes b = vesk_testing::read_bytes(file);
    // The last page is cut at the end of the file: page 2 of a 10,000-byte file covers 8192 up to
    // 10,000. The whole range counts as touched.
    const std::uint64_t begin = page * 4096;
    ASSERT_LT(begin, b.size());
    const std::uint64_t end = std::min<std::uint64_t>(b.size(), begin + 4096);
    std::fill(b.begin() + std::ptrdiff_t(begin), b.begin() + std::ptrdiff_t(end), 0);
    vesk_testing::write_file(file, b);
    damaged_files[file] = b;
    touched[file.filename().string()].push_back({begin, end});
  }
  // Records the removed tail as touched, so a frame cut in the middle counts as damaged too.
  // Nothing goes into damaged_files, so the quarantine check does not cover truncated packs.
  void truncate(const fs::path& file, std::uint64_t len) {
    const std::uint64_t was = fs::file_size(file);
    fs::resize_file(file, len);
    touched[file.filename().string()].push_back({len, was});
  }
  // A byte inside the frame of the `i`th chunk (in offset order) of a pack.
  std::uint64_t frame_byte(const std::string& pack_name, std::size_t i) {
    std::vector<Frame> in_pack;
    for (const auto& [h, f] : p.frames) {
      if (f.pack == pack_name) in_pack.push_back(f);
    }
    std::sort(in_pack.begin(), in_pack.end(), [](const Frame& a, const Frame& b) { return a.begin < b.begin; });
    // An index past the end means the last frame. The pack must contain at least one frame, since
    // size() - 1 would wrap round on an empty list.
    const Frame& f = in_pack[std::min(i, in_pack.size() - 1)];
    // The byte may fall in the frame's header or in its payload.
    return f.begin + rng() % (f.end - f.begin);
  }
  std::size_t frames_in(const std::string& pack_name) const {
    return std::size_t(
        std::count_if(p.frames.begin(), p.frames.end(), [&](const auto& kv) { return kv.second.pack == pack_name; }));
  }

  // Tells from the recorded ranges alone whether a chunk may be lost. Both ranges are half open:
  // for a frame from 100 to 200, a change at 199 hits it and one at 200 does not. Damage to a
  // pack's header, index or digest touches no frame, so its chunks must all still be readable.
  bool frame_damaged(const Blake3Hash& h) const {
    const Frame& f = p.frames.at(h);
    const auto it = touched.find(f.pack);
    if (it == touched.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const auto& r) { return r.first < f.end && f.begin < r.second; });
  }
};

// What one open of a damaged store delivered; the test compares readable between two opens and
// looks up damaged chunks in quarantined.
struct Outcome {
  std::set<Blake3Hash> readable;
  std::set<Blake3Hash> quarantined;
};

// Reads the chunks one by one, so one failure cannot hide the others, and checks both directions:
// an intact frame must be readable and a damaged one must not be.
Outcome read_everything(const Damaged& d, CasStore& store) {
  Outcome out;
  for (const auto& [h, expected] : d.p.chunks) {
    auto got = store.read_chunk(h);
    if (got) {
      EXPECT_EQ(*got, expected) << h.short_hex();
      out.readable.insert(h);
    }
    const bool damaged = d.frame_damaged(h);
    if (damaged) {
      EXPECT_FALSE(got) << h.short_hex() << " read as good though its frame was damaged";
    } else {
      // The error is streamed only when the expectation fails, so it is not asked for when the
      // read succeeded.
      EXPECT_TRUE(got) << h.short_hex() << ": " << got.error().to_string();
    }
  }
  // Taken after all the reads, because a read that finds a damaged frame can itself put a chunk
  // into quarantine.
  for (const auto& [h, secs] : internal_state(store).quarantine_map().snapshot()) out.quarantined.insert(h);
  return out;
}

// Looks for a file by its full contents, not by name, so it does not matter what name it was given
// there. A folder that does not exist counts as no match.
bool in_quarantine_folder(const fs::path& root, const Bytes& bytes) {
  if (!fs::exists(root / "quarantine")) return false;
  for (const auto& e : fs::directory_iterator(root / "quarantine")) {
    if (vesk_testing::read_bytes(e.path()) == bytes) return true;
  }
  return false;
}

// Runs every case on fresh copies of p. The first assertions keep the cases meaningful: there are
// enough sealed packs to choose two different ones, an unsealed pack exists, and there are as many
// known frames as chunks.
void every_intact_chunk_survives_each_kind_of_damage(const Pristine& p) {
  ASSERT_GE(p.sealed.size(), 20u);
  ASSERT_FALSE(p.unsealed.empty());
  ASSERT_EQ(p.frames.size(), p.chunks.size());

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and take their random numbers and
    // paths from the Damaged they are given.
    void (*damage)(Damaged& d);
  };
  const Case cases[] = {
      {"sealed pack header", [](Damaged& d) { d.flip(d.pack(d.some_sealed()), d.rng() % 10); }},
      {"unsealed pack header", [](Damaged& d) { d.flip(d.pack(d.p.unsealed), d.rng() % 10); }},
      {"frame of a sealed pack",
       [](Damaged& d) {
         const std::string& name = d.some_sealed();
         // Picks a frame first and then a byte in it, so the flip always lands in chunk data or
         // its frame header.
         d.flip(d.pack(name), d.frame_byte(name, d.rng() % d.frames_in(name)));
       }},
      {"first frame of the unsealed pack",
       [](Damaged& d) { d.flip(d.pack(d.p.unsealed), d.frame_byte(d.p.unsealed, 0)); }},
      {"middle frame of the unsealed pack",
       [](Damaged& d) { d.flip(d.pack(d.p.unsealed), d.frame_byte(d.p.unsealed, kUnsealedChunks / 2)); }},
      {"last frame of the unsealed pack",
       [](Damaged& d) { d.flip(d.pack(d.p.unsealed), d.frame_byte(d.p.unsealed, kUnsealedChunks - 1)); }},
      {"sealed pack's digest, index deleted",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.some_sealed());
         // Hits one of the last 32 bytes, where the digest lies. With the .idx files deleted as
         // well, the open cannot fall back on a written index for this pack's frames.
         d.flip(pack, fs::file_size(pack) - 1 - d.rng() % 32);
         for (const auto& e : fs::directory_iterator(d.root / "index")) {
           if (e.path().extension() == ".idx") fs::remove(e.path());
         }
       }},
      {"quarantine.json",
       [](Damaged& d) {
         // A flip inside a number or a key may still parse: break the syntax.
         const std::string text = vesk_testing::read_file(d.root / "quarantine.json");
         std::vector<std::size_t> structural;
         for (std::size_t i = 0; i < text.size(); ++i) {
           if (std::string_view("{}:\"").find(text[i]) != std::string_view::npos) structural.push_back(i);
         }
         // Picks among the recorded braces, colons and quotes only.
         d.flip(d.root / "quarantine.json", structural[d.rng() % structural.size()]);
       }},
      {"sealed pack truncated",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.some_sealed());
         // Leaves at least the first 12 bytes and removes at least one: the new length lies
         // between 12 and the old length minus 1.
         d.truncate(pack, 12 + d.rng() % (fs::file_size(pack) - 12));
       }},
      {"unsealed pack truncated",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.p.unsealed);
         d.truncate(pack, 12 + d.rng() % (fs::file_size(pack) - 12));
       }},
      {"journal truncated",
       [](Damaged& d) {
         const fs::path wal = d.root / "index" / "hot-journal.wal";
         // Resized directly and not through truncate, so no frame counts as damaged: every chunk
         // must still be readable although journal records are gone. At least 16 bytes remain.
         fs::resize_file(wal, 16 + d.rng() % (fs::file_size(wal) - 16));
       }},
      {"4 KiB page of a sealed pack zeroed",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.some_sealed());
         // Rounds up so that a partial last page can be chosen: 10,000 bytes give pages 0 to 2.
         // Page 0 takes the pack header with it.
         d.zero_page(pack, d.rng() % ((fs::file_size(pack) + 4095) / 4096));
       }},
      {"4 KiB page of the unsealed pack zeroed",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.p.unsealed);
         // Chooses among the full pages after the first, so the header survives: 40,000 bytes hold
         // nine full pages and give 1 to 8. The file must span at least two full pages, or the
         // modulus would be zero.
         d.zero_page(pack, 1 + d.rng() % (fs::file_size(pack) / 4096 - 1));
       }},
      {"two sealed packs swap names",
       [](Damaged& d) {
         const std::string a = d.some_sealed();
         std::string b = d.some_sealed();
         while (b == a) b = d.some_sealed();
         // Renames through a third name, since renaming straight onto the other pack would replace
         // it. No bytes change, so all chunks of both packs must still be found.
         fs::rename(d.pack(a), d.pack(a + ".swap"));
         fs::rename(d.pack(b), d.pack(a));
         fs::rename(d.pack(a + ".swap"), d.pack(b));
       }},
  };

  for (std::uint64_t seed : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      Damaged d(p, seed);
      c.damage(d);
      // An ASSERT inside a damage function returns only from that function, so without this test
      // the checks would go on with a store that was never damaged.
      if (::testing::Test::HasFatalFailure()) return;

      Outcome first;
      {
        // A zero timeout leaves no room for waiting. The block closes this store before the second
        // open, which would otherwise meet it still in use.
        auto store = CasStore::open(d.root, damage_config(), 0ms);
        ASSERT_TRUE(store) << store.error().to_string();
        first = read_everything(d, **store);
      }
      auto store = CasStore::open(d.root, damage_config(), 0ms);
      ASSERT_TRUE(store) << store.error().to_string();
      const Outcome second = read_everything(d, **store);
      // The first open may have moved files or rebuilt its records; the second must reach the same
      // chunks from what the first left on disk.
      EXPECT_EQ(second.readable, first.readable);

      for (const auto& [file, bytes] : d.damaged_files) {
        SCOPED_TRACE(file.filename().string());
        if (file.filename() == "quarantine.json") {
          // This file is expected beside the original under a new name, not in the quarantine
          // folder, and it holds no frames, so the pack checks below are skipped for it.
          bool aside = false;
          for (const auto& e : fs::directory_iterator(d.root)) {
            aside |= e.path().filename().string().starts_with("quarantine.json.corrupt.") &&
                     vesk_testing::read_bytes(e.path()) == bytes;
          }
          EXPECT_TRUE(aside);
          continue;
        }
        // Set aside as a file, or (found by a read) every damaged chunk of it is quarantined.
        if (in_quarantine_folder(d.root, bytes)) continue;
        // Reached when the damaged pack was not set aside as a whole; then each chunk whose frame
        // was hit must be listed as quarantined.
        std::size_t damaged_chunks = 0;
        for (const auto& [h, f] : p.frames) {
          if (f.pack != file.filename().string() || !d.frame_damaged(h)) continue;
          ++damaged_chunks;
          EXPECT_TRUE(second.quarantined.contains(h)) << h.short_hex();
        }
        // Without this count, a flipped pack header would pass unnoticed: it touches no frame, so
        // the loop above would have nothing to check.
        EXPECT_GT(damaged_chunks, 0u) << "a damaged pack is neither in quarantine nor has quarantined chunks";
      }
    }
  }
}

TEST(StoreDamage, EveryIntactChunkSurvivesEachKindOfDamage) {
  every_intact_chunk_survives_each_kind_of_damage(pristine());
}

// The same over a store of version-1 packs: past damage, a walk goes on at
// the next frame the index or journal (or a sealed pack's own index) names
// and whose chunk hashes to the record.
TEST(StoreDamage, EveryIntactChunkOfVersionOnePacksSurvivesEachKindOfDamage) {
  every_intact_chunk_survives_each_kind_of_damage(pristine_v1());
}

// A version-1 pack an earlier process left unsealed is sealed in place at
// the next checkpoint, its frames as they were.
TEST(StoreDamage, AVersionOneLeftoverIsSealedAtTheNextCheckpoint) {
  const Pristine& p = pristine_v1();
  Damaged d(p, 1);  // an undamaged copy
  {
    // Opened and closed in a block of its own, so the pack is inspected, and the store opened
    // again, only after this one is gone.
    auto store = CasStore::open(d.root, damage_config(), 0ms);
    ASSERT_TRUE(store) << store.error().to_string();
    ASSERT_TRUE(internal_state(**store).checkpoint());
  }
  auto scan = vesk_cas::pack::inspect_pack(d.pack(p.unsealed));
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_TRUE(scan->sealed);
  // The version stays 1: sealing must not turn the pack into the newer format.
  EXPECT_EQ(scan->version, 1);
  auto store = CasStore::open(d.root, damage_config(), 0ms);
  ASSERT_TRUE(store) << store.error().to_string();
  for (const auto& [h, expected] : p.chunks) {
    auto got = (*store)->read_chunk(h);
    ASSERT_TRUE(got) << h.short_hex() << ": " << got.error().to_string();
    EXPECT_EQ(*got, expected);
  }
}

TEST(StoreDamage, QuarantineOfAPackNameMixUpIsLiftedByTheRebuild) {
  const Pristine& p = pristine();
  Damaged d(p, 7);
  // The two lowest names in sorted order; their files trade places while the index still names the
  // old arrangement.
  const std::string a = p.sealed[0];
  const std::string b = p.sealed[1];
  fs::rename(d.pack(a), d.pack(a + ".swap"));
  fs::rename(d.pack(b), d.pack(a));
  fs::rename(d.pack(a + ".swap"), d.pack(b));
  // Reads that went to the wrong file while the names were mixed up.
  std::vector<Blake3Hash> refused;
  // The pristine frames tell which chunks belong to the two packs; all of them are listed as
  // quarantined although their bytes are intact.
  for (const auto& [h, f] : p.frames) {
    if (f.pack == a || f.pack == b) refused.push_back(h);
  }
  std::string entries;
  // Builds the members of the JSON object, with a comma before each one but the first. The file
  // written next replaces the copied quarantine.json, so only these chunks are listed.
  for (const Blake3Hash& h : refused) entries += fmt::format("{}\"{}\":1700000000", entries.empty() ? "" : ",", h.to_hex());
  vesk_testing::write_file(d.root / "quarantine.json", fmt::format("{{\"schema_version\":1,\"chunks\":{{{}}}}}", entries));

  auto store = CasStore::open(d.root, damage_config(), 0ms);
  ASSERT_TRUE(store) << store.error().to_string();
  for (const Blake3Hash& h : refused) {
    auto got = (*store)->read_chunk(h);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, p.chunks.at(h));
  }
  // Destroys the store, so that the next open starts from the folder alone; an empty map there
  // shows that the lifting was saved and did not only happen in memory.
  store->reset();
  auto again = CasStore::open(d.root, damage_config(), 0ms);
  ASSERT_TRUE(again);
  EXPECT_TRUE(internal_state(**again).quarantine_map().empty());
}

}  // namespace store_damage_test
