// What sync_textures hands a (fake) GPU back end: the uploads through the
// fixed array and through the list, the final empty upload when the last
// image goes, and video frames with and without external textures.

#include <gtest/gtest.h>

#include <vector>

#include "runner_fakes.hpp"
#include "welmo/texture_sync.hpp"
#include "welmo-text/atlas.hpp"

namespace texture_sync_test {

using welmo::texture_sync::TextureSyncState;
using welmo_test::BackendLog;
using welmo_test::FakeBackend;
using welmo_test::UploadCall;
using welmo_text::image_store::ImageStore;

// Fills the image with one grey byte value, four bytes per pixel, and returns the id the store
// gave it. The product starts from std::size_t{w}, so the byte count is worked out in size_t and
// not in 32 bits. A failed insert is only reported, not fatal, and the test then goes on with
// whatever id the result holds.
std::uint32_t add_image(ImageStore& store, std::uint32_t w, std::uint32_t h) {
  const std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0x80);
  const auto r = store.insert_rgba8(w, h, rgba);
  EXPECT_TRUE(r.ok);
  return r.image_id;
}

TEST(SyncTextures, SixteenUploadsUseTheArraySeventeenTheListSameRecords) {
  // The two counts sit on either side of the limit: 16 images still fit the fixed array, 17 go
  // through the list. Apart from used_list, each expectation below is the same for both.
  for (const std::uint32_t count : {16u, 17u}) {
    SCOPED_TRACE(count);
    ImageStore store = ImageStore::make();
    auto log = std::make_shared<BackendLog>();
    FakeBackend backend(log, true);
    TextureSyncState state;
    // Each image gets its own width, so a record that is swapped or shifted shows up. Image 3 is 5
    // by 3 pixels and has to arrive with 5 * 3 * 4 = 60 bytes.
    for (std::uint32_t i = 0; i < count; ++i) add_image(store, 2 + i, 3);

    const auto r = welmo::texture_sync::sync_textures(store, backend, state);
    EXPECT_TRUE(r.uploaded);
    EXPECT_EQ(r.used_list, count > 16);
    ASSERT_EQ(log->uploads.size(), 1u);
    // A copy and not a reference: the second sync adds to log->uploads, and call.live is still
    // compared after that.
    const UploadCall call = log->uploads[0];
    ASSERT_EQ(call.records.size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto& rec = call.records[i];
      // Ids count up from kFirstStandalone in the order of insertion, and the records keep that
      // order.
      EXPECT_EQ(rec.id, welmo_text::image_store::kFirstStandalone + i) << i;
      EXPECT_EQ(rec.width, 2 + i);
      EXPECT_EQ(rec.height, 3u);
      EXPECT_EQ(rec.len, std::uint64_t{2 + i} * 3 * 4);
      EXPECT_TRUE(rec.has_pixels);
      EXPECT_EQ(rec.dirty_count, 1u);
    }
    EXPECT_EQ(call.live.size(), count);

    // Nothing changed: the live list goes again, with no upload records.
    (void)welmo::texture_sync::sync_textures(store, backend, state);
    ASSERT_EQ(log->uploads.size(), 2u);
    EXPECT_TRUE(log->uploads[1].records.empty());
    EXPECT_EQ(log->uploads[1].live, call.live);
  }
}

// The store is empty in both the second and the third sync, so only what is kept between the calls
// can tell them apart. The same state object therefore has to be passed each time.
TEST(SyncTextures, LastImageGoneGivesOneEmptyUploadThenNone) {
  ImageStore store = ImageStore::make();
  auto atlas = welmo_text::atlas::GlyphAtlas::make();
  auto log = std::make_shared<BackendLog>();
  FakeBackend backend(log, true);
  TextureSyncState state;
  const std::uint32_t id = add_image(store, 4, 4);
  (void)welmo::texture_sync::sync_textures(store, backend, state);
  ASSERT_EQ(log->uploads.size(), 1u);

  // The atlas takes no other part in this test; release asks for one as an argument.
  ASSERT_TRUE(store.release(atlas, id));
  const auto r = welmo::texture_sync::sync_textures(store, backend, state);
  // uploaded is false although the back end does get a call here, so it cannot be used to count
  // the calls made to the back end.
  EXPECT_FALSE(r.uploaded);
  ASSERT_EQ(log->uploads.size(), 2u);
  EXPECT_TRUE(log->uploads[1].records.empty());
  EXPECT_TRUE(log->uploads[1].live.empty());

  (void)welmo::texture_sync::sync_textures(store, backend, state);
  EXPECT_EQ(log->uploads.size(), 2u);
}

