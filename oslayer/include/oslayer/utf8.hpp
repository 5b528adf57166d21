#pragma once
// UTF-8 validation and encoding, the one implementation every layer uses.
// Validation follows the Unicode standard's well-formed byte sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF), so a text accepted
// here is accepted by every reader of the project's files.
//
//   sequence_length(p, end)  length (1..4) of the valid sequence at p, 0 when
//                            it is invalid or cut off by end
//   check(bytes)             validity, the valid prefix and the bad
//                            sequence's length (none when cut off at the end)
//   is_valid(bytes)
//   decode(p, end, &len)     the code point at p (valid input only: -1 and
//                            len 0 otherwise)
//   next(s, pos)             the code point at pos, advancing pos past it;
//                            kInvalid and one byte for an invalid sequence
//   prev(s, pos)             the code point ending at pos, moving pos back to
//                            its start; the same characters next() steps over
//   char_start(s, pos)       the start of the character holding pos
//   encode(cp, buf)          bytes written (1..4), 0 for a surrogate or a
//                            value above U+10FFFF
//   append(out, cp)          encode onto a string; false when not encodable
//
// Header-only so every layer can use it without a link edge.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace oslayer::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool is_surrogate(char32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDFFF; }
constexpr bool is_scalar(char32_t cp) noexcept { return cp <= kMaxCodePoint && !is_surrogate(cp); }

// Length of the valid sequence starting at p (1 to 4), or 0 when it is invalid
// or the input ends inside it. p < end.
constexpr std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return avail >= 2 && cont(p[1]) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Length of the maximal ill-formed subpart at p (at least 1), the unit that
// one U+FFFD replaces in lossy decoding; 0 when the input ends inside an
// otherwise well-formed prefix.
constexpr std::size_t invalid_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b0 = p[0];
  const std::size_t avail = static_cast<std::size_t>(end - p);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < need; ++i) {
    if (i >= avail) return 0;
    const unsigned char b = p[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return i;
  }
  return i;  // well-formed (callers ask only after sequence_length said 0)
}

struct Check {
  bool ok = true;
  std::size_t valid_up_to = 0;            // bytes of the valid prefix
  std::optional<std::uint8_t> error_len;  // bytes of the bad sequence; none when the input ends inside it
};

inline Check check(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  const auto* start = p;
  while (p < end) {
    // Most texts are ASCII: skip it eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = sequence_length(p, end);
    if (n == 0) {
      Check c;
      c.ok = false;
      c.valid_up_to = static_cast<std::size_t>(p - start);
      const std::size_t bad = invalid_length(p, end);
      if (bad != 0) c.error_len = static_cast<std::uint8_t>(bad);
      return c;
    }
    p += n;
  }
  Check c;
  c.valid_up_to = bytes.size();
  return c;
}

inline bool is_valid(std::string_view bytes) noexcept { return check(bytes).ok; }

// The code point at p; -1 with len 0 when the sequence is invalid or cut off.
constexpr std::int32_t decode(const unsigned char* p, const unsigned char* end,
                              std::size_t* len) noexcept {
  const std::size_t n = sequence_length(p, end);
  if (len) *len = n;
  switch (n) {
    case 1: return p[0];
    case 2: return (std::int32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (std::int32_t(p[0] & 0x0F) << 12) | (std::int32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    case 4:
      return (std::int32_t(p[0] & 0x07) << 18) | (std::int32_t(p[1] & 0x3F) << 12) |
             (std::int32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    default: return -1;
  }
}

inline constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;

// Strict stepping decoder: the code point at pos (pos < s.size()), with pos
// moved past it. A byte that does not start a well-formed sequence yields
// kInvalid and advances by one byte, so a scan never stalls and never reads
// past the view.
inline std::uint32_t next(std::string_view s, std::size_t& pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  std::size_t len = 0;
  const std::int32_t cp = decode(p, end, &len);
  if (cp < 0) {
    ++pos;
    return kInvalid;
  }
  pos += len;
  return static_cast<std::uint32_t>(cp);
}

// The character boundaries of a text are the positions that next() reaches
// from 0: every position except those inside a well-formed sequence (such
// sequences never overlap, since they start with a byte that is not a
// continuation byte). The two functions below walk back over exactly those.

// The start of the character that holds pos (pos itself when it is a
// character boundary or past the end).
inline std::size_t char_start(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size()) return pos;
  const auto* base = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = base + s.size();
  for (std::size_t k = 1; k <= 3 && k <= pos; ++k) {
    const unsigned char b = base[pos - k];
    if ((b & 0xC0) == 0x80) continue;
    return sequence_length(base + pos - k, end) > k ? pos - k : pos;
  }
  return pos;
}

// Backward counterpart of next(): the code point that ends at pos (0 < pos <=
// s.size(), pos a character boundary), with pos moved to its start; kInvalid
// and one byte back for a byte that is not part of a well-formed sequence.
inline std::uint32_t prev(std::string_view s, std::size_t& pos) noexcept {
  const auto* base = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = base + s.size();
  for (std::size_t k = 1; k <= 4 && k <= pos; ++k) {
    const unsigned char b = base[pos - k];
    if ((b & 0xC0) == 0x80) continue;
    std::size_t len = 0;
    const std::int32_t cp = decode(base + pos - k, end, &len);
    if (cp >= 0 && len == k) {
      pos -= k;
      return static_cast<std::uint32_t>(cp);
    }
    break;
  }
  --pos;
  return kInvalid;
}

// Writes cp's UTF-8 form into buf; returns the bytes written (1..4), or 0 when
// cp is a surrogate or above U+10FFFF.
constexpr std::size_t encode(char32_t cp, char* buf) noexcept {
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (is_surrogate(cp)) return 0;
  if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > kMaxCodePoint) return 0;
  buf[0] = static_cast<char>(0xF0 | (cp >> 18));
  buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline bool append(std::string& out, char32_t cp) {
  char buf[4];
  const std::size_t n = encode(cp, buf);
  out.append(buf, n);
  return n != 0;
}

}  // namespace oslayer::utf8
