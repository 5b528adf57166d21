// Writing files from stored chunks: content and hash for every read path
// (single reads, batches, chunks larger than the write buffer), read-only
// targets, and failures that must leave the target as it was and no
// temporary file behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "oslayer/attributes.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "vesk-cas/materialize.hpp"
#include "vesk-cas/pack.hpp"
#include "store_internal.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace materialize_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_cas::materialize::materialize_file;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::store::ChunkToPut;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreError;
using vesk_core::error::CoreErrorKind;
using vesk_core::records::ChunkDescriptor;
using Bytes = std::vector<std::uint8_t>;

// A file cut into chunks of the given lengths, stored raw so a flipped stored
// byte is a flipped content byte.
struct StoredFile {
  std::vector<Bytes> chunks;
  // One entry per chunk, in file order: its hash, its offset in content and its length. Lengths
  // 100 and 200 give the offsets 0 and 100.
  std::vector<ChunkDescriptor> descriptors;
  Bytes content;
  Blake3Hash whole;
};

// Repeatable filler: the same seed and length give the same bytes. The + 1 matters for seed 0,
// because a zero state would stay zero through the shifts and xors and fill the chunk with zeros.
Bytes varied_bytes(std::uint32_t seed, std::size_t len) {
  Bytes out(len);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Chunk i is made from seed + i, so files whose seeds lie closer together than their chunk counts
// would share chunk seeds. Callers therefore space their seeds, by 100 or more where several files
// are stored. All chunks are created before put is built from them, so no later push_back can move
// them.
StoredFile store_file(CasStore& store, std::uint32_t seed, const std::vector<std::size_t>& lens) {
  StoredFile f;
  std::vector<ChunkToPut> put;
  for (std::size_t i = 0; i < lens.size(); ++i) {
    f.chunks.push_back(varied_bytes(seed + static_cast<std::uint32_t>(i), lens[i]));
  }
  for (const Bytes& c : f.chunks) {
    const Blake3Hash h = vesk_core::hash::blake3_digest(c);
    f.descriptors.push_back({h, f.content.size(), static_cast<std::uint32_t>(c.size())});
    f.content.insert(f.content.end(), c.begin(), c.end());
    put.push_back({h, c});
  }
  f.whole = vesk_core::hash::blake3_digest(f.content);
  auto stored = store.put(put, /*raw_only=*/true);
  EXPECT_TRUE(stored) << stored.error().to_string();
  EXPECT_TRUE(store.flush());
  return f;
}

std::vector<std::size_t> lengths(std::size_t count, std::size_t len) {
  return std::vector<std::size_t>(count, len);
}

// Flips one stored byte of a chunk's payload.
void corrupt_chunk(const CasStore& store, const Blake3Hash& hash) {
  // Goes from the hash to the chunk's location, from there to the path of its pack, and edits that
  // file directly. The assertions leave only this helper when they fail; the calling test goes on
  // with an undamaged chunk.
  const auto loc = internal_state(store).hot_map().get(hash);
  ASSERT_TRUE(loc);
  const auto info = internal_state(store).pack_table().info(loc->pack_id);
  ASSERT_TRUE(info);
  std::fstream f(info->path, std::ios::in | std::ios::out | std::ios::binary);
  // This is the fourth payload byte, counted from the end of the frame header, so the chunk must
  // hold at least four bytes.
  const auto at =
      static_cast<std::streamoff>(loc->frame_offset + vesk_cas::pack::kFrameHeaderLenV2 + 3);
  f.seekg(at);
  char b = 0;
  f.read(&b, 1);
  b = static_cast<char>(b ^ 0x01);
  // The read moved the position on by one, and a file stream also needs a seek between a read and
  // a write.
  f.seekp(at);
  f.write(&b, 1);
}

// Looks only at the folder itself, not below it, and the folder must exist, because
// directory_iterator throws otherwise.
std::vector<std::string> hydrate_temps(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".vesk-hydrate-")) out.push_back(name);
  }
  return out;
}

