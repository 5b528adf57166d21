#pragma once
// The recording device's trace, read by the backend tests.

#include <string_view>
#include <vector>

#include "oslayer/d3d11/standin.hpp"

namespace welmo_hal_test {

// The recorded calls of `method`, in order.
inline std::vector<oslayer::d3d11::standin::Call> calls(std::string_view method) {
  std::vector<oslayer::d3d11::standin::Call> out;
  for (const auto& c : oslayer::d3d11::standin::trace())
    if (c.method == method) out.push_back(c);
  return out;
}

}  // namespace welmo_hal_test
