#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "standin_calls.hpp"
#include "welmo-hal/cpu_upload.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"
#include "welmo-math/half_float.hpp"

namespace frame_test {

namespace dx = oslayer::d3d11;
namespace standin = oslayer::d3d11::standin;
using standin::Script;
using welmo_hal::backend::BackendError;
using welmo_hal::d3d11::D3d11Backend;
using welmo_hal::backend::FrameInput;
using welmo_hal::backend::MeshLayer;
using welmo_hal::helpers::PixelRect;
using welmo_hal_test::calls;
using welmo_math::draw_cmd::DrawCmd;

// The default target size. The clamping expectations depend on it: a rectangle reaching (90,90) is
// expected to end at (64,32). The clip set by cmd() also uses these values, even in tests whose
// target is smaller.
constexpr std::uint32_t kW = 64, kH = 32;

dx::HWND window_handle(std::uintptr_t v = 0x1234) { return reinterpret_cast<dx::HWND>(v); }

auto windowed(std::uint32_t w = kW, std::uint32_t h = kH) {
  return welmo_hal::d3d11::create_d3d11_backend(true, window_handle(), w, h);
}
// Without a window there is nothing to present to, so tests on this variant judge a frame by its
// draws, uploads and read-back rather than by Present1.
auto headless(std::uint32_t w = kW, std::uint32_t h = kH) {
  return welmo_hal::d3d11::create_d3d11_backend(false, nullptr, w, h);
}

// Builds a 10 x 10 red box at (x, 0). The low bits of flags pick the kind, and colour2 doubles as
// the texture key for images (kind 6). Changing x is the cheap way to get a list that differs from
// the previous frame's, which matters because identical frames are skipped.
DrawCmd cmd(std::uint32_t flags, std::uint32_t colour2 = 0, float x = 0) {
  DrawCmd c{};
  c.bounds[0] = x;
  c.bounds[1] = 0;
  c.bounds[2] = x + 10;
  c.bounds[3] = 10;
  c.clip[0] = 0;
  c.clip[1] = 0;
  c.clip[2] = kW;
  c.clip[3] = kH;
  c.colour = 0xFF0000FFu;
  c.colour2 = colour2;
  c.flags = flags;
  c.extra[2] = 1;
  c.extra[3] = 1;
  return c;
}

// Object id of each shader the device made, by program name.
std::map<std::string, std::uint64_t> shader_ids() {
  // Reads the creation calls still in the trace, so it has to run before the first clear_trace().
  // Calls that created nothing carry id 0 and are left out.
  std::map<std::string, std::uint64_t> out;
  for (const auto& c : standin::trace())
    if ((c.method == "CreatePixelShader" || c.method == "CreateVertexShader") && c.created != 0) {
      // The program name is the text before the first comma. primitive_ps is created twice, and
      // emplace ignores the second insertion, so the map holds the id from the first call;
      // assigning through the index operator would keep the later one.
      const std::string name = c.args.substr(0, c.args.find(','));
      out.emplace(name, c.created);  // the first object of a program
    }
  return out;
}

// Finds the first matching call in trace order; an empty prefix matches any arguments. The result
// is 0 when nothing matches, which is also what happens once the creation calls have been cleared
// from the trace.
std::uint64_t created_by(std::string_view method, std::string_view args_prefix) {
  for (const auto& c : standin::trace())
    if (c.method == method && c.args.starts_with(args_prefix)) return c.created;
  return 0;
}

// --- interfaces -----------------------------------------------------------

TEST(HalShaders, EveryProgramIsMadeFromItsBlobAndTheMeshLayoutMatches) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b) << b.error().text();
  const auto ids = shader_ids();
  for (const auto& iface : welmo_hal::backend::kShaderInterfaces)
    if (std::string_view(iface.name) != "video_ps") {
      EXPECT_TRUE(ids.contains(iface.name)) << iface.name;
    }
  EXPECT_FALSE(ids.contains("video_ps"));  // made on the first video frame
  // One program, two objects.
  EXPECT_EQ(std::ranges::count_if(calls("CreatePixelShader"),
                                  [](const auto& c) { return c.args.starts_with("primitive_ps"); }),
            2);
  ASSERT_EQ(calls("CreateInputLayout").size(), 1u);
  // The offsets follow the mesh vertex: 8 bytes of position, 8 bytes of texture coordinates, then
  // the colour at 16. A change to the vertex struct has to be matched in the input layout and
  // here.
  EXPECT_EQ(calls("CreateInputLayout")[0].args, "POSITION 16@0, TEXCOORD 16@8, COLOR 42@16; 8 B");
}

TEST(HalShaders, PrimitivePipelineBindsEverySlotItsProgramsRead) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  // Drops the creation calls, so the masks below are built only from what this one frame binds.
  standin::clear_trace();
  const DrawCmd list[] = {cmd(0)};
  FrameInput f;
  f.commands = list;
  ASSERT_TRUE((*b)->render_frame(f));

  // What the trace bound, per stage: t slots with a view, b0, s0.
  std::uint32_t ps_slots = 0, vs_slots = 0;
  bool ps_cb = false, vs_cb = false, ps_sampler = false;
  // Arguments "start, count, #a, null, ...": the slots given a view.
  const auto bound = [](const std::string& args, std::uint32_t& mask) {
    // Walks the list from its second comma; an item starts two characters after a comma, past the
    // blank. For "1, 2, #7, null" start is 1 and count is 2: "#7" sets bit 1 and "null" clears bit
    // 2. The ASSERT leaves only this lambda, not the test.
    unsigned start = 0, count = 0;
    ASSERT_EQ(std::sscanf(args.c_str(), "%u, %u", &start, &count), 2) << args;
    std::size_t at = args.find(',', args.find(',') + 1);
    for (unsigned i = 0; i < count && at != std::string::npos; ++i) {
      const std::size_t next = args.find(',', at + 1);
      const std::string item = args.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (item == "null") {
        // Clearing matters because a later call can unbind a slot. The mask therefore describes
        // the bindings left at the end of the trace, not everything that was bound at some time.
        mask &= ~(1u << (start + i));
      } else {
        mask |= 1u << (start + i);
      }
      at = next;
    }
  };
  for (const auto& c : standin::trace()) {
    if (c.method == "PSSetShaderResources") bound(c.args, ps_slots);
    if (c.method == "VSSetShaderResources") bound(c.args, vs_slots);
    // Plain assignment lets the last call decide. The expected prefix means slot 0, one object,
    // not null, so a final call that unbinds the slot turns the flag back to false.
    if (c.method == "PSSetConstantBuffers") ps_cb = c.args.starts_with("0, 1, #");
    if (c.method == "VSSetConstantBuffers") vs_cb = c.args.starts_with("0, 1, #");
    if (c.method == "PSSetSamplers") ps_sampler = c.args.starts_with("0, 1, #");
  }
  for (const auto& iface : welmo_hal::backend::kShaderInterfaces) {
    const std::string_view name = iface.name;
    const bool primitive = name == "primitive_vs" || name == "primitive_ps" || name == "shape_ps" ||
                           name == "glyph_ps" || name == "subpixel_ps";
    if (!primitive) continue;
    const bool vertex = iface.stage == welmo_hal::backend::ShaderStage::Vertex;
    // Masking with the program's own slots before comparing allows extra bindings: with slots 0
    // and 2 needed (mask 5) and 0 to 3 bound (mask 15), 15 & 5 is 5 and the check passes.
    EXPECT_EQ((vertex ? vs_slots : ps_slots) & iface.texture_slots, iface.texture_slots) << name;
    if (iface.cbuffer0) {
      EXPECT_TRUE(vertex ? vs_cb : ps_cb) << name;
    }
    if (iface.sampler0) {
      EXPECT_TRUE(ps_sampler) << name;
    }
  }
  // Addresses the table by position, so inserting or moving an entry ahead of index 1 breaks this
  // line even when the bindings are right.
  EXPECT_EQ(welmo_hal::backend::kShaderInterfaces[1].texture_slots, welmo_hal::backend::bits({0, 1, 2, 3, 4, 5, 6, 7, 10}));
}

