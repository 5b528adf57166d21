#pragma once
// Line-resumable text scans: the code editor's colouring and its code mask
// are single passes whose only state is the position and the kind of token
// they are in. Recording that state at every line start lets a pass resume
// at a line after an edit and stop as soon as it reaches, past the edit, a
// line whose state is the one the last pass had there: from that line on
// the text and the scan are the last ones, moved.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "welmo-widgets/gap_buffer.hpp"

namespace welmo_widgets::text_scan {

// A scan's state at a line start: the token it is inside (bits 0-1) and,
// outside a comment or literal, how many bytes of a step that began on the
// line before are still to go (bits 2-3; a multi-byte char or a character
// literal broken by a line feed).
using LineState = std::uint8_t;
enum class Mode : std::uint8_t { kNormal = 0, kBlockComment = 1, kDoubleQuoted = 2, kSingleQuoted = 3 };

[[nodiscard]] constexpr LineState make_state(Mode mode, std::size_t skip) noexcept {
  return static_cast<LineState>(static_cast<unsigned>(mode) | (std::min<std::size_t>(skip, 3) << 2));
}
[[nodiscard]] constexpr Mode mode_of(LineState s) noexcept { return static_cast<Mode>(s & 3u); }
[[nodiscard]] constexpr std::size_t skip_of(LineState s) noexcept { return s >> 2; }

// The end of a quoted literal whose body starts at `j`: after its closing
// quote, at the line feed that ends it unclosed, or at the end; a backslash
// takes the next byte with it, a line feed too.
[[nodiscard]] inline std::size_t quoted_end(std::string_view text, std::size_t j, char quote) noexcept {
  const std::size_t n = text.size();
  while (j < n) {
    const char d = text[j];
    if (d == '\\') {
      j = std::min(n, j + 2);
      continue;
    }
    if (d == '\n') break;
    ++j;
    if (d == quote) break;
  }
  return j;
}

// The end of a block comment whose "*/" is looked for from `at`: after it,
// or the end of the text.
[[nodiscard]] inline std::size_t comment_end(std::string_view text, std::size_t at) noexcept {
  const std::size_t close = text.find("*/", at);
  return close == std::string_view::npos ? text.size() : close + 2;
}

// Follows a scan over the line starts `starts` from index `next` on.
// `on_line(line, state)` hears the state of every line start the scan
// reaches and may stop it there.
template <class OnLine>
class Lines {
 public:
  Lines(std::span<const std::uint64_t> starts, std::size_t next, OnLine on_line)
      : starts_(starts), next_(next), on_line_(on_line) {}

  // The scan moved to `end` by one step (a token or a char) that, once
  // begun, was in `mode`. True when the scan is to stop.
  bool passed(std::size_t end, Mode mode) {
    while (next_ < starts_.size() && starts_[next_] <= end) {
      const std::uint64_t at = starts_[next_];
      const LineState state = at == end             ? LineState{}
                              : mode == Mode::kNormal ? make_state(Mode::kNormal, end - at)
                                                      : make_state(mode, 0);
      if (on_line_(next_, state)) return true;
      ++next_;
    }
    return false;
  }

 private:
  std::span<const std::uint64_t> starts_;
  std::size_t next_;
  OnLine on_line_;
};

// The start of a scan resumed at a line start `from` in `state`: the
// comment or literal the line begins inside is finished (a literal with
// `quoted_end(text, from, quote)`), or the rest of a step that began on the
// line before is passed over; `token(from, end, mode)` hears of it. Returns
// where the scan goes on, or nullopt when `lines` stopped it there.
template <class OnLine, class QuotedEnd, class Token>
[[nodiscard]] std::optional<std::size_t> resume(std::string_view text, std::size_t from, LineState state,
                                                Lines<OnLine>& lines, QuotedEnd&& quoted_end, Token&& token) {
  const Mode mode = mode_of(state);
  std::size_t end = from;
  if (mode == Mode::kBlockComment) {
    end = comment_end(text, from);
  } else if (mode != Mode::kNormal) {
    end = quoted_end(text, from, mode == Mode::kDoubleQuoted ? '"' : '\'');
  } else if (skip_of(state) > 0) {
    end = std::min(text.size(), from + skip_of(state));
  } else {
    return from;
  }
  token(from, end, mode);
  if (lines.passed(end, mode)) return std::nullopt;
  return end;
}

// One rescan after `change`: where it begins (a line before the change's, so
// that a token looking ahead from the end of that line sees the new text),
// and where it may stop. `starts` are the new text's line starts, `states`
// the line states of the old text.
class Resume {
 public:
  Resume(std::span<const std::uint64_t> starts, const gap_buffer::TextChange& change,
         const std::vector<LineState>& states)
      : starts_(starts), old_(states), change_(change) {
    line_delta_ = static_cast<std::int64_t>(starts.size()) - static_cast<std::int64_t>(states.size());
    delta_ = static_cast<std::int64_t>(change.new_end) - static_cast<std::int64_t>(change.old_end);
    const auto line = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), change.start) - starts.begin());
    const std::size_t changed = line > 0 ? line - 1 : 0;
    restart_ = changed > 0 ? changed - 1 : 0;
    stop_line_ = starts.size();
  }

  [[nodiscard]] std::size_t from() const noexcept { return static_cast<std::size_t>(starts_[restart_]); }
  [[nodiscard]] LineState state() const noexcept { return old_[restart_]; }
  [[nodiscard]] std::int64_t delta() const noexcept { return delta_; }

  // The line tracker of the rescan: it records the new states and stops the
  // scan at the first line start past the change whose state is the old one.
  [[nodiscard]] auto lines() {
    const auto on_line = [this](std::size_t line, LineState state) {
      if (starts_[line] > change_.new_end) {
        const std::int64_t old_line = static_cast<std::int64_t>(line) - line_delta_;
        if (old_line >= 0 && static_cast<std::size_t>(old_line) < old_.size() &&
            old_[static_cast<std::size_t>(old_line)] == state) {
          stop_line_ = line;
          return true;
        }
      }
      fresh_.push_back(state);
      return false;
    };
    return Lines<decltype(on_line)>(starts_, restart_ + 1, on_line);
  }

  // Where the scan stopped, as a position of the old text; past its end
  // when the scan ran to the end.
  [[nodiscard]] std::uint64_t stopped_old() const noexcept {
    if (stop_line_ >= starts_.size()) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(starts_[stop_line_]) - delta_);
  }

  // The new text's line states in `states` (the old ones, which the scan
  // read, until now).
  void finish(std::vector<LineState>& states) {
    const auto keep_from = states.begin() + static_cast<std::ptrdiff_t>(restart_ + 1);
    const auto old_tail =
        stop_line_ >= starts_.size()
            ? states.end()
            : states.begin() + static_cast<std::ptrdiff_t>(static_cast<std::int64_t>(stop_line_) - line_delta_);
    const auto at = states.erase(keep_from, old_tail);
    states.insert(at, fresh_.begin(), fresh_.end());
  }

 private:
  std::span<const std::uint64_t> starts_;
  const std::vector<LineState>& old_;
  gap_buffer::TextChange change_;
  std::int64_t line_delta_ = 0;
  std::int64_t delta_ = 0;
  std::size_t restart_ = 0;
  std::size_t stop_line_ = 0;
  std::vector<LineState> fresh_;
};

}  // namespace welmo_widgets::text_scan
