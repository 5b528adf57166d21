/*
 * Doubles each character PowerShell reads as a single quote, ASCII or typographic, so the text can
 * stand inside a single-quoted literal; the enclosing quotes are not added here.
 */
#include "vesk-client/shell/powershell.hpp"

namespace vesk_client::shell {

std::string quote_powershell_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B: E2 80 98..9B.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      out.append(text.substr(i, 3));
      out.append(text.substr(i, 3));
      // Skips two bytes of the sequence; the loop's own step passes the third.
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace vesk_client::shell
