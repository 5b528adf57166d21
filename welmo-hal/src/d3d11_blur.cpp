// Backdrop blur: frames with glass primitives are drawn in groups. Beneath
// each group the target is copied, blurred with a dual-filter Kawase pyramid
// (levels at 1/2, 1/4, 1/8 size, passes scissored to the group's region) and
// bound as the group's backdrop; an unchanged backdrop is not blurred again.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "welmo-hal/d3d11.hpp"

#include "d3d11_resources.hpp"

namespace welmo_hal::d3d11 {
namespace {

using namespace oslayer::d3d11;
using backend::hresult_error;
using backend::KawaseParams;

// Tested on its own in the deep check below, and together with the two colours in is_unblurred.
constexpr std::uint32_t kMarkerBit = 0x100000;
// Compared with whole packed colours, so the top byte decides: 0x28FFFFFF is below the limit,
// 0x29000000 is not.
constexpr std::uint32_t kUnblurredColourLimit = 0x29000000u;
// Counted in texels of the level being written, so the same 4 spans 8 target pixels at level 1 and
// 32 at level 3.
constexpr std::int64_t kScissorMargin = 4;

bool is_backdrop(const DrawCmd& p) { return (p.flags & kBackdropBit) != 0; }
// Both colours must be below the limit; one at or above it sends a marked primitive down the
// blurred path.
bool is_unblurred(const DrawCmd& p) {
  return (p.flags & kMarkerBit) != 0 && p.colour < kUnblurredColourLimit && p.colour2 < kUnblurredColourLimit;
}

struct Box {
  float left, top, right, bottom;
};
// Intersection of bounds and clip. It is not normalised: where the two do not meet, left can
// exceed right or top exceed bottom.
Box clipped(const DrawCmd& p) {
  return {std::max(p.bounds[0], p.clip[0]), std::max(p.bounds[1], p.clip[1]), std::min(p.bounds[2], p.clip[2]),
          std::min(p.bounds[3], p.clip[3])};
}
bool overlaps(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Halves k times, rounding down, and never returns 0, since a texture needs at least one texel per
// side: 1921 wide gives 960 at level 1, and 5 wide gives 1 at level 3.
std::array<std::uint32_t, 2> level_size(std::uint32_t w, std::uint32_t h, int k) {
  return {std::max(w >> k, 1u), std::max(h >> k, 1u)};
}

// Constants for a pass that reads from this level, so w and h are the source size. One texel of
// the source is half a texel of the next smaller level: 1/960 is half of 1/480.
backend::KawaseParams kawase_params(int level, std::uint32_t w, std::uint32_t h, float b) {
  static constexpr std::uint32_t kFlags[4] = {1, 0, 2, 0};
  backend::KawaseParams p{};
  p.half_pixel[0] = 1.0f / static_cast<float>(w);
  p.half_pixel[1] = 1.0f / static_cast<float>(h);
  p.offset = level == 0 ? b : 1.5f * b;
  p.flags = kFlags[level];
  p.aniso_ratio = 1.0f;
  p.vibrancy_sat = level == 2 ? 1.08f : 1.0f;
  return p;
}

// Integer division truncates towards zero, so negatives are handled apart: floor_div(-5, 4) is
// -((5 + 3) / 4) = -2. ceil_div mirrors it, giving 2 for 5 and 4. Both expect a positive d.
std::int64_t floor_div(std::int64_t v, std::int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }
std::int64_t ceil_div(std::int64_t v, std::int64_t d) { return -floor_div(-v, d); }

}  // namespace

// Forgets the cached blur but keeps textures and buffers. An ordinal of -1 matches no group, so
// the next blurred group has to run its passes.
void BlurState::invalidate() {
  valid = 0;
  group_keys = {};
  level1_ordinal = -1;
}

// Also clears the cache state, because the keys describe pixels that go away with the textures.
// The constant buffers stay, as they do not depend on the format.
void BlurState::release_textures() {
  for (auto& v : level_view) v.reset();
  for (auto& t : level_target) t.reset();
  for (auto& t : level) t.reset();
  level0_view.reset();
  level0.reset();
  valid = 0;
  format = 0;
  group_keys = {};
  last_key = 0;
  level1_ordinal = -1;
}

void BlurState::release() {
  release_textures();
  for (auto& b : level_params) b.reset();
  strength = 0;
  level_sizes = {};
}

// Has to succeed before run_kawase, which uses all of these buffers and textures without checking
// them.
backend::BackendResult<> D3d11Backend::prepare_blur(BlurState& blur, std::uint32_t width, std::uint32_t height, float strength,
                                           DXGI_FORMAT format) {
  for (int k = 0; k < 4; ++k) {
    const auto size = level_size(width, height, k);
    // Strength is compared by bit pattern, so a NaN equals itself and does not force a rebuild on
    // every call.
    if (blur.level_params[k] && std::bit_cast<std::uint32_t>(blur.strength) == std::bit_cast<std::uint32_t>(strength) &&
        blur.level_sizes[k] == size)
      continue;
    const backend::KawaseParams params = kawase_params(k, size[0], size[1], strength);
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = sizeof params;
    // Immutable buffers cannot be updated, so a changed size or strength means a new buffer.
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    const D3D11_SUBRESOURCE_DATA data{&params, 0, 0};
    ComPtr<ID3D11Buffer> buffer;
    if (const HRESULT hr = device_->CreateBuffer(&desc, &data, buffer.put()); hr < 0 || !buffer)
      return std::unexpected(hresult_error("CreateBuffer", hr < 0 ? hr : oslayer::com::E_FAIL));
    blur.level_params[k] = std::move(buffer);
    blur.level_sizes[k] = size;
    // The cached blur was made with the old constants and must not be reused.
    blur.valid = 0;
  }
  // Stored after the loop, because every level compares against the old value; storing it at level
  // 0 would make levels 1 to 3 look current.
  blur.strength = strength;

  if (blur.level_target[0] && blur.format == static_cast<std::uint32_t>(format)) return {};
  blur.release_textures();
  // Drops whatever was created so far. Otherwise level_target[0] could survive a later failure and
  // make the early return above accept a partial pyramid. A success code with a null object is
  // reported as E_FAIL.
  const auto fail = [&](const char* call, HRESULT hr) {
    blur.release_textures();
    return std::unexpected(hresult_error(call, hr < 0 ? hr : oslayer::com::E_FAIL));
  };
  const D3D11_SHADER_RESOURCE_VIEW_DESC srv = sampled_texture_view_desc(format);
  for (int k = 0; k < 4; ++k) {
    const auto size = level_size(width, height, k);
    D3D11_TEXTURE2D_DESC desc = sampled_texture_desc(size[0], size[1], format);
    // Level 0 is only copied or resolved into and sampled; the smaller levels are also drawn to.
    if (k > 0) desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
    // The arrays start at level 1, so level k lives at index k - 1 and level 0 has its own
    // members.
    ComPtr<ID3D11Texture2D>& texture = k == 0 ? blur.level0 : blur.level[k - 1];
    ComPtr<ID3D11ShaderResourceView>& view = k == 0 ? blur.level0_view : blur.level_view[k - 1];
    if (const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, texture.put()); hr < 0 || !texture)
      return fail("CreateTexture2D(kawase)", hr);
    if (k > 0)
      if (const HRESULT hr = device_->CreateRenderTargetView(texture.get(), nullptr, blur.level_target[k - 1].put());
          hr < 0 || !blur.level_target[k - 1])
        return fail("CreateRTV(kawase)", hr);
    if (const HRESULT hr = device_->CreateShaderResourceView(texture.get(), &srv, view.put()); hr < 0 || !view)
      return fail("CreateSRV(kawase)", hr);
  }
  blur.format = static_cast<std::uint32_t>(format);
  blur.valid = 0;
  return {};
}

// Fills level 0 from the target. Pixels keep their position, so target coordinates also address
// level 0.
void D3d11Backend::copy_region(BlurState& blur, ID3D11Texture2D* target, const helpers::PixelRect& r) {
  D3D11_TEXTURE2D_DESC desc{};
  target->GetDesc(&desc);
  if (desc.SampleDesc.Count > 1) {
    // A multisampled target cannot be copied into the single-sampled level
    // 0; it is resolved, which has no region.
    context_->ResolveSubresource(blur.level0.get(), 0, target, 0, desc.Format);
    return;
  }
  // An empty or inverted region copies the whole texture, which needs level 0 to match the target
  // in size and have a compatible format.
  if (r.x0 < r.x1 && r.y0 < r.y1) {
    const D3D11_BOX box{static_cast<UINT>(r.x0), static_cast<UINT>(r.y0), 0, static_cast<UINT>(r.x1),
                        static_cast<UINT>(r.y1), 1};
    context_->CopySubresourceRegion(blur.level0.get(), 0, static_cast<UINT>(r.x0), static_cast<UINT>(r.y0), 0, target,
                                    0, &box);
  } else {
    context_->CopyResource(blur.level0.get(), target);
  }
}

// Copies the target into level 0, then goes down and back up, ending in level 1, and returns the
// number of draws. It leaves its own shaders, blend state, viewport and render target bound, so
// the caller must rebind the primitive pipeline.
std::uint32_t D3d11Backend::run_kawase(BlurState& blur, ID3D11Texture2D* target, std::uint32_t width,
                                       std::uint32_t height, float strength, bool five_passes,
                                       const helpers::PixelRect& region) {
  // The longer chain needs a target beyond 1280x720 in at least one direction; exactly 1280x720
  // stays at three passes.
  const bool five = five_passes && strength > 1.25f && (height > 720 || width > 1280);
  copy_region(blur, target, region);
  context_->OMSetBlendState(blend_opaque_.get(), nullptr, 0xFFFFFFFFu);
  context_->RSSetState(raster_scissor_.get());
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->VSSetShader(fullscreen_vs_.get(), nullptr, 0);
  ID3D11SamplerState* samplers[1] = {linear_sampler_.get()};
  context_->PSSetSamplers(0, 1, samplers);

  // Maps the region to level k, rounding outwards before adding the margin. For x from 101 to 203
  // at level 2, left is 25 - 4 = 21 and right is 51 + 4 = 55. Clamping right to at least left
  // keeps the rectangle valid when the region lies outside the level.
  const auto scissor = [&](int k) {
    const auto size = level_size(width, height, k);
    const std::int64_t d = std::int64_t{1} << k;
    const std::int64_t w = size[0], h = size[1];
    const std::int64_t left = std::clamp<std::int64_t>(floor_div(region.x0, d) - kScissorMargin, 0, w);
    const std::int64_t top = std::clamp<std::int64_t>(floor_div(region.y0, d) - kScissorMargin, 0, h);
    const std::int64_t right = std::clamp<std::int64_t>(ceil_div(region.x1, d) + kScissorMargin, left, w);
    const std::int64_t bottom = std::clamp<std::int64_t>(ceil_div(region.y1, d) + kScissorMargin, top, h);
    return D3D11_RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                      static_cast<LONG>(bottom)};
  };
  // In every call params equals from, because the constants belong to the level being read.
  const auto pass = [&](int from, int to, int params) {
    ID3D11ShaderResourceView* none[4] = {};
    // A texture cannot be read and rendered to at once. Slot 3 may still hold level 1 as the
    // backdrop of an earlier group, so it is cleared before level 1 becomes the target.
    context_->PSSetShaderResources(0, 4, none);
    ID3D11RenderTargetView* rt[1] = {blur.level_target[to - 1].get()};
    context_->OMSetRenderTargets(1, rt, nullptr);
    const auto size = level_size(width, height, to);
    const D3D11_VIEWPORT vp{0, 0, static_cast<float>(size[0]), static_cast<float>(size[1]), 0, 1};
    context_->RSSetViewports(1, &vp);
    const D3D11_RECT rect = scissor(to);
    context_->RSSetScissorRects(1, &rect);
    ID3D11Buffer* cb[1] = {blur.level_params[params].get()};
    context_->PSSetConstantBuffers(0, 1, cb);
    // Bound after the target switch: in pass(1, 2) level 1 was the render target until then, and
    // D3D11 would bind null for a view of a resource still set for output.
    ID3D11ShaderResourceView* src[1] = {from == 0 ? blur.level0_view.get() : blur.level_view[from - 1].get()};
    context_->PSSetShaderResources(0, 1, src);
    // One triangle covers the viewport, which spans the whole level; only the scissor limits the
    // work to the region.
    context_->Draw(3, 0);
    context_->PSSetShaderResources(0, 1, none);
  };
  context_->PSSetShader(kawase_down_ps_.get(), nullptr, 0);
  pass(0, 1, 0);
  pass(1, 2, 1);
  if (five) {
    pass(2, 3, 2);
    context_->PSSetShader(kawase_up_ps_.get(), nullptr, 0);
    pass(3, 2, 3);
    pass(2, 1, 2);
    return 5;
  }
  context_->PSSetShader(kawase_up_ps_.get(), nullptr, 0);
  pass(2, 1, 2);
  return 3;
}

