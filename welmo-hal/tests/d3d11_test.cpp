#include "welmo-hal/d3d11.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "oslayer/kernel.hpp"
#include "oslayer/modules.hpp"
#include "standin_calls.hpp"

namespace d3d11_test {

namespace dx = oslayer::d3d11;
namespace standin = oslayer::d3d11::standin;
using standin::Script;
using welmo_hal::backend::BackendError;
using welmo_hal::d3d11::D3d11Backend;
using welmo_hal_test::calls;

// Creates a backend with no window, so no swap chain is made. The odd 64x32 default keeps width
// and height distinguishable.
auto headless(std::uint32_t w = 64, std::uint32_t h = 32) { return welmo_hal::d3d11::create_d3d11_backend(false, nullptr, w, h); }
dx::HWND fake_window() { return reinterpret_cast<dx::HWND>(0x1234); }

TEST(HalInterface, KindNamesAndErrorTexts) {
  const std::pair<std::uint8_t, std::string_view> names[] = {
      {0, "D3D11"}, {1, "Metal"}, {2, "Vulkan"}, {3, "GLES3"}, {4, "CPU"}};
  for (auto [v, name] : names) EXPECT_EQ(welmo_hal::backend::BackendKind{v}.name(), name);
  EXPECT_EQ(BackendError::device_lost().text(), "GPU device lost");
  EXPECT_EQ(BackendError::init_failed("x").text(), "GPU init failed: x");
  EXPECT_EQ(BackendError::no_native_backend().text(), "No native GPU backend available");
}

// The removed (0x887A0005) and reset (0x887A0007) codes become device_lost and drop the call name.
// The neighbouring hung code 0x887A0006 does not: it stays an init failure that carries the name
// and the code in lower-case hex.
TEST(HalInterface, ResultCodesMapToDeviceLostOrNamedFailure) {
  using welmo_hal::backend::hresult_error;
  EXPECT_EQ(hresult_error("Present1", static_cast<std::int32_t>(0x887A0005u)), BackendError::device_lost());
  EXPECT_EQ(hresult_error("Present1", static_cast<std::int32_t>(0x887A0007u)), BackendError::device_lost());
  EXPECT_EQ(hresult_error("CreateBuffer", static_cast<std::int32_t>(0x887A0006u)).text(),
            "GPU init failed: CreateBuffer hr=0x887a0006");
  EXPECT_EQ(hresult_error("CreateBuffer", static_cast<std::int32_t>(0x80070057u)).text(),
            "GPU init failed: CreateBuffer hr=0x80070057");
}

TEST(HalDefaultPlatform, WithoutTheOptInNothingIsCreated) {
  // Holds unless the process runs with the stand-in switched on.
  if (!oslayer::modules::is_absent("d3d11.dll")) GTEST_SKIP() << "WELMO_D3D11_STANDIN is set";
  welmo_hal::backend::SurfaceHandle window{welmo_hal::backend::SurfaceHandle::kWindow, 0x1234, 0};
  auto b = welmo_hal::backend::GpuBackend::create_for_window(window, 100, 100);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), BackendError::Kind::InitFailed);
  EXPECT_EQ(b.error().text(), "GPU init failed: LoadLibraryW(d3d11.dll) failed");
  // A default-made handle describes no window, so the refusal comes as no_native_backend and not
  // as a library load failure.
  auto none = welmo_hal::backend::GpuBackend::create_for_window(welmo_hal::backend::SurfaceHandle{}, 100, 100);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), BackendError::no_native_backend());
}

