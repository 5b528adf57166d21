/*
 * Checks how files become usable assets, from the path to the finished cache entry. Path tests
 * call the resolving and reading steps directly, because reading repeats checks that resolving has
 * already made. Load tests go through Fixture: start() hands a job to the pool and stores its task
 * in a cache, and settle() calls collect() on the test's thread until the in-flight count is zero.
 * Only then does a test read whether the entry is ready or failed. Expected error texts are
 * compared word for word, so changing a message means changing it here too.
 */
#include "welmo/assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/symlink.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace assets_test {

using namespace std::chrono_literals;
using welmo::assets::AssetEntry;
using welmo::assets::AssetError;
using welmo::assets::AssetFailed;
using welmo::assets::AssetSystem;
using welmo::assets::ReadyData;
using welmo::assets::ReadyFont;
using welmo::assets::ReadyImage;
using welmo_text::image_store::kFirstStandalone;

// Replaces a file that already exists, which the hot reload test relies on to change content. A
// failed ASSERT leaves only this helper, not the test that called it.
void write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  auto f = oslayer::file::File::open(p, oslayer::file::OpenMode::CreateAlways);
  ASSERT_TRUE(f);
  // Empty content skips the write and leaves a file of length zero.
  if (!bytes.empty()) {
    ASSERT_TRUE(f->write_all(bytes));
  }
}

