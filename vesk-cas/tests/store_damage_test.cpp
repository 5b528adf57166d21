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

constexpr std::uint64_t kSealedChunks = 2400;
constexpr std::uint64_t kUnsealedChunks = 40;
constexpr std::uint64_t kBatch = 60;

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
  c.journal_checkpoint_entries = 1'000'000;
  c.sync_writes = false;
  return c;
}

void put_range(CasStore& store, std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t at = first; at < first + count; at += kBatch) {
    std::vector<Bytes> bytes;
    std::vector<ChunkToPut> batch;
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
  link.receive();
  return 0;
}

// Where a chunk's frame lies in the pristine store.
struct Frame {
  std::string pack;  // file name
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

struct Pristine {
  vesk_testing::TempDir dir{"cas-damage"};
  fs::path root = dir.path() / "store";
  std::map<Blake3Hash, Bytes> chunks;
  std::map<Blake3Hash, Frame> frames;
  std::vector<std::string> sealed;  // pack file names, sorted
  std::string unsealed;
};

const Pristine& pristine() {
  // Owned by a static so the folder is removed when the test program exits.
  static const std::unique_ptr<Pristine> p([] {
    auto* out = new Pristine;
    {
      auto store = CasStore::open(out->root, damage_config(), 10s);
      if (!store) throw std::runtime_error(store.error().to_string());
      put_range(**store, 0, kSealedChunks);
      if (!internal_state(**store).checkpoint()) throw std::runtime_error("checkpoint failed");
    }
    {
      auto child = vesk_testing::ChildProcess::spawn_self("cas_damage_writer", {out->root.string()});
      if (child.receive(60s) != std::optional<std::string>("done")) throw std::runtime_error("writer");
      child.kill(9);
      child.wait();
    }
    // A quarantine.json to damage; the hash is no chunk's.
    vesk_testing::write_file(out->root / "quarantine.json",
                             fmt::format("{{\"schema_version\":1,\"chunks\":{{\"{}\":1700000000}}}}",
                                         vesk_core::hash::blake3_digest(std::string_view("none")).to_hex()));
    for (std::uint64_t s = 0; s < kSealedChunks + kUnsealedChunks; ++s) {
      Bytes b = chunk_bytes(s);
      out->chunks.emplace(vesk_core::hash::blake3_digest(b), std::move(b));
    }
    for (const auto& e : fs::directory_iterator(out->root / "packs")) {
      const std::string name = e.path().filename().string();
      auto scan = vesk_cas::pack::inspect_pack(e.path());
      if (!scan) throw std::runtime_error(scan.error().to_string());
      (scan->sealed ? out->sealed.emplace_back(name) : out->unsealed) = name;
      for (const auto& f : scan->entries) {
        out->frames[f.hash] = Frame{name, f.frame_offset, f.frame_offset + 17 + f.comp_len};
      }
    }
    std::sort(out->sealed.begin(), out->sealed.end());
    return out;
  }());
  return *p;
}

// One damaged copy of the pristine store.
class Damaged {
 public:
  explicit Damaged(std::uint64_t seed) : rng(seed) {
    fs::copy(pristine().root, root, fs::copy_options::recursive);
  }

  vesk_testing::TempDir dir{"cas-damaged"};
  fs::path root = dir.path() / "store";
  std::mt19937_64 rng;
  // Byte ranges altered or removed, per pack file name.
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> touched;
  // Files whose bytes were changed, with the changed bytes.
  std::map<fs::path, Bytes> damaged_files;

  fs::path pack(const std::string& name) const { return root / "packs" / name; }
  const std::string& some_sealed() {
    const auto& all = pristine().sealed;
    return all[rng() % all.size()];
  }

