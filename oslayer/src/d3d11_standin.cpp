// The recording Direct3D 11 / DXGI stand-in. Objects follow the platform's
// reference rules closely enough for lifetime tests: children (resources,
// views, states, shaders, swap chains) keep their device alive, views keep
// their resource alive, and the immediate context shares its device's count.
// Resources own their bytes. The context keeps what is bound; with execution
// on it draws through the software pipeline of d3d11_execute.cpp, with the
// programs the renderer registered, else it records draws only. Bindings
// hold no reference (they leave the reported counts as they were): an object
// destroyed while bound is unbound.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "d3d11_execute.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "oslayer/env.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/registry.hpp"

namespace oslayer::d3d11::standin {
namespace {

using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_POINTER;
using com::S_OK;

// Session uses this one key to save, change and restore the module's absent flag and its missing
// entry points, so every use has to name the module the same way.
constexpr const char* kModule = "d3d11.dll";

// The configuration a process starts with: execution follows the opt-in
// switch, so a window drawn through the stand-in shows its frames.
Config initial_config() {
  // Only the exact text "1" turns execution on; an unset variable or any other text leaves it off.
  // The switch is read once, when the state is first built: reset() installs a plain Config{} and
  // does not look at the variable again.
  Config c;
  const auto on = env::variable("WELMO_D3D11_STANDIN");
  c.execute = on && *on == "1";
  return c;
}

// Process-wide state behind every object and every free function here, guarded by one mutex. The
// mutex is recursive, so a thread that already holds it may call a helper that locks it again.
struct State {
  std::recursive_mutex mutex;
  Config config = initial_config();
  // Steps wait under the exact name a method passes to scripted(), and calls use them up from the
  // front. The transparent comparator lets find() take a string_view without building a string.
  std::map<std::string, std::deque<Script::Step>, std::less<>> scripts;
  std::vector<Call> trace;
  // Set by remove_device and cleared only by reset(). No object is told of it; each call that
  // cares asks removed() for itself.
  std::optional<HRESULT> removed;
  // Starts at 1 because 0 means "no object" in the trace. reset() leaves it alone, so an id is not
  // given out twice in one process.
  std::uint64_t next_id = 1;
  // Refresh intervals counted by presents (one each) and by skip_refreshes.
  UINT refresh_count = 0;
  // The last frame presented to each window, held as a copy, so it can still be read after the
  // swap chain and its device are gone.
  std::map<HWND, WindowImage> windows;
  std::map<std::uint64_t, SharedTexture> shared;
  // Uses the same handles as `shared`, but has an entry only for textures that were shared with a
  // keyed mutex.
  std::map<std::uint64_t, KeyedMutexState> mutexes;
  // Not restarted by reset(), so a handle kept from before a reset finds nothing afterwards
  // instead of naming a newer texture.
  std::uint64_t next_handle = 0x5000;
};

// Allocated on first use and never deleted: an object released while static objects are being
// destroyed can still lock the mutex and write its trace entry.
State& state() {
  static auto* s = new State;
  return *s;
}

// The injected result of this call of `method`, or S_OK.
HRESULT scripted(std::string_view method) {
  // Each call uses up one count of the front step, so a method should ask once per call. With
  // pass(2) followed by fail(E_FAIL, 1), the first two calls get 0, the third E_FAIL, and from the
  // fourth on the script is empty and S_OK comes back.
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.scripts.find(method);
  if (it == s.scripts.end()) return S_OK;
  // Steps armed for zero times are dropped first and inject nothing. The step that stays in front
  // then has a count of at least one, which the decrement below relies on.
  auto& steps = it->second;
  while (!steps.empty() && steps.front().times == 0) steps.pop_front();
  if (steps.empty()) return S_OK;
  Script::Step& step = steps.front();
  // Copied out before the pop, because pop_front destroys the step that the reference points to.
  const HRESULT r = step.result;
  if (--step.times == 0) steps.pop_front();
  return r;
}

// Most callers only test whether a reason is set and answer DXGI_ERROR_DEVICE_REMOVED; present()
// and GetDeviceRemovedReason hand out the reason itself.
std::optional<HRESULT> removed() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.removed;
}

// Returns a copy, so the caller reads settings that belong together without holding the lock. A
// method that needs several fields should take one copy, since another thread may call configure()
// between two.
Config current() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.config;
}

// An object of 0 stands for a free function and a created of 0 for a call that made nothing.
// Entries appear in the order they are recorded, so a method that calls other traced methods
// before its own record() shows up after them.
void record(std::string method, std::string args, std::uint64_t object, std::uint64_t created, HRESULT result) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.trace.push_back({std::move(method), std::move(args), object, created, result});
}

// Taken in Object's constructor, so ids follow the order of construction: a Device gets its number
// before the Context it creates.
std::uint64_t new_id() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.next_id++;
}

// Base of every stand-in object: a counted object with an id for the trace.
class Object : public com::RefCounted {
 public:
  // The type name is kept as a pointer and not copied, so it must outlive the object; the classes
  // here pass string literals.
  explicit Object(const char* type) : id_(new_id()), type_(type) {}
  std::uint64_t id() const { return id_; }

  // The id and type are copied first because release_ref() may destroy this object, and the trace
  // entry is written only afterwards. The count it shows is the one left after the release, for
  // instance "Texture2D -> 0".
  ULONG traced_release() {
    const std::uint64_t id = id_;
    const std::string type = type_;
    const ULONG left = release_ref();
    record("Release", fmt::format("{} -> {}", type, left), id, 0, S_OK);
    return left;
  }
  // Unlike Release, AddRef leaves no trace entry. It goes through the virtual, so that an AddRef
  // on the context raises the device's count.
  ULONG traced_add_ref() { return add_ref_ref(); }

  // The count an object shares; the immediate context forwards to its device.
  virtual ULONG add_ref_ref() { return add_ref(); }
  virtual ULONG release_ref() { return release(); }

 private:
  std::uint64_t id_;
  const char* type_;
};

std::uint64_t id_of(IUnknown* p) {
  auto* o = p ? dynamic_cast<Object*>(p) : nullptr;
  return o ? o->id() : 0;
}

// One override of each method serves all the interface bases a class inherits. Every class has to
// provide them itself, since Object does not derive from IUnknown.
#define VESK_STANDIN_REFS                              \
  ULONG AddRef() override { return traced_add_ref(); } \
  ULONG Release() override { return traced_release(); }

// Defined near the end of the file. Its text goes into the trace and also into the script names
// built below.
std::string iid_name(REFIID iid);

// QueryInterface with a trace entry and its script.
template <class First, class... Rest, class Self>
HRESULT traced_query(Self* self, REFIID iid, void** out) {
  // The interface name is part of the script key, so a test can make one interface fail alone, for
  // instance by arming "QueryInterface(IDXGIDevice)". The template arguments list the interfaces
  // the object offers to com::query.
  const std::string name = iid_name(iid);
  HRESULT r = scripted(fmt::format("QueryInterface({})", name));
  if (r < 0) {
    if (out) *out = nullptr;
  } else {
    r = com::query<First, Rest...>(self, iid, out);
  }
  // A successful query reports the object's own id as created, because the caller gets another
  // pointer to the same object.
  record("QueryInterface", name, self->id(), r >= 0 ? self->id() : 0, r);
  return r;
}

class Device;

// A child of the device: holds a device reference for its lifetime.
class Child : public Object {
 public:
  // The constructor and destructor are defined after Context and Device, whose members they call.
  Child(const char* type, Device* device);
  ~Child() override;
  Device* device() const { return device_; }
  void get_device(ID3D11Device** out);

 private:
  // A raw pointer, but a counted one: the constructor adds the reference and the destructor gives
  // it back. device() lends the pointer out without a reference, while get_device() adds one for
  // the caller.
  Device* device_;
};

using exec::bytes_per_texel;

// Memory of buffers and textures.
struct Storage {
  // Sized once in the constructor of the owning resource. Later writes go in place, and
  // CopyResource assigns only vectors of equal size, so pointers from Map and the spans handed to
  // a draw stay valid while the resource lives.
  std::vector<std::uint8_t> bytes;
  std::uint32_t row_pitch = 0;  // textures: bytes per row; buffers: the size
  // Multisampled textures keep each sample's image, one after the other.
  std::uint32_t samples = 1;
  // Sample s begins at s * sample_stride. A 4x4 R8G8B8A8 texture with 4 samples has a row_pitch of
  // 16, a stride of 64 and 256 bytes in all. Buffers leave it 0.
  std::size_t sample_stride = 0;
  D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
  UINT cpu_access = 0;
  // Set by a successful Map and cleared by Unmap; while it is set, a further Map is refused. Draws
  // and copies do not look at it.
  bool mapped = false;
};

// Plain zero-filled memory of ByteWidth bytes. The checks on the description and the copy of
// initial data are CreateBuffer's work; the constructor takes what it is given.
class Buffer final : public ID3D11Buffer, public Child {
 public:
  Buffer(Device* d, const D3D11_BUFFER_DESC& desc) : Child("Buffer", d), desc_(desc) {
    storage.bytes.assign(desc.ByteWidth, 0);
    // The whole size stands as the pitch, so that Map reports it as RowPitch.
    storage.row_pitch = desc.ByteWidth;
    storage.usage = desc.Usage;
    storage.cpu_access = desc.CPUAccessFlags;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<ID3D11Buffer, ID3D11Resource, ID3D11DeviceChild>(this, iid, out);
  }
  VESK_STANDIN_REFS
  void GetDevice(ID3D11Device** out) override { get_device(out); }
  void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }

  D3D11_BUFFER_DESC desc_;
  Storage storage;
};

// Holds one image for each sample, rows packed without padding. There is room for the top mip
// level only; a larger MipLevels stays in the description and adds no memory.
class Texture final : public ID3D11Texture2D, public Child {
 public:
  Texture(Device* d, const D3D11_TEXTURE2D_DESC& desc) : Child("Texture2D", d), desc_(desc) {
    storage.row_pitch = desc.Width * bytes_per_texel(desc.Format);
    // Widened before the multiplication so the product is formed in size_t. For a 4x2 NV12 texture
    // the row is 4 bytes, the luma 8, and half of that again for chroma makes 12.
    std::size_t size = std::size_t{storage.row_pitch} * desc.Height;
    if (desc.Format == DXGI_FORMAT_NV12) size += size / 2;  // the chroma plane below the luma
    // A count of 0 is taken as 1. CreateTexture2D already refuses 0, but open_shared passes on a
    // registered description without such a check.
    storage.samples = std::max(desc.SampleDesc.Count, 1u);
    storage.sample_stride = size;
    storage.bytes.assign(size * storage.samples, 0);
    storage.usage = desc.Usage;
    storage.cpu_access = desc.CPUAccessFlags;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override;
  VESK_STANDIN_REFS
  void GetDevice(ID3D11Device** out) override { get_device(out); }
  void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }

  D3D11_TEXTURE2D_DESC desc_;
  Storage storage;
  // The handle it was opened from, when it has a keyed mutex.
  std::uint64_t keyed_handle = 0;
};

