/*
 * Checks a software Direct3D 11 device in two halves: first the calls and results it imitates,
 * then the pixels it computes when execution is on. The first tests hold a Session and a Device
 * and call the interfaces directly. The later ones mostly go through Executor, which registers
 * small C++ functions as shader programs, binds a whole pipeline with a 16 x 16 target, and lets a
 * test set blending or constants, clear, draw and read the bytes back. Configuration, programs and
 * the call record are reached through free functions, so a Session is made before the device it
 * serves.
 */
#include "oslayer/d3d11/standin.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/d3d11.hpp"
#include "oslayer/d3d11/programs.hpp"
#include "oslayer/d3d11/texel.hpp"

namespace d3d11_standin_test {

namespace dx = oslayer::d3d11;
namespace standin = oslayer::d3d11::standin;
using oslayer::com::ComPtr;

// A failed creation is recorded by EXPECT and the constructor still finishes, because ASSERT
// cannot be used in a constructor; the pointers may then be empty.
struct Device {
  ComPtr<dx::ID3D11Device> device;
  ComPtr<dx::ID3D11DeviceContext> context;
  Device() {
    EXPECT_GE(dx::D3D11CreateDevice(nullptr, dx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                    dx::D3D11_SDK_VERSION, device.put(), nullptr, context.put()),
              0);
  }
};

TEST(D3d11Standin, ShadersComeFromTheKnownProgramTable) {
  standin::Session s;
  Device d;
  // The eighth byte picks the program: 2 is recorded as shape_ps, and the blob's length of 8 shows
  // up in the recorded call.
  const std::uint8_t shape[8] = {'W', 'L', 'M', 'O', 'S', 'H', 'D', 2};
  ComPtr<dx::ID3D11PixelShader> ps;
  ASSERT_GE(d.device->CreatePixelShader(shape, sizeof shape, nullptr, ps.put()), 0);
  EXPECT_NE(standin::calls_of("CreatePixelShader").back().find("CreatePixelShader(shape_ps, 8 B)"), std::string::npos);
  // The first blob has the right tag but the number 11, the second has another tag of the same
  // length, and the third is nine zero bytes. All three must be refused and must leave the output
  // pointer empty.
  for (const auto& bad : {std::vector<std::uint8_t>{'W', 'L', 'M', 'O', 'S', 'H', 'D', 11},
                          std::vector<std::uint8_t>{'D', 'X', 'B', 'C', 0, 0, 0, 0}, std::vector<std::uint8_t>(9, 0)}) {
    ComPtr<dx::ID3D11PixelShader> none;
    EXPECT_EQ(d.device->CreatePixelShader(bad.data(), bad.size(), nullptr, none.put()), oslayer::com::E_INVALIDARG);
    EXPECT_FALSE(none);
  }
}

TEST(D3d11Standin, QueriesAnswerOnlyAfterTheyEnded) {
  standin::Session s;
  Device d;
  ComPtr<dx::ID3D11Query> disjoint, stamp;
  const dx::D3D11_QUERY_DESC dd{dx::D3D11_QUERY_TIMESTAMP_DISJOINT, 0}, sd{dx::D3D11_QUERY_TIMESTAMP, 0};
  ASSERT_GE(d.device->CreateQuery(&dd, disjoint.put()), 0);
  ASSERT_GE(d.device->CreateQuery(&sd, stamp.put()), 0);
  std::uint64_t t = 0;
  // S_FALSE is 1 and therefore passes a plain success check of >= 0. Comparing for equality is
  // what tells "not ready yet" from S_OK.
  EXPECT_EQ(d.context->GetData(stamp.get(), &t, 8, dx::D3D11_ASYNC_GETDATA_DONOTFLUSH), oslayer::com::S_FALSE);
  // A timestamp query has no Begin, only an End that marks the moment. The disjoint query is
  // opened before it and closed after it, so that its frequency applies to the stamp.
  d.context->Begin(disjoint.get());
  d.context->End(stamp.get());
  d.context->End(disjoint.get());
  EXPECT_EQ(d.context->GetData(stamp.get(), &t, 8, 0), oslayer::com::S_OK);
  EXPECT_GT(t, 0u);
  dx::D3D11_QUERY_DATA_TIMESTAMP_DISJOINT data{};
  EXPECT_EQ(d.context->GetData(disjoint.get(), &data, sizeof data, 0), oslayer::com::S_OK);
  // At 1000000000 ticks a second one tick is a nanosecond, so stamps need no conversion to be read
  // as nanoseconds.
  EXPECT_EQ(data.Frequency, 1000000000u);
  EXPECT_EQ(data.Disjoint, 0);
  // Four bytes cannot hold the 64-bit frequency and the flag after it, so the size is refused even
  // though the query has ended and its data was read just before.
  EXPECT_EQ(d.context->GetData(disjoint.get(), &data, 4, 0), oslayer::com::E_INVALIDARG);
}

TEST(D3d11Standin, SharedTexturesOpenByTheirHandleKindAndTheirMutexFollowsItsKey) {
  standin::Session s;
  {
    // The device and every interface pointer live in this inner block, so they are released before
    // the live object count is compared with 0 below, while the session is still there.
    Device d;
    standin::SharedTexture t;
    t.desc.Width = 64;
    t.desc.Height = 32;
    t.desc.MipLevels = 1;
    t.desc.ArraySize = 1;
    t.desc.Format = dx::DXGI_FORMAT_NV12;
    t.desc.SampleDesc = {1, 0};
    t.keyed_mutex = true;
    const std::uint64_t plain = standin::share_texture(t);
    // The same description is shared a second time with the two flags swapped: the first handle is
    // a plain one with a keyed mutex, this one is an NT handle without.
    t.nt_handle = true;
    t.keyed_mutex = false;
    const std::uint64_t nt = standin::share_texture(t);
    const auto handle = [](std::uint64_t h) { return reinterpret_cast<dx::HANDLE>(static_cast<std::uintptr_t>(h)); };

    ComPtr<dx::ID3D11Texture2D> texture;
    // The older call takes plain handles only, so the NT handle is refused here and opens below
    // through OpenSharedResource1, which needs the ID3D11Device1 interface.
    EXPECT_EQ(d.device->OpenSharedResource(handle(nt), dx::ID3D11Texture2D::kIid, texture.put_void()),
              oslayer::com::E_INVALIDARG);
    EXPECT_EQ(d.device->OpenSharedResource(handle(0x77), dx::ID3D11Texture2D::kIid, texture.put_void()),
              oslayer::com::E_INVALIDARG);
    ComPtr<dx::ID3D11Device1> device1 = d.device.as<dx::ID3D11Device1>();
    ASSERT_TRUE(device1);
    ComPtr<dx::ID3D11Texture2D> opened_nt;
    ASSERT_GE(device1->OpenSharedResource1(handle(nt), dx::ID3D11Texture2D::kIid, opened_nt.put_void()), 0);
    EXPECT_FALSE(opened_nt.as<dx::IDXGIKeyedMutex>());  // shared without one

    ASSERT_GE(d.device->OpenSharedResource(handle(plain), dx::ID3D11Texture2D::kIid, texture.put_void()), 0);
    dx::D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Format, dx::DXGI_FORMAT_NV12);
    EXPECT_EQ(desc.Width, 64u);
    ComPtr<dx::IDXGIKeyedMutex> mutex = texture.as<dx::IDXGIKeyedMutex>();
    ASSERT_TRUE(mutex);
    // WAIT_TIMEOUT is a positive number, so as an HRESULT it looks like success. Callers have to
    // compare with it, as the lines below do, and not just test the sign.
    constexpr auto kTimeout = static_cast<oslayer::com::HRESULT>(oslayer::kernel::WAIT_TIMEOUT);
    EXPECT_EQ(mutex->AcquireSync(1, 16), kTimeout);  // released last with key 0
    // Key 1 is now the right one, but the last argument marks the mutex as held, so the wait still
    // times out. Clearing that flag lets AcquireSync(1) succeed. A second acquire or a second
    // release by the same side is an invalid call, and the accepted ReleaseSync(2) leaves 2 as the
    // key for the next owner.
    standin::set_keyed_mutex(plain, 1, true);
    EXPECT_EQ(mutex->AcquireSync(1, 16), kTimeout);  // the producer holds it
    standin::set_keyed_mutex(plain, 1, false);
    EXPECT_EQ(mutex->AcquireSync(1, 16), oslayer::com::S_OK);
    EXPECT_EQ(mutex->AcquireSync(1, 16), dx::DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(mutex->ReleaseSync(2), oslayer::com::S_OK);
    EXPECT_EQ(mutex->ReleaseSync(2), dx::DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(standin::keyed_mutex(plain)->key, 2u);

    // The setting is read when the interface is asked for: the device that gave out ID3D11Device1
    // above refuses it after this change, without being created again.
    auto cfg = standin::config();
    cfg.device1 = false;
    standin::configure(cfg);
    EXPECT_FALSE(d.device.as<dx::ID3D11Device1>());
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

// --- the executing device --------------------------------------------------------

constexpr dx::UINT kSize = 16;

// Test programs: the vertex program takes a position in target pixels and a
// colour word from its two input elements; the pixel program writes that
// colour, and constant buffer b0 as its second output.
void vs_pixels(const standin::VertexInput& in, const standin::Bindings&, standin::VertexOutput& out) {
  // Input elements arrive as raw 32-bit words, so the float position has to be reinterpreted bit
  // by bit; a normal conversion would turn the bit pattern into a huge number.
  const float x = std::bit_cast<float>(in.elements[0][0]), y = std::bit_cast<float>(in.elements[0][1]);
  // Maps target pixels to clip space with y turned over: (0, 0) becomes (-1, 1), the top left
  // corner, (8, 8) becomes (0, 0), and (16, 16) becomes (1, -1).
  out.position = {x / kSize * 2 - 1, 1 - y / kSize * 2, 0, 1};
  // The lowest byte of the word is red and the highest is alpha: 0x80004080 gives 128, 64, 0 and
  // 128, each divided by 255.
  for (int i = 0; i < 4; ++i) out.varyings[i] = static_cast<float>((in.elements[1][0] >> (8 * i)) & 0xFF) / 255.0f;
}
bool ps_colour(const standin::PixelInput& in, const standin::Bindings& b, standin::PixelOutput& out) {
  out.target[0] = {in.varyings[0], in.varyings[1], in.varyings[2], in.varyings[3]};
  // The second output serves as the second source colour of dual-source blending. It is written on
  // every draw, but only a blend state with an SRC1 factor lets it affect the target.
  b.read_constants(0, out.target[1].data(), sizeof(out.target[1]));
  return true;
}
// Writes the same value to every pixel, from constant buffer b0.
bool ps_constant(const standin::PixelInput&, const standin::Bindings& b, standin::PixelOutput& out) {
  // Sixteen bytes go straight from the buffer to the output, so a test can write exact floats,
  // also ones above 1 that a vertex colour byte cannot express.
  b.read_constants(0, out.target[0].data(), sizeof(out.target[0]));
  return true;
}

// Writes the luma plane's red and the chroma plane's red and green of the
// textures at t0 and t1, sampled at the pixel centre.
bool ps_planes(const standin::PixelInput& in, const standin::Bindings& b, standin::PixelOutput& out) {
  // The position is the pixel's centre, so for x = 3 u is 3.5 / 16 = 0.21875. Times 16 that is
  // 3.5, inside luma texel 3; times 8 it is 1.75, inside chroma texel 1.
  const float u = in.position[0] / kSize, v = in.position[1] / kSize;
  const standin::Float4 y = b.sample_level(0, u, v), c = b.sample_level(1, u, v);
  out.target[0] = {y[0], c[0], c[1], 1};
  return true;
}

// Twelve bytes without padding: the position at offset 0 and the colour at offset 8. The input
// layout in Executor names these offsets and draw() uses the size as stride, so all three must
// change together.
struct Vertex {
  float x, y;
  std::uint32_t colour;
};

constexpr dx::D3D11_RENDER_TARGET_BLEND_DESC blend(dx::D3D11_BLEND src, dx::D3D11_BLEND dst, dx::D3D11_BLEND src_a,
                                                   dx::D3D11_BLEND dst_a) {
  // Blending is on, both equations add, and the mask 0xF writes all four channels. Tests that want
  // the shader's output stored unblended pass a description with a leading 0 instead.
  return {1, src, dst, dx::D3D11_BLEND_OP_ADD, src_a, dst_a, dx::D3D11_BLEND_OP_ADD, 0xF};
}

// A device with execution on, the test programs as blobs 0 (vertex), 1
// (colour), 2 (constant) and 3 (planes), one render target and a pipeline
// of 12-byte vertices.
struct Executor {
  // Members are destroyed in reverse order, so the session goes last, after the device and
  // everything created from it. Keep it first.
  standin::Session session;
  Device d;
  ComPtr<dx::ID3D11Texture2D> target;
  ComPtr<dx::ID3D11RenderTargetView> view;
  ComPtr<dx::ID3D11VertexShader> vs;
  ComPtr<dx::ID3D11PixelShader> ps;
  ComPtr<dx::ID3D11InputLayout> layout;
  ComPtr<dx::ID3D11Buffer> constants;
  dx::DXGI_FORMAT format;
  dx::UINT samples;

  explicit Executor(dx::DXGI_FORMAT f = dx::DXGI_FORMAT_R8G8B8A8_UNORM, dx::UINT n = 1, std::uint8_t pixel = 1)
      : format(f), samples(n) {
    // The current settings are read, one field is changed and the whole is written back, so the
    // other settings keep their values.
    auto c = standin::config();
    c.execute = true;
    standin::configure(c);
    // The position in this table is the number in a blob's last byte: vblob ends in 0 for
    // vs_pixels, and pblob ends in the constructor's pixel argument, 1 to 3.
    const standin::Program table[] = {{vs_pixels, nullptr, 4, 0},
                                      {nullptr, ps_colour, 0, 0},
                                      {nullptr, ps_constant, 0, 0},
                                      {nullptr, ps_planes, 0, 0}};
    standin::register_programs(table);
    const dx::D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, f, {n, 0}, dx::D3D11_USAGE_DEFAULT,
                                        dx::D3D11_BIND_RENDER_TARGET, 0, 0};
    EXPECT_GE(d.device->CreateTexture2D(&desc, nullptr, target.put()), 0);
    EXPECT_GE(d.device->CreateRenderTargetView(target.get(), nullptr, view.put()), 0);
    const std::uint8_t vblob[8] = {'W', 'L', 'M', 'O', 'S', 'H', 'D', 0};
    const std::uint8_t pblob[8] = {'W', 'L', 'M', 'O', 'S', 'H', 'D', pixel};
    EXPECT_GE(d.device->CreateVertexShader(vblob, 8, nullptr, vs.put()), 0);
    EXPECT_GE(d.device->CreatePixelShader(pblob, 8, nullptr, ps.put()), 0);
    // The colour is declared as R32_UINT so that the word reaches vs_pixels unconverted; a
    // normalised format would already split it into floats.
    const dx::D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, dx::DXGI_FORMAT_R32G32_FLOAT, 0, 0, dx::D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, dx::DXGI_FORMAT_R32_UINT, 0, 8, dx::D3D11_INPUT_PER_VERTEX_DATA, 0}};
    EXPECT_GE(d.device->CreateInputLayout(elements, 2, vblob, 8, layout.put()), 0);
    dx::ID3D11RenderTargetView* views[1] = {view.get()};
    d.context->OMSetRenderTargets(1, views, nullptr);
    const dx::D3D11_VIEWPORT vp{0, 0, kSize, kSize, 0, 1};
    d.context->RSSetViewports(1, &vp);
    d.context->IASetInputLayout(layout.get());
    d.context->IASetPrimitiveTopology(dx::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d.context->VSSetShader(vs.get(), nullptr, 0);
    d.context->PSSetShader(ps.get(), nullptr, 0);
    set_raster(false);
  }
  // Runs before any member is released, so the context lets go of its bindings while the bound
  // objects still exist.
  ~Executor() { d.context->ClearState(); }

  void set_raster(bool scissor) {
    dx::D3D11_RASTERIZER_DESC r{};
    r.FillMode = dx::D3D11_FILL_SOLID;
    // Direct3D culls back faces by default. Some of the triangle lists here wind the other way and
    // would vanish without this.
    r.CullMode = dx::D3D11_CULL_NONE;
    r.ScissorEnable = scissor ? 1 : 0;
    ComPtr<dx::ID3D11RasterizerState> state;
    EXPECT_GE(d.device->CreateRasterizerState(&r, state.put()), 0);
    d.context->RSSetState(state.get());  // the binding does not keep it alive: keep it
    // This assignment releases the state kept until now. It comes after RSSetState, so the context
    // already points to the new state when the old one goes; set_blend keeps the same order.
    raster = std::move(state);
  }
  void set_blend(const dx::D3D11_RENDER_TARGET_BLEND_DESC& target_blend) {
    dx::D3D11_BLEND_DESC desc{};
    desc.RenderTarget[0] = target_blend;
    ComPtr<dx::ID3D11BlendState> state;
    EXPECT_GE(d.device->CreateBlendState(&desc, state.put()), 0);
    d.context->OMSetBlendState(state.get(), nullptr, 0xFFFFFFFFu);
    blend_state = std::move(state);
  }
  void set_constants(const standin::Float4& v) {
    // Constant buffer sizes must be multiples of 16 bytes, which one Float4 fills exactly.
    const dx::D3D11_BUFFER_DESC desc{16, dx::D3D11_USAGE_DEFAULT, dx::D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const dx::D3D11_SUBRESOURCE_DATA data{v.data(), 16, 0};
    constants.reset();
    EXPECT_GE(d.device->CreateBuffer(&desc, &data, constants.put()), 0);
    dx::ID3D11Buffer* cb[1] = {constants.get()};
    d.context->PSSetConstantBuffers(0, 1, cb);
  }
  void clear(const standin::Float4& c) { d.context->ClearRenderTargetView(view.get(), c.data()); }

  ComPtr<dx::ID3D11Buffer> buffer(const void* data, dx::UINT bytes, dx::UINT bind) {
    const dx::D3D11_BUFFER_DESC desc{bytes, dx::D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    const dx::D3D11_SUBRESOURCE_DATA init{data, bytes, 0};
    ComPtr<dx::ID3D11Buffer> b;
    EXPECT_GE(d.device->CreateBuffer(&desc, &init, b.put()), 0);
    return b;
  }
  // Draws a triangle list, indexed when `indices` is given.
  void draw(const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>* indices = nullptr,
            dx::UINT index_count = 0, dx::INT base = 0) {
    const auto vb = buffer(vertices.data(), static_cast<dx::UINT>(vertices.size() * sizeof(Vertex)),
                           dx::D3D11_BIND_VERTEX_BUFFER);
    dx::ID3D11Buffer* vbs[1] = {vb.get()};
    const dx::UINT stride = sizeof(Vertex), offset = 0;
    d.context->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
    if (indices == nullptr) {
      d.context->Draw(static_cast<dx::UINT>(vertices.size()), 0);
      return;
    }
    const auto ib = buffer(indices->data(), static_cast<dx::UINT>(indices->size() * 4), dx::D3D11_BIND_INDEX_BUFFER);
    d.context->IASetIndexBuffer(ib.get(), dx::DXGI_FORMAT_R32_UINT, 0);
    d.context->DrawIndexed(index_count, 0, base);
  }
  // Returns a copy of the target's storage. For a multisampled target it holds the images of all
  // samples one after the other, so its size grows with the sample count.
  std::vector<std::uint8_t> bytes() const {
    const auto b = standin::resource_bytes(target.get());
    return {b.begin(), b.end()};
  }
  // Right for four bytes a pixel, and for sample 0 if there are several: (3, 2) is at 4 * (2 * 16
  // + 3) = 140.
  std::uint8_t red(dx::UINT x, dx::UINT y) const { return bytes()[4 * (y * kSize + x)]; }

  ComPtr<dx::ID3D11RasterizerState> raster;
  ComPtr<dx::ID3D11BlendState> blend_state;
};

constexpr std::uint32_t kHalfRed = 0x80000080u;  // (0.5, 0, 0, 0.5) premultiplied

TEST(D3d11Executor, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  // The outlines run along whole pixels, the shared edges through pixel
  // centres (diagonals, the fan's spokes) or at arbitrary fractions.
  struct Case {
    const char* name;
    std::vector<Vertex> vertices;
  };
  // Eight triangles share the point (cx, cy), and the index wraps so that the last one closes the
  // ring at {0, 0}. With 5.5 the spokes run exactly through the centres of column 5 and row 5,
  // where a tie has to go to one triangle only.
  const auto fan = [](float cx, float cy) {
    const float ring[][2] = {{0, 0}, {cx, 0}, {10, 0}, {10, cy}, {10, 10}, {cx, 10}, {0, 10}, {0, cy}};
    std::vector<Vertex> v;
    for (int i = 0; i < 8; ++i) {
      const auto& a = ring[i];
      const auto& b = ring[(i + 1) % 8];
      v.insert(v.end(), {{cx, cy, kHalfRed}, {a[0], a[1], kHalfRed}, {b[0], b[1], kHalfRed}});
    }
    return v;
  };
  const Case cases[] = {
      {"diagonal", {{0, 0, kHalfRed}, {10, 0, kHalfRed}, {10, 10, kHalfRed}, {0, 0, kHalfRed}, {10, 10, kHalfRed}, {0, 10, kHalfRed}}},
      {"other diagonal, other winding",
       {{10, 0, kHalfRed}, {0, 10, kHalfRed}, {0, 0, kHalfRed}, {10, 0, kHalfRed}, {10, 10, kHalfRed}, {0, 10, kHalfRed}}},
      {"fan through centres", fan(5.5f, 5.5f)},
      {"fan at thirds", fan(10.0f / 3, 20.0f / 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Executor e;
    // This blend makes the number of hits visible. One hit on the cleared target gives 128, a
    // second would give 128 + 128 * 127 / 255, about 192, and a gap on a shared edge stays 0.
    e.set_blend(blend(dx::D3D11_BLEND_ONE, dx::D3D11_BLEND_INV_SRC_ALPHA, dx::D3D11_BLEND_ONE, dx::D3D11_BLEND_INV_SRC_ALPHA));
    e.clear({0, 0, 0, 0});
    e.draw(c.vertices);
    for (dx::UINT y = 0; y < kSize; ++y)
      for (dx::UINT x = 0; x < kSize; ++x) EXPECT_EQ(e.red(x, y), x < 10 && y < 10 ? 128 : 0) << x << ", " << y;
  }
}

TEST(D3d11Executor, TheScissorLimitsWhatIsDrawnAndOneOfNoWidthDrawsNothing) {
  const std::vector<Vertex> square = {{0, 0, 0xFFFFFFFFu}, {16, 0, 0xFFFFFFFFu}, {16, 16, 0xFFFFFFFFu},
                                      {0, 0, 0xFFFFFFFFu}, {16, 16, 0xFFFFFFFFu}, {0, 16, 0xFFFFFFFFu}};
  struct Case {
    std::optional<dx::D3D11_RECT> scissor;
    dx::UINT x0, x1;  // columns drawn
  };
  // The right edge is exclusive: 4 to 9 draws columns 4 to 8, and 4 to 4 draws none. In the last
  // case the scissor is enabled but no rectangle was ever set, which also draws nothing.
  for (const Case& c : {Case{dx::D3D11_RECT{4, 0, 4, 16}, 0, 0}, Case{dx::D3D11_RECT{4, 0, 9, 16}, 4, 9},
                        Case{std::nullopt, 0, 0}}) {
    Executor e;
    e.set_raster(true);
    if (c.scissor) e.d.context->RSSetScissorRects(1, &*c.scissor);
    e.clear({0, 0, 0, 0});
    e.draw(square);
    for (dx::UINT x = 0; x < kSize; ++x) EXPECT_EQ(e.red(x, 7), x >= c.x0 && x < c.x1 ? 255 : 0) << x;
  }
}

TEST(D3d11Executor, BlendStatesComposeAsTheirFactorsSay) {
  // Source bytes (128, 64, 0, 128), second source (0.25, 0.5, 1, 0.75),
  // target (0.2, 0.4, 0.6, 1).
  const std::uint32_t word = 0x80004080u;
  // The same values that vs_pixels unpacks from the word, so the expected colours start from what
  // the blend really receives.
  const standin::Float4 src{128 / 255.0f, 64 / 255.0f, 0, 128 / 255.0f};
  // Times 255 the target is 51, 102, 153 and 255, whole bytes, so the 8-bit clear loses nothing
  // and the formulas below can use the floats. Premultiplied red is then 128 + 51 * 127 / 255 =
  // 153.4.
  const standin::Float4 s1{0.25f, 0.5f, 1, 0.75f}, t{0.2f, 0.4f, 0.6f, 1};
  struct Case {
    const char* name;
    dx::D3D11_RENDER_TARGET_BLEND_DESC blend;
    standin::Float4 expected;
  };
  using enum dx::D3D11_BLEND;
  const float ia = 1 - src[3];
  const Case cases[] = {
      {"premultiplied", blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA),
       {src[0] + t[0] * ia, src[1] + t[1] * ia, src[2] + t[2] * ia, src[3] + t[3] * ia}},
      {"opaque", {0, {}, {}, {}, {}, {}, {}, 0xF}, src},
      {"dual source",
       blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC1_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC1_ALPHA),
       {src[0] + t[0] * (1 - s1[0]), src[1] + t[1] * (1 - s1[1]), src[2] + t[2] * (1 - s1[2]), src[3] + t[3] * (1 - s1[3])}},
      {"multiply", blend(D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_ONE),
       {src[0] * t[0] + t[0] * ia, src[1] * t[1] + t[1] * ia, src[2] * t[2] + t[2] * ia, t[3]}},
      {"screen", blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA),
       {src[0] + t[0] * (1 - src[0]), src[1] + t[1] * (1 - src[1]), src[2] + t[2] * (1 - src[2]), src[3] + t[3] * ia}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Executor e;
    e.set_blend(c.blend);
    e.set_constants(s1);
    e.clear(t);
    e.draw({{0, 0, word}, {16, 0, word}, {0, 16, word}});
    const auto b = e.bytes();
    // Only the first pixel is compared; its centre lies inside the triangle, and the colour is the
    // same at all three corners.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], dx::texel::float_to_unorm8(c.expected[i])) << i;
  }
}

TEST(D3d11Executor, HalfFloatStoresRoundTiesToEven) {
  Executor e(dx::DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 2);
  e.set_blend({0, {}, {}, {}, {}, {}, {}, 0xF});
  // Halfway between 1 and the next half (0x3C01), and between 0x3C01 and
  // 0x3C02; 2 and a value past the largest half.
  e.set_constants({1 + 0x1p-11f, 1 + 3 * 0x1p-11f, 2, 70000});
  e.draw({{0, 0, 0}, {16, 0, 0}, {0, 16, 0}});
  std::uint16_t h[4];
  std::memcpy(h, e.bytes().data(), 8);
  EXPECT_EQ(h[0], 0x3C00);
  EXPECT_EQ(h[1], 0x3C02);
  EXPECT_EQ(h[2], 0x4000);
  EXPECT_EQ(h[3], 0x7C00);
}

TEST(D3d11Executor, AFourSampleEdgePixelResolvesToTheMeanOfItsSamples) {
  // A white area right of a vertical edge through column 2; of that pixel's
  // samples (x offsets -2, 6, -6, 2 sixteenths) those right of the edge take
  // the colour.
  struct Case {
    float edge;
    int covered;
  };
  // Column 2 has its centre at 2.5, so the samples lie at x = 2.375, 2.875, 2.125 and 2.625. An
  // edge at 2.5 leaves 2.875 and 2.625 covered, one at 2.6875 only 2.875, and one at 2.96 none.
  for (const Case& c : {Case{2.5f, 2}, Case{2.6875f, 1}, Case{2.25f, 3}, Case{2.0f, 4}, Case{2.96f, 0}}) {
    SCOPED_TRACE(c.edge);
    Executor e(dx::DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    e.set_blend({0, {}, {}, {}, {}, {}, {}, 0xF});
    e.clear({0, 0, 0, 0});
    e.draw({{c.edge, 0, 0xFFFFFFFFu}, {16, 0, 0xFFFFFFFFu}, {16, 16, 0xFFFFFFFFu},
            {c.edge, 0, 0xFFFFFFFFu}, {16, 16, 0xFFFFFFFFu}, {c.edge, 16, 0xFFFFFFFFu}});
    const auto samples = e.bytes();
    int on = 0;
    // Each sample's image takes 16 * 16 * 4 = 1024 bytes. Pixel (2, 5) is at 328 in the first
    // image and at 1352 in the second.
    for (int s = 0; s < 4; ++s) on += samples[s * kSize * kSize * 4 + 4 * (5 * kSize + 2)] == 255;
    EXPECT_EQ(on, c.covered);

    const dx::D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, dx::DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0},
                                        dx::D3D11_USAGE_DEFAULT, 0, 0, 0};
    ComPtr<dx::ID3D11Texture2D> resolved;
    ASSERT_GE(e.d.device->CreateTexture2D(&desc, nullptr, resolved.put()), 0);
    e.d.context->ResolveSubresource(resolved.get(), 0, e.target.get(), 0, dx::DXGI_FORMAT_R8G8B8A8_UNORM);
    const auto out = standin::resource_bytes(resolved.get());
    EXPECT_EQ(out[4 * (5 * kSize + 2)], dx::texel::float_to_unorm8(static_cast<float>(c.covered) / 4));
    // Every edge lies between 2 and 3, so column 1 is wholly outside and column 3 wholly covered.
    // They show that resolving does not mix neighbouring pixels.
    EXPECT_EQ(out[4 * (5 * kSize + 1)], 0);
    EXPECT_EQ(out[4 * (5 * kSize + 3)], 255);
  }
}

TEST(D3d11Executor, IndexedVerticesPastTheVertexBufferReadAsZeros) {
  const std::vector<Vertex> three = {{1, 1, 0xFF00FF00u}, {15, 2, 0xFFFF0000u}, {2, 14, 0xFF0000FFu}};
  const auto drawn = [&](const std::vector<Vertex>& vertices, std::vector<std::uint32_t> indices, dx::UINT count,
                         dx::INT base) {
    Executor e;
    e.set_blend({0, {}, {}, {}, {}, {}, {}, 0xF});
    // The white background sets off the zero vertex, whose colour is 0, from pixels the triangle
    // never touched.
    e.clear({1, 1, 1, 1});
    e.draw(vertices, &indices, count, base);
    return e.bytes();
  };
  // The expected picture comes from a buffer that really holds a zero vertex at index 3. Reads
  // outside the three-vertex buffer have to give the same bytes over the whole target.
  std::vector<Vertex> four = three;
  four.push_back({0, 0, 0});
  const auto reference = drawn(four, {0, 1, 3}, 3, 0);
  EXPECT_NE(reference, drawn(four, {0, 1, 2}, 3, 0));  // the zero vertex shows
  EXPECT_EQ(drawn(three, {0, 1, 1000}, 3, 0), reference);
  // The largest index, times the stride of 12, no longer fits 32 bits, so a bounds check made on
  // the wrapped offset would miss it. In a triangle list this index has no special meaning.
  EXPECT_EQ(drawn(three, {0, 1, 0xFFFFFFFFu}, 3, 0), reference);
  // With base -1 the indices 1, 2, 0 become 0, 1 and -1. The last reads as zeros, which gives the
  // same triangle as 3, 0, 1 in the larger buffer, with its corners in rotated order.
  EXPECT_EQ(drawn(three, {1, 2, 0}, 3, -1), drawn(four, {3, 0, 1}, 3, 0));  // base -1 reaches below the buffer
  // Indices read past the index buffer are 0: a triangle of vertex 0 alone.
  EXPECT_EQ(drawn(three, {0, 1, 2}, 6, 0), drawn(three, {0, 1, 2}, 3, 0));
}

TEST(D3d11Executor, AnNv12TextureIsReadAsTwoPlanesThroughItsR8AndR8G8Views) {
  Executor e(dx::DXGI_FORMAT_R8G8B8A8_UNORM, 1, 3);
  e.set_blend({0, {}, {}, {}, {}, {}, {}, 0xF});
  // Luma byte x + 16 y; chroma texel (i, j) of the half-size plane below it:
  // U = 16 j + i, V = 255 - U.
  std::vector<std::uint8_t> nv12(kSize * kSize * 3 / 2);
  // The 256 luma bytes are all different, so a read from any wrong texel shows.
  for (dx::UINT i = 0; i < kSize * kSize; ++i) nv12[i] = static_cast<std::uint8_t>(i);
  for (dx::UINT j = 0; j < kSize / 2; ++j)
    for (dx::UINT i = 0; i < kSize / 2; ++i) {
      // The chroma plane follows the 256 luma bytes with the same row pitch of 16, two bytes a
      // texel: (3, 2) is at 256 + 32 + 6 = 294 and holds 35 and 220. U is at most 119 and V at
      // least 136, so swapped channels cannot pass.
      std::uint8_t* uv = &nv12[kSize * kSize + j * kSize + 2 * i];
      uv[0] = static_cast<std::uint8_t>(16 * j + i);
      uv[1] = static_cast<std::uint8_t>(255 - uv[0]);
    }
  const dx::D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, dx::DXGI_FORMAT_NV12, {1, 0}, dx::D3D11_USAGE_DEFAULT,
                                      dx::D3D11_BIND_SHADER_RESOURCE, 0, 0};
  const dx::D3D11_SUBRESOURCE_DATA data{nv12.data(), kSize, 0};
  ComPtr<dx::ID3D11Texture2D> texture;
  ASSERT_GE(e.d.device->CreateTexture2D(&desc, &data, texture.put()), 0);
  ComPtr<dx::ID3D11ShaderResourceView> luma, chroma;
  // The view's format selects the plane: R8 shows the luma at full size, R8G8 the chroma at half
  // size, both from the same texture.
  for (auto [format, out] : {std::pair{dx::DXGI_FORMAT_R8_UNORM, &luma}, std::pair{dx::DXGI_FORMAT_R8G8_UNORM, &chroma}}) {
    dx::D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = format;
    v.ViewDimension = dx::D3D11_SRV_DIMENSION_TEXTURE2D;
    v.Texture2D.MipLevels = 1;
    ASSERT_GE(e.d.device->CreateShaderResourceView(texture.get(), &v, out->put()), 0);
  }
  dx::ID3D11ShaderResourceView* views[2] = {luma.get(), chroma.get()};
  e.d.context->PSSetShaderResources(0, 2, views);
  dx::D3D11_SAMPLER_DESC sd{};
  // Point filtering returns one texel unmixed, which is why the bytes can be compared exactly.
  sd.Filter = dx::D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = dx::D3D11_TEXTURE_ADDRESS_CLAMP;
  ComPtr<dx::ID3D11SamplerState> point;
  ASSERT_GE(e.d.device->CreateSamplerState(&sd, point.put()), 0);
  dx::ID3D11SamplerState* samplers[1] = {point.get()};
  e.d.context->PSSetSamplers(0, 1, samplers);
  // With legs of 32 pixels one triangle covers the whole 16 x 16 target, so no shared edge is
  // involved.
  e.draw({{0, 0, 0}, {32, 0, 0}, {0, 32, 0}});
  const auto out = e.bytes();
  for (dx::UINT y = 0; y < kSize; ++y)
    for (dx::UINT x = 0; x < kSize; ++x) {
      const std::uint8_t* p = &out[4 * (y * kSize + x)];
      // Pixel (5, 3) reads luma 5 + 48 = 53 and chroma texel (2, 1), so U is 18 and V is 237.
      EXPECT_EQ(p[0], x + kSize * y);
      EXPECT_EQ(p[1], 16 * (y / 2) + x / 2);
      EXPECT_EQ(p[2], 255 - (16 * (y / 2) + x / 2));
    }
}

TEST(D3d11Executor, WithExecutionOffOrWithoutProgramsDrawsAreRecordedOnly) {
  for (const bool programs : {true, false}) {
    SCOPED_TRACE(programs ? "execution off" : "no programs");
    Executor e;
    // Both changes come after Executor is built, since its constructor turns execution on and
    // registers the programs.
    if (programs) {
      auto c = standin::config();
      c.execute = false;
      standin::configure(c);
    } else {
      standin::register_programs({});
    }
    e.clear({0, 0, 0, 0});
    e.draw({{0, 0, 0xFFFFFFFFu}, {16, 0, 0xFFFFFFFFu}, {0, 16, 0xFFFFFFFFu}});
    EXPECT_EQ(e.bytes(), std::vector<std::uint8_t>(kSize * kSize * 4, 0));
    // The draw is still recorded exactly once. The second round also finds one call and not two,
    // so its session does not carry over the record of the first.
    EXPECT_EQ(standin::calls_of("Draw").size(), 1u);
  }
}

TEST(D3d11Executor, SamplingAtInfiniteOrHugeCoordinatesReadsTheEdgeTexels) {
  // A 2 x 2 texture: red, green on top, blue, white below.
  const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  standin::Bindings b;
  // The binding is filled in by hand, without a device: 2 x 2 texels with rows of 8 bytes.
  b.views[0] = {standin::BoundView::kTexture, texels, sizeof texels, dx::DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 8};
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float u, v;
    standin::Float4 want;
  } cases[] = {
      {-inf, -inf, {1, 0, 0, 1}}, {inf, -inf, {0, 1, 0, 1}}, {-1e30f, 1e30f, {0, 0, 1, 1}},
      {3e38f, inf, {1, 1, 1, 1}}, {std::numeric_limits<float>::quiet_NaN(), -inf, {1, 0, 0, 1}},
  };
  for (const auto filter : {dx::D3D11_FILTER_MIN_MAG_MIP_LINEAR, dx::D3D11_FILTER_MIN_MAG_MIP_POINT}) {
    b.sampler.filter = filter;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.u << ", " << c.v << " filter " << filter);
      // Compared exactly under the linear filter too: its weights must not turn into NaN, which
      // subtracting infinity from infinity would give.
      EXPECT_EQ(b.sample_level(0, c.u, c.v), c.want);
    }
  }
}

}  // namespace d3d11_standin_test
