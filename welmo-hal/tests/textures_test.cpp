#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "standin_calls.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace textures_test {

namespace dx = oslayer::d3d11;
namespace standin = oslayer::d3d11::standin;
using standin::Script;
using welmo_hal::d3d11::D3d11Backend;
using welmo_hal::textures::ExternalTextureDesc;
using welmo_hal::backend::FrameInput;
using welmo_hal::helpers::PixelRect;
using welmo_hal::textures::RgbaTextureUpdate;
using welmo_hal_test::calls;
using welmo_math::draw_cmd::DrawCmd;

// Bit 31 of an id marks a video texture. The RGBA sync refuses ids that have it and the external
// sync refuses ids that lack it.
constexpr std::uint32_t kVideo = 0x80000000u;

auto headless() { return welmo_hal::d3d11::create_d3d11_backend(false, nullptr, 64, 32); }

// Bytes run 3, 10, 17 and so on, wrapping at 256 (index 37 gives 262, stored as 6). Since 7 is
// odd, the sequence repeats only after 256 bytes, so a row copied from a slightly wrong offset
// does not match.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// The update points into px and owns nothing, so the vector has to outlive the sync call; a
// temporary must not be passed. Tests overwrite len afterwards when they want a length that
// differs from the vector's.
RgbaTextureUpdate update(std::uint32_t id, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& px) {
  RgbaTextureUpdate u;
  u.pixels = px.data();
  u.len = px.size();
  u.id = id;
  u.width = w;
  u.height = h;
  return u;
}

// A frame drawn so that the renderer holds a record of it.
void draw_once(D3d11Backend& b) {
  // An empty frame is enough to leave a valid record. A failing ASSERT here returns from this
  // helper only, and the calling test goes on.
  FrameInput f;
  ASSERT_TRUE(b.render_frame(f));
  ASSERT_TRUE(b.frame_record_valid());
}

// Follows one 8 x 4 texture through its life: created, synced again unchanged, partly rewritten,
// and dropped from the live list.
TEST(HalRgbaTextures, UnchangedUpdatesChangeNothingDirtyRectsWriteInPlaceAndMissingIdsAreReleased) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const auto px = pattern(8 * 4 * 4);
    const std::uint32_t live[] = {5};
    RgbaTextureUpdate u = update(5, 8, 4, px);
    r.sync_rgba_textures({&u, 1}, live);
    ASSERT_EQ(r.rgba_textures().size(), 1u);
    // Kept as a raw pointer to prove later that the same texture object is still in use; it holds
    // no reference.
    dx::ID3D11Texture2D* texture = r.rgba_textures()[0].texture.get();
    EXPECT_TRUE(std::ranges::equal(standin::resource_bytes(texture), px));
    EXPECT_EQ(calls("CreateShaderResourceView").back().args, "#" + std::to_string(standin::object_id(texture)) +
                                                                 ", format 28, dimension 4, mip 0+1");

    draw_once(r);
    // Set by hand so that the checks below can tell whether a sync reset it. Together with the
    // valid record from draw_once, it stands for cached results that depend on the textures.
    r.blur().valid = 1;
    standin::clear_trace();
    r.sync_rgba_textures({&u, 1}, live);
    EXPECT_TRUE(calls("CreateTexture2D").empty());
    EXPECT_TRUE(calls("UpdateSubresource").empty());
    EXPECT_EQ(r.rgba_textures()[0].texture.get(), texture);
    EXPECT_TRUE(r.frame_record_valid());  // the next identical frame may still be skipped
    EXPECT_EQ(r.blur().valid, 1);

    // New pixels in one rectangle: written in place from the right offset.
    auto next = px;
    // Flips all bytes, including those outside the dirty rectangle, so anything written beyond the
    // rectangle would show in the comparison.
    for (std::size_t i = 0; i < next.size(); ++i) next[i] ^= 0xFF;
    const PixelRect dirty[] = {{1, 1, 3, 2}, {-4, 90, 2, 99}};  // the second lies outside
    u = update(5, 8, 4, next);
    u.dirty = dirty;
    u.dirty_count = 2;
    r.sync_rgba_textures({&u, 1}, live);
    // Two rectangles but one call: the one outside the texture must be dropped rather than sent to
    // the device as an empty or reversed box.
    ASSERT_EQ(calls("UpdateSubresource").size(), 1u);
    // Pitch 32 is the full source row, 8 texels of 4 bytes. The rectangle starts at byte 1 x 32 +
    // 1 x 4 = 36 of the new pixels.
    EXPECT_EQ(calls("UpdateSubresource")[0].args,
              "#" + std::to_string(standin::object_id(texture)) + ", 0, box (1,1,0)-(3,2,1), pitch 32");
    const auto bytes = standin::resource_bytes(texture);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t x = (i / 4) % 8, y = i / 32;
      // Two texels of row 1 change, which is bytes 36 to 43; the rest must still be the old
      // pixels.
      EXPECT_EQ(bytes[i], (y == 1 && x >= 1 && x < 3) ? next[i] : px[i]) << i;
    }
    // Changed pixels make both the frame record and the cached blur stale, so the next frame
    // cannot be skipped or reuse the old blur.
    EXPECT_FALSE(r.frame_record_valid());
    EXPECT_EQ(r.blur().valid, 0);

    // Left out of the live list: texture and view go.
    const auto before = oslayer::com::live_objects();
    r.sync_rgba_textures({}, {});
    EXPECT_TRUE(r.rgba_textures().empty());
    EXPECT_EQ(oslayer::com::live_objects(), before - 2);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// Apart from the two accepted sizes, each case has one main reason for refusal, and no texture may