// The keyed mutex of an opened shared texture; the key state lives in the
// registry so that the producer's side can be scripted.
class KeyedMutex final : public IDXGIKeyedMutex, public Child {
 public:
  // Holds the handle and not the texture, so it goes on working after the texture is released.
  // Every successful query makes another one, and all those for a handle act on the same registry
  // entry.
  KeyedMutex(Device* d, std::uint64_t handle) : Child("KeyedMutex", d), handle_(handle) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<IDXGIKeyedMutex, IDXGIDeviceSubObject, IDXGIObject>(this, iid, out);
  }
  VESK_STANDIN_REFS
  HRESULT GetParent(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetDevice(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // Never waits: `ms` only reaches the trace, and the answer follows at once from the registry. A
  // scripted failure leaves the key state untouched.
  HRESULT AcquireSync(std::uint64_t key, DWORD ms) override {
    HRESULT r = scripted("AcquireSync");
    if (r >= 0) {
      State& s = state();
      std::lock_guard lock(s.mutex);
      auto it = s.mutexes.find(handle_);
      // The entry is missing once reset() has cleared the registry, even though this object may
      // still be alive.
      if (it == s.mutexes.end()) {
        r = E_INVALIDARG;
      } else if (it->second.held) {
        r = DXGI_ERROR_INVALID_CALL;
      } else if (it->second.held_by_producer || it->second.key != key) {
        // WAIT_TIMEOUT is a positive number, so as an HRESULT it passes a test for r >= 0. A
        // caller has to compare with it to learn that the mutex was not acquired.
        r = static_cast<HRESULT>(kernel::WAIT_TIMEOUT);
      } else {
        it->second.held = true;
      }
    }
    record("AcquireSync", fmt::format("{}, {} ms", key, ms), id(), 0, r);
    return r;
  }
  HRESULT ReleaseSync(std::uint64_t key) override {
    HRESULT r = scripted("ReleaseSync");
    if (r >= 0) {
      State& s = state();
      std::lock_guard lock(s.mutex);
      auto it = s.mutexes.find(handle_);
      // The entry notes that the consumer side holds the mutex, not which object acquired it, so
      // any KeyedMutex of the handle may release it.
      if (it == s.mutexes.end() || !it->second.held) {
        r = DXGI_ERROR_INVALID_CALL;
      } else {
        it->second.held = false;
        // The next AcquireSync must name this key. Starting from key 0, AcquireSync(0) and
        // ReleaseSync(1) make a second AcquireSync(0) time out while AcquireSync(1) succeeds.
        it->second.key = key;
      }
    }
    record("ReleaseSync", fmt::format("{}", key), id(), 0, r);
    return r;
  }

 private:
  std::uint64_t handle_;
};

Storage* storage_of(ID3D11Resource* r) {
  if (auto* b = dynamic_cast<Buffer*>(r)) return &b->storage;
  if (auto* t = dynamic_cast<Texture*>(r)) return &t->storage;
  return nullptr;
}

// Views hold their resource and keep their whole description.
template <class Interface, class Desc>
class View final : public Interface, public Child {
 public:
  View(const char* type, Device* d, ID3D11Resource* resource, const Desc& desc)
      : Child(type, d), resource_(resource), desc_(desc) {
    dynamic_cast<Object*>(resource_)->add_ref_ref();
  }
  // Runs before Child's destructor, so the device is still held while the resource goes. The
  // binding is cleared and the device reference dropped after that.
  ~View() override { dynamic_cast<Object*>(resource_)->release_ref(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<Interface, ID3D11View, ID3D11DeviceChild>(this, iid, out);
  }
  VESK_STANDIN_REFS
  void GetDevice(ID3D11Device** out) override { get_device(out); }
  void GetResource(ID3D11Resource** out) override {
    // The reference added here belongs to the caller; resource() below lends the same pointer
    // without one.
    dynamic_cast<Object*>(resource_)->add_ref_ref();
    *out = resource_;
  }
  ID3D11Resource* resource() const { return resource_; }
  const Desc& desc() const { return desc_; }

 private:
  ID3D11Resource* resource_;
  Desc desc_;
};
using ShaderResourceView = View<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using RenderTargetView = View<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;

// State objects keep their description, for the draws that run.
template <class Interface, class Desc>
class StateObject final : public Interface, public Child {
 public:
  StateObject(const char* type, Device* d, const Desc& desc) : Child(type, d), desc_(desc) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<Interface, ID3D11DeviceChild>(this, iid, out);
  }
  VESK_STANDIN_REFS
  void GetDevice(ID3D11Device** out) override { get_device(out); }
  // Returned by reference. For an input layout, execute() makes a span over this vector, so the
  // object has to live until the draw returns.
  const Desc& desc() const { return desc_; }

 private:
  Desc desc_;
};
using BlendState = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using RasterizerState = StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using SamplerState = StateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;
using InputLayout = StateObject<ID3D11InputLayout, std::vector<exec::InputElement>>;

// A shader is the id of its program in the registered table.
template <class Interface>
class Shader final : public Interface, public Child {
 public:
  // Keeps only the id. The program is looked up again at each draw, in Context::execute.
  Shader(const char* type, Device* d, std::uint8_t program) : Child(type, d), program_(program) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<Interface, ID3D11DeviceChild>(this, iid, out);
  }
  VESK_STANDIN_REFS
  void GetDevice(ID3D11Device** out) override { get_device(out); }
  std::uint8_t program() const { return program_; }

 private:
  std::uint8_t program_;
};
using VertexShader = Shader<ID3D11VertexShader>;
using PixelShader = Shader<ID3D11PixelShader>;

// The programs the stand-in knows, by the id byte that ends their blob
// ("WLMOSHD" and the id); their bodies are the registered table's
// (oslayer/d3d11/programs.hpp).
constexpr const char* kShaderTable[] = {"primitive_vs", "primitive_ps", "shape_ps",       "glyph_ps",
                                        "subpixel_ps",  "video_ps",     "fullscreen_vs",  "kawase_down_ps",
                                        "kawase_up_ps", "mesh_vs",      "mesh_ps"};

// The program id of a blob, -1 for one the stand-in does not know.
int shader_id(const void* bytecode, SIZE_T length) {
  static constexpr std::uint8_t kTag[] = {'W', 'L', 'M', 'O', 'S', 'H', 'D'};
  // The length is checked before any byte is read: seven tag bytes and one id make exactly eight.
  if (bytecode == nullptr || length != 8) return -1;
  const auto* b = static_cast<const std::uint8_t*>(bytecode);
  // The id is an index into kShaderTable, so the order of that table must not change. An eighth
  // byte of 2 selects "shape_ps"; the table has 11 entries, so 11 and above are refused.
  if (std::memcmp(b, kTag, sizeof kTag) != 0 || b[7] >= std::size(kShaderTable)) return -1;
  return b[7];
}

class Query final : public ID3D11Query, public Child {
 public:
  Query(Device* d, D3D11_QUERY kind) : Child("Query", d), kind_(kind) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<ID3D11Query, ID3D11Asynchronous, ID3D11DeviceChild>(this, iid, out);
  }
  VESK_STANDIN_REFS
  void GetDevice(ID3D11Device** out) override { get_device(out); }

  D3D11_QUERY kind_;
  // Set by the first End and not cleared by Begin, which only writes to the trace. A query used
  // again therefore reports the value of its latest End.
  bool ended_ = false;
  std::uint64_t value_ = 0;
};

// Belongs to no device, so it derives from Object and not from Child. It is made by
// CreateDXGIFactory1, or by an adapter that is asked for its parent and has none yet.
class Factory final : public IDXGIFactory5, public Object {
 public:
  Factory() : Object("DXGIFactory") {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<IDXGIFactory5, IDXGIFactory2, IDXGIFactory1, IDXGIFactory, IDXGIObject>(this, iid, out);
  }
  VESK_STANDIN_REFS
  HRESULT GetParent(REFIID, void** out) override {
    if (out) *out = nullptr;
    record("GetParent", "", id(), 0, E_NOINTERFACE);
    return E_NOINTERFACE;
  }
  HRESULT MakeWindowAssociation(HWND window, UINT flags) override {
    const HRESULT r = scripted("MakeWindowAssociation");
    // The trace says only whether a window was passed, so the text does not change with the value
    // of the handle.
    record("MakeWindowAssociation", fmt::format("hwnd {}, flags 0x{:x}", window != nullptr ? "set" : "null", flags),
           id(), 0, r);
    return r;
  }
  HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc, const void*,
                                 void*, IDXGISwapChain1** out) override;
  HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** out) override;
  HRESULT CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) override {
    HRESULT r = scripted("CheckFeatureSupport");
    if (r >= 0) {
      // Tearing is the one feature answered, and the size must be exactly that of a BOOL, since
      // that many bytes are written to the caller's memory.
      if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || data == nullptr || size != sizeof(BOOL)) {
        r = E_INVALIDARG;
      } else {
        const BOOL v = current().tearing ? 1 : 0;
        std::memcpy(data, &v, sizeof v);
      }
    }
    record("CheckFeatureSupport", fmt::format("feature {}, {} B", static_cast<UINT>(feature), size), id(), 0, r);
    return r;
  }
};

// Stores just an index. The configuration is read at each call, so a change to its outputs shows
// through Output objects that already exist.
class Output final : public IDXGIOutput6, public Object {
 public:
  explicit Output(UINT index) : Object("DXGIOutput"), index_(index) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<IDXGIOutput6, IDXGIOutput, IDXGIObject>(this, iid, out);
  }
  VESK_STANDIN_REFS
  HRESULT GetParent(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetDesc1(DXGI_OUTPUT_DESC1* desc) override {
    // The script name carries the interface so that it differs from the adapter's "GetDesc1". The
    // trace entry is "GetDesc1" for both.
    HRESULT r = scripted("IDXGIOutput6::GetDesc1");
    const Config c = current();
    // Tested again here because the list may have become shorter since EnumOutputs made this
    // object. This result also replaces an injected one.
    if (desc == nullptr || index_ >= c.outputs.size()) r = E_INVALIDARG;
    if (r >= 0) {
      *desc = {};
      const OutputConfig& o = c.outputs[index_];
      desc->DesktopCoordinates = o.desktop;
      desc->AttachedToDesktop = 1;
      // An output in the PQ BT.2020 colour space reports 10 bits; every other colour space reports
      // 8.
      desc->BitsPerColor = o.colour_space == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 ? 10 : 8;
      desc->ColorSpace = o.colour_space;
      desc->MaxLuminance = o.max_luminance;
      desc->MaxFullFrameLuminance = o.max_luminance;
    }
    record("GetDesc1", fmt::format("output {}", index_), id(), 0, r);
    return r;
  }

 private:
  UINT index_;
};

// Made in one of two ways: by a factory, which it then keeps alive, or by a device and without a
// factory until GetParent needs one. It takes no reference to the device.
class Adapter final : public IDXGIAdapter1, public Object {
 public:
  Adapter() : Object("DXGIAdapter") {}
  // An adapter enumerated by its factory holds a reference to it.
  explicit Adapter(Factory* factory) : Object("DXGIAdapter"), factory_(factory) { factory_->add_ref_ref(); }
  HRESULT EnumOutputs(UINT index, IDXGIOutput** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    HRESULT r = scripted("EnumOutputs");
    std::uint64_t created = 0;
    // DXGI_ERROR_NOT_FOUND is what ends the usual loop that counts the index up until the call
    // fails.
    if (r >= 0 && index >= current().outputs.size()) r = DXGI_ERROR_NOT_FOUND;
    if (r >= 0) {
      auto* o = new Output(index);
      *out = o;
      created = o->id();
    }
    record("EnumOutputs", fmt::format("index {}", index), id(), created, r);
    return r;
  }
  ~Adapter() override {
    if (factory_) factory_->release_ref();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<IDXGIAdapter1, IDXGIAdapter, IDXGIObject>(this, iid, out);
  }
  VESK_STANDIN_REFS
  HRESULT GetParent(REFIID iid, void** out) override {
    HRESULT r = scripted("GetParent");
    std::uint64_t created = 0;
    if (out == nullptr) {
      r = E_POINTER;
    } else if (r < 0) {
      *out = nullptr;
    } else {
      // Created on the first request and kept, so later calls return the same factory. The adapter
      // owns the reference the factory was made with, and its destructor drops it.
      if (!factory_) factory_ = new Factory;
      r = com::query<IDXGIFactory5, IDXGIFactory2, IDXGIFactory1, IDXGIFactory, IDXGIObject>(factory_, iid, out);
      if (r >= 0) created = factory_->id();
    }
    record("GetParent", iid_name(iid), id(), created, r);
    return r;
  }
  HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    HRESULT r = scripted("GetDesc1");
    if (desc == nullptr) r = E_INVALIDARG;
    if (r >= 0) {
      const Config c = current();
      *desc = {};
      const std::vector<std::uint8_t> units = registry::sz_data(c.adapter_name);
      // Description has room for 128 units, so at most 127 are copied and the last stays the zero
      // written above. Each unit is joined from its low and high byte: 0x41, 0x00 gives 0x0041.
      const std::size_t n = std::min<std::size_t>(units.size() / 2, 127);
      for (std::size_t i = 0; i < n; ++i)
        desc->Description[i] = static_cast<WCHAR>(units[2 * i] | (units[2 * i + 1] << 8));
      desc->DedicatedVideoMemory = c.dedicated_video_memory;
      desc->SharedSystemMemory = c.shared_system_memory;
      desc->AdapterLuid = c.adapter_luid;
    }
    record("GetDesc1", "", id(), 0, r);
    return r;
  }

 private:
  Factory* factory_ = nullptr;
};