// If the attributes cannot be read, a test failure is recorded and the answer is false.
bool is_readonly(const fs::path& p) {
  auto a = oslayer::attributes::get_attributes(p);
  EXPECT_TRUE(a);
  return a && a->readonly;
}

class Materialize : public ::testing::Test {
 protected:
  void SetUp() override {
    CasConfig config;
    config.sync_writes = false;
    auto opened = CasStore::open(dir_ / "store", config, 1s);
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    fs::create_directories(work());
  }

  fs::path work() const { return dir_ / "work"; }

  // The target with old content that a failed materialisation must keep.
  fs::path existing_target(bool readonly = false) {
    // The content is written before the flag is set, since the flag would stand in the way of the
    // write. For the same reason, tests that call this once per row clear the flag, or remove the
    // file, before the next call.
    const fs::path target = work() / "asset.bin";
    vesk_testing::write_file(target, std::string_view("previous content"));
    if (readonly) {
      EXPECT_TRUE(oslayer::attributes::set_readonly(target, true));
    }
    return target;
  }

  // The temporary file is looked for beside the target, so this covers the target's own folder and
  // no other.
  void expect_untouched(const fs::path& target) {
    EXPECT_EQ(vesk_testing::read_file(target), "previous content");
    EXPECT_TRUE(hydrate_temps(target.parent_path()).empty());
  }

  // Members are destroyed in reverse order, so the fixture lets go of the store before the folder
  // that holds its files.
  vesk_testing::TempDir dir_;
  std::shared_ptr<CasStore> store_;
  oslayer::fault::Guard faults_;
};

TEST_F(Materialize, WritesEveryChunkInOrderAndLeavesNoTemporaryFile) {
  struct Case {
    const char* what;
    std::vector<std::size_t> lens;
    bool hash_known;
  };
  const Case cases[] = {
      {"no chunks, hash of no bytes", {}, true},
      {"no chunks, hash unknown", {}, false},
      {"one chunk", {5000}, true},
      {"three chunks read one by one", lengths(3, 7000), true},
      {"four chunks, the smallest batch", lengths(4, 3000), true},
      {"70 chunks across three batches", lengths(70, 1500), true},
      {"hash unknown, batched", lengths(40, 800), false},
      // Larger than the write buffer, between small ones that are buffered.
      {"chunk larger than the buffer", {100, (3u << 20) / 2, 200, 1 << 20, 7}, true},
  };
  // The seeds are 1000 apart while the longest row has 70 chunks, so no chunk seed is used by two
  // rows.
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StoredFile f = store_file(*store_, seed, c.lens);
    seed += 1000;
    const fs::path target = work() / "out.bin";
    // A default-constructed hash stands for an unknown whole-file hash, and such rows must succeed
    // without one. Every row writes to the same target, so the later rows also check that the
    // content of the row before is fully replaced.
    auto r = materialize_file(*store_, f.descriptors, c.hash_known ? f.whole : Blake3Hash{}, target,
                              false);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(vesk_testing::read_bytes(target), f.content);
    EXPECT_FALSE(is_readonly(target));
    EXPECT_TRUE(hydrate_temps(work()).empty());
  }
}

TEST_F(Materialize, CreatesMissingFoldersOfTheTarget) {
  const StoredFile f = store_file(*store_, 7, {10});
  const fs::path target = work() / "a" / "b" / "c.txt";
  ASSERT_TRUE(materialize_file(*store_, f.descriptors, f.whole, target, false));
  EXPECT_EQ(vesk_testing::read_bytes(target), f.content);
}