// be created before it is found.
TEST(HalRgbaTextures, SizesLengthsAndIdsAreCheckedBeforeAnythingIsMade) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  ASSERT_EQ(r.adapter_info().max_texture_size, 16384u);
  const std::vector<std::uint8_t> big(4096ull * 4096 * 4, 9);
  // Long enough for the row of 16385 texels, so that case is refused for its width and not for
  // missing bytes.
  const std::vector<std::uint8_t> row(16385 * 4, 1);
  struct Case {
    const char* name;
    std::uint32_t id, w, h;
    const std::vector<std::uint8_t>* px;
    // Given apart from the vector, so a case can claim a length the vector does not have. The
    // 70000 x 70000 case claims the largest 64-bit value, so its length is no ground for refusal;
    // its texel count, 4.9 billion, would wrap to about 605 million in 32 bits.
    std::uint64_t len;
    bool made;
  } cases[] = {
      {"4096 squared", 1, 4096, 4096, &big, big.size(), true},
      {"a row at the maximum size", 2, 16384, 1, &row, 16384 * 4, true},
      {"a row past the maximum size", 3, 16385, 1, &row, row.size(), false},
      {"one byte short", 4, 16, 16, &row, 16 * 16 * 4 - 1, false},
      {"id 0", 0, 4, 4, &row, row.size(), false},
      {"a video id", 0x80000001u, 4, 4, &row, row.size(), false},
      {"no width", 5, 0, 4, &row, row.size(), false},
      // Its product does not fit 32 bits: refused without reading or allocating.
      {"a product past 32 bits", 6, 70000, 70000, &row, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    standin::clear_trace();
    RgbaTextureUpdate u = update(c.id, c.w, c.h, *c.px);
    u.len = c.len;
    // Just this case's id is live, so the texture of the case before is released and the entry
    // count below is 0 or 1 for this case alone.
    const std::uint32_t live[] = {c.id};
    r.sync_rgba_textures({&u, 1}, live);
    EXPECT_EQ(calls("CreateTexture2D").size(), c.made ? 1u : 0u) << c.name;
    EXPECT_EQ(r.rgba_textures().size(), c.made ? 1u : 0u) << c.name;
  }
}

