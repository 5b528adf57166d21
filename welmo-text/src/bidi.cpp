// The bidirectional algorithm (Unicode Standard Annex #9) over one paragraph:
// explicit embeddings, overrides and isolates to the standard depth, the weak,
// neutral and implicit rules, trailing white space and level reversal. It
// simplifies the standard: the weak and neutral rules run over the whole text
// as one sequence (no level runs or isolating run sequences), and bracket
// pairs (N0) are not resolved.

#include <algorithm>
#include <array>

#include "welmo-text/unicode.hpp"

namespace welmo_text::unicode {
namespace {

using BC = BidiClass;

// Entries above the bottom of the directional status stack.
constexpr std::size_t kStackLimit = 127;

bool is_rtl_material(BC c) {
  return c == BC::R || c == BC::AL || c == BC::AN || c == BC::RLE || c == BC::RLO || c == BC::RLI;
}

bool is_isolate_initiator(BC c) { return c == BC::LRI || c == BC::RLI || c == BC::FSI; }

bool is_isolate_control(BC c) { return is_isolate_initiator(c) || c == BC::PDI; }

bool is_neutral(BC c) {
  return c == BC::B || c == BC::S || c == BC::WS || c == BC::ON || is_isolate_control(c);
}

// The first strong class in [from, end) outside nested isolates, stopping at
// the PDI that closes the isolate `from` lies in (when inside_isolate).
// Returns L, R, AL, or ON when there is none.
BC first_strong(const std::vector<BC>& classes, std::size_t from, bool inside_isolate) {
  std::size_t depth = 0;
  for (std::size_t i = from; i < classes.size(); ++i) {
    const BC c = classes[i];
    if (is_isolate_initiator(c)) {
      ++depth;
    } else if (c == BC::PDI) {
      if (depth > 0) {
        --depth;
      } else if (inside_isolate) {
        break;
      }
    } else if (depth == 0 && (c == BC::L || c == BC::R || c == BC::AL)) {
      return c;
    }
  }
  return BC::ON;
}

struct StackEntry {
  bool isolate = false;
  BC override_class = BC::ON;  // L or R for an override, ON for none
  std::uint8_t level = 0;
};

std::uint8_t least_odd_above(std::uint8_t level) { return static_cast<std::uint8_t>((level + 1) | 1); }
std::uint8_t least_even_above(std::uint8_t level) { return static_cast<std::uint8_t>((level + 2) & ~1); }

// X1-X8. Classes of the explicit embedding controls become BN; overrides
// replace the class of what they cover.
void resolve_explicit(std::vector<BC>& classes, std::vector<std::uint8_t>& levels, std::uint8_t paragraph) {
  std::array<StackEntry, kStackLimit + 1> stack;
  std::size_t top = 0;
  stack[0] = {false, BC::ON, paragraph};
  std::size_t overflow_isolates = 0;
  std::size_t overflow_embeddings = 0;

  const auto valid = [&](std::uint8_t level) {
    return level <= kMaxBidiDepth && overflow_isolates == 0 && overflow_embeddings == 0 && top < kStackLimit;
  };
  const auto apply_top = [&](std::size_t i) {
    levels[i] = stack[top].level;
    if (stack[top].override_class != BC::ON) classes[i] = stack[top].override_class;
  };

  for (std::size_t i = 0; i < classes.size(); ++i) {
    const BC c = classes[i];
    switch (c) {
      case BC::RLE:
      case BC::LRE:
      case BC::RLO:
      case BC::LRO: {
        const bool rtl = c == BC::RLE || c == BC::RLO;
        const std::uint8_t level = rtl ? least_odd_above(stack[top].level) : least_even_above(stack[top].level);
        levels[i] = stack[top].level;
        classes[i] = BC::BN;
        if (valid(level)) {
          const BC override_class = c == BC::RLO ? BC::R : c == BC::LRO ? BC::L : BC::ON;
          stack[++top] = {false, override_class, level};
        } else if (overflow_isolates == 0) {
          ++overflow_embeddings;
        }
        break;
      }
      case BC::PDF:
        if (overflow_isolates > 0) {
          // An isolate that overflowed holds this PDF: it matches nothing.
        } else if (overflow_embeddings > 0) {
          --overflow_embeddings;
        } else if (top > 0 && !stack[top].isolate) {
          --top;
        }
        levels[i] = stack[top].level;
        classes[i] = BC::BN;
        break;
      case BC::RLI:
      case BC::LRI:
      case BC::FSI: {
        bool rtl = c == BC::RLI;
        if (c == BC::FSI) {
          const BC strong = first_strong(classes, i + 1, true);
          rtl = strong == BC::R || strong == BC::AL;
        }
        apply_top(i);
        const std::uint8_t level = rtl ? least_odd_above(stack[top].level) : least_even_above(stack[top].level);
        if (valid(level)) {
          stack[++top] = {true, BC::ON, level};
        } else {
          ++overflow_isolates;
        }
        break;
      }
      case BC::PDI:
        if (overflow_isolates > 0) {
          --overflow_isolates;
        } else {
          std::size_t k = top;
          while (k > 0 && !stack[k].isolate) --k;
          if (k > 0) {
            top = k - 1;
            overflow_embeddings = 0;
          }
        }
        apply_top(i);
        break;
      case BC::B:
        levels[i] = paragraph;
        break;
      default:
        apply_top(i);
        break;
    }
  }
}

// W1-W7 over the whole text as one sequence; sos and eos are `edge` (L or R).
void resolve_weak(std::vector<BC>& cls, BC edge) {
  const std::size_t n = cls.size();

  // W1: a mark takes the class of the character before it.
  BC before = edge;
  for (std::size_t i = 0; i < n; ++i) {
    if (cls[i] == BC::BN) continue;
    if (cls[i] == BC::NSM) cls[i] = is_isolate_control(before) ? BC::ON : before;
    before = cls[i];
  }

  // W2, W3: numbers after Arabic letters are Arabic numbers; AL is R.
  BC strong = edge;
  for (std::size_t i = 0; i < n; ++i) {
    const BC c = cls[i];
    if (c == BC::L || c == BC::R || c == BC::AL) {
      strong = c;
    } else if (c == BC::EN && strong == BC::AL) {
      cls[i] = BC::AN;
    }
    if (c == BC::AL) cls[i] = BC::R;
  }

  // W4: one separator between two numbers of a kind joins them.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const BC l = cls[i - 1];
    const BC r = cls[i + 1];
    if (cls[i] == BC::ES && l == BC::EN && r == BC::EN) {
      cls[i] = BC::EN;
    } else if (cls[i] == BC::CS && l == r && (l == BC::EN || l == BC::AN)) {
      cls[i] = l;
    }
  }

