/*
 * Creates, resizes and tears down the Direct3D 11 device and what the renderer draws with.
 * create_d3d11_backend loads the library, makes the device and, for a window, the swap chain, then
 * calls create_objects for the resources that do not depend on the window size and
 * setup_window_target for those that do. Resizing and changes of colour mode or sample count run
 * setup_window_target again. The setters store frame parameters or fill the transform and clip
 * buffers that the shaders read. The destructor runs release_all, which also cleans up a back end
 * whose creation stopped halfway.
 */
#include "welmo-hal/d3d11.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "oslayer/registry.hpp"
#include "shader_blobs.hpp"
#include "d3d11_resources.hpp"

namespace welmo_hal::d3d11 {
namespace {

using namespace oslayer::d3d11;
using backend::hresult_error;

using backend::kPrimitiveStride;
constexpr std::uint32_t kInitialPrimitives = 8192;
// One element is four floats. A transform or a rounded clip takes two, so the initial 256 elements
// hold 128 of them.
constexpr std::uint32_t kElementStride = 16;
constexpr std::uint32_t kInitialElements = 256;
constexpr std::uint32_t kAtlasLimit = 2048;
// For a 2048-wide colour atlas a band is 64 x 8192 bytes, 512 KiB, where the whole image would
// need 16 MiB of zeros.
constexpr std::uint32_t kAtlasBandRows = 64;

std::uint32_t max_texture_size(D3D_FEATURE_LEVEL level) {
  if (level >= D3D_FEATURE_LEVEL_11_0) return 16384;
  if (level >= D3D_FEATURE_LEVEL_10_0) return 8192;
  return 4096;
}

// UTF-16 with a terminating zero, through the layer's one converter.
std::u16string to_utf16z(std::string_view text) {
  const std::vector<std::uint8_t> bytes = oslayer::registry::sz_data(text);
  std::u16string out(bytes.size() / 2, u'\0');
  // The bytes come as UTF-16 code units, low byte first, and are joined by arithmetic so no
  // alignment is assumed.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::string from_utf16(const WCHAR* units, std::size_t max_units) {
  std::vector<std::uint8_t> bytes;
  // The limit matters for fixed-size arrays such as an adapter description: a text that fills the
  // array without a zero is still read no further than its end.
  for (std::size_t i = 0; i < max_units && units[i] != 0; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(units[i] >> 8));
  }
  return oslayer::registry::sz_text(bytes);
}

// The next power of two >= n, at least the initial capacity.
std::uint32_t grown_capacity(std::uint64_t needed) {
  // 100 gives 256 and 300 gives 512. The result is capped at 2^31 so that it fits 32 bits, which
  // means it can be smaller than the request; the caller has to compare the two.
  std::uint64_t c = kInitialElements;
  while (c < needed) c *= 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(c, 0x80000000u));
}

// The texture is created without initial data and its content would be undefined, so it is zeroed
// before use. If the view fails the texture is released too, leaving the pair either complete or
// empty.
backend::BackendResult<> create_atlas(ID3D11Device* device, ID3D11DeviceContext* context, std::uint32_t w, std::uint32_t h,
                             DXGI_FORMAT format, TextureAndView& out) {
  const D3D11_TEXTURE2D_DESC desc = sampled_texture_desc(w, h, format);
  if (const HRESULT hr = device->CreateTexture2D(&desc, nullptr, out.texture.put()); hr < 0 || !out.texture) {
    out.texture.reset();
    return std::unexpected(hresult_error("CreateTexture2D atlas", hr));
  }
  // Cleared in bands so the zero buffer stays small whatever the atlas size.
  const std::uint32_t row_bytes = format == DXGI_FORMAT_R8_UNORM ? w : 4 * w;
  const std::vector<std::uint8_t> zeros(std::size_t{row_bytes} * std::min(std::max(h, 1u), kAtlasBandRows), 0);
  // The last band is cut to the atlas height: 100 rows are cleared as 0 to 64 and 64 to 100, both
  // from the same zero buffer.
  for (std::uint32_t y = 0; y < h; y += kAtlasBandRows) {
    const D3D11_BOX box{0, y, 0, w, std::min(h, y + kAtlasBandRows), 1};
    context->UpdateSubresource(out.texture.get(), 0, &box, zeros.data(), row_bytes, 0);
  }
  const D3D11_SHADER_RESOURCE_VIEW_DESC srv = sampled_texture_view_desc(format);
  if (const HRESULT hr = device->CreateShaderResourceView(out.texture.get(), &srv, out.view.put()); hr < 0 || !out.view) {
    out.view.reset();
    out.texture.reset();
    return std::unexpected(hresult_error("CreateSRV atlas", hr));
  }
  return {};
}

// With independent blending off, the settings of target 0 apply to every bound target. When
// blending is disabled the factor arguments are ignored and the source simply replaces the
// destination.
D3D11_BLEND_DESC blend_desc(D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND src_alpha, D3D11_BLEND dst_alpha,
                            bool enable) {
  D3D11_BLEND_DESC desc{};
  desc.AlphaToCoverageEnable = 0;
  desc.IndependentBlendEnable = 0;
  for (auto& rt : desc.RenderTarget) rt = {};
  auto& rt = desc.RenderTarget[0];
  rt.BlendEnable = enable ? 1 : 0;
  if (enable) {
    rt.SrcBlend = src;
    rt.DestBlend = dst;
    rt.BlendOp = D3D11_BLEND_OP_ADD;
    rt.SrcBlendAlpha = src_alpha;
    rt.DestBlendAlpha = dst_alpha;
    rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  }
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  return desc;
}


}  // namespace