TEST_F(Materialize, ReadOnlyAttributeEndsAsTheFlagSays) {
  struct Case {
    const char* what;
    bool exists;
    bool was_readonly;
    bool flag;
  };
  const Case cases[] = {
      {"read-only target stays read-only", true, true, true},
      {"read-only target becomes writable", true, true, false},
      {"writable target becomes read-only", true, false, true},
      {"new file read-only", false, false, true},
  };
  const StoredFile f = store_file(*store_, 11, lengths(5, 900));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = work() / "ro.bin";
    // The row before may have left the file read-only, so the flag is cleared first and cannot
    // hinder the removal. A row with exists set to false then really starts without a file.
    if (fs::exists(target)) {
      ASSERT_TRUE(oslayer::attributes::set_readonly(target, false));
      fs::remove(target);
    }
    if (c.exists) {
      vesk_testing::write_file(target, std::string_view("old"));
      if (c.was_readonly) {
        ASSERT_TRUE(oslayer::attributes::set_readonly(target, true));
      }
    }
    // The flag passed here decides the final state alone; whether the old file was read-only must
    // not carry over.
    auto r = materialize_file(*store_, f.descriptors, f.whole, target, c.flag);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(vesk_testing::read_bytes(target), f.content);
    EXPECT_EQ(is_readonly(target), c.flag);
  }
}

TEST_F(Materialize, WholeFileMismatchCarriesBothHashesAndKeepsTheTarget) {
  const StoredFile f = store_file(*store_, 21, lengths(6, 1000));
  const fs::path target = existing_target();
  Blake3Hash wrong = f.whole;
  // Flipping all bits of the last byte is sure to give a different hash. The chunks themselves are
  // intact, so only the check of the whole file can fail.
  wrong.bytes[31] ^= 0xFF;

  auto r = materialize_file(*store_, f.descriptors, wrong, target, false);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch);
  const auto* m = r.error().get<CoreError::IntegrityMismatch>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->expected, wrong.to_hex());
  EXPECT_EQ(m->actual, f.whole.to_hex());
  expect_untouched(target);
}

TEST_F(Materialize, UnreadableChunkKeepsTheTargetAndRemovesTheTemporaryFile) {
  struct Case {
    const char* what;
    std::size_t chunks;
    std::size_t bad;  // index of the damaged or missing chunk
    bool missing;     // not in the store at all, rather than damaged
  };
  const Case cases[] = {
      {"damaged, read one by one", 2, 1, false},
      {"damaged in the second batch", 40, 35, false},
      {"missing, read one by one", 3, 0, true},
      {"missing in a batch", 10, 9, true},
  };
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredFile f = store_file(*store_, seed, lengths(c.chunks, 2000));
    seed += 100;
    if (c.missing) {
      // Only the descriptor is changed, so the lookup of this one chunk fails while its neighbours
      // can still be read.
      f.descriptors[c.bad].chunk_hash = vesk_core::hash::blake3_digest(std::string_view("never stored"));
    } else {
      corrupt_chunk(*store_, f.descriptors[c.bad].chunk_hash);
    }
    const fs::path target = existing_target(/*readonly=*/true);

    auto r = materialize_file(*store_, f.descriptors, f.whole, target, false);
    ASSERT_FALSE(r);
    // For a missing chunk the test asks only that the call fails; a particular error kind is
    // required for damage alone.
    if (!c.missing) {
      EXPECT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch) << r.error().to_string();
    }
    expect_untouched(target);
    // The call asked for a writable file, but it failed, so the old file must keep its read-only
    // flag as well as its content.
    EXPECT_TRUE(is_readonly(target));
    ASSERT_TRUE(oslayer::attributes::set_readonly(target, false));
  }
}

TEST_F(Materialize, FileSystemFailuresKeepTheTarget) {
  struct Case {
    const char* what;
    Op op;
    Script script;
  };
  // The path filters aim each fault at the temporary file or, for the rename, at the target's
  // name, so calls on the store's own files do not set it off.
  const Case cases[] = {
      {"temporary file cannot be created", Op::Open,
       Script().fail(oslayer::win_error::kAccessDenied).on_path(".vesk-hydrate-")},
      {"disk full while writing", Op::Write,
       Script().fail(oslayer::win_error::kDiskFull).on_path(".vesk-hydrate-")},
      {"data cannot be forced to disk", Op::Fsync,
       Script().fail(oslayer::win_error::kDiskFull).on_path(".vesk-hydrate-")},
      {"rename refused", Op::Rename, Script().fail(oslayer::win_error::kAccessDenied).on_path("asset.bin")},
  };
  const StoredFile f = store_file(*store_, 300, lengths(5, 4000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = existing_target(/*readonly=*/true);
    // Armed after the target is prepared and disarmed before the checks, so that materialize_file
    // alone runs with the fault.
    faults_.arm(c.op, c.script);
    auto r = materialize_file(*store_, f.descriptors, f.whole, target, false);
    oslayer::fault::disarm_all();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Io) << r.error().to_string();
    expect_untouched(target);
    // Cleared for the rename only; a failed rename puts it back.
    EXPECT_TRUE(is_readonly(target));
    ASSERT_TRUE(oslayer::attributes::set_readonly(target, false));
  }
}

