#pragma once
// DXGI as the Direct3D 11 renderer uses it: formats, result codes, the
// adapter and factory reached through the device, and swap chains. Only what
// the renderer calls is declared; names and numeric values are the
// platform's, the implementation is this layer's stand-in
// (oslayer/d3d11/standin.hpp).

#include <cstdint>

#include "oslayer/com.hpp"
#include "oslayer/kernel.hpp"

namespace oslayer::d3d11 {

using com::BOOL;
using com::FLOAT;
using com::GUID;
using com::HRESULT;
using com::INT;
using com::IUnknown;
using com::LPCWSTR;
using com::REFIID;
using com::SIZE_T;
using com::UINT;
using com::UINT64;
using com::ULONG;
using com::WCHAR;
using kernel::HANDLE;
using HWND = void*;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using UINT8 = std::uint8_t;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct RECT {
  LONG left, top, right, bottom;
};

struct POINT {
  LONG x, y;
};

// Result codes.
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = com::hr(0x887A0001);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = com::hr(0x887A0002);
inline constexpr HRESULT DXGI_ERROR_MORE_DATA = com::hr(0x887A0003);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = com::hr(0x887A0004);
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = com::hr(0x887A0005);
inline constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = com::hr(0x887A0006);
inline constexpr HRESULT DXGI_ERROR_DEVICE_RESET = com::hr(0x887A0007);
inline constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = com::hr(0x887A000A);
inline constexpr HRESULT DXGI_STATUS_OCCLUDED = com::hr(0x087A0001);

enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_UINT = 42,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_NV12 = 103,
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

struct DXGI_RGBA {
  FLOAT r, g, b, a;
};

enum DXGI_COLOR_SPACE_TYPE : UINT {
  DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
  DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,
  DXGI_COLOR_SPACE_YCBCR_STUDIO_G2084_LEFT_P2020 = 16,
};
inline constexpr UINT DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT = 0x1;

enum DXGI_FEATURE : UINT { DXGI_FEATURE_PRESENT_ALLOW_TEARING = 0 };

inline constexpr UINT DXGI_MWA_NO_ALT_ENTER = 0x2;
inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;

enum DXGI_SCALING : UINT { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1 };
enum DXGI_SWAP_EFFECT : UINT { DXGI_SWAP_EFFECT_DISCARD = 0, DXGI_SWAP_EFFECT_FLIP_DISCARD = 4 };
enum DXGI_ALPHA_MODE : UINT { DXGI_ALPHA_MODE_UNSPECIFIED = 0, DXGI_ALPHA_MODE_IGNORE = 3 };
inline constexpr UINT DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 0x40;
inline constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 0x800;
inline constexpr UINT DXGI_PRESENT_TEST = 0x1;
inline constexpr UINT DXGI_PRESENT_ALLOW_TEARING = 0x200;

struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};

struct DXGI_PRESENT_PARAMETERS {
  UINT DirtyRectsCount;
  RECT* pDirtyRects;
  RECT* pScrollRect;
  POINT* pScrollOffset;
};

struct DXGI_FRAME_STATISTICS {
  UINT PresentCount;
  UINT PresentRefreshCount;
  UINT SyncRefreshCount;
  std::int64_t SyncQPCTime;
  std::int64_t SyncGPUTime;
};

// Interface ids of this layer (family 0x44584749, "DXGI").
constexpr com::IID dxgi_iid(std::uint16_t n) { return com::make_iid(0x44584749, n); }

struct IDXGIObject : IUnknown {
  static constexpr com::IID kIid = dxgi_iid(1);
  virtual HRESULT GetParent(REFIID iid, void** parent) = 0;
};

struct IDXGIDeviceSubObject : IDXGIObject {
  static constexpr com::IID kIid = dxgi_iid(2);
  virtual HRESULT GetDevice(REFIID iid, void** device) = 0;
};