std::string utf8_of(LPCWSTR name) {
  if (name == nullptr) return "(null)";
  std::vector<std::uint8_t> bytes;
  // Each 16-bit unit is split into its low and then its high byte, the order sz_text is given;
  // U+20AC becomes 0xAC, 0x20. The loop needs a terminating zero.
  for (const char16_t* p = name; *p; ++p) {
    bytes.push_back(static_cast<std::uint8_t>(*p & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(*p >> 8));
  }
  return registry::sz_text(bytes);
}

template <class V>
std::string ids(V* const* views, UINT count) {
  // Every item brings its own leading comma, so the result can be put straight after the numbers
  // before it. Two slots with #5 and nothing give ", #5, null". A null array reads as all null.
  std::string out;
  for (UINT i = 0; i < count; ++i) out += views && views[i] ? fmt::format(", #{}", id_of(views[i])) : ", null";
  return out;
}

// What the context has bound. Pointers only: the objects clear themselves
// out of it when they are destroyed (Context::forget).
struct BoundState {
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  std::array<Buffer*, kConstantSlots> vs_constants{}, ps_constants{};
  std::array<ShaderResourceView*, kResourceSlots> vs_views{}, ps_views{};
  SamplerState* ps_sampler = nullptr;
  BlendState* blend = nullptr;
  RasterizerState* raster = nullptr;
  std::optional<D3D11_VIEWPORT> viewport;
  std::optional<D3D11_RECT> scissor;
  // Only the first render target, viewport, scissor rectangle and sampler are kept for drawing,
  // though the trace lists all that were passed.
  RenderTargetView* target = nullptr;
  InputLayout* layout = nullptr;
  struct VertexBuffer {
    Buffer* buffer = nullptr;
    UINT stride = 0, offset = 0;
  };
  std::array<VertexBuffer, exec::kVertexSlots> vertex_buffers{};
  Buffer* index_buffer = nullptr;
  DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
  UINT index_offset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
};

template <class T, class V, std::size_t N>
void bind_slots(std::array<T*, N>& slots, UINT start, UINT count, V* const* items) {
  // Slots outside the given range keep their binding. A null array, or a null item in it, unbinds
  // the slot it stands for.
  for (UINT i = 0; i < count; ++i) {
    // Added in 64 bits so that a huge `start` cannot wrap round to a low slot. Whatever lies past
    // the last slot is ignored.
    if (std::uint64_t{start} + i >= N) break;
    slots[start + i] = items && items[i] ? dynamic_cast<T*>(items[i]) : nullptr;
  }
}

// Records each call and keeps the bindings a draw needs. It lives exactly as long as its device:
// AddRef and Release act on the device's count, and the device destroys the context in its own
// destructor.
class Context final : public ID3D11DeviceContext, public ID3DUserDefinedAnnotation, public Object {
 public:
  explicit Context(Device* d) : Object("DeviceContext"), device_(d) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // A context configured without annotations refuses before traced_query is reached, so a step
    // armed for this interface is not used up.
    if (iid == ID3DUserDefinedAnnotation::kIid && !current().annotations) {
      if (out) *out = nullptr;
      record("QueryInterface", iid_name(iid), id(), 0, E_NOINTERFACE);
      return E_NOINTERFACE;
    }
    return traced_query<ID3D11DeviceContext, ID3DUserDefinedAnnotation, ID3D11DeviceChild>(this, iid, out);
  }
  ULONG AddRef() override { return traced_add_ref(); }
  ULONG Release() override { return traced_release(); }
  // Both are defined after Device, since they call into it.
  ULONG add_ref_ref() override;
  ULONG release_ref() override;

  void GetDevice(ID3D11Device** out) override;

  void VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override {
    record("VSSetShaderResources", fmt::format("{}, {}{}", start, count, ids(views, count)), id(), 0, S_OK);
    bind_slots(bound_.vs_views, start, count, views);
  }
  void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override {
    record("PSSetShaderResources", fmt::format("{}, {}{}", start, count, ids(views, count)), id(), 0, S_OK);
    bind_slots(bound_.ps_views, start, count, views);
  }
  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView*) override {
    record("OMSetRenderTargets", fmt::format("{}{}", count, ids(views, count)), id(), 0, S_OK);
    // Replaces the one target a draw writes to, and a count of 0 unbinds it. The depth-stencil
    // view is neither kept nor traced.
    bound_.target = count > 0 && views && views[0] ? dynamic_cast<RenderTargetView*>(views[0]) : nullptr;
  }
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void Unmap(ID3D11Resource* resource, UINT subresource) override {
    // Nothing is copied here: Map hands out the storage itself, so the written bytes are already
    // in place.
    if (Storage* s = storage_of(resource)) s->mapped = false;
    record("Unmap", fmt::format("#{}, {}", id_of(resource), subresource), id(), 0, S_OK);
  }
  void UpdateSubresource(ID3D11Resource* dst, UINT subresource, const D3D11_BOX* box, const void* data,
                         UINT row_pitch, UINT depth_pitch) override;
  void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override;
  void CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                             UINT src_sub, const D3D11_BOX* box) override;
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
  void Draw(UINT count, UINT start) override {
    record("Draw", fmt::format("{}, {}", count, start), id(), 0, S_OK);
    // The values are the vertex count, first vertex, instance count, base vertex and the indexed
    // flag, in the order of DrawArgs.
    execute({count, start, 1, 0, false});
  }
  void DrawInstanced(UINT per_instance, UINT instances, UINT start_vertex, UINT start_instance) override {
    record("DrawInstanced", fmt::format("{}, {}, {}, {}", per_instance, instances, start_vertex, start_instance),
           id(), 0, S_OK);
    // SV_InstanceID counts from 0 whatever the start instance.
    execute({per_instance, start_vertex, instances, 0, false});
  }
  void DrawIndexed(UINT count, UINT start, INT base) override {
    record("DrawIndexed", fmt::format("{}, {}, {}", count, start, base), id(), 0, S_OK);
    execute({count, start, 1, base, true});
  }
  void ClearState() override {
    record("ClearState", "", id(), 0, S_OK);
    // The slots hold no references, so overwriting them is enough. The event depth, the query
    // clock and the draw scratch memory stay as they are.
    bound_ = BoundState{};
  }
  void Flush() override { record("Flush", "", id(), 0, S_OK); }
  void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT) override {
    record("VSSetShader", fmt::format("#{}", id_of(shader)), id(), 0, S_OK);
    bound_.vs = shader ? dynamic_cast<VertexShader*>(shader) : nullptr;
  }
  void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT) override {
    record("PSSetShader", fmt::format("#{}", id_of(shader)), id(), 0, S_OK);
    bound_.ps = shader ? dynamic_cast<PixelShader*>(shader) : nullptr;
  }
  void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    record("VSSetConstantBuffers", fmt::format("{}, {}{}", start, count, ids(buffers, count)), id(), 0, S_OK);
    bind_slots(bound_.vs_constants, start, count, buffers);
  }
  void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    record("PSSetConstantBuffers", fmt::format("{}, {}{}", start, count, ids(buffers, count)), id(), 0, S_OK);
    bind_slots(bound_.ps_constants, start, count, buffers);
  }
  void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override {
    record("PSSetSamplers", fmt::format("{}, {}{}", start, count, ids(samplers, count)), id(), 0, S_OK);
    // Starts from the sampler bound now, so a call that sets only slots from 1 up writes back the
    // old one and changes nothing.
    std::array<SamplerState*, 1> slot{bound_.ps_sampler};
    bind_slots(slot, start, count, samplers);
    bound_.ps_sampler = slot[0];
  }
  void IASetInputLayout(ID3D11InputLayout* layout) override {
    record("IASetInputLayout", fmt::format("#{}", id_of(layout)), id(), 0, S_OK);
    bound_.layout = layout ? dynamic_cast<InputLayout*>(layout) : nullptr;
  }
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override {
    record("IASetPrimitiveTopology", fmt::format("{}", static_cast<UINT>(topology)), id(), 0, S_OK);
    bound_.topology = topology;
  }
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* v) override {
    std::string args = fmt::format("{}", count);
    for (UINT i = 0; v && i < count; ++i)
      args += fmt::format(" ({},{} {}x{} {}-{})", v[i].TopLeftX, v[i].TopLeftY, v[i].Width, v[i].Height, v[i].MinDepth,
                          v[i].MaxDepth);
    record("RSSetViewports", args, id(), 0, S_OK);
    // Later viewports are traced and then dropped; a count of 0 leaves none bound.
    bound_.viewport = count > 0 && v ? std::optional(v[0]) : std::nullopt;
  }
  void RSSetState(ID3D11RasterizerState* state) override {
    record("RSSetState", fmt::format("#{}", id_of(state)), id(), 0, S_OK);
    bound_.raster = state ? dynamic_cast<RasterizerState*>(state) : nullptr;
  }
  void OMSetBlendState(ID3D11BlendState* state, const FLOAT*, UINT mask) override {
    record("OMSetBlendState", fmt::format("#{}, mask 0x{:x}", id_of(state), mask), id(), 0, S_OK);
    // The blend factor is not kept at all, and the sample mask only reaches the trace; a draw sees
    // neither.
    bound_.blend = state ? dynamic_cast<BlendState*>(state) : nullptr;
  }
  void ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                          DXGI_FORMAT format) override;
  void Begin(ID3D11Asynchronous* async) override {
    record("Begin", fmt::format("#{}", id_of(async)), id(), 0, S_OK);
  }
  void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override {
    std::string args = fmt::format("{}", count);
    for (UINT i = 0; rects && i < count; ++i)
      args += fmt::format(" ({},{})-({},{})", rects[i].left, rects[i].top, rects[i].right, rects[i].bottom);
    record("RSSetScissorRects", args, id(), 0, S_OK);
    bound_.scissor = count > 0 && rects ? std::optional(rects[0]) : std::nullopt;
  }
  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override {
    std::string args = fmt::format("{}, {}", start, count);
    for (UINT i = 0; i < count; ++i)
      args += fmt::format(", {} stride {} offset {}", buffers && buffers[i] ? fmt::format("#{}", id_of(buffers[i])) : "null",
                          strides ? strides[i] : 0, offsets ? offsets[i] : 0);
    record("IASetVertexBuffers", args, id(), 0, S_OK);
    // The sum is 64-bit for the same reason as in bind_slots. Each slot is replaced whole, so a
    // null stride or offset array sets 0 and does not keep the earlier value.
    for (UINT i = 0; i < count && std::uint64_t{start} + i < exec::kVertexSlots; ++i)
      bound_.vertex_buffers[start + i] = {buffers && buffers[i] ? dynamic_cast<Buffer*>(buffers[i]) : nullptr,
                                          strides ? strides[i] : 0, offsets ? offsets[i] : 0};
  }
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override {
    record("IASetIndexBuffer",
           fmt::format("{}, format {}, offset {}", buffer ? fmt::format("#{}", id_of(buffer)) : "null",
                       static_cast<UINT>(format), offset),
           id(), 0, S_OK);
    // Format and offset are stored even when the buffer is null; a draw then gets an empty span of
    // index bytes.
    bound_.index_buffer = buffer ? dynamic_cast<Buffer*>(buffer) : nullptr;
    bound_.index_format = format;
    bound_.index_offset = offset;
  }
  void End(ID3D11Asynchronous* async) override;
  HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) override;

  INT BeginEvent(LPCWSTR name) override {
    record("BeginEvent", utf8_of(name), id(), 0, S_OK);
    // Returns the depth after the call, so two nested events give 1 and 2.
    return ++depth_;
  }
  INT EndEvent() override {
    record("EndEvent", "", id(), 0, S_OK);
    // Two ends after two begins return 1 and 0. One end too many returns -1 and leaves the depth
    // at 0, so the next BeginEvent gives 1 again.
    return depth_ > 0 ? --depth_ : -1;
  }
  void SetMarker(LPCWSTR name) override { record("SetMarker", utf8_of(name), id(), 0, S_OK); }
  // Says that a listener is present, so a caller that asks before it emits events goes on to emit
  // them.
  BOOL GetStatus() override { return 1; }

  // Drops every binding of an object that is being destroyed.
  void forget(const Object* o);

 private:
  void execute(const exec::DrawArgs& args);

  // Not counted: the device owns the context, and a reference back would keep both alive for ever.
  Device* device_;
  INT depth_ = 0;
  // Advanced by every End, whatever the kind of query, so a later End has a higher value than an
  // earlier one on the same context.
  std::uint64_t clock_ = 0;
  BoundState bound_;
  exec::Scratch scratch_;
};