void write_text(const std::filesystem::path& p, std::string_view text) {
  // Writes the characters without a terminating zero, so file sizes equal text lengths; later
  // tests count on this.
  write_file(p, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Sets the length without writing content, so a file at the size limit costs little time or, where
// the file system supports sparse files, disk space.
void sparse_file(const std::filesystem::path& p, std::uint64_t len) {
  auto f = oslayer::file::File::open(p, oslayer::file::OpenMode::CreateAlways);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->set_len(len));
}

// An uncompressed 24-bit bottom-up BMP of w x h grey pixels.
std::vector<std::uint8_t> bmp(std::uint32_t w, std::uint32_t h) {
  // BMP rows are padded to a multiple of four bytes: a width of 1 needs 3 bytes and takes 4, a
  // width of 2045 needs 6135 and takes 6136.
  const std::uint32_t row = (w * 3 + 3) & ~3u;
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow directly.
  const std::uint32_t size = 54 + row * h;
  std::vector<std::uint8_t> b(size, 0x80);
  // memcpy because fields such as the one at offset 2 are not aligned for a 32-bit store.
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
  // Clears the grey fill from the header, so each field not set below, such as the compression,
  // reads as zero.
  std::fill(b.begin(), b.begin() + 54, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  // A positive height is what marks the rows as stored bottom-up.
  put32(22, h);
  put16(26, 1);
  put16(28, 24);
  put32(34, row * h);
  return b;
}

// Turns success and failure into one string, so a table needs a single expected value and a wrong
// success shows up as "(ok)".
std::string error_text(const auto& result) { return result ? std::string("(ok)") : result.error().message(); }

TEST(AssetPaths, ResolutionAndReadingRefuseWhatTheyMust) {
  vesk_testing::TempDir dir;
  const auto root = dir / "root";
  std::filesystem::create_directories(root / "sub");
  write_text(root / "in.txt", "inside");
  write_text(dir / "out.txt", "outside");
  // The temporary folder may itself be reached through a link, so the expected root has to be in
  // the same canonical form as the resolved paths.
  const auto canonical_root = std::filesystem::canonical(root);

  // The root and the sandbox flag are separate because a sandbox whose root could not be resolved
  // must refuse everything, not behave like no sandbox.
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> root;
    bool sandboxed;
    std::filesystem::path requested;
    std::string expected;  // "(ok)" or the message
  };
  // The climbing path leads to out.txt, which exists, so its refusal comes from the sandbox and
  // not from a missing file.
  const std::vector<Case> cases = {
      {"inside the root", canonical_root, true, root / "in.txt", "(ok)"},
      {"climbs out of the root", canonical_root, true, root / "sub" / ".." / ".." / "out.txt",
       "asset path resolves outside configured sandbox root"},
      {"a root that could not be resolved", std::nullopt, true, root / "in.txt",
       "asset path resolves outside configured sandbox root"},
      {"no root: anywhere", std::nullopt, false, dir / "out.txt", "(ok)"},
      {"a folder", std::nullopt, false, root / "sub", "asset path is not a regular file"},
      {"empty", std::nullopt, false, "", "asset path is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(welmo::assets::resolve_asset_path(c.root, c.sandboxed, c.requested)), c.expected);
  }

  // A missing file: the system's own text after the prefix.
  const auto missing = welmo::assets::resolve_asset_path(std::nullopt, false, dir / "missing.png");
  ASSERT_FALSE(missing);
  const std::string m = missing.error().message();
  // rfind with position 0 tests for a prefix. The rest of the message comes from the system and
  // varies, so only "os error" is looked for in it.
  EXPECT_EQ(m.rfind("asset I/O error: ", 0), 0u) << m;
  EXPECT_GT(m.size(), std::string("asset I/O error: ").size());
  EXPECT_NE(m.find("os error"), std::string::npos) << m;

  // The root given to make is made canonical; a missing one still sandboxes.
  const auto a = AssetSystem::make(root / "sub" / "..");
  ASSERT_TRUE(a.root);
  EXPECT_EQ(*a.root, canonical_root);
  const auto b = AssetSystem::make(dir / "nope");
  EXPECT_FALSE(b.root);
  // An empty root with the flag still set is the refusing case of the table above, so a mistyped
  // root does not open up the whole disk.
  EXPECT_TRUE(b.sandboxed);
}

// The limit is 64 * 1024 * 1024 = 67108864 bytes, and a file of exactly that size is still
// accepted.
TEST(AssetPaths, SizeLimitIsExactWithSparseFiles) {
  vesk_testing::TempDir dir;
  sparse_file(dir / "limit.bin", 67'108'864);
  sparse_file(dir / "over.bin", 67'108'865);
  const auto ok = welmo::assets::resolve_asset_path(std::nullopt, false, dir / "limit.bin");
  ASSERT_TRUE(ok) << error_text(ok);
  const auto bytes = welmo::assets::read_asset_file(*ok);
  ASSERT_TRUE(bytes) << error_text(bytes);
  EXPECT_EQ(bytes->size(), 67'108'864u);
  EXPECT_EQ(error_text(welmo::assets::resolve_asset_path(std::nullopt, false, dir / "over.bin")),
            "asset file (67108865 bytes) exceeds limit (67108864 bytes)");
  // Reading is called here without resolving first: it has to check the size itself, since a file
  // can grow between the two steps.
  EXPECT_EQ(error_text(welmo::assets::read_asset_file(dir / "over.bin")),
            "asset file (67108865 bytes) exceeds limit (67108864 bytes)");
}

TEST(AssetPaths, LinkSwappedInAfterResolutionIsRefused) {
  vesk_testing::TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  std::filesystem::create_directories(dir / "elsewhere");
  write_text(dir / "root" / "sub" / "a.txt", "inside");
  write_text(dir / "secret.txt", "secret");
  write_text(dir / "elsewhere" / "a.txt", "secret");
  const std::optional<std::filesystem::path> root = std::filesystem::canonical(dir / "root");

  // The file itself becomes a link to a file outside.
  auto resolved = welmo::assets::resolve_asset_path(root, true, dir / "root" / "sub" / "a.txt");
  ASSERT_TRUE(resolved);
  std::filesystem::remove(*resolved);
  ASSERT_TRUE(oslayer::symlink::create_symlink(dir / "secret.txt", *resolved));
  // The path's text has not changed and still lies under the root; only what it leads to has. The
  // check made while resolving is therefore not enough, and reading must check again.
  EXPECT_FALSE(welmo::assets::read_asset_file(*resolved, root));

  // A folder on the way becomes a link to a folder outside.
  std::filesystem::remove(*resolved);
  write_text(*resolved, "inside");
  // Shows that the restored file can be read, so the next refusal is due to the linked folder
  // alone.
  ASSERT_TRUE(welmo::assets::read_asset_file(*resolved, root));
  std::filesystem::rename(dir / "root" / "sub", dir / "root" / "old");
  // The linked folder holds an a.txt of its own. Without it the read would fail for a missing file
  // and prove nothing about the sandbox.
  ASSERT_TRUE(oslayer::symlink::create_symlink(dir / "elsewhere", dir / "root" / "sub"));
  EXPECT_EQ(error_text(welmo::assets::read_asset_file(*resolved, root)),
            "asset path resolves outside configured sandbox root");
}

TEST(AssetImages, DecodeLimits) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  // Each side may be up to 8192 pixels. Keeping the other side at 1 tests the limit with small
  // files.
  for (const Case& c : std::vector<Case>{{1, 1, true}, {8192, 1, true}, {8193, 1, false}, {1, 8193, false}}) {
    const auto img = welmo::assets::decode_image_asset(bmp(c.w, c.h));
    EXPECT_EQ(img.has_value(), c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      EXPECT_EQ(error_text(img), "failed to decode asset payload");
    }
  }
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(error_text(welmo::assets::decode_image_asset(junk)), "failed to decode asset payload");
}

// An asset system with a pool, text system and image store, and a way to
// wait for loads on the workers.
struct Fixture {
  // Members are destroyed in reverse order, so the pool goes before the folder that its jobs read
  // from.
  vesk_testing::TempDir dir;
  welmo_core::task_pool::TaskPool pool;
  welmo_text::text_system::TextSystem text = welmo_text::text_system::TextSystem::make();
  welmo_text::image_store::ImageStore store = welmo_text::image_store::ImageStore::make();
  AssetSystem assets = AssetSystem::make(std::nullopt);

  // Starts a load and files its entry under `key`, replacing an earlier entry there. The type of
  // the cache picks the loader: images are decoded on a worker, while data and fonts both load as
  // plain bytes.
  template <class Ready>
  void start(std::unordered_map<std::uint64_t, AssetEntry<Ready>>& cache, std::uint64_t key,
             const std::filesystem::path& p) {
    AssetEntry<Ready> e;
    e.source = p;
    std::expected<welmo_core::task_pool::TaskHandle, AssetError> h;
    if constexpr (std::is_same_v<Ready, ReadyImage>) {
      h = assets.start_image_load(pool, {}, p);
    } else {
      h = assets.start_data_load(pool, {}, p);
    }
    // Has to come before *h, which must not be read when the start was refused.
    ASSERT_TRUE(h) << error_text(h);
    e.task = *h;
    cache[key] = std::move(e);
  }
  // Collects until nothing is in flight (a failure guard, not a pacing).
  void settle() {
    // Ends the wait if a load never finishes, so the test fails on the count below instead of
    // hanging.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (assets.inflight_loads > 0 && std::chrono::steady_clock::now() < give_up) {
      // Finished jobs reach the caches, and leave the in-flight count, only through this call;
      // waiting without it would never end.
      assets.collect(pool, text, store);
      std::this_thread::yield();
    }
    ASSERT_EQ(assets.inflight_loads, 0u);
  }
};