  void flip(const fs::path& file, std::uint64_t at) {
    Bytes b = vesk_testing::read_bytes(file);
    ASSERT_LT(at, b.size());
    b[at] ^= std::uint8_t(1u << (rng() % 8));
    vesk_testing::write_file(file, b);
    damaged_files[file] = b;
    touched[file.filename().string()].push_back({at, at + 1});
  }
  void zero_page(const fs::path& file, std::uint64_t page) {
    Bytes b = vesk_testing::read_bytes(file);
    const std::uint64_t begin = page * 4096;
    ASSERT_LT(begin, b.size());
    const std::uint64_t end = std::min<std::uint64_t>(b.size(), begin + 4096);
    std::fill(b.begin() + std::ptrdiff_t(begin), b.begin() + std::ptrdiff_t(end), 0);
    vesk_testing::write_file(file, b);
    damaged_files[file] = b;
    touched[file.filename().string()].push_back({begin, end});
  }
  void truncate(const fs::path& file, std::uint64_t len) {
    const std::uint64_t was = fs::file_size(file);
    fs::resize_file(file, len);
    touched[file.filename().string()].push_back({len, was});
  }
  // A byte inside the frame of the `i`th chunk (in offset order) of a pack.
  std::uint64_t frame_byte(const std::string& pack_name, std::size_t i) {
    std::vector<Frame> in_pack;
    for (const auto& [h, f] : pristine().frames) {
      if (f.pack == pack_name) in_pack.push_back(f);
    }
    std::sort(in_pack.begin(), in_pack.end(), [](const Frame& a, const Frame& b) { return a.begin < b.begin; });
    const Frame& f = in_pack[std::min(i, in_pack.size() - 1)];
    return f.begin + rng() % (f.end - f.begin);
  }
  std::size_t frames_in(const std::string& pack_name) const {
    return std::size_t(std::count_if(pristine().frames.begin(), pristine().frames.end(),
                                     [&](const auto& kv) { return kv.second.pack == pack_name; }));
  }

  bool frame_damaged(const Blake3Hash& h) const {
    const Frame& f = pristine().frames.at(h);
    const auto it = touched.find(f.pack);
    if (it == touched.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const auto& r) { return r.first < f.end && f.begin < r.second; });
  }
};

struct Outcome {
  std::set<Blake3Hash> readable;
  std::set<Blake3Hash> quarantined;
};

Outcome read_everything(const Damaged& d, CasStore& store) {
  Outcome out;
  for (const auto& [h, expected] : pristine().chunks) {
    auto got = store.read_chunk(h);
    if (got) {
      EXPECT_EQ(*got, expected) << h.short_hex();
      out.readable.insert(h);
    }
    const bool damaged = d.frame_damaged(h);
    if (damaged) {
      EXPECT_FALSE(got) << h.short_hex() << " read as good though its frame was damaged";
    } else {
      EXPECT_TRUE(got) << h.short_hex() << ": " << got.error().to_string();
    }
  }
  for (const auto& [h, secs] : internal_state(store).quarantine_map().snapshot()) out.quarantined.insert(h);
  return out;
}

bool in_quarantine_folder(const fs::path& root, const Bytes& bytes) {
  if (!fs::exists(root / "quarantine")) return false;
  for (const auto& e : fs::directory_iterator(root / "quarantine")) {
    if (vesk_testing::read_bytes(e.path()) == bytes) return true;
  }
  return false;
}