// Creates every other device object and owns the one immediate context. Children hold references
// to the device, so by the time its destructor runs none is left and the context has nothing bound
// any more.
class Device final : public ID3D11Device1, public IDXGIDevice, public Object {
 public:
  Device(D3D_DRIVER_TYPE driver, D3D_FEATURE_LEVEL level)
      : Object("Device"), driver_(driver), level_(level), context_(new Context(this)) {}
  ~Device() override {
    // The context's own count is never used (it shares this one): end it
    // with the one reference it was made with.
    static_cast<com::RefCounted*>(context_)->release();
    // Drops the device's own reference only; an adapter the application still holds lives on.
    if (adapter_) adapter_->release_ref();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Like the annotation test in Context, this comes before the script, so a device configured
    // without ID3D11Device1 refuses without using up a step.
    if (iid == ID3D11Device1::kIid && !current().device1) {
      if (out) *out = nullptr;
      record("QueryInterface", iid_name(iid), id(), 0, E_NOINTERFACE);
      return E_NOINTERFACE;
    }
    return traced_query<ID3D11Device, ID3D11Device1, IDXGIDevice, IDXGIObject>(this, iid, out);
  }
  ULONG AddRef() override { return traced_add_ref(); }
  ULONG Release() override { return traced_release(); }

  HRESULT OpenSharedResource(HANDLE handle, REFIID iid, void** out) override {
    return open_shared("OpenSharedResource", handle, false, iid, out);
  }
  HRESULT OpenSharedResource1(HANDLE handle, REFIID iid, void** out) override {
    return open_shared("OpenSharedResource1", handle, true, iid, out);
  }

  HRESULT GetParent(REFIID iid, void** out) override {
    IDXGIAdapter* adapter = nullptr;
    // Goes through the traced methods, so the trace shows GetAdapter, QueryInterface and Release
    // but no GetParent entry. The adapter outlives the Release because the device keeps a
    // reference in adapter_.
    HRESULT r = GetAdapter(&adapter);
    if (r < 0) {
      if (out) *out = nullptr;
      return r;
    }
    r = adapter->QueryInterface(iid, out);
    adapter->Release();
    return r;
  }
  HRESULT GetAdapter(IDXGIAdapter** out) override {
    HRESULT r = scripted("GetAdapter");
    if (out == nullptr) r = E_POINTER;
    // Each test replaces only a result that is still good. An injected failure is therefore
    // reported as it is, even when no adapter is available.
    if (r >= 0 && !current().adapter_available) r = DXGI_ERROR_NOT_FOUND;
    std::uint64_t created = 0;
    if (r >= 0) {
      // Made once and kept for the device's life, so every call returns the same adapter with the
      // same id. The added reference is the caller's, besides the device's own.
      if (!adapter_) adapter_ = new Adapter;
      adapter_->add_ref();
      *out = adapter_;
      created = adapter_->id();
    } else if (out) {
      *out = nullptr;
    }
    record("GetAdapter", "", id(), created, r);
    return r;
  }

  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                       ID3D11Buffer** out) override {
    std::string args = desc ? fmt::format("{} B, usage {}, bind 0x{:x}, cpu 0x{:x}, misc 0x{:x}, stride {}",
                                          desc->ByteWidth, static_cast<UINT>(desc->Usage), desc->BindFlags,
                                          desc->CPUAccessFlags, desc->MiscFlags, desc->StructureByteStride)
                            : "null";
    if (data) args += ", data";
    HRESULT r = precheck("CreateBuffer", out);
    // The tests form a chain in which the first failure stays. The null test must come first: the
    // later lines read `desc` only while `r` is still good.
    if (r >= 0 && (desc == nullptr || desc->ByteWidth == 0)) r = E_INVALIDARG;
    // Constant buffers come in multiples of 16 bytes: 32 is accepted and 20 refused.
    if (r >= 0 && (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0) r = E_INVALIDARG;
    // A structured buffer must hold a whole number of elements: 96 bytes with a stride of 24 make
    // 4, while 100 bytes are refused. The stride is tested for zero before it divides.
    if (r >= 0 && (desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) &&
        (desc->StructureByteStride == 0 || desc->ByteWidth % desc->StructureByteStride != 0))
      r = E_INVALIDARG;
    if (r >= 0 && desc->Usage == D3D11_USAGE_IMMUTABLE && (data == nullptr || data->pSysMem == nullptr))
      r = E_INVALIDARG;
    Buffer* b = nullptr;
    if (r >= 0) {
      // The new object starts with one reference, which passes to the caller through `out` without
      // a further add_ref.
      b = new Buffer(this, *desc);
      // Reads ByteWidth bytes, so the caller's memory must be at least that long.
      if (data && data->pSysMem) std::memcpy(b->storage.bytes.data(), data->pSysMem, desc->ByteWidth);
      *out = b;
    }
    record("CreateBuffer", args, id(), b ? b->id() : 0, r);
    return r;
  }

  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                          ID3D11Texture2D** out) override {
    std::string args = desc ? fmt::format("{}x{}, format {}, mips {}, array {}, samples {}, usage {}, bind 0x{:x}, "
                                          "cpu 0x{:x}, misc 0x{:x}",
                                          desc->Width, desc->Height, static_cast<UINT>(desc->Format),
                                          desc->MipLevels, desc->ArraySize, desc->SampleDesc.Count,
                                          static_cast<UINT>(desc->Usage), desc->BindFlags, desc->CPUAccessFlags,
                                          desc->MiscFlags)
                            : "null";
    if (data) args += ", data";
    HRESULT r = precheck("CreateTexture2D", out);
    // A texel size of 0 means the device does not hold the format. The test also keeps a texture
    // with an empty row from being made here.
    if (r >= 0 && (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->Width > 16384 ||
                   desc->Height > 16384 || desc->ArraySize != 1 || bytes_per_texel(desc->Format) == 0))
      r = E_INVALIDARG;
    // Chroma has half the width and half the height of the luma, so an odd size would not divide.
    if (r >= 0 && desc->Format == DXGI_FORMAT_NV12 && (desc->Width % 2 != 0 || desc->Height % 2 != 0))
      r = E_INVALIDARG;
    if (r >= 0 && desc->SampleDesc.Count != 1 && desc->SampleDesc.Count != 2 && desc->SampleDesc.Count != 4 &&
        desc->SampleDesc.Count != 8)
      r = E_INVALIDARG;
    Texture* t = nullptr;
    if (r >= 0) {
      t = new Texture(this, *desc);
      if (data && data->pSysMem) {
        const std::uint32_t row = t->storage.row_pitch;
        // NV12 has its chroma rows directly below the luma rows, in the source as well: a height
        // of 4 gives 6 rows. The rows are copied one by one because the source pitch may be larger
        // than the packed rows here.
        const std::uint32_t rows = desc->Format == DXGI_FORMAT_NV12 ? desc->Height + desc->Height / 2 : desc->Height;
        const auto* src = static_cast<const std::uint8_t*>(data->pSysMem);
        for (std::uint32_t y = 0; y < rows; ++y)
          std::memcpy(t->storage.bytes.data() + std::size_t{y} * row, src + std::size_t{y} * data->SysMemPitch,
                      row);
      }
      *out = t;
    }
    record("CreateTexture2D", args, id(), t ? t->id() : 0, r);
    return r;
  }

  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** out) override {
    std::string args = fmt::format("#{}", id_of(resource));
    if (desc) {
      if (desc->ViewDimension == D3D11_SRV_DIMENSION_BUFFER) {
        args += fmt::format(", format {}, buffer {}+{}", static_cast<UINT>(desc->Format), desc->Buffer.FirstElement,
                            desc->Buffer.NumElements);
      } else {
        args += fmt::format(", format {}, dimension {}, mip {}+{}", static_cast<UINT>(desc->Format),
                            static_cast<UINT>(desc->ViewDimension), desc->Texture2D.MostDetailedMip,
                            desc->Texture2D.MipLevels);
      }
    }
    HRESULT r = precheck("CreateShaderResourceView", out);
    // A null or foreign resource is refused. A given description is taken as it is; one that does
    // not fit the resource shows up at draw time, when bound_view returns an empty view.
    if (r >= 0 && storage_of(resource) == nullptr) r = E_INVALIDARG;
    ShaderResourceView* v = nullptr;
    if (r >= 0) {
      // Without a description the view shows the whole resource.
      D3D11_SHADER_RESOURCE_VIEW_DESC whole{};
      if (desc) {
        whole = *desc;
      } else if (auto* b = dynamic_cast<Buffer*>(resource)) {
        whole.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
        whole.Buffer.FirstElement = 0;
        const UINT stride = b->desc_.StructureByteStride;
        // A structured buffer of 96 bytes and stride 24 gives 4 elements. Without a stride the
        // view has 0 elements, and the division is avoided.
        whole.Buffer.NumElements = stride != 0 ? b->desc_.ByteWidth / stride : 0;
      } else if (auto* t = dynamic_cast<Texture*>(resource)) {
        whole.Format = t->desc_.Format;
        whole.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        whole.Texture2D.MostDetailedMip = 0;
        whole.Texture2D.MipLevels = std::max(t->desc_.MipLevels, 1u);
      }
      v = new ShaderResourceView("ShaderResourceView", this, resource, whole);
      *out = v;
    }
    record("CreateShaderResourceView", args, id(), v ? v->id() : 0, r);
    return r;
  }

  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                 ID3D11RenderTargetView** out) override {
    HRESULT r = precheck("CreateRenderTargetView", out);
    auto* t = dynamic_cast<Texture*>(resource);
    // The cast also turns a null resource or a buffer into null, so both end here, as does a
    // texture made without the render-target flag.
    if (r >= 0 && (t == nullptr || (t->desc_.BindFlags & D3D11_BIND_RENDER_TARGET) == 0)) r = E_INVALIDARG;
    RenderTargetView* v = nullptr;
    if (r >= 0) {
      D3D11_RENDER_TARGET_VIEW_DESC whole{};
      if (desc) {
        whole = *desc;
      } else {
        whole.ViewDimension =
            t->desc_.SampleDesc.Count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
        whole.Texture2D.MipSlice = 0;
      }
      // Applies with or without a description, so a view's format is known whenever its texture's
      // is. execute() and ClearRenderTargetView rely on it to compare texel sizes.
      if (whole.Format == DXGI_FORMAT_UNKNOWN) whole.Format = t->desc_.Format;
      v = new RenderTargetView("RenderTargetView", this, resource, whole);
      *out = v;
    }
    record("CreateRenderTargetView", fmt::format("#{}", id_of(resource)), id(), v ? v->id() : 0, r);
    return r;
  }

  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                            SIZE_T length, ID3D11InputLayout** out) override {
    std::string args;
    for (UINT i = 0; elements && i < count; ++i)
      args += fmt::format("{}{} {}@{}", i ? ", " : "", elements[i].SemanticName ? elements[i].SemanticName : "?",
                          static_cast<UINT>(elements[i].Format), elements[i].AlignedByteOffset);
    args += fmt::format("; {} B", length);
    HRESULT r = precheck("CreateInputLayout", out);
    if (r >= 0 && (elements == nullptr || count == 0 || bytecode == nullptr || length == 0)) r = E_INVALIDARG;
    // The kept elements have no semantic name, so after this point only their order tells them
    // apart. The names reach the trace alone.
    std::vector<exec::InputElement> layout;
    // The loop depends on `r`, which is still good only if `elements` was found not to be null.
    for (UINT i = 0; r >= 0 && i < count; ++i)
      layout.push_back({elements[i].Format, elements[i].InputSlot, elements[i].AlignedByteOffset,
                        elements[i].InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA});
    return finish<InputLayout>("CreateInputLayout", "InputLayout", args, r, out, std::move(layout));
  }

  HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                             ID3D11VertexShader** out) override {
    HRESULT r = precheck("CreateVertexShader", out);
    // Worked out even after a failed precheck, so the trace entry can name the program of a
    // creation that was refused.
    const int program = shader_id(bytecode, length);
    if (r >= 0 && program < 0) r = E_INVALIDARG;
    // Raising -1 to 0 only keeps the cast in range. An unknown blob has already turned `r` into a
    // failure, so finish() makes no shader from that 0.
    return finish<VertexShader>("CreateVertexShader", "VertexShader",
                                fmt::format("{}, {} B", program >= 0 ? kShaderTable[program] : "?", length), r, out,
                                static_cast<std::uint8_t>(std::max(program, 0)));
  }
  HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                            ID3D11PixelShader** out) override {
    HRESULT r = precheck("CreatePixelShader", out);
    const int program = shader_id(bytecode, length);
    if (r >= 0 && program < 0) r = E_INVALIDARG;
    return finish<PixelShader>("CreatePixelShader", "PixelShader",
                               fmt::format("{}, {} B", program >= 0 ? kShaderTable[program] : "?", length), r, out,
                               static_cast<std::uint8_t>(std::max(program, 0)));
  }

  HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) override {
    std::string args = "null";
    if (desc) {
      // Only the first render target's blend is traced, and it is also the only one a draw uses.
      const auto& t = desc->RenderTarget[0];
      args = fmt::format("enable {}, {} {} op {}, alpha {} {} op {}, mask 0x{:x}", t.BlendEnable,
                         static_cast<UINT>(t.SrcBlend), static_cast<UINT>(t.DestBlend), static_cast<UINT>(t.BlendOp),
                         static_cast<UINT>(t.SrcBlendAlpha), static_cast<UINT>(t.DestBlendAlpha),
                         static_cast<UINT>(t.BlendOpAlpha), t.RenderTargetWriteMask);
    }
    HRESULT r = precheck("CreateBlendState", out);
    if (r >= 0 && desc == nullptr) r = E_INVALIDARG;
    // The argument is evaluated before finish() looks at `r`, so the conditional is needed to
    // avoid reading a null `desc`.
    return finish<BlendState>("CreateBlendState", "BlendState", args, r, out, r >= 0 ? *desc : D3D11_BLEND_DESC{});
  }
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) override {
    const std::string args =
        desc ? fmt::format("fill {}, cull {}, scissor {}, multisample {}", static_cast<UINT>(desc->FillMode),
                           static_cast<UINT>(desc->CullMode), desc->ScissorEnable, desc->MultisampleEnable)
             : "null";
    HRESULT r = precheck("CreateRasterizerState", out);
    if (r >= 0 && desc == nullptr) r = E_INVALIDARG;
    return finish<RasterizerState>("CreateRasterizerState", "RasterizerState", args, r, out,
                                   r >= 0 ? *desc : D3D11_RASTERIZER_DESC{});
  }
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) override {
    const std::string args =
        desc ? fmt::format("filter 0x{:x}, address {} {} {}", static_cast<UINT>(desc->Filter),
                           static_cast<UINT>(desc->AddressU), static_cast<UINT>(desc->AddressV),
                           static_cast<UINT>(desc->AddressW))
             : "null";
    HRESULT r = precheck("CreateSamplerState", out);
    if (r >= 0 && desc == nullptr) r = E_INVALIDARG;
    return finish<SamplerState>("CreateSamplerState", "SamplerState", args, r, out,
                                r >= 0 ? *desc : D3D11_SAMPLER_DESC{});
  }
  HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** out) override {
    const std::string args = desc ? fmt::format("query {}", static_cast<UINT>(desc->Query)) : "null";
    HRESULT r = precheck("CreateQuery", out);
    if (r >= 0 && desc == nullptr) r = E_INVALIDARG;
    std::uint64_t created = 0;
    if (r >= 0) {
      // Built by hand because Query's constructor takes no type name, which finish() would pass as
      // the first argument.
      auto* q = new Query(this, desc->Query);
      created = q->id();
      *out = q;
    }
    record("CreateQuery", args, id(), created, r);
    return r;
  }

  D3D_FEATURE_LEVEL GetFeatureLevel() override {
    record("GetFeatureLevel", fmt::format("0x{:x}", static_cast<UINT>(level_)), id(), 0, S_OK);
    return level_;
  }
  // S_OK until remove_device is called. The call is not traced and cannot be scripted, so asking
  // for the reason leaves the trace as it was.
  HRESULT GetDeviceRemovedReason() override { return removed().value_or(S_OK); }
  void GetImmediateContext(ID3D11DeviceContext** out) override {
    // The context shares the device's count, so the caller's reference to the context is one on
    // the device; releasing either pointer gives one back.
    add_ref();
    *out = context_;
  }

  void get_device(ID3D11Device** out) {
    add_ref();
    *out = this;
  }
  Context* context() const { return context_; }

 private:
  // The injected result of a creation call, or the removal state.
  template <class T>
  HRESULT precheck(std::string_view method, T** out) {
    // A null `out` returns before the script is asked, so it uses up no step. Otherwise `out` is
    // cleared first, and an injected failure takes precedence over a removed device.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const HRESULT r = scripted(method);
    if (r < 0) return r;
    if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
    return S_OK;
  }

  template <class T, class I, class... Args>
  HRESULT finish(const char* method, const char* type, const std::string& args, HRESULT r, I** out, Args&&... made) {
    // Makes the object only if every check passed, and writes the trace entry in both cases. The
    // constructor gets the type name, the device and then the forwarded arguments; its first
    // reference goes to the caller.
    std::uint64_t created = 0;
    if (r >= 0) {
      auto* o = new T(type, this, std::forward<Args>(made)...);
      created = o->id();
      *out = o;
    }
    record(method, args, id(), created, r);
    return r;
  }

  HRESULT open_shared(const char* method, HANDLE handle, bool nt, REFIID iid, void** out) {
    // The handle is used as a number, the key share_texture gave out; nothing is opened in the
    // system.
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    HRESULT r = precheck(method, out);
    std::optional<SharedTexture> shared;
    if (r >= 0) {
      State& s = state();
      std::lock_guard lock(s.mutex);
      // The kind of handle must match the call: one registered as an NT handle opens only through
      // OpenSharedResource1, any other only through OpenSharedResource. The entry is copied so
      // that the lock is not held while the texture is made.
      if (auto it = s.shared.find(value); it != s.shared.end() && it->second.nt_handle == nt) shared = it->second;
    }
    if (r >= 0 && !shared) r = E_INVALIDARG;
    if (r >= 0 && iid != ID3D11Texture2D::kIid && iid != ID3D11Resource::kIid) r = E_NOINTERFACE;
    Texture* t = nullptr;
    if (r >= 0) {
      // Every open makes a new zero-filled texture from the registered description. The two
      // interfaces are separate types to the caller, so the pointer stored below is cast to the
      // one asked for before it becomes a void pointer.
      t = new Texture(this, shared->desc);
      // Stays 0 for a texture without a mutex, which is how Texture::QueryInterface knows to
      // refuse IDXGIKeyedMutex.
      if (shared->keyed_mutex) t->keyed_handle = value;
      *out = iid == ID3D11Texture2D::kIid ? static_cast<void*>(static_cast<ID3D11Texture2D*>(t))
                                          : static_cast<void*>(static_cast<ID3D11Resource*>(t));
    }
    record(method, fmt::format("0x{:x}", value), id(), t ? t->id() : 0, r);
    return r;
  }

  D3D_DRIVER_TYPE driver_;
  D3D_FEATURE_LEVEL level_;
  Context* context_;
  // Null until the first GetAdapter; from then on the device holds one reference to it.
  Adapter* adapter_ = nullptr;
};