TEST(HalCreation, LibraryAndDeviceFailures) {
  struct Case {
    const char* name;
    // Gets both the session and the module override, because some failures come from loading the
    // library and others from the calls into it.
    std::function<void(standin::Session&, oslayer::modules::Override&)> setup;
    std::string text;
  };
  const Case cases[] = {
      {"module absent", [](auto&, auto& o) { o.set_absent("d3d11.dll", true); }, "LoadLibraryW(d3d11.dll) failed"},
      {"entry point missing", [](auto&, auto& o) { o.set_missing("d3d11.dll", "D3D11CreateDevice", true); },
       "D3D11CreateDevice missing"},
      {"both drivers fail",
       [](auto& s, auto&) { s.arm("D3D11CreateDevice", Script().fail(dx::DXGI_ERROR_UNSUPPORTED).fail(oslayer::com::E_OUTOFMEMORY)); },
       "D3D11CreateDevice hr=0x8007000e"},
      {"no immediate context",
       [](auto&, auto&) {
         auto c = standin::config();
         // Here the create call itself succeeds, hence hr=0x00000000 in the text. A device without
         // its immediate context still counts as a failure.
         c.immediate_context = false;
         standin::configure(c);
       },
       "D3D11CreateDevice hr=0x00000000"},
      {"no feature level on either driver",
       [](auto&, auto&) {
         auto c = standin::config();
         // Both drivers offer only 10_1, below the 11_0 minimum that creation asks for, so the
         // WARP fallback cannot help either and the result is 0x887a0004 (unsupported).
         c.hardware_level = c.warp_level = dx::D3D_FEATURE_LEVEL_10_1;
         standin::configure(c);
       },
       "D3D11CreateDevice hr=0x887a0004"},
  };
  for (const Case& c : cases) {
    standin::Session session;
    {
      // Declared before the backend, so the override is still in force while the backend is
      // destroyed. The inner scope ends both before the counts below are read.
      oslayer::modules::Override modules;
      c.setup(session, modules);
      auto b = headless();
      ASSERT_FALSE(b) << c.name;
      EXPECT_EQ(b.error().text(), "GPU init failed: " + c.text) << c.name;
    }
    // A creation that fails halfway must give back what it had already made, including the
    // reference on the library.
    EXPECT_EQ(oslayer::com::live_objects(), 0) << c.name;
    EXPECT_EQ(oslayer::modules::load_count("d3d11.dll"), 0u) << c.name;
  }
}

TEST(HalCreation, HardwareFailureFallsBackToWarpOnce) {
  standin::Session session;
  // One scripted failure is used up by the hardware attempt; the next call succeeds, which is what
  // lets WARP take over.
  session.arm("D3D11CreateDevice", Script().fail(oslayer::com::E_FAIL));
  auto b = headless();
  ASSERT_TRUE(b) << b.error().text();
  const auto creates = calls("D3D11CreateDevice");
  ASSERT_EQ(creates.size(), 2u);
  // Driver 1 is hardware and 5 is WARP. Flag 0x20 asks for BGRA support, and the levels are 11_1,
  // then 11_0. Both attempts must differ in the driver alone.
  EXPECT_EQ(creates[0].args, "adapter null, driver 1, software null, flags 0x20, levels 0xb100 0xb000, sdk 7");
  EXPECT_EQ(creates[1].args, "adapter null, driver 5, software null, flags 0x20, levels 0xb100 0xb000, sdk 7");
  // Hardware below 11_0 ends up on WARP too.
  b->reset();
  // The first backend is released before this reset, so none of its objects outlive the state they
  // were created under.
  standin::reset();
  auto c = standin::config();
  // No call is scripted to fail this time: the fallback is caused by the hardware level alone.
  c.hardware_level = dx::D3D_FEATURE_LEVEL_10_0;
  standin::configure(c);
  auto warp = headless();
  ASSERT_TRUE(warp);
  EXPECT_EQ(calls("D3D11CreateDevice").back().args.find("driver 5") != std::string::npos, true);
}

TEST(HalCreation, DeviceRemovedDuringCreationIsDeviceLost) {
  for (std::uint32_t code : {0x887A0005u, 0x887A0007u}) {
    standin::Session session;
    // Fails the first buffer, by which time device and shaders already exist. The code must come
    // out as device_lost and not as a named CreateBuffer failure, for removed and reset alike.
    session.arm("CreateBuffer", Script().fail(static_cast<std::int32_t>(code)));
    auto b = headless();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), BackendError::device_lost()) << std::hex << code;
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

