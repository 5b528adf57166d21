#pragma once
// The providers this layer's own stand-ins contribute to the module table,
// registered when the table is first used.

#include <string>
#include <vector>

#include "oslayer/modules.hpp"

namespace oslayer::modules::detail {

struct BuiltinProvider {
  std::string name;
  EntryPoints entry_points;
  bool absent = false;
  // Linked into every program: loaded from the start (one count that no
  // FreeLibrary takes back), so GetModuleHandleW finds it.
  bool linked = false;
};

std::vector<BuiltinProvider> builtin_providers();

}  // namespace oslayer::modules::detail
