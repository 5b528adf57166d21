/*
 * Brings pattern keys to normal form and compiles them with the shared authz options.
 */
#include "vesk-authz/glob.hpp"

#include <algorithm>

#include "oslayer/text.hpp"

namespace vesk_authz::glob {

std::string normalize_authz_pattern(std::string_view key) {
  std::string out(oslayer::text::trim_unicode_space(key));
  std::replace(out.begin(), out.end(), '\\', '/');
  // A key of slashes alone gives npos; capped to the size, it empties the string.
  out.erase(0, std::min(out.find_first_not_of('/'), out.size()));
  return out;
}

vesk_core::CoreResult<vesk_core::glob::Glob> compile_authz_glob(std::string_view pattern) {
  return vesk_core::glob::Glob::compile(pattern, kAuthzGlobOptions);
}

}  // namespace vesk_authz::glob
