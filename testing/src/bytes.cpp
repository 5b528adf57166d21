/*
 * Builds byte buffers for tests from hex text and by joining other buffers.
 */
#include "vesk-testing/bytes.hpp"

#include <stdexcept>
#include <string>

namespace vesk_testing {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("bad hex digit in test literal");
}

}  // namespace

// Spaces may stand only between whole bytes: "0a ff" gives 10 and 255, while "a b" throws because
// the space is taken as the second digit.
Buffer hex(std::string_view text) {
  Buffer out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) throw std::invalid_argument("odd hex literal in test");
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    i += 2;
  }
  return out;
}

// Parts are joined in the order given; empty ones add nothing.
Buffer cat(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const Buffer& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vesk_testing
