// The per-frame work of the Direct3D 11 renderer: presenting, the frame
// paths of the main window and of secondary viewports, and the submission of
// a display list as instanced quads.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "oslayer/d3d11/texel.hpp"
#include "welmo-hal/d3d11.hpp"

#include "d3d11_resources.hpp"

namespace welmo_hal::backend {

// The product is formed in 128 bits because a 64-bit one could wrap: a count of 2^62 + 1 with a
// stride of 4 would wrap to 4 and pass for a tiny buffer. Zero bytes and anything above 0xFFFFFFFF
// give E_INVALIDARG, so the cast below never loses bits.
BackendResult<std::uint32_t> buffer_byte_width(std::uint64_t count, std::uint32_t stride) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * stride;
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return std::unexpected(hresult_error("CreateBuffer", oslayer::com::E_INVALIDARG));
  return static_cast<std::uint32_t>(bytes);
}

}  // namespace welmo_hal::backend

namespace welmo_hal::d3d11 {
namespace {

using namespace oslayer::d3d11;
using backend::hresult_error;
using backend::kPrimitiveStride;

// Floor for the instance buffer, so that short lists that grow a little do not recreate it.
constexpr std::uint32_t kMinPrimitiveCapacity = 8192;
// Bounds the wait for the main window's latency handle, so a handle that is never signalled delays
// a frame by 100 ms instead of hanging the caller.
constexpr DWORD kLatencyTimeoutMs = 100;
// How long a frame may wait for the producer of a shared video texture before the run that samples
// it is left out of the frame.
constexpr DWORD kKeyedMutexTimeoutMs = 16;
constexpr std::uint32_t kSubpixelBit = 0x10000;
// Primitives with a bit of this mask set stay on the general shader. The low four bits are clear
// here because they hold the primitive kind, which lets classify() test kind and effects in one
// comparison.
constexpr std::uint32_t kGeneralEffects = 0xFFE47B80u;
constexpr std::uint32_t kGlyphEffects = 0x60020u;

backend::BackendError map_error(HRESULT hr) { return hresult_error("D3D11/DXGI", hr); }

// The sRGB-to-linear transfer function of each byte value.
const std::array<float, 256>& srgb_to_linear() {
  // Built once, on first use. Bytes 0 to 10 fall on the linear segment (10 / 255 is 0.0392), and
  // the rest take the power curve: byte 128 becomes about 0.216.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

// Turns a linear channel into a byte. NaN becomes 0 and values outside 0..1 are clamped, so HDR
// highlights above 1 saturate. The transfer curve applies only to colour: 0.5 is encoded as about
// 0.735, while an alpha of 0.5 stays 0.5.
std::uint8_t encode_srgb8(float v, bool colour) {
  float x = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  if (colour) x = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
  return oslayer::d3d11::texel::float_to_unorm8(x);
}

// Folds time into one period so the shader gets a bounded, non-negative number: 700 becomes about
// 71.68 and -1 becomes about 627.32. Infinities and NaN become 0, since fmod would turn them into
// NaN.
float wrapped_time(float t) {
  if (!std::isfinite(t)) return 0.0f;
  float w = std::fmod(t, 628.31854f);
  if (w < 0) w += 628.31854f;
  return w;
}

// Compares bytes rather than values: a NaN field equals itself and does not force an upload on
// each call, while 0 and -0 count as different.
bool same_bits(const backend::FrameUniforms& a, const backend::FrameUniforms& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The test-only present: whether the window is still hidden.
backend::BackendResult<bool> test_present(IDXGISwapChain2* swap_chain) {
  // DXGI_PRESENT_TEST shows nothing and only reports status. Occlusion is a success code, so it
  // must be compared by value after the failure check.
  const DXGI_PRESENT_PARAMETERS none{};
  const HRESULT hr = swap_chain->Present1(0, DXGI_PRESENT_TEST, &none);
  if (hr < 0) return std::unexpected(map_error(hr));
  return hr == DXGI_STATUS_OCCLUDED;
}

// Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
DXGI_RGBA rgba_of(std::uint32_t c) {
  return {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

}  // namespace

// --- presenting ---------------------------------------------------------

backend::BackendResult<> present1(IDXGISwapChain2* swap_chain, std::uint8_t tearing_supported, std::uint32_t sync,
                         std::uint32_t width, std::uint32_t height, std::uint8_t& first_present_done,
                         std::uint8_t& occluded, std::span<const helpers::PixelRect> rects, std::vector<RECT>& scratch) {
  if (swap_chain == nullptr) return {};
  scratch.clear();
  // Dirty rectangles describe a change from an earlier frame, so they are left out until one full
  // present has gone through. Creation, resizing and the end of occlusion all go back to that
  // state.
  if (first_present_done != 0) {
    const auto w = static_cast<LONG>(std::min<std::uint32_t>(width, 0x7FFFFFFF));
    const auto h = static_cast<LONG>(std::min<std::uint32_t>(height, 0x7FFFFFFF));
    for (const helpers::PixelRect& r : rects) {
      RECT c;
      c.left = std::clamp<LONG>(r.x0, 0, w);
      c.top = std::clamp<LONG>(r.y0, 0, h);
      // Using the clamped left edge as the lower bound makes inverted or off-screen rectangles
      // empty. With a width of 800, -20..50 becomes 0..50, while 900..950 becomes 800..800 and is
      // dropped.
      c.right = std::clamp<LONG>(r.x1, c.left, w);
      c.bottom = std::clamp<LONG>(r.y1, c.top, h);
      if (c.right > c.left && c.bottom > c.top) scratch.push_back(c);
    }
  }
  DXGI_PRESENT_PARAMETERS params{};
  // A count of zero means the whole frame changed. This also happens when every supplied rectangle
  // was dropped above, so the present then covers more than was asked, never less.
  params.DirtyRectsCount = static_cast<UINT>(scratch.size());
  params.pDirtyRects = scratch.empty() ? nullptr : scratch.data();
  // DXGI accepts the tearing flag only with a sync interval of 0.
  const UINT flags = sync == 0 && tearing_supported != 0 ? DXGI_PRESENT_ALLOW_TEARING : 0;
  HRESULT hr = swap_chain->Present1(sync, flags, &params);
  // The tearing flag or the rectangles may be what DXGI refused, so the present is tried once more
  // without either. If neither was in use, a retry would repeat the same call, and the error is
  // returned instead.
  if (hr == DXGI_ERROR_INVALID_CALL && (flags != 0 || !scratch.empty())) {
    const DXGI_PRESENT_PARAMETERS plain{};
    hr = swap_chain->Present1(sync, 0, &plain);
  }
  if (hr < 0) return std::unexpected(map_error(hr));
  first_present_done = 1;
  // An occluded present still succeeds. Recording it makes the next frame probe visibility before
  // it spends work on drawing.
  occluded = hr == DXGI_STATUS_OCCLUDED ? 1 : 0;
  return {};
}

backend::BackendResult<> D3d11Backend::present(std::span<const helpers::PixelRect> damage) {
  if (auto done = present1(swap_chain2_.get(), tearing_supported_, present_sync_, width_, height_,
                           first_present_done_, occluded_, damage, present_scratch_);
      !done)
    return done;
  if (!swap_chain_) return {};
  DXGI_FRAME_STATISTICS stats{};
  // Statistics are optional: a failed query leaves the counters alone and does not fail the
  // present.
  if (swap_chain_->GetFrameStatistics(&stats) >= 0 && stats.PresentRefreshCount != 0) {
    // The first reading only sets the baseline. After that, the refreshes between two readings are
    // counted: going from 100 to 103 adds 2. The sum is formed in 64 bits and capped, so the
    // counter sticks at its maximum rather than wrapping.
    if (last_present_count_ != 0 && stats.PresentRefreshCount > last_present_count_ + 1) {
      const std::uint64_t sum =
          std::uint64_t{frame_stats_.missed_presents} + (stats.PresentRefreshCount - last_present_count_ - 1);
      frame_stats_.missed_presents = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
    }
    last_present_count_ = stats.PresentRefreshCount;
  }
  return {};
}

// Decides whether a frame is worth drawing. The test present runs only if the last real present
// reported occlusion, so a visible window pays nothing. Once the window is visible again,
// first_present_done_ is cleared so that the next present covers the whole window and not just the
// damage.
backend::BackendResult<D3d11Backend::Probe> D3d11Backend::occlusion_probe() {
  if (!swap_chain2_ || occluded_ == 0) return Probe::Draw;
  auto hidden = test_present(swap_chain2_.get());
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  if (*hidden) return Probe::Occluded;
  occluded_ = 0;
  first_present_done_ = 0;
  return Probe::Draw;
}

// Called before drawing so the frame starts when the swap chain is ready for it. With
// latency_handle_taken_ set, the handle is only polled. The result is ignored: after a timeout the
// frame is drawn anyway.
void D3d11Backend::latency_wait() {
  if (latency_handle_)
    static_cast<void>(
        oslayer::kernel::WaitForSingleObjectEx(*latency_handle_, latency_handle_taken_ ? 0 : kLatencyTimeoutMs, 0));
}

// --- viewports ------------------------------------------------------------

void ViewportSwapChain::release() {
  blur.release();
  cpu_upload.release();
  cpu_upload.half_scratch = {};
  render_target_view.reset();
  back_buffer.reset();
  swap_chain2.reset();
  swap_chain.reset();
  if (waitable) {
    oslayer::kernel::CloseHandle(*waitable);
    waitable.reset();
  }
}

// Returns null for an unknown id. The pointer goes into viewports_ itself, so look the viewport up
// again after adding or removing one.
ViewportSwapChain* D3d11Backend::viewport(std::uint64_t id) {
  for (ViewportSwapChain& v : viewports_)
    if (v.id == id) return &v;
  return nullptr;
}

const ViewportSwapChain* D3d11Backend::find_viewport(std::uint64_t id) const {
  for (const ViewportSwapChain& v : viewports_)
    if (v.id == id) return &v;
  return nullptr;
}

namespace {
backend::BackendError unknown_viewport(std::uint64_t id) {
  return backend::BackendError::init_failed(fmt::format("Unknown secondary viewport {}", id));
}
}  // namespace

backend::BackendResult<> D3d11Backend::create_viewport(std::uint64_t id, backend::SurfaceHandle surface, std::uint32_t width,
                                              std::uint32_t height) {
  if (surface.kind != backend::SurfaceHandle::kWindow || surface.window == 0)
    return std::unexpected(backend::BackendError::no_native_backend());
  if (!factory_) return std::unexpected(backend::BackendError::init_failed("IDXGIFactory2 unavailable for secondary swapchain"));
  // Any viewport with the same id goes first, which keeps ids unique for viewport(). If a later
  // step fails, the id stays unknown, and the old viewport does not come back.
  remove_viewport(viewports_, id);
  auto* window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(surface.window));
  // Keeps DXGI from handling Alt+Enter for this window. A failure here costs only that setting, so
  // it is ignored.
  static_cast<void>(factory_->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER));
  ViewportSwapChain v;
  v.id = id;
  v.window = window;
  // A zero size, as a minimised window can report, is raised to one pixel so that the buffers
  // always have an extent.
  v.width = std::max(width, 1u);
  v.height = std::max(height, 1u);
  auto parts = create_swap_chain(factory_.get(), device_.get(), window, v.width, v.height);
  if (!parts) return std::unexpected(std::move(parts.error()));
  v.swap_chain = std::move(parts->swap_chain);
  v.swap_chain2 = std::move(parts->swap_chain2);
  v.waitable = parts->waitable;
  v.flags = parts->flags;
  v.tearing_supported = parts->tearing_supported;
  HRESULT hr = v.swap_chain->GetBuffer(0, ID3D11Texture2D::kIid, v.back_buffer.put_void());
  if (hr >= 0 && v.back_buffer) hr = device_->CreateRenderTargetView(v.back_buffer.get(), nullptr, v.render_target_view.put());
  if (hr < 0 || !v.back_buffer || !v.render_target_view) {
    // Ownership has not yet passed to viewports_, so the half-built viewport is released here,
    // including its waitable handle.
    v.release();
    return std::unexpected(map_error(hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  viewports_.push_back(std::move(v));
  return {};
}

// Does nothing for an unknown id or an unchanged size, and reports success in both cases. Drawing
// to an unknown id is an error instead.
backend::BackendResult<> D3d11Backend::resize_viewport(std::uint64_t id, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  ViewportSwapChain* v = viewport(id);
  if (v == nullptr || (v->width == width && v->height == height)) return {};
  // ResizeBuffers fails while anything still refers to the old back buffer. The pipeline bindings
  // therefore go first, and then the blur textures, the upload state, the view and the buffer
  // reference.
  unbind_all();
  context_->Flush();
  v->blur.release_textures();
  v->cpu_upload.release();
  v->render_target_view.reset();
  v->back_buffer.reset();
  v->occluded = 0;
  v->first_present_done = 0;
  // A count of 0 keeps the existing number of buffers. The flags must be those the swap chain was
  // created with, because DXGI does not allow some of them to change on a resize.
  HRESULT hr = v->swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_B8G8R8A8_UNORM, v->flags);
  if (hr >= 0) hr = v->swap_chain->GetBuffer(0, ID3D11Texture2D::kIid, v->back_buffer.put_void());
  if (hr >= 0 && v->back_buffer)
    hr = device_->CreateRenderTargetView(v->back_buffer.get(), nullptr, v->render_target_view.put());
  if (hr < 0 || !v->back_buffer || !v->render_target_view) {
    // A failed resize leaves the viewport without a view, which render_viewport_impl() reports as
    // a lost device. The new size is recorded only on success, so asking for it again makes
    // another attempt.
    v->render_target_view.reset();
    v->back_buffer.reset();
    return std::unexpected(map_error(hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  v->width = width;
  v->height = height;
  return {};
}

// Draws and presents one secondary window. It shares the atlases, the instance buffer and
// frame_stats_ with the main window, so the statistics describe whichever window was drawn last.
// Unlike render_main(), it has no test for an unchanged frame and draws whenever the window is
// visible.
backend::BackendResult<> D3d11Backend::render_viewport_impl(std::uint64_t id, const backend::FrameInput& frame, const backend::MeshLayer* meshes) {
  ViewportSwapChain* v = viewport(id);
  if (v == nullptr) return std::unexpected(unknown_viewport(id));
  if (v->swap_chain2 && v->occluded != 0) {
    auto hidden = test_present(v->swap_chain2.get());
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    if (*hidden) return {};
    v->occluded = 0;
    v->first_present_done = 0;
  }
  // The GPU frame overwrites what the last CPU frame left in the back buffer, so the next CPU
  // upload cannot rely on its damage rectangles alone.
  v->cpu_upload.needs_full_upload = 1;
  if (v->background_set == 0 || v->background != frame.clear_color) {
    v->background_set = 1;
    v->background = frame.clear_color;
    if (v->swap_chain2) {
      const DXGI_RGBA c = rgba_of(frame.clear_color);
      static_cast<void>(v->swap_chain2->SetBackgroundColor(&c));
    }
  }
  if (!v->render_target_view) return std::unexpected(backend::BackendError::device_lost());
  if (auto drawn = draw_frame(v->back_buffer.get(), v->render_target_view.get(), v->width, v->height, v->blur, frame,
                              meshes);
      !drawn)
    return drawn;
  // Polls with a zero timeout, so a slow secondary window does not hold up the thread that also
  // draws the others.
  if (v->waitable) static_cast<void>(oslayer::kernel::WaitForSingleObjectEx(*v->waitable, 0, 0));
  return present1(v->swap_chain2.get(), v->tearing_supported, present_sync_, v->width, v->height,
                  v->first_present_done, v->occluded, frame.damage, present_scratch_);
}

// A null mesh pointer is how the layers below are told that there are no meshes, so a layer in
// mode kNone is turned into one here.
backend::BackendResult<> D3d11Backend::render_viewport(std::uint64_t id, const backend::FrameInput& frame, const backend::MeshLayer& meshes) {
  return render_viewport_impl(id, frame, meshes.mode == backend::MeshLayer::kNone ? nullptr : &meshes);
}

backend::BackendResult<> D3d11Backend::render_viewport_no_meshes(std::uint64_t id, const backend::FrameInput& frame, const backend::MeshLayer&) {
  return render_viewport_impl(id, frame, nullptr);
}

backend::BackendResult<> D3d11Backend::present_viewport_cpu_frame(std::uint64_t id, std::span<const std::uint32_t> pixels,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::span<const helpers::PixelRect> damage) {
  ViewportSwapChain* v = viewport(id);
  if (v == nullptr) return std::unexpected(unknown_viewport(id));
  const cpu_upload::UploadTarget target{v->back_buffer.get(), v->width, v->height, DXGI_FORMAT_B8G8R8A8_UNORM};
  if (auto up = cpu_upload::upload_cpu_frame(device_.get(), context_.get(), rect_scratch_, v->cpu_upload, target, pixels, width,
                                 height, damage, static_cast<bool>(v->swap_chain2));
      !up)
    return up;
  // The damage has already limited the upload. The present gets no rectangles and so covers the
  // whole window.
  return present1(v->swap_chain2.get(), v->tearing_supported, present_sync_, v->width, v->height,
                  v->first_present_done, v->occluded, {}, present_scratch_);
}

// --- main window frame paths ---------------------------------------------

void D3d11Backend::collect_gpu_timing() {
  if (!query_pending_ || !query_disjoint_ || !query_begin_ || !query_end_) return;
  D3D11_QUERY_DATA_TIMESTAMP_DISJOINT disjoint{};
  if (context_->GetData(query_disjoint_.get(), &disjoint, sizeof disjoint, D3D11_ASYNC_GETDATA_DONOTFLUSH) !=
          oslayer::com::S_OK ||
      disjoint.Disjoint != 0 || disjoint.Frequency == 0)
    return;
  std::uint64_t begin = 0, end = 0;
  if (context_->GetData(query_begin_.get(), &begin, 8, D3D11_ASYNC_GETDATA_DONOTFLUSH) != oslayer::com::S_OK ||
      context_->GetData(query_end_.get(), &end, 8, D3D11_ASYNC_GETDATA_DONOTFLUSH) != oslayer::com::S_OK)
    return;
  // An end that is not after the beginning counts as zero time. The product needs 128 bits before
  // the division: 25,000 ticks at 10,000,000 per second give 2,500,000 ns.
  const unsigned __int128 ticks = end > begin ? end - begin : 0;
  frame_stats_.gpu_time_ns = static_cast<std::uint64_t>(ticks * 1000000000u / disjoint.Frequency);
  query_pending_ = false;
}

// Draws the main window into the back buffer without presenting it. Callers present afterwards,
// and some read the pixels back in between.
backend::BackendResult<> D3d11Backend::render_main(const backend::FrameInput& frame, const backend::MeshLayer* meshes) {
  collect_gpu_timing();
  ++frame_counter_;
  const std::uint64_t h = helpers::hash_draw_list(frame.commands);
  const std::uint32_t time_bits = std::bit_cast<std::uint32_t>(time_secs_);
  // The frame is skipped only when nothing that feeds it has changed: no damage, no meshes, no new
  // atlas pixels, and the same draw list, clear colour, pointer and time. Pointer and time are
  // compared as bits, so a NaN equals itself. An animated time value therefore forces a redraw.
  if (last_frame_valid_ != 0 && frame.damage.empty() && meshes == nullptr && frame.glyph.dirty.empty() &&
      (frame.color.pixels.data() == nullptr || frame.color.dirty.empty()) && h == last_hash_ &&
      frame.clear_color == last_clear_color_ &&
      std::bit_cast<std::uint64_t>(pointer_pos_) == std::bit_cast<std::uint64_t>(last_pointer_) &&
      time_bits == last_time_bits_) {
    frame_stats_.draw_calls = 0;
    frame_stats_.blur_passes = 0;
    frame_stats_.pipeline_switches = 0;
    return {};
  }
  cpu_upload_.needs_full_upload = 1;
  if (background_set_ == 0 || background_ != frame.clear_color) {
    if (swap_chain2_) {
      const DXGI_RGBA c = rgba_of(frame.clear_color);
      static_cast<void>(swap_chain2_->SetBackgroundColor(&c));
    }
    background_set_ = 1;
    background_ = frame.clear_color;
  }
  // The wait comes after the skip test, so an unchanged frame never pays for it.
  latency_wait();
  // Only frames with meshes go through the multisampled texture. Others draw straight into the
  // back buffer and need no resolve.
  const bool msaa = sample_count_ >= 2 && msaa_view_ && meshes != nullptr;
  ID3D11Texture2D* target = msaa ? msaa_texture_.get() : back_buffer_.get();
  ID3D11RenderTargetView* view = msaa ? msaa_view_.get() : render_target_view_.get();
  if (auto drawn = draw_frame(target, view, width_, height_, blur_, frame, meshes); !drawn) return drawn;
  // Must run before any present or read-back, since both use the back buffer and it does not hold
  // this frame until the resolve.
  if (msaa) context_->ResolveSubresource(back_buffer_.get(), 0, msaa_texture_.get(), 0, back_buffer_format_);
  // A frame whose uploads were lost must be drawn again, not skipped.
  last_frame_valid_ = frame_upload_failed_ ? 0 : 1;
  last_hash_ = h;
  last_pointer_ = pointer_pos_;
  last_clear_color_ = frame.clear_color;
  last_time_bits_ = time_bits;
  return {};
}

// Copies the back buffer to CPU memory as tightly packed rows of four bytes per pixel. The staging
// texture is kept between calls. Only its format is compared here, so it is taken to match width_
// and height_.
backend::BackendResult<backend::ReadBack> D3d11Backend::read_back_target() {
  if (staging_texture_ && staging_format_ != back_buffer_format_) staging_texture_.reset();
  if (!staging_texture_) {
    const D3D11_TEXTURE2D_DESC desc =
        texture_desc(width_, height_, back_buffer_format_, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
    if (const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, staging_texture_.put());
        hr < 0 || !staging_texture_) {
      staging_texture_.reset();
      return std::unexpected(map_error(hr < 0 ? hr : oslayer::com::E_FAIL));
    }
    staging_format_ = back_buffer_format_;
  }
  const unsigned __int128 bytes = static_cast<unsigned __int128>(std::uint64_t{width_} * height_) * 4;
  if (bytes > static_cast<unsigned __int128>(SIZE_MAX))
    return std::unexpected(backend::BackendError::init_failed("readback dimensions overflow"));
  backend::ReadBack out{width_, height_, std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0)};
  context_->CopyResource(staging_texture_.get(), back_buffer_.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, this blocks until the GPU has finished the frame and the copy,
  // so a read-back stalls the caller.
  const HRESULT hr = context_->Map(staging_texture_.get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (hr < 0 || mapped.pData == nullptr) return std::unexpected(map_error(hr < 0 ? hr : oslayer::com::E_FAIL));
  const std::size_t row = std::size_t{width_} * 4;
  for (std::uint32_t y = 0; y < height_; ++y) {
    // The driver may pad its rows, so the source advances by RowPitch while the output advances by
    // exactly width_ * 4 bytes.
    const auto* src = static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{y} * mapped.RowPitch;
    std::uint8_t* dst = out.rgba.data() + y * row;
    if (back_buffer_format_ == DXGI_FORMAT_R16G16B16A16_FLOAT) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        // A half-float texel takes 8 bytes. It is copied out with memcpy because the mapped bytes
        // are not declared as 16-bit values. Channels 0 to 2 get the sRGB curve, and channel 3
        // (alpha) stays linear.
        std::uint16_t h4[4];
        std::memcpy(h4, src + 8 * std::size_t{x}, 8);
        for (int c = 0; c < 4; ++c) dst[4 * x + c] = encode_srgb8(oslayer::d3d11::texel::half_to_float(h4[c]), c < 3);
      }
    } else {
      helpers::swap_red_blue({src, row}, {dst, row});
    }
  }
  context_->Unmap(staging_texture_.get(), 0);
  return out;
}

backend::BackendResult<> D3d11Backend::render_frame(const backend::FrameInput& frame) {
  auto probe = occlusion_probe();
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (*probe == Probe::Occluded) return {};
  if (auto drawn = render_main(frame, nullptr); !drawn) return drawn;
  return present(frame.damage);
}

backend::BackendResult<backend::ReadBack> D3d11Backend::read_back() { return read_back_target(); }

// Reads the pixels before presenting, because the back buffer's contents cannot be relied on after
// a present. There is no occlusion probe, so the caller gets an image even while the window is
// hidden. If the present fails, the error replaces the pixels.
backend::BackendResult<backend::ReadBack> D3d11Backend::render_and_read_back(const backend::FrameInput& frame) {
  if (auto drawn = render_main(frame, nullptr); !drawn) return std::unexpected(std::move(drawn.error()));
  auto pixels = read_back_target();
  if (!pixels) return pixels;
  if (auto shown = present(frame.damage); !shown) return std::unexpected(std::move(shown.error()));
  return pixels;
}

backend::BackendResult<> D3d11Backend::render(const backend::FrameInput& frame, const backend::MeshLayer& meshes) {
  auto probe = occlusion_probe();
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (*probe == Probe::Occluded) {
    // A hidden window draws nothing, so these counters must not keep the numbers of the last
    // visible frame.
    frame_stats_.draw_calls = 0;
    frame_stats_.blur_passes = 0;
    frame_stats_.pipeline_switches = 0;
    return {};
  }
  if (auto drawn = render_main(frame, meshes.mode == backend::MeshLayer::kNone ? nullptr : &meshes); !drawn) return drawn;
  return present(frame.damage);
}

// Ignores the caller's layer and relies on a default-built MeshLayer having mode kNone, which
// render() turns into "no meshes".
backend::BackendResult<> D3d11Backend::render_no_meshes(const backend::FrameInput& frame, const backend::MeshLayer&) {
  return render(frame, backend::MeshLayer{});
}

backend::BackendResult<backend::ReadBack> D3d11Backend::render_with_read_back(const backend::FrameInput& frame, const backend::MeshLayer& meshes) {
  if (auto drawn = render_main(frame, meshes.mode == backend::MeshLayer::kNone ? nullptr : &meshes); !drawn)
    return std::unexpected(std::move(drawn.error()));
  auto pixels = read_back_target();
  if (!pixels) return pixels;
  if (auto shown = present(frame.damage); !shown) return std::unexpected(std::move(shown.error()));
  return pixels;
}

backend::BackendResult<backend::ReadBack> D3d11Backend::render_with_read_back_no_meshes(const backend::FrameInput& frame, const backend::MeshLayer&) {
  return render_with_read_back(frame, backend::MeshLayer{});
}

backend::BackendResult<> D3d11Backend::render_with_mesh_records(const backend::FrameInput& frame, const backend::MeshRecordLists* lists) {
  // Separate lists are drawn after every primitive.
  backend::MeshLayer layer;
  if (lists != nullptr) {
    layer.mode = backend::MeshLayer::kShort;
    layer.records = lists->records;
    layer.vertices = lists->vertices;
    layer.indices = lists->indices;
    layer.split_meshes = 0;
    // draw_frame() lowers this to the primitive count. The split then falls at the end of the
    // list, and the interleaved path is not taken.
    layer.split_primitives = UINT64_MAX;
  }
  if (auto drawn = render_main(frame, lists != nullptr ? &layer : nullptr); !drawn) return drawn;
  return present(frame.damage);
}

// Shows an image made on the CPU, with no GPU drawing. It presents without rectangles, because the
// damage only limits which pixels are uploaded.
backend::BackendResult<> D3d11Backend::present_cpu_frame(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                                std::uint32_t height, std::span<const helpers::PixelRect> damage) {
  auto probe = occlusion_probe();
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (*probe == Probe::Occluded) return {};
  latency_wait();
  const cpu_upload::UploadTarget target{back_buffer_.get(), width_, height_, back_buffer_format_};
  if (auto up = cpu_upload::upload_cpu_frame(device_.get(), context_.get(), rect_scratch_, cpu_upload_, target, pixels, width,
                                 height, damage, static_cast<bool>(swap_chain_));
      !up)
    return up;
  // The back buffer now holds the CPU frame: the next GPU frame is drawn
  // whatever its keys.
  last_frame_valid_ = 0;
  last_hash_ = 0;
  last_pointer_ = {};
  last_clear_color_ = 0;
  last_time_bits_ = 0;
  return present({});
}

// --- submission -------------------------------------------------------------

void D3d11Backend::invalidate_backdrops() {
  blur_.invalidate();
  for (ViewportSwapChain& v : viewports_) v.blur.invalidate();
}

// Rebuilds the whole constant block and uploads it only if a byte differs. The draws pass a start
// instance of 0, so inst_base is what tells the shaders where in the primitive buffer a run
// begins.
void D3d11Backend::update_frame_uniforms(std::uint32_t width, std::uint32_t height, std::uint32_t inst_base,
                                         std::array<float, 2> image_inv) {
  backend::FrameUniforms u{};
  u.viewport_size[0] = static_cast<float>(width);
  u.viewport_size[1] = static_cast<float>(height);
  // Sizes are raised to 1 before the division, so an empty target or atlas gives 1 rather than
  // infinity.
  u.inv_viewport_size[0] = 1.0f / static_cast<float>(std::max(width, 1u));
  u.inv_viewport_size[1] = 1.0f / static_cast<float>(std::max(height, 1u));
  u.inst_base = inst_base;
  u.pointer_pos[0] = pointer_pos_[0];
  u.pointer_pos[1] = pointer_pos_[1];
  u.time_secs = wrapped_time(time_secs_);
  std::copy_n(glass_optics_.begin(), 4, u.glass_optics);
  std::copy_n(glass_optics_.begin() + 4, 4, u.glass_optics2);
  u.atlas_inv_sizes[0] = 1.0f / static_cast<float>(std::max(glyph_atlas_size_, 1u));
  u.atlas_inv_sizes[1] = 1.0f / static_cast<float>(std::max(glyph_atlas_height_, 1u));
  u.atlas_inv_sizes[2] = image_inv[0];
  u.atlas_inv_sizes[3] = image_inv[1];
  // Mode 1 without active HDR falls through to the last case. The first parameter is 1.5 steps of
  // the channel range: about 0.0059 for 255 steps, about 0.0015 for 1023, and zero with HDR.
  if (color_mode_ == 1 && hdr_active_ != 0) {
    u.color_params[1] = 1.0f;
  } else if (color_mode_ == 2) {
    u.color_params[0] = 1.5f / 1023.0f;
    u.color_params[1] = 2.0f;
  } else {
    u.color_params[0] = 1.5f / 255.0f;
  }
  // The inverse heights are compared too: an atlas whose height alone
  // changed must not be sampled with the old texel size.
  if (same_bits(u, uniforms_cache_)) return;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (context_->Map(frame_uniforms_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 || mapped.pData == nullptr) {
    // The cache is left as it was, so the next call tries the upload again. The flag makes
    // render_main() treat the frame as not drawn, so an identical next frame is not skipped.
    frame_upload_failed_ = true;
    return;
  }
  std::memcpy(mapped.pData, &u, sizeof u);
  context_->Unmap(frame_uniforms_.get(), 0);
  uniforms_cache_ = u;
}

void D3d11Backend::bind_primitive_pipeline(ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height) {
  bind_primitive_pipeline(view, width, height, nullptr, nullptr);
}

// Sets up the full state that draw_primitive_range() assumes on entry. It must run again after
// anything that changes the pipeline, such as draw_meshes(), and after an atlas is replaced, since
// the views are bound as they are now.
void D3d11Backend::bind_primitive_pipeline(ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height,
                                           ID3D11ShaderResourceView* backdrop, ID3D11ShaderResourceView* sharp) {
  // Slots without a real texture get a transparent one, so the shaders always have something valid
  // to sample.
  if (backdrop == nullptr) backdrop = transparent_texture_.view.get();
  if (sharp == nullptr) sharp = transparent_texture_.view.get();
  ID3D11RenderTargetView* views[1] = {view};
  // The target is replaced before the inputs are bound. Direct3D nulls a shader view whose
  // resource is still bound for output, so a former target could not otherwise be sampled as a
  // backdrop.
  context_->OMSetRenderTargets(1, views, nullptr);
  const D3D11_VIEWPORT vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  context_->RSSetViewports(1, &vp);
  context_->RSSetState(sample_count_ >= 2 ? raster_multisample_.get() : raster_plain_.get());
  context_->OMSetBlendState(blend_premultiplied_.get(), nullptr, 0xFFFFFFFFu);
  // There are no vertex buffers. Each instance is a strip of four vertices, and the vertex shader
  // gets its data from the primitive buffer in slot 0.
  context_->IASetInputLayout(nullptr);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context_->VSSetShader(primitive_vs_.get(), nullptr, 0);
  context_->PSSetShader(primitive_ps_.get(), nullptr, 0);
  ID3D11Buffer* cb[1] = {frame_uniforms_.get()};
  context_->VSSetConstantBuffers(0, 1, cb);
  context_->PSSetConstantBuffers(0, 1, cb);
  ID3D11ShaderResourceView* vs0[1] = {primitives_view_.get()};
  context_->VSSetShaderResources(0, 1, vs0);
  ID3D11ShaderResourceView* vs6[1] = {transforms_.view.get()};
  context_->VSSetShaderResources(6, 1, vs6);
  ID3D11ShaderResourceView* ps[8] = {primitives_view_.get(), glyph_atlas_.view.get(),  color_atlas_.view.get(),
                                     backdrop,                white_texture_.view.get(), dither_texture_.view.get(),
                                     transforms_.view.get(),  rounded_clips_.view.get()};
  context_->PSSetShaderResources(0, 8, ps);
  ID3D11ShaderResourceView* sharp_view[1] = {sharp};
  context_->PSSetShaderResources(10, 1, sharp_view);
  ID3D11SamplerState* samplers[1] = {linear_sampler_.get()};
  context_->PSSetSamplers(0, 1, samplers);
}

// Draws primitives [first, end) in list order, merging neighbours that share a shader and a
// texture into one instanced draw. It expects the state from bind_primitive_pipeline() and puts
// back the shader, the blend state and the image slot before it returns, so ranges can follow one
// another. Returns the draw count and the shader switch count.
std::pair<std::uint32_t, std::uint32_t> D3d11Backend::draw_primitive_range(std::size_t first, std::size_t end,
                                                                           std::uint32_t width, std::uint32_t height) {
  const std::span<const DrawCmd> prims = primitives_scratch_;
  end = std::min(end, prims.size());
  ID3D11PixelShader* const shaders[6] = {primitive_ps_.get(), shape_ps_.get(),   glyph_ps_.get(),
                                         backdrop_ps_.get(),  subpixel_ps_.get(), video_ps_.get()};
  std::uint32_t draws = 0, switches = 0;
  // Key 0 stands for the colour atlas and variant 0 for the general shader, which is what the
  // pipeline setup has bound.
  std::int64_t bound_key = 0;
  int bound_variant = 0;
  bool dual_bound = false;
  const VideoTextureEntry* bound_video = nullptr;
  bool video_bound = false;
  // Taken from the last uploaded uniforms, so a range that starts at the base already in the
  // buffer needs no new upload.
  std::uint32_t last_inst = uniforms_cache_.inst_base;

  // Variant and texture key of a primitive; kinds without a texture of their
  // own take the key of the run they are in (kInherit).
  constexpr std::int64_t kInherit = INT64_MIN;
  const auto classify = [&](const DrawCmd& p) -> std::pair<int, std::int64_t> {
    const std::uint32_t flags = p.flags, kind = flags & 0xF;
    const auto t = static_cast<std::int32_t>(p.colour2);
    if (kind == 5 && (flags & kSubpixelBit) != 0) return {4, 0};
    // A negative texture number marks a video frame. Without a video shader, such a primitive
    // takes the general path below.
    if (kind == 6 && t < 0 && video_ps_) return {5, t};
    int variant = 0;
    if ((flags & kBackdropBit) != 0) {
      variant = 3;
    } else if (kind < 3) {
      variant = (flags & kGeneralEffects) != 0 ? 0 : 1;
    } else if (kind == 4 && (flags & kGlyphEffects) == 0) {
      variant = 2;
    } else if ((flags & (kGeneralEffects | 0xF)) == 6) {
      variant = t == 0 ? 1 : 0;
    }
    return {variant, kind == 6 ? t : kind == 5 ? 0 : kInherit};
  };

  std::size_t s = first;
  std::int64_t previous_key = 0;
  while (s < end) {
    auto [variant, key] = classify(prims[s]);
    // A run that does not care about the image slot keeps the texture of the run before it, which
    // avoids a rebind. After a video run the key is negative, so it falls back to 0, the colour
    // atlas.
    if (key == kInherit) key = std::max<std::int64_t>(previous_key, 0);
    std::size_t e = s + 1;
    for (; e < end; ++e) {
      const auto [v, k] = classify(prims[e]);
      // Only neighbours are merged, because blending depends on order. Two shapes followed by a
      // plain atlas image, all with key 0, form one draw of three instances; an image with key 3
      // starts a new one.
      if (v != variant || (k != kInherit && k != key)) break;
    }
    previous_key = key;
    if (variant == 5) {
      // A video frame: drawn only when its texture exists and, for a shared
      // texture with a keyed mutex, the producer lets go of it in time.
      const VideoTextureEntry* entry = video_entry(static_cast<std::uint32_t>(key));
      const bool keyed = entry != nullptr && entry->keyed_mutex;
      if (entry == nullptr ||
          (keyed && entry->keyed_mutex->AcquireSync(entry->acquire_key(), kKeyedMutexTimeoutMs) != oslayer::com::S_OK)) {
        // The whole run is left out of this frame, and the bindings and uniforms stay as they
        // were. Later runs compare against those same values, so they still draw correctly.
        s = e;
        continue;
      }
      if (s != last_inst) {
        update_frame_uniforms(width, height, static_cast<std::uint32_t>(s));
        last_inst = static_cast<std::uint32_t>(s);
      }
      // A keyed texture is unbound after each draw, so it must be bound again even when the next
      // run uses the same entry.
      if (entry != bound_video || keyed) {
        ID3D11ShaderResourceView* planes[2] = {entry->luma_view.get(), entry->chroma_view.get()};
        context_->PSSetShaderResources(8, 2, planes);
        bound_video = entry;
        video_bound = true;
      }
      if (bound_variant != 5) {
        context_->PSSetShader(video_ps_.get(), nullptr, 0);
        bound_variant = 5;
        ++switches;
      }
      if (dual_bound) {
        context_->OMSetBlendState(blend_premultiplied_.get(), nullptr, 0xFFFFFFFFu);
        dual_bound = false;
      }
      context_->DrawInstanced(4, static_cast<UINT>(e - s), 0, 0);
      ++draws;
      if (keyed) {
        // The views come off the pipeline before the mutex is released, so that nothing still
        // refers to the texture once the producer may write to it.
        ID3D11ShaderResourceView* none[2] = {};
        context_->PSSetShaderResources(8, 2, none);
        bound_video = nullptr;
        video_bound = false;
        static_cast<void>(entry->keyed_mutex->ReleaseSync(entry->release_key()));
      }
      s = e;
      continue;
    }
    // The uniforms name the texel size of the texture the run samples at
    // the image slot.
    const std::int64_t image_key = key >= 0 ? key : bound_key;
    // The uniforms carry both the run's start and its texel size, so a change in either needs an
    // upload. The first run of a frame usually starts at base 0 with the atlas bound and needs
    // none.
    if (s != last_inst || image_key != bound_key) {
      update_frame_uniforms(width, height, static_cast<std::uint32_t>(s),
                            image_inv_size(static_cast<std::uint32_t>(image_key)));
      last_inst = static_cast<std::uint32_t>(s);
    }
    if (key >= 0 && key != bound_key) {
      ID3D11ShaderResourceView* v[1] = {image_view(static_cast<std::uint32_t>(key))};
      context_->PSSetShaderResources(2, 1, v);
      bound_key = key;
    }
    if (variant != bound_variant) {
      context_->PSSetShader(shaders[variant], nullptr, 0);
      bound_variant = variant;
      ++switches;
    }
    // Subpixel text blends each colour channel with its own coverage, which needs the dual-source
    // blend state. The state is changed only when entering or leaving such runs.
    const bool dual = variant == 4;
    if (dual != dual_bound) {
      context_->OMSetBlendState(dual ? blend_dual_source_.get() : blend_premultiplied_.get(), nullptr, 0xFFFFFFFFu);
      dual_bound = dual;
    }
    context_->DrawInstanced(4, static_cast<UINT>(e - s), 0, 0);
    ++draws;
    s = e;
  }
  // The video planes must not stay bound after the range, because their textures may be replaced
  // or written to between frames.
  if (video_bound) {
    ID3D11ShaderResourceView* none[2] = {};
    context_->PSSetShaderResources(8, 2, none);
  }
  if (dual_bound) context_->OMSetBlendState(blend_premultiplied_.get(), nullptr, 0xFFFFFFFFu);
  if (bound_variant != 0) context_->PSSetShader(primitive_ps_.get(), nullptr, 0);
  if (bound_key != 0) {
    ID3D11ShaderResourceView* v[1] = {color_atlas_.view.get()};
    context_->PSSetShaderResources(2, 1, v);
  }
  return {draws, switches};
}


// Makes the atlas exactly the requested size, clamped to between 1 and the adapter's limit. The
// new texture and view are built to the side, so a failure leaves the old atlas usable with its
// recorded size.
backend::BackendResult<> D3d11Backend::resize_atlas(TextureAndView& atlas, std::uint32_t& atlas_w, std::uint32_t& atlas_h,
                                           std::uint32_t w, std::uint32_t h, DXGI_FORMAT format) {
  const std::uint32_t limit = std::max(adapter_info_.max_texture_size, 1u);
  w = std::min(std::max(w, 1u), limit);
  h = std::min(std::max(h, 1u), limit);
  if (w == atlas_w && h == atlas_h && atlas.texture) return {};
  TextureAndView next;
  const D3D11_TEXTURE2D_DESC desc = sampled_texture_desc(w, h, format);
  if (const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, next.texture.put()); hr < 0 || !next.texture)
    return std::unexpected(hresult_error("CreateTexture2D atlas", hr < 0 ? hr : oslayer::com::E_FAIL));
  const D3D11_SHADER_RESOURCE_VIEW_DESC srv = sampled_texture_view_desc(format);
  if (const HRESULT hr = device_->CreateShaderResourceView(next.texture.get(), &srv, next.view.put());
      hr < 0 || !next.view)
    return std::unexpected(hresult_error("CreateSRV atlas", hr < 0 ? hr : oslayer::com::E_FAIL));
  if (atlas.texture) {
    // Carries over the area both sizes share, so existing entries need no new upload. Growing from
    // 256x256 to 512x256 copies all of the old texture; shrinking keeps the top-left part.
    const D3D11_BOX keep{0, 0, 0, std::min(w, atlas_w), std::min(h, atlas_h), 1};
    context_->CopySubresourceRegion(next.texture.get(), 0, 0, 0, 0, atlas.texture.get(), 0, &keep);
  }
  atlas.view.reset();
  atlas.texture.reset();
  atlas = std::move(next);
  atlas_w = w;
  atlas_h = h;
  invalidate_backdrops();
  return {};
}

// Copies the merged dirty rectangles of a plane to its texture. It uses rect_scratch_, which the
// CPU frame paths also use, so the list is valid only until the next user.
void D3d11Backend::upload_atlas(ID3D11Texture2D* atlas, const backend::AtlasPlane& plane, std::uint32_t bpp) {
  helpers::merge_rects(plane.dirty, plane.width, plane.height, rect_scratch_);
  if (!rect_scratch_.empty()) invalidate_backdrops();
  const std::uint64_t len = plane.pixels.size();
  for (const helpers::PixelRect& r : rect_scratch_) {
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    const auto x0 = static_cast<std::uint64_t>(r.x0), y0 = static_cast<std::uint64_t>(r.y0);
    const auto x1 = static_cast<std::uint64_t>(r.x1), y1 = static_cast<std::uint64_t>(r.y1);
    // A rectangle that would read past the supplied pixels is skipped.
    if (len < bpp * (plane.width * (y1 - 1) + x1)) continue;
    const D3D11_BOX box{static_cast<UINT>(x0), static_cast<UINT>(y0), 0, static_cast<UINT>(x1),
                        static_cast<UINT>(y1), 1};
    context_->UpdateSubresource(atlas, 0, &box, plane.pixels.data() + bpp * (plane.width * y0 + x0),
                                bpp * plane.width, 0);
    frame_upload_bytes_ += bpp * (x1 - x0) * (y1 - y0);
  }
}

// Draws one complete frame into the given target: cull, grow the buffers, resize the atlases,
// upload, clear, then submit primitives and meshes. Resources are resized before the uniforms are
// written, since these hold the atlas sizes, and before the pipeline is bound, since that captures
// the views.
backend::BackendResult<> D3d11Backend::draw_frame(ID3D11Texture2D* target, ID3D11RenderTargetView* view, std::uint32_t width,
                                         std::uint32_t height, BlurState& blur, const backend::FrameInput& frame,
                                         const backend::MeshLayer* meshes) {
  frame_upload_failed_ = false;
  frame_upload_bytes_ = 0;
  helpers::cull_draw_list(frame.commands, static_cast<float>(width), static_cast<float>(height), primitives_scratch_);
  const std::size_t n = primitives_scratch_.size();

  if (n > 0 && n > primitive_capacity_) {
    // Capacity grows to a power of two so that a slowly growing list seldom reallocates: 9000
    // primitives give 16384, and 100 give the floor of 8192.
    const std::uint64_t capacity = std::max<std::uint64_t>(std::bit_ceil(std::uint64_t{n}), kMinPrimitiveCapacity);
    primitives_view_.reset();
    primitives_.reset();
    // Capacity and hash are cleared before the new buffer is made. If creation fails, the next
    // frame tries again, and a new buffer does not pass for one that already holds the list.
    primitive_capacity_ = 0;
    primitive_hash_ = 0;
    if (auto r = create_structured(device_.get(), capacity, kPrimitiveStride, primitives_, primitives_view_); !r)
      return std::unexpected(r.error());
    primitive_capacity_ = static_cast<std::uint32_t>(capacity);
  }

  if (auto r = resize_atlas(glyph_atlas_, glyph_atlas_size_, glyph_atlas_height_, frame.glyph.width,
                            frame.glyph.height, DXGI_FORMAT_R8_UNORM);
      !r)
    return r;
  // A frame without colour pixels keeps the current colour atlas rather than shrinking it.
  const bool has_color = frame.color.pixels.data() != nullptr;
  if (has_color) {
    if (auto r = resize_atlas(color_atlas_, color_atlas_size_, color_atlas_height_, frame.color.width,
                              frame.color.height, DXGI_FORMAT_R8G8B8A8_UNORM);
        !r)
      return r;
  }

  const float strength = effective_spread(glass_optics_[7]);
  const bool backdrop = std::any_of(primitives_scratch_.begin(), primitives_scratch_.end(),
                                    [](const DrawCmd& p) { return (p.flags & kBackdropBit) != 0; });
  if (backdrop) {
    // The levels take the format of the target they copy from (a viewport's
    // back buffer stays 8-bit when the window's is not).
    D3D11_TEXTURE2D_DESC target_desc{};
    target->GetDesc(&target_desc);
    if (auto r = prepare_blur(blur, width, height, strength, target_desc.Format); !r) return r;
  } else {
    // The cached blur would miss this frame's changes, so it must not be reused when a backdrop
    // next appears.
    blur.valid = 0;
  }

  update_frame_uniforms(width, height, 0);

  // A new measurement starts only when the last one has been collected, so timings may cover just
  // some of the frames. Timestamp queries have no Begin; the disjoint query encloses both of them.
  const bool timing = !query_pending_ && query_disjoint_ && query_begin_ && query_end_;
  if (timing) {
    context_->Begin(query_disjoint_.get());
    context_->End(query_begin_.get());
  }

  const std::uint64_t h = helpers::hash_draw_list(primitives_scratch_);
  // The hash describes what the shared buffer holds, whichever window wrote it. It is updated only
  // after a successful copy, so a failed map is retried and also marks the frame as incomplete.
  if (n > 0 && h != primitive_hash_) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context_->Map(primitives_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) >= 0 && mapped.pData != nullptr) {
      std::memcpy(mapped.pData, primitives_scratch_.data(), n * kPrimitiveStride);
      context_->Unmap(primitives_.get(), 0);
      primitive_hash_ = h;
      frame_upload_bytes_ += n * kPrimitiveStride;
    } else {
      frame_upload_failed_ = true;
    }
  }

  backend::AtlasPlane glyph = frame.glyph;
  // Matches the 1x1 minimum that resize_atlas() applies to the texture.
  glyph.width = std::max(glyph.width, 1u);
  glyph.height = std::max(glyph.height, 1u);
  upload_atlas(glyph_atlas_.texture.get(), glyph, 1);
  if (has_color) upload_atlas(color_atlas_.texture.get(), frame.color, 4);

  float clear[4];
  const std::uint32_t c = frame.clear_color;
  // A clear writes its values to a float target as they are, so the sRGB bytes are converted to
  // linear first. Alpha is not gamma encoded and is only scaled.
  if (back_buffer_format_ == DXGI_FORMAT_R16G16B16A16_FLOAT && hdr_active_ != 0) {
    const auto& lin = srgb_to_linear();
    clear[0] = lin[c & 0xFF];
    clear[1] = lin[(c >> 8) & 0xFF];
    clear[2] = lin[(c >> 16) & 0xFF];
  } else {
    clear[0] = (c & 0xFF) / 255.0f;
    clear[1] = ((c >> 8) & 0xFF) / 255.0f;
    clear[2] = ((c >> 16) & 0xFF) / 255.0f;
  }
  clear[3] = (c >> 24) / 255.0f;
  context_->ClearRenderTargetView(view, clear);

  std::uint32_t draws = 0, switches = 0, passes = 0, hits = 0, limit = 0;
  const auto range = [&](std::size_t first, std::size_t end) {
    const auto [d, s] = draw_primitive_range(first, end, width, height);
    draws += d;
    switches += s;
  };
  const std::size_t mesh_count = meshes != nullptr ? meshes->record_count() : 0;
  // Both split points are clamped to what exists, so a layer may use a huge value to mean "at the
  // end".
  const std::size_t split_meshes =
      meshes != nullptr ? static_cast<std::size_t>(std::min<std::uint64_t>(mesh_count, meshes->split_meshes)) : 0;
  const std::size_t split_prims =
      meshes != nullptr ? static_cast<std::size_t>(std::min<std::uint64_t>(n, meshes->split_primitives)) : n;
  if (backdrop) {
    auto walk = draw_with_backdrops(target, view, width, height, blur, frame, meshes, strength);
    if (!walk) return std::unexpected(walk.error());
    draws = walk->draws;
    switches = walk->switches;
    passes = walk->passes;
    hits = walk->hits;
    limit = walk->limit;
  } else if (split_meshes > 0 && split_prims < n) {
    bind_primitive_pipeline(view, width, height);
    range(0, split_prims);
    if (auto r = draw_meshes(view, width, height, *meshes, 0, split_meshes); !r) return r;
    // The mesh pass changed the pipeline. The uniforms are then given the second range's first
    // index, which draw_primitive_range() reads back as its starting base.
    bind_primitive_pipeline(view, width, height);
    update_frame_uniforms(width, height, static_cast<std::uint32_t>(split_prims));
    range(split_prims, n);
    if (auto r = draw_meshes(view, width, height, *meshes, split_meshes, mesh_count); !r) return r;
  } else {
    bind_primitive_pipeline(view, width, height);
    range(0, n);
    if (meshes != nullptr)
      if (auto r = draw_meshes(view, width, height, *meshes, 0, mesh_count); !r) return r;
  }

  if (backdrop) {
    // The blur textures just sampled become render targets when the next blur is made, so they are
    // taken off the input slots. The next pipeline bind fills these slots again.
    ID3D11ShaderResourceView* none[8] = {};
    context_->PSSetShaderResources(0, 8, none);
    context_->PSSetShaderResources(10, 1, none);
  }
  if (timing) {
    context_->End(query_end_.get());
    context_->End(query_disjoint_.get());
    query_pending_ = true;
  }

  frame_stats_.draw_calls = draws;
  frame_stats_.blur_passes = passes;
  frame_stats_.pipeline_switches = switches;
  frame_stats_.blur_cache_hits = hits;
  frame_stats_.group_limit_reached = limit;
  frame_stats_.upload_bytes = frame_upload_bytes_;
  const std::uint64_t texel = back_buffer_format_ == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
  // An estimate from sizes, not a query: it covers the target, the atlases, the instance buffer
  // and the extra textures, but not the blur levels or the multisampled texture.
  frame_stats_.gpu_memory_bytes = std::uint64_t{width} * height * texel +
                                  std::uint64_t{glyph_atlas_size_} * glyph_atlas_height_ +
                                  4ull * color_atlas_size_ * color_atlas_height_ +
                                  std::uint64_t{kPrimitiveStride} * primitive_capacity_;
  for (const RgbaTextureEntry& e : extra_textures_) frame_stats_.gpu_memory_bytes += 4ull * e.width * e.height;
  // Only entries held as planes are counted, at one and a half bytes per pixel for luma and chroma
  // together: 1920x1080 adds 3,110,400 bytes.
  for (const VideoTextureEntry& e : video_textures_)
    if (e.handle_type == VideoTextureEntry::kPlanes) frame_stats_.gpu_memory_bytes += std::uint64_t{e.width} * e.height * 3 / 2;
  return {};
}

}  // namespace welmo_hal::d3d11