// A display output: where it sits on the desktop and its colour state.
struct DXGI_DESKTOP_RECT {
  LONG left, top, right, bottom;
};
struct DXGI_OUTPUT_DESC1 {
  WCHAR DeviceName[32];
  DXGI_DESKTOP_RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  UINT Rotation;
  void* Monitor;
  UINT BitsPerColor;
  DXGI_COLOR_SPACE_TYPE ColorSpace;
  FLOAT RedPrimary[2];
  FLOAT GreenPrimary[2];
  FLOAT BluePrimary[2];
  FLOAT WhitePoint[2];
  FLOAT MinLuminance;
  FLOAT MaxLuminance;
  FLOAT MaxFullFrameLuminance;
};

struct IDXGIOutput : IDXGIObject {
  static constexpr com::IID kIid = dxgi_iid(15);
};

struct IDXGIOutput6 : IDXGIOutput {
  static constexpr com::IID kIid = dxgi_iid(16);
  virtual HRESULT GetDesc1(DXGI_OUTPUT_DESC1* desc) = 0;
};

struct IDXGIAdapter : IDXGIObject {
  static constexpr com::IID kIid = dxgi_iid(3);
  // DXGI_ERROR_NOT_FOUND past the last output.
  virtual HRESULT EnumOutputs(UINT index, IDXGIOutput** output) = 0;
};

struct IDXGIAdapter1 : IDXGIAdapter {
  static constexpr com::IID kIid = dxgi_iid(4);
  virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

struct IDXGIDevice : IDXGIObject {
  static constexpr com::IID kIid = dxgi_iid(5);
  virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};

// The mutex of a texture shared between devices: a user acquires it with the
// key the previous user released it with.
struct IDXGIKeyedMutex : IDXGIDeviceSubObject {
  static constexpr com::IID kIid = dxgi_iid(14);
  virtual HRESULT AcquireSync(std::uint64_t key, DWORD milliseconds) = 0;
  virtual HRESULT ReleaseSync(std::uint64_t key) = 0;
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
  static constexpr com::IID kIid = dxgi_iid(6);
  virtual HRESULT Present(UINT sync_interval, UINT flags) = 0;
  virtual HRESULT GetBuffer(UINT buffer, REFIID iid, void** surface) = 0;
  virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
  virtual HRESULT GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) = 0;
};

struct IDXGISwapChain1 : IDXGISwapChain {
  static constexpr com::IID kIid = dxgi_iid(7);
  virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
  virtual HRESULT Present1(UINT sync_interval, UINT flags, const DXGI_PRESENT_PARAMETERS* params) = 0;
  virtual HRESULT SetBackgroundColor(const DXGI_RGBA* color) = 0;
};

struct IDXGISwapChain2 : IDXGISwapChain1 {
  static constexpr com::IID kIid = dxgi_iid(8);
  virtual HRESULT SetMaximumFrameLatency(UINT max_latency) = 0;
  virtual HANDLE GetFrameLatencyWaitableObject() = 0;
};

struct IDXGISwapChain3 : IDXGISwapChain2 {
  static constexpr com::IID kIid = dxgi_iid(9);
  virtual HRESULT CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE space, UINT* support) = 0;
  virtual HRESULT SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) = 0;
};

struct IDXGIFactory : IDXGIObject {
  static constexpr com::IID kIid = dxgi_iid(10);
  virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
};

struct IDXGIFactory1 : IDXGIFactory {
  static constexpr com::IID kIid = dxgi_iid(11);
  // DXGI_ERROR_NOT_FOUND past the last adapter.
  virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};

struct IDXGIFactory2 : IDXGIFactory1 {
  static constexpr com::IID kIid = dxgi_iid(12);
  virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                         const void* fullscreen_desc, void* restrict_to_output,
                                         IDXGISwapChain1** swap_chain) = 0;
};

struct IDXGIFactory5 : IDXGIFactory2 {
  static constexpr com::IID kIid = dxgi_iid(13);
  virtual HRESULT CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) = 0;
};

// The factory of "dxgi.dll" (looked up at run time by its callers).
HRESULT CreateDXGIFactory1(REFIID iid, void** factory);
using PFN_CREATE_DXGI_FACTORY1 = HRESULT (*)(REFIID iid, void** factory);

}  // namespace oslayer::d3d11