// The limit is what fits in 32 bits. 0xFFFFFFFF / 16 elements of 16 bytes give 4294967280, the
// largest multiple of 16 that fits, and must pass. 2^26 elements of 80 bytes need 5368709120,
// which would truncate to 1073741824; 2^40 elements would truncate to 0. A count of zero is
// refused as well.
TEST(HalShaders, BufferSizesAreComputedWithoutWrapping) {
  EXPECT_EQ(welmo_hal::backend::buffer_byte_width(8192, 80).value(), 655360u);
  EXPECT_EQ(welmo_hal::backend::buffer_byte_width(0xFFFFFFFFu / 16, 16).value(), (0xFFFFFFFFu / 16) * 16);
  // 80 x 2^26 wraps to a short 32-bit size; it must fail as buffer creation.
  for (const std::uint64_t count : {std::uint64_t{1} << 26, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    const auto r = welmo_hal::backend::buffer_byte_width(count, 80);
    ASSERT_FALSE(r) << count;
    EXPECT_EQ(r.error().text(), "GPU init failed: CreateBuffer hr=0x80070057");
  }
  EXPECT_FALSE(welmo_hal::backend::buffer_byte_width(0, 16));
}

// --- swap chains ----------------------------------------------------------

TEST(HalSwapChain, CreationDegradesInTheGivenOrder) {
  standin::Session s;
  // Two failures make the third attempt the one that succeeds, so all three descriptions show up
  // in the trace. The first step down changes the buffer count and the scaling together; the
  // second removes only 0x800, DXGI's tearing flag, from 0x840 and leaves 0x40.
  s.arm("CreateSwapChainForHwnd", Script().fail(dx::DXGI_ERROR_INVALID_CALL, 2));
  auto b = windowed();
  ASSERT_TRUE(b) << b.error().text();
  const auto made = standin::calls_of("CreateSwapChainForHwnd");
  ASSERT_EQ(made.size(), 3u);
  EXPECT_NE(made[0].find("buffers 3, scaling 1, effect 4, flags 0x840"), std::string::npos) << made[0];
  EXPECT_NE(made[1].find("buffers 2, scaling 0, effect 4, flags 0x840"), std::string::npos) << made[1];
  EXPECT_NE(made[2].find("buffers 2, scaling 0, effect 4, flags 0x40"), std::string::npos) << made[2];
}

// One back end goes through the whole sequence, so the order of the steps matters: the first
// present has to be full, the missed count is taken against the present before it, and the sync
// interval stays as last set.
TEST(HalSwapChain, PresentRetriesClampsRectanglesAndCountsMissedRefreshes) {
  standin::Session s;
  auto b = windowed();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  const DrawCmd list[] = {cmd(0)};
  const PixelRect damage[] = {{-5, -5, 10, 10}, {100, 100, 200, 200}, {60, 30, 90, 90}};
  FrameInput f;
  f.commands = list;
  f.damage = damage;

  // The first present is full whatever the damage; counter 0 -> 100 adds none.
  standin::skip_refreshes(99);
  standin::clear_trace();
  ASSERT_TRUE(r.render_frame(f));
  ASSERT_EQ(calls("Present1").size(), 1u);
  EXPECT_EQ(calls("Present1")[0].args, "1, flags 0x0, 0 rects");
  EXPECT_EQ(r.frame_stats().missed_presents, 0u);

  // Rectangles clamped, the one outside dropped; 100 -> 104 adds 3.
  standin::skip_refreshes(3);
  standin::clear_trace();
  // The refresh counter moves by one for the present itself, so missed refreshes are the
  // difference less one: 104 - 100 - 1 = 3. The first present had no predecessor to compare with
  // and reported 0.
  ASSERT_TRUE(r.render_frame(f));
  ASSERT_EQ(calls("Present1").size(), 1u);
  EXPECT_EQ(calls("Present1")[0].args, "1, flags 0x0, 2 rects (0,0,10,10) (60,30,64,32)");
  EXPECT_EQ(r.frame_stats().missed_presents, 3u);

  // Nothing left inside: a full present.
  const PixelRect outside[] = {{100, 100, 200, 200}};
  f.damage = outside;
  standin::clear_trace();
  ASSERT_TRUE(r.render_frame(f));
  // Zero rectangles mean that the whole buffer changed. Damage that clamps away to nothing
  // therefore ends up as a full present and not as one that updates nothing.
  EXPECT_EQ(calls("Present1")[0].args, "1, flags 0x0, 0 rects");

  // Tearing with sync 0, rejected: one plain retry.
  r.set_present_sync(0);
  f.damage = damage;
  // The script fails one call, so the retry goes through. The retry drops the tearing flag and the
  // rectangles at once but keeps sync interval 0.
  s.arm("Present1", Script().fail(dx::DXGI_ERROR_INVALID_CALL));
  standin::clear_trace();
  ASSERT_TRUE(r.render_frame(f));
  const auto presents = calls("Present1");
  ASSERT_EQ(presents.size(), 2u);
  EXPECT_EQ(presents[0].args, "0, flags 0x200, 2 rects (0,0,10,10) (60,30,64,32)");
  EXPECT_EQ(presents[1].args, "0, flags 0x0, 0 rects");

  // A rejection without tearing or rectangles is the failure.
  r.set_present_sync(1);
  // With sync 1 and no damage the present has neither the tearing flag nor rectangles to give up,
  // so no retry is made and the HRESULT comes back as the frame's error.
  f.damage = {};
  s.arm("Present1", Script().fail(dx::DXGI_ERROR_INVALID_CALL));
  const auto failed = r.render_frame(f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "GPU init failed: D3D11/DXGI hr=0x887a0001");
}

// Occlusion is a state that lasts over frames: the present that reports it still succeeds, later
// frames only send a test present (flag 0x1), and drawing resumes within the same call in which
// that test succeeds.
TEST(HalSwapChain, OccludedWindowSkipsFramesUntilATestPresentSucceeds) {
  standin::Session s;
  auto b = windowed();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  const DrawCmd list[] = {cmd(0)};
  const PixelRect damage[] = {{0, 0, 8, 8}};
  FrameInput f;
  f.commands = list;
  f.damage = damage;
  ASSERT_TRUE(r.render(f, MeshLayer{}));

  auto c = standin::config();
  c.occluded = true;
  standin::configure(c);
  ASSERT_TRUE(r.render(f, MeshLayer{}));  // this present reports occlusion
  // Two rounds show that a skipped frame leaves the state in place. Each must report success and
  // reset the draw count to 0, although the damage rectangle would otherwise force drawing.
  for (int i = 0; i < 2; ++i) {
    standin::clear_trace();
    ASSERT_TRUE(r.render(f, MeshLayer{}));
    EXPECT_TRUE(calls("DrawInstanced").empty());
    EXPECT_EQ(r.frame_stats().draw_calls, 0u);
    ASSERT_EQ(calls("Present1").size(), 1u);
    EXPECT_EQ(calls("Present1")[0].args, "0, flags 0x1, 0 rects");
  }

  c.occluded = false;
  standin::configure(c);
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  const auto presents = calls("Present1");
  ASSERT_EQ(presents.size(), 2u);
  EXPECT_EQ(presents[0].args, "0, flags 0x1, 0 rects");
  EXPECT_EQ(presents[1].args, "1, flags 0x0, 0 rects");  // full after the window came back
  EXPECT_EQ(calls("DrawInstanced").size(), 1u);
}

TEST(HalSwapChain, ColourModesAndMultisampling) {
  standin::Session s;
  auto c = standin::config();
  // Set before the back end is created, because the adapter information it reports afterwards has
  // to show HDR support.
  c.hdr = true;
  standin::configure(c);
  auto b = windowed();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  ASSERT_EQ(r.adapter_info().hdr, 1);

  r.set_color_mode(1);
  EXPECT_EQ(r.back_buffer_format(), dx::DXGI_FORMAT_R16G16B16A16_FLOAT);
  // Returns to the standard mode between attempts, so that the next request is again a change of
  // mode and rebuilds the buffers.
  r.set_color_mode(0);
  // An HDR colour space the swap chain refuses falls back to format 87.
  s.arm("SetColorSpace1", Script().fail(oslayer::com::E_FAIL));
  r.set_color_mode(1);
  EXPECT_EQ(r.back_buffer_format(), dx::DXGI_FORMAT_B8G8R8A8_UNORM);
  r.set_color_mode(0);
  // So does a buffer resize the HDR format cannot get.
  s.arm("ResizeBuffers", Script().fail(oslayer::com::E_FAIL));
  r.set_color_mode(1);
  EXPECT_EQ(r.back_buffer_format(), dx::DXGI_FORMAT_B8G8R8A8_UNORM);
  r.set_color_mode(0);

  // Wide gamut keeps the 8-bit buffer and asks for colour space 16; the
  // way back asks for 0 again.
  standin::clear_trace();
  r.set_color_mode(2);
  EXPECT_EQ(r.color_mode(), 2);
  EXPECT_EQ(r.back_buffer_format(), dx::DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(calls("ResizeBuffers").size(), 1u);
  ASSERT_EQ(calls("SetColorSpace1").size(), 1u);
  EXPECT_EQ(calls("SetColorSpace1")[0].args, "16");
  standin::clear_trace();
  r.set_color_mode(0);
  ASSERT_EQ(calls("SetColorSpace1").size(), 1u);
  EXPECT_EQ(calls("SetColorSpace1")[0].args, "0");
  // A refused rebuild keeps the mode it had, rebuilt again.
  for (const std::uint8_t to : {std::uint8_t{2}, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(to));
    // The failure count follows the number of resizes a change tries. Mode 1 falls back from the
    // half-float format to the 8-bit one, so both must fail before it is refused; mode 2 has a
    // single attempt. The resize after those succeeds and restores mode 0.
    s.arm("ResizeBuffers", Script().fail(oslayer::com::E_FAIL, to == 1 ? 2 : 1));
    standin::clear_trace();
    r.set_color_mode(to);
    EXPECT_EQ(r.color_mode(), 0);
    EXPECT_EQ(r.back_buffer_format(), dx::DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_NE(r.back_buffer(), nullptr);
    ASSERT_FALSE(calls("SetColorSpace1").empty());
    // Only the last call counts here, since a refused change may have asked for another colour
    // space before the old mode was restored.
    EXPECT_EQ(calls("SetColorSpace1").back().args, "0");
  }

  standin::clear_trace();
  r.set_msaa(1);
  EXPECT_EQ(r.sample_count(), 4u);
  EXPECT_EQ(calls("ResizeBuffers").size(), 1u);
  standin::clear_trace();
  r.set_msaa(1);
  EXPECT_TRUE(calls("ResizeBuffers").empty());
  // The argument is a level and not a sample count: 1 and 2 both end at 4 samples, so moving
  // between them must not rebuild the buffers.
  r.set_msaa(2);
  EXPECT_EQ(r.sample_count(), 4u);
  EXPECT_TRUE(calls("ResizeBuffers").empty());

  // Without a mesh layer the frame goes straight into the back buffer.
  const DrawCmd list[] = {cmd(0)};
  FrameInput f;
  f.commands = list;
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  EXPECT_TRUE(calls("ResolveSubresource").empty());
  // A single default-initialised record is enough to make the mesh layer non-empty, which sends
  // the frame through the multisampled target and adds the one resolve.
  const welmo_math::mesh::MeshItem items[] = {{}};
  MeshLayer meshes;
  meshes.mode = MeshLayer::kShort;
  meshes.records = items;
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, meshes));
  EXPECT_EQ(calls("ResolveSubresource").size(), 1u);

  // resize to 0 x 0 on a 1 x 1 target changes nothing.
  ASSERT_TRUE(r.resize(1, 1));
  standin::clear_trace();
  // Zero sizes are raised to 1 x 1, which equals the current size, so the request ends without a
  // resize.
  ASSERT_TRUE(r.resize(0, 0));
  EXPECT_TRUE(calls("ResizeBuffers").empty());
}

TEST(HalViewports, CreateResizeRenderAndRemove) {
  standin::Session s;
  auto b = windowed();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  const welmo_hal::backend::SurfaceHandle win{welmo_hal::backend::SurfaceHandle::kWindow, 0x5678, 0};
  ASSERT_TRUE(r.create_viewport(3, win, 20, 10));
  // Creating an id that already exists replaces its viewport: one entry remains, with the new
  // width of 30.
  ASSERT_TRUE(r.create_viewport(3, win, 30, 10));
  ASSERT_EQ(r.viewports().size(), 1u);
  EXPECT_EQ(r.viewports()[0].width, 30u);

  EXPECT_EQ(r.create_viewport(4, welmo_hal::backend::SurfaceHandle{}, 10, 10).error(), BackendError::no_native_backend());
  EXPECT_EQ(r.create_viewport(4, {welmo_hal::backend::SurfaceHandle::kWindow, 0, 0}, 10, 10).error(),
            BackendError::no_native_backend());

  standin::clear_trace();
  ASSERT_TRUE(r.resize_viewport(3, 30, 10));
  // Resizing an unknown id succeeds without doing anything, unlike rendering or presenting to one,
  // which returns an error further down.
  ASSERT_TRUE(r.resize_viewport(99, 50, 50));
  EXPECT_TRUE(calls("ResizeBuffers").empty());
  ASSERT_TRUE(r.resize_viewport(3, 0, 0));
  EXPECT_EQ(r.viewports()[0].width, 1u);
  ASSERT_TRUE(r.resize_viewport(3, 16, 8));

  const DrawCmd list[] = {cmd(0)};
  FrameInput f;
  f.commands = list;
  f.clear_color = 0xFF00FF00u;
  ASSERT_TRUE(r.render_viewport(3, f, MeshLayer{}));
  const auto shown = standin::window_image(window_handle(0x5678));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 16u);
  // Cleared to green (B, G, R, A = 0, 255, 0, 255); draws are recorded only.
  EXPECT_EQ(shown->bytes[20 * 4 % shown->bytes.size() + 1], 255);

  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // lambdas have different types and the braced list has no common element type to loop over.
  for (auto* op : {+[](D3d11Backend& x, const FrameInput& fr) { return x.render_viewport(7, fr, MeshLayer{}); },
                   +[](D3d11Backend& x, const FrameInput& fr) { return x.render_viewport_no_meshes(7, fr, {}); }}) {
    const auto unknown = op(r, f);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "GPU init failed: Unknown secondary viewport 7");
  }
  const std::uint32_t px[1] = {0};
  EXPECT_EQ(r.present_viewport_cpu_frame(7, px, 1, 1, {}).error().text(),
            "GPU init failed: Unknown secondary viewport 7");

  ASSERT_TRUE(r.remove_viewport(3));
  EXPECT_TRUE(r.viewports().empty());
}