// Batches: one durability barrier for many files. Three files in two folders,
// one of them replacing a read-only file with old content.
class MaterializeBatchTest : public Materialize {
 protected:
  // One file of the batch: where it goes, what it must contain and whether it must end read-only.
  struct Planned {
    fs::path target;
    StoredFile file;
    bool readonly;
  };

  void SetUp() override {
    // The base set-up comes first because the lines below need the open store and the work folder.
    Materialize::SetUp();
    // The positions matter, as the tests refer to them: 0 replaces an existing read-only file and
    // ends writable, 1 is new and ends read-only, 2 is new in a folder that does not exist yet.
    planned_.push_back({existing_target(/*readonly=*/true), store_file(*store_, 500, lengths(5, 900)), false});
    planned_.push_back({work() / "new.bin", store_file(*store_, 600, {3000}), true});
    planned_.push_back({work() / "sub" / "deep.bin", store_file(*store_, 700, lengths(2, 100)), false});
  }

  void stage_all(vesk_cas::materialize::MaterializeBatch& batch) {
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      const Planned& p = planned_[i];
      // Each file is staged under its own index, and the batch is created for exactly
      // planned_.size() files. A failed assertion ends this helper but not the test that called
      // it.
      auto r = batch.stage(i, *store_, p.file.descriptors, p.file.whole, p.target, p.readonly);
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }

  // Each target holds its old content (or is absent) or its whole new one.
  void expect_new(std::size_t i) {
    EXPECT_EQ(vesk_testing::read_bytes(planned_[i].target), planned_[i].file.content) << i;
  }
  // Only target 0 existed before the batch; for the others the old state is that there is no file.
  void expect_old(std::size_t i) {
    if (i == 0) {
      EXPECT_EQ(vesk_testing::read_file(planned_[0].target), "previous content");
    } else {
      EXPECT_FALSE(fs::exists(planned_[i].target)) << i;
    }
  }
  // A missing target gives false without being read, so this can be asked when the outcome of a
  // rename is open.
  bool is_new(std::size_t i) {
    return fs::exists(planned_[i].target) && vesk_testing::read_bytes(planned_[i].target) == planned_[i].file.content;
  }
  void expect_no_temps() {
    EXPECT_TRUE(hydrate_temps(work()).empty());
    // Without this check hydrate_temps would throw when the subfolder was never created.
    if (fs::exists(work() / "sub")) {
      EXPECT_TRUE(hydrate_temps(work() / "sub").empty());
    }
  }

  std::vector<Planned> planned_;
};

TEST_F(MaterializeBatchTest, TargetsChangeOnlyAtCommitWithOneFileSystemSyncAndOneSyncPerFolder) {
  {
    vesk_cas::materialize::MaterializeBatch batch(planned_.size());
    // Armed here, after the fixture has stored its chunks, so the count covers staging and commit
    // only.
    faults_.arm(Op::Fsync, Script().pass(1000));  // counts the syncs
    stage_all(batch);
    // Staging must not sync at all: the data is forced to disk once, at commit, however many files
    // there are.
    EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 0u);
    for (std::size_t i = 0; i < planned_.size(); ++i) expect_old(i);

    auto r = batch.commit();
    ASSERT_TRUE(r) << r.error().to_string();
    // One syncfs, then the two folders.
    EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 3u);
  }
  for (std::size_t i = 0; i < planned_.size(); ++i) {
    expect_new(i);
    EXPECT_EQ(is_readonly(planned_[i].target), planned_[i].readonly) << i;
  }
  expect_no_temps();
}