// Makes a buffer the CPU rewrites through Map and the shaders read by element index. Both outputs
// are emptied on a failure after the size check, so a caller does not end up with a buffer that
// has no view.
backend::BackendResult<> create_structured(ID3D11Device* device, std::uint64_t count, std::uint32_t stride,
                                  ComPtr<ID3D11Buffer>& buffer, ComPtr<ID3D11ShaderResourceView>& view) {
  // 8192 primitives of 80 bytes give 655360; a product too large for 32 bits returns an error here
  // before the device is asked.
  const auto bytes = backend::buffer_byte_width(count, stride);
  if (!bytes) return std::unexpected(bytes.error());
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = *bytes;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  desc.StructureByteStride = stride;
  if (const HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.put()); hr < 0 || !buffer) {
    buffer.reset();
    // A call that reports success but hands back no object is still a failure, and E_FAIL stands
    // in for the code it did not give.
    return std::unexpected(hresult_error("CreateBuffer", hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
  // A structured buffer has no texel format; the element size comes from StructureByteStride, and
  // the view counts elements, not bytes.
  srv.Format = DXGI_FORMAT_UNKNOWN;
  srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  srv.Buffer.FirstElement = 0;
  srv.Buffer.NumElements = static_cast<UINT>(count);
  if (const HRESULT hr = device->CreateShaderResourceView(buffer.get(), &srv, view.put()); hr < 0 || !view) {
    view.reset();
    buffer.reset();
    return std::unexpected(hresult_error("CreateSRV structured", hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  return {};
}

// The pixels must hold 4 x width x height bytes without row padding, in the channel order of the
// format, because the pitch is derived from the width alone.
backend::BackendResult<TextureAndView> create_rgba_texture(ID3D11Device* device, std::uint32_t width, std::uint32_t height,
                                                  DXGI_FORMAT format, const std::uint8_t* pixels) {
  TextureAndView out;
  const D3D11_TEXTURE2D_DESC desc = sampled_texture_desc(width, height, format);
  const D3D11_SUBRESOURCE_DATA data{pixels, 4 * width, 0};
  if (const HRESULT hr = device->CreateTexture2D(&desc, &data, out.texture.put()); hr < 0 || !out.texture) {
    out.texture.reset();
    return std::unexpected(hresult_error("CreateTexture2D extra_rgba", hr));
  }
  const D3D11_SHADER_RESOURCE_VIEW_DESC srv = sampled_texture_view_desc(format);
  if (const HRESULT hr = device->CreateShaderResourceView(out.texture.get(), &srv, out.view.put()); hr < 0 || !out.view) {
    out.view.reset();
    out.texture.reset();
    return std::unexpected(hresult_error("CreateSRV extra_rgba", hr));
  }
  return out;
}

// Runs the creation steps in dependency order and returns at the first one the back end cannot do
// without. Adapter details, HDR support, the debug annotation and even the DXGI factory are
// optional and leave defaults or empty pointers.
backend::BackendResult<std::unique_ptr<D3d11Backend>> create_d3d11_backend(bool with_window, HWND window, std::uint32_t width,
                                                                  std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  // Whatever is made before a failure is released by the destructor, in the
  // teardown order.
  std::unique_ptr<D3d11Backend> b(new D3d11Backend);
  b->width_ = width;
  b->height_ = height;

  // Loaded at run time, so a machine where it cannot be loaded gives an error here instead of a
  // program that does not start. The module has to stay loaded as long as any object made from it.
  b->d3d11_module_ = oslayer::modules::LoadLibraryW(u"d3d11.dll");
  if (b->d3d11_module_ == nullptr) return std::unexpected(backend::BackendError::init_failed("LoadLibraryW(d3d11.dll) failed"));
  auto* create =
      reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(oslayer::modules::GetProcAddress(b->d3d11_module_, "D3D11CreateDevice"));
  if (create == nullptr) return std::unexpected(backend::BackendError::init_failed("D3D11CreateDevice missing"));

  static constexpr D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  HRESULT hr = 0;
  // Hardware is tried first, then WARP, the software rasterizer that ships with Windows. If both
  // fail, the error reported is that of WARP.
  for (const D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    hr = create(nullptr, driver, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, kLevels, 2, D3D11_SDK_VERSION,
                b->device_.put(), nullptr, b->context_.put());
    if (hr >= 0 && b->device_) break;
    // Both pointers are emptied so that the next attempt starts without anything left from this
    // one.
    b->device_.reset();
    b->context_.reset();
  }
  if (!b->device_) return std::unexpected(hresult_error("D3D11CreateDevice", hr));
  if (!b->context_) {
    b->device_.reset();
    return std::unexpected(hresult_error("D3D11CreateDevice", hr));
  }

  b->feature_level_ = b->device_->GetFeatureLevel();
  const std::uint32_t max_size = max_texture_size(b->feature_level_);
  // These values stand when the queries below fail; a successful one replaces the name and the
  // memory size.
  b->adapter_info_ = backend::AdapterInfo{"D3D11", 0, max_size, 0, 1, 1};

  if (auto dxgi = b->device_.as<IDXGIDevice>()) {
    ComPtr<IDXGIAdapter> adapter;
    if (dxgi->GetAdapter(adapter.put()) < 0) adapter.reset();
    dxgi.reset();
    if (adapter) {
      if (auto adapter1 = adapter.as<IDXGIAdapter1>()) {
        DXGI_ADAPTER_DESC1 desc{};
        if (adapter1->GetDesc1(&desc) >= 0) {
          b->adapter_info_.name = from_utf16(desc.Description, 128);
          // Integrated adapters can report no dedicated memory, in which case the shared amount is
          // used.
          b->adapter_info_.memory =
              desc.DedicatedVideoMemory != 0 ? desc.DedicatedVideoMemory : desc.SharedSystemMemory;
          // The high part is signed, so it is cast to 32 unsigned bits before widening; otherwise
          // a negative value would spread ones over the upper word. High 1 and low 2 give
          // 0x100000002.
          b->adapter_luid_ = std::uint64_t{desc.AdapterLuid.LowPart} |
                             (std::uint64_t{static_cast<std::uint32_t>(desc.AdapterLuid.HighPart)} << 32);
        }
      }
      // The swap chain has to come from the factory this device's adapter belongs to, so it is
      // reached through the adapter and not created anew.
      if (adapter->GetParent(IDXGIFactory2::kIid, b->factory_.put_void()) < 0) b->factory_.reset();
    }
  }

  // Without a factory the back end carries on with no swap chain, and setup_window_target makes an
  // ordinary texture to draw into.
  if (with_window && window != nullptr && b->factory_) {
    // Stops DXGI from switching the window to full screen by itself on Alt+Enter.
    static_cast<void>(b->factory_->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER));
    auto parts = create_swap_chain(b->factory_.get(), b->device_.get(), window, width, height);
    if (!parts) return std::unexpected(std::move(parts.error()));
    b->swap_chain_ = std::move(parts->swap_chain);
    b->swap_chain2_ = std::move(parts->swap_chain2);
    b->latency_handle_ = parts->waitable;
    b->swap_chain_flags_ = parts->flags;
    b->tearing_supported_ = parts->tearing_supported;
    // HDR counts as available only if the swap chain can present in the PQ BT.2020 colour space,
    // which depends on the output and not just on the GPU.
    if (auto sc3 = b->swap_chain_.as<IDXGISwapChain3>()) {
      UINT support = 0;
      if (sc3->CheckColorSpaceSupport(DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, &support) >= 0 &&
          (support & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT) != 0)
        b->adapter_info_.hdr = 1;
    }
  }
  // With no swap chain there is no output to ask, so the feature level decides.
  if (!b->swap_chain_) b->adapter_info_.hdr = b->feature_level_ >= D3D_FEATURE_LEVEL_10_0 ? 1 : 0;

  if (b->context_->QueryInterface(ID3DUserDefinedAnnotation::kIid, b->annotation_.put_void()) < 0)
    b->annotation_.reset();

  if (auto made = b->create_objects(); !made) return std::unexpected(std::move(made.error()));
  if (auto made = b->setup_window_target(width, height); !made) return std::unexpected(std::move(made.error()));
  return b;
}

// Tries up to three descriptions, from the preferred one to the most widely accepted: three
// buffers unscaled, two buffers stretched, then the same without tearing. The last is skipped when
// tearing was not requested, as it would repeat the second.
backend::BackendResult<SwapChainParts> create_swap_chain(IDXGIFactory2* factory, ID3D11Device* device, HWND window,
                                                std::uint32_t width, std::uint32_t height) {
  bool tearing = false;
  ComPtr<IDXGIFactory5> f5;
  if (factory->QueryInterface(IDXGIFactory5::kIid, f5.put_void()) >= 0 && f5) {
    BOOL allow = 0;
    // The call succeeding is not enough; the flag it writes must be set as well, or creation with
    // the tearing flag would fail.
    tearing = f5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof allow) >= 0 && allow != 0;
    f5.reset();
  }
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = std::max(width, 1u);
  desc.Height = std::max(height, 1u);
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 3;
  desc.Scaling = DXGI_SCALING_NONE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  desc.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT | (tearing ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
  SwapChainParts parts;
  HRESULT hr = factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, parts.swap_chain.put());
  if (hr < 0 || !parts.swap_chain) {
    parts.swap_chain.reset();
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    hr = factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, parts.swap_chain.put());
    if ((hr < 0 || !parts.swap_chain) && tearing) {
      parts.swap_chain.reset();
      desc.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
      tearing = false;
      hr = factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, parts.swap_chain.put());
    }
  }
  if (hr < 0 || !parts.swap_chain) {
    parts.swap_chain.reset();
    return std::unexpected(hresult_error("D3D11/DXGI", hr < 0 ? hr : oslayer::com::E_FAIL));
  }
  // The flags that were finally accepted are kept, because ResizeBuffers must be given the same
  // waitable and tearing flags as creation.
  parts.flags = desc.Flags;
  parts.tearing_supported = tearing ? 1 : 0;
  parts.swap_chain2 = parts.swap_chain.as<IDXGISwapChain2>();
  if (parts.swap_chain2) {
    // At most one frame is queued, for low input delay. This setting and the waitable handle both
    // depend on the waitable flag, which is present in each of the three attempts.
    static_cast<void>(parts.swap_chain2->SetMaximumFrameLatency(1));
    // The handle belongs to the caller from here on; release_all closes it.
    if (HANDLE h = parts.swap_chain2->GetFrameLatencyWaitableObject()) parts.waitable = h;
  }
  return parts;
}

// Builds what stays valid across resizes: shaders, buffers, atlases, fixed textures and pipeline
// states. It returns at the first failure and leaves earlier objects in place for the destructor
// to release.
backend::BackendResult<> D3d11Backend::create_objects() {
  ID3D11Device* d = device_.get();
  register_shader_programs();
  const auto vs = [&](ShaderProgram p, ComPtr<ID3D11VertexShader>& out) -> backend::BackendResult<> {
    const auto code = shader_bytecode(p);
    if (const HRESULT hr = d->CreateVertexShader(code.data(), code.size(), nullptr, out.put()); hr < 0 || !out)
      return std::unexpected(hresult_error("CreateVertexShader", hr));
    return {};
  };
  const auto ps = [&](ShaderProgram p, ComPtr<ID3D11PixelShader>& out) -> backend::BackendResult<> {
    const auto code = shader_bytecode(p);
    if (const HRESULT hr = d->CreatePixelShader(code.data(), code.size(), nullptr, out.put()); hr < 0 || !out)
      return std::unexpected(hresult_error("CreatePixelShader", hr));
    return {};
  };
// Returns from the enclosing function on failure. The result lives inside the if statement, so
// repeated uses do not clash.
#define VESK_TRY(expr)                                          \
  if (auto made_ = (expr); !made_) return std::unexpected(std::move(made_.error()))
  VESK_TRY(vs(ShaderProgram::PrimitiveVs, primitive_vs_));
  VESK_TRY(ps(ShaderProgram::PrimitivePs, primitive_ps_));
  VESK_TRY(ps(ShaderProgram::ShapePs, shape_ps_));
  VESK_TRY(ps(ShaderProgram::GlyphPs, glyph_ps_));
  // The backdrop shader is a second object made from the bytecode of the primitive shader.
  VESK_TRY(ps(ShaderProgram::PrimitivePs, backdrop_ps_));
  VESK_TRY(ps(ShaderProgram::SubpixelPs, subpixel_ps_));
  VESK_TRY(vs(ShaderProgram::FullscreenVs, fullscreen_vs_));
  VESK_TRY(ps(ShaderProgram::KawaseDownPs, kawase_down_ps_));
  VESK_TRY(ps(ShaderProgram::KawaseUpPs, kawase_up_ps_));
  VESK_TRY(vs(ShaderProgram::MeshVs, mesh_vs_));
  VESK_TRY(ps(ShaderProgram::MeshPs, mesh_ps_));
  {
    // Must match MeshVertex byte for byte: position at 0, texture coordinates at 8 and a packed
    // colour at 16, which the shader receives as an integer and has to unpack.
    static constexpr D3D11_INPUT_ELEMENT_DESC kLayout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32_UINT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // The device checks the layout against the input signature in the vertex shader's bytecode, so
    // the two have to change together.
    const auto code = shader_bytecode(ShaderProgram::MeshVs);
    if (const HRESULT hr = d->CreateInputLayout(kLayout, 3, code.data(), code.size(), mesh_layout_.put());
        hr < 0 || !mesh_layout_)
      return std::unexpected(hresult_error("CreateInputLayout", hr));
  }

  // The sizes are those of FrameUniforms and MeshUniforms, 96 and 80 bytes. Direct3D 11 requires
  // constant buffers in multiples of 16 bytes, so a new field may need padding there and a new
  // size here.
  for (auto [size, slot] : {std::pair<UINT, ComPtr<ID3D11Buffer>*>{96, &frame_uniforms_}, {80, &mesh_uniforms_}}) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = size;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (const HRESULT hr = d->CreateBuffer(&desc, nullptr, slot->put()); hr < 0 || !*slot)
      return std::unexpected(hresult_error("CreateBuffer", hr));
  }

  VESK_TRY(create_structured(d, kInitialPrimitives, kPrimitiveStride, primitives_, primitives_view_));
  primitive_capacity_ = kInitialPrimitives;
  VESK_TRY(create_structured(d, kInitialElements, kElementStride, transforms_.buffer, transforms_.view));
  transforms_.capacity = kInitialElements;
  VESK_TRY(create_structured(d, kInitialElements, kElementStride, rounded_clips_.buffer, rounded_clips_.view));
  rounded_clips_.capacity = kInitialElements;

  // Both requested feature levels allow 16384, so the limit decides and the atlases are 2048
  // square: 4 MiB for glyphs and 16 MiB for colour.
  const std::uint32_t s = std::min(adapter_info_.max_texture_size, kAtlasLimit);
  VESK_TRY(create_atlas(d, context_.get(), s, s, DXGI_FORMAT_R8_UNORM, glyph_atlas_));
  glyph_atlas_size_ = glyph_atlas_height_ = s;
  VESK_TRY(create_atlas(d, context_.get(), s, s, DXGI_FORMAT_R8G8B8A8_UNORM, color_atlas_));
  color_atlas_size_ = color_atlas_height_ = s;

  {
    // Four zero bytes read as transparent in BGRA and RGBA alike, so the channel order does not
    // matter.
    const std::uint8_t transparent[4] = {0, 0, 0, 0};
    auto t = create_rgba_texture(d, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, transparent);
    if (!t) return std::unexpected(std::move(t.error()));
    transparent_texture_ = std::move(*t);
    const std::vector<std::uint8_t> white(256 * 256 * 4, 255);
    t = create_rgba_texture(d, 256, 256, DXGI_FORMAT_R8G8B8A8_UNORM, white.data());
    if (!t) return std::unexpected(std::move(t.error()));
    white_texture_ = std::move(*t);
    const std::vector<std::uint8_t> noise = helpers::make_noise_texture();
    t = create_rgba_texture(d, helpers::kNoiseSize, helpers::kNoiseSize, DXGI_FORMAT_R8G8B8A8_UNORM, noise.data());
    if (!t) return std::unexpected(std::move(t.error()));
    dither_texture_ = std::move(*t);
  }

  for (auto [filter, slot] : {std::pair<D3D11_FILTER, ComPtr<ID3D11SamplerState>*>{D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                                                                   &linear_sampler_},
                              {D3D11_FILTER_MIN_MAG_MIP_POINT, &point_sampler_}}) {
    D3D11_SAMPLER_DESC desc{};
    desc.Filter = filter;
    // Clamping keeps samples at the border from wrapping round to the opposite edge.
    desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.MipLODBias = 0;
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    desc.MinLOD = 0;
    desc.MaxLOD = D3D11_FLOAT32_MAX;
    if (const HRESULT hr = d->CreateSamplerState(&desc, slot->put()); hr < 0 || !*slot)
      return std::unexpected(hresult_error("CreateSamplerState", hr));
  }

  struct Blend {
    D3D11_BLEND_DESC desc;
    ComPtr<ID3D11BlendState>* slot;
    const char* call;
  };
  // The colour rules, with S the source, D the destination and A the source alpha: premultiplied S
  // + D(1 - A), multiply SD + D(1 - A), screen S + D(1 - S). Sources must already be multiplied by
  // alpha. For example S 0.25 with A 0.5 over D 0.8 gives 0.65, and screen of 0.5 on 0.5 gives
  // 0.75. Multiply leaves the destination alpha as it is. Dual source takes a separate weight for
  // each channel from the shader's second output, as subpixel text needs.
  const Blend blends[] = {
      {blend_desc(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, true),
       &blend_premultiplied_, "CreateBlendState"},
      {blend_desc({}, {}, {}, {}, false), &blend_opaque_, "CreateBlendState(opaque)"},
      {blend_desc(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC1_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC1_ALPHA, true),
       &blend_dual_source_, "CreateBlendState"},
      {blend_desc(D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, true),
       &blend_multiply_, "CreateBlendState"},
      {blend_desc(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, true),
       &blend_screen_, "CreateBlendState"},
  };
  for (const Blend& b : blends)
    if (const HRESULT hr = d->CreateBlendState(&b.desc, b.slot->put()); hr < 0 || !*b.slot)
      return std::unexpected(hresult_error(b.call, hr));

  struct Raster {
    bool scissor, multisample;
    ComPtr<ID3D11RasterizerState>* slot;
  };
  // Scissor and mesh have equal settings but their own slots, so one can change without the other.
  const Raster rasters[] = {{false, false, &raster_plain_},
                            {true, false, &raster_scissor_},
                            {true, false, &raster_mesh_},
                            {false, true, &raster_multisample_}};
  for (const Raster& r : rasters) {
    D3D11_RASTERIZER_DESC desc{};
    desc.FillMode = D3D11_FILL_SOLID;
    // Both faces are drawn, so the winding order of quads and meshes does not matter.
    desc.CullMode = D3D11_CULL_NONE;
    desc.FrontCounterClockwise = 0;
    desc.DepthBias = 0;
    desc.DepthBiasClamp = 0;
    desc.SlopeScaledDepthBias = 0;
    desc.DepthClipEnable = 1;
    desc.ScissorEnable = r.scissor ? 1 : 0;
    desc.MultisampleEnable = r.multisample ? 1 : 0;
    desc.AntialiasedLineEnable = 0;
    if (const HRESULT hr = d->CreateRasterizerState(&desc, r.slot->put()); hr < 0 || !*r.slot)
      return std::unexpected(hresult_error("CreateRasterizerState", hr));
  }

  // Timing is optional: a failed query only leaves its slot empty.
  for (auto [kind, slot] : {std::pair<D3D11_QUERY, ComPtr<ID3D11Query>*>{D3D11_QUERY_TIMESTAMP_DISJOINT,
                                                                        &query_disjoint_},
                            {D3D11_QUERY_TIMESTAMP, &query_begin_},
                            {D3D11_QUERY_TIMESTAMP, &query_end_}}) {
    const D3D11_QUERY_DESC desc{kind, 0};
    if (d->CreateQuery(&desc, slot->put()) < 0) slot->reset();
  }
#undef VESK_TRY
  return {};
}