TEST(StoreDamage, EveryIntactChunkSurvivesEachKindOfDamage) {
  const Pristine& p = pristine();
  ASSERT_GE(p.sealed.size(), 20u);
  ASSERT_FALSE(p.unsealed.empty());
  ASSERT_EQ(p.frames.size(), p.chunks.size());

  struct Case {
    const char* name;
    void (*damage)(Damaged& d);
  };
  const Case cases[] = {
      {"sealed pack header", [](Damaged& d) { d.flip(d.pack(d.some_sealed()), d.rng() % 10); }},
      {"unsealed pack header", [](Damaged& d) { d.flip(d.pack(pristine().unsealed), d.rng() % 10); }},
      {"frame of a sealed pack",
       [](Damaged& d) {
         const std::string& name = d.some_sealed();
         d.flip(d.pack(name), d.frame_byte(name, d.rng() % d.frames_in(name)));
       }},
      {"first frame of the unsealed pack",
       [](Damaged& d) { d.flip(d.pack(pristine().unsealed), d.frame_byte(pristine().unsealed, 0)); }},
      {"middle frame of the unsealed pack",
       [](Damaged& d) {
         d.flip(d.pack(pristine().unsealed), d.frame_byte(pristine().unsealed, kUnsealedChunks / 2));
       }},
      {"last frame of the unsealed pack",
       [](Damaged& d) {
         d.flip(d.pack(pristine().unsealed), d.frame_byte(pristine().unsealed, kUnsealedChunks - 1));
       }},
      {"sealed pack's digest, index deleted",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.some_sealed());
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
         d.flip(d.root / "quarantine.json", structural[d.rng() % structural.size()]);
       }},
      {"sealed pack truncated",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.some_sealed());
         d.truncate(pack, 12 + d.rng() % (fs::file_size(pack) - 12));
       }},
      {"unsealed pack truncated",
       [](Damaged& d) {
         const fs::path pack = d.pack(pristine().unsealed);
         d.truncate(pack, 12 + d.rng() % (fs::file_size(pack) - 12));
       }},
      {"journal truncated",
       [](Damaged& d) {
         const fs::path wal = d.root / "index" / "hot-journal.wal";
         fs::resize_file(wal, 16 + d.rng() % (fs::file_size(wal) - 16));
       }},
      {"4 KiB page of a sealed pack zeroed",
       [](Damaged& d) {
         const fs::path pack = d.pack(d.some_sealed());
         d.zero_page(pack, d.rng() % ((fs::file_size(pack) + 4095) / 4096));
       }},
      {"4 KiB page of the unsealed pack zeroed",
       [](Damaged& d) {
         const fs::path pack = d.pack(pristine().unsealed);
         d.zero_page(pack, 1 + d.rng() % (fs::file_size(pack) / 4096 - 1));
       }},
      {"two sealed packs swap names",
       [](Damaged& d) {
         const std::string a = d.some_sealed();
         std::string b = d.some_sealed();
         while (b == a) b = d.some_sealed();
         fs::rename(d.pack(a), d.pack(a + ".swap"));
         fs::rename(d.pack(b), d.pack(a));
         fs::rename(d.pack(a + ".swap"), d.pack(b));
       }},
  };

  for (std::uint64_t seed : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      Damaged d(seed);
      c.damage(d);
      if (::testing::Test::HasFatalFailure()) return;

      Outcome first;
      {
        auto store = CasStore::open(d.root, damage_config(), 0ms);
        ASSERT_TRUE(store) << store.error().to_string();
        first = read_everything(d, **store);
      }
      auto store = CasStore::open(d.root, damage_config(), 0ms);
      ASSERT_TRUE(store) << store.error().to_string();
      const Outcome second = read_everything(d, **store);
      EXPECT_EQ(second.readable, first.readable);

      for (const auto& [file, bytes] : d.damaged_files) {
        SCOPED_TRACE(file.filename().string());
        if (file.filename() == "quarantine.json") {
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
        std::size_t damaged_chunks = 0;
        for (const auto& [h, f] : p.frames) {
          if (f.pack != file.filename().string() || !d.frame_damaged(h)) continue;
          ++damaged_chunks;
          EXPECT_TRUE(second.quarantined.contains(h)) << h.short_hex();
        }
        EXPECT_GT(damaged_chunks, 0u) << "a damaged pack is neither in quarantine nor has quarantined chunks";
      }
    }
  }
}

TEST(StoreDamage, QuarantineOfAPackNameMixUpIsLiftedByTheRebuild) {
  const Pristine& p = pristine();
  Damaged d(7);
  const std::string a = p.sealed[0];
  const std::string b = p.sealed[1];
  fs::rename(d.pack(a), d.pack(a + ".swap"));
  fs::rename(d.pack(b), d.pack(a));
  fs::rename(d.pack(a + ".swap"), d.pack(b));
  // Reads that went to the wrong file while the names were mixed up.
  std::vector<Blake3Hash> refused;
  for (const auto& [h, f] : p.frames) {
    if (f.pack == a || f.pack == b) refused.push_back(h);
  }
  std::string entries;
  for (const Blake3Hash& h : refused) entries += fmt::format("{}\"{}\":1700000000", entries.empty() ? "" : ",", h.to_hex());
  vesk_testing::write_file(d.root / "quarantine.json", fmt::format("{{\"schema_version\":1,\"chunks\":{{{}}}}}", entries));

  auto store = CasStore::open(d.root, damage_config(), 0ms);
  ASSERT_TRUE(store) << store.error().to_string();
  for (const Blake3Hash& h : refused) {
    auto got = (*store)->read_chunk(h);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, p.chunks.at(h));
  }
  store->reset();
  auto again = CasStore::open(d.root, damage_config(), 0ms);
  ASSERT_TRUE(again);
  EXPECT_TRUE(internal_state(**again).quarantine_map().empty());
}

}  // namespace store_damage_test