TEST_F(MaterializeBatchTest, FailuresLeaveEveryTargetOldOrWholeAndNoTemporaryFile) {
  // What the targets must look like afterwards. FailedOneOld fixes only target 2, whose rename is
  // refused; each of the others may be old or new, but never a mixture.
  enum class After { AllOld, FailedOneOld, AllNew };
  struct Case {
    const char* what;
    Op op;
    Script script;
    bool fails_at_stage;
    After after;
  };
  // The renames of different folders run at once, so a refused rename stops
  // those not yet started: the others may or may not have happened.
  const Case cases[] = {
      {"second file cannot be written", Op::Write, Script().pass(1).fail(oslayer::win_error::kDiskFull), true,
       After::AllOld},
      {"file system sync fails", Op::Fsync, Script().fail(oslayer::win_error::kDiskFull), false, After::AllOld},
      {"a rename refused", Op::Rename, Script().fail(oslayer::win_error::kAccessDenied).on_path("deep.bin"), false,
       After::FailedOneOld},
      {"folder sync fails after the renames", Op::Fsync,
       Script().fail(oslayer::win_error::kDiskFull).on_path("sub"), false, After::AllNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      vesk_cas::materialize::MaterializeBatch batch(planned_.size());
      faults_.arm(c.op, c.script);
      bool staged = true;
      // Staging stops at the first failure, and the batch is then dropped without a commit. Its
      // destructor has to clear away what was already staged.
      for (std::size_t i = 0; i < planned_.size() && staged; ++i) {
        const Planned& p = planned_[i];
        staged = batch.stage(i, *store_, p.file.descriptors, p.file.whole, p.target, p.readonly).has_value();
      }
      EXPECT_EQ(!staged, c.fails_at_stage);
      if (staged) {
        auto r = batch.commit();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreErrorKind::Io) << r.error().to_string();
      }
      // The faults go before the batch does, so the clean-up in its destructor runs without them.
      oslayer::fault::disarm_all();
    }
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      const bool failed_one = i == 2;
      if (c.after == After::AllNew) {
        expect_new(i);
      } else if (c.after == After::AllOld || failed_one) {
        expect_old(i);
      } else if (!is_new(i)) {
        expect_old(i);
      }
    }
    // A target that kept its old content keeps its read-only flag too.
    EXPECT_EQ(is_readonly(planned_[0].target), !is_new(0));
    expect_no_temps();

    // Back to the starting point for the next row.
    for (const Planned& p : planned_) {
      // The flag has to be cleared as well as the file removed, because target 0 may still be
      // read-only and target 1 becomes so once renamed. Only target 0 is then created again.
      if (fs::exists(p.target)) {
        ASSERT_TRUE(oslayer::attributes::set_readonly(p.target, false));
        fs::remove(p.target);
      }
    }
    (void)existing_target(/*readonly=*/true);
  }
}

TEST_F(MaterializeBatchTest, ACrashDuringTheRenamesLeavesOldOrWholeFiles) {
  // Staged here; the forked child only commits (file-system calls, no store
  // access that another thread's lock could block).
  vesk_cas::materialize::MaterializeBatch batch(planned_.size());
  stage_all(batch);
  // The fast style forks the running process, so the child inherits the batch staged above. The
  // threadsafe style would run the test again from its start in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        oslayer::fault::arm(Op::Rename, Script().crash().on_path("new.bin"));
        (void)batch.commit();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // Renamed before the crash or not at all: never torn, never empty.
  for (std::size_t i = 0; i < planned_.size(); ++i) {
    // The crash strikes at the rename of target 1, so that target must still be absent; the others
    // may have gone either way. Temporary files are not checked, since the killed child could not
    // remove any and the parent's batch is still alive.
    if (i == 1 || !is_new(i)) expect_old(i);
  }
}

}  // namespace materialize_test
