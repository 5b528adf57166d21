#include "vesk-core/codec/utf8.hpp"

namespace vesk_core::codec::utf8 {

namespace {

// Returns the sequence length, 0 for an invalid sequence (with bad_len set to
// the bytes that form the maximal invalid prefix), or -1 when the input ends
// inside an otherwise valid prefix.
int classify(const unsigned char* p, const unsigned char* end, std::uint8_t& bad_len) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  for (int i = 1; i <= need; ++i) {
    if (p + i >= end) return -1;
    const unsigned char c = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      bad_len = static_cast<std::uint8_t>(i);
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

Check validate(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  const auto* start = p;
  while (p < end) {
    // ASCII fast path, 8 bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      __builtin_memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    std::uint8_t bad = 0;
    const int n = classify(p, end, bad);
    if (n > 0) {
      p += n;
      continue;
    }
    Check c;
    c.ok = false;
    c.valid_up_to = static_cast<std::size_t>(p - start);
    if (n == 0) c.error_len = bad;
    return c;
  }
  Check c;
  c.valid_up_to = bytes.size();
  return c;
}

std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  if (p >= end) return 0;
  std::uint8_t bad = 0;
  const int n = classify(p, end, bad);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Check check = validate(bytes);
    out.append(bytes.substr(0, check.valid_up_to));
    if (check.ok) break;
    out.append("\xEF\xBF\xBD");
    if (!check.error_len) break;  // cut off inside a sequence: one replacement for the tail
    bytes.remove_prefix(check.valid_up_to + *check.error_len);
  }
  return out;
}

}  // namespace vesk_core::codec::utf8
