// The providers the layer's own stand-ins register in the module table.
#include "modules_builtin.hpp"

#include "oslayer/d3d11/d3d11.hpp"
#include "oslayer/dwrite.hpp"
#include "oslayer/env.hpp"
#include "win32/builtin.hpp"

namespace oslayer::modules::detail {

std::vector<BuiltinProvider> builtin_providers() {
  std::vector<BuiltinProvider> out;
  // The Direct3D 11 stand-in executes draws in software, far slower than the
  // CPU rasteriser and without the general primitive program, so it is
  // opt-in: without it the renderer's creation fails and frames are drawn by
  // the CPU rasteriser.
  const auto standin = env::variable("WELMO_D3D11_STANDIN");
  out.push_back({"d3d11.dll", {{"D3D11CreateDevice", entry(&d3d11::D3D11CreateDevice)}}, !(standin && *standin == "1")});
  // DXGI's factory, for the outputs' HDR state (the stand-in has no outputs
  // unless configured, so HDR is off).
  out.push_back({"dxgi.dll", {{"CreateDXGIFactory1", entry(&d3d11::CreateDXGIFactory1)}}, false});
  // The system fonts, through fontconfig and the text library's font reader.
  out.push_back({"dwrite.dll", {{"DWriteCreateFactory", entry(&dwrite::DWriteCreateFactory)}}, false});
  // The window layer's libraries, linked into every program, so loaded from
  // the start; their run-time looked-up entry points live here.
  for (BuiltinProvider& p : win32::builtin_modules()) out.push_back(std::move(p));
  return out;
}

}  // namespace oslayer::modules::detail
