/*
 * Holds editable UTF-8 text in one byte array with a movable gap, together with its line index,
 * cursor, selection and undo history. Positions are byte offsets into the text without the gap.
 * Text changes go through insert_at and take_range, which keep line starts, the non-ASCII count,
 * the revision and the edit log in step; the editing methods add cursor and history on top, and
 * undo and redo replay records through the same two. Readers that need one unbroken string have
 * materialize rebuild a cache, while single cursor steps try a small window first.
 */
#include "welmo-widgets/gap_buffer.hpp"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "oslayer/utf8.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_widgets::gap_buffer {
namespace {

using edit_history::kRunLimit;
using Kind = edit_history::EditRecord::Kind;

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the scalar starting at i (U+FFFD for a malformed one); sets n.
char32_t decode(std::string_view s, std::size_t i, std::size_t& n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::int32_t cp = oslayer::utf8::decode(p + i, p + s.size(), &n);
  // Reporting one byte for a malformed sequence lets the scanning loops move on past it.
  if (cp < 0) {
    n = 1;
    return oslayer::utf8::kReplacement;
  }
  return static_cast<char32_t>(cp);
}

std::size_t prev_char_start(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && is_cont(static_cast<unsigned char>(s[i]))) --i;
  return i;
}

std::string encode(char32_t c) {
  std::string out;
  if (!oslayer::utf8::append(out, c)) oslayer::utf8::append(out, oslayer::utf8::kReplacement);
  return out;
}

// Cluster boundaries and character properties come from the text system's
// Unicode tables.
using welmo_text::unicode::is_white_space;
using welmo_text::unicode::nearest_grapheme_boundary;
using welmo_text::unicode::next_grapheme_boundary;
using welmo_text::unicode::prev_grapheme_boundary;

// Sorts typed characters for undo merging: 0 for line breaks, 1 for word characters, 2 for white
// space, 3 for the rest. type_char joins only characters of the same class.
std::uint8_t run_class_of(char32_t ch) {
  if (ch == '\n' || ch == '\r') return 0;
  switch (word_char_class(ch)) {
    case 1:
      return 1;
    case 0:
      return 2;
    default:
      return 3;
  }
}

std::uint64_t count_high(const char* p, std::size_t n) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += static_cast<unsigned char>(p[i]) >= 0x80 ? 1 : 0;
  return count;
}

}  // namespace

// 0 is white space, 1 a word character, 2 punctuation and 3 the rest; word moves and word
// selection stop where the number changes. The order of the tests matters: letters such as U+00B5
// lie within the punctuation ranges below and must be caught first.
std::uint8_t word_char_class(char32_t c) {
  if (is_white_space(c)) return 0;
  if (c < 0x80) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return 1;
    if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
        (c >= 0x7B && c <= 0x7E))
      return 2;
    return 3;  // control characters
  }
  if (welmo_text::unicode::is_alphabetic(c) || welmo_text::unicode::is_numeric(c)) return 1;
  if ((c >= 0xA1 && c <= 0xBF) || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
      (c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
      (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65))
    return 2;
  return 3;  // symbols, marks, controls, private use
}

// The whole array starts as gap. line_starts_ keeps a 0 in front from here on, so even empty text
// has one line and lookups find an entry.
GapBuffer::GapBuffer() : bytes_(64, 0), gap_end_(64), line_starts_{0} {}

GapBuffer::Identity::Identity() noexcept {
  static std::atomic<std::uint64_t> next{1};
  value = next.fetch_add(1, std::memory_order_relaxed);
}

GapBuffer::Identity& GapBuffer::Identity::operator=(const Identity&) noexcept {
  *this = Identity();
  return *this;
}

GapBuffer GapBuffer::from_str(std::string_view text) {
  GapBuffer b;
  b.insert_at(0, text);
  b.cursor_ = b.len();
  // Loading does not count as an edit: insert_at adds no undo record, and the revision and the log
  // are reset here.
  b.revision_ = 0;
  b.edit_log_.clear();
  b.log_floor_ = 0;
  return b;
}

