/*
 * Holds the small rules behind the lists: filtering, totals, keys, labels and order. They share no
 * state, and except for startup_target, which asks the file system, they work on their arguments
 * alone. The lock filter and the shelf totals both use owned_by, so ownership means the same in
 * each.
 */
#include "vesk-client-ui/commands/list_rules.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"

namespace vesk_client_ui::commands {

namespace {

// Folds ASCII letters only, so a search for "é" does not find "É".
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = oslayer::text::ascii_lower(c);
  return out;
}

// An empty user owns nothing, not even a row whose owner is empty.
bool owned_by(std::string_view owner, std::string_view user) {
  return !user.empty() && oslayer::text::eq_ignore_ascii_case(owner, user);
}

}  // namespace

// Keeps the order of the rows. The search is not trimmed, an empty one matches every row in scope,
// and a hit in one of the four fields is enough.
std::vector<vesk_client::ops::LockRow> filter_lock_rows(std::span<const vesk_client::ops::LockRow> rows,
                                                        LockOwnerScope scope, std::string_view user,
                                                        std::string_view search) {
  const std::string needle = ascii_lowered(search);
  const auto found_in = [&](std::string_view field) {
    return ascii_lowered(field).find(needle) != std::string::npos;
  };
  std::vector<vesk_client::ops::LockRow> out;
  for (const auto& row : rows) {
    // Without a user name nothing is "mine" and everything is someone else's.
    if (scope == LockOwnerScope::Mine && !owned_by(row.owner, user)) continue;
    if (scope == LockOwnerScope::Others && owned_by(row.owner, user)) continue;
    if (!needle.empty() && !found_in(row.repo_path) && !found_in(row.owner) && !found_in(row.comment) &&
        !found_in(row.workspace_id))
      continue;
    out.push_back(row);
  }
  return out;
}

// Mine is a part of total: for user "ana", shelves of 100 by "Ana" and 50 by "Bo" give total 150
// and mine 100.
ShelfDeltaTotals shelf_delta_totals(std::span<const vesk_core::rpc::ShelfRecord> shelves, std::string_view user) {
  ShelfDeltaTotals totals;
  for (const auto& shelf : shelves) {
    totals.total += shelf.total_delta_bytes;
    if (owned_by(shelf.owner, user)) totals.mine += shelf.total_delta_bytes;
  }
  return totals;
}

std::uint64_t listing_total_size(std::span<const vesk_core::rpc::NodeEntry> entries) {
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.logical_size;
  return total;
}

// Adds to the keys already there. "/art/a" and "art/a" become the same key, which the set holds
// once.
void add_folder_keys(std::set<std::string>& keys, std::span<const vesk_core::rpc::NodeEntry> entries) {
  for (const auto& e : entries) {
    std::string_view key = e.path;
    while (key.starts_with('/')) key.remove_prefix(1);
    keys.emplace(key);
  }
}

// Revision 12 with "init" reads "r12 · init".
std::string revision_label(std::uint64_t rev, std::string_view text) {
  return fmt::format("r{} \u00B7 {}", rev, text);
}

// The size test comes first because front() on an empty span is undefined.
bool marker_highlighted(std::span<const std::uint64_t> selected, std::uint64_t marker_rev) {
  return selected.size() == 1 && selected.front() == marker_rev;
}

void sort_by_path_bytes(std::vector<vesk_client::workspace::StatusRow>& rows) {
  // std::string orders its chars as unsigned bytes.
  std::ranges::stable_sort(rows, {}, &vesk_client::workspace::StatusRow::path);
}

// Newlines stand only between rules, so there is none at the end and no rules give an empty text.
std::string lock_policy_rules_text(std::span<const vesk_client::prefs::LockPolicyRule> rules) {
  std::string text;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) text.push_back('\n');
    fmt::format_to(std::back_inserter(text), "{}={}", rules[i].pattern, rules[i].policy);
  }
  return text;
}

StartupTarget startup_target(std::string path) {
  // Must come before the return, which moves path away. A path that cannot be read counts as no
  // folder.
  const auto st = oslayer::file::status(path);
  const bool folder = st && st->is_directory();
  return {std::move(path), folder};
}

}  // namespace vesk_client_ui::commands