ULONG Context::add_ref_ref() { return device_->add_ref(); }
ULONG Context::release_ref() { return device_->release(); }
void Context::GetDevice(ID3D11Device** out) { device_->get_device(out); }

HRESULT Texture::QueryInterface(REFIID iid, void** out) {
  if (iid == IDXGIKeyedMutex::kIid) {
    HRESULT r = scripted("QueryInterface(IDXGIKeyedMutex)");
    if (out == nullptr) r = E_POINTER;
    if (r >= 0 && keyed_handle == 0) r = E_NOINTERFACE;
    std::uint64_t created = 0;
    if (r >= 0) {
      // This query returns a separate object with its own id and count, not another pointer to the
      // texture. That is why it does not go through traced_query.
      auto* m = new KeyedMutex(device(), keyed_handle);
      created = m->id();
      *out = static_cast<IDXGIKeyedMutex*>(m);
    } else if (out) {
      *out = nullptr;
    }
    record("QueryInterface", "IDXGIKeyedMutex", id(), created, r);
    return r;
  }
  return traced_query<ID3D11Texture2D, ID3D11Resource, ID3D11DeviceChild>(this, iid, out);
}

// Every child raises the device's count by one, so the device cannot go before its last resource,
// view, state or shader.
Child::Child(const char* type, Device* device) : Object(type), device_(device) { device_->add_ref(); }
Child::~Child() {
  // Must come before the release: if this was the last reference, the release destroys the device
  // and its context with it. The derived part is already gone here, so forget() may compare
  // addresses but not use the object.
  device_->context()->forget(this);
  device_->release();
}

// An object can sit in several slots at once, so every slot is looked at. This is what keeps the
// uncounted pointers in BoundState from outliving their objects.
void Context::forget(const Object* o) {
  BoundState& b = bound_;
  const auto drop = [o](auto*& slot) {
    // The slot is converted to its Object base before the comparison: with several base classes, a
    // pointer to the whole object and one to its Object part can hold different addresses.
    if (slot != nullptr && static_cast<const Object*>(slot) == o) slot = nullptr;
  };
  drop(b.vs);
  drop(b.ps);
  for (auto& c : b.vs_constants) drop(c);
  for (auto& c : b.ps_constants) drop(c);
  for (auto& v : b.vs_views) drop(v);
  for (auto& v : b.ps_views) drop(v);
  drop(b.ps_sampler);
  drop(b.blend);
  drop(b.raster);
  drop(b.target);
  drop(b.layout);
  // Only the buffer pointer is cleared; the slot's stride and offset stay until the next
  // IASetVertexBuffers.
  for (auto& v : b.vertex_buffers) drop(v.buffer);
  drop(b.index_buffer);
}

namespace {

// The readable part of a shader-resource view.
BoundView bound_view(const ShaderResourceView* v) {
  // Stays the empty view for an unbound slot and for every combination that cannot be read, so a
  // mismatch does not stop the draw. The byte pointers filled in below are borrowed from the
  // resource.
  BoundView out;
  if (v == nullptr) return out;
  const D3D11_SHADER_RESOURCE_VIEW_DESC& d = v->desc();
  if (auto* b = dynamic_cast<Buffer*>(v->resource())) {
    if (d.ViewDimension != D3D11_SRV_DIMENSION_BUFFER) return out;
    out.kind = BoundView::kBuffer;
    out.bytes = b->storage.bytes.data();
    out.size = b->storage.bytes.size();
    out.first_element = d.Buffer.FirstElement;
    out.elements = d.Buffer.NumElements;
    out.stride = b->desc_.StructureByteStride;
    return out;
  }
  auto* t = dynamic_cast<Texture*>(v->resource());
  // Only a single-sampled texture behind a 2D view can be read by a shader here; a multisampled
  // one has to be resolved into another texture first.
  if (t == nullptr || d.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D || t->storage.samples != 1) return out;
  const Storage& s = t->storage;
  out.kind = BoundView::kTexture;
  out.format = d.Format == DXGI_FORMAT_UNKNOWN ? t->desc_.Format : d.Format;
  out.bytes = s.bytes.data();
  out.size = s.bytes.size();
  out.width = t->desc_.Width;
  out.height = t->desc_.Height;
  out.row_pitch = s.row_pitch;
  if (t->desc_.Format == DXGI_FORMAT_NV12) {
    // An R8 view shows the luma plane; an R8G8 view the chroma plane below
    // it, at half the size with two bytes a texel.
    const std::size_t luma = std::size_t{s.row_pitch} * t->desc_.Height;
    // For a 4x4 NV12 texture the luma takes 16 bytes. The chroma view starts at byte 16, has 8
    // bytes left and measures 2x2; the pitch stays 4, as two texels of two bytes fill a row.
    if (out.format == DXGI_FORMAT_R8G8_UNORM) {
      out.bytes += luma;
      out.size -= luma;
      out.width /= 2;
      out.height /= 2;
    } else if (out.format == DXGI_FORMAT_R8_UNORM) {
      // The size ends with the luma, so the view's range does not run on into the chroma bytes.
      out.size = luma;
    } else {
      return BoundView{};
    }
  } else if (bytes_per_texel(out.format) != bytes_per_texel(t->desc_.Format)) {
    // A view may read the texels in another format of the same size, such as B8G8R8A8 over
    // R8G8B8A8. With another size the row pitch and the width would no longer fit together.
    return BoundView{};
  }
  return out;
}

void fill_bindings(Bindings& out, const std::array<Buffer*, kConstantSlots>& constants,
                   const std::array<ShaderResourceView*, kResourceSlots>& views) {
  // A slot without a buffer keeps its empty span. The spans and views point into the resources'
  // own memory, so they serve for the current draw only.
  for (UINT i = 0; i < kConstantSlots; ++i)
    if (constants[i] != nullptr) out.constants[i] = constants[i]->storage.bytes;
  for (UINT i = 0; i < kResourceSlots; ++i) out.views[i] = bound_view(views[i]);
}

// Takes the format from the caller, since a view may differ from its texture. The pitch and the
// strides are the texture's, so both formats must have the same texel size; the callers check
// that.
exec::Target target_of(Texture* t, DXGI_FORMAT format) {
  exec::Target out;
  out.bytes = t->storage.bytes.data();
  out.format = format;
  out.width = t->desc_.Width;
  out.height = t->desc_.Height;
  out.row_pitch = t->storage.row_pitch;
  out.samples = t->storage.samples;
  out.sample_stride = t->storage.sample_stride;
  return out;
}

}  // namespace