// Rebuilds everything tied to the size, format or sample count of the back buffer. The old objects
// are gone before the new ones are made, so after an error there may be no target to draw into;
// set_color_mode and set_msaa answer that by running it again with the previous setting.
backend::BackendResult<> D3d11Backend::setup_window_target(std::uint32_t width, std::uint32_t height) {
  width_ = std::max(width, 1u);
  height_ = std::max(height, 1u);
  // HDR needs both the mode and the support found at creation; otherwise the request quietly falls
  // back to the 8-bit format.
  const bool want_hdr = color_mode_ == 1 && adapter_info_.hdr == 1;
  back_buffer_format_ = want_hdr ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM;
  // What was remembered about earlier frames is dropped along with the buffers it described.
  uniforms_cache_ = backend::FrameUniforms{};
  uniforms_cache_.inst_base = 0xFFFFFFFFu;
  first_present_done_ = 0;
  last_frame_valid_ = 0;
  occluded_ = 0;
  hdr_active_ = 0;
  // Has to come before the releases and ResizeBuffers: DXGI refuses to resize while anything still
  // refers to a back buffer, and a target bound to the context counts as such a reference.
  unbind_all();
  cpu_upload_.release();
  blur_.release();
  msaa_view_.reset();
  msaa_texture_.reset();
  render_target_view_.reset();
  back_buffer_.reset();
  staging_texture_.reset();
  staging_format_ = DXGI_FORMAT_UNKNOWN;

  if (swap_chain_) {
    // A buffer count of 0 keeps the count the chain was created with, which is 3 or 2 depending on
    // the attempt that succeeded.
    HRESULT hr = swap_chain_->ResizeBuffers(0, width_, height_, back_buffer_format_, swap_chain_flags_);
    if (hr < 0 && want_hdr) {
      // If the half-float buffer is refused, the resize is repeated in 8 bits, so a lack of HDR
      // does not cost the window its output.
      back_buffer_format_ = DXGI_FORMAT_B8G8R8A8_UNORM;
      hr = swap_chain_->ResizeBuffers(0, width_, height_, back_buffer_format_, swap_chain_flags_);
    }
    if (hr < 0) return std::unexpected(hresult_error("D3D11/DXGI", hr));
    if (auto sc3 = swap_chain_.as<IDXGISwapChain3>()) {
      if (color_mode_ == 1 && back_buffer_format_ == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        if (sc3->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020) >= 0) {
          hdr_active_ = 1;
        } else {
          // Half-float content without the matching colour space would be shown wrongly, so the
          // buffers return to 8 bits and hdr_active_ stays 0.
          back_buffer_format_ = DXGI_FORMAT_B8G8R8A8_UNORM;
          static_cast<void>(swap_chain_->ResizeBuffers(0, width_, height_, back_buffer_format_, swap_chain_flags_));
          static_cast<void>(sc3->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709));
        }
      } else {
        // Wide gamut keeps the 8-bit buffer; its colour-space request is
        // not checked, the shaders' P3 encoding does not depend on it.
        static_cast<void>(sc3->SetColorSpace1(color_mode_ == 2 ? DXGI_COLOR_SPACE_YCBCR_STUDIO_G2084_LEFT_P2020
                                                                 : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709));
      }
    } else if (back_buffer_format_ == DXGI_FORMAT_R16G16B16A16_FLOAT) {
      // Without IDXGISwapChain3 no colour space can be set, so the half-float format is given up
      // here too.
      back_buffer_format_ = DXGI_FORMAT_B8G8R8A8_UNORM;
      static_cast<void>(swap_chain_->ResizeBuffers(0, width_, height_, back_buffer_format_, swap_chain_flags_));
    }
    // With the flip-discard model under Direct3D 11, buffer 0 stands for the current back buffer
    // after each present, so this texture and its view serve until the next resize.
    hr = swap_chain_->GetBuffer(0, ID3D11Texture2D::kIid, back_buffer_.put_void());
    if (hr < 0 || !back_buffer_) {
      back_buffer_.reset();
      return std::unexpected(hresult_error("D3D11/DXGI", hr < 0 ? hr : oslayer::com::E_FAIL));
    }
  } else {
    const D3D11_TEXTURE2D_DESC desc =
        texture_desc(width_, height_, back_buffer_format_, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
    if (const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, back_buffer_.put()); hr < 0 || !back_buffer_) {
      back_buffer_.reset();
      return std::unexpected(hresult_error("D3D11/DXGI", hr));
    }
    // Without a swap chain there is no colour space to agree on; format and mode alone decide.
    hdr_active_ = back_buffer_format_ == DXGI_FORMAT_R16G16B16A16_FLOAT && color_mode_ == 1 ? 1 : 0;
  }
  if (const HRESULT hr = device_->CreateRenderTargetView(back_buffer_.get(), nullptr, render_target_view_.put());
      hr < 0 || !render_target_view_) {
    render_target_view_.reset();
    return std::unexpected(hresult_error("D3D11/DXGI", hr));
  }
  if (sample_count_ >= 2) {
    // Multisampling is an improvement only: without it frames draw into the
    // back buffer directly.
    const D3D11_TEXTURE2D_DESC desc = texture_desc(width_, height_, back_buffer_format_, D3D11_USAGE_DEFAULT,
                                                   D3D11_BIND_RENDER_TARGET, 0, sample_count_);
    // The view is attempted only once the texture exists. Either failure clears both, so a set
    // msaa_view_ means that the pair is complete.
    if (device_->CreateTexture2D(&desc, nullptr, msaa_texture_.put()) < 0 ||
        device_->CreateRenderTargetView(msaa_texture_.get(), nullptr, msaa_view_.put()) < 0) {
      msaa_view_.reset();
      msaa_texture_.reset();
    }
  }
  return {};
}

