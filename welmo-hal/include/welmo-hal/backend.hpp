#pragma once
// The render back-end interface: how the runner drives a graphics device. It
// creates a back end for a window (or without one), feeds it each frame's
// draw data, textures and effect parameters, has it render and present,
// manages the swap chains of secondary viewport windows and reads statistics
// and adapter facts back. The only implementation is the Direct3D 11
// renderer (welmo-hal/d3d11.hpp); when none can be created the runner draws
// with the CPU rasteriser.
//
//   auto backend = welmo_hal::GpuBackend::create_for_window(surface, w, h);
//   if (!backend) log(backend.error().text());      // draw in software
//   (*backend)->render(frame, meshes);
//
// A back end is used from the UI thread only. DeviceLost means the device is
// gone and the object must be dropped; every other error leaves it usable.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/kernel.hpp"
#include "welmo-hal/helpers.hpp"
#include "welmo-hal/textures.hpp"

namespace welmo_hal::backend {

// The back-end family, one byte.
struct BackendKind {
  static constexpr std::uint8_t kD3d11 = 0;
  static constexpr std::uint8_t kMetal = 1;
  static constexpr std::uint8_t kVulkan = 2;
  static constexpr std::uint8_t kGles3 = 3;
  static constexpr std::uint8_t kCpu = 4;

  std::uint8_t value = kD3d11;

  // "D3D11", "Metal", "Vulkan", "GLES3", "CPU"; "" for any other value.
  [[nodiscard]] std::string_view name() const noexcept;
  friend constexpr bool operator==(BackendKind, BackendKind) = default;
};

class BackendError {
 public:
  enum class Kind : std::uint8_t { DeviceLost, InitFailed, NoNativeBackend };

  static BackendError device_lost() { return BackendError(Kind::DeviceLost, {}); }
  static BackendError init_failed(std::string detail) { return BackendError(Kind::InitFailed, std::move(detail)); }
  static BackendError no_native_backend() { return BackendError(Kind::NoNativeBackend, {}); }

  Kind kind() const noexcept { return kind_; }
  // InitFailed's payload.
  const std::string& detail() const noexcept { return detail_; }
  // As users and logs see it: "GPU device lost", "GPU init failed: " + detail,
  // "No native GPU backend available".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const BackendError&, const BackendError&) = default;

 private:
  BackendError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T = void>
using BackendResult = std::expected<T, BackendError>;

// A failing device call: device removed or reset (the code with bit 1
// ignored is 0x887A0005) is DeviceLost, anything else InitFailed with
// `call` followed by "hr=0x" and the code as eight lower-case hex digits.
[[nodiscard]] BackendError hresult_error(std::string_view call, std::int32_t hr);

struct AdapterInfo {
  std::string name;  // "D3D11" when the description could not be read
  std::uint64_t memory = 0;
  std::uint32_t max_texture_size = 0;
  std::uint8_t hdr = 0;
  std::uint8_t subpixel_text = 1;
  std::uint8_t partial_present = 1;
  friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

// Where frames go, as the platform layer describes it: a kind, then the
// kind's words. Kind 0 is a window (its handle, then the module instance
// handle); kind 4 a surface an existing back end adopts (words back-end
// specific); kind 5 no surface (headless).
struct SurfaceHandle {
  static constexpr std::uint64_t kWindow = 0;
  static constexpr std::uint64_t kAdoptable = 4;
  static constexpr std::uint64_t kNone = 5;

  std::uint64_t kind = kNone;
  std::uint64_t window = 0;
  std::uint64_t instance = 0;
};

// Counters of the last rendered frame.
struct GpuFrameStats {
  std::uint64_t gpu_time_ns = 0;
  std::uint64_t gpu_memory_bytes = 0;
  std::uint64_t upload_bytes = 0;
  std::uint32_t draw_calls = 0;
  std::uint32_t reserved_count = 0;  // never written; read beside draw_calls
  std::uint32_t blur_passes = 0;
  std::uint32_t pipeline_switches = 0;
  std::uint32_t blur_cache_hits = 0;
  std::uint32_t group_limit_reached = 0;
  std::uint32_t missed_presents = 0;
};

// Read-back pixels: R, G, B, A bytes, rows top first.
struct ReadBack {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// One rounded clip: rectangle x, y, width, height; radii top-left,
// top-right, bottom-right, bottom-left.
struct RoundedClip {
  std::array<float, 4> rect{};
  std::array<float, 4> radii{};
};

// An affine transform (a, b, c, d, e, f) = [a c e; b d f].
using Transform = std::array<float, 6>;

// The eight glass parameters: GlassOptics then GlassOptics2.
using GlassParams = std::array<float, 8>;
inline constexpr GlassParams kDefaultGlassParams = {1.62f, 30.0f, 2.6f, 22.0f, 1.22f, 0.1f, 1.0f, 0.65f};

// The frame's draw data, the mesh layer and the mesh layer as separate lists.
struct FrameInput;
struct MeshLayer;
struct MeshRecordLists;

using oslayer::kernel::HANDLE;

class GpuBackend {
 public:
  virtual ~GpuBackend() = default;