TEST(SyncTextures, VideoFramesFollowTheBackEndsCapability) {
  for (const bool external : {true, false}) {
    SCOPED_TRACE(external ? "external textures" : "ordinary textures");
    ImageStore store = ImageStore::make();
    auto log = std::make_shared<BackendLog>();
    FakeBackend backend(log, external);
    TextureSyncState state;
    // The 4 by 4 frame goes in as 16 bytes, one per pixel, and a second block of 8 bytes, half of
    // that.
    const auto video = store.insert_video_frame(4, 4, std::vector<std::uint8_t>(16, 100),
                                                std::vector<std::uint8_t>(8, 128), false);
    ASSERT_TRUE(video.ok);
    const std::uint32_t image = add_image(store, 2, 2);
    (void)image;

    const auto r = welmo::texture_sync::sync_textures(store, backend, state);
    EXPECT_EQ(r.externals_present, external);
    ASSERT_EQ(log->uploads.size(), 1u);
    const UploadCall& call = log->uploads[0];
    if (external) {
      ASSERT_EQ(log->external_calls.size(), 1u);
      EXPECT_EQ(log->external_calls[0].size(), 1u);
      // Video frames and images share one id space split at kFirstVideo: at or above it is a video
      // frame, below it an image.
      EXPECT_GE(log->external_calls[0][0], welmo_text::image_store::kFirstVideo);
      ASSERT_EQ(call.records.size(), 1u) << "only the image goes as a texture";
      EXPECT_LT(call.records[0].id, welmo_text::image_store::kFirstVideo);
    } else {
      EXPECT_TRUE(log->external_calls.empty());
      ASSERT_EQ(call.records.size(), 2u);
      // The frame was inserted before the image, yet its record comes second, after the image's.
      const auto& frame = call.records[1];
      EXPECT_GE(frame.id, welmo_text::image_store::kFirstVideo);
      EXPECT_EQ(frame.width, 4u);
      // 24 bytes went into the store and 4 * 4 * 4 = 64 come out, because without external
      // textures the frame is uploaded like any other image.
      EXPECT_EQ(frame.len, 4u * 4 * 4) << "converted to RGBA";
      EXPECT_EQ(call.live.size(), 2u);
    }
  }
}

TEST(SyncTextures, ExternalListIsClearedOnceWhenTheLastVideoGoes) {
  ImageStore store = ImageStore::make();
  auto atlas = welmo_text::atlas::GlyphAtlas::make();
  auto log = std::make_shared<BackendLog>();
  FakeBackend backend(log, true);
  TextureSyncState state;
  const auto video = store.insert_video_frame(2, 2, std::vector<std::uint8_t>(4, 16),
                                              std::vector<std::uint8_t>(2, 128), false);
  ASSERT_TRUE(video.ok);
  (void)welmo::texture_sync::sync_textures(store, backend, state);
  ASSERT_TRUE(store.release(atlas, video.image_id));
  (void)welmo::texture_sync::sync_textures(store, backend, state);
  (void)welmo::texture_sync::sync_textures(store, backend, state);
  // Three syncs give two calls: the first lists the video, the second passes an empty list after
  // the release, and the third has nothing left to clear and makes no call.
  ASSERT_EQ(log->external_calls.size(), 2u);
  EXPECT_TRUE(log->external_calls[1].empty());
}

}  // namespace texture_sync_test