TEST(HalViewports, WithoutAFactoryNoViewportIsMade) {
  standin::Session s;
  // Armed before creation, because that is when the back end asks for its factory. Losing the
  // factory does not stop a headless back end from being made; the error appears when a viewport
  // is requested.
  s.arm("GetParent", Script().fail(oslayer::com::E_FAIL));
  auto b = headless();
  ASSERT_TRUE(b);
  const auto made = (*b)->create_viewport(1, {welmo_hal::backend::SurfaceHandle::kWindow, 0x99, 0}, 5, 5);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "GPU init failed: IDXGIFactory2 unavailable for secondary swapchain");
}

// --- submission -------------------------------------------------------------

struct Submission {
  std::vector<std::uint64_t> shaders;  // PSSetShader ids in order
  std::vector<std::string> blends;     // OMSetBlendState ids in order
  std::vector<std::string> draws;      // DrawInstanced args
};

// Renders one list and reduces the trace to its shader, blend and draw calls. It clears the trace,
// so ids from creation calls have to be collected beforehand. It uses EXPECT because ASSERT needs
// a function returning void.
Submission submit(D3d11Backend& r, std::span<const DrawCmd> list) {
  FrameInput f;
  f.commands = list;
  const PixelRect damage[] = {{0, 0, 1, 1}};  // never skipped
  f.damage = damage;
  standin::clear_trace();
  EXPECT_TRUE(r.render_frame(f));
  Submission out;
  for (const auto& c : standin::trace()) {
    // The arguments begin with '#' and the id; substr(1) skips the sign and stoull stops at the
    // first non-digit. Binding a null pixel shader would leave no leading digits and make stoull
    // throw.
    if (c.method == "PSSetShader") out.shaders.push_back(std::stoull(c.args.substr(1)));
    if (c.method == "OMSetBlendState") out.blends.push_back(c.args.substr(0, c.args.find(',')));
    if (c.method == "DrawInstanced") out.draws.push_back(c.args);
  }
  return out;
}