void Context::execute(const exec::DrawArgs& args) {
  const Config c = current();
  // The draw is already in the trace when this runs, so leaving early loses no entry. Both shaders
  // and a target are needed before there is anything to execute.
  if (!c.execute || bound_.vs == nullptr || bound_.ps == nullptr || bound_.target == nullptr) return;
  exec::Pipeline p;
  // Looked up at every draw, so the registered table counts as it is now and not as it was when
  // the shader was created.
  p.vs = exec::registered_program(bound_.vs->program());
  p.ps = exec::registered_program(bound_.ps->program());
  if (p.vs.vertex == nullptr || p.ps.pixel == nullptr) return;  // no program: recorded only
  auto* target = dynamic_cast<Texture*>(bound_.target->resource());
  // The view may reinterpret the texture's format but not the size of a texel, because the target
  // is addressed with the texture's row pitch.
  if (target == nullptr || bytes_per_texel(target->desc_.Format) != bytes_per_texel(bound_.target->desc().Format))
    return;
  p.target = target_of(target, bound_.target->desc().Format);
  fill_bindings(p.vs_bound, bound_.vs_constants, bound_.vs_views);
  fill_bindings(p.ps_bound, bound_.ps_constants, bound_.ps_views);
  if (bound_.ps_sampler != nullptr) {
    const D3D11_SAMPLER_DESC& s = bound_.ps_sampler->desc();
    p.ps_bound.sampler = {s.Filter, s.AddressU, s.AddressV};
  }
  // The pipeline takes spans over the layout, vertex and index memory and copies none of it. The
  // bound objects must not be released or written by another thread until draw() has returned.
  if (bound_.layout != nullptr) p.layout = bound_.layout->desc();
  for (UINT i = 0; i < exec::kVertexSlots; ++i) {
    const BoundState::VertexBuffer& vb = bound_.vertex_buffers[i];
    if (vb.buffer != nullptr) p.vertex_buffers[i] = {vb.buffer->storage.bytes, vb.stride, vb.offset};
  }
  if (bound_.index_buffer != nullptr) p.index_bytes = bound_.index_buffer->storage.bytes;
  p.index_format = bound_.index_format;
  p.index_offset = bound_.index_offset;
  p.topology = bound_.topology;
  p.viewport = bound_.viewport;
  // The platform's defaults stand for unbound states: solid, back faces
  // culled, no scissor; blending off, every channel written.
  if (bound_.raster != nullptr) {
    p.raster = bound_.raster->desc();
  } else {
    p.raster.FillMode = D3D11_FILL_SOLID;
    p.raster.CullMode = D3D11_CULL_BACK;
    p.raster.DepthClipEnable = 1;
  }
  p.scissor = bound_.scissor;
  if (bound_.blend != nullptr) {
    p.blend = bound_.blend->desc().RenderTarget[0];
  } else {
    // The rest of the description is zero from Pipeline's initializer, so blending is off. Without
    // this line the write mask would be zero too, and no channel would be written.
    p.blend.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  }
  // A configured count of 0 becomes one band, so the target is still shaded.
  p.bands = std::max<UINT>(c.bands, 1);
  exec::draw(p, args, scratch_);
}
void Child::get_device(ID3D11Device** out) { device_->get_device(out); }

// Has a single back buffer whatever BufferCount says, and keeps it across presents, so its
// contents stay after a frame is shown. Presenting copies the buffer into the window images of the
// shared state.
class SwapChain final : public IDXGISwapChain3, public Child {
 public:
  SwapChain(Device* d, const DXGI_SWAP_CHAIN_DESC1& desc, HWND window)
      : Child("SwapChain", d), desc_(desc), window_(window) {
    make_buffer();
    // The event resets itself and starts signalled: the first wait passes at once, and each later
    // one needs a present to signal it again.
    if (desc.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT)
      latency_ = kernel::CreateEventW(nullptr, kernel::FALSE, kernel::TRUE, nullptr);
  }
  ~SwapChain() override {
    // Drops only the chain's reference. A buffer the application still holds lives on, and holds
    // the device itself as any child does.
    if (buffer_) buffer_->release_ref();
    // A handed-out waitable belongs to the caller, who closes it.
    if (latency_ && !latency_handed_out_) kernel::CloseHandle(latency_);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return traced_query<IDXGISwapChain3, IDXGISwapChain2, IDXGISwapChain1, IDXGISwapChain, IDXGIDeviceSubObject,
                        IDXGIObject>(this, iid, out);
  }
  VESK_STANDIN_REFS
  HRESULT GetParent(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetDevice(REFIID iid, void** out) override {
    ID3D11Device* d = nullptr;
    // get_device adds a reference for this call alone, and the Release below gives it back. The
    // trace shows the inner QueryInterface and Release but no GetDevice.
    get_device(&d);
    const HRESULT r = d->QueryInterface(iid, out);
    d->Release();
    return r;
  }

  HRESULT Present(UINT sync, UINT flags) override { return present("Present", sync, flags, nullptr); }
  HRESULT Present1(UINT sync, UINT flags, const DXGI_PRESENT_PARAMETERS* params) override {
    return present("Present1", sync, flags, params);
  }
  HRESULT GetBuffer(UINT index, REFIID iid, void** out) override {
    HRESULT r = scripted("GetBuffer");
    std::uint64_t created = 0;
    if (out == nullptr) {
      r = E_POINTER;
    } else if (r < 0 || index != 0) {
      *out = nullptr;
      if (r >= 0) r = DXGI_ERROR_INVALID_CALL;
    } else {
      // Queried without traced_query, so the trace gets the one GetBuffer entry. The caller owns
      // the new reference and has to release it before ResizeBuffers can succeed.
      r = com::query<ID3D11Texture2D, ID3D11Resource, ID3D11DeviceChild>(buffer_, iid, out);
      if (r >= 0) created = buffer_->id();
    }
    record("GetBuffer", fmt::format("{}", index), id(), created, r);
    return r;
  }
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
    HRESULT r = scripted("ResizeBuffers");
    // The count tested next allows only the chain's own reference. A view of the buffer counts as
    // well, since it holds its resource, so render target views must be released before the
    // resize.
    if (r >= 0 && removed()) r = DXGI_ERROR_DEVICE_REMOVED;
    // The platform refuses while the application still holds a buffer.
    if (r >= 0 && buffer_->refs() > 1) r = DXGI_ERROR_INVALID_CALL;
    if (r >= 0) {
      // A count of 0 and an unknown format keep the present values, while the flags are always
      // replaced. A width or height of 0 becomes 1.
      if (count != 0) desc_.BufferCount = count;
      desc_.Width = width == 0 ? 1 : width;
      desc_.Height = height == 0 ? 1 : height;
      if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
      desc_.Flags = flags;
      // Nobody else holds the old buffer at this point, so it is destroyed here and unbinds itself
      // from the context. The new one starts with zeros; the old image is not carried over.
      buffer_->release_ref();
      make_buffer();
    }
    record("ResizeBuffers",
           fmt::format("{}, {}x{}, format {}, flags 0x{:x}", count, width, height, static_cast<UINT>(format), flags),
           id(), 0, r);
    return r;
  }
  HRESULT GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) override {
    HRESULT r = scripted("GetFrameStatistics");
    if (stats == nullptr) r = E_POINTER;
    if (r >= 0) {
      *stats = {};
      // The present count belongs to this chain, the refresh count to the whole process. With one
      // chain, three presents and skip_refreshes(2) give 3 and 5, which looks like two missed
      // refreshes.
      stats->PresentCount = presents_;
      State& st = state();
      std::lock_guard lock(st.mutex);
      stats->PresentRefreshCount = st.refresh_count;
    }
    record("GetFrameStatistics", "", id(), 0, r);
    return r;
  }
  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override {
    if (desc == nullptr) return E_POINTER;
    *desc = desc_;
    return S_OK;
  }
  HRESULT SetBackgroundColor(const DXGI_RGBA* c) override {
    record("SetBackgroundColor", c ? fmt::format("{} {} {} {}", c->r, c->g, c->b, c->a) : "null", id(), 0, S_OK);
    return c ? S_OK : E_POINTER;
  }
  HRESULT SetMaximumFrameLatency(UINT n) override {
    const HRESULT r = scripted("SetMaximumFrameLatency");
    record("SetMaximumFrameLatency", fmt::format("{}", n), id(), 0, r);
    return r;
  }
  HANDLE GetFrameLatencyWaitableObject() override {
    record("GetFrameLatencyWaitableObject", "", id(), 0, S_OK);
    // From here on the caller closes the handle, and the destructor leaves it alone. A chain made
    // without the waitable flag returns null and marks nothing.
    if (latency_) latency_handed_out_ = true;
    return latency_;
  }
  HRESULT CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE space, UINT* support) override {
    HRESULT r = scripted("CheckColorSpaceSupport");
    if (support == nullptr) r = E_POINTER;
    if (r >= 0) {
      // The ordinary sRGB space is supported in every configuration, the PQ BT.2020 space only
      // with hdr on. SetColorSpace1 accepts by the same rule, so the two should be changed
      // together.
      const bool hdr = current().hdr;
      *support = space == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 ||
                         (hdr && space == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020)
                     ? DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT
                     : 0;
    }
    record("CheckColorSpaceSupport", fmt::format("{}", static_cast<UINT>(space)), id(), 0, r);
    return r;
  }
  HRESULT SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) override {
    HRESULT r = scripted("SetColorSpace1");
    if (r >= 0 && space != DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 &&
        !(current().hdr && space == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020))
      r = E_INVALIDARG;
    // The accepted space goes to the trace only; it does not change the presented bytes.
    record("SetColorSpace1", fmt::format("{}", static_cast<UINT>(space)), id(), 0, r);
    return r;
  }

 private:
  // Overwrites buffer_ without releasing what was there, so ResizeBuffers has to drop the old
  // buffer first.
  void make_buffer() {
    D3D11_TEXTURE2D_DESC t{};
    t.Width = desc_.Width;
    t.Height = desc_.Height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = desc_.Format;
    t.SampleDesc = {1, 0};
    t.Usage = D3D11_USAGE_DEFAULT;
    t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    buffer_ = new Texture(device(), t);
  }

  HRESULT present(const char* method, UINT sync, UINT flags, const DXGI_PRESENT_PARAMETERS* params) {
    HRESULT r = scripted(method);
    if (r >= 0) {
      // Presenting returns the removal reason itself, where most other calls answer
      // DXGI_ERROR_DEVICE_REMOVED.
      if (auto reason = removed()) r = *reason;
    }
    // A success code, so callers that test only for failure go on. It differs from S_OK, which is
    // what keeps the next block from showing the frame.
    if (r >= 0 && current().occluded) r = DXGI_STATUS_OCCLUDED;
    // Compares with S_OK and not merely for success, so an occluded present counts nothing and
    // copies nothing. A test present reports the status in the same way and leaves the window's
    // image alone.
    if (r == S_OK && (flags & DXGI_PRESENT_TEST) == 0) {
      ++presents_;
      if (latency_) kernel::SetEvent(latency_);
      // The window shows the presented buffer.
      State& st = state();
      std::lock_guard lock(st.mutex);
      ++st.refresh_count;
      WindowImage& image = st.windows[window_];
      image.width = desc_.Width;
      image.height = desc_.Height;
      image.format = desc_.Format;
      // The whole buffer is copied, so later drawing does not alter the stored frame. The rows are
      // packed, which makes width and format enough to find a texel.
      image.bytes = buffer_->storage.bytes;
      ++image.presents;
    }
    std::string args = fmt::format("{}, flags 0x{:x}", sync, flags);
    // Dirty rectangles are written to the trace only; they do not limit what is copied.
    if (params) {
      args += fmt::format(", {} rects", params->DirtyRectsCount);
      for (UINT i = 0; params->pDirtyRects && i < params->DirtyRectsCount; ++i) {
        const RECT& rc = params->pDirtyRects[i];
        args += fmt::format(" ({},{},{},{})", rc.left, rc.top, rc.right, rc.bottom);
      }
    }
    record(method, args, id(), 0, r);
    return r;
  }

  DXGI_SWAP_CHAIN_DESC1 desc_;
  HWND window_;
  Texture* buffer_ = nullptr;
  HANDLE latency_ = nullptr;
  bool latency_handed_out_ = false;
  UINT presents_ = 0;
};

