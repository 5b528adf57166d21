/*
 * Case-folds UTF-8 text one code point at a time. ASCII is lowered directly; anything else is
 * decoded, looked up by binary search in the sorted fold table and encoded again. Malformed input
 * yields nullopt, not a partial result.
 */
#include "vesk-core/case_fold.hpp"

#include <algorithm>

#include "case_fold_table.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_core::case_fold {

std::optional<std::string> fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      const char c = static_cast<char>(*p++);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    std::size_t len = 0;
    const std::int32_t cp = oslayer::utf8::decode(p, end, &len);
    if (len == 0) return std::nullopt;
    p += len;
    const auto* first = case_fold_table::fold;
    const auto* last = first + case_fold_table::fold_count;
    const auto* hit = std::lower_bound(first, last, static_cast<std::uint32_t>(cp),
                                       [](const case_fold_table::Fold& f, std::uint32_t c) { return f.from < c; });
    if (hit != last && hit->from == static_cast<std::uint32_t>(cp)) {
      // One code point can become up to three: U+0390 grows from two bytes to six, so out may
      // outgrow its reservation.
      for (std::uint8_t i = 0; i < hit->count; ++i) oslayer::utf8::append(out, static_cast<char32_t>(hit->to[i]));
    } else {
      oslayer::utf8::append(out, static_cast<char32_t>(cp));
    }
  }
  return out;
}

}  // namespace vesk_core::case_fold