TEST(HalSubmission, PrimitivesAreBatchedByVariantAndTexture) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  const auto ids = shader_ids();
  const std::uint64_t primitive = ids.at("primitive_ps"), shape = ids.at("shape_ps"), glyph = ids.at("glyph_ps"),
                      subpixel = ids.at("subpixel_ps");
  // Blend states are told apart by creation order alone: the first is the premultiplied one and
  // the third the dual-source one. Reordering their creation in the back end breaks the blend
  // expectations below.
  const std::string premultiplied = fmt::format("#{}", created_by("CreateBlendState", "") + 0);
  const std::string dual = fmt::format("#{}", [] {
    std::vector<std::uint64_t> blends;
    for (const auto& c : calls("CreateBlendState")) blends.push_back(c.created);
    return blends.at(2);
  }());

  // Kinds 0-2 without effects share one shape run whatever their texture ids.
  {
    const DrawCmd list[] = {cmd(0, 0), cmd(1, 9), cmd(2, 4)};
    const auto sub = submit(r, list);
    EXPECT_EQ(sub.draws, std::vector<std::string>{"4, 3, 0, 0"});
    // A frame binds the general program when it sets up the pipeline and again at its end, so the
    // run's own program stands between two general ones. The statistics count just the change to
    // the run's program.
    EXPECT_EQ(sub.shaders, (std::vector<std::uint64_t>{primitive, shape, primitive}));
    EXPECT_EQ(r.frame_stats().draw_calls, 1u);
    EXPECT_EQ(r.frame_stats().pipeline_switches, 1u);
  }
  // Two images with different textures: two runs of the general program.
  {
    // The texture is bound per run, so keys 3 and 5 cannot share a draw even though the program is
    // the same.
    const DrawCmd list[] = {cmd(6, 3), cmd(6, 5)};
    EXPECT_EQ(submit(r, list).draws, (std::vector<std::string>{"4, 1, 0, 0", "4, 1, 0, 0"}));
  }
  // An effect bit forces the general program; glyphs get their own.
  {
    const DrawCmd list[] = {cmd(0), cmd(0 | 0x80), cmd(4), cmd(4)};
    const auto sub = submit(r, list);
    EXPECT_EQ(sub.draws, (std::vector<std::string>{"4, 1, 0, 0", "4, 1, 0, 0", "4, 2, 0, 0"}));
    EXPECT_EQ(sub.shaders, (std::vector<std::uint64_t>{primitive, shape, primitive, glyph, primitive}));
  }
  // A primitive without a texture of its own stays in the run it follows,
  // also one with a negative (video) key while no video program exists.
  {
    // The key 0xFFFFFFFF is -1 when read as signed. The effect box joins the first image's run;
    // the second image has key 0, which differs from -1, and opens another run; the plain box
    // joins that one instead of moving to the shape program. Four commands thus become 2 + 2.
    const DrawCmd list[] = {cmd(6, 0xFFFFFFFFu), cmd(0 | 0x80), cmd(6, 0), cmd(1)};
    EXPECT_EQ(submit(r, list).draws, (std::vector<std::string>{"4, 2, 0, 0", "4, 2, 0, 0"}));
  }
  // Subpixel text switches to dual-source blending and back.
  {
    const DrawCmd list[] = {cmd(0), cmd(5 | 0x10000), cmd(0)};
    const auto sub = submit(r, list);
    EXPECT_EQ(sub.draws.size(), 3u);
    EXPECT_EQ(sub.shaders, (std::vector<std::uint64_t>{primitive, shape, subpixel, shape, primitive}));
    // Blending has to return to the premultiplied state after the subpixel run, or the box behind
    // it would be blended with the dual-source factors.
    EXPECT_EQ(sub.blends, (std::vector<std::string>{premultiplied, dual, premultiplied}));
  }
  // Every run after the first starts at its own instance base.
  {
    const DrawCmd list[] = {cmd(0), cmd(4), cmd(0)};
    submit(r, list);
    const auto maps = calls("Map");
    EXPECT_GE(maps.size(), 3u);  // InstBase 0, 1 and 2 (plus the primitive upload)
  }
}