HRESULT Factory::EnumAdapters1(UINT index, IDXGIAdapter1** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  HRESULT r = scripted("EnumAdapters1");
  std::uint64_t created = 0;
  // There is one adapter, at index 0. Each successful call makes a new object for it, with its own
  // id and a reference to this factory.
  if (r >= 0 && index > 0) r = DXGI_ERROR_NOT_FOUND;
  if (r >= 0) {
    auto* a = new Adapter(this);
    *out = a;
    created = a->id();
  }
  record("EnumAdapters1", fmt::format("index {}", index), id(), created, r);
  return r;
}

HRESULT Factory::CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                        const void*, void*, IDXGISwapChain1** out) {
  const std::string args =
      desc ? fmt::format("{}x{}, format {}, buffers {}, scaling {}, effect {}, flags 0x{:x}", desc->Width,
                         desc->Height, static_cast<UINT>(desc->Format), desc->BufferCount,
                         static_cast<UINT>(desc->Scaling), static_cast<UINT>(desc->SwapEffect), desc->Flags)
           : "null";
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  HRESULT r = scripted("CreateSwapChainForHwnd");
  Device* dev = device ? dynamic_cast<Device*>(device) : nullptr;
  if (r >= 0 && (dev == nullptr || window == nullptr || desc == nullptr || desc->Width == 0 || desc->Height == 0 ||
                 desc->BufferCount < 1 || bytes_per_texel(desc->Format) == 0))
    r = E_INVALIDARG;
  // Tested after the arguments, so a bad description gives E_INVALIDARG even on a removed device.
  if (r >= 0 && removed()) r = DXGI_ERROR_DEVICE_REMOVED;
  SwapChain* s = nullptr;
  if (r >= 0) {
    s = new SwapChain(dev, *desc, window);
    *out = s;
  }
  record("CreateSwapChainForHwnd", args, id(), s ? s->id() : 0, r);
  return r;
}

HRESULT Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                     D3D11_MAPPED_SUBRESOURCE* mapped) {
  HRESULT r = scripted("Map");
  Storage* s = storage_of(resource);
  if (r >= 0 && removed()) r = DXGI_ERROR_DEVICE_REMOVED;
  // Only subresource 0 exists, and a resource that is already mapped is refused until Unmap.
  if (r >= 0 && (s == nullptr || mapped == nullptr || subresource != 0 || s->mapped)) r = E_INVALIDARG;
  if (r >= 0) {
    // WRITE_DISCARD and WRITE_NO_OVERWRITE both need a dynamic resource with CPU write access.
    // READ_WRITE counts as both a read and a write, so it needs both access flags.
    const bool discard = type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE;
    const bool write = discard || type == D3D11_MAP_WRITE || type == D3D11_MAP_READ_WRITE;
    const bool read = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
    if ((write && (s->cpu_access & D3D11_CPU_ACCESS_WRITE) == 0) ||
        (read && (s->cpu_access & D3D11_CPU_ACCESS_READ) == 0) || (discard && s->usage != D3D11_USAGE_DYNAMIC))
      r = E_INVALIDARG;
  }
  if (r >= 0) {
    s->mapped = true;
    // Points straight into the storage, so writes take effect as they are made. A discard does not
    // give fresh memory: the old bytes are still there until they are overwritten.
    mapped->pData = s->bytes.data();
    mapped->RowPitch = s->row_pitch;
    mapped->DepthPitch = static_cast<UINT>(s->bytes.size());
  } else if (mapped) {
    *mapped = {};
  }
  record("Map",
         fmt::format("#{}, {}, type {}, flags {}", id_of(resource), subresource, static_cast<UINT>(type), flags),
         id(), 0, r);
  return r;
}

void Context::UpdateSubresource(ID3D11Resource* dst, UINT subresource, const D3D11_BOX* box, const void* data,
                                UINT row_pitch, UINT) {
  std::string args = fmt::format("#{}, {}", id_of(dst), subresource);
  if (box)
    args += fmt::format(", box ({},{},{})-({},{},{})", box->left, box->top, box->front, box->right, box->bottom,
                        box->back);
  args += fmt::format(", pitch {}", row_pitch);
  record("UpdateSubresource", args, id(), 0, S_OK);
  Storage* s = storage_of(dst);
  // The call is already traced; from here on a bad one is dropped in silence, as the method has no
  // result to return. Dynamic, staging and immutable resources are left unchanged.
  if (s == nullptr || data == nullptr || s->usage != D3D11_USAGE_DEFAULT) return;
  const auto* src = static_cast<const std::uint8_t*>(data);
  if (auto* b = dynamic_cast<Buffer*>(dst)) {
    // For a buffer the box counts bytes and only left and right matter. An empty or reversed
    // range, or one that ends past the buffer, copies nothing.
    const UINT left = box ? box->left : 0, right = box ? box->right : b->desc_.ByteWidth;
    if (left < right && right <= b->desc_.ByteWidth) std::memcpy(s->bytes.data() + left, src, right - left);
    return;
  }
  // Cannot be null: storage_of found memory and the buffer case has returned, so only a texture is
  // left.
  auto* t = dynamic_cast<Texture*>(dst);
  const std::uint32_t bpp = bytes_per_texel(t->desc_.Format);
  const UINT x0 = box ? box->left : 0, y0 = box ? box->top : 0;
  const UINT x1 = box ? box->right : t->desc_.Width, y1 = box ? box->bottom : t->desc_.Height;
  // An out-of-range box is dropped, as the platform's runtime does.
  if (x0 >= x1 || y0 >= y1 || x1 > t->desc_.Width || y1 > t->desc_.Height) return;
  // The source begins at the box's corner, hence y - y0. In an R8G8B8A8 texture 8 texels wide, the
  // box (2,1)-(4,3) first writes 8 bytes at 1 * 32 + 2 * 4 = 40, and then 8 at 72.
  for (UINT y = y0; y < y1; ++y)
    std::memcpy(s->bytes.data() + std::size_t{y} * s->row_pitch + std::size_t{x0} * bpp,
                src + std::size_t{y - y0} * row_pitch, std::size_t{x1 - x0} * bpp);
}

void Context::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) {
  record("CopyResource", fmt::format("#{}, #{}", id_of(dst), id_of(src)), id(), 0, S_OK);
  Storage* d = storage_of(dst);
  Storage* s = storage_of(src);
  // Only the byte sizes are compared, not the formats or dimensions. Copying a resource onto
  // itself does nothing, and the equal size keeps the destination's memory where it is.
  if (d && s && d != s && d->bytes.size() == s->bytes.size()) d->bytes = s->bytes;
}

void Context::CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                                    UINT src_sub, const D3D11_BOX* box) {
  std::string args = fmt::format("#{}, {}, ({},{},{}), #{}, {}", id_of(dst), dst_sub, x, y, z, id_of(src), src_sub);
  if (box) args += fmt::format(", box ({},{})-({},{})", box->left, box->top, box->right, box->bottom);
  record("CopySubresourceRegion", args, id(), 0, S_OK);
  auto* d = dynamic_cast<Texture*>(dst);
  auto* s = dynamic_cast<Texture*>(src);
  // Both must be different textures of one format. Buffers are not copied here, so such a call
  // leaves only its trace entry.
  if (d == nullptr || s == nullptr || d == s || d->desc_.Format != s->desc_.Format) return;
  const std::uint32_t bpp = bytes_per_texel(d->desc_.Format);
  const UINT sx0 = box ? box->left : 0, sy0 = box ? box->top : 0;
  const UINT sx1 = box ? box->right : s->desc_.Width, sy1 = box ? box->bottom : s->desc_.Height;
  if (sx0 >= sx1 || sy0 >= sy1 || sx1 > s->desc_.Width || sy1 > s->desc_.Height) return;
  // The sums are 64-bit so that a large x or y cannot wrap and pass. A copy that does not fit is
  // dropped whole, not clipped. The source box was checked just before, so the subtractions cannot
  // go below zero.
  if (std::uint64_t{x} + (sx1 - sx0) > d->desc_.Width || std::uint64_t{y} + (sy1 - sy0) > d->desc_.Height) return;
  for (UINT row = 0; row < sy1 - sy0; ++row)
    std::memcpy(d->storage.bytes.data() + std::size_t{y + row} * d->storage.row_pitch + std::size_t{x} * bpp,
                s->storage.bytes.data() + std::size_t{sy0 + row} * s->storage.row_pitch + std::size_t{sx0} * bpp,
                std::size_t{sx1 - sx0} * bpp);
}

void Context::ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                                 DXGI_FORMAT format) {
  record("ResolveSubresource",
         fmt::format("#{}, {}, #{}, {}, format {}", id_of(dst), dst_sub, id_of(src), src_sub, static_cast<UINT>(format)),
         id(), 0, S_OK);
  auto* d = dynamic_cast<Texture*>(dst);
  auto* s = dynamic_cast<Texture*>(src);
  // The destination must be another, single-sampled texture. Both sides are read as `format`, so
  // its texel size has to match that of each texture.
  if (d == nullptr || s == nullptr || d == s || d->storage.samples != 1 || dst_sub != 0 || src_sub != 0 ||
      bytes_per_texel(format) != bytes_per_texel(d->desc_.Format) ||
      bytes_per_texel(format) != bytes_per_texel(s->desc_.Format))
    return;
  exec::resolve(target_of(d, format), target_of(s, format));
}

void Context::End(ID3D11Asynchronous* async) {
  record("End", fmt::format("#{}", id_of(async)), id(), 0, S_OK);
  // Other asynchronous objects and null fall through with only the trace entry. Ending the same
  // query again replaces its value.
  if (auto* q = dynamic_cast<Query*>(async)) {
    q->ended_ = true;
    // Timestamps 1 us apart on a 1 GHz clock.
    ++clock_;
    q->value_ = clock_ * 1000;
  }
}

HRESULT Context::GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) {
  HRESULT r = scripted("GetData");
  auto* q = dynamic_cast<Query*>(async);
  if (r >= 0 && removed()) r = DXGI_ERROR_DEVICE_REMOVED;
  if (r >= 0 && q == nullptr) r = E_INVALIDARG;
  // S_FALSE tells a polling caller that the result is not ready. Here that means only that End was
  // never called; once it was, the answer is there at once.
  if (r == S_OK && !q->ended_) r = com::S_FALSE;
  // A null `data` asks just whether the query is done and gets S_OK. With a pointer, the kind and
  // the size must match one of the cases below; larger sizes are accepted.
  if (r == S_OK && data != nullptr) {
    if (q->kind_ == D3D11_QUERY_TIMESTAMP_DISJOINT && size >= sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT)) {
      // The frequency of 1000000000 ticks a second fits the steps of 1000 that End takes, so two
      // neighbouring timestamps lie one microsecond apart. Disjoint is 0, so the timestamps count
      // as usable.
      const D3D11_QUERY_DATA_TIMESTAMP_DISJOINT d{1000000000ull, 0};
      std::memcpy(data, &d, sizeof d);
    } else if (q->kind_ == D3D11_QUERY_TIMESTAMP && size >= 8) {
      std::memcpy(data, &q->value_, 8);
    } else {
      r = E_INVALIDARG;
    }
  }
  record("GetData", fmt::format("#{}, {} B, flags 0x{:x}", id_of(async), size, flags), id(), 0, r);
  return r;
}