TEST(AssetLoads, ImagesRouteBySizeAndFailuresKeepTheirTexts) {
  Fixture f;
  write_file(f.dir / "2045.bmp", bmp(2045, 10));
  write_file(f.dir / "2046.bmp", bmp(2046, 10));
  write_file(f.dir / "wide.bmp", bmp(8193, 1));
  f.start(f.assets.images, 1, f.dir / "2045.bmp");
  f.start(f.assets.images, 2, f.dir / "2046.bmp");
  f.start(f.assets.images, 3, f.dir / "wide.bmp");
  f.start(f.assets.images, 4, f.dir / "absent.bmp");
  f.settle();

  const auto* atlas = std::get_if<ReadyImage>(&f.assets.images[1].state);
  ASSERT_NE(atlas, nullptr);
  ASSERT_TRUE(f.store.lookup(atlas->texture));
  // The two images differ by one pixel in width and fall on either side of the switch: 2045 shares
  // an atlas texture, 2046 gets a texture of its own.
  EXPECT_LT(f.store.lookup(atlas->texture)->texture, kFirstStandalone);
  const auto* standalone = std::get_if<ReadyImage>(&f.assets.images[2].state);
  ASSERT_NE(standalone, nullptr);
  ASSERT_TRUE(f.store.lookup(standalone->texture));
  EXPECT_GE(f.store.lookup(standalone->texture)->texture, kFirstStandalone);
  // Counted as four bytes per decoded pixel, 2045 * 10 * 4 = 81800, although the file stores
  // three.
  EXPECT_EQ(f.assets.images[1].footprint, 2045u * 10 * 4);

  const auto* wide = std::get_if<AssetFailed>(&f.assets.images[3].state);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->text, "failed to decode asset payload");
  const auto* absent = std::get_if<AssetFailed>(&f.assets.images[4].state);
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(absent->text.rfind("asset I/O error: ", 0), 0u);
  // The two failed entries add nothing to the total.
  EXPECT_EQ(f.assets.memory_bytes(), (2045u + 2046u) * 10 * 4);

  // Trim gives the textures back; a pinned entry stays.
  const std::uint32_t gone = standalone->texture;
  const std::uint32_t kept = atlas->texture;
  f.assets.images[1].pins = 1;
  f.assets.trim(f.text, f.store);
  // Of four entries only the pinned one is left; the failed ones go as well.
  EXPECT_EQ(f.assets.images.size(), 1u);
  EXPECT_FALSE(f.store.lookup(gone).has_value());
  EXPECT_TRUE(f.store.lookup(kept).has_value());
}

