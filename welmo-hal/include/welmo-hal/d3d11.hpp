#pragma once
// The Direct3D 11 renderer: the one implementation of GpuBackend. It loads
// "d3d11.dll" at run time, creates the device (hardware, else WARP) and every
// fixed GPU object it needs for its whole life, and releases them in a fixed
// order when dropped. Every COM object is held by exactly one field and
// released exactly once; optional interfaces (annotations, the factory) are
// queried once and their absence only switches off what needs them.
//
// On this platform "d3d11.dll" is the module table's stand-in, which runs
// the programs' C++ bodies (shader_programs.cpp) in software; it is absent
// unless enabled, so by default creation fails with InitFailed and the
// runner draws every frame with the CPU rasteriser.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/d3d11.hpp"
#include "oslayer/modules.hpp"
#include "welmo-hal/backend.hpp"
#include "welmo-hal/cpu_upload.hpp"
#include "welmo-hal/frame.hpp"

namespace welmo_hal::d3d11 {

namespace dx = oslayer::d3d11;
using oslayer::com::ComPtr;
using oslayer::kernel::HANDLE;
using backend::AtlasPlane;
using backend::FrameUniforms;
using backend::MeshUniforms;
using welmo_math::draw_cmd::DrawCmd;

// The backdrop-blur resources and cache of one target: the level constant
// buffers, the unblurred copy (level 0), the pyramid levels 1-3 and the keys
// of the groups last blurred. Level 1 holds the result of one group's blur
// at a time; `level1_ordinal` says whose, so that a cache hit is taken only
// for that group (another group's blur in between overwrote it).
struct BlurState {
  static constexpr std::size_t kMaxGroups = 6;

  std::array<ComPtr<dx::ID3D11Buffer>, 4> level_params;
  std::array<std::array<std::uint32_t, 2>, 4> level_sizes{};
  std::array<std::array<float, 4>, kMaxGroups> group_bounds{};
  std::array<std::uint64_t, kMaxGroups> group_keys{};
  ComPtr<dx::ID3D11Texture2D> level0;
  ComPtr<dx::ID3D11ShaderResourceView> level0_view;
  std::array<ComPtr<dx::ID3D11Texture2D>, 3> level;  // levels 1, 2, 3
  std::array<ComPtr<dx::ID3D11RenderTargetView>, 3> level_target;
  std::array<ComPtr<dx::ID3D11ShaderResourceView>, 3> level_view;
  std::uint64_t last_key = 0;
  float strength = 0;
  std::uint32_t format = 0;
  std::uint8_t valid = 0;
  std::uint8_t deep = 0;
  int level1_ordinal = -1;  // the group whose blur level 1 holds, -1 none

  // Forgets the keys: the next frame blurs every group again.
  void invalidate();
  // Releases the eleven level objects and forgets the keys and the format.
  void release_textures();
  // release_textures and the four level buffers.
  void release();
};

// What creating one swap chain gives.
struct SwapChainParts {
  ComPtr<dx::IDXGISwapChain1> swap_chain;
  ComPtr<dx::IDXGISwapChain2> swap_chain2;
  std::optional<HANDLE> waitable;
  std::uint32_t flags = 0;
  std::uint8_t tearing_supported = 0;
};

// The flip-model swap chain of a window (three buffers, no scaling, tearing
// when the factory allows it), degrading to two stretched buffers and then
// to no tearing before it fails.
[[nodiscard]] backend::BackendResult<SwapChainParts> create_swap_chain(dx::IDXGIFactory2* factory, dx::ID3D11Device* device,
                                                              dx::HWND window, std::uint32_t width,
                                                              std::uint32_t height);

// Presents with sync interval `sync`: dirty rectangles (clamped to the
// target, empty ones dropped) only after a first full present; a rejected
// present with tearing or rectangles is retried once plainly. Updates
// `first_present_done` and `occluded`. Without a swap chain it does nothing.
[[nodiscard]] backend::BackendResult<> present1(dx::IDXGISwapChain2* swap_chain, std::uint8_t tearing_supported,
                                       std::uint32_t sync, std::uint32_t width, std::uint32_t height,
                                       std::uint8_t& first_present_done, std::uint8_t& occluded,
                                       std::span<const helpers::PixelRect> rects, std::vector<dx::RECT>& scratch);

// The swap chain of one secondary viewport window.
struct ViewportSwapChain {
  std::uint64_t id = 0;
  cpu_upload::CpuUpload cpu_upload;
  std::uint8_t background_set = 0;
  std::uint32_t background = 0;
  BlurState blur;
  dx::HWND window = nullptr;
  ComPtr<dx::IDXGISwapChain1> swap_chain;
  ComPtr<dx::IDXGISwapChain2> swap_chain2;
  std::optional<HANDLE> waitable;
  std::uint32_t flags = 0;
  ComPtr<dx::ID3D11Texture2D> back_buffer;
  ComPtr<dx::ID3D11RenderTargetView> render_target_view;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t occluded = 0;
  std::uint8_t tearing_supported = 0;
  std::uint8_t first_present_done = 0;