void GapBuffer::log_edit(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
  if (edit_log_.size() >= kEditLogLimit) {
    // Keep the newer half: a reader that far behind starts afresh.
    const std::size_t drop = edit_log_.size() / 2;
    // A reader at the last dropped revision can still be served. If revisions 1 to 4 go, a reader
    // at 4 needs 5 onwards, and those are kept.
    log_floor_ = edit_log_[drop - 1].revision;
    edit_log_.erase(edit_log_.begin(), edit_log_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  edit_log_.push_back(EditEntry{revision_, pos, removed, inserted});
}

// Folds the logged edits into one stretch: its start, its end in the old text and its end in the
// current text. Inserting 3 bytes at 10 and then removing 2 at 4 gives 4, 10 and 11. An up-to-date
// reader gets a default TextChange; another buffer's identity or a revision outside the kept log
// gives nullopt, and the reader must start afresh.
std::optional<TextChange> GapBuffer::changes_since(std::uint64_t identity, std::uint64_t revision) const {
  if (identity != identity_.value || revision < log_floor_ || revision > revision_) return std::nullopt;
  // The changed stretch in the current text's coordinates, and how much
  // longer it is than it was.
  bool any = false;
  std::uint64_t lo = 0, hi = 0;
  std::int64_t delta = 0;
  for (const EditEntry& e : edit_log_) {
    if (e.revision <= revision) continue;
    const std::uint64_t end = e.pos + e.removed;
    if (!any) {
      lo = e.pos;
      hi = end;
      any = true;
    } else {
      lo = std::min(lo, e.pos);
      hi = std::max(hi, end);
    }
    // The removal, then the insertion, at e.pos.
    hi = hi - e.removed + e.inserted;
    delta += static_cast<std::int64_t>(e.inserted) - static_cast<std::int64_t>(e.removed);
  }
  if (!any) return TextChange{};
  return TextChange{lo, static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - delta), hi};
}

unsigned char GapBuffer::byte_at(std::uint64_t pos) const noexcept {
  return static_cast<unsigned char>(bytes_[pos < gap_start_ ? pos : pos + (gap_end_ - gap_start_)]);
}

// Clamps to the text and backs up to the start of the character, so cuts do not split UTF-8
// sequences.
std::uint64_t GapBuffer::snap(std::uint64_t pos) const noexcept {
  const std::uint64_t n = len();
  std::uint64_t p = std::min(pos, n);
  while (p > 0 && p < n && is_cont(byte_at(p))) --p;
  return p;
}

// Being const, it does not refresh the cache but builds a separate string when the cache is stale.
std::string GapBuffer::text() const {
  if (!cache_dirty_) return text_cache_;
  std::string out;
  out.reserve(len());
  out.append(bytes_.data(), gap_start_);
  out.append(bytes_.data() + gap_end_, bytes_.size() - gap_end_);
  return out;
}

void GapBuffer::materialize() {
  if (!cache_dirty_) return;
  const std::uint64_t n = len();
  // Clearing a string usually keeps its capacity, so after a large deletion the storage is swapped
  // for a smaller one: 100 bytes of text let go of a 1000-byte cache.
  if (text_cache_.capacity() > std::max<std::uint64_t>(2 * n, 256)) {
    std::string fresh;
    fresh.reserve(std::max<std::uint64_t>(n, 64));
    text_cache_.swap(fresh);
  }
  text_cache_.clear();
  text_cache_.reserve(n);
  text_cache_.append(bytes_.data(), gap_start_);
  text_cache_.append(bytes_.data() + gap_end_, bytes_.size() - gap_end_);
  cache_dirty_ = false;
}

std::uint64_t GapBuffer::char_count() const {
  if (non_ascii_bytes_ == 0) return len();
  std::uint64_t count = 0;
  auto count_half = [&count](const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) count += is_cont(static_cast<unsigned char>(p[i])) ? 0 : 1;
  };
  count_half(bytes_.data(), gap_start_);
  count_half(bytes_.data() + gap_end_, bytes_.size() - gap_end_);
  return count;
}