TEST(AssetLoads, InflightLimitCancellationAndWorkerFailures) {
  Fixture f;
  write_text(f.dir / "junk.bin", "not an image");
  for (std::uint64_t key = 0; key < 16; ++key) f.start(f.assets.data, key, f.dir / "junk.bin");
  // Finished jobs count as in flight until they are collected, and nothing has been collected yet,
  // so the 17th start is refused however fast the workers are.
  const auto refused = f.assets.start_data_load(f.pool, {}, f.dir / "junk.bin");
  EXPECT_EQ(error_text(refused), "too many inflight async asset decodes (limit 16)");
  EXPECT_EQ(f.assets.inflight_loads, 16u);
  f.settle();
  ASSERT_NE(std::get_if<ReadyData>(&f.assets.data[0].state), nullptr);
  // The 12 characters of "not an image": a data load takes any bytes and decodes nothing.
  EXPECT_EQ(std::get<ReadyData>(f.assets.data[0].state).bytes->size(), 12u);

  // Cancelled before it runs. A worker may take the job before the cancel
  // lands (it then fails to decode the junk), so the pair is tried again
  // until a cancel comes first; either way the load ends Failed.
  std::string cancelled_text;
  for (int attempt = 0; attempt < 200 && cancelled_text != "cancelled"; ++attempt) {
    // Stores a new entry under the same key, so the state read below belongs to this attempt.
    f.start(f.assets.images, 1, f.dir / "junk.bin");
    f.assets.images[1].task->cancel();
    f.settle();
    ASSERT_NE(std::get_if<AssetFailed>(&f.assets.images[1].state), nullptr);
    cancelled_text = std::get<AssetFailed>(f.assets.images[1].state).text;
    if (cancelled_text != "cancelled") {
      EXPECT_EQ(cancelled_text, "failed to decode asset payload");
    }
  }
  EXPECT_EQ(cancelled_text, "cancelled");

  // A job that throws ends with the pool's text, unprefixed.
  f.assets.custom_decoder = std::make_shared<const welmo_text::image::FallbackDecoder>(
      [](welmo_text::image::Bytes) -> std::optional<welmo_text::image::DecodedImage> { throw 42; });
  // Started after the decoder is set, so that this load uses it. The thrown int is not a
  // std::exception, yet it ends only this load and does not bring the process down.
  f.start(f.assets.images, 2, f.dir / "junk.bin");
  f.settle();
  ASSERT_NE(std::get_if<AssetFailed>(&f.assets.images[2].state), nullptr);
  EXPECT_EQ(std::get<AssetFailed>(f.assets.images[2].state).text, "background task panicked");

  // cancel_all: a load still going ends Failed "cancelled".
  f.assets.custom_decoder = nullptr;
  f.start(f.assets.images, 3, f.dir / "junk.bin");
  f.assets.cancel_all();
  // Zero at once, without settle(): cancel_all finishes the entries itself.
  EXPECT_EQ(f.assets.inflight_loads, 0u);
  EXPECT_FALSE(f.assets.images[3].task.has_value());
  EXPECT_EQ(std::get<AssetFailed>(f.assets.images[3].state).text, "cancelled");
}