TEST(HalCreation, AdapterFactsAndFixedObjects) {
  standin::Session session;
  auto c = standin::config();
  c.adapter_name = "Ünïcode Adapter";
  // With no dedicated memory, as on an integrated GPU, the reported amount comes from shared
  // memory: 123456 below.
  c.dedicated_video_memory = 0;
  c.shared_system_memory = 123456;
  // Low part first, then high: {0x10, 0x2} packs to 0x2 << 32 | 0x10 = 0x0000000200000010.
  c.adapter_luid = {0x10, 0x2};
  standin::configure(c);
  // A zero size is raised to 1x1, since a texture cannot have a zero dimension. Width and height
  // are checked below.
  auto b = headless(0, 0);
  ASSERT_TRUE(b) << b.error().text();
  const welmo_hal::backend::AdapterInfo info = (*b)->adapter_info();
  EXPECT_EQ(info, (welmo_hal::backend::AdapterInfo{"Ünïcode Adapter", 123456, 16384, 1, 1, 1}));
  EXPECT_EQ((*b)->adapter_luid(), 0x0000000200000010ull);
  EXPECT_EQ((*b)->glyph_atlas_size(), 2048u);
  EXPECT_EQ((*b)->width(), 1u);
  EXPECT_EQ((*b)->height(), 1u);
  EXPECT_FALSE((*b)->has_swap_chain());

  // The fixed objects, each made once, in creation order.
  std::vector<std::string> made;
  for (const auto& call : standin::trace())
    if (call.method.starts_with("Create")) made.push_back(call.method);
  // Only this prefix has its order pinned. Later objects are checked by count, so they may be
  // reordered without touching this list.
  const std::vector<std::string> expect_prefix = {
      "CreateVertexShader", "CreatePixelShader", "CreatePixelShader", "CreatePixelShader", "CreatePixelShader",
      "CreatePixelShader",  "CreateVertexShader", "CreatePixelShader", "CreatePixelShader", "CreateVertexShader",
      "CreatePixelShader",  "CreateInputLayout", "CreateBuffer", "CreateBuffer"};
  ASSERT_GE(made.size(), expect_prefix.size());
  EXPECT_EQ(std::vector<std::string>(made.begin(), made.begin() + expect_prefix.size()), expect_prefix);
  const auto buffers = standin::calls_of("CreateBuffer");
  ASSERT_EQ(buffers.size(), 5u);
  // Usage 2 is dynamic, bind 0x4 a constant buffer and cpu 0x10000 write access. Constant buffer
  // sizes must be multiples of 16 bytes, which 96 and 80 are.
  EXPECT_NE(buffers[0].find("(96 B, usage 2, bind 0x4, cpu 0x10000, misc 0x0, stride 0)"), std::string::npos);
  EXPECT_NE(buffers[1].find("(80 B, usage 2, bind 0x4"), std::string::npos);
  // Bind 0x8 with misc 0x40 is a structured shader resource. 655360 / 80 gives room for 8192
  // elements; the next buffer holds 4096 / 16 = 256.
  EXPECT_NE(buffers[2].find("(655360 B, usage 2, bind 0x8, cpu 0x10000, misc 0x40, stride 80)"), std::string::npos);
  EXPECT_NE(buffers[3].find("(4096 B, usage 2, bind 0x8, cpu 0x10000, misc 0x40, stride 16)"), std::string::npos);
  const auto layouts = standin::calls_of("CreateInputLayout");
  ASSERT_EQ(layouts.size(), 1u);
  // Format 16 is two floats and 42 one 32-bit unsigned integer, so the offsets run 0, 8, 16. A
  // change to the vertex struct must keep these in step with the shader input.
  EXPECT_NE(layouts[0].find("POSITION 16@0, TEXCOORD 16@8, COLOR 42@16"), std::string::npos);
  // The atlases are cleared in 64-row bands: 32 bands each.
  EXPECT_EQ(calls("UpdateSubresource").size(), 64u);
  EXPECT_EQ(calls("CreateSamplerState").size(), 2u);
  EXPECT_EQ(calls("CreateBlendState").size(), 5u);
  EXPECT_EQ(calls("CreateRasterizerState").size(), 4u);
  EXPECT_EQ(calls("CreateQuery").size(), 3u);
}