  // Releases everything the record holds and closes its waitable handle.
  void release();
};

// A structured buffer of 16-byte elements with its view and capacity.
struct ElementBuffer {
  ComPtr<dx::ID3D11Buffer> buffer;
  ComPtr<dx::ID3D11ShaderResourceView> view;
  std::uint32_t capacity = 0;
};

struct TextureAndView {
  ComPtr<dx::ID3D11Texture2D> texture;
  ComPtr<dx::ID3D11ShaderResourceView> view;
};

// A full-colour image registered by id.
struct RgbaTextureEntry {
  ComPtr<dx::ID3D11Texture2D> texture;
  ComPtr<dx::ID3D11ShaderResourceView> view;
  std::uint64_t last_used = 0;
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A video frame registered by id: two planes in memory, or a texture another
// device shares by handle (one NV12 texture seen through two views).
struct VideoTextureEntry {
  static constexpr std::uint8_t kSharedHandle = 0;
  static constexpr std::uint8_t kNtHandle = 1;
  static constexpr std::uint8_t kPlanes = 2;

  std::uint64_t kind = 0;
  std::uint64_t word1 = 0;  // the description's plane words, kept as given
  std::uint64_t word2 = 0;
  std::uint64_t word3 = 0;
  std::uint64_t handle = 0;
  std::uint8_t handle_type = kPlanes;
  ComPtr<dx::ID3D11Texture2D> luma;    // or the shared texture
  ComPtr<dx::ID3D11Texture2D> chroma;  // planes only
  ComPtr<dx::ID3D11ShaderResourceView> luma_view;
  ComPtr<dx::ID3D11ShaderResourceView> chroma_view;
  ComPtr<dx::IDXGIKeyedMutex> keyed_mutex;
  std::uint64_t version = 0;
  std::uint64_t last_used = 0;
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // The keys of a keyed shared texture: the first plane word acquires, the
  // second (when not 0) releases.
  std::uint64_t acquire_key() const { return word1; }
  std::uint64_t release_key() const { return word2 != 0 ? word2 : word1; }
  void release();
};

class D3d11Backend;

// Creates the renderer: with a window swap chain when `with_window` is set
// and the handle is not null, else with an off-screen target of the size
// (0 counts as 1).
[[nodiscard]] backend::BackendResult<std::unique_ptr<D3d11Backend>> create_d3d11_backend(bool with_window,
                                                                                dx::HWND window,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height);

// Texture of w x h texels in `format` (4 bytes a texel) with its initial
// pixels and a view; errors "CreateTexture2D extra_rgba hr=0x…" and
// "CreateSRV extra_rgba hr=0x…".
[[nodiscard]] backend::BackendResult<TextureAndView> create_rgba_texture(dx::ID3D11Device* device, std::uint32_t width,
                                                                std::uint32_t height, dx::DXGI_FORMAT format,
                                                                const std::uint8_t* pixels);

// A video plane of w x h texels in `format` with the given row pitch, and its
// view; errors "CreateTexture2D nv12 plane hr=0x…" and "CreateSRV nv12 plane
// hr=0x…".
[[nodiscard]] backend::BackendResult<TextureAndView> create_plane_texture(dx::ID3D11Device* device, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t row_pitch,
                                                                 const std::uint8_t* pixels, dx::DXGI_FORMAT format);

// Opens a texture another device shares (through the version-1 interface for
// an NT handle) and checks it is one single-slice NV12 image of even size;
// the entry gets the texture, its luma and chroma views and its keyed mutex
// when it has one.
[[nodiscard]] backend::BackendResult<> open_shared_nv12(dx::ID3D11Device* device, std::uint64_t handle, bool nt_handle,
                                               VideoTextureEntry& entry);

class D3d11Backend final : public backend::GpuBackend {
 public:
  ~D3d11Backend() override;
  D3d11Backend(const D3d11Backend&) = delete;
  D3d11Backend& operator=(const D3d11Backend&) = delete;

