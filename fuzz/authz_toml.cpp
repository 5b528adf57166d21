// Any authz.toml text either loads or fails with an error text; loaded rules
// answer every query with one of the five levels, and a level's text parses
// back to the same level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk-authz/authz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rules = vesk_authz::load_authz(text);
  if (!rules) {
    if (rules.error().to_string().empty()) std::abort();
    return 0;
  }
  if (rules->pattern_rules.size() != rules->pattern_matcher.size()) std::abort();
  // Users and paths taken from the document itself reach its rules.
  std::vector<std::string> users = {"", "*", "alice"};
  for (const auto& [name, members] : rules->expanded_groups) {
    users.push_back("@" + name);
    for (const auto& user : members) users.push_back(user);
  }
  std::vector<std::string> paths = {"/", "/a/b.psd"};
  for (const auto& [path, rule] : rules->path_rules) {
    paths.push_back(path);
    paths.push_back(path + (path == "/" ? "x" : "/x"));
    for (const auto& entry : rule.entries) users.push_back(entry.principal);
  }
  for (const auto& rule : rules->pattern_rules) {
    paths.push_back("/" + rule.pattern);
    for (const auto& entry : rule.entries) users.push_back(entry.principal);
  }
  if (users.size() > 64) users.resize(64);
  if (paths.size() > 64) paths.resize(64);
  for (const auto& user : users) {
    for (const auto& path : paths) {
      const auto level = rules->access_for(user, path);
      if (!level) continue;
      const auto again = vesk_authz::AccessLevel::parse(level->as_str());
      if (!again || *again != *level || level->value() > 4) std::abort();
    }
  }
  return 0;
}
