#pragma once
// The glob dialect of authz.toml [patterns] keys.
//
// A pattern matches the whole candidate, a repository path in normal form
// without its leading "/" (assets/art/hero.psd). "*" and "?" never cross
// "/"; ASCII letters match either case, every other character exactly.
// Hence *.psd matches only files at the top of the repository and **/*.psd
// matches them in any folder. The rest of the syntax is the shared one of
// vesk-core/glob.hpp.

#include <string>
#include <string_view>

#include "vesk-core/error.hpp"
#include "vesk-core/glob.hpp"

namespace vesk_authz::glob {

inline constexpr vesk_core::glob::GlobOptions kAuthzGlobOptions{
    .literal_separator = true,
    .ascii_case_insensitive = true,
};

// A [patterns] key in the form it is compiled and reported in: trimmed of
// Unicode white space, every backslash turned into "/", leading "/" removed.
// The result may be empty; the loader refuses that.
std::string normalize_authz_pattern(std::string_view key);

// Compiles one normalized pattern in the authz dialect.
vesk_core::CoreResult<vesk_core::glob::Glob> compile_authz_glob(std::string_view pattern);

}  // namespace vesk_authz::glob