  backend::AdapterInfo adapter_info() const override { return adapter_info_; }
  void set_present_sync(std::uint8_t on) override { present_sync_ = on != 0 ? 1 : 0; }
  void set_color_mode(std::uint8_t mode) override;
  backend::GpuFrameStats frame_stats() const override { return frame_stats_; }
  void sync_rgba_textures(std::span<const textures::RgbaTextureUpdate> updates, std::span<const std::uint32_t> live) override;
  void sync_external_textures(std::span<const textures::ExternalTextureDesc> descriptions,
                              std::span<const std::uint32_t> live) override;
  std::optional<std::uint64_t> adapter_luid() const override { return adapter_luid_; }
  backend::BackendResult<> resize(std::uint32_t width, std::uint32_t height) override;
  backend::BackendResult<> render_frame(const backend::FrameInput& frame) override;
  backend::BackendResult<backend::ReadBack> read_back() override;
  void set_frame_params(float pointer_x, float pointer_y, float time_secs) override;
  void set_glass_params(const backend::GlassParams& params) override;
  std::optional<HANDLE> frame_latency_waitable() override;
  backend::BackendResult<backend::ReadBack> render_and_read_back(const backend::FrameInput& frame) override;
  backend::BackendResult<> render_no_meshes(const backend::FrameInput& frame, const backend::MeshLayer& meshes) override;
  backend::BackendResult<> render(const backend::FrameInput& frame, const backend::MeshLayer& meshes) override;
  backend::BackendResult<backend::ReadBack> render_with_read_back_no_meshes(const backend::FrameInput& frame, const backend::MeshLayer& meshes) override;
  backend::BackendResult<backend::ReadBack> render_with_read_back(const backend::FrameInput& frame, const backend::MeshLayer& meshes) override;
  backend::BackendResult<> create_viewport(std::uint64_t viewport, backend::SurfaceHandle surface, std::uint32_t width,
                                  std::uint32_t height) override;
  backend::BackendResult<> resize_viewport(std::uint64_t viewport, std::uint32_t width, std::uint32_t height) override;
  backend::BackendResult<> present_cpu_frame(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                    std::uint32_t height, std::span<const helpers::PixelRect> damage) override;
  backend::BackendResult<> present_viewport_cpu_frame(std::uint64_t viewport, std::span<const std::uint32_t> pixels,
                                             std::uint32_t width, std::uint32_t height,
                                             std::span<const helpers::PixelRect> damage) override;
  backend::BackendResult<> render_viewport_no_meshes(std::uint64_t viewport, const backend::FrameInput& frame,
                                            const backend::MeshLayer& meshes) override;
  backend::BackendResult<> render_viewport(std::uint64_t viewport, const backend::FrameInput& frame,
                                  const backend::MeshLayer& meshes) override;
  backend::BackendResult<> remove_viewport(std::uint64_t viewport) override;
  void begin_debug_event(std::string_view name) override;
  void end_debug_event() override;
  void set_transforms(std::span<const backend::Transform> transforms) override;
  void set_rounded_clips(std::span<const backend::RoundedClip> clips) override;
  void upload_gradient_lut(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t rows) override;
  void set_msaa(std::uint8_t level) override;
  backend::BackendResult<> render_with_mesh_records(const backend::FrameInput& frame, const backend::MeshRecordLists* meshes) override;