// A frame equal to the last one is not drawn again but is still presented and can still be read
// back. Damage, a moved pointer and a new clear colour are each tried alone, with the rest of the
// input unchanged, to show that every one of them defeats the skip.
TEST(HalSubmission, EmptyFramesClearAndIdenticalFramesAreSkipped) {
  standin::Session s;
  auto b = windowed();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;

  FrameInput empty;
  empty.clear_color = 0xFF000080u;
  standin::clear_trace();
  ASSERT_TRUE(r.render(empty, MeshLayer{}));
  EXPECT_EQ(calls("ClearRenderTargetView").size(), 1u);
  EXPECT_TRUE(calls("DrawInstanced").empty());

  // Two kinds served by different programs, so a drawn frame shows two draws and a skipped one
  // shows none.
  const DrawCmd list[] = {cmd(0), cmd(4)};
  FrameInput f;
  f.commands = list;
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  EXPECT_EQ(r.frame_stats().draw_calls, 2u);
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  EXPECT_TRUE(calls("DrawInstanced").empty());
  EXPECT_TRUE(calls("ClearRenderTargetView").empty());
  EXPECT_EQ(r.frame_stats().draw_calls, 0u);
  EXPECT_EQ(calls("Present1").size(), 1u);  // still presented

  // Read back when asked, from what was drawn before.
  const auto pixels = r.render_with_read_back(f, MeshLayer{});
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->rgba.size(), std::size_t{kW} * kH * 4);

  // Damage always draws.
  const PixelRect damage[] = {{0, 0, 4, 4}};
  f.damage = damage;
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  EXPECT_EQ(calls("DrawInstanced").size(), 2u);
  f.damage = {};

  // A change of the pointer draws; so does a change of the clear colour.
  r.set_frame_params(3, 4, 0);
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  EXPECT_EQ(calls("DrawInstanced").size(), 2u);
  f.clear_color = 1;
  standin::clear_trace();
  ASSERT_TRUE(r.render(f, MeshLayer{}));
  EXPECT_EQ(calls("DrawInstanced").size(), 2u);
}

// The skip must compare against the last frame that was completely uploaded. Frame 2 loses a Map
// yet returns success, frame 3 with the same input must draw again, and frame 4 may be skipped. If
// frame 2 were remembered as done, its stale contents would stay on the target.
TEST(HalSubmission, AFrameWhoseUploadFailedIsDrawnAgain) {
  for (const bool uniforms : {false, true}) {
    SCOPED_TRACE(uniforms ? "uniform map" : "primitive map");
    standin::Session s;
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const DrawCmd first[] = {cmd(0)};
    FrameInput f;
    f.commands = first;
    ASSERT_TRUE(r.render_frame(f));

    // The next frame's first Map is its FrameUniforms write (the pointer
    // moved); with the same pointer it is the primitive upload.
    const DrawCmd second[] = {cmd(0, 0, 5)};
    f.commands = second;
    if (uniforms) r.set_frame_params(1, 1, 0);
    s.arm("Map", Script().fail(oslayer::com::E_FAIL));
    ASSERT_TRUE(r.render_frame(f));  // a lost upload is no error

    standin::clear_trace();
    ASSERT_TRUE(r.render_frame(f));
    EXPECT_EQ(calls("DrawInstanced").size(), 1u);
    EXPECT_FALSE(calls("Map").empty());
    standin::clear_trace();
    ASSERT_TRUE(r.render_frame(f));
    EXPECT_TRUE(calls("DrawInstanced").empty());
  }
}