  // A Direct3D 11 back end with a swap chain for the window of a kind-0
  // surface (a size of 0 counts as 1); NoNativeBackend for any other kind.
  [[nodiscard]] static BackendResult<std::unique_ptr<GpuBackend>> create_for_window(SurfaceHandle surface,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height);
  // The same without a window, for headless rendering and read-back.
  [[nodiscard]] static BackendResult<std::unique_ptr<GpuBackend>> create(std::uint32_t width, std::uint32_t height);

  // The operations, in slot order.
  /* 0 */ [[nodiscard]] virtual BackendKind kind() const { return {}; }
  /* 1 */ [[nodiscard]] virtual AdapterInfo adapter_info() const = 0;
  /* 2 */ virtual void set_present_sync(std::uint8_t on) = 0;
  /* 3 */ virtual void set_color_mode(std::uint8_t mode) = 0;
  /* 4 */ [[nodiscard]] virtual GpuFrameStats frame_stats() const = 0;
  /* 5 */ virtual void sync_rgba_textures(std::span<const textures::RgbaTextureUpdate> updates,
                                          std::span<const std::uint32_t> live) = 0;
  /* 6 */ [[nodiscard]] virtual bool supports_external_textures() const { return true; }
  /* 7 */ virtual void sync_external_textures(std::span<const textures::ExternalTextureDesc> descriptions,
                                              std::span<const std::uint32_t> live) = 0;
  /* 8 */ [[nodiscard]] virtual std::optional<std::uint64_t> adapter_luid() const = 0;
  /* 9 */ [[nodiscard]] virtual BackendResult<> resize(std::uint32_t width, std::uint32_t height) = 0;
  /* 10 */ [[nodiscard]] virtual BackendResult<> render_frame(const FrameInput& frame) = 0;
  /* 11 */ [[nodiscard]] virtual BackendResult<ReadBack> read_back() = 0;
  /* 12 */ virtual void set_frame_params(float pointer_x, float pointer_y, float time_secs) = 0;
  /* 13 */ virtual void set_glass_params(const GlassParams& params) = 0;
  /* 14 */ [[nodiscard]] virtual std::optional<HANDLE> frame_latency_waitable() = 0;
  /* 15 */ [[nodiscard]] virtual BackendResult<ReadBack> render_and_read_back(const FrameInput& frame) = 0;
  /* 16 */ [[nodiscard]] virtual BackendResult<> render_no_meshes(const FrameInput& frame,
                                                                   const MeshLayer& meshes) = 0;
  /* 17 */ [[nodiscard]] virtual BackendResult<> render(const FrameInput& frame, const MeshLayer& meshes) = 0;
  /* 18 */ [[nodiscard]] virtual BackendResult<ReadBack> render_with_read_back_no_meshes(const FrameInput& frame,
                                                                                         const MeshLayer& meshes) = 0;
  /* 19 */ [[nodiscard]] virtual BackendResult<ReadBack> render_with_read_back(const FrameInput& frame,
                                                                               const MeshLayer& meshes) = 0;
  /* 20 */ [[nodiscard]] virtual BackendResult<> create_viewport(std::uint64_t viewport, SurfaceHandle surface,
                                                                  std::uint32_t width, std::uint32_t height) = 0;
  /* 21 */ [[nodiscard]] virtual BackendResult<> resize_viewport(std::uint64_t viewport, std::uint32_t width,
                                                                  std::uint32_t height) = 0;
  /* 22 */ [[nodiscard]] virtual BackendResult<> present_cpu_frame(std::span<const std::uint32_t> pixels,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::span<const helpers::PixelRect> damage) = 0;
  /* 23 */ [[nodiscard]] virtual BackendResult<> present_viewport_cpu_frame(std::uint64_t viewport,
                                                                             std::span<const std::uint32_t> pixels,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height,
                                                                             std::span<const helpers::PixelRect> damage) = 0;
  /* 24 */ [[nodiscard]] virtual BackendResult<> render_viewport_no_meshes(std::uint64_t viewport,
                                                                            const FrameInput& frame,
                                                                            const MeshLayer& meshes) = 0;
  /* 25 */ [[nodiscard]] virtual BackendResult<> render_viewport(std::uint64_t viewport, const FrameInput& frame,
                                                                  const MeshLayer& meshes) = 0;
  /* 26 */ [[nodiscard]] virtual BackendResult<> remove_viewport(std::uint64_t viewport) = 0;
  /* 27 */ virtual void on_host_flush() {}
  /* 28 */ [[nodiscard]] virtual BackendResult<> attach_surface(SurfaceHandle, std::uint32_t, std::uint32_t) {
    return {};
  }
  /* 29 */ virtual void begin_debug_event(std::string_view name) = 0;
  /* 30 */ virtual void end_debug_event() = 0;
  /* 31 */ [[nodiscard]] virtual BackendResult<> reserved() { return {}; }
  /* 32 */ virtual void set_transforms(std::span<const Transform> transforms) = 0;
  /* 33 */ virtual void set_rounded_clips(std::span<const RoundedClip> clips) = 0;
  /* 34 */ virtual void upload_gradient_lut(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t rows) = 0;
  /* 35 */ virtual void set_msaa(std::uint8_t level) = 0;
  /* 36 */ [[nodiscard]] virtual BackendResult<> render_with_mesh_records(const FrameInput& frame,
                                                                          const MeshRecordLists* meshes) = 0;
};

}  // namespace welmo_hal::backend
