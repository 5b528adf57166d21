// The expression evaluator never misbehaves on any text: it answers without
// crashing, and any value it gives is a finite float.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "welmo-widgets/basic/numeric_expr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = welmo_widgets::basic::numeric_expr::eval_numeric_expr(text);
  if (value && !std::isfinite(*value)) std::abort();
  return 0;
}