// Walks the primitives in order with c as the first one not yet drawn. Each round draws the plain
// ones up to the next backdrop primitive g, prepares a backdrop from what the target then holds,
// and draws the group. The first split_meshes meshes go in at split_prims, the rest after all
// primitives.
backend::BackendResult<D3d11Backend::WalkStats> D3d11Backend::draw_with_backdrops(
    ID3D11Texture2D* target, ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height,
    BlurState& blur, const backend::FrameInput& frame, const backend::MeshLayer* meshes, float strength) {
  const std::span<const DrawCmd> prims = primitives_scratch_;
  const std::size_t n = prims.size();
  const std::size_t mesh_count = meshes != nullptr ? meshes->record_count() : 0;
  const std::size_t split_meshes =
      meshes != nullptr ? static_cast<std::size_t>(std::min<std::uint64_t>(mesh_count, meshes->split_meshes)) : 0;
  const std::size_t split_prims =
      meshes != nullptr ? static_cast<std::size_t>(std::min<std::uint64_t>(n, meshes->split_primitives)) : n;

  WalkStats stats;
  // True while the primitive pipeline is set on the context; mesh drawing clears it and the next
  // draw binds again.
  bool bound = false;
  // With no meshes to insert, the split counts as done and split_prims has no effect.
  bool split_done = split_meshes == 0;
  std::size_t ordinal = 0;
  std::size_t c = 0;

  const auto draw = [&](std::size_t x, std::size_t y) {
    if (!bound) {
      bind_primitive_pipeline(view, width, height, nullptr, nullptr);
      bound = true;
    }
    update_frame_uniforms(width, height, static_cast<std::uint32_t>(x));
    const auto [d, s] = draw_primitive_range(x, y, width, height);
    stats.draws += d;
    stats.switches += s;
  };
  const auto split_meshes_now = [&]() -> backend::BackendResult<> {
    split_done = true;
    bound = false;
    return draw_meshes(view, width, height, *meshes, 0, split_meshes);
  };
  const auto next_backdrop = [&](std::size_t from) {
    while (from < n && !is_backdrop(prims[from])) ++from;
    return from;
  };

  while (c < n) {
    const std::size_t g = next_backdrop(c);
    // No backdrop is left. If the split is still ahead, draw up to it, insert the meshes and go
    // round again for the rest.
    if (g == n) {
      if (!split_done && c < split_prims) {
        draw(c, split_prims);
        if (auto r = split_meshes_now(); !r) return std::unexpected(r.error());
        c = split_prims;
        continue;
      }
      if (!split_done)
        if (auto r = split_meshes_now(); !r) return std::unexpected(r.error());
      draw(c, n);
      break;
    }
    // With c = 0, split_prims = 5 and g = 8 this draws 0 to 5, then the meshes, then 5 to 8, so
    // the backdrop at 8 includes both.
    std::size_t f = c;
    if (!split_done && c <= split_prims && split_prims < g) {
      if (c < split_prims) draw(c, split_prims);
      if (auto r = split_meshes_now(); !r) return std::unexpected(r.error());
      f = split_prims;
    }
    if (f < g) draw(f, g);
    // Catches a split exactly at g, and one passed over inside the range drawn for the previous
    // group.
    if (!split_done && split_prims <= g)
      if (auto r = split_meshes_now(); !r) return std::unexpected(r.error());
    // Only blurred groups raise ordinal. Once the limit is reached, everything from g on is drawn
    // as one range with no further copy or blur, and stats.limit records it.
    if (ordinal >= BlurState::kMaxGroups) {
      if (!bound) {
        bind_primitive_pipeline(view, width, height, blur.level_view[0].get(), blur.level0_view.get());
        bound = true;
      }
      update_frame_uniforms(width, height, static_cast<std::uint32_t>(g));
      const auto [d, s] = draw_primitive_range(g, n, width, height);
      stats.draws += d;
      stats.switches += s;
      stats.limit = 1;
      break;
    }

    // The group: backdrop primitives of one kind whose clipped boxes do not
    // overlap one another, so that one blur serves them all.
    const bool unblurred = is_unblurred(prims[g]);
    std::size_t e = g + 1;
    for (; e < n; ++e) {
      if (!is_backdrop(prims[e]) || is_unblurred(prims[e]) != unblurred) break;
      const Box box = clipped(prims[e]);
      bool clear = true;
      // Tested against all members so far, not just the last: a member drawn over another would
      // need a backdrop that already shows the lower one.
      for (std::size_t m = g; m < e && clear; ++m) clear = !overlaps(clipped(prims[m]), box);
      if (!clear) break;
    }
    const std::span<const DrawCmd> members = prims.subspan(g, e - g);
    const bool any_marker = std::ranges::any_of(members, [](const DrawCmd& p) { return (p.flags & kMarkerBit) != 0; });
    // Union of the unclipped bounds, used only to recognise the same group in the cache check.
    std::array<float, 4> bounds{members[0].bounds[0], members[0].bounds[1], members[0].bounds[2],
                                members[0].bounds[3]};
    for (const DrawCmd& p : members) {
      bounds[0] = std::min(bounds[0], p.bounds[0]);
      bounds[1] = std::min(bounds[1], p.bounds[1]);
      bounds[2] = std::max(bounds[2], p.bounds[2]);
      bounds[3] = std::max(bounds[3], p.bounds[3]);
    }
    const helpers::PixelRect region = helpers::backdrop_region(members, strength, width, height);

    ID3D11ShaderResourceView* backdrop = blur.level0_view.get();
    bool blurred = false;
    if (unblurred) {
      copy_region(blur, target, region);
    } else {
      const bool deep = strength > 1.35f && any_marker;
      const std::uint64_t key =
          helpers::hash_region(prims.first(g), region, frame.clear_color, pointer_pos_[0], pointer_pos_[1], time_secs_);
      // Level 1 holds one group's blur: a matching key is a hit only for
      // the group whose blur is still there.
      const bool hit = blur.valid != 0 && blur.level1_ordinal == static_cast<int>(ordinal) &&
                       key == blur.group_keys[ordinal] &&
                       std::memcmp(bounds.data(), blur.group_bounds[ordinal].data(), sizeof bounds) == 0 &&
                       (ordinal != 0 || (std::bit_cast<std::uint32_t>(strength) ==
                                             std::bit_cast<std::uint32_t>(blur.strength) &&
                                         (deep ? 1 : 0) == blur.deep));
      if (hit) {
        ++stats.hits;
        // A hit skips the copy in run_kawase, so level 0, which is bound at slot 10 as well, is
        // refreshed here for groups with a marker.
        if (any_marker) copy_region(blur, target, region);
      } else {
        const std::uint32_t passes = run_kawase(blur, target, width, height, strength, deep, region);
        stats.passes += passes;
        stats.draws += passes;
        blurred = true;
        blur.group_keys[ordinal] = key;
        blur.group_bounds[ordinal] = bounds;
        blur.level1_ordinal = static_cast<int>(ordinal);
        if (ordinal == 0) {
          blur.valid = 1;
          blur.last_key = key;
          blur.deep = deep ? 1 : 0;
        }
      }
      backdrop = blur.level_view[0].get();
      ++ordinal;
    }

    update_frame_uniforms(width, height, static_cast<std::uint32_t>(g));
    // Without Kawase passes the pipeline is still intact and swapping the two backdrop slots is
    // enough. After them, or after meshes, everything is bound again.
    if (!blurred && bound) {
      ID3D11ShaderResourceView* b3[1] = {backdrop};
      context_->PSSetShaderResources(3, 1, b3);
      ID3D11ShaderResourceView* b10[1] = {blur.level0_view.get()};
      context_->PSSetShaderResources(10, 1, b10);
    } else {
      bind_primitive_pipeline(view, width, height, backdrop, blur.level0_view.get());
    }
    // The plain primitives after the group join its draw range, so the next round starts directly
    // at a backdrop primitive or at the end.
    const std::size_t next = next_backdrop(e);
    const auto [d, s] = draw_primitive_range(g, next, width, height);
    stats.draws += d;
    stats.switches += s;
    bound = true;
    c = next;
  }

  // Releases the backdrop slots 3 and 10 among others, so no blur level stays bound as an input
  // after the walk.
  ID3D11ShaderResourceView* none[8] = {};
  context_->PSSetShaderResources(0, 8, none);
  context_->PSSetShaderResources(10, 1, none);
  if (meshes != nullptr)
    if (auto r = draw_meshes(view, width, height, *meshes, split_done ? split_meshes : 0, mesh_count); !r)
      return std::unexpected(r.error());
  return stats;
}

}  // namespace welmo_hal::d3d11
