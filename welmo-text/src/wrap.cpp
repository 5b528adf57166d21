// Wrapping: paragraphs at line feeds, lines at soft hyphens, break
// opportunities, hyphenation points of long words, and as a last resort at
// the grapheme boundary nearest the overflow.

#include "welmo-text/wrap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "oslayer/utf8.hpp"
#include "welmo-text/shaper.hpp"
#include "welmo-text/text_system.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_text {

namespace wrap {

// Splits text into display lines that fit a width and leaves them in `lines_`, which each call to
// wrap_text replaces. wrap_text normalises its arguments and looks for a remembered result;
// otherwise wrap_uncached cuts the text into paragraphs and break_paragraph measures and breaks
// each one, asking the rules in `wrap` where a break may fall. Line bounds are byte offsets into
// the whole text, while the breaking loop works on code point indices into the scratch arrays of
// `wrap_`.
bool is_break_space(std::uint32_t c) noexcept {
  return c == '\t' || c == ' ' || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x205F || c == 0x3000;
}

bool is_cjk(std::uint32_t c) noexcept {
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Tells whether a line may end after `a` and start with `b`. The order of the tests matters: glue
// characters veto a break even beside a space, and a hyphen before a digit is kept whole (as in
// "-5") before the general hyphen rule can split it.
bool can_break_between(std::uint32_t a, std::uint32_t b) noexcept {
  if (a == '\n') return true;
  const auto glue = [](std::uint32_t c) { return c == 0x00A0 || c == 0x202F || c == 0x2060 || c == 0xFEFF; };
  if (glue(a) || glue(b) || b == '\n' || b == '\r') return false;
  if (is_break_space(a) || a == 0x00AD) return true;
  if ((a == '-' || a == 0x2212) && b >= '0' && b <= '9') return false;
  if ((a == '-' || a == '/' || a == 0x2013 || a == 0x2014) && !unicode::is_white_space(static_cast<char32_t>(b))) {
    return true;
  }
  if (!is_cjk(a) && !is_cjk(b)) return false;
  // Reached only with a CJK character on at least one side. Closing punctuation must not start a
  // line, and the second switch keeps opening brackets from ending one.
  switch (b) {
    case 0x21: case 0x29: case 0x2C: case 0x2E: case 0x3F: case 0x5D: case 0xFF01: case 0xFF0C: case 0xFF0E:
    case 0xFF1F: case 0x3001: case 0x3002: case 0x300D: case 0x300F:
      return false;
    default: break;
  }
  switch (a) {
    case 0x28: case 0x5B: case 0x300C: case 0x300E: case 0xFF08: return false;
    default: return true;
  }
}

}  // namespace wrap

namespace text_system {

namespace {

[[nodiscard]] bool word_char(std::uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= 0xAA && unicode::is_alphabetic(static_cast<char32_t>(c)));
}

}  // namespace

void TextSystem::wrap_text(std::string_view text, FontId font, float size, bool wrap, float max_width) {
  lines_.clear();
  const float s = std::max(std::isfinite(size) ? size : 6.0f, 6.0f);
  const bool limited = wrap && std::isfinite(max_width) && max_width > 0;
  // The key uses the normalised values, so sizes 2 and 6 share an entry, as do unlimited calls
  // with different `max_width`.
  const TextParams params{std::bit_cast<std::uint32_t>(s), limited ? std::bit_cast<std::uint32_t>(max_width) : 0u,
                          font, static_cast<std::uint8_t>(limited ? 1 : 0)};
  if (decltype(wrap_memo_)::Found hit; wrap_memo_.find(text, params, hit)) {
    lines_.assign(hit.items.begin(), hit.items.end());
    return;
  }
  wrap_uncached(text, font, s, limited, max_width);
  wrap_memo_.insert(text, params, 0, lines_);
}

void TextSystem::wrap_uncached(std::string_view text, FontId font, float s, bool limited, float max_width) {
  const std::uint32_t sk = size_key(s);
  const LineMetrics lm = line_metrics(font, s);
  const float lh = line_height(lm, s);

  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // The carriage return of a CR LF pair is left out of the line; a lone one stays in the text.
    if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    if (end == start) {
      lines_.push_back(WrappedLine{start, start, start, end, 0, lh, lm.ascent, 0});
    } else {
      break_paragraph(text, start, end, font, s, sk, limited ? max_width : -1.0f, lh, lm.ascent);
    }
    // Testing after the paragraph is handled gives empty text one empty line, and "a\n" a second,
    // empty line starting at offset 2.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

void TextSystem::break_paragraph(std::string_view text, std::uint64_t para_start, std::uint64_t para_end,
                                 FontId font, float s, std::uint32_t sk, float m, float lh, float ascent) {
  WrapScratch& ws = wrap_;
  auto& cps = ws.code_points;
  auto& offs = ws.offsets;
  auto& adv = ws.advances;
  cps.clear();
  offs.clear();
  adv.clear();
  // Cut at the end but not at the start, so decoding positions are already offsets into `text`.
  const std::string_view para = text.substr(0, static_cast<std::size_t>(para_end));
  float tab_width = 0;
  if (para.find('\t', static_cast<std::size_t>(para_start)) != std::string_view::npos) {
    tab_width = std::max(4 * cached_glyph(font, 32, s, sk, 0).advance, 1.44f * s);
  }
  float pen = 0;
  std::uint32_t previous = 0;
  bool has_previous = false;
  std::size_t pos = static_cast<std::size_t>(para_start);
  while (pos < para.size()) {
    const std::size_t at = pos;
    std::uint32_t c = oslayer::utf8::next(para, pos);
    if (c == oslayer::utf8::kInvalid) c = 0xFFFD;
    float a = 0;
    if (c == '\t') {
      // Tab stops count from the paragraph's start, with a quarter stop as the minimum. With stops
      // every 40, a pen at 50 advances 30; at 75 the remaining 5 is raised to 10.
      a = std::max((std::floor(pen / tab_width) + 1) * tab_width - pen, tab_width / 4);
      has_previous = false;
    } else if (shaper::is_invisible(c)) {
      previous = c;
      has_previous = true;
    } else {
      a = (has_previous ? kerning(font, previous, c, s, sk) : 0.0f) + cached_glyph(font, c, s, sk, 0).advance;
      previous = c;
      has_previous = true;
    }
    cps.push_back(c);
    offs.push_back(at);
    adv.push_back(a);
    pen += a;
  }
  // The extra end offset makes `offs[n]` valid, which the slices and the forced break below rely
  // on.
  offs.push_back(para_end);
  const std::size_t n = cps.size();
  const auto emit = [&](std::uint64_t a, std::uint64_t b, float width, std::uint8_t hyphenated) {
    lines_.push_back(WrappedLine{a, b, para_start, para_end, width, lh, ascent, hyphenated});
  };
  const auto sum = [&](std::size_t from, std::size_t to) {  // advances of from .. to - 1
    float w = 0;
    for (std::size_t i = from; i < to; ++i) w += adv[i];
    return w;
  };
  if (!(m > 0) || pen <= m) {
    emit(para_start, para_end, pen, 0);
    cps.clear();
    offs.clear();
    adv.clear();
    return;
  }

  const float h = cached_glyph(font, '-', s, sk, 0).advance;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // `u` is the first code point of the current line and `w` the width from there up to `k`. The
  // two candidates hold the latest usable break and the line's width if it is taken.
  std::size_t u = 0;
  float w = 0;
  std::size_t soft_at = kNone;
  float soft_w = 0;
  std::size_t opp_at = kNone;
  float opp_w = 0;
  std::size_t k = 0;
  while (k < n) {
    if (k > u) {
      if (cps[k - 1] == 0x00AD) {
        if (w + h <= m) {
          soft_at = k;
          soft_w = w + h;
        }
      } else if (wrap::can_break_between(cps[k - 1], cps[k])) {
        opp_at = k;
        opp_w = w;
      }
    }
    w += adv[k];
    // A line keeps at least one code point, even one wider than the limit, so the loop moves
    // forward.
    if (!(k > u && w > m)) {
      ++k;
      continue;
    }
    // The line overflows at k.
    if (soft_at != kNone && soft_at > u) {
      emit(offs[u], offs[soft_at], soft_w, 1);
      u = soft_at;
      w = sum(u, k + 1);
      soft_at = opp_at = kNone;
      ++k;
      continue;
    }
    if (opp_at != kNone && opp_at > u) {
      const std::size_t b = opp_at;
      std::size_t e = b;
      while (e > u && wrap::is_break_space(cps[e - 1])) --e;
      // Spaces before the break belong to neither line: for "ab  cd" broken at 4, this line covers
      // 0 to 2 and the next starts at 4.
      emit(offs[u], offs[e], std::max(opp_w - sum(e, b), 0.0f), 0);
      u = b;
      w = 0;
      soft_at = opp_at = kNone;
      // Code points from the break to `k` were measured for the old line, so they are gone through
      // again to find the new line's break opportunities and width.
      for (std::size_t j = b; j <= k; ++j) {
        if (j > b && wrap::can_break_between(cps[j - 1], cps[j])) {
          opp_at = j;
          opp_w = w;
        }
        w += adv[j];
      }
      ++k;
      continue;
    }
    // The word runs on past the overflow, because hyphenation needs its whole tail and not just
    // the part that fits.
    std::size_t j = k;
    while (j < n && word_char(cps[j])) ++j;
    const std::string_view word =
        text.substr(static_cast<std::size_t>(offs[u]), static_cast<std::size_t>(offs[j] - offs[u]));
    std::size_t hyph_at = kNone;
    float hyph_w = 0;
    if (word.size() >= 5) {
      unicode::hyphenate_word(word, 2, 2, ws.hyphen_points);
      std::size_t x = u + 1;
      for (const std::uint64_t p : ws.hyphen_points) {
        const std::uint64_t target = offs[u] + p;
        while (x <= k && offs[x] < target) ++x;
        if (x > k) break;
        // Points are byte offsets from the line's start; one that is not on a code point boundary
        // is skipped. The last point that fits together with its hyphen wins.
        if (offs[x] != target) continue;
        const float width = h + sum(u, x);
        if (width <= m) {
          hyph_at = x;
          hyph_w = width;
        }
      }
      ws.hyphen_points.clear();
    }
    if (hyph_at != kNone) {
      emit(offs[u], offs[hyph_at], hyph_w, 1);
      u = hyph_at;
      w = sum(u, k + 1);
      soft_at = opp_at = kNone;
      ++k;
      continue;
    }
    // Forced: at the grapheme boundary nearest the overflow, one code point at least.
    std::uint64_t t = unicode::nearest_grapheme_boundary(text, static_cast<std::size_t>(offs[k]));
    t = std::max<std::uint64_t>(t, offs[u + 1]);
    std::size_t y = u;
    while (y < n && offs[y] < t) ++y;
    y = std::clamp<std::size_t>(y, u + 1, n);
    emit(offs[u], offs[y], sum(u, y), 0);
    soft_at = opp_at = kNone;
    u = y;
    // The boundary may lie on either side of the overflow. With `k` at 7, a boundary at 5 carries
    // 5 to 7 into the new line; one at 9 leaves them on the emitted line and restarts at 9.
    if (y <= k) {
      w = sum(y, k + 1);
      ++k;
    } else {
      w = 0;
      k = y;
    }
  }
  // Nothing is left when a forced break consumed the paragraph to its end.
  if (u < n) emit(offs[u], para_end, w, 0);
  cps.clear();
  offs.clear();
  adv.clear();
}

}  // namespace text_system
}  // namespace welmo_text