// The view points into the cache and ends with the next rebuild after an edit. A range that is
// empty or reversed gives an empty view.
std::string_view GapBuffer::slice(std::uint64_t a, std::uint64_t b) {
  materialize();
  const std::uint64_t s = snap(a);
  const std::uint64_t e = snap(b);
  if (e <= s) return {};
  return std::string_view(text_cache_).substr(s, e - s);
}

// Copies up to 64 bytes without touching the cache. An empty result also stands for invalid UTF-8,
// which makes next_boundary turn to the full text.
std::string_view GapBuffer::copy_window(std::uint64_t start, std::uint64_t limit, char (&out)[64]) const {
  const std::uint64_t s = snap(start);
  const std::uint64_t e = snap(std::min(s + 64, limit));
  if (e <= s) return {};
  for (std::uint64_t i = s; i < e; ++i) out[i - s] = static_cast<char>(byte_at(i));
  const std::string_view w(out, e - s);
  return oslayer::utf8::is_valid(w) ? w : std::string_view{};
}

std::uint64_t GapBuffer::line_start(std::uint64_t i) const noexcept {
  return line_starts_[std::min<std::uint64_t>(i, line_starts_.size() - 1)];
}

std::uint64_t GapBuffer::line_end(std::uint64_t i) const noexcept {
  const std::uint64_t n = len();
  if (i + 1 < line_starts_.size()) return std::min(line_starts_[i + 1] - 1, n);
  return n;
}

std::string_view GapBuffer::line(std::uint64_t i) {
  materialize();
  i = std::min<std::uint64_t>(i, line_starts_.size() - 1);
  const std::uint64_t s = line_start(i);
  return std::string_view(text_cache_).substr(s, line_end(i) - s);
}

std::pair<std::uint64_t, std::uint64_t> GapBuffer::line_col_of(std::uint64_t pos) const noexcept {
  const std::uint64_t p = std::min(pos, len());
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), p);
  const auto line = static_cast<std::uint64_t>(it - line_starts_.begin()) - 1;
  return {line, p - line_starts_[line]};
}

std::uint64_t GapBuffer::pos_at_line_col(std::uint64_t line, std::uint64_t col) const noexcept {
  const std::uint64_t start = line_start(line);
  const std::uint64_t li = std::min<std::uint64_t>(line, line_starts_.size() - 1);
  // A huge col saturates instead of wrapping, and the clamp below then turns it into the end of
  // the line.
  std::uint64_t p = col > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                            : start + col;
  p = std::min({p, line_end(li), len()});
  while (p > start && p < len() && is_cont(byte_at(p))) --p;
  return p;
}

// Moves only the bytes between the old and the new place of the gap; the text itself stays the
// same. memmove is needed because source and target overlap when the gap is narrower than the
// distance.
void GapBuffer::move_gap(std::uint64_t p) {
  if (p < gap_start_) {
    const std::uint64_t n = gap_start_ - p;
    std::memmove(bytes_.data() + gap_end_ - n, bytes_.data() + p, n);
    gap_end_ -= n;
    gap_start_ = p;
  } else if (p > gap_start_) {
    const std::uint64_t n = p - gap_start_;
    std::memmove(bytes_.data() + gap_start_, bytes_.data() + gap_end_, n);
    gap_start_ += n;
    gap_end_ += n;
  }
}