TEST(HalSubmission, AtlasesGrowKeepingContentAndSkipRectanglesPastTheirPixels) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;

  std::vector<std::uint8_t> small(1024 * 1024);
  // The pattern gives 1, 37 and 250 at the sampled columns 0, 700 and 1023. None of them is 0, so
  // kept content cannot be mistaken for cleared texels.
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const PixelRect all[] = {{0, 0, 1024, 1024}};
  FrameInput f;
  f.glyph = {small, 1024, 1024, all};
  ASSERT_TRUE(r.render_frame(f));
  EXPECT_EQ(r.glyph_atlas_size(), 1024u);

  // Grown to 2048 without new pixels: the old content stays top-left.
  std::vector<std::uint8_t> big(2048 * 2048, 0);
  // The new pixels are all zero and no rectangle is marked dirty, so nonzero texels found after
  // the growth can only come from the old texture.
  f.glyph = {big, 2048, 2048, {}};
  const PixelRect damage[] = {{0, 0, 1, 1}};
  f.damage = damage;
  ASSERT_TRUE(r.render_frame(f));
  ASSERT_EQ(r.glyph_atlas_size(), 2048u);
  const auto bytes = standin::resource_bytes(r.glyph_atlas_texture());
  ASSERT_EQ(bytes.size(), 2048u * 2048u);
  for (std::uint32_t y : {0u, 511u, 1023u})
    for (std::uint32_t x : {0u, 700u, 1023u}) EXPECT_EQ(bytes[y * 2048 + x], small[y * 1024 + x]) << x << "," << y;
  // These are the first texel to the right of the old area and the first one below it; the added
  // space has to be zero.
  EXPECT_EQ(bytes[1024], 0);
  EXPECT_EQ(bytes[1024u * 2048u], 0);

  // Only the rectangles inside the supplied pixels are uploaded.
  std::vector<std::uint8_t> partial(2048 * 10, 0xAB);  // ten rows
  // The second rectangle runs to row 20 while only ten rows are supplied, so reading it would pass
  // the end of the buffer. It is dropped whole, not cut to the rows that exist. The first needs 4
  // x 4 one-byte texels, hence 16 uploaded bytes.
  const PixelRect dirty[] = {{0, 0, 4, 4}, {100, 8, 108, 20}};
  f.glyph = {partial, 2048, 2048, dirty};
  standin::clear_trace();
  ASSERT_TRUE(r.render_frame(f));
  const auto uploads = calls("UpdateSubresource");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].args.find("box (0,0,0)-(4,4,1)"), std::string::npos) << uploads[0].args;
  EXPECT_EQ(r.frame_stats().upload_bytes, 16u);
}

TEST(HalSubmission, AMeshSplitCutsThePrimitivesIntoTwoPasses) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  const DrawCmd list[] = {cmd(0), cmd(1), cmd(2)};
  const welmo_math::mesh::MeshItem items[] = {{}, {}};
  FrameInput f;
  f.commands = list;
  MeshLayer meshes;
  meshes.mode = MeshLayer::kShort;
  meshes.records = items;
  // One of the two meshes goes below the split and one primitive comes before it, so the draws
  // hold 1 and then 2 instances. The mesh pass between them replaces the pipeline, which is why
  // the render target is set a second time.
  meshes.split_meshes = 1;
  meshes.split_primitives = 1;
  standin::clear_trace();
  ASSERT_TRUE((*b)->render(f, meshes));
  EXPECT_EQ(calls("OMSetRenderTargets").size(), 2u);  // the pipeline is bound again after the split
  const auto draws = calls("DrawInstanced");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].args, "4, 1, 0, 0");
  EXPECT_EQ(draws[1].args, "4, 2, 0, 0");

  // Nothing below the split: one pass.
  meshes.split_meshes = 0;
  // A new clear colour guarantees that this frame is drawn and not skipped as a repeat.
  // split_primitives is still 1 but has no effect without meshes below the split.
  f.clear_color = 5;
  standin::clear_trace();
  ASSERT_TRUE((*b)->render(f, meshes));
  EXPECT_EQ(calls("OMSetRenderTargets").size(), 1u);
  EXPECT_EQ(calls("DrawInstanced").size(), 1u);
}

TEST(HalSubmission, GpuTimeComesFromTheQueriesOfAnEarlierFrame) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  const DrawCmd list[] = {cmd(0)};
  const PixelRect damage[] = {{0, 0, 1, 1}};
  FrameInput f;
  f.commands = list;
  f.damage = damage;
  ASSERT_TRUE((*b)->render_frame(f));
  EXPECT_EQ((*b)->frame_stats().gpu_time_ns, 0u);
  // Results not ready: asked again next frame, no new queries meanwhile.
  s.arm("GetData", Script().pass().fail(oslayer::com::S_FALSE));
  standin::clear_trace();
  ASSERT_TRUE((*b)->render_frame(f));
  EXPECT_TRUE(calls("Begin").empty());
  EXPECT_EQ((*b)->frame_stats().gpu_time_ns, 0u);
  ASSERT_TRUE((*b)->render_frame(f));
  // The recording device's clock ticks 1 us between the two timestamps.
  EXPECT_EQ((*b)->frame_stats().gpu_time_ns, 1000u);
}

// --- CPU frames -------------------------------------------------------------

TEST(HalCpuUpload, FramesAreCutOrPlacedTopLeftAndUploadedWholeWhenNeeded) {
  standin::Session s;
  auto b = windowed(4, 4);
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  // Reads a pixel from the shown image as one 32-bit value. The row length of 4 pixels is fixed,
  // so it is valid only while the window is 4 x 4, before the resize further down.
  const auto pixel_at = [&](std::uint32_t x, std::uint32_t y) {
    const auto shown = standin::window_image(window_handle());
    std::uint32_t p = 0;
    std::memcpy(&p, shown->bytes.data() + 4 * (y * 4 + x), 4);
    return p;
  };

  // Larger than the target: cut.
  std::vector<std::uint32_t> big(6 * 6);
  for (std::uint32_t i = 0; i < big.size(); ++i) big[i] = 0xFF000000u | i;
  ASSERT_TRUE(r.present_cpu_frame(big, 6, 6, {}));
  // The source row is 6 pixels long, so (3,3) is element 21. Stepping through the source with the
  // target's width of 4 would give 15 instead.
  EXPECT_EQ(pixel_at(3, 3), 0xFF000000u | (3 * 6 + 3));

  // Smaller: fills the top-left, the rest keeps what it had.
  const std::vector<std::uint32_t> small(2 * 2, 0xFFABCDEFu);
  ASSERT_TRUE(r.present_cpu_frame(small, 2, 2, {}));
  EXPECT_EQ(pixel_at(1, 1), 0xFFABCDEFu);
  EXPECT_EQ(pixel_at(3, 3), 0xFF000000u | (3 * 6 + 3));

  // Damage inside: only that rectangle is uploaded, then the whole copy.
  const PixelRect one[] = {{0, 0, 1, 1}};
  standin::clear_trace();
  ASSERT_TRUE(r.present_cpu_frame(small, 2, 2, one));
  ASSERT_EQ(calls("UpdateSubresource").size(), 1u);
  EXPECT_NE(calls("UpdateSubresource")[0].args.find("box (0,0,0)-(1,1,1)"), std::string::npos);
  // Damage limits the upload into the intermediate texture, not the copy from it to the back
  // buffer.
  EXPECT_EQ(calls("CopySubresourceRegion").size(), 1u);

  // Damage wholly outside: a full upload.
  const PixelRect outside[] = {{10, 10, 20, 20}};
  standin::clear_trace();
  ASSERT_TRUE(r.present_cpu_frame(small, 2, 2, outside));
  EXPECT_NE(calls("UpdateSubresource")[0].args.find("box (0,0,0)-(2,2,1)"), std::string::npos);

  // After a resize the first frame is whole even with damage.
  ASSERT_TRUE(r.resize(3, 3));
  standin::clear_trace();
  ASSERT_TRUE(r.present_cpu_frame(small, 2, 2, one));
  EXPECT_NE(calls("UpdateSubresource")[0].args.find("box (0,0,0)-(2,2,1)"), std::string::npos);

  // A GPU frame in between makes the next CPU frame whole too.
  FrameInput f;
  ASSERT_TRUE(r.render_frame(f));
  standin::clear_trace();
  ASSERT_TRUE(r.present_cpu_frame(small, 2, 2, one));
  EXPECT_NE(calls("UpdateSubresource")[0].args.find("box (0,0,0)-(2,2,1)"), std::string::npos);
  // ... and the GPU frame after a CPU frame is drawn, not skipped.
  standin::clear_trace();
  // The same empty frame was drawn just before the CPU frame. It has to be cleared again, because
  // the CPU pixels have replaced its result on the target.
  ASSERT_TRUE(r.render_frame(f));
  EXPECT_EQ(calls("ClearRenderTargetView").size(), 1u);
}

