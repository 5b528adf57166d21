#include "welmo-widgets/virtual_views/palette_model.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "oslayer/utf8.hpp"
#include "welmo-text/unicode.hpp"
#include "welmo-widgets/basic/mru.hpp"
#include "welmo-widgets/virtual_views/list_state.hpp"

namespace welmo_widgets::virtual_views::palette_model {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::uint32_t fold(std::uint32_t c) noexcept { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool is_alnum(std::uint32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return welmo_text::unicode::is_alphabetic(static_cast<char32_t>(c)) ||
         welmo_text::unicode::is_numeric(static_cast<char32_t>(c));
}

// Unicode White_Space.
bool is_white(std::uint32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Folds one more 64-bit word into a running hash.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  return (h ^ v) * 0x1000000001B3ull + 0x9E3779B97F4A7C15ull;
}

std::uint64_t content_hash(const CommandPaletteState& s, std::span<const PaletteEntry> entries, PaletteMode mode) {
  std::uint64_t h = mix(0, static_cast<std::uint64_t>(mode));
  for (const auto& id : s.recent_ids) h = mix(h, list_state::query_hash(id));
  h = mix(h, 0x52);
  for (const auto& id : s.pinned_ids) h = mix(h, list_state::query_hash(id));
  h = mix(h, 0x50);
  for (const auto& e : entries) {
    h = mix(h, list_state::query_hash(e.id));
    h = mix(h, list_state::query_hash(e.label));
  }
  return h;
}

}  // namespace

CommandPaletteState CommandPaletteState::make() {
  CommandPaletteState s;
  s.query = text_input_state::TextInputState::with_placeholder(kQueryPlaceholder);
  s.match_positions.reserve(16);
  return s;
}

void CommandPaletteState::push_recent(std::string_view id) {
  basic::push_recent(recent_ids, std::string(id), static_cast<std::size_t>(recent_limit), basic::MruRule::AllEqual);
}

ParsedQuery parse_query(std::string_view query) noexcept {
  ParsedQuery q;
  q.filter = query;
  if (query.empty()) return q;
  switch (query.front()) {
    case '>': q.mode = PaletteMode::Commands; break;
    case '@': q.mode = PaletteMode::Symbols; break;
    case '#': q.mode = PaletteMode::Tags; break;
    default: return q;
  }
  std::string_view rest = query.substr(1);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t next = pos;
    const std::uint32_t c = oslayer::utf8::next(rest, next);
    if (!is_white(c)) break;
    pos = next;
  }
  q.filter = rest.substr(pos);
  return q;
}

std::string_view mode_chip(PaletteMode mode) noexcept {
  switch (mode) {
    case PaletteMode::Commands: return "Commands";
    case PaletteMode::Symbols: return "Symbols";
    case PaletteMode::Tags: return "Tags";
    case PaletteMode::All: break;
  }
  return {};
}

std::optional<std::int32_t> fuzzy_match(std::string_view haystack, std::string_view needle,
                                        std::vector<std::uint64_t>& positions) {
  positions.clear();
  if (needle.empty()) return 0;
  std::size_t npos = 0;
  std::uint32_t want = fold(oslayer::utf8::next(needle, npos));
  std::size_t hpos = 0;
  std::uint32_t prev = kNone;
  std::int64_t sum = 0;
  std::optional<std::uint64_t> last_match;
  for (std::uint64_t i = 0; hpos < haystack.size(); ++i) {
    const std::uint32_t raw = oslayer::utf8::next(haystack, hpos);
    if (fold(raw) == want) {
      positions.push_back(i);
      if (i == 0) {
        sum += 35;
      } else if (!is_alnum(prev)) {
        sum += 28;
      } else if (welmo_text::unicode::is_uppercase(static_cast<char32_t>(raw)) &&
                 welmo_text::unicode::is_lowercase(static_cast<char32_t>(prev))) {
        sum += 28;
      } else {
        sum += 10;
      }
      if (last_match && *last_match + 1 == i) sum += 15;
      last_match = i;
      if (npos >= needle.size()) {
        const std::int64_t score = sum - static_cast<std::int64_t>(i + 1);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(score, INT32_MIN, INT32_MAX));
      }
      want = fold(oslayer::utf8::next(needle, npos));
    }
    prev = raw;
  }
  positions.clear();
  return std::nullopt;
}

bool rank_entries(CommandPaletteState& s, std::span<const PaletteEntry> entries, PaletteMode mode,
                  std::string_view filter) {
  const std::uint64_t fh = list_state::query_hash(filter);
  const std::uint64_t first_id = entries.empty() ? 0 : list_state::query_hash(entries.front().id);
  const std::uint64_t ch = content_hash(s, entries, mode);
  if (fh == s.cache_filter_hash && entries.size() == s.cache_entry_count &&
      s.recent_ids.size() == s.cache_recent_len && s.pinned_ids.size() == s.cache_pinned_len &&
      first_id == s.cache_first_id_hash && ch == s.cache_content_hash) {
    return false;
  }
  s.cache_filter_hash = fh;
  s.cache_entry_count = entries.size();
  s.cache_recent_len = s.recent_ids.size();
  s.cache_pinned_len = s.pinned_ids.size();
  s.cache_first_id_hash = first_id;
  s.cache_content_hash = ch;
  s.filtered.clear();
  for (std::uint64_t i = 0; i < entries.size(); ++i) {
    const PaletteEntry& e = entries[i];
    if (mode == PaletteMode::Tags) continue;  // entries carry no tags
    if (mode == PaletteMode::Symbols && e.label.find('@') == std::string::npos) continue;
    const bool pinned = std::find(s.pinned_ids.begin(), s.pinned_ids.end(), e.id) != s.pinned_ids.end();
    const auto rit = std::find(s.recent_ids.begin(), s.recent_ids.end(), e.id);
    const bool recent = rit != s.recent_ids.end();
    std::int32_t score = 0;
    if (!filter.empty()) {
      const auto m = fuzzy_match(e.label, filter, s.match_positions);
      if (!m) continue;
      score = *m + (pinned ? 50 : 0) + (recent ? 25 : 0);
    } else {
      if (pinned) score += 20000;
      if (recent) score += 10000 - 10 * static_cast<std::int32_t>(std::min<std::ptrdiff_t>(rit - s.recent_ids.begin(), 1000));
    }
    s.filtered.push_back(FilteredEntry{i, score, recent, pinned});
  }
  if (!(filter.empty() && s.recent_ids.empty() && s.pinned_ids.empty())) {
    std::stable_sort(s.filtered.begin(), s.filtered.end(),
                     [](const FilteredEntry& a, const FilteredEntry& b) { return a.score > b.score; });
  }
  s.match_positions.clear();
  return true;
}

std::string format_range_label(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
  std::string text = fmt::format("{}-{} / {}", first, last, total);
  if (text.size() > kRangeLabelBytes) text.resize(kRangeLabelBytes);
  return text;
}

}  // namespace welmo_widgets::virtual_views::palette_model