TEST(AssetLoads, FontsRegisterUnderTheirKeyOrFail) {
  Fixture f;
  write_text(f.dir / "font.bin", "not really a font");
  f.start(f.assets.fonts, 0xABCu, f.dir / "font.bin");
  f.settle();
  // The file is no real font and is registered all the same, so a ready font entry does not show
  // that the bytes can be used as one.
  ASSERT_NE(std::get_if<ReadyFont>(&f.assets.fonts[0xABCu].state), nullptr);
  EXPECT_EQ(f.assets.fonts[0xABCu].footprint, 17u);

  // A text system that takes no more fonts rejects the next one.
  for (std::uint32_t i = 0;; ++i) {
    // Runs until the text system refuses, so the test needs no number for its limit; each filler
    // has its own name.
    if (!f.text.add_font(fmt::format("filler {}", i), {}, 0, 400, 0)) break;
  }
  f.start(f.assets.fonts, 0xDEFu, f.dir / "font.bin");
  f.settle();
  ASSERT_NE(std::get_if<AssetFailed>(&f.assets.fonts[0xDEFu].state), nullptr);
  // The bytes themselves load without error; the entry fails later, when collect tries to register
  // them.
  EXPECT_EQ(std::get<AssetFailed>(f.assets.fonts[0xDEFu].state).text, "font registration failed");
}

TEST(AssetLoads, HotReloadRestartsOnlyChangedFilesAndAtMostEveryQuarterSecond) {
  Fixture f;
  f.assets.hot_reload_on = true;
  // The scan times below are passed in as offsets from this point, so the quarter second is tested
  // without sleeping.
  const auto t0 = f.assets.last_scan;
  write_text(f.dir / "a.txt", "one");
  write_text(f.dir / "b.txt", "two");
  f.start(f.assets.data, 1, f.dir / "a.txt");
  f.start(f.assets.data, 2, f.dir / "b.txt");
  f.settle();
  EXPECT_EQ(f.assets.hot_reload(f.pool, {}, t0 + 300ms), 0u);  // nothing changed

  write_text(f.dir / "a.txt", "changed");
  // Moves the time stamp well ahead, because two writes close together can get the same one and
  // the change would go unseen.
  std::filesystem::last_write_time(f.dir / "a.txt", std::filesystem::last_write_time(f.dir / "a.txt") + 5s);
  std::filesystem::remove(f.dir / "b.txt");  // a deleted file is left as it is
  EXPECT_EQ(f.assets.hot_reload(f.pool, {}, t0 + 400ms), 0u);  // too soon after the last scan
  // The last scan that ran was at 300 ms. The call at 400 ms came 100 ms after it and was refused;
  // this one comes 300 ms after it, and only a.txt is restarted.
  EXPECT_EQ(f.assets.hot_reload(f.pool, {}, t0 + 600ms), 1u);
  // The entry keeps its old state until the new result is collected.
  EXPECT_EQ(std::get<ReadyData>(f.assets.data[1].state).bytes->size(), 3u);
  f.settle();
  // From the 3 bytes of "one" to the 7 of "changed"; b.txt keeps its 3 bytes although its file is
  // gone.
  EXPECT_EQ(std::get<ReadyData>(f.assets.data[1].state).bytes->size(), 7u);
  EXPECT_EQ(std::get<ReadyData>(f.assets.data[2].state).bytes->size(), 3u);
  EXPECT_EQ(f.assets.hot_reload(f.pool, {}, t0 + 900ms), 0u);  // reloaded once

  f.assets.hot_reload_on = false;
  std::filesystem::last_write_time(f.dir / "a.txt", std::filesystem::last_write_time(f.dir / "a.txt") + 5s);
  // The file has changed and enough time has passed, so only the switch can be the reason for 0.
  EXPECT_EQ(f.assets.hot_reload(f.pool, {}, t0 + 2s), 0u);
}

}  // namespace assets_test
