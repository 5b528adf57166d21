#include "welmo/texture_sync.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace welmo::texture_sync {

namespace {

using welmo_text::image_store::TextureRects;
using welmo_text::image_store::TextureView;

std::uint64_t address_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(bytes.data()));
}

const TextureView* find_view(std::span<const TextureView> views, std::uint32_t texture) {
  const auto it = std::ranges::find(views, texture, &TextureView::texture);
  return it == views.end() ? nullptr : &*it;
}

// The record of one due upload; its rectangles are appended to `rects`,
// which the caller has sized so that they never move.
welmo_hal::textures::RgbaTextureUpdate upload_record(const TextureRects& entry, std::span<const TextureView> views,
                                           std::vector<welmo_core::damage::DamageRect>& rects) {
  welmo_hal::textures::RgbaTextureUpdate u;
  u.id = entry.texture;
  if (const TextureView* view = find_view(views, entry.texture)) {
    u.pixels = view->pixels.empty() ? nullptr : view->pixels.data();
    u.len = view->pixels.size();
    u.width = view->w;
    u.height = view->h;
  }
  const std::size_t first = rects.size();
  for (const auto& r : entry.rects) rects.push_back({r.x0, r.y0, r.x1, r.y1});
  u.dirty = entry.rects.empty() ? nullptr : rects.data() + first;
  u.dirty_count = entry.rects.size();
  return u;
}

}  // namespace

TextureSyncResult sync_textures(welmo_text::image_store::ImageStore& store, welmo_hal::backend::GpuBackend& backend,
                                TextureSyncState& st) {
  TextureSyncResult result;
  const bool keeps_externals = backend.supports_external_textures();
  const auto& videos = store.video_frames();

  if (keeps_externals) {
    if (st.externals_last || !videos.empty()) {
      st.live_externals.clear();
      st.externals.clear();
      for (const auto& f : videos) {
        st.live_externals.push_back(f.texture);
        welmo_hal::textures::ExternalTextureDesc d;
        d.kind = 2;  // planes in memory
        d.y_plane = address_of(f.luma);
        d.y_len = f.luma.size();
        d.uv_plane = address_of(f.chroma);
        d.uv_len_or_handle = f.chroma.size();
        d.y_pitch_or_nt_handle = f.width;
        d.uv_pitch = f.width;
        d.version = f.generation;
        d.id = f.texture;
        d.width = f.width;
        d.height = f.height;
        st.externals.push_back(d);
      }
      backend.sync_external_textures(st.externals, st.live_externals);
    }
    store.take_dirty_rects(st.updates, st.live_textures);
    result.externals_present = !videos.empty();
  } else {
    store.take_dirty_rects(st.updates, st.live_textures);
    if (!videos.empty()) {
      // Video frames go up as ordinary images, converted and whole.
      store.convert_video_frames();
      for (const auto& f : videos) {
        st.live_textures.push_back(f.texture);
        st.updates.push_back({f.texture,
                              {{0, 0, static_cast<std::int32_t>(f.converted_w),
                                static_cast<std::int32_t>(f.converted_h)}}});
      }
    }
  }

  if (!st.live_textures.empty()) {
    if (keeps_externals)
      std::erase_if(st.updates, [](const TextureRects& e) { return static_cast<std::int32_t>(e.texture) < 0; });
    store.list_textures(st.views);
    std::size_t due = 0, rect_count = 0;
    for (const TextureRects& e : st.updates)
      if (!e.rects.empty()) ++due, rect_count += e.rects.size();
    st.rects.clear();
    st.rects.reserve(rect_count);

    std::array<welmo_hal::textures::RgbaTextureUpdate, kInlineUploads> inline_records;
    std::span<const welmo_hal::textures::RgbaTextureUpdate> records;
    if (due > kInlineUploads) {
      st.spilled.clear();
      for (const TextureRects& e : st.updates)
        if (!e.rects.empty()) st.spilled.push_back(upload_record(e, st.views, st.rects));
      records = st.spilled;
      result.used_list = true;
    } else {
      std::size_t n = 0;
      for (const TextureRects& e : st.updates)
        if (!e.rects.empty()) inline_records[n++] = upload_record(e, st.views, st.rects);
      records = std::span(inline_records.data(), n);
    }
    backend.sync_rgba_textures(records, st.live_textures);
    result.uploaded = true;
  } else if (st.uploaded_last) {
    // The last texture went: the back end drops every copy it holds.
    backend.sync_rgba_textures({}, {});
  }

  st.uploaded_last = result.uploaded;
  st.externals_last = result.externals_present;
  return result;
}

}  // namespace welmo::texture_sync
