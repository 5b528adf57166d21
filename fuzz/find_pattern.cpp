// The find expression dialect and the plain find: every pattern compiles, and
// on any text the match ranges ascend, never overlap, are non-empty and lie on
// char boundaries, in every mode. The first byte picks the options and where
// the pattern ends; the rest is pattern, then text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "oslayer/utf8.hpp"
#include "welmo-widgets/text_find.hpp"

namespace {

namespace tf = welmo_widgets::text_find;

void check(std::string_view text, const std::vector<tf::MatchRange>& ranges) {
  std::size_t last_end = 0;
  for (const tf::MatchRange& r : ranges) {
    if (r.first >= r.second || r.first < last_end || r.second > text.size()) std::abort();
    if (oslayer::utf8::char_start(text, r.first) != r.first) std::abort();
    if (oslayer::utf8::char_start(text, r.second) != r.second) std::abort();
    last_end = r.second;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.empty() ? 0 : (flags >> 2) % (rest.size() + 1);
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view text = rest.substr(split);
  const bool match_case = (flags & 1) != 0;
  const bool whole_word = (flags & 2) != 0;

  const tf::FindPattern compiled = tf::regex_compile(pattern);
  if (compiled.alternatives.empty()) std::abort();
  std::vector<tf::MatchRange> out;
  tf::find_all_matches(text, compiled, match_case, whole_word, out);
  check(text, out);
  out.clear();
  tf::find_all_plain(text, pattern, match_case, whole_word, out);
  check(text, out);
  return 0;
}