// The budget works on bytes: 128 MiB at 4 MiB a texture leaves room for 32 of the 50.
TEST(HalRgbaTextures, TheBudgetEvictsTheOldestUntilAtMost128MiBRemain) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    // All fifty updates point at this one buffer, which saves allocating 200 MiB of source pixels.
    const std::vector<std::uint8_t> px(1024 * 1024 * 4, 0x40);  // 4 MiB each
    std::vector<RgbaTextureUpdate> updates;
    std::vector<std::uint32_t> live;
    for (std::uint32_t id = 1; id <= 50; ++id) {  // 200 MiB
      updates.push_back(update(id, 1024, 1024, px));
      live.push_back(id);
    }
    r.sync_rgba_textures(updates, live);
    // The sync that uploads the textures keeps all of them, even though they exceed the budget.
    ASSERT_EQ(r.rgba_textures().size(), 50u);
    // A sync with no updates brings the total down. All ids are still live, so being on the live
    // list does not protect a texture from eviction.
    r.sync_rgba_textures({}, live);
    std::uint64_t total = 0;
    std::vector<std::uint32_t> kept;
    for (const auto& e : r.rgba_textures()) {
      total += 4ull * e.width * e.height;
      kept.push_back(e.id);
    }
    EXPECT_LE(total, 128ull << 20);
    EXPECT_EQ(kept.size(), 32u);
    std::vector<std::uint32_t> newest(32);
    // The oldest 18 go, which leaves ids 19 to 50.
    std::iota(newest.begin(), newest.end(), 19u);
    // The order in which the renderer keeps its entries is not part of the check.
    std::ranges::sort(kept);
    EXPECT_EQ(kept, newest);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// The source rows are 300 texels wide and the texture 256, so the copy must drop 44 texels a row
// while still stepping by the full source row.
TEST(HalGradientLut, RowsAreCutTo256TexelsAndReadAtTheirOwnPitch) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  const auto px = pattern(300 * 2 * 4);
  standin::clear_trace();
  // The last row is read up to its 256th texel only: one byte less is too short.
  r.upload_gradient_lut(std::span(px).first((300 + 256) * 4 - 1), 300, 2);
  // A width or height of zero uploads nothing, although the pixel data itself is long enough.
  r.upload_gradient_lut(px, 0, 2);
  r.upload_gradient_lut(px, 300, 0);
  EXPECT_TRUE(calls("UpdateSubresource").empty());

  r.upload_gradient_lut(px, 300, 2);
  ASSERT_EQ(calls("UpdateSubresource").size(), 1u);
  // The box ends at 256 texels while the pitch stays at the source's 300 x 4 = 1200 bytes.
  EXPECT_TRUE(calls("UpdateSubresource")[0].args.ends_with(", 0, box (0,0,0)-(256,2,1), pitch 1200"));
  const auto lut = standin::resource_bytes(r.gradient_lut());
  ASSERT_EQ(lut.size(), 256u * 256 * 4);
  EXPECT_TRUE(std::equal(lut.begin(), lut.begin() + 1024, px.begin()));
  // The second source row starts at byte 1200. Stepping by the copied 1024 bytes instead would
  // begin the row with the 44 texels cut from the first.
  EXPECT_TRUE(std::equal(lut.begin() + 1024, lut.begin() + 2048, px.begin() + 1200));
  // Rows that were not uploaded keep the value 255 they had before.
  EXPECT_TRUE(std::all_of(lut.begin() + 2048, lut.end(), [](std::uint8_t v) { return v == 255; }));
}

// Two NV12 planes of w x h in memory, with padded rows.
struct Planes {
  // The pitches are wider than the picture, so code that assumes packed rows reads wrong bytes.
  // For 16 x 8 they are 20 and 18 bytes, giving planes of 160 and 72 bytes.
  std::uint32_t w, h, y_pitch, uv_pitch;
  std::vector<std::uint8_t> y, uv;
  Planes(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), y_pitch(w_ + 4), uv_pitch(w_ + 2) {
    y = pattern(std::size_t{y_pitch} * h);
    // Chroma has half the rows. A row holds w / 2 pairs of two bytes, so it is as many bytes wide
    // as a luma row.
    uv = pattern(std::size_t{uv_pitch} * (h / 2));
  }
  // Kind 2 describes planes in memory, so the fields with two names carry the chroma length and
  // the luma pitch here. The addresses point into this object's vectors, so it must outlive the
  // sync that reads them.
  ExternalTextureDesc desc(std::uint32_t id, std::uint64_t version = 1) const {
    ExternalTextureDesc d;
    d.kind = 2;
    d.y_plane = reinterpret_cast<std::uintptr_t>(y.data());
    d.y_len = y.size();
    d.uv_plane = reinterpret_cast<std::uintptr_t>(uv.data());
    d.uv_len_or_handle = uv.size();
    d.y_pitch_or_nt_handle = y_pitch;
    d.uv_pitch = uv_pitch;
    d.version = version;
    d.id = id;
    d.width = w;
    d.height = h;
    return d;
  }
};

