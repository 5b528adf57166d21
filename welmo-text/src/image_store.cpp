// The image store: shared placement (page free lists, the colour plane,
// page packers, new pages), standalone textures, release, animated
// registration, dirty rectangles and video-frame conversion.

#include "welmo-text/image_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "welmo-text/apng.hpp"
#include "welmo-text/gif.hpp"

namespace welmo_text::image_store {

namespace {

// Atlas keys of store images: the top bit keeps them apart from the text
// system's colour-glyph keys, which count up from 1.
constexpr std::uint64_t kStoreKeyBit = std::uint64_t{1} << 63;

// Divides step by step so that no product can overflow; the result is at least 1 exactly when
// `given` holds w * h * 4 bytes. For 2x2, 16 bytes give 1 and 15 give 0. The zero tests must come
// first, because the sides are divisors.
bool size_fits(std::uint32_t w, std::uint32_t h, std::uint32_t max_side, std::size_t given) {
  return w >= 1 && h >= 1 && w <= max_side && h <= max_side && given / 4 / w / h >= 1;
}

// The source rows are packed without gaps while the destination rows are `dst_stride` bytes apart,
// so each row is copied separately. The caller must have checked the size of `rgba`.
void copy_rows(std::uint8_t* dst, std::size_t dst_stride, std::span<const std::uint8_t> rgba, std::uint32_t w,
               std::uint32_t h) {
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(dst + row * dst_stride, rgba.data() + std::size_t{row} * w * 4, std::size_t{w} * 4);
}

// Right and bottom are exclusive: a 4x3 image at (10, 20) gives {10, 20, 14, 23}.
DirtyRect rect_of(atlas::Point at, std::uint32_t w, std::uint32_t h) {
  return {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y), static_cast<std::int32_t>(at.x + w),
          static_cast<std::int32_t>(at.y + h)};
}

void allocate_page(ImagePage& page) {
  // Empty pixels mark a page without storage. A page in use must return here, or its images and
  // packer state would be wiped.
  if (!page.pixels.empty()) return;
  page.pixels.assign(std::size_t{kPageSide} * kPageSide * 4, 0);
  page.packer = atlas::SkylinePacker::make(kPageSide, kPageSide);
}

std::uint8_t channel(double v) {
  // Adding 0.5 turns the truncating cast into rounding: 0.5 becomes 128. An input of 1.0 gives
  // 255.5, which the second clamp brings back to 255.
  const double c = std::clamp(v, 0.0, 1.0) * 255.0 + 0.5;
  return static_cast<std::uint8_t>(std::clamp(c, 0.0, 255.0));
}

}  // namespace

ImagePlayback ImagePlayback::make(std::vector<PlaybackFrame> frames) {
  ImagePlayback p;
  p.frames = std::move(frames);
  return p;
}

ImageStore ImageStore::make() { return ImageStore(); }

// The common last step of every registration: it spends the next id and writes both maps under it,
// so lookup and release agree on which ids exist. The id counter wraps to 1, skipping 0.
Registered ImageStore::record(DrawInfo info, Placement placement) {
  const std::uint32_t id = next_image_id_;
  next_image_id_ = next_image_id_ == 0xFFFFFFFFu ? 1 : next_image_id_ + 1;
  placement.stamp = ++registrations_;
  draw_info_.insert_or_assign(id, info);
  placements_.insert_or_assign(id, placement);
  return {true, id};
}

// `k` is the texture number of the page, counted from 1, so page k sits at index k - 1. The flag
// chooses between space given back by released images and fresh space from the packer. On failure
// `at` is left unchanged.
bool ImageStore::place_on_page(std::uint32_t k, std::uint32_t w, std::uint32_t h,
                               std::span<const std::uint8_t> rgba, bool from_free_list, atlas::Point& at) {
  ImagePage& page = pages_[k - 1];
  std::optional<atlas::Point> spot;
  if (from_free_list) {
    // A page without storage has nothing to reuse; the packer pass is the one that allocates it.
    if (page.pixels.empty()) return false;
    spot = page.free_list.take_best_fit(w, h, atlas::kPadding);
  } else {
    allocate_page(page);
    spot = page.packer.allocate(w, h, atlas::kPadding);
  }
  if (!spot) return false;
  copy_rows(page.pixels.data() + (std::size_t{spot->y} * kPageSide + spot->x) * 4, std::size_t{kPageSide} * 4,
            rgba, w, h);
  page.used_texels += std::uint64_t{w} * h;
  // The count stops at its maximum, since wrapping to 0 would make the page look empty to release.
  if (page.live != 0xFFFFFFFFu) ++page.live;
  page.dirty.add(rect_of(*spot, w, h));
  at = *spot;
  return true;
}