// ClearState resets the whole pipeline, not only targets and views, so the next draw has to bind
// its shaders, states and buffers again.
void D3d11Backend::unbind_all() {
  if (!context_) return;
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  ID3D11ShaderResourceView* none[4] = {};
  context_->PSSetShaderResources(0, 4, none);
  context_->VSSetShaderResources(0, 1, none);
  context_->ClearState();
}

D3d11Backend::~D3d11Backend() { release_all(); }

// Releases in reverse dependency order: views before their resources, the resources before context
// and device, and the library last. It copes with a half-built back end, since empty pointers,
// handles and lists are skipped or reset without effect.
void D3d11Backend::release_all() {
  if (context_) {
    // The context holds references to whatever is bound, so resources would outlive the resets
    // below if they stayed bound.
    unbind_all();
    context_->Flush();
  }
  for (ViewportSwapChain& v : viewports_) v.release();
  viewports_.clear();
  cpu_upload_.release();
  query_disjoint_.reset();
  query_begin_.reset();
  query_end_.reset();
  msaa_view_.reset();
  msaa_texture_.reset();
  rounded_clips_.view.reset();
  rounded_clips_.buffer.reset();
  transforms_.view.reset();
  transforms_.buffer.reset();
  for (TextureAndView* t : {&transparent_texture_, &white_texture_, &dither_texture_}) {
    t->view.reset();
    t->texture.reset();
  }
  raster_plain_.reset();
  raster_scissor_.reset();
  raster_mesh_.reset();
  raster_multisample_.reset();
  blend_premultiplied_.reset();
  blend_opaque_.reset();
  blend_dual_source_.reset();
  blend_multiply_.reset();
  blend_screen_.reset();
  linear_sampler_.reset();
  point_sampler_.reset();
  for (RgbaTextureEntry& t : extra_textures_) {
    t.view.reset();
    t.texture.reset();
  }
  extra_textures_.clear();
  while (!video_textures_.empty()) {
    video_textures_.back().release();
    video_textures_.pop_back();
  }
  blur_.release();
  color_atlas_.view.reset();
  color_atlas_.texture.reset();
  glyph_atlas_.view.reset();
  glyph_atlas_.texture.reset();
  mesh_indices_.reset();
  mesh_vertices_.reset();
  primitives_view_.reset();
  primitives_.reset();
  mesh_uniforms_.reset();
  frame_uniforms_.reset();
  mesh_layout_.reset();
  for (auto* s : {&primitive_vs_, &fullscreen_vs_, &mesh_vs_}) s->reset();
  for (auto* s : {&primitive_ps_, &shape_ps_, &glyph_ps_, &backdrop_ps_, &subpixel_ps_, &video_ps_, &kawase_down_ps_,
                  &kawase_up_ps_, &mesh_ps_})
    s->reset();
  staging_texture_.reset();
  render_target_view_.reset();
  back_buffer_.reset();
  swap_chain2_.reset();
  swap_chain_.reset();
  // Direct3D 11 puts off destroying released objects; flushing lets it finish, the swap chain
  // included, while the context still exists.
  if (context_) context_->Flush();
  annotation_.reset();
  factory_.reset();
  context_.reset();
  device_.reset();
  if (latency_handle_) {
    oslayer::kernel::CloseHandle(*latency_handle_);
    latency_handle_.reset();
  }
  // The code behind each Release lives in this library, so unloading it any earlier would leave
  // the remaining objects pointing at unmapped code.
  if (d3d11_module_ != nullptr) {
    oslayer::modules::FreeLibrary(d3d11_module_);
    d3d11_module_ = nullptr;
  }
}