// Takes video planes from refusal through upload to reuse under a changed id, version and size.
TEST(HalVideoTextures, PlanesAreCheckedUploadedAndAddressedWithoutBit30) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const Planes p(16, 8);
    const std::uint32_t id = kVideo | 7;

    ExternalTextureDesc odd = p.desc(id);
    odd.width = 15;
    ExternalTextureDesc no_video_bit = p.desc(7);
    ExternalTextureDesc short_chroma = p.desc(id);
    // The last row needs no padding, so four chroma rows need at least 18 x 3 + 16 = 70 bytes;
    // this claims 69.
    short_chroma.uv_len_or_handle = std::uint64_t{p.uv_pitch} * 3 + 16 - 1;
    // Id 7 is live as well, so the description without the video bit is refused for its id and not
    // for being absent from the list.
    const std::uint32_t live[] = {id, 7};
    // Without the video program no description is looked at.
    standin::arm("CreatePixelShader", Script().fail(oslayer::com::E_FAIL));
    const ExternalTextureDesc good = p.desc(id);
    standin::clear_trace();
    // The description is a good one, so the missing pixel program is the sole reason that nothing
    // is made.
    r.sync_external_textures({&good, 1}, live);
    EXPECT_TRUE(r.video_textures().empty());
    EXPECT_TRUE(calls("CreateTexture2D").empty());
    standin::disarm_all();
    standin::clear_trace();
    // After the earlier failure the program is attempted again, and it is made even though these
    // three descriptions are themselves refused.
    for (const ExternalTextureDesc& d : {odd, no_video_bit, short_chroma}) {
      r.sync_external_textures({&d, 1}, live);
      EXPECT_TRUE(r.video_textures().empty());
    }
    EXPECT_EQ(calls("CreatePixelShader").back().args, "video_ps, 8 B");  // made on the first description

    const ExternalTextureDesc d = p.desc(id);
    standin::clear_trace();
    r.sync_external_textures({&d, 1}, live);
    ASSERT_EQ(r.video_textures().size(), 1u);
    // Refers into the renderer's list, so it is used just for the checks before the next sync,
    // which may change the list.
    const auto& e = r.video_textures()[0];
    const auto textures = calls("CreateTexture2D");
    ASSERT_EQ(textures.size(), 2u);
    // Luma is R8_UNORM (61) at full size and chroma R8G8_UNORM (49) at half size both ways; bind
    // 0x8 is a shader resource.
    EXPECT_TRUE(textures[0].args.starts_with("16x8, format 61, mips 1, array 1, samples 1, usage 0, bind 0x8"));
    EXPECT_TRUE(textures[1].args.starts_with("8x4, format 49, mips 1, array 1, samples 1, usage 0, bind 0x8"));
    const auto luma = standin::resource_bytes(e.luma.get());
    for (std::uint32_t y = 0; y < 8; ++y)
      EXPECT_TRUE(std::equal(luma.begin() + y * 16, luma.begin() + y * 16 + 16, p.y.begin() + y * p.y_pitch)) << y;
    const auto chroma = standin::resource_bytes(e.chroma.get());
    for (std::uint32_t y = 0; y < 4; ++y)
      EXPECT_TRUE(std::equal(chroma.begin() + y * 16, chroma.begin() + y * 16 + 16, p.uv.begin() + y * p.uv_pitch));

    // The same frame under its bit-30 twin: one entry, which takes the new id;
    // the planes are written again only for a new version.
    const std::uint32_t twin = id | 0x40000000u;
    const std::uint32_t twin_live[] = {twin};
    standin::clear_trace();
    ExternalTextureDesc again = p.desc(twin);
    r.sync_external_textures({&again, 1}, twin_live);
    ASSERT_EQ(r.video_textures().size(), 1u);
    EXPECT_EQ(r.video_textures()[0].id, twin);
    EXPECT_TRUE(calls("CreateTexture2D").empty());
    EXPECT_TRUE(calls("UpdateSubresource").empty());
    // The plane contents are the same, so the version number alone causes the two uploads, one per
    // plane, into the existing textures.
    again.version = 2;
    r.sync_external_textures({&again, 1}, twin_live);
    EXPECT_EQ(calls("UpdateSubresource").size(), 2u);
    EXPECT_TRUE(calls("CreateTexture2D").empty());

    // Another size under the same id replaces the entry.
    const Planes bigger(32, 8);
    // The picture is now 32 wide, so the old textures cannot be written in place and the entry is
    // made anew.
    const ExternalTextureDesc resized = bigger.desc(id);
    r.sync_external_textures({&resized, 1}, live);
    ASSERT_EQ(r.video_textures().size(), 1u);
    EXPECT_EQ(r.video_textures()[0].width, 32u);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// Kind 1 describes a shared texture, and the plane fields carry mutex keys and the handle instead.