  // W5: terminators next to European numbers become numbers.
  std::size_t run_end = 0;  // end of the current ET/BN run, once found
  bool run_followed_by_en = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (cls[i] != BC::ET) continue;
    if (i > 0 && cls[i - 1] == BC::EN) {
      cls[i] = BC::EN;
      continue;
    }
    if (i >= run_end) {
      run_end = i;
      while (run_end < n && (cls[run_end] == BC::ET || cls[run_end] == BC::BN)) ++run_end;
      run_followed_by_en = run_end < n && cls[run_end] == BC::EN;
    }
    if (run_followed_by_en) cls[i] = BC::EN;
  }

  // W6: remaining separators and terminators are neutral.
  for (BC& c : cls) {
    if (c == BC::ES || c == BC::ET || c == BC::CS) c = BC::ON;
  }

  // W7: European numbers in left-to-right context are L.
  strong = edge;
  for (BC& c : cls) {
    if (c == BC::L || c == BC::R) {
      strong = c;
    } else if (c == BC::EN && strong == BC::L) {
      c = BC::L;
    }
  }
}

// N1, N2: runs of neutrals take the direction around them when both sides
// agree (numbers count as R), else their own embedding direction.
void resolve_neutral(std::vector<BC>& cls, const std::vector<std::uint8_t>& levels, BC edge) {
  const std::size_t n = cls.size();
  const auto direction = [](BC c) { return c == BC::L ? BC::L : BC::R; };
  BC left = edge;  // direction of the last strong character, numbers as R
  std::size_t i = 0;
  while (i < n) {
    const BC c = cls[i];
    if (!is_neutral(c)) {
      if (c != BC::BN) left = direction(c);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && (is_neutral(cls[end]) || cls[end] == BC::BN)) ++end;
    const BC right = end < n ? direction(cls[end]) : edge;
    for (std::size_t k = i; k < end; ++k) {
      if (cls[k] == BC::BN) continue;
      cls[k] = left == right ? left : (levels[k] % 2 == 1 ? BC::R : BC::L);
    }
    i = end;
  }
}