TEST(HalCreation, UnreadableAdapterDescriptionKeepsDefaults) {
  standin::Session session;
  // The description is informative only: when it cannot be read, creation goes on with the name
  // "D3D11", zero memory and no LUID.
  session.arm("GetDesc1", Script().fail(oslayer::com::E_FAIL));
  auto b = headless();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ((*b)->adapter_info().name, "D3D11");
  EXPECT_EQ((*b)->adapter_info().memory, 0u);
  EXPECT_FALSE((*b)->adapter_luid());
}

TEST(HalCreation, WindowGetsASwapChainAndHdrFromTheColourSpace) {
  standin::Session session;
  auto c = standin::config();
  c.hdr = true;
  standin::configure(c);
  auto b = welmo_hal::d3d11::create_d3d11_backend(true, fake_window(), 320, 200);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_TRUE((*b)->has_swap_chain());
  EXPECT_EQ((*b)->adapter_info().hdr, 1);
  EXPECT_EQ(standin::calls_of("MakeWindowAssociation").size(), 1u);
  const auto chains = standin::calls_of("CreateSwapChainForHwnd");
  ASSERT_EQ(chains.size(), 1u);
  // Format 87 is 8-bit BGRA, effect 4 is flip-discard and scaling 1 is none. Flags 0x840 combine
  // tearing (0x800) with the frame latency waitable (0x40), which the wait below depends on.
  EXPECT_NE(chains[0].find("320x200, format 87, buffers 3, scaling 1, effect 4, flags 0x840"), std::string::npos);
  auto waitable = (*b)->frame_latency_waitable();
  ASSERT_TRUE(waitable);
  // A zero timeout only polls, so this proves that the handle is already signalled and a first
  // frame would not block.
  EXPECT_EQ(oslayer::kernel::WaitForSingleObjectEx(*waitable, 0, 0), oslayer::kernel::WAIT_OBJECT_0);

  // Without HDR in the swap chain's colour spaces the flag stays 0.
  b->reset();
  standin::reset();
  auto sdr = welmo_hal::d3d11::create_d3d11_backend(true, fake_window(), 320, 200);
  ASSERT_TRUE(sdr);
  EXPECT_EQ((*sdr)->adapter_info().hdr, 0);
  // Released explicitly, because the waitable handle is closed with the backend and the next line
  // counts open handles.
  sdr->reset();
  EXPECT_EQ(oslayer::kernel::open_handles(), 0u);
}

