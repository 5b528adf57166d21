/*
 * Turns version texts into a Version and ranks two of them by SemVer precedence. Parsing is
 * lenient: outer space, leading "v" letters and build metadata are dropped, and a missing minor or
 * patch keeps the default of Version. Every comparison parses both texts first, then goes from
 * major to minor to patch and looks at the pre-release parts last. A text that does not parse
 * makes the comparison empty instead of ranking it low.
 */
#include "vesk-core/version.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"

namespace vesk_core::version {
namespace {

// Decimal digits with an optional "+" sign, fitting 64 bits unsigned.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Only one sign is taken off, so "++1" still holds a "+" and fails the digit test below.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value past 64 bits, such as 18446744073709551616, sets ec and is refused instead of
  // wrapping.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Never returns an empty list: "" gives one empty piece, and "1." gives "1" and "". Callers may
// therefore read piece 0 unchecked, and empty pieces are left for parse_number to refuse. The
// views point into s and live no longer than its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = s.find('.', pos);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, dot - pos));
    pos = dot + 1;
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = parse_number(a);
  const auto nb = parse_number(b);
  if (na && nb) return *na <=> *nb;
  // A number ranks below a word, so "1" comes before "alpha". Two numbers were already compared by
  // value above, which puts "2" before "11" where a text comparison would not.
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // A release ranks above its own pre-releases.
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto ia = split_dots(a);
  const auto ib = split_dots(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    if (const auto c = compare_identifiers(ia[i], ib[i]); c != 0) return c;
  }
  // With equal leading identifiers the longer list wins: "alpha" is below "alpha.1".
  return ia.size() <=> ib.size();
}

}  // namespace

CoreResult<Version> parse_version(std::string_view text) {
  std::string_view s = oslayer::text::trim_unicode_space(text);
  while (s.starts_with('v') || s.starts_with('V')) s.remove_prefix(1);
  // Build metadata is ignored. A "+" in the first place is the sign of the
  // major number ("+1.2.3"), not an empty core followed by metadata.
  if (const std::size_t plus = s.find('+', 1); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  std::string_view core = s;
  // The metadata must be gone by now: in "1.2.3+b-7" the dash belongs to the metadata and would
  // otherwise start a pre-release. Only the first dash splits, so "1.0.0-rc-1" keeps "rc-1" whole.
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    v.pre_release.assign(s.substr(dash + 1));
  }
  const auto pieces = split_dots(core);
  const auto major = parse_number(pieces[0]);
  if (!major) return fail(error::CoreError::invalid_argument(fmt::format("Invalid SemVer '{}'", text)));
  v.major = *major;
  if (pieces.size() > 1) {
    const auto minor = parse_number(pieces[1]);
    if (!minor) return fail(error::CoreError::invalid_argument(fmt::format("Invalid SemVer minor in '{}'", text)));
    v.minor = *minor;
  }
  if (pieces.size() > 2) {
    const auto patch = parse_number(pieces[2]);
    if (!patch) return fail(error::CoreError::invalid_argument(fmt::format("Invalid SemVer patch in '{}'", text)));
    v.patch = *patch;
  }
  if (pieces.size() > 3) {
    return fail(error::CoreError::invalid_argument(fmt::format("Invalid SemVer '{}' (too many segments)", text)));
  }
  return v;
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (const auto c = va->major <=> vb->major; c != 0) return c;
  if (const auto c = va->minor <=> vb->minor; c != 0) return c;
  if (const auto c = va->patch <=> vb->patch; c != 0) return c;
  return compare_pre_release(va->pre_release, vb->pre_release);
}

bool is_newer_version(std::string_view current, std::string_view candidate) {
  // The candidate goes first, so "greater" means newer. If either text fails to parse, the answer
  // is false.
  const auto c = compare_versions(candidate, current);
  return c && *c == std::strong_ordering::greater;
}

}  // namespace vesk_core::version