// I1, I2.
void resolve_implicit(const std::vector<BC>& cls, std::vector<std::uint8_t>& levels) {
  for (std::size_t i = 0; i < cls.size(); ++i) {
    const BC c = cls[i];
    std::uint8_t& level = levels[i];
    if (level % 2 == 0) {
      if (c == BC::R) {
        level += 1;
      } else if (c == BC::AN || c == BC::EN) {
        level += 2;
      }
    } else if (c == BC::L || c == BC::EN || c == BC::AN) {
      level += 1;
    }
  }
}

}  // namespace

BidiParagraph resolve_bidi_levels(std::span<const char32_t> text, ParagraphDirection direction,
                                  std::vector<BidiClass>& classes, std::vector<std::uint8_t>& levels) {
  classes.clear();
  levels.clear();
  if (text.empty()) {
    return {static_cast<std::uint8_t>(direction == ParagraphDirection::RightToLeft ? 1 : 0), false};
  }

  classes.resize(text.size());
  bool rtl_material = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    classes[i] = bidi_class(text[i]);
    rtl_material = rtl_material || is_rtl_material(classes[i]);
  }

  std::uint8_t paragraph = 0;
  switch (direction) {
    case ParagraphDirection::LeftToRight:
      paragraph = 0;
      break;
    case ParagraphDirection::RightToLeft:
      paragraph = 1;
      break;
    default: {
      const BC strong = first_strong(classes, 0, false);
      paragraph = strong == BC::R || strong == BC::AL ? 1 : 0;
      break;
    }
  }
  levels.assign(text.size(), 0);
  // Purely left-to-right text costs this one pass.
  if (paragraph == 0 && !rtl_material) return {0, false};

  const BC edge = paragraph == 1 ? BC::R : BC::L;
  resolve_explicit(classes, levels, paragraph);
  resolve_weak(classes, edge);
  resolve_neutral(classes, levels, edge);
  resolve_implicit(classes, levels);
  return {paragraph, true};
}

std::uint8_t reorder_bidi_line(std::span<const char32_t> text, std::span<const std::uint8_t> levels,
                               std::uint8_t paragraph_level, std::size_t line_start, std::size_t line_end,
                               std::vector<VisualOrderEntry>& out) {
  out.clear();
  const std::size_t end = std::min({line_end, text.size(), levels.size()});
  if (line_start >= end) return kNoOddLevel;
  const std::size_t count = end - line_start;
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = {i, levels[line_start + i]};

  // L1 at the line's end: trailing white space and isolate controls take the
  // paragraph level.
  for (std::size_t i = count; i-- > 0;) {
    const BC c = bidi_class(text[line_start + i]);
    if (c == BC::BN) continue;
    if (c != BC::B && c != BC::S && c != BC::WS && !is_isolate_control(c)) break;
    out[i].level = paragraph_level;
  }

  std::uint8_t highest = 0;
  std::uint8_t lowest_odd = kNoOddLevel;
  for (const VisualOrderEntry& e : out) {
    highest = std::max(highest, e.level);
    if (e.level % 2 == 1) lowest_odd = std::min(lowest_odd, e.level);
  }
  if (lowest_odd == kNoOddLevel) return kNoOddLevel;

  // L2: from the highest level down to the lowest odd one, reverse every run
  // at that level or above. Entries keep their own levels as they move.
  for (std::uint8_t level = highest; level >= lowest_odd; --level) {
    std::size_t i = 0;
    while (i < count) {
      if (out[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < count && out[j].level >= level) ++j;
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return lowest_odd;
}

std::uint8_t bidi_visual_order(std::span<const char32_t> text, ParagraphDirection direction,
                               std::vector<BidiClass>& classes, std::vector<std::uint8_t>& levels,
                               std::vector<VisualOrderEntry>& out) {
  const BidiParagraph p = resolve_bidi_levels(text, direction, classes, levels);
  if (!p.processed) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = {i, 0};
    return p.level;
  }
  reorder_bidi_line(text, levels, p.level, 0, text.size(), out);
  return p.level;
}

}  // namespace welmo_text::unicode