// Every "Create… hr=0x" failure point of creation, with the live count back
// at zero afterwards.
TEST(HalCreation, EveryInjectedFailureIsNamedAndReleasesEverything) {
  struct Case {
    const char* method;
    // Number of calls to let through before the failing one: CreatePixelShader with 3 fails on the
    // fourth pixel shader.
    std::uint32_t pass;
    // The label in the error, which can be finer than the method name. CreateTexture2D reads
    // "atlas" on the first call, "extra_rgba" on the third and the general "D3D11/DXGI" on the
    // sixth.
    const char* text;
  };
  const Case cases[] = {
      {"CreateVertexShader", 0, "CreateVertexShader"}, {"CreatePixelShader", 3, "CreatePixelShader"},
      {"CreateVertexShader", 2, "CreateVertexShader"}, {"CreateInputLayout", 0, "CreateInputLayout"},
      {"CreateBuffer", 0, "CreateBuffer"},             {"CreateBuffer", 2, "CreateBuffer"},
      {"CreateShaderResourceView", 1, "CreateSRV structured"},
      {"CreateTexture2D", 0, "CreateTexture2D atlas"}, {"CreateShaderResourceView", 3, "CreateSRV atlas"},
      {"CreateTexture2D", 2, "CreateTexture2D extra_rgba"},
      {"CreateShaderResourceView", 6, "CreateSRV extra_rgba"},
      {"CreateSamplerState", 1, "CreateSamplerState"},  {"CreateBlendState", 0, "CreateBlendState"},
      {"CreateBlendState", 1, "CreateBlendState(opaque)"}, {"CreateBlendState", 4, "CreateBlendState"},
      {"CreateRasterizerState", 3, "CreateRasterizerState"}, {"CreateTexture2D", 5, "D3D11/DXGI"},
      {"CreateRenderTargetView", 0, "D3D11/DXGI"},
  };
  for (const Case& c : cases) {
    standin::Session session;
    // Picking the n-th call reaches different stages of creation through one method, so the
    // release path is tested with few and with many objects alive.
    session.arm(c.method, Script().pass(c.pass).fail(oslayer::com::E_OUTOFMEMORY));
    {
      auto b = headless();
      ASSERT_FALSE(b) << c.method << " after " << c.pass;
      EXPECT_EQ(b.error().text(), fmt::format("GPU init failed: {} hr=0x8007000e", c.text))
          << c.method << " after " << c.pass;
    }
    EXPECT_EQ(oslayer::com::live_objects(), 0) << c.method << " after " << c.pass;
    EXPECT_EQ(oslayer::modules::load_count("d3d11.dll"), 0u);
  }
  // Failed queries and a missing annotation interface are no errors.
  standin::Session session;
  // Three failures cover all three queries that creation makes.
  session.arm("CreateQuery", Script().fail(oslayer::com::E_FAIL, 3));
  auto c = standin::config();
  c.annotations = false;
  standin::configure(c);
  // The backend is a temporary that dies within this statement, so the count on the next line
  // already sees it released.
  EXPECT_TRUE(headless());
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// The teardown releases in a fixed order: unbinding first, the device last,
// and every object once.
TEST(HalTeardown, ReleasesEveryObjectOnceInOrder) {
  for (bool window : {false, true}) {
    standin::Session session;
    auto b = welmo_hal::d3d11::create_d3d11_backend(window, fake_window(), 16, 16);
    ASSERT_TRUE(b) << b.error().text();
    // Name the objects by what creation made them for.
    std::map<std::uint64_t, std::string> names;
    // The first call that returned an object names it; a later call that hands out the same id
    // does not rename it. Id 0 means the call created nothing.
    for (const auto& call : standin::trace())
      if (call.created != 0 && !names.contains(call.created)) names[call.created] = call.method;
    // Drops the creation calls, so the trace read below holds the teardown alone and its indexes
    // start at the first unbinding.
    standin::clear_trace();
    b->reset();
    EXPECT_EQ(oslayer::com::live_objects(), 0);

    const auto t = standin::trace();
    ASSERT_GE(t.size(), 5u);
    // Bindings hold references of their own, so targets and shader resources are unbound, and
    // state cleared and flushed, before anything is released.
    EXPECT_EQ(t[0].method, "OMSetRenderTargets");
    EXPECT_EQ(t[1].method, "PSSetShaderResources");
    EXPECT_EQ(t[2].method, "VSSetShaderResources");
    EXPECT_EQ(t[3].method, "ClearState");
    EXPECT_EQ(t[4].method, "Flush");
    std::vector<std::string> released;
    std::map<std::uint64_t, int> times;
    for (const auto& call : t) {
      if (call.method != "Release") continue;
      ++times[call.object];
      // Keeps one entry per Release in call order, so an object held twice appears twice. An id
      // that creation never reported shows as "?".
      released.push_back(names.contains(call.object) ? names[call.object] : "?");
    }
    // One release per reference held: the context is also held as its
    // annotation interface, the swap chain as IDXGISwapChain2.
    for (auto [id, n] : times) {
      const bool twice = names[id] == "QueryInterface" || names[id] == "CreateSwapChainForHwnd";
      EXPECT_EQ(n, twice ? 2 : 1) << "object #" << id << " " << names[id];
    }
    // The queries go first and the device (made by D3D11CreateDevice, as is
    // the context) last.
    ASSERT_GE(released.size(), 3u);
    EXPECT_EQ(released.front(), "CreateQuery");
    EXPECT_EQ(released.back(), "D3D11CreateDevice");
    // Views before their resources, shaders after the buffers.
    const auto first = [&](const std::string& m) { return std::find(released.begin(), released.end(), m) - released.begin(); };
    const auto last = [&](const std::string& m) {
      // Turns a reverse position into a forward index: with 10 releases and a match 2 from the
      // end, 10 - 2 - 1 = 7.
      return released.rend() - std::find(released.rbegin(), released.rend(), m) - 1;
    };
    EXPECT_LT(last("CreateSamplerState"), first("CreateVertexShader"));
    EXPECT_LT(last("CreateBuffer"), first("CreateVertexShader"));
    EXPECT_LT(last("CreatePixelShader"), first("D3D11CreateDevice"));
    // Flush once more before the context and device go.
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const auto& c) { return c.method == "Flush"; }), 2);
    EXPECT_EQ(oslayer::modules::load_count("d3d11.dll"), 0u);
    EXPECT_EQ(oslayer::kernel::open_handles(), 0u);
  }
}

