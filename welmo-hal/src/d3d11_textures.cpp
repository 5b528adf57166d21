// Textures the application registers by id: full-colour images and video
// frames (NV12 planes in memory, or a texture shared by another device), the
// gradient lookup rows, and the routines that make their textures. Each sync
// makes the renderer's set equal to the caller's: absent ids are released,
// new ones made, changed ones updated in place, and a memory budget evicts
// the least recently used.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "welmo-hal/d3d11.hpp"

#include "d3d11_resources.hpp"
#include "shader_blobs.hpp"

namespace welmo_hal::d3d11 {
namespace {

using namespace oslayer::d3d11;
using backend::hresult_error;

// 128 MiB, or 134217728 bytes. The RGBA images and the in-memory video planes are measured against
// it separately, one in each sync.
constexpr std::uint64_t kTextureBudget = 128ull << 20;
// Bit 31 separates the two id spaces: `sync_rgba_textures` refuses ids that have it and
// `sync_external_textures` refuses ids that lack it.
constexpr std::uint32_t kVideoIdBit = 0x80000000u;
constexpr std::uint32_t kIdentityMask = ~0x40000000u;  // bit 30 is not part of a video id
constexpr std::uint32_t kLutSize = 256;

// 0x80000005 and 0xC0000005 name the same video, since they differ in bit 30 alone.
bool same_video_id(std::uint32_t a, std::uint32_t b) { return (a & kIdentityMask) == (b & kIdentityMask); }

// 4 x w x h of an RGBA image; products of 2^62 or more count as the largest value.
std::uint64_t rgba_footprint(std::uint32_t w, std::uint32_t h) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(std::uint64_t{w} * h) * 4;
  return bytes >= (static_cast<unsigned __int128>(1) << 62) ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

// Sticks at the largest value instead of wrapping, so an enormous sum still compares as over
// budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The list must be in ascending order; both syncs sort their copy of the live ids before calling
// this.
bool in_sorted(const std::vector<std::uint32_t>& sorted, std::uint32_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

const std::uint8_t* pointer_of(std::uint64_t word) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(word));
}

}  // namespace

// Drops the entry's references to device objects and leaves its id, size and version fields
// untouched. A shared texture has no separate `chroma` object, so that pointer is already empty
// for it.
void VideoTextureEntry::release() {
  keyed_mutex.reset();
  chroma_view.reset();
  luma_view.reset();
  chroma.reset();
  luma.reset();
}

