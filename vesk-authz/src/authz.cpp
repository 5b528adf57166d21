/*
 * Turns the text of authz.toml into checked rules and answers which level a user holds on a path.
 * Loading runs in fixed stages: TOML types, group names, group expansion, path sections, pattern
 * sections. The first failure ends it with an error and no rules. Groups are expanded before the
 * sections because an entry that names a group is checked against them. A query applies the path
 * rules from the root down, then lets matching patterns replace that result; if no rule speaks for
 * the user, the answer is no access.
 */
#include "vesk-authz/authz.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "vesk-authz/glob.hpp"
#include "vesk-authz/toml.hpp"
#include "vesk-core/path.hpp"

namespace vesk_authz {

using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

CoreError invalid(std::string message) { return CoreError::invalid_argument(std::move(message)); }

// The document as read, before any check beyond TOML's own types. std::map
// keeps keys in ascending byte order, the order every table is processed in.
struct RawAuthzFile {
  std::map<std::string, std::vector<std::string>> groups;
  std::map<std::string, std::map<std::string, std::string>> paths;
  std::map<std::string, std::map<std::string, std::string>> patterns;
};

CoreError toml_error(std::string_view message) { return invalid(fmt::format("Invalid authz.toml: {}", message)); }

// A missing table gives an empty map, so [paths] and [patterns] are both optional; a value of
// another type is an error.
CoreResult<std::map<std::string, std::map<std::string, std::string>>> read_sections(const toml::table& root,
                                                                                    std::string_view name) {
  std::map<std::string, std::map<std::string, std::string>> out;
  const toml::node* node = root.get(name);
  if (node == nullptr) return out;
  const toml::table* sections = node->as_table();
  if (sections == nullptr) return fail(toml_error(fmt::format("'{}' must be a table", name)));
  for (const auto& [key, value] : *sections) {
    const toml::table* section = value.as_table();
    if (section == nullptr) {
      return fail(toml_error(fmt::format("{}.\"{}\" must be a table of principal = level", name, key.str())));
    }
    // Creates the section even when it has no entries, so an empty section still goes through the
    // key checks of load_authz.
    auto& entries = out[std::string(key.str())];
    for (const auto& [principal, level] : *section) {
      const auto* text = level.as_string();
      if (text == nullptr) {
        return fail(toml_error(
            fmt::format("{}.\"{}\".\"{}\" must be a level string", name, key.str(), principal.str())));
      }
      entries.emplace(std::string(principal.str()), text->get());
    }
  }
  return out;
}

CoreResult<RawAuthzFile> read_raw(std::string_view text) {
  // Clears a mark left by earlier work on this thread, so the check below speaks for this parse
  // alone.
  static_cast<void>(toml_guard::take_assert_fired());
  toml::parse_result parsed = toml::parse(text);
  // The mark is taken first, which resets it even when the parse failed. Only a parse that reports
  // success despite the mark is refused here; a reported failure goes on to the branch that gives
  // line and column.
  if (toml_guard::take_assert_fired() && parsed) {
    return fail(toml_error("the TOML reader stopped at a malformed construct"));
  }
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return fail(toml_error(fmt::format("{} (line {}, column {})", error.description(),
                                       error.source().begin.line, error.source().begin.column)));
  }
  const toml::table& root = parsed.table();
  RawAuthzFile raw;
  if (const toml::node* node = root.get("groups")) {
    const toml::table* groups = node->as_table();
    if (groups == nullptr) return fail(toml_error("'groups' must be a table"));
    for (const auto& [key, value] : *groups) {
      const toml::array* members = value.as_array();
      // Made before the members are read, so a group with an empty list still counts as defined.
      auto& out = raw.groups[std::string(key.str())];
      if (members != nullptr) {
        for (const toml::node& member : *members) {
          const auto* text = member.as_string();
          if (text == nullptr) {
            // A null list is the shared sign of a wrong type, so a non-array and a non-string
            // member end in the same error below.
            members = nullptr;
            break;
          }
          out.push_back(text->get());
        }
      }
      if (members == nullptr) {
        return fail(toml_error(fmt::format("groups.\"{}\" must be an array of strings", key.str())));
      }
    }
  }
  raw.paths = VESK_TRY(read_sections(root, "paths"));
  raw.patterns = VESK_TRY(read_sections(root, "patterns"));
  return raw;
}

using GroupMembers = std::map<std::string, const std::vector<std::string>*>;

// Expands groups depth first into flat sets of users. Finished sets go to expanded_, while
// visiting_ holds the chain being expanded; both referenced maps must outlive the expander.
class GroupExpander {
 public:
  GroupExpander(const GroupMembers& members, ExpandedGroups& expanded) : members_(members), expanded_(expanded) {}