  // State the frame paths and tests read.
  const backend::GlassParams& glass_params() const { return glass_optics_; }
  BlurState& blur() { return blur_; }
  const std::vector<RgbaTextureEntry>& rgba_textures() const { return extra_textures_; }
  const std::vector<VideoTextureEntry>& video_textures() const { return video_textures_; }
  dx::ID3D11Texture2D* gradient_lut() const { return white_texture_.texture.get(); }
  std::uint64_t frame_counter() const { return frame_counter_; }
  dx::ID3D11Buffer* mesh_vertices() const { return mesh_vertices_.get(); }
  dx::ID3D11Buffer* mesh_uniforms() const { return mesh_uniforms_.get(); }
  dx::ID3D11Buffer* frame_uniforms() const { return frame_uniforms_.get(); }
  dx::ID3D11Buffer* mesh_indices() const { return mesh_indices_.get(); }
  std::uint32_t vertex_capacity() const { return vertex_capacity_; }
  std::uint32_t index_capacity() const { return index_capacity_; }
  bool frame_record_valid() const { return last_frame_valid_ != 0; }
  std::vector<ViewportSwapChain>& viewports() { return viewports_; }
  const ElementBuffer& transforms() const { return transforms_; }
  const ElementBuffer& rounded_clips() const { return rounded_clips_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool has_swap_chain() const { return static_cast<bool>(swap_chain_); }
  std::uint32_t glyph_atlas_size() const { return glyph_atlas_size_; }
  std::uint32_t glyph_atlas_height() const { return glyph_atlas_height_; }
  dx::ID3D11Texture2D* glyph_atlas_texture() const { return glyph_atlas_.texture.get(); }
  dx::ID3D11Texture2D* back_buffer() const { return back_buffer_.get(); }
  dx::DXGI_FORMAT back_buffer_format() const { return back_buffer_format_; }
  std::uint32_t sample_count() const { return sample_count_; }
  std::uint8_t color_mode() const { return color_mode_; }
  const cpu_upload::CpuUpload& cpu_upload() const { return cpu_upload_; }
  const ViewportSwapChain* find_viewport(std::uint64_t id) const;
  static void remove_viewport(std::vector<ViewportSwapChain>& list, std::uint64_t id);

 private:
  friend backend::BackendResult<std::unique_ptr<D3d11Backend>> create_d3d11_backend(bool, dx::HWND, std::uint32_t,
                                                                           std::uint32_t);
  D3d11Backend() = default;

  backend::BackendResult<> create_objects();
  backend::BackendResult<> setup_window_target(std::uint32_t width, std::uint32_t height);

  // Frame paths.
  enum class Probe { Draw, Occluded };
  backend::BackendResult<Probe> occlusion_probe();
  void latency_wait();
  backend::BackendResult<> render_main(const backend::FrameInput& frame, const backend::MeshLayer* meshes);
  backend::BackendResult<backend::ReadBack> read_back_target();
  backend::BackendResult<> present(std::span<const helpers::PixelRect> damage);
  backend::BackendResult<> render_viewport_impl(std::uint64_t viewport, const backend::FrameInput& frame, const backend::MeshLayer* meshes);
  ViewportSwapChain* viewport(std::uint64_t id);
  void invalidate_backdrops();

  // Submission.
  backend::BackendResult<> draw_frame(dx::ID3D11Texture2D* target, dx::ID3D11RenderTargetView* view, std::uint32_t width,
                             std::uint32_t height, BlurState& blur, const backend::FrameInput& frame, const backend::MeshLayer* meshes);
  backend::BackendResult<> resize_atlas(TextureAndView& atlas, std::uint32_t& atlas_w, std::uint32_t& atlas_h,
                               std::uint32_t w, std::uint32_t h, dx::DXGI_FORMAT format);
  void upload_atlas(dx::ID3D11Texture2D* atlas, const backend::AtlasPlane& plane, std::uint32_t bytes_per_pixel);
  // `image_inv` is the texel size of the texture at the image slot (the
  // colour atlas unless a draw binds a registered image there).
  void update_frame_uniforms(std::uint32_t width, std::uint32_t height, std::uint32_t inst_base,
                             std::array<float, 2> image_inv);
  void update_frame_uniforms(std::uint32_t width, std::uint32_t height, std::uint32_t inst_base) {
    update_frame_uniforms(width, height, inst_base, image_inv_size(0));
  }
  void bind_primitive_pipeline(dx::ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height);
  std::pair<std::uint32_t, std::uint32_t> draw_primitive_range(std::size_t first, std::size_t end,
                                                               std::uint32_t width, std::uint32_t height);
  backend::BackendResult<> draw_meshes(dx::ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height,
                              const backend::MeshLayer& meshes, std::size_t first, std::size_t end);
  backend::BackendResult<> ensure_mesh_buffers(std::uint64_t vertices, std::uint64_t indices);
  void bind_mesh_pipeline(dx::ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height);
  void update_mesh_uniforms(std::uint32_t width, std::uint32_t height, const float clip[4], std::uint32_t use_texture,
                            std::uint32_t blend_mode, const float inv_tex[2], const float row0[4],
                            const float row1[4]);
  dx::ID3D11ShaderResourceView* image_view(std::uint32_t id) const;
  // The texel size (1 / width, 1 / height) of the texture image_view(id)
  // names, so that the programs clamp half a texel of that texture.
  std::array<float, 2> image_inv_size(std::uint32_t id) const;
  const VideoTextureEntry* video_entry(std::uint32_t id) const;
  void bind_primitive_pipeline(dx::ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height,
                               dx::ID3D11ShaderResourceView* backdrop, dx::ID3D11ShaderResourceView* sharp);
  backend::BackendResult<> prepare_blur(BlurState& blur, std::uint32_t width, std::uint32_t height, float strength,
                               dx::DXGI_FORMAT format);
  std::uint32_t run_kawase(BlurState& blur, dx::ID3D11Texture2D* target, std::uint32_t width, std::uint32_t height,
                           float strength, bool five_passes, const helpers::PixelRect& region);
  void copy_region(BlurState& blur, dx::ID3D11Texture2D* target, const helpers::PixelRect& region);
  struct WalkStats {
    std::uint32_t draws = 0, switches = 0, passes = 0, hits = 0, limit = 0;
  };
  backend::BackendResult<WalkStats> draw_with_backdrops(dx::ID3D11Texture2D* target, dx::ID3D11RenderTargetView* view,
                                               std::uint32_t width, std::uint32_t height, BlurState& blur,
                                               const backend::FrameInput& frame, const backend::MeshLayer* meshes, float strength);
  void textures_changed();
  void collect_gpu_timing();
  void fill_element_buffer(ElementBuffer& target, std::size_t inputs, const void* elements);
  void unbind_all();
  void release_all();

  // Library and device.
  oslayer::modules::HMODULE d3d11_module_ = nullptr;
  ComPtr<dx::ID3D11Device> device_;
  ComPtr<dx::ID3D11DeviceContext> context_;
  ComPtr<dx::ID3DUserDefinedAnnotation> annotation_;
  ComPtr<dx::IDXGIFactory2> factory_;
  backend::AdapterInfo adapter_info_;
  std::optional<std::uint64_t> adapter_luid_;
  dx::D3D_FEATURE_LEVEL feature_level_{};

  // Window target.
  ComPtr<dx::IDXGISwapChain1> swap_chain_;
  ComPtr<dx::IDXGISwapChain2> swap_chain2_;
  std::optional<HANDLE> latency_handle_;
  std::uint32_t swap_chain_flags_ = 0;
  std::uint8_t tearing_supported_ = 0;
  ComPtr<dx::ID3D11Texture2D> back_buffer_;
  ComPtr<dx::ID3D11RenderTargetView> render_target_view_;
  ComPtr<dx::ID3D11Texture2D> msaa_texture_;
  ComPtr<dx::ID3D11RenderTargetView> msaa_view_;
  std::uint32_t sample_count_ = 1;
  dx::DXGI_FORMAT back_buffer_format_ = dx::DXGI_FORMAT_B8G8R8A8_UNORM;
  std::uint8_t color_mode_ = 0;
  std::uint8_t hdr_active_ = 0;
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  std::uint8_t present_sync_ = 1;
  std::uint8_t first_present_done_ = 0;
  std::uint8_t occluded_ = 0;
  std::uint8_t latency_handle_taken_ = 0;
  std::vector<ViewportSwapChain> viewports_;

  // Shaders.
  ComPtr<dx::ID3D11VertexShader> primitive_vs_;
  ComPtr<dx::ID3D11PixelShader> primitive_ps_;
  ComPtr<dx::ID3D11PixelShader> shape_ps_;
  ComPtr<dx::ID3D11PixelShader> glyph_ps_;
  ComPtr<dx::ID3D11PixelShader> backdrop_ps_;
  ComPtr<dx::ID3D11PixelShader> subpixel_ps_;
  ComPtr<dx::ID3D11PixelShader> video_ps_;
  ComPtr<dx::ID3D11VertexShader> fullscreen_vs_;
  ComPtr<dx::ID3D11PixelShader> kawase_down_ps_;
  ComPtr<dx::ID3D11PixelShader> kawase_up_ps_;
  ComPtr<dx::ID3D11VertexShader> mesh_vs_;
  ComPtr<dx::ID3D11PixelShader> mesh_ps_;
  ComPtr<dx::ID3D11InputLayout> mesh_layout_;

  // Buffers.
  ComPtr<dx::ID3D11Buffer> frame_uniforms_;
  ComPtr<dx::ID3D11Buffer> mesh_uniforms_;
  ComPtr<dx::ID3D11Buffer> primitives_;
  ComPtr<dx::ID3D11ShaderResourceView> primitives_view_;
  std::uint32_t primitive_capacity_ = 0;
  ElementBuffer transforms_;
  ElementBuffer rounded_clips_;
  ComPtr<dx::ID3D11Buffer> mesh_vertices_;
  ComPtr<dx::ID3D11Buffer> mesh_indices_;
  std::uint32_t vertex_capacity_ = 0;
  std::uint32_t index_capacity_ = 0;

  // Textures.
  TextureAndView glyph_atlas_;
  std::uint32_t glyph_atlas_size_ = 0;  // width
  std::uint32_t glyph_atlas_height_ = 0;
  TextureAndView color_atlas_;
  std::uint32_t color_atlas_size_ = 0;  // width
  std::uint32_t color_atlas_height_ = 0;
  TextureAndView transparent_texture_;
  TextureAndView white_texture_;
  TextureAndView dither_texture_;
  std::vector<RgbaTextureEntry> extra_textures_;
  std::vector<VideoTextureEntry> video_textures_;
  ComPtr<dx::ID3D11Texture2D> staging_texture_;
  dx::DXGI_FORMAT staging_format_ = dx::DXGI_FORMAT_UNKNOWN;

  // State objects.
  ComPtr<dx::ID3D11SamplerState> linear_sampler_;
  ComPtr<dx::ID3D11SamplerState> point_sampler_;
  ComPtr<dx::ID3D11BlendState> blend_premultiplied_;
  ComPtr<dx::ID3D11BlendState> blend_opaque_;
  ComPtr<dx::ID3D11BlendState> blend_dual_source_;
  ComPtr<dx::ID3D11BlendState> blend_multiply_;
  ComPtr<dx::ID3D11BlendState> blend_screen_;
  ComPtr<dx::ID3D11RasterizerState> raster_plain_;
  ComPtr<dx::ID3D11RasterizerState> raster_scissor_;
  ComPtr<dx::ID3D11RasterizerState> raster_mesh_;
  ComPtr<dx::ID3D11RasterizerState> raster_multisample_;
  ComPtr<dx::ID3D11Query> query_disjoint_;
  ComPtr<dx::ID3D11Query> query_begin_;
  ComPtr<dx::ID3D11Query> query_end_;

  // Mesh layer: the hashes of the last upload and the MeshUniforms last written.
  std::pair<std::uint64_t, std::uint64_t> mesh_hashes_{};
  bool mesh_uploaded_ = false;
  backend::MeshUniforms mesh_uniforms_cache_{};
  bool mesh_uniforms_written_ = false;

  // Per-frame state.
  BlurState blur_;
  std::array<float, 2> pointer_pos_{};
  float time_secs_ = 0;
  backend::GlassParams glass_optics_ = backend::kDefaultGlassParams;
  backend::GpuFrameStats frame_stats_;
  std::uint64_t frame_counter_ = 0;
  std::uint32_t last_present_count_ = 0;
  std::vector<dx::RECT> present_scratch_;
  std::vector<helpers::PixelRect> rect_scratch_;
  std::vector<DrawCmd> primitives_scratch_;
  cpu_upload::CpuUpload cpu_upload_;
  std::uint8_t background_set_ = 0;
  std::uint32_t background_ = 0;
  bool query_pending_ = false;

  // Skip keys of the main window: what the last complete frame was drawn with.
  std::uint8_t last_frame_valid_ = 0;
  std::uint64_t last_hash_ = 0;
  std::array<float, 2> last_pointer_{};
  std::uint32_t last_clear_color_ = 0;
  std::uint32_t last_time_bits_ = 0;

  // Submission state: the last uploaded primitive hash, the FrameUniforms
  // values last written and whether this frame lost an upload.
  std::uint64_t primitive_hash_ = 0;
  backend::FrameUniforms uniforms_cache_{};
  bool frame_upload_failed_ = false;
  std::uint32_t frame_draw_calls_ = 0;
  std::uint32_t frame_switches_ = 0;
  std::uint64_t frame_upload_bytes_ = 0;
};

}  // namespace welmo_hal::d3d11