// The argument may be a view from slice or line: an insertion only marks the cache stale and
// leaves its bytes in place. Undo records are left to the callers.
void GapBuffer::insert_at(std::uint64_t pos, std::string_view in) {
  if (in.empty()) return;
  const std::uint64_t p = snap(pos);
  move_gap(p);
  const std::uint64_t n = in.size();
  const std::uint64_t gap = gap_end_ - gap_start_;
  if (gap < n) {
    const std::uint64_t old_size = bytes_.size();
    // Grows by at least the present size, so steady typing seldom reallocates: 64 bytes with a gap
    // of 10 and 20 to insert become 128.
    const std::uint64_t e = std::max<std::uint64_t>({n - gap, old_size, 64});
    bytes_.resize(old_size + e, 0);
    const std::uint64_t after = old_size - gap_end_;
    std::memmove(bytes_.data() + gap_end_ + e, bytes_.data() + gap_end_, after);
    gap_end_ += e;
  }
  std::memcpy(bytes_.data() + gap_start_, in.data(), n);
  gap_start_ += n;
  non_ascii_bytes_ += count_high(in.data(), n);

  // A line that starts exactly at p stays put, as the new text becomes its beginning; later starts
  // move by n. Inserting "x\n" at 3 in "ab\ncd" turns the starts 0, 3 into 0, 3, 5.
  auto k = static_cast<std::size_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), p) - line_starts_.begin());
  k = std::max<std::size_t>(k, 1);
  for (std::size_t i = k; i < line_starts_.size(); ++i) line_starts_[i] += n;
  std::vector<std::uint64_t> added;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (in[i] == '\n') added.push_back(p + i + 1);
  if (!added.empty()) line_starts_.insert(line_starts_.begin() + static_cast<std::ptrdiff_t>(k), added.begin(), added.end());
  cache_dirty_ = true;
  ++revision_;
  log_edit(p, 0, n);
}

std::string GapBuffer::take_range(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = snap(a);
  const std::uint64_t e = snap(b);
  if (e <= s) return {};
  move_gap(s);
  const std::uint64_t n = e - s;
  // The bytes are copied out before the gap widens over them; undo records keep this copy.
  std::string removed(bytes_.data() + gap_end_, n);
  if (non_ascii_bytes_ != 0) non_ascii_bytes_ -= std::min(non_ascii_bytes_, count_high(removed.data(), n));
  gap_end_ += n;
  const auto d = std::upper_bound(line_starts_.begin(), line_starts_.end(), s) - line_starts_.begin();
  const auto f = std::upper_bound(line_starts_.begin(), line_starts_.end(), e) - line_starts_.begin();
  // Line starts above s and up to e follow a removed line break. Taking byte 2 out of "ab\ncd"
  // drops the start at 3.
  line_starts_.erase(line_starts_.begin() + d, line_starts_.begin() + f);
  for (auto i = static_cast<std::size_t>(d); i < line_starts_.size(); ++i) line_starts_[i] -= n;
  cache_dirty_ = true;
  ++revision_;
  log_edit(s, n, 0);
  return removed;
}

void GapBuffer::remove_range(std::uint64_t a, std::uint64_t b) { (void)take_range(a, b); }

// ---- cursor and selection ----

std::pair<std::uint64_t, std::uint64_t> GapBuffer::selection_range() const noexcept {
  const std::uint64_t a = snap(anchor_.value_or(cursor_));
  const std::uint64_t c = snap(cursor_);
  return {std::min(a, c), std::max(a, c)};
}

void GapBuffer::select_all() {
  anchor_ = 0;
  cursor_ = len();
  typing_run_ = false;
}

std::optional<std::string> GapBuffer::selected_text() const {
  if (!anchor_) return std::nullopt;
  const auto [a, b] = selection_range();
  if (b <= a) return std::nullopt;
  std::string out;
  out.reserve(b - a);
  for (std::uint64_t i = a; i < b; ++i) out += static_cast<char>(byte_at(i));
  return out;
}

std::pair<std::uint64_t, std::uint64_t> GapBuffer::word_range_at(std::uint64_t pos) {
  materialize();
  const std::string_view s = text_cache_;
  if (s.empty()) return {0, 0};
  std::size_t p = snap(pos);
  // At the end of the text the last character decides, so a position right behind the last word
  // selects that word.
  if (p == s.size()) p = prev_char_start(s, p);
  std::size_t n = 0;
  const std::uint8_t c = word_char_class(decode(s, p, n));
  std::size_t start = p;
  while (start > 0) {
    const std::size_t q = prev_char_start(s, start);
    if (word_char_class(decode(s, q, n)) != c) break;
    start = q;
  }
  // The backward loop has overwritten n, so the length at p is decoded again.
  decode(s, p, n);
  std::size_t end = p + n;
  while (end < s.size()) {
    const char32_t ch = decode(s, end, n);
    if (word_char_class(ch) != c) break;
    end += n;
  }
  return {start, end};
}