  CoreResult<const std::unordered_set<std::string>*> expand(const std::string& name, std::size_t depth) {
    // A group expanded earlier is reused at any depth.
    if (auto it = expanded_.find(name); it != expanded_.end()) return &it->second;
    // The outermost group has depth 0, so with a limit of 32 a chain may use depths 0 to 31, and a
    // 33rd group is refused.
    if (depth >= kMaxGroupDepth) {
      return fail(invalid(fmt::format("Group nesting depth exceeds {} at '@{}'", kMaxGroupDepth, name)));
    }
    // A name already present is an ancestor in the current chain. With a = ["@b"] and b = ["@a"],
    // expanding a visits a, b and then a again, so the error names a.
    if (!visiting_.insert(name).second) {
      return fail(invalid(fmt::format("Cyclic group membership detected involving '@{}'", name)));
    }
    const auto group = members_.find(name);
    if (group == members_.end()) return fail(invalid(fmt::format("Undefined group '@{}' in authz.toml", name)));
    std::unordered_set<std::string> users;
    for (const std::string& member : *group->second) {
      const std::string_view trimmed = oslayer::text::trim_unicode_space(member);
      if (trimmed.empty() || trimmed == "@") {
        return fail(invalid(fmt::format("Invalid member entry '{}' in group '@{}'", member, name)));
      }
      if (trimmed.front() == '@') {
        const auto* nested = VESK_TRY(expand(std::string(trimmed.substr(1)), depth + 1));
        users.insert(nested->begin(), nested->end());
      } else {
        users.emplace(trimmed);
      }
    }
    // Keeps visiting_ equal to the chain in progress; a later reference to this group is answered
    // from expanded_ before visiting_ is asked.
    visiting_.erase(name);
    auto [it, inserted] = expanded_.emplace(name, std::move(users));
    return &it->second;
  }

 private:
  const GroupMembers& members_;
  ExpandedGroups& expanded_;
  std::unordered_set<std::string> visiting_;
};

struct SectionKind {
  std::string_view noun;  // "path" or "pattern"
};

