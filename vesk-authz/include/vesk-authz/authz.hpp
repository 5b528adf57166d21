#pragma once
// Access rules: authz.toml compiled into AuthzRules, which answer one
// question: the access level of a user on a repository path.
//
// The document:
//   [groups]            group name -> array of members (user names, or "@"
//                       and another group's name)
//   [paths."/assets"]   principal -> level, for the path and all below it
//   [patterns."**/*.psd"] principal -> level, for every path the glob matches
// A principal is a user name (matched byte for byte), "@group", or "*" for
// everyone; a level is one of "-", "r", "rls", "rwl", "rwla". Tables are
// read in ascending byte order of their keys, which decides which pattern
// wins and which error is reported first.
//
// Loading either yields complete rules or one error; nothing partial ever
// decides an access. The client does not enforce these rules (the server
// does); they serve the offline simulation of the access-rules page.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/glob.hpp"

namespace vesk_authz {

using vesk_core::CoreResult;

// Group nesting deeper than this is refused while expanding.
inline constexpr std::size_t kMaxGroupDepth = 32;

class AccessLevel {
 public:
  constexpr AccessLevel() = default;
  // 0 "-", 1 "r", 2 "rls", 3 "rwl", 4 "rwla"; any other value grants
  // nothing and counts as 0.
  constexpr explicit AccessLevel(std::uint8_t value) : value_(value > 4 ? 0 : value) {}

  static constexpr AccessLevel none() { return AccessLevel(0); }
  static constexpr AccessLevel read() { return AccessLevel(1); }
  static constexpr AccessLevel read_lock_shelve() { return AccessLevel(2); }
  static constexpr AccessLevel read_write_lock() { return AccessLevel(3); }
  static constexpr AccessLevel admin() { return AccessLevel(4); }

  // The level text, trimmed, compared exactly (case included).
  static CoreResult<AccessLevel> parse(std::string_view text);
  std::string_view as_str() const;

  constexpr std::uint8_t value() const { return value_; }
  constexpr bool can_read() const { return value_ >= 1; }
  constexpr bool can_lock() const { return value_ >= 2; }
  // "rwl" may shelve although its text has no "s".
  constexpr bool can_shelve() const { return value_ >= 2; }
  constexpr bool can_write() const { return value_ >= 3; }
  constexpr bool is_admin() const { return value_ >= 4; }

  friend constexpr bool operator==(AccessLevel, AccessLevel) = default;
  friend constexpr auto operator<=>(AccessLevel, AccessLevel) = default;

 private:
  std::uint8_t value_ = 0;
};

// One principal of a section (trimmed; "@group" keeps its "@") and its level.
struct AccessEntry {
  std::string principal;
  AccessLevel level;
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

// Entries keep the ascending order of the raw principal keys.
struct PathRule {
  std::vector<AccessEntry> entries;
};

struct PatternRule {
  std::string pattern;  // normalized
  std::vector<AccessEntry> entries;
};

// Group name (trimmed) -> user names, nested groups already expanded.
using ExpandedGroups = std::unordered_map<std::string, std::unordered_set<std::string>>;

struct AuthzRules {
  ExpandedGroups expanded_groups;
  // Repository path in normal form -> its rule.
  std::map<std::string, PathRule> path_rules;
  // In ascending order of the raw [patterns] keys.
  std::vector<PatternRule> pattern_rules;
  // The patterns of `pattern_rules`, at the same positions.
  vesk_core::glob::GlobSet pattern_matcher;

  // The effective level of `user` on `path`. Fails only when `path` has no
  // repository-path normal form.
  CoreResult<AccessLevel> access_for(std::string_view user, std::string_view path) const;
};

// Reads and checks the whole document; the first fault ends the load.
CoreResult<AuthzRules> load_authz(std::string_view text);

// load_authz of a file's content. A file that cannot be read is an error,
// so a caller never works with rules it did not get.
CoreResult<AuthzRules> load_authz_file(const std::filesystem::path& path);

// The decision of one section's entries for `user`: the user's own last
// entry, else the highest level among the user's groups, else the last "*"
// entry; none when no entry concerns the user.
std::optional<AccessLevel> evaluate_entries(const std::vector<AccessEntry>& entries,
                                            const ExpandedGroups& groups, std::string_view user);

}  // namespace vesk_authz