// No size is set: the renderer has to take it from the texture it opens.
ExternalTextureDesc shared_desc(std::uint32_t id, std::uint64_t handle, bool nt = false) {
  ExternalTextureDesc d;
  d.kind = 1;
  d.y_plane = 3;  // acquire key
  d.y_len = 4;    // release key
  d.uv_len_or_handle = handle;
  d.y_pitch_or_nt_handle = nt ? 1 : 0;
  d.version = 1;
  d.id = id;
  return d;
}

std::uint64_t share_nv12(std::uint32_t w, std::uint32_t h, bool keyed = false, bool nt = false,
                         dx::DXGI_FORMAT format = dx::DXGI_FORMAT_NV12, std::uint32_t array = 1) {
  standin::SharedTexture t;
  t.desc.Width = w;
  t.desc.Height = h;
  t.desc.MipLevels = 1;
  t.desc.ArraySize = array;
  t.desc.Format = format;
  t.desc.SampleDesc = {1, 0};
  t.desc.BindFlags = dx::D3D11_BIND_SHADER_RESOURCE;
  t.keyed_mutex = keyed;
  t.nt_handle = nt;
  return standin::share_texture(t);
}

// First calls open_shared_nv12 directly to check its error texts, then goes through the sync.
TEST(HalVideoTextures, SharedTexturesAreOpenedCheckedAndNamedWhenTheyFail) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    dx::ID3D11Device* device = nullptr;
    {
      // The device of the renderer, through one of its textures.
      r.gradient_lut()->GetDevice(&device);
      // GetDevice added a reference. It is given back at once, and the pointer stays usable
      // because the renderer keeps the device alive; holding it would upset the object counts.
      device->Release();
    }
    struct Case {
      const char* name;
      std::uint64_t handle;
      bool nt;
      const char* script;
      std::string text;
    };
    const std::uint64_t rgba = share_nv12(64, 32, false, false, dx::DXGI_FORMAT_R8G8B8A8_UNORM);
    const std::uint64_t sliced = share_nv12(64, 32, false, false, dx::DXGI_FORMAT_NV12, 2);
    const std::uint64_t fine = share_nv12(64, 32);
    const std::uint64_t nt = share_nv12(64, 32, false, true);
    // 0x80070057 is E_INVALIDARG and 0x80004005 E_FAIL. When the luma view fails, the chroma view
    // is never tried and its result prints as 0xffffffff; for the chroma case the script lets one
    // view pass and fails the second.
    const Case cases[] = {
        {"another format", rgba, false, nullptr,
         "Shared texture is not single-slice even DXGI_FORMAT_NV12 (fmt=28, 64x32, array=1)"},
        {"two slices", sliced, false, nullptr,
         "Shared texture is not single-slice even DXGI_FORMAT_NV12 (fmt=103, 64x32, array=2)"},
        {"unknown handle", 0x999, false, nullptr, "OpenSharedResource NV12 hr=0x80070057"},
        {"NT handle opened the old way", nt, false, nullptr, "OpenSharedResource NV12 hr=0x80070057"},
        {"luma view fails", fine, false, "luma", "CreateSRV shared NV12 hr_y=0x80004005 hr_uv=0xffffffff"},
        {"chroma view fails", fine, false, "chroma", "CreateSRV shared NV12 hr_y=0x00000000 hr_uv=0x80004005"},
    };
    for (const Case& c : cases) {
      const auto before = oslayer::com::live_objects();
      if (c.script != nullptr)
        standin::arm("CreateShaderResourceView",
                     std::string_view(c.script) == "luma" ? Script().fail(oslayer::com::E_FAIL)
                                                          : Script().pass().fail(oslayer::com::E_FAIL));
      welmo_hal::d3d11::VideoTextureEntry e;
      const auto opened = welmo_hal::d3d11::open_shared_nv12(device, c.handle, c.nt, e);
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().detail(), c.text) << c.name;
      // The entry e is still in scope here, so an equal count means that a failed open leaves
      // nothing in it as well as releasing the texture.
      EXPECT_EQ(oslayer::com::live_objects(), before) << c.name;
      // Clears the armed failure so that it cannot reach the next case.
      standin::disarm_all();
    }

    // Through the sync: an NT handle needs the version-1 device.
    const std::uint32_t live[] = {kVideo | 1, kVideo | 2};
    auto cfg = standin::config();
    // Without the newer device interface there is no way to open an NT handle, so the description
    // is skipped and no entry appears.
    cfg.device1 = false;
    standin::configure(cfg);
    const ExternalTextureDesc by_nt = shared_desc(kVideo | 2, nt, true);
    r.sync_external_textures({&by_nt, 1}, live);
    EXPECT_TRUE(r.video_textures().empty());
    cfg.device1 = true;
    standin::configure(cfg);
    const ExternalTextureDesc descs[] = {shared_desc(kVideo | 1, fine), by_nt};
    standin::clear_trace();
    r.sync_external_textures(descs, live);
    ASSERT_EQ(r.video_textures().size(), 2u);
    // The two kinds of handle go through different calls, one each.
    EXPECT_EQ(calls("OpenSharedResource").size(), 1u);
    EXPECT_EQ(calls("OpenSharedResource1").size(), 1u);
    const auto views = calls("CreateShaderResourceView");
    ASSERT_EQ(views.size(), 4u);
    // Both views look at the same NV12 texture: format 61 selects the luma plane and 49 the chroma
    // plane.
    EXPECT_TRUE(views[0].args.ends_with("format 61, dimension 4, mip 0+1"));
    EXPECT_TRUE(views[1].args.ends_with("format 49, dimension 4, mip 0+1"));
    // The description gave no size, so 64 was read from the opened texture.
    EXPECT_EQ(r.video_textures()[0].width, 64u);
    EXPECT_FALSE(r.video_textures()[0].keyed_mutex);

    // The same handle again is kept, not reopened.
    standin::clear_trace();
    // Handle and version are unchanged, so the open textures stay in use.
    r.sync_external_textures(descs, live);
    EXPECT_TRUE(calls("OpenSharedResource").empty());
    EXPECT_TRUE(calls("OpenSharedResource1").empty());
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// An 8 x 8 quad at the given x, clipped to the whole 64 x 32 target. colour2 names the video
// texture and extra spans the full source rectangle, 0 to 1 both ways.
DrawCmd video_cmd(std::uint32_t id, float x) {
  DrawCmd c{};
  c.bounds[0] = x;
  c.bounds[2] = x + 8;
  c.bounds[3] = 8;
  c.clip[2] = 64;
  c.clip[3] = 32;
  c.colour = 0xFFFFFFFFu;
  c.colour2 = id;
  c.flags = 6;
  c.extra[2] = 1;
  c.extra[3] = 1;
  return c;
}