TEST(HalCpuUpload, MalformedFramesAndHalfFloatConversion) {
  standin::Session s;
  auto b = windowed(4, 4);
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  const std::vector<std::uint32_t> three(3, 0);
  EXPECT_EQ(r.present_cpu_frame(three, 2, 2, {}).error().text(),
            "GPU init failed: CPU framebuffer smaller than dimensions");
  // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits, and three pixels would then look like
  // enough. The overflow therefore has its own error, ahead of the size check.
  EXPECT_EQ(r.present_cpu_frame(three, 0x10000, 0x10000, {}).error().text(),
            "GPU init failed: CPU framebuffer dimensions overflow");
  EXPECT_EQ(r.present_cpu_frame(three, 0, 2, {}).error(), BackendError::device_lost());

  // (B, G, R, A) = (0, 0, 255, 255) is linear red, alpha 1.
  welmo_hal::cpu_upload::CpuUpload up;
  const std::uint32_t px[2] = {0xFFFF0000u, 0x80000000u};
  welmo_hal::cpu_upload::convert_region_to_half(px, 2, 0, 0, 2, 1, up);
  // The last element is compared with itself, so this line checks the length and the first seven
  // values; the next line checks the eighth. 0x3C00 is 1.0 as a half float. Alpha 0x80 goes
  // through the plain unorm table, without the sRGB curve.
  EXPECT_EQ(up.half_scratch, (std::vector<std::uint16_t>{0x3C00, 0, 0, 0x3C00, 0, 0, 0, up.half_scratch[7]}));
  EXPECT_EQ(up.half_scratch[7], welmo_math::half_float::kUnorm8ToF16[0x80]);

  // An HDR back buffer takes the half floats.
  auto c = standin::config();
  c.hdr = true;
  standin::configure(c);
  auto hdr = windowed(2, 1);
  ASSERT_TRUE(hdr);
  (*hdr)->set_color_mode(1);
  ASSERT_EQ((*hdr)->back_buffer_format(), dx::DXGI_FORMAT_R16G16B16A16_FLOAT);
  standin::clear_trace();
  ASSERT_TRUE((*hdr)->present_cpu_frame(px, 2, 1, {}));
  // Two pixels of four 2-byte channels make 16 bytes per row; an 8-bit upload would have shown a
  // pitch of 8.
  EXPECT_NE(calls("UpdateSubresource")[0].args.find("pitch 16"), std::string::npos);
  // Read back as 8-bit sRGB: red 1.0 -> 255.
  const auto back = (*hdr)->read_back();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba[0], 255);
  EXPECT_EQ(back->rgba[1], 0);
  EXPECT_EQ(back->rgba[3], 255);
}

TEST(HalReadBack, StandardTargetReadsBackAsRgba) {
  standin::Session s;
  auto b = headless(3, 2);
  ASSERT_TRUE(b);
  FrameInput f;
  f.clear_color = 0x80402010u;  // R 0x10, G 0x20, B 0x40, A 0x80
  const auto back = (*b)->render_and_read_back(f);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(std::vector<std::uint8_t>(back->rgba.begin() + 4 * i, back->rgba.begin() + 4 * i + 4),
              (std::vector<std::uint8_t>{0x10, 0x20, 0x40, 0x80}));
  // A failed staging map is the result.
  // (A new clear colour rewrites no uniforms: the staging map is the only one.)
  s.arm("Map", Script().fail(oslayer::com::E_FAIL));
  f.clear_color = 1;
  standin::clear_trace();
  const auto failed = (*b)->render_and_read_back(f);
  // The frame itself may ignore a lost upload, but without the staging map there are no pixels to
  // return, so this failure is passed on to the caller.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "GPU init failed: D3D11/DXGI hr=0x80004005");
  EXPECT_EQ(calls("Map").size(), 1u);
}

TEST(HalReadBack, HalfFloatTwoReadsAsFullByte) {
  standin::Session s;
  auto c = standin::config();
  c.hdr = true;
  standin::configure(c);
  auto b = headless(2, 1);
  ASSERT_TRUE(b);
  (*b)->set_color_mode(1);
  ASSERT_EQ((*b)->back_buffer_format(), dx::DXGI_FORMAT_R16G16B16A16_FLOAT);
  // Clear straight to 2.0 in every channel through the recording device.
  dx::ID3D11Device* device = nullptr;
  (*b)->back_buffer()->GetDevice(&device);
  dx::ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  oslayer::com::ComPtr<dx::ID3D11RenderTargetView> view;
  ASSERT_GE(device->CreateRenderTargetView((*b)->back_buffer(), nullptr, view.put()), 0);
  // A half-float target stores 2.0 as it is, where an 8-bit one would clamp it during the clear.
  // The saturation to 255 seen below therefore comes from the read-back's conversion.
  const float two[4] = {2, 2, 2, 2};
  context->ClearRenderTargetView(view.get(), two);
  // GetDevice and GetImmediateContext both hand out counted references, so the raw pointers are
  // released by hand. The view is dropped before the context and device it was used with.
  view.reset();
  context->Release();
  device->Release();
  const auto back = (*b)->read_back();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, (std::vector<std::uint8_t>(8, 255)));
}

