#pragma once
// Readers for the files of the Unicode character database (the unicode-data
// package) that the unicode module's tests use as their oracle.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/utf8.hpp"
#include "vesk-testing/files.hpp"

namespace unicode_test {

inline constexpr char32_t kCodePointCount = 0x110000;

inline std::string data_file(std::string_view relative) {
  return vesk_testing::read_file(std::string(VESK_UNICODE_DATA_DIR) + "/" + std::string(relative));
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

inline std::vector<std::string_view> lines(std::string_view text) { return split(text, '\n'); }

inline char32_t hex(std::string_view s) { return static_cast<char32_t>(std::stoul(std::string(s), nullptr, 16)); }

// Calls f(lo, hi, value) for every "XXXX..YYYY ; value # ..." line of a
// property file; with_missing adds its "# @missing: range; value" defaults
// first, in file order.
inline void for_each_range(std::string_view text, bool with_missing,
                           const std::function<void(char32_t, char32_t, std::string_view)>& f) {
  const auto apply = [&](std::string_view body) {
    const auto fields = split(body, ';');
    if (fields.size() < 2 || fields[0].empty()) return;
    const std::size_t dots = fields[0].find("..");
    const char32_t lo = hex(fields[0].substr(0, dots));
    const char32_t hi = dots == std::string_view::npos ? lo : hex(fields[0].substr(dots + 2));
    f(lo, hi, fields[1]);
  };
  if (with_missing) {
    for (std::string_view line : lines(text)) {
      constexpr std::string_view kMissing = "# @missing:";
      if (line.starts_with(kMissing)) apply(trim(line.substr(kMissing.size())));
    }
  }
  for (std::string_view line : lines(text)) {
    line = trim(line.substr(0, line.find('#')));
    if (!line.empty()) apply(line);
  }
}

// One flag per code point: whether the property file gives it one of `values`.
inline std::vector<bool> property_set(std::string_view file, std::vector<std::string_view> values) {
  std::vector<bool> set(kCodePointCount, false);
  for_each_range(data_file(file), false, [&](char32_t lo, char32_t hi, std::string_view value) {
    for (std::string_view v : values) {
      if (v == value) {
        for (char32_t c = lo; c <= hi; ++c) set[c] = true;
      }
    }
  });
  return set;
}

inline std::string to_utf8(const std::vector<char32_t>& cps) {
  std::string out;
  for (const char32_t c : cps) oslayer::utf8::append(out, c);
  return out;
}

}  // namespace unicode_test