// Three commands make three separate draws, so a video frame that cannot be acquired costs one
// draw and the others remain.
TEST(HalVideoTextures, AKeyedMutexNotReleasedInTimeSkipsOnlyItsRun) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const std::uint64_t handle = share_nv12(64, 32, true);
    const Planes p(16, 8);
    // The order matters: the checks below take entry 0 to be the shared texture.
    const ExternalTextureDesc descs[] = {shared_desc(kVideo | 1, handle), p.desc(kVideo | 2)};
    const std::uint32_t live[] = {kVideo | 1, kVideo | 2};
    r.sync_external_textures(descs, live);
    ASSERT_EQ(r.video_textures().size(), 2u);
    ASSERT_TRUE(r.video_textures()[0].keyed_mutex);

    // A plain shape placed between the two video commands, to show that drawing goes on after the
    // skipped one.
    DrawCmd plain = video_cmd(0, 20);
    plain.flags = 0;
    const DrawCmd list[] = {video_cmd(kVideo | 1, 0), plain, video_cmd(kVideo | 2, 40)};
    FrameInput f;
    f.commands = list;
    const PixelRect damage[] = {{0, 0, 64, 32}};
    f.damage = damage;

    standin::set_keyed_mutex(handle, 3, true);  // the producer still holds it
    standin::clear_trace();
    ASSERT_TRUE(r.render_frame(f));
    ASSERT_EQ(calls("AcquireSync").size(), 1u);
    // Key 3 is the acquire key from shared_desc. The wait is bounded, so a stalled producer delays
    // the frame instead of blocking it.
    EXPECT_EQ(calls("AcquireSync")[0].args, "3, 16 ms");
    // 0x102 is WAIT_TIMEOUT. It is not negative, so a plain success test on the result would take
    // it for an acquired mutex.
    EXPECT_EQ(calls("AcquireSync")[0].result, 0x102);
    // A mutex that was not acquired must not be released.
    EXPECT_TRUE(calls("ReleaseSync").empty());
    EXPECT_EQ(calls("DrawInstanced").size(), 2u);  // the shape and the other video frame

    standin::set_keyed_mutex(handle, 3, false);
    standin::clear_trace();
    ASSERT_TRUE(r.render_frame(f));
    EXPECT_EQ(calls("DrawInstanced").size(), 3u);
    ASSERT_EQ(calls("ReleaseSync").size(), 1u);
    EXPECT_EQ(calls("ReleaseSync")[0].args, "4");  // released with its own key
    // The mutex is left with key 4, ready for the producer. Nobody sets it back to 3, and the last
    // part of the test relies on that.
    EXPECT_EQ(standin::keyed_mutex(handle)->key, 4u);
    EXPECT_FALSE(standin::keyed_mutex(handle)->held);

    // Acquired with the wrong key: times out as well.
    standin::clear_trace();
    ASSERT_TRUE(r.render_frame(f));
    EXPECT_EQ(calls("AcquireSync")[0].result, 0x102);
    EXPECT_EQ(calls("DrawInstanced").size(), 2u);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// Creation calls are made to fail partway through a sync, and then the device is removed
