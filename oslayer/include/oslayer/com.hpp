#pragma once
// The component-object conventions the Windows graphics and text interfaces
// use, for this layer's stand-ins of them: counted references (AddRef,
// Release), interface queries by id (QueryInterface), HRESULT codes with
// their Windows values, and a process-wide count of live stand-in objects so
// a test can show that a caller released everything exactly once.
//
//   ComPtr<ID3D11Buffer> buffer;
//   hr = device->CreateBuffer(&desc, nullptr, buffer.put());
//   ComPtr<IDXGIDevice> dxgi = device.as<IDXGIDevice>();   // empty when absent
//   buffer.reset();                                        // the one Release
//
// Interface ids are this layer's own: each interface names a fixed `kIid`.
//
// Any stand-in method can be made to fail on chosen calls, as oslayer/fault.hpp
// does for file operations: a script passes N calls, then fails M with a code.
//
//   com::inject::Guard faults;          // disarms everything at scope exit
//   faults.arm("IDWriteFont::CreateFontFace", Script().pass(1).fail(E_FAIL));

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oslayer::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using FLOAT = float;
using SIZE_T = std::size_t;
using UINT64 = std::uint64_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using REFIID = const IID&;

// An interface id of this layer: family and number in the first word.
constexpr IID make_iid(std::uint32_t family, std::uint16_t number) {
  return IID{family, number, 0x7665, {0x73, 0x6b, 0x2d, 0x6f, 0x73, 0x6c, 0x79, 0x72}};
}

constexpr HRESULT hr(std::uint32_t code) { return static_cast<HRESULT>(code); }
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);

constexpr bool SUCCEEDED(HRESULT r) { return r >= 0; }
constexpr bool FAILED(HRESULT r) { return r < 0; }

struct IUnknown {
  static constexpr IID kIid = make_iid(0, 0);
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Owns one counted reference; releases it exactly once.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComPtr attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For out-parameters: releases what is held, then lends the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* detach() { return std::exchange(p_, nullptr); }

  // A second reference through the interface U, empty when the object does
  // not offer it.
  template <class U>
  ComPtr<U> as() const {
    ComPtr<U> out;
    if (p_) static_cast<void>(p_->QueryInterface(U::kIid, out.put_void()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// Stand-in objects currently alive, across every stand-in of this layer.
[[nodiscard]] std::int64_t live_objects() noexcept;

namespace detail {
extern std::atomic<std::int64_t> live_count;
}

// Reference counting and live-object accounting for a stand-in object.
// Implementations derive from it beside their interfaces, forward AddRef and
// Release to add_ref/release, and answer QueryInterface with `query`.
class RefCounted {
 public:
  RefCounted() noexcept { detail::live_count.fetch_add(1, std::memory_order_relaxed); }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  // Atomic: automation clients hold and drop references on their own threads.
  ULONG add_ref() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Destroys the object with the last reference.
  ULONG release() noexcept;
  ULONG refs() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  virtual ~RefCounted() { detail::live_count.fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> refs_{1};
};

// QueryInterface over the interfaces an object offers: IUnknown resolves
// through the first of them.
template <class First, class... Rest, class Self>
HRESULT query(Self* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IUnknown::kIid) {
    *out = static_cast<IUnknown*>(static_cast<First*>(self));
  } else if (iid == First::kIid) {
    *out = static_cast<First*>(self);
  } else {
    static_cast<void>(((iid == Rest::kIid ? (*out = static_cast<Rest*>(self), true) : false) || ...));
  }
  if (*out == nullptr) return E_NOINTERFACE;
  self->AddRef();
  return S_OK;
}

namespace inject {

class Script {
 public:
  struct Step {
    HRESULT result = S_OK;  // S_OK: the call runs normally
    std::uint32_t times = 1;
  };
  // The next `times` calls run normally (to aim a failure at the Nth call).
  Script& pass(std::uint32_t times = 1);
  // The next `times` calls fail with `result`.
  Script& fail(HRESULT result, std::uint32_t times = 1);

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// Scripts the calls of one method, named "Interface::Method" (replacing an
// earlier script of that name). When its steps run out the method behaves
// normally again.
void arm(std::string_view call, Script script);
void disarm_all();
// Calls of the method that consulted its script since it was armed.
[[nodiscard]] std::uint64_t hits(std::string_view call);

namespace detail {
extern std::atomic<bool> armed;
HRESULT consult(std::string_view call);
}  // namespace detail

// What the stand-in method must return at once, or S_OK to run. One relaxed
// load while nothing is armed.
[[nodiscard]] inline HRESULT check(std::string_view call) {
  if (!detail::armed.load(std::memory_order_relaxed)) [[likely]]
    return S_OK;
  return detail::consult(call);
}

// Disarms every script when it ends (and when it starts, so a test never
// inherits another test's failures).
class Guard {
 public:
  Guard() { disarm_all(); }
  ~Guard() { disarm_all(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  Guard& arm(std::string_view call, Script script) {
    inject::arm(call, std::move(script));
    return *this;
  }
};

}  // namespace inject

}  // namespace oslayer::com