TEST(HalOperations, GlassParamsInvalidateBlurOnlyWhenTheClampedSpreadChanges) {
  standin::Session session;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  EXPECT_EQ(r.glass_params(), welmo_hal::backend::kDefaultGlassParams);
  // The viewport has a blur cache of its own, which must be invalidated along with the main one.
  r.viewports().emplace_back().id = 7;
  // Marks both caches as filled, with non-zero group keys, so that a later false or zero can only
  // come from set_glass_params.
  const auto arm = [&] {
    r.blur().valid = true;
    r.blur().group_keys = {1, 2, 3, 4, 5, 6};
    r.viewports()[0].blur.valid = true;
  };
  welmo_hal::backend::GlassParams p = welmo_hal::backend::kDefaultGlassParams;
  arm();
  // Entry 7 is the spread, clamped to 3.5. That differs from the default, so the blurred result no
  // longer fits and the keys are zeroed. The getter still returns the raw 10.
  p[7] = 10;
  r.set_glass_params(p);
  EXPECT_EQ(r.glass_params()[7], 10);
  EXPECT_FALSE(r.blur().valid);
  EXPECT_EQ(r.blur().group_keys[0], 0u);
  EXPECT_FALSE(r.viewports()[0].blur.valid);
  arm();
  p[7] = 5;  // also 3.5 once clamped
  // Another parameter changes in the same call, showing that it is stored without costing a new
  // blur.
  p[0] = 2;
  r.set_glass_params(p);
  EXPECT_TRUE(r.blur().valid);
  EXPECT_EQ(r.glass_params()[0], 2);
  // The cache is still valid from the step before, so no new arm() is needed. Going from 3.5 to
  // 1.0 is a change and invalidates it.
  p[7] = std::nanf("");  // counts as 1.0
  r.set_glass_params(p);
  EXPECT_FALSE(r.blur().valid);
}

