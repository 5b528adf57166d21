#pragma once
// Small text primitives every layer shares: trimming of Unicode white space
// (the White_Space property) from both ends of a UTF-8 text, ASCII case
// folding and hexadecimal digits. Texts that users paste (ref names, slugs,
// invite links, version texts) and environment values are trimmed this way;
// bytes that are not valid UTF-8 are never white space and stay.
//
// Header-only so every layer can use it without a link edge.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oslayer::text {

constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the white-space character at the start of `s`, 0 when there is none.
inline std::size_t leading_space_len(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
  if (b0 == 0xC2 && s.size() >= 2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
    return is_unicode_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character at the end of `s`, 0 when there is none.
inline std::size_t trailing_space_len(std::string_view s) {
  const std::size_t n = s.size();
  if (n == 0) return 0;
  if (static_cast<unsigned char>(s[n - 1]) < 0x80) return leading_space_len(s.substr(n - 1));
  for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
    if (n >= len && leading_space_len(s.substr(n - len)) == len) return len;
  }
  return 0;
}

inline std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t k = leading_space_len(s)) s.remove_prefix(k);
  while (std::size_t k = trailing_space_len(s)) s.remove_suffix(k);
  return s;
}

// ASCII letters lowered; every other byte (UTF-8 included) unchanged.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when both texts have the same length and are equal after mapping
// ASCII "A".."Z" to "a".."z"; every other byte must match exactly.
constexpr bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Whether `text` holds `folded` (whose ASCII letters are already lower
// case) with ASCII letters compared without case; other bytes must match
// exactly. An empty `folded` is always found. Filter fields run it over
// every row of a listing on each keystroke, so candidates for the first
// byte are found with memchr in both of its cases.
inline bool contains_folded_ascii(std::string_view text, std::string_view folded) {
  if (folded.empty()) return true;
  if (folded.size() > text.size()) return false;
  const char lower = folded[0];
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - folded.size()) + 1;  // candidates stop here
  const auto next = [&](const char* from, char c) -> const char* {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(last - from));
    return hit ? static_cast<const char*>(hit) : last;
  };
  const char* at_lower = next(begin, lower);
  const char* at_upper = upper == lower ? last : next(begin, upper);
  while (at_lower != last || at_upper != last) {
    const bool take_lower = at_lower < at_upper;
    const char* at = take_lower ? at_lower : at_upper;
    std::size_t k = 1;
    while (k < folded.size() && ascii_lower(at[k]) == folded[k]) ++k;
    if (k == folded.size()) return true;
    if (take_lower) {
      at_lower = next(at + 1, lower);
    } else {
      at_upper = next(at + 1, upper);
    }
  }
  return false;
}

// Where `needle` first stands in `haystack` (npos when nowhere; an empty
// needle stands at 0). Filters and find bars run it over whole listings on
// each keystroke: candidates are the positions whose first and last bytes
// both match, tested sixteen at a time, so a common first letter does not
// stop the scan. Texts where such candidates keep failing (long runs of one
// letter) go on with memmem, which stays linear whatever the input.
inline std::size_t find_bytes(std::string_view haystack, std::string_view needle) noexcept {
  const std::size_t m = needle.size();
  if (m == 0) return 0;
  if (m > haystack.size()) return std::string_view::npos;
  const char* const s = haystack.data();
  if (m == 1) {
    const void* hit = std::memchr(s, needle[0], haystack.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string_view::npos;
  }
#if !defined(__SSE2__)
  const void* found = ::memmem(s, haystack.size(), needle.data(), m);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - s) : std::string_view::npos;
#else
  const std::size_t last = haystack.size() - m;  // the last place the needle can start
  std::size_t i = 0;
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i final_byte = _mm_set1_epi8(needle[m - 1]);
  std::size_t misses = 0;
  // Both loads of a step end inside the haystack: the sixteen starts i..i+15
  // are all at most `last`.
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final_byte))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit + 1, needle.data() + 1, m - 2) == 0) return i + bit;
      mask &= mask - 1;
      ++misses;
    }
    if (misses > 64 + i / 8) {
      const void* hit = ::memmem(s + i, haystack.size() - i, needle.data(), m);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string_view::npos;
    }
  }
  // Fewer than sixteen starts are left.
  for (; i <= last; ++i)
    if (s[i] == needle[0] && std::memcmp(s + i + 1, needle.data() + 1, m - 1) == 0) return i;
  return std::string_view::npos;
#endif
}

// Value of a hexadecimal digit (either case), -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace oslayer::text