// Makes one plane's texture with its pixels and shader view. `width` counts texels while
// `row_pitch` counts bytes: a chroma row of w / 2 two-byte texels therefore spans w bytes. The
// pixels are copied during creation, so the memory need not outlive the call.
backend::BackendResult<TextureAndView> create_plane_texture(ID3D11Device* device, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t row_pitch, const std::uint8_t* pixels,
                                                   DXGI_FORMAT format) {
  TextureAndView out;
  const D3D11_TEXTURE2D_DESC desc = sampled_texture_desc(width, height, format);
  const D3D11_SUBRESOURCE_DATA data{pixels, row_pitch, 0};
  // A success code with no object is treated as a failure too, and reported as `E_FAIL` because
  // the code itself would say nothing went wrong.
  if (const HRESULT hr = device->CreateTexture2D(&desc, &data, out.texture.put()); hr < 0 || !out.texture) {
    out.texture.reset();
    return std::unexpected(hresult_error("CreateTexture2D nv12 plane", hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  const D3D11_SHADER_RESOURCE_VIEW_DESC srv = sampled_texture_view_desc(format);
  if (const HRESULT hr = device->CreateShaderResourceView(out.texture.get(), &srv, out.view.put());
      hr < 0 || !out.view) {
    out.view.reset();
    out.texture.reset();
    return std::unexpected(hresult_error("CreateSRV nv12 plane", hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  return out;
}

// Opens another device's NV12 texture and fills `entry` with its objects and size. `entry` is
// changed only once everything has succeeded; id, handle and version are left for the caller to
// set. The handle is not closed here.
backend::BackendResult<> open_shared_nv12(ID3D11Device* device, std::uint64_t handle, bool nt_handle, VideoTextureEntry& entry) {
  auto* h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
  ComPtr<ID3D11Texture2D> texture;
  HRESULT hr = 0;
  // NT handles can be opened only through `ID3D11Device1`, so a device without that interface
  // fails here. Other shared handles go through the base device.
  if (nt_handle) {
    ComPtr<ID3D11Device1> device1;
    hr = device->QueryInterface(ID3D11Device1::kIid, device1.put_void());
    if (hr >= 0 && device1) hr = device1->OpenSharedResource1(h, ID3D11Texture2D::kIid, texture.put_void());
  } else {
    hr = device->OpenSharedResource(h, ID3D11Texture2D::kIid, texture.put_void());
  }
  if (hr < 0 || !texture) {
    texture.reset();
    return std::unexpected(hresult_error("OpenSharedResource NV12", hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  // The size comes from the texture itself rather than from the caller's description. Even
  // dimensions are required because NV12 stores chroma at half the width and height.
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.Format != DXGI_FORMAT_NV12 || desc.ArraySize != 1 || desc.Width < 2 || desc.Height < 2 ||
      desc.Width % 2 != 0 || desc.Height % 2 != 0) {
    texture.reset();
    return std::unexpected(backend::BackendError::init_failed(
        fmt::format("Shared texture is not single-slice even DXGI_FORMAT_NV12 (fmt={}, {}x{}, array={})",
                    static_cast<std::uint32_t>(desc.Format), desc.Width, desc.Height, desc.ArraySize)));
  }
  ComPtr<ID3D11ShaderResourceView> luma, chroma;
  // Both views refer to the same texture; the view format picks the plane. R8 selects the
  // full-size luma and R8G8 the half-size interleaved chroma.
  const D3D11_SHADER_RESOURCE_VIEW_DESC y_desc = sampled_texture_view_desc(DXGI_FORMAT_R8_UNORM);
  const HRESULT hr_y = device->CreateShaderResourceView(texture.get(), &y_desc, luma.put());
  // Stays at -1 when the luma view fails and the chroma view is never attempted, which the message
  // then prints as 0xffffffff.
  HRESULT hr_uv = -1;
  if (hr_y >= 0 && luma) {
    const D3D11_SHADER_RESOURCE_VIEW_DESC uv_desc = sampled_texture_view_desc(DXGI_FORMAT_R8G8_UNORM);
    hr_uv = device->CreateShaderResourceView(texture.get(), &uv_desc, chroma.put());
  }
  if (hr_y < 0 || !luma || hr_uv < 0 || !chroma) {
    chroma.reset();
    luma.reset();
    texture.reset();
    return std::unexpected(backend::BackendError::init_failed(fmt::format("CreateSRV shared NV12 hr_y=0x{:08x} hr_uv=0x{:08x}",
                                                                 static_cast<std::uint32_t>(hr_y),
                                                                 static_cast<std::uint32_t>(hr_uv))));
  }
  entry.release();
  // The mutex interface has to be queried before the next line moves the texture away.
  entry.keyed_mutex = texture.as<IDXGIKeyedMutex>();
  entry.luma = std::move(texture);
  entry.luma_view = std::move(luma);
  entry.chroma_view = std::move(chroma);
  entry.width = desc.Width;
  entry.height = desc.Height;
  return {};
}

void D3d11Backend::textures_changed() {
  // The cached backdrops and the skip record may show the old pixels.
  invalidate_backdrops();
  last_frame_valid_ = 0;
}

// Works in three steps: drop images missing from `live`, evict until the rest fit the budget, then
// apply the updates. The budget is measured before the updates, so an image made in this call is
// first counted in the next one.
void D3d11Backend::sync_rgba_textures(std::span<const textures::RgbaTextureUpdate> updates,
                                      std::span<const std::uint32_t> live) {
  if (!device_) return;
  bool changed = false;
  std::vector<std::uint32_t> sorted(live.begin(), live.end());
  std::ranges::sort(sorted);
  for (std::size_t i = 0; i < extra_textures_.size();) {
    if (in_sorted(sorted, extra_textures_[i].id)) {
      extra_textures_[i++].last_used = frame_counter_;
      continue;
    }
    // The last entry fills the gap, and the index is not advanced because the entry now in this
    // slot has not been checked yet. Entry order is not preserved.
    extra_textures_[i] = std::move(extra_textures_.back());
    extra_textures_.pop_back();
    changed = true;
  }

  std::uint64_t footprint = 0;
  for (const RgbaTextureEntry& e : extra_textures_) footprint = saturating_add(footprint, rgba_footprint(e.width, e.height));
  // Stops when the remainder fits or nothing is left. The subtraction is floored at 0, since a
  // total that had been capped need not equal the sum of its parts.
  while (footprint > kTextureBudget && !extra_textures_.empty()) {
    // Ties go to the earliest entry, the one registered first.
    const auto oldest = std::ranges::min_element(extra_textures_, {}, &RgbaTextureEntry::last_used);
    const std::uint64_t bytes = rgba_footprint(oldest->width, oldest->height);
    footprint = footprint > bytes ? footprint - bytes : 0;
    extra_textures_.erase(oldest);
    changed = true;
  }

  const std::uint32_t limit = std::max(adapter_info_.max_texture_size, 1u);
  for (const textures::RgbaTextureUpdate& u : updates) {
    // Taken in 64 bits and limited to 32 by the check below, so 4 * texels cannot overflow. The
    // caller must supply the full image even when just a few rectangles changed.
    const std::uint64_t texels = std::uint64_t{u.width} * u.height;
    // Ids with bit 31 are video frames: a primitive could never name such an image.
    if (u.width < 1 || u.width > limit || u.height < 1 || u.height > limit || u.id == 0 ||
        (u.id & kVideoIdBit) != 0 || texels > 0xFFFFFFFFu ||
        u.pixels == nullptr || u.len < 4 * texels)
      continue;
    auto it = std::ranges::find(extra_textures_, u.id, &RgbaTextureEntry::id);
    // The same id at the same size keeps its texture and receives just the changed rectangles. A
    // different size falls through and is made anew.
    if (it != extra_textures_.end() && it->width == u.width && it->height == u.height) {
      it->last_used = frame_counter_;
      // A null pointer counts as an empty list, whatever `dirty_count` says.
      const std::span<const helpers::PixelRect> dirty(u.dirty, u.dirty != nullptr ? u.dirty_count : 0);
      helpers::merge_rects(dirty, u.width, u.height, rect_scratch_);
      for (const helpers::PixelRect& r : rect_scratch_) {
        if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
        const auto x0 = static_cast<std::uint64_t>(r.x0), y0 = static_cast<std::uint64_t>(r.y0);
        const auto x1 = static_cast<std::uint64_t>(r.x1), y1 = static_cast<std::uint64_t>(r.y1);
        // Bytes up to the end of the rectangle's last row, which must lie within the supplied
        // data. For an image 100 wide and a rectangle ending at x1 = 10, y1 = 5, that is 4 * (4 *
        // 100 + 10) = 1640.
        if (4 * ((y1 - 1) * u.width + x1) > u.len) continue;
        const D3D11_BOX box{static_cast<UINT>(x0), static_cast<UINT>(y0), 0, static_cast<UINT>(x1),
                            static_cast<UINT>(y1), 1};
        // The source pointer starts at the rectangle's own first texel, while the row pitch stays
        // that of the full image. At width 100, a rectangle starting at (10, 5) begins 4 * (500 +
        // 10) = 2040 bytes in.
        context_->UpdateSubresource(it->texture.get(), 0, &box, u.pixels + 4 * (y0 * u.width + x0), 4 * u.width, 0);
        changed = true;
      }
      continue;
    }
    if (it != extra_textures_.end()) {
      *it = std::move(extra_textures_.back());
      extra_textures_.pop_back();
      changed = true;
    }
    auto made = create_rgba_texture(device_.get(), u.width, u.height, DXGI_FORMAT_R8G8B8A8_UNORM, u.pixels);
    // The entry of the old size is already gone by now, so after a failure `image_view` falls back
    // to the colour atlas for this id.
    if (!made) continue;  // the image stays absent
    extra_textures_.push_back({std::move(made->texture), std::move(made->view), frame_counter_, u.id, u.width, u.height});
    changed = true;
  }
  // Reported once at the end, and only if pixels or the set changed; refreshing `last_used` alone
  // keeps the cached backdrops valid.
  if (changed) textures_changed();
}

// Same order as the RGBA sync: drop, evict, then apply. Descriptions of kind 2 carry planes in
// memory and own their textures here; the others name a texture shared by handle.
void D3d11Backend::sync_external_textures(std::span<const textures::ExternalTextureDesc> descriptions,
                                          std::span<const std::uint32_t> live) {
  if (!device_) return;
  bool changed = false;
  std::vector<std::uint32_t> sorted;
  sorted.reserve(live.size());
  // The ids are masked before sorting because clearing bit 30 can change their order, and the
  // binary search needs the masked values sorted.
  for (const std::uint32_t id : live) sorted.push_back(id & kIdentityMask);
  std::ranges::sort(sorted);
  // Moves the last entry into slot `i`, so an index found earlier may name a different entry
  // afterwards and must be looked up again.
  const auto remove_at = [&](std::size_t i) {
    video_textures_[i].release();
    video_textures_[i] = std::move(video_textures_.back());
    video_textures_.pop_back();
    changed = true;
  };
  for (std::size_t i = 0; i < video_textures_.size();) {
    if (in_sorted(sorted, video_textures_[i].id & kIdentityMask)) {
      video_textures_[i++].last_used = frame_counter_;
    } else {
      remove_at(i);
    }
  }

  // NV12 takes one byte of luma per pixel plus half a byte of chroma: 1920 x 1080 is 3110400
  // bytes. Shared textures are left out of the total.
  const auto plane_bytes = [](const VideoTextureEntry& e) { return std::uint64_t{e.width} * e.height * 3 / 2; };
  std::uint64_t footprint = 0;
  for (const VideoTextureEntry& e : video_textures_)
    if (e.handle_type == VideoTextureEntry::kPlanes) footprint = saturating_add(footprint, plane_bytes(e));
  while (footprint > kTextureBudget) {
    // The list size stands for "none found yet". The strict comparison keeps the lowest index
    // among equally old entries, and entries opened from a handle are passed over.
    std::size_t oldest = video_textures_.size();
    for (std::size_t i = 0; i < video_textures_.size(); ++i)
      if (video_textures_[i].handle_type == VideoTextureEntry::kPlanes &&
          (oldest == video_textures_.size() || video_textures_[i].last_used < video_textures_[oldest].last_used))
        oldest = i;
    if (oldest == video_textures_.size()) break;
    const std::uint64_t bytes = plane_bytes(video_textures_[oldest]);
    footprint = footprint > bytes ? footprint - bytes : 0;
    remove_at(oldest);
  }

  // The video shader is created when the first description arrives and kept from then on. If that
  // fails, the removals made above still have to be reported before leaving.
  if (!descriptions.empty() && !video_ps_) {
    const auto blob = shader_bytecode(ShaderProgram::VideoPs);
    if (const HRESULT hr = device_->CreatePixelShader(blob.data(), blob.size(), nullptr, video_ps_.put()); hr < 0) {
      video_ps_.reset();
      if (changed) textures_changed();
      return;  // "CreatePixelShader hr=0x…": nothing can show a video frame
    }
  }

  const std::uint32_t limit = std::max(adapter_info_.max_texture_size, 2u);
  // Returns the list size when the id is absent. The callers use the index straight away, before
  // the list changes.
  const auto find = [&](std::uint32_t id) {
    for (std::size_t i = 0; i < video_textures_.size(); ++i)
      if (same_video_id(video_textures_[i].id, id)) return i;
    return video_textures_.size();
  };
  for (const textures::ExternalTextureDesc& d : descriptions) {
    if ((d.id & kVideoIdBit) == 0) continue;
    if (d.kind == 2) {
      const std::uint32_t w = d.width, h = d.height;
      // `y_pitch_or_nt_handle` and `uv_len_or_handle` change meaning with the kind: here they are
      // a pitch and a length, below a handle type and the handle. The pitches are widened to 64
      // bits so the length checks cannot wrap.
      const std::uint64_t y_pitch = d.y_pitch_or_nt_handle, uv_pitch = d.uv_pitch;
      // The last row needs just `w` bytes, not a full pitch. For 1920 x 1080 with pitch 2048, luma
      // needs 2048 * 1079 + 1920 = 2211712 bytes and chroma 2048 * 539 + 1920 = 1105792.
      if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || w > limit || h > limit || y_pitch < w || uv_pitch < w ||
          d.y_plane == 0 || d.uv_plane == 0 || d.y_len < y_pitch * (h - 1) + w ||
          d.uv_len_or_handle < uv_pitch * (h / 2 - 1) + w)
        continue;
      std::size_t i = find(d.id);
      if (i < video_textures_.size()) {
        VideoTextureEntry& e = video_textures_[i];
        if (e.handle_type == VideoTextureEntry::kPlanes && e.width == w && e.height == h) {
          e.last_used = frame_counter_;
          // The stored id is refreshed because the match ignores bit 30, which may differ from the
          // earlier one.
          e.id = d.id;
          // Pixels are copied only when the version differs, so a caller that rewrites the planes
          // in place must also change the version.
          if (e.version != d.version) {
            context_->UpdateSubresource(e.luma.get(), 0, nullptr, pointer_of(d.y_plane), d.y_pitch_or_nt_handle, 0);
            context_->UpdateSubresource(e.chroma.get(), 0, nullptr, pointer_of(d.uv_plane), d.uv_pitch, 0);
            e.version = d.version;
            changed = true;
          }
          continue;
        }
        // The entry has another size or came from a handle. It is removed before the new textures
        // are made, so a failure below leaves the id without a frame.
        remove_at(i);
      }
      auto luma = create_plane_texture(device_.get(), w, h, d.y_pitch_or_nt_handle, pointer_of(d.y_plane),
                                       DXGI_FORMAT_R8_UNORM);
      if (!luma) continue;
      auto chroma = create_plane_texture(device_.get(), w / 2, h / 2, d.uv_pitch, pointer_of(d.uv_plane),
                                         DXGI_FORMAT_R8G8_UNORM);
      if (!chroma) continue;  // the luma objects go with `luma`
      VideoTextureEntry e;
      e.kind = d.kind;
      e.word1 = d.y_plane;
      e.word2 = d.y_len;
      e.word3 = d.uv_plane;
      e.handle = 0;
      e.handle_type = VideoTextureEntry::kPlanes;
      e.luma = std::move(luma->texture);
      e.luma_view = std::move(luma->view);
      e.chroma = std::move(chroma->texture);
      e.chroma_view = std::move(chroma->view);
      e.version = d.version;
      e.last_used = frame_counter_;
      e.id = d.id;
      e.width = w;
      e.height = h;
      video_textures_.push_back(std::move(e));
      changed = true;
      continue;
    }

    const std::uint64_t handle = d.uv_len_or_handle;
    if (handle == 0) continue;
    // Only the low byte decides: 1 means an NT handle, anything else the older kind of shared
    // handle.
    const std::uint8_t type = (d.y_pitch_or_nt_handle & 0xFF) == 1 ? VideoTextureEntry::kNtHandle
                                                                   : VideoTextureEntry::kSharedHandle;
    std::size_t i = find(d.id);
    if (i < video_textures_.size()) {
      VideoTextureEntry& e = video_textures_[i];
      // The same handle and type mean the texture is already open, so nothing is reopened or
      // copied. A new version just marks a change, so that cached results showing the old frame
      // are discarded.
      if (e.handle_type != VideoTextureEntry::kPlanes && e.handle == handle && e.handle_type == type) {
        e.last_used = frame_counter_;
        e.kind = d.kind;
        e.word1 = d.y_plane;
        e.word2 = d.y_len;
        e.word3 = d.uv_plane;
        e.id = d.id;
        if (e.version != d.version) {
          e.version = d.version;
          changed = true;
        }
        continue;
      }
      remove_at(i);
    }
    VideoTextureEntry e;
    // Fills in the objects and the size; the fields below come from the description. If opening
    // fails, the id stays absent and the next call that describes it tries again.
    if (!open_shared_nv12(device_.get(), handle, type == VideoTextureEntry::kNtHandle, e)) continue;
    e.kind = d.kind;
    e.word1 = d.y_plane;
    e.word2 = d.y_len;
    e.word3 = d.uv_plane;
    e.handle = handle;
    e.handle_type = type;
    e.version = d.version;
    e.last_used = frame_counter_;
    e.id = d.id;
    video_textures_.push_back(std::move(e));
    changed = true;
  }
  if (changed) textures_changed();
}

// Writes the gradient rows into the top left corner of `white_texture_`, at most 256 x 256 texels.
// The width limit of 2^30 keeps the byte pitch 4 * width within 32 bits.
void D3d11Backend::upload_gradient_lut(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t rows) {
  if (width == 0 || width >= (1u << 30) || rows == 0 || !white_texture_.texture) return;
  const std::uint64_t w = std::min(width, kLutSize), r = std::min(rows, kLutSize);
  // The last row has to hold only the texels that are copied. With width 300 and 2 rows, (300 +
  // 256) * 4 = 2224 bytes are enough.
  if (pixels.size() < ((r - 1) * width + w) * 4) return;
  // Only the first 256 texels of a longer row reach the table.
  const D3D11_BOX box{0, 0, 0, static_cast<UINT>(w), static_cast<UINT>(r), 1};
  context_->UpdateSubresource(white_texture_.texture.get(), 0, &box, pixels.data(), 4 * width, 0);
}

// Id 0 and unknown ids both give the colour atlas. The pointer is borrowed from the entry, so it
// should not be kept across a sync that may release it.
ID3D11ShaderResourceView* D3d11Backend::image_view(std::uint32_t id) const {
  if (id != 0)
    for (const RgbaTextureEntry& e : extra_textures_)
      if (e.id == id) return e.view.get();
  return color_atlas_.view.get();
}

// Falls back to the atlas in the same cases as `image_view`, so the size matches the texture that
// gets bound. A 256 x 128 image gives 0.00390625 and 0.0078125.
std::array<float, 2> D3d11Backend::image_inv_size(std::uint32_t id) const {
  std::uint32_t w = color_atlas_size_, h = color_atlas_height_;
  if (id != 0) {
    for (const RgbaTextureEntry& e : extra_textures_) {
      if (e.id == id) {
        w = e.width;
        h = e.height;
        break;
      }
    }
  }
  return {1.0f / static_cast<float>(std::max(w, 1u)), 1.0f / static_cast<float>(std::max(h, 1u))};
}

// Returns null when the id is not registered. The pointer refers into the vector, so a later
// `sync_external_textures` can invalidate it.
const VideoTextureEntry* D3d11Backend::video_entry(std::uint32_t id) const {
  for (const VideoTextureEntry& e : video_textures_)
    if (same_video_id(e.id, id)) return &e;
  return nullptr;
}

}  // namespace welmo_hal::d3d11