TEST(HalOperations, TransformsAndClipsFillTheirBuffers) {
  standin::Session session;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  std::vector<welmo_hal::backend::Transform> transforms(200, welmo_hal::backend::Transform{1, 2, 3, 4, 5, 6});
  standin::clear_trace();
  r.set_transforms(transforms);
  // Capacity counts 16-byte rows, not transforms. 200 transforms take two rows each, 400 in all,
  // which leads to 512 rows or 8192 bytes.
  EXPECT_EQ(r.transforms().capacity, 512u);
  EXPECT_NE(standin::calls_of("CreateBuffer").at(0).find("8192 B"), std::string::npos);
  const auto bytes = standin::resource_bytes(r.transforms().buffer.get());
  ASSERT_GE(bytes.size(), 32u);
  float first[8];
  std::memcpy(first, bytes.data(), sizeof first);
  // The six values are stored by column pairs and uploaded as two rows, (1, 3, 5) and (2, 4, 6),
  // each padded with a zero to 16 bytes.
  EXPECT_EQ(std::vector<float>(first, first + 8), (std::vector<float>{1, 3, 5, 0, 2, 4, 6, 0}));

  // No transforms: neither a map nor a new buffer.
  standin::clear_trace();
  r.set_transforms({});
  EXPECT_TRUE(standin::trace().empty());
  EXPECT_EQ(r.transforms().capacity, 512u);

  // A failed map or creation is no error: a failed creation leaves no buffer.
  session.arm("Map", Script().fail(oslayer::com::E_FAIL));
  r.set_transforms(transforms);
  EXPECT_TRUE(r.transforms().buffer);
  session.arm("CreateBuffer", Script().fail(oslayer::com::E_OUTOFMEMORY));
  // 300 transforms need 600 rows, more than the 512 available, which forces the creation that is
  // armed to fail.
  r.set_transforms(std::vector<welmo_hal::backend::Transform>(300));
  EXPECT_FALSE(r.transforms().buffer);
  // Capacity falls to zero together with the buffer, so it never claims room that does not exist.
  EXPECT_EQ(r.transforms().capacity, 0u);

  const welmo_hal::backend::RoundedClip clip{{1, 2, 3, 4}, {5, 6, 7, 8}};
  // One clip also fills two rows, but its eight floats are copied in order, with no transposing.
  // It fits within 256 rows.
  r.set_rounded_clips(std::span(&clip, 1));
  EXPECT_EQ(r.rounded_clips().capacity, 256u);
  float words[8];
  std::memcpy(words, standin::resource_bytes(r.rounded_clips().buffer.get()).data(), sizeof words);
  EXPECT_EQ(std::vector<float>(words, words + 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(HalOperations, DebugEventsNeedAnnotations) {
  {
    // The block ends this session and its backend before the second session opens.
    standin::Session session;
    auto b = headless();
    ASSERT_TRUE(b);
    standin::clear_trace();
    (*b)->begin_debug_event("frame é");
    (*b)->end_debug_event();
    EXPECT_EQ(standin::calls_of("BeginEvent").size(), 1u);
    // The accented letter must survive the conversion to the wide string that BeginEvent takes.
    EXPECT_NE(standin::calls_of("BeginEvent")[0].find("BeginEvent(frame é)"), std::string::npos);
    EXPECT_EQ(standin::calls_of("EndEvent").size(), 1u);
  }
  standin::Session session;
  auto c = standin::config();
  // Without the interface the backend is still created, and both event calls return without
  // reaching the runtime.
  c.annotations = false;
  standin::configure(c);
  auto b = headless();
  ASSERT_TRUE(b);
  standin::clear_trace();
  (*b)->begin_debug_event("frame");
  (*b)->end_debug_event();
  EXPECT_TRUE(standin::trace().empty());
}

TEST(HalOperations, ResizeAndDefaults) {
  standin::Session session;
  auto b = headless(1, 1);
  ASSERT_TRUE(b);
  standin::clear_trace();
  // Zero is raised to 1x1, which is the current size, so the resize succeeds without a single
  // call.
  EXPECT_TRUE((*b)->resize(0, 0));
  EXPECT_TRUE(standin::trace().empty());
  EXPECT_TRUE((*b)->resize(40, 30));
  EXPECT_EQ((*b)->width(), 40u);
  EXPECT_EQ((*b)->kind().name(), "D3D11");
  EXPECT_TRUE((*b)->supports_external_textures());
  // An empty surface and, below, a viewport id that was never added are both accepted as successes
  // that need no work.
  EXPECT_TRUE((*b)->attach_surface({}, 1, 1));
  EXPECT_TRUE((*b)->reserved());
  EXPECT_TRUE((*b)->remove_viewport(3));
}

}  // namespace d3d11_test