// Must run before the cursor moves, because the old position becomes the anchor when a selection
// starts. A move also ends the typing run, so later typing gets its own undo step.
void GapBuffer::apply_extend(bool extend) {
  if (!extend) {
    anchor_.reset();
  } else if (!anchor_) {
    anchor_ = snap(cursor_);
  }
  typing_run_ = false;
}

std::uint64_t GapBuffer::next_boundary(std::uint64_t p) {
  char buf[64];
  const std::string_view w = copy_window(p, p + 64, buf);
  const std::size_t b = next_grapheme_boundary(w, 0);
  // A cluster that fills the window may go on behind it, so the full text has to decide.
  if (b == w.size() && p + w.size() < len()) {
    materialize();
    return next_grapheme_boundary(text_cache_, p);
  }
  return p + b;
}

std::uint64_t GapBuffer::prev_boundary(std::uint64_t p) {
  // Going back 56 and not 64 leaves room for snap to step over continuation bytes while the window
  // still reaches p.
  const std::uint64_t s = snap(p > 56 ? p - 56 : 0);
  char buf[64];
  const std::string_view w = copy_window(s, p, buf);
  const std::size_t b = prev_grapheme_boundary(w, w.size());
  if (s == 0 || b != 0) return s + b;
  materialize();
  return prev_grapheme_boundary(text_cache_, p);
}

std::uint64_t GapBuffer::nearest_boundary(std::uint64_t pos) {
  const std::uint64_t n = len();
  const std::uint64_t p = std::min(pos, n);
  const std::uint64_t s = snap(p > 32 ? p - 32 : 0);
  char buf[64];
  const std::string_view w = copy_window(s, std::min(n, s + 64), buf);
  const std::size_t b = nearest_grapheme_boundary(w, std::min<std::uint64_t>(w.size(), p - s));
  // An answer on a cut edge of the window may be the cut and not a real boundary.
  if ((s > 0 && b == 0) || (s + 64 < n && b == w.size())) {
    materialize();
    return nearest_grapheme_boundary(text_cache_, p);
  }
  return s + b;
}

void GapBuffer::move_left(bool extend) {
  apply_extend(extend);
  cursor_ = prev_boundary(snap(cursor_));
}

void GapBuffer::move_right(bool extend) {
  apply_extend(extend);
  cursor_ = next_boundary(snap(cursor_));
}

std::uint64_t GapBuffer::set_cursor(std::uint64_t pos, bool extend) {
  apply_extend(extend);
  cursor_ = nearest_boundary(pos);
  return cursor_;
}

// Passes white space first, then one run of a single class: in "foo, bar" it goes from 8 to 5 and
// then to 3.
void GapBuffer::move_word_left(bool extend) {
  apply_extend(extend);
  materialize();
  const std::string_view s = text_cache_;
  std::size_t p = snap(cursor_);
  std::size_t n = 0;
  while (p > 0 && word_char_class(decode(s, prev_char_start(s, p), n)) == 0) p = prev_char_start(s, p);
  if (p > 0) {
    const std::uint8_t c = word_char_class(decode(s, prev_char_start(s, p), n));
    while (p > 0 && word_char_class(decode(s, prev_char_start(s, p), n)) == c) p = prev_char_start(s, p);
  }
  cursor_ = p;
}

void GapBuffer::move_word_right(bool extend) {
  apply_extend(extend);
  materialize();
  const std::string_view s = text_cache_;
  std::size_t p = snap(cursor_);
  std::size_t n = 0;
  while (p < s.size() && word_char_class(decode(s, p, n)) == 0) p += n;
  if (p < s.size()) {
    const std::uint8_t c = word_char_class(decode(s, p, n));
    while (p < s.size() && word_char_class(decode(s, p, n)) == c) p += n;
  }
  cursor_ = p;
}