void Context::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  record("ClearRenderTargetView",
         color ? fmt::format("#{}, {} {} {} {}", id_of(view), color[0], color[1], color[2], color[3]) : "null", id(),
         0, S_OK);
  auto* v = view ? dynamic_cast<RenderTargetView*>(view) : nullptr;
  if (v == nullptr || color == nullptr) return;
  auto* t = dynamic_cast<Texture*>(v->resource());
  const DXGI_FORMAT format = v->desc().Format;
  const std::uint32_t n = bytes_per_texel(format);
  if (t == nullptr || n == 0 || n != bytes_per_texel(t->desc_.Format)) return;
  // Eight bytes hold a texel of R16G16B16A16_FLOAT, the widest of the formats store_texel is
  // described with.
  std::uint8_t texel[8] = {};
  exec::store_texel(format, {color[0], color[1], color[2], color[3]}, texel);
  // One row texel by texel, then whole rows: a full-screen clear each frame
  // must not dominate what the device records. Every sample is cleared.
  std::vector<std::uint8_t>& bytes = t->storage.bytes;
  const std::size_t row = std::min<std::size_t>(t->storage.row_pitch, bytes.size());
  // `n` is above zero here, so this also stops on a row of zero bytes, with which the second loop
  // would never advance.
  if (row < n) return;
  // For a row of 3 texels of 4 bytes this writes at 0, 4 and 8. The condition keeps the last copy
  // inside the row.
  for (std::size_t off = 0; off + n <= row; off += n) std::memcpy(bytes.data() + off, texel, n);
  // The vector holds all samples one after the other with the same pitch, so stepping by rows to
  // its end clears each of them.
  for (std::size_t off = row; off + row <= bytes.size(); off += row) std::memcpy(bytes.data() + off, bytes.data(), row);
}

// The returned name is used in the trace and in script keys, so an interface missing from the list
// can only be scripted by its number. An iid with Data1 0x1234 and Data2 0xab gives
// "{00001234-00ab}".
std::string iid_name(REFIID iid) {
#define VESK_IID(I) \
  if (iid == I::kIid) return #I;
  VESK_IID(IUnknown)
  VESK_IID(ID3D11Device)
  VESK_IID(ID3D11DeviceContext)
  VESK_IID(ID3DUserDefinedAnnotation)
  VESK_IID(ID3D11DeviceChild)
  VESK_IID(ID3D11Resource)
  VESK_IID(ID3D11Buffer)
  VESK_IID(ID3D11Texture2D)
  VESK_IID(ID3D11View)
  VESK_IID(ID3D11ShaderResourceView)
  VESK_IID(ID3D11RenderTargetView)
  VESK_IID(IDXGIObject)
  VESK_IID(IDXGIDeviceSubObject)
  VESK_IID(IDXGIDevice)
  VESK_IID(IDXGIAdapter)
  VESK_IID(IDXGIAdapter1)
  VESK_IID(IDXGIFactory)
  VESK_IID(IDXGIFactory1)
  VESK_IID(IDXGIFactory2)
  VESK_IID(IDXGIFactory5)
  VESK_IID(IDXGIOutput)
  VESK_IID(IDXGIOutput6)
  VESK_IID(IDXGISwapChain)
  VESK_IID(IDXGISwapChain1)
  VESK_IID(IDXGISwapChain2)
  VESK_IID(IDXGISwapChain3)
  VESK_IID(ID3D11Device1)
  VESK_IID(IDXGIKeyedMutex)
#undef VESK_IID
  return fmt::format("{{{:08x}-{:04x}}}", iid.Data1, iid.Data2);
}

}  // namespace

void configure(const Config& config) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Replaces the whole configuration. Existing objects see the change, since they read it at each
  // call, but a device keeps the feature level it was created with.
  s.config = config;
}

Config config() { return current(); }

// Returns the script itself so that steps can be chained in the order the calls will meet them, as
// in pass(1) followed by fail(E_FAIL, 2).
Script& Script::pass(std::uint32_t times) {
  steps_.push_back({0, times});
  return *this;
}

Script& Script::fail(HRESULT result, std::uint32_t times) {
  // A result that is not a failure is replaced by E_FAIL, so a step added here is certain to fail
  // its call.
  steps_.push_back({result < 0 ? result : com::E_FAIL, times});
  return *this;
}

void arm(std::string_view method, Script script) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Arming replaces what was left of an earlier script for the method; nothing is appended. The
  // name must be exactly the one the method asks for, such as "IDXGIOutput6::GetDesc1", and an
  // unknown one simply never fires.
  auto& steps = s.scripts[std::string(method)];
  steps.assign(script.steps().begin(), script.steps().end());
}

void disarm_all() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripts.clear();
}

std::vector<Call> trace() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A copy, so calls made while the caller walks through it do not disturb it.
  return s.trace;
}

void clear_trace() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.trace.clear();
}

// A draw on object 2 reads "#2 Draw(3, 0)", and a creation ends in " -> #7" with the new id. Only
// failures show their code, such as hr=0x80070057; S_FALSE and other positive codes are not
// printed.
std::string format(const Call& c) {
  std::string out;
  if (c.object != 0) out = fmt::format("#{} ", c.object);
  out += fmt::format("{}({})", c.method, c.args);
  if (c.created != 0) out += fmt::format(" -> #{}", c.created);
  if (c.result < 0) out += fmt::format(" hr=0x{:08x}", static_cast<std::uint32_t>(c.result));
  return out;
}

// Compares the recorded method name, which can differ from the script name: a query is found under
// "QueryInterface", without the interface.
std::vector<std::string> calls_of(std::string_view method) {
  std::vector<std::string> out;
  for (const Call& c : trace())
    if (c.method == method) out.push_back(format(c));
  return out;
}

// Affects every device in the process until reset(). Calls that return a result start to fail
// where they check for it; context calls without a result go on recording and drawing.
void remove_device(HRESULT reason) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.removed = reason;
}

std::uint64_t object_id(IUnknown* object) { return id_of(object); }

// A view of the live memory, not a copy: it follows later draws and must not be used after the
// resource is destroyed. A multisampled texture shows all its samples, one after the other.
std::span<const std::uint8_t> resource_bytes(ID3D11Resource* resource) {
  Storage* s = resource ? storage_of(resource) : nullptr;
  return s ? std::span<const std::uint8_t>(s->bytes) : std::span<const std::uint8_t>();
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Live objects are not touched, and the counters for ids and handles run on, so objects that
  // survive the reset keep ids no new object will get. The configuration becomes the default one,
  // whatever it was at start.
  s.config = Config{};
  s.scripts.clear();
  s.trace.clear();
  s.removed.reset();
  s.refresh_count = 0;
  s.windows.clear();
  s.shared.clear();
  s.mutexes.clear();
}

std::uint64_t share_texture(const SharedTexture& texture) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::uint64_t handle = s.next_handle;
  s.next_handle += 4;
  s.shared[handle] = texture;
  // The fresh state replaces nothing, since handles are not used twice. Without a keyed mutex
  // there is no entry, and keyed_mutex() returns nothing for the handle.
  if (texture.keyed_mutex) s.mutexes[handle] = KeyedMutexState{};
  return handle;
}

void set_keyed_mutex(std::uint64_t handle, std::uint64_t key, bool held_by_producer) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.mutexes.find(handle);
  // An unknown handle, or one shared without a mutex, is ignored. For a known one the key and the
  // producer's hold change, while a hold taken through AcquireSync stays.
  if (it == s.mutexes.end()) return;
  it->second.key = key;
  it->second.held_by_producer = held_by_producer;
}

std::optional<KeyedMutexState> keyed_mutex(std::uint64_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.mutexes.find(handle);
  if (it == s.mutexes.end()) return std::nullopt;
  return it->second;
}

void skip_refreshes(std::uint32_t count) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Lets refreshes pass without a present, so that GetFrameStatistics shows the display running
  // ahead of the application.
  s.refresh_count += count;
}

std::optional<WindowImage> window_image(HWND window) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.windows.find(window);
  if (it == s.windows.end()) return std::nullopt;
  // A copy of the last presented frame; nothing is returned for a window that has not been
  // presented to since the last reset.
  return it->second;
}

Session::Session(bool module_present)
    : was_absent_(modules::detail::absent_flag(kModule)),
      was_missing_(modules::detail::missing_entry_points(kModule)) {
  // The two earlier module settings were saved in the initializers, before this body changes them.
  // The state is cleared at both ends of a session, so scripts and trace entries do not pass from
  // one to the next.
  reset();
  modules::set_absent(kModule, !module_present);
  modules::detail::set_missing_entry_points(kModule, {});
}

Session::~Session() {
  // Puts the module settings back but not the earlier configuration, which reset() turns into the
  // default. Sessions that overlap in time would clear each other's state.
  reset();
  modules::set_absent(kModule, was_absent_);
  modules::detail::set_missing_entry_points(kModule, was_missing_);
}

}  // namespace oslayer::d3d11::standin

namespace oslayer::d3d11 {

HRESULT CreateDXGIFactory1(REFIID iid, void** out) {
  using namespace standin;
  if (out == nullptr) return com::E_POINTER;
  *out = nullptr;
  // Starts with one reference of its own, and a successful query adds the caller's. Dropping the
  // first one at the end leaves exactly one, or destroys the factory when the interface was
  // refused. The id is recorded before that.
  auto* f = new Factory;
  const HRESULT r = com::query<IDXGIFactory5, IDXGIFactory2, IDXGIFactory1, IDXGIFactory, IDXGIObject>(f, iid, out);
  record("CreateDXGIFactory1", iid_name(iid), 0, r >= 0 ? f->id() : 0, r);
  f->release_ref();  // the query's reference is the caller's
  return r;
}

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, void* software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* chosen_level, ID3D11DeviceContext** context) {
  using namespace standin;
  std::string args = fmt::format("adapter {}, driver {}, software {}, flags 0x{:x}, levels", adapter ? "set" : "null",
                                 static_cast<UINT>(driver_type), software ? "set" : "null", flags);
  for (UINT i = 0; levels && i < level_count; ++i) args += fmt::format(" 0x{:x}", static_cast<UINT>(levels[i]));
  args += fmt::format(", sdk {}", sdk_version);
  // Both outputs are cleared before the script is asked, so they are null after every failure.
  // Either may be null on entry.
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  HRESULT r = scripted("D3D11CreateDevice");
  const Config c = current();
  D3D_FEATURE_LEVEL level{};
  if (r >= 0) {
    // Only the default adapter can be used, by passing null together with the hardware or WARP
    // driver type; an adapter from EnumAdapters1 is refused.
    if (sdk_version != D3D11_SDK_VERSION || adapter != nullptr || software != nullptr ||
        (driver_type != D3D_DRIVER_TYPE_HARDWARE && driver_type != D3D_DRIVER_TYPE_WARP)) {
      r = com::E_INVALIDARG;
    } else {
      // The first requested level the driver can do.
      const D3D_FEATURE_LEVEL top = driver_type == D3D_DRIVER_TYPE_HARDWARE ? c.hardware_level : c.warp_level;
      static constexpr D3D_FEATURE_LEVEL kDefault[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                       D3D_FEATURE_LEVEL_10_0};
      const D3D_FEATURE_LEVEL* list = levels ? levels : kDefault;
      const UINT n = levels ? level_count : 3;
      // Stays the result if no requested level is low enough, or if the list is empty.
      r = DXGI_ERROR_UNSUPPORTED;
      for (UINT i = 0; i < n; ++i) {
        // The order of the list decides, not the highest level. With a top of 11_0, a list of 10_0
        // and then 11_0 gives 10_0; with a top of 10_1, a list of 11_0 and then 10_1 gives 10_1.
        if (list[i] <= top) {
          level = list[i];
          r = com::S_OK;
          break;
        }
      }
    }
  }
  std::uint64_t created = 0;
  if (r >= 0) {
    auto* d = new Device(driver_type, level);
    // Kept now because the Release below may destroy the device before the trace entry is written.
    created = d->id();
    if (chosen_level) *chosen_level = level;
    // Adds a reference to the shared count, so a caller that takes both the device and the context
    // has two to release. With immediate_context off the context stays null although the call
    // succeeds.
    if (context && c.immediate_context) d->GetImmediateContext(context);
    if (device) {
      *device = d;
    } else {
      // Gives up the creation reference nobody asked for. If the context was returned, its
      // reference keeps the device alive; otherwise the device is destroyed here, which suits a
      // caller that only wants the feature level. This Release appears in the trace before the
      // creation itself.
      d->Release();
    }
  }
  record("D3D11CreateDevice", args, 0, created, r);
  return r;
}

}  // namespace oslayer::d3d11