// Entries keep the byte order of the raw keys. " alice" and "alice" trim to the same principal and
// both stay, in that order; evaluate_entries then lets the later one win.
CoreResult<std::vector<AccessEntry>> read_entries(const std::map<std::string, std::string>& raw,
                                                  const ExpandedGroups& groups, SectionKind kind,
                                                  std::string_view section) {
  std::vector<AccessEntry> entries;
  entries.reserve(raw.size());
  for (const auto& [principal, level_text] : raw) {
    const std::string_view trimmed = oslayer::text::trim_unicode_space(principal);
    if (trimmed.empty() || trimmed == "@") {
      return fail(invalid(fmt::format("Invalid principal '{}' on {} '{}'", principal, kind.noun, section)));
    }
    // The text after "@" is not trimmed again, so "@ dev" looks for a group " dev", which no
    // trimmed group name can equal.
    if (trimmed.front() == '@' && !groups.contains(std::string(trimmed.substr(1)))) {
      return fail(invalid(fmt::format("authz.toml references undefined group '@{}' on {} '{}'", trimmed.substr(1),
                                      kind.noun, section)));
    }
    const AccessLevel level = VESK_TRY(AccessLevel::parse(level_text));
    entries.push_back(AccessEntry{std::string(trimmed), level});
  }
  return entries;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace

// Compares with as_str for the values 0 to 4, so the two cannot drift apart. The match is exact
// after trimming, hence "RWL" is refused.
CoreResult<AccessLevel> AccessLevel::parse(std::string_view input) {
  const std::string_view trimmed = oslayer::text::trim_unicode_space(input);
  for (std::uint8_t v = 0; v <= 4; ++v) {
    if (AccessLevel(v).as_str() == trimmed) return AccessLevel(v);
  }
  return fail(invalid(
      fmt::format("Invalid PBAC permission code '{}' (expected -, r, rls, rwl, or rwla)", trimmed)));
}

std::string_view AccessLevel::as_str() const {
  switch (value_) {
    case 0: return "-";
    case 1: return "r";
    case 2: return "rls";
    case 3: return "rwl";
    default: return "rwla";
  }
}

// An empty result means that no entry speaks for the user, which differs from a deciding "-". The
// user's own entry beats group entries, and these beat "*", whatever the levels: an own "r" beside
// a group's "rwla" gives "r".
std::optional<AccessLevel> evaluate_entries(const std::vector<AccessEntry>& entries, const ExpandedGroups& groups,
                                            std::string_view user) {
  std::optional<AccessLevel> own;
  std::optional<AccessLevel> group;
  std::optional<AccessLevel> everyone;
  for (const AccessEntry& entry : entries) {
    // The user's own name is compared first, so an entry is the user's own
    // even when its text begins with "@" or is "*".
    if (entry.principal == user) {
      own = entry.level;
    } else if (entry.principal.starts_with('@')) {
      const auto it = groups.find(entry.principal.substr(1));
      if (it != groups.end() && it->second.contains(std::string(user))) {
        // Several groups combine to the highest level, so their order does not matter, unlike own
        // and "*" entries, where the last one stands.
        group = group ? std::max(*group, entry.level) : entry.level;
      }
    } else if (entry.principal == "*") {
      everyone = entry.level;
    }
  }
  if (own) return own;
  if (group) return group;
  return everyone;
}

CoreResult<AuthzRules> load_authz(std::string_view text) {
  const RawAuthzFile raw = VESK_TRY(read_raw(text));
  AuthzRules rules;

  // Every group name is checked before any group is expanded.
  GroupMembers members;
  for (const auto& [key, list] : raw.groups) {
    const std::string name(oslayer::text::trim_unicode_space(key));
    if (name.empty()) return fail(invalid("authz.toml contains empty group name"));
    if (!members.emplace(name, &list).second) {
      return fail(invalid(fmt::format("Duplicate group '@{}' after whitespace normalization", name)));
    }
  }
  GroupExpander expander(members, rules.expanded_groups);
  // Expands groups that no section uses as well, so a bad reference in one of them fails the load.
  for (const auto& [name, list] : members) VESK_TRY(expander.expand(name, 0));

  for (const auto& [key, entries] : raw.paths) {
    std::string normal = VESK_TRY(vesk_core::path::validate_repo_path(key));
    // Compared in normal form: "/assets/art/" and "assets/art" both become "/assets/art".
    if (rules.path_rules.contains(normal)) {
      return fail(invalid(fmt::format("Duplicate path section '{}' in authz.toml", normal)));
    }
    PathRule rule{VESK_TRY(read_entries(entries, rules.expanded_groups, {"path"}, normal))};
    rules.path_rules.emplace(std::move(normal), std::move(rule));
  }

  vesk_core::glob::GlobSet::Builder matcher(glob::kAuthzGlobOptions);
  std::unordered_set<std::string> folded_patterns;
  // Goes by the order of the raw keys, not of the normalized patterns; this order later settles
  // which matching pattern has the last word.
  for (const auto& [key, entries] : raw.patterns) {
    std::string pattern = glob::normalize_authz_pattern(key);
    if (pattern.empty()) return fail(invalid("Empty glob pattern in authz.toml [patterns]"));
    if (!folded_patterns.insert(ascii_lower(pattern)).second) {
      return fail(invalid(fmt::format("Duplicate pattern section '{}' in authz.toml", pattern)));
    }
    // Compiled here only to report a bad pattern before its entries are checked; the set takes the
    // text again below.
    if (auto compiled = glob::compile_authz_glob(pattern); !compiled) {
      return fail(invalid(
          fmt::format("Invalid glob pattern '{}' in authz.toml: {}", pattern, compiled.error().message())));
    }
    std::vector<AccessEntry> checked = VESK_TRY(read_entries(entries, rules.expanded_groups, {"pattern"}, pattern));
    // Rules and matcher positions must agree, so a pattern the set refuses
    // fails the load rather than shifting the positions.
    if (auto added = matcher.add(pattern); !added) {
      return fail(invalid(
          fmt::format("Invalid glob pattern '{}' in authz.toml: {}", pattern, added.error().message())));
    }
    rules.pattern_rules.push_back(PatternRule{std::move(pattern), std::move(checked)});
  }
  auto built = std::move(matcher).build();
  if (!built) return fail(invalid(fmt::format("Failed building authz glob matcher: {}", built.error().message())));
  rules.pattern_matcher = std::move(*built);
  return rules;
}

CoreResult<AuthzRules> load_authz_file(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return fail(vesk_core::error::io_error_with_context("open", path.string(), std::move(file).error()));
  auto bytes = file->read_to_end();
  if (!bytes) return fail(vesk_core::error::io_error_with_context("read", path.string(), std::move(bytes).error()));
  return load_authz(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// A path that fails validation gives an error, not a level. The user name is compared as given,
// without trimming.
CoreResult<AccessLevel> AuthzRules::access_for(std::string_view user, std::string_view path) const {
  const std::string normal = VESK_TRY(vesk_core::path::validate_repo_path(path));
  AccessLevel level = AccessLevel::none();
  const auto decide_path = [&](const std::string& key) {
    const auto it = path_rules.find(key);
    if (it == path_rules.end()) return;
    if (auto decided = evaluate_entries(it->second.entries, expanded_groups, user)) level = *decided;
  };
  decide_path("/");
  // The root has no text left after its "/", so patterns are not tried on it.
  if (normal == "/") return level;
  // Proper ancestors from the shallowest down, then the path itself: the
  // deepest rule that decides has the last word.
  for (std::size_t slash = normal.find('/', 1); slash != std::string::npos; slash = normal.find('/', slash + 1)) {
    // /a/b/c gives "/a" and then "/a/b". The search starts at 1 to skip the leading slash, whose
    // rule has already been applied.
    decide_path(normal.substr(0, slash));
  }
  decide_path(normal);

  if (pattern_rules.empty()) return level;
  std::optional<AccessLevel> pattern_level;
  for (const std::size_t position : pattern_matcher.matches(std::string_view(normal).substr(1))) {
    const auto decided = evaluate_entries(pattern_rules[position].entries, expanded_groups, user);
    if (!decided) continue;
    pattern_level = decided;
    // A deciding "-" shuts the path whatever other patterns say.
    if (*decided == AccessLevel::none()) break;
  }
  // A pattern's decision replaces the path result even when it is lower: "rwla" from a path rule
  // becomes "r" if the pattern says "r".
  return pattern_level ? *pattern_level : level;
}

}  // namespace vesk_authz
