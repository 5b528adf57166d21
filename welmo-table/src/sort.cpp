/*
 * Sorts a list of model row numbers by the state's sort keys. sort_rows reads the key cells
 * through the model and reduces each to a SortValue: a number when the text parses as one,
 * otherwise a text held inline or in one shared string. Flat sorts compare a 16-byte key stored
 * beside each row and go back to the full values only when those bytes tie; tree sorts move whole
 * blocks of rows. compare_natural and append_natural_key have to describe the same order, because
 * the flat path relies on both.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstring>
#include <numeric>
#include <string>

#include "table_internal.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

constexpr std::size_t kMaxCandidate = 64;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged.
char fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A decimal number written as the candidate, or none: one leading "+" is
// dropped (the parser does not take it), and the whole text must be used.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+' && !(s.size() > 1 && (s[1] == '+' || s[1] == '-'))) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Removes at most one leading currency sign and the white space after it. The sign must come
// first: "$-5" goes on to read as -5, while "-$5" is left whole and sorts as a text.
std::string_view strip_currency(std::string_view t) {
  for (const std::string_view sign : {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5"}) {
    if (t.starts_with(sign)) {
      t.remove_prefix(sign.size());
      while (std::size_t k = oslayer::text::leading_space_len(t)) t.remove_prefix(k);
      return t;
    }
  }
  return t;
}

// The number a sort cell reads as, or none when it is a text.
std::optional<double> sort_number(std::string_view canonical) {
  std::string_view t = detail::trim(canonical);
  if (t.empty()) return std::nullopt;
  t = strip_currency(t);
  if (t.ends_with('%')) {
    // The percent sign is dropped without scaling, so "12 %" sorts as 12, equal to a plain 12.
    t.remove_suffix(1);
    while (std::size_t k = oslayer::text::trailing_space_len(t)) t.remove_suffix(k);
  }
  if (t.empty()) return std::nullopt;
  char buf[kMaxCandidate];
  std::size_t n = 0;
  bool digits = false;
  bool point = false;
  // Copies the candidate without its "," and "_" separators, wherever they stand: "1,234.5"
  // becomes "1234.5". A second point, a sign after the first byte or any other character makes the
  // cell a text, as in "1e5".
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == ',' || c == '_') continue;
    bool take = false;
    if (is_digit(c)) {
      take = true;
      digits = true;
    } else if (c == '.' && !point) {
      take = true;
      point = true;
    } else if (i == 0 && (c == '+' || c == '-')) {
      take = true;
    }
    if (!take) return std::nullopt;
    // Separators were skipped above, so only kept characters count toward the limit. A longer
    // number sorts as a text instead of being cut to a wrong value.
    if (n == kMaxCandidate) return std::nullopt;
    buf[n++] = c;
  }
  if (!digits) return std::nullopt;
  return parse_decimal({buf, n});
}

// Numbers come before texts. strong_order gives doubles a total order with -0.0 before +0.0, the
// same order that ordered_bits encodes for the flat sort.
int compare_values(const SortValue& a, const SortValue& b, std::string_view shared) noexcept {
  const bool an = a.tag() == SortValue::kNumber;
  const bool bn = b.tag() == SortValue::kNumber;
  if (an && bn) {
    const auto o = std::strong_order(a.as_number(), b.as_number());
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
  }
  if (an) return -1;
  if (bn) return 1;
  return compare_natural(a.as_text(shared), b.as_text(shared));
}

}  // namespace

SortValue SortValue::number(double v) noexcept {
  SortValue s;
  s.tag_ = kNumber;
  std::memcpy(s.bytes_.data(), &v, sizeof v);
  return s;
}

// Stores a short text in the value itself and appends a longer one to `shared`. An offset is kept
// rather than a pointer because `shared` may reallocate as later texts are added.
SortValue SortValue::text(std::string_view t, std::string& shared) {
  SortValue s;
  if (t.size() <= kInlineBytes) {
    s.tag_ = kInline;
    s.len_ = static_cast<std::uint8_t>(t.size());
    if (!t.empty()) std::memcpy(s.bytes_.data(), t.data(), t.size());
    return s;
  }
  // Offsets and lengths are 32 bits; a text that no longer fits is cut,
  // which only affects its order among texts sharing those 4 GiB.
  const std::size_t room = shared.size() < UINT32_MAX ? UINT32_MAX - shared.size() : 0;
  const std::uint32_t offset = static_cast<std::uint32_t>(std::min<std::size_t>(shared.size(), UINT32_MAX));
  const std::uint32_t len = static_cast<std::uint32_t>(std::min(t.size(), room));
  shared.append(t.data(), len);
  s.tag_ = kShared;
  std::memcpy(s.bytes_.data(), &offset, sizeof offset);
  std::memcpy(s.bytes_.data() + sizeof offset, &len, sizeof len);
  return s;
}

double SortValue::as_number() const noexcept {
  double v = 0.0;
  if (tag_ == kNumber) std::memcpy(&v, bytes_.data(), sizeof v);
  return v;
}

// An inline result points into this value's own bytes, so the view must not outlive the value; a
// shared one lasts until `shared` changes. A number gives an empty view.
std::string_view SortValue::as_text(std::string_view shared) const noexcept {
  if (tag_ == kInline) return {bytes_.data(), len_};
  if (tag_ != kShared) return {};
  std::uint32_t offset = 0;
  std::uint32_t len = 0;
  std::memcpy(&offset, bytes_.data(), sizeof offset);
  std::memcpy(&len, bytes_.data() + sizeof offset, sizeof len);
  // Testing the offset first keeps the subtraction from wrapping below zero.
  if (offset > shared.size() || len > shared.size() - offset) return {};
  return shared.substr(offset, len);
}

SortValue sort_value_of(std::string_view canonical, std::string& shared) {
  if (const auto n = sort_number(canonical)) return SortValue::number(*n);
  return SortValue::text(canonical, shared);
}

// Compares digit runs by value and other bytes after ASCII folding, so "a9" comes before "a10". A
// difference in leading zeros decides at once, ahead of whatever follows: "a1c" comes before
// "a01b".
int compare_natural(std::string_view a, std::string_view b) noexcept {
  if (a.empty() || b.empty()) {
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      std::size_t je = j;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::size_t ia = i;
      while (ia < ie && a[ia] == '0') ++ia;
      std::size_t jb = j;
      while (jb < je && b[jb] == '0') ++jb;
      const std::size_t la = ie - ia;
      const std::size_t lb = je - jb;
      // With leading zeros skipped, the run with more digits is the larger number. Comparing
      // lengths and then digits avoids parsing, so a run of any length cannot overflow.
      if (la != lb) return la < lb ? -1 : 1;
      for (std::size_t k = 0; k < la; ++k) {
        if (a[ia + k] != b[jb + k]) return a[ia + k] < b[jb + k] ? -1 : 1;
      }
      // Same value: fewer leading zeros first (a1 before a01).
      if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // Unsigned bytes put non-ASCII UTF-8 after ASCII and match the unsigned comparison of the
    // prefix keys.
    const auto ca = static_cast<unsigned char>(fold(a[i]));
    const auto cb = static_cast<unsigned char>(fold(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  const std::size_t ra = a.size() - i;
  const std::size_t rb = b.size() - j;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

namespace detail {

// For example, "a12" becomes the bytes 'a', '2', '1', '2', 0, 0, 0, 2: the letter, the digit
// count, the digits, then the run length.
void append_natural_key(std::string_view t, std::size_t limit, std::string& out) {
  std::size_t written = 0;
  auto put = [&](unsigned char b) {
    if (written < limit) {
      out.push_back(static_cast<char>(b));
      ++written;
    }
  };
  auto put32 = [&](std::size_t v) {
    const auto x = static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX));
    for (int shift = 24; shift >= 0; shift -= 8) put(static_cast<unsigned char>(x >> shift));
  };
  std::size_t i = 0;
  while (i < t.size() && written < limit) {
    if (!is_digit(t[i])) {
      put(static_cast<unsigned char>(fold(t[i])));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && is_digit(t[end])) ++end;
    std::size_t sig = i;
    while (sig < end && t[sig] == '0') ++sig;
    const std::size_t digits = end - sig;
    // Writing the count ahead of the digits makes "9" sort before "10": their keys start with '1'
    // and '2'. A run of zeros has no significant digits and writes '0'.
    put(static_cast<unsigned char>('0' + std::min<std::size_t>(digits, 9)));
    if (digits >= 9) put32(digits);
    for (std::size_t k = sig; k < end; ++k) put(static_cast<unsigned char>(t[k]));
    // Uses the run's length with its zeros, which separates "1" from "01" after equal digits.
    put32(end - i);
    i = end;
  }
}

}  // namespace detail

namespace {

// The first key of a flat sort, held next to the row it belongs to so that
// the sort compares neighbouring memory: a number in a form whose unsigned
// order is IEEE total order, or the first 16 bytes of a text's natural key.
// Only keys that agree in those bytes and run longer need the texts.
struct Entry {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::uint32_t row = 0;
  std::uint32_t pos = 0;
  std::uint8_t text = 0;     // 0 number, 1 text
  std::uint8_t key_len = 0;  // bytes of the natural key, kPrefixBytes + 1 when longer
};

constexpr std::size_t kPrefixBytes = 16;

// Maps a double to an unsigned integer that sorts the same way. Negative values have all bits
// flipped, which reverses their magnitude order and clears the top bit; the others get the top bit
// set, so they land above every negative.
std::uint64_t ordered_bits(double v) noexcept {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

// Reads big-endian so that comparing the integers equals comparing the bytes from left to right.
// Bytes past the end count as zero, and key_len later tells this padding from real zero bytes.
std::uint64_t load_be(const std::string& key, std::size_t at) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (at + i < key.size()) v |= static_cast<unsigned char>(key[at + i]);
  }
  return v;
}

Entry entry_for(const SortValue& v, std::string_view shared, std::uint32_t row, std::uint32_t pos, std::string& key) {
  Entry e;
  e.row = row;
  e.pos = pos;
  if (v.tag() == SortValue::kNumber) {
    e.k0 = ordered_bits(v.as_number());
    return e;
  }
  e.text = 1;
  key.clear();
  // Asking for one byte more than the prefix holds shows whether the key goes on: a size of 17
  // means the 16 stored bytes are not the whole key.
  detail::append_natural_key(v.as_text(shared), kPrefixBytes + 1, key);
  e.k0 = load_be(key, 0);
  e.k1 = load_be(key, 8);
  e.key_len = static_cast<std::uint8_t>(key.size());
  return e;
}

}  // namespace

// Reorders `rows` in place. Keys naming a column that does not exist are skipped, so the first
// valid key becomes the primary one. Without a valid key, or with fewer than two rows, the order
// stays as it came.
void sort_rows(const MegaTableState& state, std::vector<std::uint32_t>& rows, bool tree_mode, TableModel& model,
               FrameArena& arena) {
  std::vector<SortKey> keys;
  for (const SortKey& k : state.sort_keys) {
    if (k.column < state.columns.size()) keys.push_back(k);
  }
  if (keys.empty() || rows.size() < 2) return;
  const std::size_t n = rows.size();

  // Every cell is read and reduced once; comparisons only touch the values.
  std::vector<std::vector<SortValue>> values(keys.size());
  std::string shared;
  std::string scratch;
  scratch.reserve(64);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    values[k].reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Resetting at intervals bounds the arena's use over a long column. The cell's text has to
      // be reduced to a SortValue before the next reset, which the following two lines do.
      if (i % kBatchResetRows == 0) arena.reset();
      const CellValue cell = model.cell(rows[i], keys[k].column, arena);
      values[k].push_back(sort_value_of(cell.plain_text(scratch), shared));
    }
  }

  // Keys after the first, then the model rows: the order is total, so any
  // correct sort gives the same result as a stable one.
  auto rest = [&](std::uint32_t p, std::uint32_t q) {
    for (std::size_t k = 1; k < keys.size(); ++k) {
      int r = compare_values(values[k][p], values[k][q], shared);
      // Descending negates the whole comparison, so texts then come before numbers.
      if (keys[k].descending) r = -r;
      if (r != 0) return r < 0;
    }
    // The arguments are positions into `rows` and `values`, not model rows. This tie-break stays
    // ascending even under a descending key, and it needs `rows` unchanged until the sort ends.
    return rows[p] < rows[q];
  };
  auto less = [&](std::uint32_t p, std::uint32_t q) {
    int r = compare_values(values[0][p], values[0][q], shared);
    if (keys[0].descending) r = -r;
    if (r != 0) return r < 0;
    return rest(p, q);
  };

  if (!tree_mode) {
    std::vector<Entry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
      entries[i] = entry_for(values[0][i], shared, rows[i], static_cast<std::uint32_t>(i), scratch);
    }
    const bool desc = keys[0].descending;
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      int r = 0;
      if (a.text != b.text) {
        r = a.text < b.text ? -1 : 1;
      } else if (a.k0 != b.k0) {
        r = a.k0 < b.k0 ? -1 : 1;
      } else if (a.k1 != b.k1) {
        r = a.k1 < b.k1 ? -1 : 1;
      } else if (a.text != 0) {
        // The padded bytes are equal here. If either key is complete, it is a prefix of the other,
        // so the shorter one is less and equal lengths mean equal texts. Two longer keys need the
        // full comparison.
        if (a.key_len <= kPrefixBytes || b.key_len <= kPrefixBytes) {
          r = a.key_len < b.key_len ? -1 : (a.key_len > b.key_len ? 1 : 0);
        } else {
          r = compare_natural(values[0][a.pos].as_text(shared), values[0][b.pos].as_text(shared));
        }
      }
      if (desc) r = -r;
      if (r != 0) return r < 0;
      if (keys.size() == 1) return a.row < b.row;
      return rest(a.pos, b.pos);
    });
    for (std::size_t i = 0; i < n; ++i) rows[i] = entries[i].row;
    return;
  }

  // Tree mode: a block starts at 0 and at every top-level row; blocks move
  // whole, so children stay under their parent in their own order.
  std::vector<std::uint32_t> starts = {0};
  // Row depths 0, 1, 1, 0, 1 give starts 0 and 3, hence the blocks [0, 3) and [3, 5).
  for (std::size_t i = 1; i < n; ++i) {
    if (model.row_depth(rows[i]) == 0) starts.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // start, end
  blocks.reserve(starts.size());
  for (std::size_t b = 0; b < starts.size(); ++b) {
    blocks.emplace_back(starts[b], b + 1 < starts.size() ? starts[b + 1] : static_cast<std::uint32_t>(n));
  }
  // Only the first row of each block is compared; the cells of its children do not affect the
  // order.
  std::stable_sort(blocks.begin(), blocks.end(), [&](const auto& x, const auto& y) { return less(x.first, y.first); });
  std::vector<std::uint32_t> sorted;
  sorted.reserve(n);
  for (const auto& [start, end] : blocks) sorted.insert(sorted.end(), rows.begin() + start, rows.begin() + end);
  rows.swap(sorted);
}

}  // namespace welmo_table::table
