#pragma once
// The image store: decoded UI images turned into textures the renderers
// draw. Small images share space (the glyph atlas's colour plane, then image
// pages of 2048 x 2048 texels made on demand); larger ones become textures of
// their own. Every image gets an id; `lookup` gives its texture and UV.
//
// Texture numbers: 0 the colour plane, 1 .. 0x3FFFFFFF image pages,
// 0x40000000 .. 0x7FFFFFFF standalone textures (wrapping), 0x80000000 and
// above video frames.
//
// Images in the colour plane are pinned atlas entries: colour-glyph eviction
// never touches them and releasing one hands its rectangle back to the atlas.
// A colour-plane reset still drops them; the store notices through the
// colour epoch at the next registration.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-text/atlas.hpp"
#include "welmo-text/image.hpp"
#include "welmo-text/key_map.hpp"

namespace welmo_text::image_store {

inline constexpr std::uint32_t kPageSide = 2048;
// The largest side register_rgba takes: a page's usable width at padding 1.
inline constexpr std::uint32_t kMaxSharedSide = 2045;
inline constexpr std::uint32_t kMaxStandaloneSide = 8192;
inline constexpr std::uint32_t kFirstStandalone = 0x40000000u;
inline constexpr std::uint32_t kLastStandalone = 0x7FFFFFFFu;
inline constexpr std::uint32_t kFirstVideo = 0x80000000u;

using atlas::DirtyRect;
using atlas::UvRect;

struct DrawInfo {
  UvRect uv;
  std::uint32_t texture = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const DrawInfo&, const DrawInfo&) = default;
};

struct Placement {
  std::uint64_t stamp = 0;
  std::uint32_t texture = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

struct ImagePage {
  std::vector<std::uint8_t> pixels;  // empty while the page holds no image
  atlas::SkylinePacker packer;
  atlas::FreeRectList free_list;  // rectangles released on this page
  atlas::DirtyRectList dirty;
  std::uint64_t used_texels = 0;
  std::uint32_t live = 0;
};

struct StandaloneTexture {
  std::vector<std::uint8_t> pixels;
  std::vector<DirtyRect> dirty;
  std::uint32_t texture = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// CPU planes of a video frame: luma w x h and interleaved chroma w x h/2,
// both with a row stride of w.
struct VideoFrame {
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
  std::uint32_t texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool full_range = false;
  std::uint64_t generation = 1;
  std::vector<std::uint8_t> converted;
  std::uint32_t converted_w = 0;
  std::uint32_t converted_h = 0;
  std::uint64_t converted_generation = 0;
};

struct PlaybackFrame {
  std::uint32_t image_id = 0;
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const PlaybackFrame&, const PlaybackFrame&) = default;
};

// An image ready for animated display; its user advances the state.
struct ImagePlayback {
  std::vector<PlaybackFrame> frames;
  std::uint64_t elapsed_seconds = 0;
  std::uint32_t elapsed_nanoseconds = 0;
  std::uint64_t counter_a = 0;
  std::uint64_t counter_b = 0;
  std::uint32_t current = 1;

  [[nodiscard]] static ImagePlayback make(std::vector<PlaybackFrame> frames);
};

struct TextureRects {
  std::uint32_t texture = 0;
  std::vector<DirtyRect> rects;
};

struct TextureView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t texture = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

struct Registered {
  bool ok = false;
  std::uint32_t image_id = 0;
};

class ImageStore {
 public:
  [[nodiscard]] static ImageStore make();

  // An image of 1..2045 texels per side into shared texture space.
  Registered register_rgba(atlas::GlyphAtlas& atlas, std::uint32_t w, std::uint32_t h,
                           std::span<const std::uint8_t> rgba);
  // A standalone texture of 1..8192 texels per side.
  Registered insert_rgba8(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba);
  // A video frame's CPU planes; converted by convert_video_frames.
  Registered insert_video_frame(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> luma,
                                std::vector<std::uint8_t> chroma, bool full_range);
  bool release(atlas::GlyphAtlas& atlas, std::uint32_t image_id);
  // Releases a standalone texture or a video frame, which need no atlas:
  // what a holder of insert_rgba8's ids calls without the text system at
  // hand. False for an unknown id and for an image in shared texture space,
  // which stays registered.
  bool release(std::uint32_t image_id);

  // Every frame of an animated GIF or PNG registered; nothing when the
  // decode or any registration fails (frames already registered stay).
  std::optional<ImagePlayback> insert_animated(atlas::GlyphAtlas& atlas, image::Bytes bytes);
  std::optional<ImagePlayback> insert_animated_png(atlas::GlyphAtlas& atlas, image::Bytes bytes);

  void invalidate_all();
  void take_dirty_rects(std::vector<TextureRects>& out, std::vector<std::uint32_t>& ids);
  void list_textures(std::vector<TextureView>& out) const;
  void convert_video_frames();

  [[nodiscard]] std::optional<DrawInfo> lookup(std::uint32_t image_id) const;
  [[nodiscard]] const std::vector<ImagePage>& pages() const { return pages_; }
  [[nodiscard]] const std::vector<StandaloneTexture>& standalone() const { return standalone_; }
  [[nodiscard]] const std::vector<VideoFrame>& video_frames() const { return video_; }

  // Sets the next image id, so that wrapping can be reached.
  void set_next_image_id_for_testing(std::uint32_t id) { next_image_id_ = id; }
  void set_next_standalone_for_testing(std::uint32_t id) { next_standalone_ = id; }

 private:
  ImageStore() = default;
  Registered record(DrawInfo info, Placement placement);
  std::optional<ImagePlayback> register_frames(atlas::GlyphAtlas& atlas,
                                               const std::optional<std::vector<image::AnimationFrame>>& frames);
  bool place_on_page(std::uint32_t k, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba,
                     bool from_free_list, atlas::Point& at);

  std::vector<ImagePage> pages_;
  std::vector<StandaloneTexture> standalone_;
  std::vector<VideoFrame> video_;
  key_map::KeyMap<std::uint64_t, DrawInfo, atlas::U64Hash> draw_info_;
  key_map::KeyMap<std::uint64_t, Placement, atlas::U64Hash> placements_;
  std::uint64_t registrations_ = 0;
  std::uint32_t next_image_id_ = 1;
  std::uint32_t next_standalone_ = kFirstStandalone;
  std::uint32_t next_video_ = kFirstVideo;
  std::uint32_t seen_colour_epoch_ = 1;
};

}  // namespace welmo_text::image_store
