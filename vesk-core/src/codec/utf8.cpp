#include "vesk-core/codec/utf8.hpp"

#include "oslayer/utf8.hpp"

namespace vesk_core::codec::utf8 {

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const oslayer::utf8::Check check = oslayer::utf8::check(bytes);
    out.append(bytes.substr(0, check.valid_up_to));
    if (check.ok) break;
    out.append("\xEF\xBF\xBD");
    if (!check.error_len) break;  // cut off inside a sequence: one replacement for the tail
    bytes.remove_prefix(check.valid_up_to + *check.error_len);
  }
  return out;
}

}  // namespace vesk_core::codec::utf8
