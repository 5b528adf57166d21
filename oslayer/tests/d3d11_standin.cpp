#include "oslayer/d3d11/standin.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/d3d11.hpp"

namespace {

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

}  // namespace