// ---- editing ----

void GapBuffer::type_char(char32_t ch) {
  const std::string s = encode(ch);
  const bool had_run = typing_run_;
  const auto [a, b] = selection_range();
  // Typing over a selection is one Replace record, so one undo brings back both text and
  // selection. The old anchor and cursor are read before the text changes, as snap works on the
  // current text.
  if (anchor_ && a < b) {
    edit_history::EditRecord r;
    r.kind = Kind::Replace;
    r.anchor_before = snap(*anchor_);
    r.cursor_before = snap(cursor_);
    r.removed = take_range(a, b);
    insert_at(a, s);
    cursor_ = a + s.size();
    anchor_.reset();
    r.text = s;
    r.position = a;
    r.cursor_after = cursor_;
    push_record(std::move(r));
    clear_redo();
    typing_run_ = false;
  } else {
    anchor_.reset();
    const std::uint64_t p = snap(cursor_);
    insert_at(p, s);
    cursor_ = p + s.size();
    const std::uint8_t c = run_class_of(ch);
    // Extends the last record only while typing goes on without a break: same class, directly
    // behind it, within the time window and below kRunLimit. Typing "ab c" gives three records.
    // Inside a group the top of the stack predates the group and must not be touched.
    bool merge = group_depth_ == 0 && had_run && ch != '\n' && ch != '\r';
    if (merge && now_ && last_edit_time_) merge = *now_ - *last_edit_time_ <= merge_window_;
    if (merge && !undo_stack_.empty()) {
      const edit_history::EditRecord& top = undo_stack_.back();
      merge = top.kind == Kind::Insert && top.run_class == c && top.position + top.text.size() == p &&
              top.cursor_after == p && top.text.size() < kRunLimit;
    } else {
      merge = false;
    }
    if (merge) {
      edit_history::EditRecord& top = undo_stack_.back();
      top.text += s;
      top.cursor_after = cursor_;
    } else {
      edit_history::EditRecord r;
      r.kind = Kind::Insert;
      r.text = s;
      r.position = p;
      r.cursor_before = p;
      r.cursor_after = cursor_;
      r.run_class = c;
      push_record(std::move(r));
    }
    clear_redo();
    typing_run_ = ch != '\n' && ch != '\r';
  }
  if (now_) last_edit_time_ = now_;
}

void GapBuffer::replace_selection(std::string_view text) {
  if (text.empty()) return;
  const auto [a, b] = selection_range();
  edit_history::EditRecord r;
  if (anchor_ && a < b) {
    r.kind = Kind::Replace;
    r.anchor_before = snap(*anchor_);
    r.cursor_before = snap(cursor_);
    r.removed = take_range(a, b);
    r.position = a;
  } else {
    r.kind = Kind::Insert;
    r.cursor_before = cursor_;
    r.position = snap(cursor_);
    r.run_class = 0;
  }
  anchor_.reset();
  insert_at(r.position, text);
  cursor_ = r.position + text.size();
  r.text = std::string(text);
  r.cursor_after = cursor_;
  push_record(std::move(r));
  clear_redo();
  typing_run_ = false;
}

// Takes the ends in either order and records one Replace even for a pure insertion, so typing does
// not merge into it.
void GapBuffer::replace_range(std::uint64_t a, std::uint64_t b, std::string_view text) {
  const std::uint64_t start = snap(std::min(a, b));
  const std::uint64_t end = snap(std::max(a, b));
  if (text.empty() && start == end) return;
  edit_history::EditRecord r;
  r.kind = Kind::Replace;
  if (anchor_) r.anchor_before = snap(*anchor_);
  r.cursor_before = snap(cursor_);
  anchor_.reset();
  r.removed = take_range(start, end);
  insert_at(start, text);
  cursor_ = start + text.size();
  r.text = std::string(text);
  r.position = start;
  r.cursor_after = cursor_;
  push_record(std::move(r));
  clear_redo();
  typing_run_ = false;
}