// Cached backdrops depend on the blur spread, so they are dropped only when its effective value
// changes; the other parameters take effect without that. Comparing bits lets an unchanged NaN
// count as equal, where a float comparison would drop the caches on each call.
void D3d11Backend::set_glass_params(const backend::GlassParams& params) {
  const float next = effective_spread(params[7]);
  const float stored = effective_spread(glass_optics_[7]);
  if (std::bit_cast<std::uint32_t>(next) != std::bit_cast<std::uint32_t>(stored)) invalidate_backdrops();
  glass_optics_ = params;
}

void D3d11Backend::set_frame_params(float pointer_x, float pointer_y, float time_secs) {
  pointer_pos_ = {pointer_x, pointer_y};
  time_secs_ = time_secs;
}

// Uploads inputs of two elements each, so the source must hold 32 bytes per input. The buffer
// grows when needed and does not shrink. A failure is not reported: the call returns without
// uploading.
void D3d11Backend::fill_element_buffer(ElementBuffer& target, std::size_t inputs, const void* elements) {
  // 200 inputs need 400 elements, which grows the buffer to 512.
  const std::uint64_t needed = std::max<std::uint64_t>(2 * std::uint64_t{inputs}, 2);
  if (target.capacity < needed) {
    target.view.reset();
    target.buffer.reset();
    // Zeroed before the attempt, so that after a failure the next call sees too little capacity
    // and tries again.
    target.capacity = 0;
    const std::uint32_t capacity = grown_capacity(needed);
    // The first test catches a request beyond the 2^31 cap of grown_capacity, which would
    // otherwise make a buffer too small for the copy below.
    if (needed > capacity || !create_structured(device_.get(), capacity, kElementStride, target.buffer, target.view)) {
      target.view.reset();
      target.buffer.reset();
      return;
    }
    target.capacity = capacity;
  }
  // With no inputs the previous content stays in the buffer.
  if (inputs == 0 || !target.buffer) return;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discard hands out fresh memory, so the CPU does not wait for draws still reading the old data.
  // The old content is lost, which is why the elements are written from the start each time.
  if (context_->Map(target.buffer.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 || mapped.pData == nullptr)
    return;
  std::memcpy(mapped.pData, elements, 2 * inputs * kElementStride);
  context_->Unmap(target.buffer.get(), 0);
}

void D3d11Backend::set_transforms(std::span<const backend::Transform> transforms) {
  // Each transform becomes the two matrix rows (a, c, e, 0) and (b, d, f, 0).
  std::vector<float> rows;
  rows.reserve(8 * transforms.size());
  // A shift by (10, 20), stored as 1, 0, 0, 1, 10, 20, becomes (1, 0, 10, 0) and (0, 1, 20, 0).
  // The shader can then get x' and y' as one dot product each with (x, y, 1, 0).
  for (const backend::Transform& t : transforms) rows.insert(rows.end(), {t[0], t[2], t[4], 0.0f, t[1], t[3], t[5], 0.0f});
  fill_element_buffer(transforms_, transforms.size(), rows.data());
}

void D3d11Backend::set_rounded_clips(std::span<const backend::RoundedClip> clips) {
  // Clips are copied as they are, so their size has to stay exactly two elements.
  static_assert(sizeof(backend::RoundedClip) == 2 * kElementStride);
  fill_element_buffer(rounded_clips_, clips.size(), clips.data());
}

void D3d11Backend::begin_debug_event(std::string_view name) {
  if (!annotation_) return;
  // Held in a variable because BeginEvent takes a pointer to zero-terminated text, which a
  // string_view does not promise.
  const std::u16string units = to_utf16z(name);
  static_cast<void>(annotation_->BeginEvent(units.c_str()));
}

void D3d11Backend::end_debug_event() {
  if (annotation_) static_cast<void>(annotation_->EndEvent());
}

std::optional<HANDLE> D3d11Backend::frame_latency_waitable() {
  // Records that the handle has been given out; the back end keeps its own copy and still closes
  // it in release_all.
  if (latency_handle_) latency_handle_taken_ = 1;
  return latency_handle_;
}

backend::BackendResult<> D3d11Backend::resize(std::uint32_t width, std::uint32_t height) {
  // Clamped before the comparison, so a minimised window reporting 0 x 0 counts as 1 x 1 and
  // repeated reports do not rebuild the target.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (width == width_ && height == height_) return {};
  return setup_window_target(width, height);
}

void D3d11Backend::set_color_mode(std::uint8_t mode) {
  if (mode == color_mode_) return;
  const std::uint8_t previous = color_mode_;
  // Set before the rebuild because setup_window_target reads it. On failure the old mode is put
  // back and the target rebuilt once more; the caller is told of neither result.
  color_mode_ = mode;
  if (!setup_window_target(width_, height_)) {
    color_mode_ = previous;
    static_cast<void>(setup_window_target(width_, height_));
  }
}

void D3d11Backend::set_msaa(std::uint8_t level) {
  // Only levels 0 and 1 name a sample count the device accepts (1 and 4).
  const std::uint32_t count = 3u * std::min<std::uint32_t>(level, 1) + 1;
  if (count == sample_count_) return;
  const std::uint32_t previous = sample_count_;
  sample_count_ = count;
  if (!setup_window_target(width_, height_)) {
    sample_count_ = previous;
    static_cast<void>(setup_window_target(width_, height_));
  }
}

// Releases each matching entry explicitly before erasing it; an id that is not in the list changes
// nothing.
void D3d11Backend::remove_viewport(std::vector<ViewportSwapChain>& list, std::uint64_t id) {
  for (ViewportSwapChain& v : list)
    if (v.id == id) v.release();
  std::erase_if(list, [&](const ViewportSwapChain& v) { return v.id == id; });
}

backend::BackendResult<> D3d11Backend::remove_viewport(std::uint64_t viewport) {
  // A view of the viewport's back buffer may still be bound, and that would keep its swap chain
  // alive after the release.
  unbind_all();
  if (context_) context_->Flush();
  remove_viewport(viewports_, viewport);
  return {};
}

}  // namespace welmo_hal::d3d11