// Tries places in a fixed order: released space on the pages, the atlas colour plane (texture 0),
// the packers of the existing pages, then a new page. Holes are thus refilled before fresh space
// is used. An id is spent only when a place was found.
Registered ImageStore::register_rgba(atlas::GlyphAtlas& atlas, std::uint32_t w, std::uint32_t h,
                                     std::span<const std::uint8_t> rgba) {
  // Runs before the size test, so ids lost in a reset are dropped even when the new image is
  // refused.
  if (atlas.colour_epoch() != seen_colour_epoch_) {
    // The colour plane was reset: everything placed there is gone.
    std::vector<std::uint64_t> gone;
    // Ids are gathered first and erased afterwards, so the map does not change while it is being
    // walked.
    placements_.for_each([&](std::uint64_t id, Placement& p) {
      if (p.texture == 0) gone.push_back(id);
    });
    for (const std::uint64_t id : gone) {
      placements_.erase(id);
      draw_info_.erase(id);
    }
    seen_colour_epoch_ = atlas.colour_epoch();
  }
  if (!size_fits(w, h, kMaxSharedSide, rgba.size())) return {};

  atlas::Point at;
  std::uint32_t texture = 0;
  bool placed = false;
  for (std::uint32_t k = 1; k <= pages_.size() && !placed; ++k) {
    if (place_on_page(k, w, h, rgba, true, at)) {
      texture = k;
      placed = true;
    }
  }
  if (!placed) {
    // The key uses the id that record will hand out below, so nothing may advance next_image_id_
    // in between. release rebuilds the same key from the image id.
    if (auto c = atlas.place_pinned(kStoreKeyBit | next_image_id_, w, h, rgba)) {
      at = {c->x, c->y};
      texture = 0;
      placed = true;
    }
  }
  // The second pass over the pages uses their packers. It also brings back a page that was emptied
  // but kept its place in the list.
  for (std::uint32_t k = 1; k <= pages_.size() && !placed; ++k) {
    if (place_on_page(k, w, h, rgba, false, at)) {
      texture = k;
      placed = true;
    }
  }
  if (!placed) {
    pages_.emplace_back();
    const auto k = static_cast<std::uint32_t>(pages_.size());
    // An image that does not fit even an empty page is refused, and the page just added is removed
    // again.
    if (!place_on_page(k, w, h, rgba, false, at)) {
      pages_.pop_back();
      return {};
    }
    texture = k;
  }
  const DrawInfo info{atlas::uv_of(at.x, at.y, w, h, kPageSide), texture, w, h};
  // Position and size are kept because release needs them to give the rectangle back.
  return record(info, Placement{0, texture, at.x, at.y, w, h});
}