// An anchor without any selected bytes is dropped too, but the result is then false and the
// callers go on to delete a character.
bool GapBuffer::delete_selection() {
  const std::optional<std::uint64_t> had = anchor_;
  const auto [a, b] = selection_range();
  anchor_.reset();
  if (!had || b <= a) return false;
  edit_history::EditRecord r;
  r.kind = Kind::Delete;
  r.anchor_before = snap(*had);
  r.cursor_before = snap(cursor_);
  r.text = take_range(a, b);
  r.position = a;
  cursor_ = a;
  r.cursor_after = a;
  push_record(std::move(r));
  clear_redo();
  typing_run_ = false;
  return true;
}

void GapBuffer::delete_backward() {
  const bool had_run = typing_run_;
  if (delete_selection()) return;
  const std::uint64_t p = snap(cursor_);
  if (p == 0) return;
  const std::uint64_t q = prev_boundary(p);
  std::string removed = take_range(q, p);
  cursor_ = q;
  // Joins repeated backspaces into one record, with run_class 1 as their mark. Deleting "c" and
  // then "b" from the end of "abc" leaves "bc" at position 1; cursor_before stays 3, so undo
  // returns the cursor to where it began.
  bool merge = group_depth_ == 0 && had_run && removed.find('\n') == std::string::npos;
  if (merge && now_ && last_edit_time_) merge = *now_ - *last_edit_time_ <= merge_window_;
  if (merge && !undo_stack_.empty()) {
    const edit_history::EditRecord& top = undo_stack_.back();
    merge = top.kind == Kind::Delete && top.run_class == 1 && top.position == p && top.cursor_after == p &&
            top.text.size() + removed.size() <= kRunLimit;
  } else {
    merge = false;
  }
  if (merge) {
    edit_history::EditRecord& top = undo_stack_.back();
    // Prepended, as backspacing takes the text from back to front.
    top.text.insert(0, removed);
    top.position = q;
    top.cursor_after = q;
  } else {
    edit_history::EditRecord r;
    r.kind = Kind::Delete;
    r.text = std::move(removed);
    r.position = q;
    r.cursor_before = p;
    r.cursor_after = q;
    r.run_class = 1;
    push_record(std::move(r));
  }
  clear_redo();
  if (now_) last_edit_time_ = now_;
  typing_run_ = true;
}

void GapBuffer::delete_forward() {
  if (delete_selection()) return;
  const std::uint64_t p = snap(cursor_);
  if (p == len()) return;
  const std::uint64_t q = next_boundary(p);
  edit_history::EditRecord r;
  r.kind = Kind::Delete;
  r.text = take_range(p, q);
  r.position = p;
  r.cursor_before = p;
  r.cursor_after = p;
  cursor_ = p;
  push_record(std::move(r));
  clear_redo();
  typing_run_ = false;
}

void GapBuffer::clear() {
  if (len() > 0) {
    edit_history::EditRecord r;
    r.kind = Kind::Delete;
    if (anchor_) r.anchor_before = snap(*anchor_);
    r.cursor_before = snap(cursor_);
    r.text = take_range(0, len());
    r.position = 0;
    r.cursor_after = 0;
    push_record(std::move(r));
    clear_redo();
  }
  cursor_ = 0;
  anchor_.reset();
  typing_run_ = false;
  // take_range has marked the cache stale; with no text left, an empty cache is already right.
  text_cache_.clear();
  cache_dirty_ = false;
}

void GapBuffer::note_frame_time(double now) {
  if (!std::isfinite(now)) return;
  // A pause longer than the window ends the run; without frame times, runs are not limited by
  // time.
  if (last_edit_time_ && now - *last_edit_time_ > merge_window_) typing_run_ = false;
  now_ = now;
}

// ---- history ----

void GapBuffer::push_record(edit_history::EditRecord record) {
  // Does not clear the redo stack, as redo passes through here too and would lose its remaining
  // steps. Inside a group, records are held back for end_group.
  if (group_depth_ > 0) {
    group_records_.push_back(std::move(record));
    return;
  }
  undo_stack_.push_back(std::move(record));
  while (undo_stack_.size() > history_limit_) undo_stack_.pop_front();
}

