#include "oslayer/d3d11/standin.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/d3d11.hpp"

namespace d3d11_standin_test {

namespace dx = oslayer::d3d11;
namespace standin = oslayer::d3d11::standin;
using oslayer::com::ComPtr;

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
  const std::uint8_t shape[8] = {'W', 'L', 'M', 'O', 'S', 'H', 'D', 2};
  ComPtr<dx::ID3D11PixelShader> ps;
  ASSERT_GE(d.device->CreatePixelShader(shape, sizeof shape, nullptr, ps.put()), 0);
  EXPECT_NE(standin::calls_of("CreatePixelShader").back().find("CreatePixelShader(shape_ps, 8 B)"), std::string::npos);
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
  EXPECT_EQ(d.context->GetData(stamp.get(), &t, 8, dx::D3D11_ASYNC_GETDATA_DONOTFLUSH), oslayer::com::S_FALSE);
  d.context->Begin(disjoint.get());
  d.context->End(stamp.get());
  d.context->End(disjoint.get());
  EXPECT_EQ(d.context->GetData(stamp.get(), &t, 8, 0), oslayer::com::S_OK);
  EXPECT_GT(t, 0u);
  dx::D3D11_QUERY_DATA_TIMESTAMP_DISJOINT data{};
  EXPECT_EQ(d.context->GetData(disjoint.get(), &data, sizeof data, 0), oslayer::com::S_OK);
  EXPECT_EQ(data.Frequency, 1000000000u);
  EXPECT_EQ(data.Disjoint, 0);
  EXPECT_EQ(d.context->GetData(disjoint.get(), &data, 4, 0), oslayer::com::E_INVALIDARG);
}

TEST(D3d11Standin, SharedTexturesOpenByTheirHandleKindAndTheirMutexFollowsItsKey) {
  standin::Session s;
  {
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
    t.nt_handle = true;
    t.keyed_mutex = false;
    const std::uint64_t nt = standin::share_texture(t);
    const auto handle = [](std::uint64_t h) { return reinterpret_cast<dx::HANDLE>(static_cast<std::uintptr_t>(h)); };

    ComPtr<dx::ID3D11Texture2D> texture;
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
    constexpr auto kTimeout = static_cast<oslayer::com::HRESULT>(oslayer::kernel::WAIT_TIMEOUT);
    EXPECT_EQ(mutex->AcquireSync(1, 16), kTimeout);  // released last with key 0
    standin::set_keyed_mutex(plain, 1, true);
    EXPECT_EQ(mutex->AcquireSync(1, 16), kTimeout);  // the producer holds it
    standin::set_keyed_mutex(plain, 1, false);
    EXPECT_EQ(mutex->AcquireSync(1, 16), oslayer::com::S_OK);
    EXPECT_EQ(mutex->AcquireSync(1, 16), dx::DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(mutex->ReleaseSync(2), oslayer::com::S_OK);
    EXPECT_EQ(mutex->ReleaseSync(2), dx::DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(standin::keyed_mutex(plain)->key, 2u);

    auto cfg = standin::config();
    cfg.device1 = false;
    standin::configure(cfg);
    EXPECT_FALSE(d.device.as<dx::ID3D11Device1>());
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

}  // namespace d3d11_standin_test