// Gives the image a texture of its own, covering uv 0 to 1, and marks all of it dirty for the
// first upload. Neither the pages nor the atlas are involved.
Registered ImageStore::insert_rgba8(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
  if (!size_fits(w, h, kMaxStandaloneSide, rgba.size())) return {};
  const std::uint32_t texture = next_standalone_;
  // The numbers wrap inside their own range, because release tells the kind of a texture from its
  // number alone.
  next_standalone_ = texture == kLastStandalone ? kFirstStandalone : texture + 1;
  StandaloneTexture t;
  // Bytes beyond w * h * 4 are dropped; size_fits has ensured that there are at least that many.
  t.pixels.assign(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{w} * h * 4));
  t.dirty.push_back({0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
  t.texture = texture;
  t.w = w;
  t.h = h;
  standalone_.push_back(std::move(t));
  return record(DrawInfo{{0, 0, 1, 1}, texture, w, h}, Placement{0, texture, 0, 0, w, h});
}

// Takes over the two planes without checking them. convert_video_frames tests the sizes later and
// shows a placeholder for a frame that does not pass, so registration succeeds either way.
Registered ImageStore::insert_video_frame(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> luma,
                                          std::vector<std::uint8_t> chroma, bool full_range) {
  const std::uint32_t texture = next_video_;
  next_video_ = texture == 0xFFFFFFFFu ? kFirstVideo : texture + 1;
  VideoFrame f;
  f.luma = std::move(luma);
  f.chroma = std::move(chroma);
  f.texture = texture;
  f.width = w;
  f.height = h;
  f.full_range = full_range;
  video_.push_back(std::move(f));
  return record(DrawInfo{{0, 0, 1, 1}, texture, w, h}, Placement{0, texture, 0, 0, w, h});
}

// Releases an image of whatever kind; standalone textures and video frames go to the overload
// without an atlas. An unknown id returns false and changes nothing.
bool ImageStore::release(atlas::GlyphAtlas& atlas, std::uint32_t image_id) {
  const Placement* found = placements_.find(image_id);
  if (found == nullptr) return false;
  // A copy is needed, as `found` points into the map entry that is erased below.
  const Placement p = *found;
  if (p.texture >= kFirstStandalone) return release(image_id);
  placements_.erase(image_id);
  draw_info_.erase(image_id);

  if (p.texture == 0) {
    // The atlas owns the rectangle; a reset may already have dropped it.
    (void)atlas.release_pinned(kStoreKeyBit | image_id);
  } else if (p.texture <= pages_.size()) {
    ImagePage& page = pages_[p.texture - 1];
    const std::uint64_t texels = std::uint64_t{p.w} * p.h;
    page.used_texels = page.used_texels > texels ? page.used_texels - texels : 0;
    if (page.live > 0) --page.live;
    // With its last image gone the page starts afresh: empty pixels hide it from the texture lists
    // and a new packer regains all its space. Only empty pages at the end of the list are then
    // removed, because the texture number is the position: with page 1 empty and page 2 in use,
    // both stay.
    if (page.live == 0) {
      page.pixels = {};
      page.packer = atlas::SkylinePacker::make(kPageSide, kPageSide);
      page.free_list.clear();
      page.dirty.clear();
      page.used_texels = 0;
      while (!pages_.empty() && pages_.back().live == 0) pages_.pop_back();
    } else {
      // The packer is not told about the release, so until the page empties this space can be
      // reused only through the free list.
      page.free_list.add({p.x, p.y, p.w, p.h});
      page.free_list.coalesce();
    }
  }
  return true;
}

// Handles standalone textures and video frames alone. An image on a page or the colour plane
// returns false and stays registered.
bool ImageStore::release(std::uint32_t image_id) {
  const Placement* found = placements_.find(image_id);
  if (found == nullptr || found->texture < kFirstStandalone) return false;
  // Read before the erase, which removes the entry `found` points to.
  const std::uint32_t texture = found->texture;
  placements_.erase(image_id);
  draw_info_.erase(image_id);
  if (texture >= kFirstVideo) {
    std::erase_if(video_, [&](const VideoFrame& f) { return f.texture == texture; });
  } else {
    std::erase_if(standalone_, [&](const StandaloneTexture& t) { return t.texture == texture; });
  }
  return true;
}

// Registers each frame as an image of its own and pairs its id with the frame's delay, in playback
// order. A failed decode or a refused frame gives no playback.
std::optional<ImagePlayback> ImageStore::register_frames(
    atlas::GlyphAtlas& atlas, const std::optional<std::vector<image::AnimationFrame>>& frames) {
  if (!frames) return std::nullopt;
  std::vector<PlaybackFrame> list;
  for (const image::AnimationFrame& f : *frames) {
    // A side of 2046 fits no page at padding 1, so it goes standalone too.
    const Registered r = f.width <= kMaxSharedSide && f.height <= kMaxSharedSide
                             ? register_rgba(atlas, f.width, f.height, f.pixels)
                             : insert_rgba8(f.width, f.height, f.pixels);
    if (!r.ok) return std::nullopt;
    list.push_back({r.image_id, f.delay_seconds, f.delay_nanoseconds});
  }
  return ImagePlayback::make(std::move(list));
}

std::optional<ImagePlayback> ImageStore::insert_animated(atlas::GlyphAtlas& atlas, image::Bytes bytes) {
  return register_frames(atlas, image::decode_gif_frames(bytes));
}

std::optional<ImagePlayback> ImageStore::insert_animated_png(atlas::GlyphAtlas& atlas, image::Bytes bytes) {
  return register_frames(atlas, image::decode_apng_frames(bytes));
}

// Makes every texture count as changed: allocated pages and standalone textures get one rectangle
// covering them whole, and video frames get a new generation, which makes convert_video_frames
// convert them again.
void ImageStore::invalidate_all() {
  for (ImagePage& page : pages_)
    if (!page.pixels.empty()) page.dirty.set_whole(kPageSide);
  for (StandaloneTexture& t : standalone_)
    t.dirty.assign(1, DirtyRect{0, 0, static_cast<std::int32_t>(t.w), static_cast<std::int32_t>(t.h)});
  for (VideoFrame& f : video_) f.generation = f.generation == ~std::uint64_t{0} ? 1 : f.generation + 1;
}

// Hands over the pending rectangles and leaves the store with none, so the caller must act on what
// it receives. Textures without changes are listed too, with an empty list, so `ids` names all
// allocated pages and standalone textures. Video frames are not included.
void ImageStore::take_dirty_rects(std::vector<TextureRects>& out, std::vector<std::uint32_t>& ids) {
  out.clear();
  ids.clear();
  for (std::uint32_t k = 1; k <= pages_.size(); ++k) {
    ImagePage& page = pages_[k - 1];
    if (page.pixels.empty()) continue;
    ids.push_back(k);
    TextureRects entry{k, {}};
    page.dirty.take(entry.rects);
    out.push_back(std::move(entry));
  }
  for (StandaloneTexture& t : standalone_) {
    ids.push_back(t.texture);
    out.push_back({t.texture, std::move(t.dirty)});
    t.dirty.clear();
  }
}

// Video frames appear only once convert_video_frames has produced pixels for them, so that call
// has to come first.
void ImageStore::list_textures(std::vector<TextureView>& out) const {
  out.clear();
  for (std::uint32_t k = 1; k <= pages_.size(); ++k) {
    const ImagePage& page = pages_[k - 1];
    if (!page.pixels.empty()) out.push_back({page.pixels, k, kPageSide, kPageSide});
  }
  for (const StandaloneTexture& t : standalone_) out.push_back({t.pixels, t.texture, t.w, t.h});
  for (const VideoFrame& f : video_)
    if (!f.converted.empty() && f.converted_w != 0 && f.converted_h != 0)
      out.push_back({f.converted, f.texture, f.converted_w, f.converted_h});
}

void ImageStore::convert_video_frames() {
  for (VideoFrame& f : video_) {
    // The generation recorded at the last conversion shows that the result is still current.
    if (f.converted_generation == f.generation && !f.converted.empty()) continue;
    const std::uint64_t w = f.width, h = f.height;
    // Luma needs w * h bytes and the interleaved chroma w * h / 2: a 4x4 frame needs 16 and 8. The
    // test h >= 2 must come before the chroma size, where h / 2 - 1 would wrap for a height of 0.
    const bool ok = !f.luma.empty() && !f.chroma.empty() && w % 2 == 0 && h % 2 == 0 && w >= 2 && h >= 2 &&
                    w <= kMaxStandaloneSide && h <= kMaxStandaloneSide && f.luma.size() >= w * (h - 1) + w &&
                    f.chroma.size() >= w * (h / 2 - 1) + w;
    if (!ok) {
      // An unusable frame becomes a 2x2 opaque dark square, so its texture still has something to
      // draw.
      f.converted.clear();
      for (int i = 0; i < 4; ++i) f.converted.insert(f.converted.end(), {20, 22, 26, 255});
      f.converted_w = f.converted_h = 2;
    } else {
      f.converted.resize(w * h * 4);
      for (std::uint64_t m = 0; m < h; ++m) {
        const std::uint8_t* luma = f.luma.data() + m * w;
        // One chroma row serves two luma rows.
        const std::uint8_t* chroma = f.chroma.data() + (m / 2) * w;
        std::uint8_t* out = f.converted.data() + m * w * 4;
        for (std::uint64_t i = 0; i < w; ++i, out += 4) {
          // Clearing the low bit makes two neighbouring pixels share a chroma pair: pixels 6 and 7
          // both read bytes 6 and 7.
          const std::uint64_t c = i & ~std::uint64_t{1};
          double y, cb, cr;
          if (f.full_range) {
            y = luma[i] / 255.0, cb = (chroma[c] - 128) / 255.0, cr = (chroma[c + 1] - 128) / 255.0;
          } else {
            // Limited range puts black at 16 and white at 235: (235 - 16) / 219 is 1.
            y = (luma[i] - 16) / 219.0, cb = (chroma[c] - 128) / 224.0, cr = (chroma[c + 1] - 128) / 224.0;
          }
          // These are the BT.709 factors. Results outside 0 to 1 are possible and are clamped by
          // channel.
          out[0] = channel(y + 1.5748 * cr);
          out[1] = channel(y - 0.187324 * cb - 0.468124 * cr);
          out[2] = channel(y + 1.8556 * cb);
          out[3] = 255;
        }
      }
      f.converted_w = f.width;
      f.converted_h = f.height;
    }
    // Set for the placeholder too, so a bad frame is not rebuilt on each call.
    f.converted_generation = f.generation;
  }
}

std::optional<DrawInfo> ImageStore::lookup(std::uint32_t image_id) const {
  const DrawInfo* info = draw_info_.find(image_id);
  if (info == nullptr) return std::nullopt;
  return *info;
}

}  // namespace welmo_text::image_store