// altogether. Neither may leak an object.
TEST(HalTextureTeardown, NothingIsLeftAfterTheDeviceIsLostInTheMiddleOfASync) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const auto px = pattern(8 * 8 * 4);
    const RgbaTextureUpdate updates[] = {update(1, 8, 8, px), update(2, 8, 8, px), update(3, 8, 8, px)};
    const std::uint32_t live[] = {1, 2, 3, kVideo | 1, kVideo | 2};
    // 0x887A0005 is DXGI_ERROR_DEVICE_REMOVED. The script passes one call and fails the next
    // hundred, so the first texture is made and the other two are not.
    standin::arm("CreateTexture2D", Script().pass().fail(static_cast<oslayer::com::HRESULT>(0x887A0005u), 100));
    r.sync_rgba_textures(updates, live);
    EXPECT_EQ(r.rgba_textures().size(), 1u);
    standin::disarm_all();

    const Planes p(16, 8);
    const ExternalTextureDesc descs[] = {p.desc(kVideo | 1), shared_desc(kVideo | 2, share_nv12(64, 32, true))};
    // The first view, for luma, passes and the chroma view fails. Later calls fail too, so the
    // shared texture gets no entry either.
    standin::arm("CreateShaderResourceView", Script().pass().fail(static_cast<oslayer::com::HRESULT>(0x887A0005u), 100));
    r.sync_external_textures(descs, live);
    EXPECT_TRUE(r.video_textures().empty());  // the chroma view failed: the luma plane went too
    standin::disarm_all();
    // The same descriptions succeed once the failures are gone, so a failed attempt is not
    // remembered against an id.
    r.sync_external_textures(descs, live);
    EXPECT_EQ(r.video_textures().size(), 2u);
    standin::remove_device(static_cast<oslayer::com::HRESULT>(0x887A0005u));
    // Run on a removed device with textures still held. The outcome is not checked here; the count
    // below shows that teardown still releases everything.
    r.sync_rgba_textures(updates, live);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

}  // namespace textures_test