void GapBuffer::apply_forward(const edit_history::EditRecord& r) {
  switch (r.kind) {
    case Kind::Insert:
      insert_at(r.position, r.text);
      break;
    case Kind::Delete:
      remove_range(r.position, r.position + r.text.size());
      break;
    case Kind::Replace:
      if (!r.removed.empty()) remove_range(r.position, r.position + r.removed.size());
      if (!r.text.empty()) insert_at(r.position, r.text);
      break;
    case Kind::Group:
      for (const edit_history::EditRecord& m : r.records) apply_forward(m);
      break;
  }
  // Set last, so that for a group its own cursor and anchor override those of its members.
  cursor_ = std::min(r.cursor_after, len());
  anchor_ = r.anchor_after ? std::optional(std::min(*r.anchor_after, len())) : std::nullopt;
}

void GapBuffer::apply_inverse(const edit_history::EditRecord& r) {
  switch (r.kind) {
    case Kind::Insert:
      remove_range(r.position, r.position + r.text.size());
      break;
    case Kind::Delete:
      insert_at(r.position, r.text);
      break;
    case Kind::Replace:
      if (!r.text.empty()) remove_range(r.position, r.position + r.text.size());
      if (!r.removed.empty()) insert_at(r.position, r.removed);
      break;
    case Kind::Group:
      // Reversed, since the position in a record counts in the text left by the one before it.
      for (auto it = r.records.rbegin(); it != r.records.rend(); ++it) apply_inverse(*it);
      break;
  }
  cursor_ = std::min(r.cursor_before, len());
  anchor_ = r.anchor_before ? std::optional(std::min(*r.anchor_before, len())) : std::nullopt;
}

bool GapBuffer::undo() {
  if (undo_stack_.empty()) return false;
  edit_history::EditRecord r = std::move(undo_stack_.back());
  undo_stack_.pop_back();
  apply_inverse(r);
  redo_stack_.push_back(std::move(r));
  typing_run_ = false;
  return true;
}

bool GapBuffer::redo() {
  if (redo_stack_.empty()) return false;
  edit_history::EditRecord r = std::move(redo_stack_.back());
  redo_stack_.pop_back();
  apply_forward(r);
  push_record(std::move(r));
  typing_run_ = false;
  return true;
}

std::uint64_t GapBuffer::begin_group() {
  // Only the outermost call saves the cursor, so nested groups fold into one undo step.
  if (group_depth_ == 0) {
    group_records_.clear();
    group_cursor_before_ = cursor_;
    group_anchor_before_ = anchor_;
    typing_run_ = false;
  }
  if (group_depth_ != std::numeric_limits<std::uint64_t>::max()) ++group_depth_;
  return group_depth_;
}

std::uint64_t GapBuffer::end_group() {
  if (group_depth_ == 0) return 0;
  --group_depth_;
  if (group_depth_ > 0) return group_depth_;
  std::vector<edit_history::EditRecord> recs = std::move(group_records_);
  group_records_.clear();
  // A group without edits leaves the redo stack as it was.
  if (recs.empty()) return 0;
  if (recs.size() == 1) {
    edit_history::EditRecord r = std::move(recs.front());
    r.anchor_after = anchor_;
    r.cursor_after = cursor_;
    push_record(std::move(r));
  } else {
    edit_history::EditRecord g;
    g.kind = Kind::Group;
    g.anchor_before = group_anchor_before_;
    g.cursor_before = group_cursor_before_;
    g.anchor_after = anchor_;
    g.cursor_after = cursor_;
    g.records = std::move(recs);
    push_record(std::move(g));
  }
  clear_redo();
  typing_run_ = false;
  return 0;
}

// Serves a caller that moves the cursor or selection after an edit: redo then restores that place.
void GapBuffer::amend_last_record() {
  if (undo_stack_.empty()) return;
  undo_stack_.back().cursor_after = cursor_;
  undo_stack_.back().anchor_after = anchor_;
}

}  // namespace welmo_widgets::gap_buffer
