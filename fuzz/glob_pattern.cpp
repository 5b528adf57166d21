// Glob translation never misbehaves on any pattern. Input: pattern, a line
// feed, candidate. Checked: a pattern compiles or is refused with a message;
// a set of one pattern answers like the pattern; the access-rule dialect
// ignores the case of ASCII letters in the candidate; a pattern free of glob
// syntax matches exactly its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/utf8.hpp"
#include "vesk-authz/glob.hpp"
#include "vesk-core/glob.hpp"

namespace {

using vesk_core::glob::Glob;
using vesk_core::glob::GlobOptions;
using vesk_core::glob::GlobSet;

std::string swap_ascii_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  return out;
}

void check(std::string_view pattern, std::string_view candidate, const GlobOptions& options) {
  const auto glob = Glob::compile(pattern, options);
  GlobSet::Builder builder(options);
  const auto added = builder.add(pattern);
  if (glob.has_value() != added.has_value()) std::abort();
  if (!glob) {
    if (glob.error().message().empty()) std::abort();
    return;
  }
  const auto set = std::move(builder).build();
  if (!set) return;  // a set over the memory budget is refused, never wrong
  const bool hit = glob->matches(candidate);
  if (hit != !set->matches(candidate).empty()) std::abort();
  if (options.ascii_case_insensitive && glob->matches(swap_ascii_case(candidate)) != hit) std::abort();
  if (pattern.find_first_of(std::string_view("*?[]{},", 7)) == std::string_view::npos &&
      oslayer::utf8::is_valid(pattern)) {
    if (!glob->matches(pattern)) std::abort();
    if (!options.ascii_case_insensitive && candidate != pattern && hit) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view pattern = input.substr(0, nl);
  const std::string_view candidate = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  check(pattern, candidate, vesk_core::glob::kPropertyGlobOptions);
  check(pattern, candidate, vesk_authz::glob::kAuthzGlobOptions);
  const std::string normal = vesk_authz::glob::normalize_authz_pattern(pattern);
  if (!normal.empty() && normal.front() == '/') std::abort();
  if (normal.find('\\') != std::string::npos) std::abort();
  return 0;
}
