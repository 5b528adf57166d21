#pragma once
// The window layer's libraries in the module table.

#include <vector>

#include "modules_builtin.hpp"

namespace oslayer::win32 {
std::vector<modules::detail::BuiltinProvider> builtin_modules();
}  // namespace oslayer::win32
