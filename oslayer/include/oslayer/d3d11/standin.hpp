#pragma once
// Controls of the Direct3D 11 / DXGI stand-in, for tests and the opt-in
// switch. The stand-in is registered in the module table as "d3d11.dll" with
// the entry point "D3D11CreateDevice" (and "dxgi.dll" with
// "CreateDXGIFactory1", present, whose adapter has the configured outputs,
// none by default); the device is absent unless WELMO_D3D11_STANDIN is "1"
// or a test enables it. It records every call; with `Config::execute` on it
// also executes draws in software, with the programs the renderer registers
// (oslayer/d3d11/programs.hpp). Execution is on under the opt-in switch and
// off in a fresh Session, where draws are recorded only. The trace is the
// same either way. The context's bindings hold no reference (the counts a
// Release reports stay the platform's): an object destroyed while bound is
// unbound, where the platform would keep it alive until it is replaced.
//
//   oslayer::d3d11::standin::Session s;        // fresh state, module present
//   s.arm("D3D11CreateDevice", Script().fail(E_FAIL));   // hardware fails
//   ... create the renderer ...
//   for (const Call& c : standin::trace()) ...
//
// Every call of the stand-in is recorded in order (method, arguments, the
// object it was made on, the object it created, the result). Per-method
// scripts make the next calls of a method fail: a script passes N calls, then
// fails M with a result code; when its steps run out the method behaves
// normally again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/d3d11/d3d11.hpp"
#include "oslayer/d3d11/programs.hpp"

namespace oslayer::d3d11::standin {

// A display output the adapter reports (EnumOutputs, GetDesc1).
struct OutputConfig {
  DXGI_DESKTOP_RECT desktop{0, 0, 1920, 1080};
  DXGI_COLOR_SPACE_TYPE colour_space = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  FLOAT max_luminance = 270.0f;
};

struct Config {
  // What the adapter reports through GetDesc1.
  std::string adapter_name = "Vesk Recording Adapter";
  std::uint64_t dedicated_video_memory = 256ull << 20;
  std::uint64_t shared_system_memory = 1ull << 30;
  LUID adapter_luid{0x00012345, 0};
  // DXGI_FEATURE_PRESENT_ALLOW_TEARING of the factory.
  bool tearing = true;
  // Whether swap chains present colour space 12 (HDR10).
  bool hdr = false;
  // Highest feature level of each driver type; a device is created only when
  // one of the requested levels is at or below it.
  D3D_FEATURE_LEVEL hardware_level = D3D_FEATURE_LEVEL_11_1;
  D3D_FEATURE_LEVEL warp_level = D3D_FEATURE_LEVEL_11_1;
  // Off: D3D11CreateDevice succeeds but hands back no immediate context.
  bool immediate_context = true;
  // Off: the context does not offer ID3DUserDefinedAnnotation.
  bool annotations = true;
  // Off: IDXGIDevice::GetAdapter fails.
  bool adapter_available = true;
  // On: every present (test presents too) reports DXGI_STATUS_OCCLUDED and
  // shows nothing.
  bool occluded = false;
  // Off: the device does not offer ID3D11Device1.
  bool device1 = true;
  // The adapter's outputs; none by default.
  std::vector<OutputConfig> outputs;
  // On: draws run through the software pipeline (with the registered
  // programs) and write their targets; off: they are recorded only.
  bool execute = false;
  // Horizontal bands a draw is shaded in, side by side; the bytes are the
  // same for every count.
  std::uint32_t bands = 1;
};

void configure(const Config& config);
[[nodiscard]] Config config();

class Script {
 public:
  Script& pass(std::uint32_t times = 1);
  Script& fail(HRESULT result, std::uint32_t times = 1);

  struct Step {
    HRESULT result = 0;  // 0: pass
    std::uint32_t times = 1;
  };
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// Scripts a method by its name ("CreateBuffer", "Map", "D3D11CreateDevice",
// "GetDesc1", "GetParent", "GetAdapter", "CreateSwapChainForHwnd", ...;
// QueryInterface as "QueryInterface(IDXGISwapChain3)").
void arm(std::string_view method, Script script);
void disarm_all();

struct Call {
  std::string method;
  std::string args;
  std::uint64_t object = 0;   // the object called, 0 for free functions
  std::uint64_t created = 0;  // the object made or handed out, 0 for none
  HRESULT result = 0;
};

[[nodiscard]] std::vector<Call> trace();
void clear_trace();
// "#3 CreateBuffer(96 B, usage 2, bind 0x4, cpu 0x10000, misc 0x0, stride 0) -> #7"
// with " hr=0x…" appended for a failure.
[[nodiscard]] std::string format(const Call& call);
// Every call of that method, formatted.
[[nodiscard]] std::vector<std::string> calls_of(std::string_view method);

// From now on the device reports itself removed with this reason: creation
// calls, maps and presents fail with DXGI_ERROR_DEVICE_REMOVED, and
// GetDeviceRemovedReason and presents return the reason.
void remove_device(HRESULT reason);

// The refresh counter of GetFrameStatistics counts one interval per shown
// present; this adds `count` intervals that passed without one.
void skip_refreshes(std::uint32_t count);

// What a window shows: the back buffer of the last shown present.
struct WindowImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  std::vector<std::uint8_t> bytes;
  std::uint32_t presents = 0;
};
[[nodiscard]] std::optional<WindowImage> window_image(HWND window);

// The stand-in id of an object (0 for one not made here) and the bytes of a
// resource (empty for other objects).
[[nodiscard]] std::uint64_t object_id(IUnknown* object);
[[nodiscard]] std::span<const std::uint8_t> resource_bytes(ID3D11Resource* resource);

// Textures that another device shares by handle, in this process. Opening
// one makes a texture of its description on the opening device; an NT
// handle opens only through OpenSharedResource1, another only through
// OpenSharedResource. A keyed mutex is acquired with the key it was last
// released with; while its producer holds it, or for another key,
// AcquireSync reports WAIT_TIMEOUT once the timeout has passed (the stand-in
// does not sleep: nothing in the process could release it meanwhile).
struct SharedTexture {
  D3D11_TEXTURE2D_DESC desc{};
  bool keyed_mutex = false;
  bool nt_handle = false;
};
// The handle of a newly shared texture (never 0).
[[nodiscard]] std::uint64_t share_texture(const SharedTexture& texture);
struct KeyedMutexState {
  std::uint64_t key = 0;          // the key that acquires it
  bool held_by_producer = false;  // the other device holds it
  bool held = false;              // a texture opened here holds it
};
void set_keyed_mutex(std::uint64_t handle, std::uint64_t key, bool held_by_producer);
[[nodiscard]] std::optional<KeyedMutexState> keyed_mutex(std::uint64_t handle);

// Resets configuration, scripts, trace, removal and shared textures when it starts and ends;
// makes "d3d11.dll" present for its lifetime (unless told otherwise).
class Session {
 public:
  explicit Session(bool module_present = true);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Session& arm(std::string_view method, Script script) {
    standin::arm(method, std::move(script));
    return *this;
  }

 private:
  bool was_absent_;
  std::vector<std::string> was_missing_;
};

// Resets everything Session resets.
void reset();

}  // namespace oslayer::d3d11::standin