// --- one scripted frame ---------------------------------------------------

std::string scripted_frame_trace() {
  std::string out;
  {
    auto b = windowed(16, 8);
    EXPECT_TRUE(b);
    D3d11Backend& r = **b;
    const welmo_hal::backend::SurfaceHandle win{welmo_hal::backend::SurfaceHandle::kWindow, 0x5678, 0};
    EXPECT_TRUE(r.create_viewport(2, win, 8, 8));
    const DrawCmd list[] = {cmd(0), cmd(4), cmd(5 | 0x10000), cmd(6, 3), cmd(0x400)};
    std::vector<std::uint8_t> glyphs(16 * 16, 9);
    const PixelRect glyph_dirty[] = {{0, 0, 4, 4}};
    const PixelRect damage[] = {{0, 0, 8, 8}};
    FrameInput f;
    f.commands = list;
    f.damage = damage;
    f.glyph = {glyphs, 16, 16, glyph_dirty};
    f.clear_color = 0xFF102030u;
    const std::vector<std::uint32_t> cpu(16 * 8, 0xFF336699u);
    const welmo_math::mesh::MeshItem items[] = {{}};
    const welmo_hal::backend::MeshRecordLists lists{{}, {}, items};
    // Textures the runner registers before drawing, and a mesh layer.
    const std::vector<std::uint8_t> image(2 * 2 * 4, 0x80);
    welmo_hal::textures::RgbaTextureUpdate update{image.data(), image.size(), 3, 2, 2, nullptr, 0};
    const std::uint32_t rgba_live[] = {3};
    const std::vector<std::uint8_t> luma(4 * 2, 16), chroma(4, 128);
    // The planes are passed as integer addresses, which keep nothing alive; luma and chroma have
    // to outlast the sync call that reads them. The key has its top bit set, so it is negative as
    // a signed number, like the video keys in the batching test.
    welmo_hal::textures::ExternalTextureDesc video{2,  reinterpret_cast<std::uintptr_t>(luma.data()),
                                         8,  reinterpret_cast<std::uintptr_t>(chroma.data()),
                                         4,  4,
                                         4,  1,
                                         0x80000001u, 4, 2};
    const std::uint32_t video_live[] = {0x80000001u};
    const std::vector<std::uint8_t> gradient(256 * 4, 0x40);
    const std::vector<welmo_math::mesh::MeshVertex> vertices(3);
    const std::vector<std::uint32_t> indices = {0, 1, 2};
    const welmo_math::mesh::MeshItem mesh_items[] = {{0, 3, 0, 3, {0, 0, 16, 8}, 0, 0}};
    MeshLayer layer;
    layer.mode = MeshLayer::kShort;
    layer.records = mesh_items;
    layer.vertices = vertices;
    layer.indices = indices;

    // Creation of the back end and the viewport stays out of the stored text. From here on,
    // adding, removing or reordering calls changes the trace and requires the stored file to be
    // written again.
    standin::clear_trace();
    r.sync_rgba_textures({&update, 1}, rgba_live);                        // 5
    r.sync_external_textures({&video, 1}, video_live);                    // 7
    r.upload_gradient_lut(gradient, 256, 1);                              // 34
    r.set_frame_params(4, 4, 1.5f);
    EXPECT_TRUE(r.render_frame(f));                                       // 10
    EXPECT_TRUE(r.render_and_read_back(f));                               // 15
    EXPECT_TRUE(r.render_no_meshes(f, MeshLayer{}));                      // 16
    EXPECT_TRUE(r.render(f, layer));                                      // 17
    EXPECT_TRUE(r.render_with_read_back_no_meshes(f, MeshLayer{}));       // 18
    EXPECT_TRUE(r.render_with_read_back(f, MeshLayer{}));                 // 19
    EXPECT_TRUE(r.present_cpu_frame(cpu, 16, 8, damage));                 // 22
    EXPECT_TRUE(r.present_viewport_cpu_frame(2, cpu, 8, 8, {}));          // 23
    EXPECT_TRUE(r.render_viewport_no_meshes(2, f, MeshLayer{}));          // 24
    EXPECT_TRUE(r.render_viewport(2, f, MeshLayer{}));                    // 25
    EXPECT_TRUE(r.render_with_mesh_records(f, &lists));                   // 36
    // Object ids are numbered by first appearance, so the trace does not
    // depend on what other tests made before.
    std::map<std::string, std::size_t> renumbered;
    // Replaces the digits after '#' by the order of first appearance: "#57, #12, #57" becomes "#1,
    // #2, #1". Id 0 stays 0 and uses up no number, and a '#' without digits is copied unchanged.
    for (const auto& c : standin::trace()) {
      const std::string line = standin::format(c);
      std::string mapped;
      for (std::size_t i = 0; i < line.size(); ++i) {
        mapped += line[i];
        if (line[i] != '#') continue;
        std::size_t j = i + 1;
        while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
        const std::string n = line.substr(i + 1, j - i - 1);
        if (n.empty()) continue;
        const std::size_t next = renumbered.size() + 1;
        // emplace returns the existing entry when the id was seen before, so next is used only for
        // a new one. next is computed first, while size() does not yet include that entry.
        mapped += n == "0" ? "0" : fmt::format("{}", renumbered.emplace(n, next).first->second);
        // Continues behind the old digits; otherwise they would be copied after the new number.
        i = j - 1;
      }
      out += mapped + "\n";
    }
    EXPECT_TRUE(r.remove_viewport(2));
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
  return out;
}

TEST(HalScriptedFrame, MatchesTheCommittedCallTrace) {
  const std::string path = std::string(VESK_TEST_DATA_DIR) + "/scripted_frame.trace";
  // With the variable set, the test writes the file from the present behaviour and skips, so
  // nothing is compared in that run. Binary mode here and when reading keeps the newlines byte for
  // byte the same on Windows.
  if (std::getenv("WELMO_HAL_WRITE_TRACE") != nullptr) {
    standin::Session s;
    std::ofstream(path, std::ios::binary) << scripted_frame_trace();
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  // Executing the draws changes no call.
  for (const bool execute : {false, true}) {
    SCOPED_TRACE(execute ? "executing" : "recording");
    // A new Session per round keeps the executing run from inheriting state from the recording
    // one. Both rounds are held to the same stored text.
    standin::Session s;
    auto config = standin::config();
    config.execute = execute;
    standin::configure(config);
    EXPECT_EQ(scripted_frame_trace(), expected.str());
  }
}

}  // namespace frame_test
