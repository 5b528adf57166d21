/*
 * Turns the back end's kinds and errors into text and builds the Direct3D 11 back end behind the
 * GpuBackend interface, with a window through create_for_window or without one through create.
 */
#include "welmo-hal/backend.hpp"

#include <fmt/format.h>

#include "welmo-hal/d3d11.hpp"

namespace welmo_hal::backend {

std::string_view BackendKind::name() const noexcept {
  switch (value) {
    case kD3d11: return "D3D11";
    case kMetal: return "Metal";
    case kVulkan: return "Vulkan";
    case kGles3: return "GLES3";
    case kCpu: return "CPU";
    default: return "";
  }
}

std::string BackendError::text() const {
  switch (kind_) {
    case Kind::DeviceLost: return "GPU device lost";
    case Kind::InitFailed: return "GPU init failed: " + detail_;
    case Kind::NoNativeBackend: return "No native GPU backend available";
  }
  // Reached only by a kind value outside the enumeration, which gives an empty text.
  return {};
}

// Only the two codes named below count as a lost device. A hung device, 0x887A0006, masks to
// 0x887A0004 and so becomes an init failure that carries the call and the code.
BackendError hresult_error(std::string_view call, std::int32_t hr) {
  // Unsigned, so a negative HRESULT prints as its usual eight hex digits.
  const auto code = static_cast<std::uint32_t>(hr);
  // Bit 1 separates device removed (…05) from device reset (…07).
  if ((code & ~0x2u) == 0x887A0005u) return BackendError::device_lost();
  return BackendError::init_failed(fmt::format("{} hr=0x{:08x}", call, code));
}

BackendResult<std::unique_ptr<GpuBackend>> GpuBackend::create_for_window(SurfaceHandle surface, std::uint32_t width,
                                                                         std::uint32_t height) {
  if (surface.kind != SurfaceHandle::kWindow) return std::unexpected(BackendError::no_native_backend());
  auto created = d3d11::create_d3d11_backend(true, reinterpret_cast<void*>(surface.window), width, height);
  if (!created) return std::unexpected(std::move(created.error()));
  return std::unique_ptr<GpuBackend>(std::move(*created));
}

BackendResult<std::unique_ptr<GpuBackend>> GpuBackend::create(std::uint32_t width, std::uint32_t height) {
  auto created = d3d11::create_d3d11_backend(false, nullptr, width, height);
  if (!created) return std::unexpected(std::move(created.error()));
  return std::unique_ptr<GpuBackend>(std::move(*created));
}

}  // namespace welmo_hal::backend
