#pragma once
// Draws the renderer's full-screen triangle into a texture on the executing
// stand-in, shaded by a test's own pixel function, for tests that need a
// value in every pixel that no renderer program writes.

#include <gtest/gtest.h>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "shader_blobs.hpp"

namespace welmo_hal_test {

// `target` (width x height, bound as a render target) gets `pixel` in
// every pixel, without blending; the renderer's programs are registered
// again afterwards.
inline void draw_fullscreen(oslayer::d3d11::ID3D11Texture2D* target, oslayer::d3d11::UINT width,
                            oslayer::d3d11::UINT height, oslayer::d3d11::standin::PixelFunction pixel) {
  namespace dx = oslayer::d3d11;
  using oslayer::com::ComPtr;
  using welmo_hal::d3d11::ShaderProgram;
  // The pixel function stands in for a program the draw does not otherwise use.
  auto table = welmo_hal::d3d11::shader_programs();
  table[static_cast<std::size_t>(ShaderProgram::KawaseUpPs)].pixel = pixel;
  dx::standin::register_programs(table);
  {
    ComPtr<dx::ID3D11Device> device;
    target->GetDevice(device.put());
    ComPtr<dx::ID3D11DeviceContext> context;
    device->GetImmediateContext(context.put());
    ComPtr<dx::ID3D11RenderTargetView> view;
    ComPtr<dx::ID3D11VertexShader> vs;
    ComPtr<dx::ID3D11PixelShader> ps;
    ComPtr<dx::ID3D11RasterizerState> raster;
    const auto vcode = welmo_hal::d3d11::shader_bytecode(ShaderProgram::FullscreenVs);
    const auto pcode = welmo_hal::d3d11::shader_bytecode(ShaderProgram::KawaseUpPs);
    dx::D3D11_RASTERIZER_DESC rd{};
    rd.FillMode = dx::D3D11_FILL_SOLID;
    rd.CullMode = dx::D3D11_CULL_NONE;
    EXPECT_GE(device->CreateRenderTargetView(target, nullptr, view.put()), 0);
    EXPECT_GE(device->CreateVertexShader(vcode.data(), vcode.size(), nullptr, vs.put()), 0);
    EXPECT_GE(device->CreatePixelShader(pcode.data(), pcode.size(), nullptr, ps.put()), 0);
    EXPECT_GE(device->CreateRasterizerState(&rd, raster.put()), 0);
    dx::ID3D11RenderTargetView* views[1] = {view.get()};
    context->OMSetRenderTargets(1, views, nullptr);
    const dx::D3D11_VIEWPORT vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    context->RSSetViewports(1, &vp);
    context->RSSetState(raster.get());
    context->IASetPrimitiveTopology(dx::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(ps.get(), nullptr, 0);
    context->Draw(3, 0);
    context->ClearState();
  }
  welmo_hal::d3d11::register_shader_programs();
}

}  // namespace welmo_hal_test
