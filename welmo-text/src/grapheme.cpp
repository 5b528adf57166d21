// Extended grapheme cluster boundaries (the rules of Unicode Standard Annex
// #29, with the Indic conjunct rule GB9c), on the compact property tables.

#include <algorithm>

#include "oslayer/utf8.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_text::unicode {
namespace {

using GB = GraphemeBreak;
using InCB = IndicConjunctBreak;

// How far prev_grapheme_boundary looks back for a safe start before it
// accepts any start that follows a plain character.
constexpr std::size_t kSafeStartWalk = 64;

struct Char {
  GB gb;
  InCB incb;
};

Char classify(std::uint32_t cp) {
  // An invalid byte (kInvalid) lies outside every table: Other, no conjunct class.
  return {grapheme_break(cp), indic_conjunct_break(cp)};
}

// What a cluster walk remembers of the characters it has joined.
struct WalkState {
  bool regional = false;       // the cluster starts with a lone regional indicator
  bool pictograph = false;     // a pictograph followed only by Extend and ZWJ
  std::uint8_t conjunct = 0;   // 1 after a consonant, 2 once a linker follows it
};

WalkState start_state(Char first) {
  WalkState s;
  s.regional = first.gb == GB::RegionalIndicator;
  s.pictograph = first.gb == GB::ExtendedPictographic;
  s.conjunct = first.incb == InCB::Consonant ? 1 : 0;
  return s;
}

void advance(WalkState& s, Char cur) {
  // The only regional-indicator pair a walk joins is its first two characters.
  s.regional = false;
  if (cur.gb == GB::ExtendedPictographic) {
    s.pictograph = true;
  } else if (cur.gb != GB::Extend && cur.gb != GB::ZWJ) {
    s.pictograph = false;
  }
  switch (cur.incb) {
    case InCB::Consonant:
      s.conjunct = 1;
      break;
    case InCB::Linker:
      if (s.conjunct != 0) s.conjunct = 2;
      break;
    case InCB::Extend:
      break;
    case InCB::None:
      s.conjunct = 0;
      break;
  }
}

bool extends(GB next) { return next == GB::Extend || next == GB::ZWJ || next == GB::SpacingMark; }

// Whether no boundary lies between prev and next; the order of the tests is
// the order of the rules' precedence.
bool joins(GB prev, Char next, const WalkState& s) {
  if (s.conjunct == 2 && next.incb == InCB::Consonant) return true;                 // GB9c
  if (prev == GB::CR) return next.gb == GB::LF;                                      // GB3, GB4
  if (prev == GB::LF || prev == GB::Control) return false;                           // GB4
  if (next.gb == GB::CR || next.gb == GB::LF || next.gb == GB::Control) return false;  // GB5
  if (prev == GB::L) {                                                               // GB6
    return next.gb == GB::L || next.gb == GB::V || next.gb == GB::LV || next.gb == GB::LVT || extends(next.gb);
  }
  if (prev == GB::V || prev == GB::LV) {                                             // GB7
    return next.gb == GB::V || next.gb == GB::T || extends(next.gb);
  }
  if (extends(next.gb)) return true;                                                 // GB9, GB9a
  if (next.gb == GB::T && (prev == GB::T || prev == GB::LVT)) return true;           // GB8
  if (prev == GB::RegionalIndicator && next.gb == GB::RegionalIndicator && s.regional) return true;  // GB12
  if (prev == GB::Prepend) return true;                                              // GB9b
  return prev == GB::ZWJ && next.gb == GB::ExtendedPictographic && s.pictograph;     // GB11
}

// Classes that can join the character before them, so a position in front of
// one is no safe start for the backward walk.
bool joins_predecessor(Char c) {
  switch (c.gb) {
    case GB::Extend:
    case GB::ZWJ:
    case GB::RegionalIndicator:
    case GB::SpacingMark:
    case GB::L:
    case GB::V:
    case GB::T:
    case GB::LV:
    case GB::LVT:
    case GB::ExtendedPictographic:
      return true;
    default:
      return c.incb != InCB::None;
  }
}

bool is_printable_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

std::size_t next_grapheme_boundary(std::string_view text, std::size_t pos) noexcept {
  const std::size_t n = text.size();
  if (pos >= n) return n;
  // Plain ASCII: a printable character never joins what follows it.
  if (pos + 1 < n && is_printable_ascii(text[pos]) && static_cast<unsigned char>(text[pos + 1]) < 0x80) {
    return pos + 1;
  }
  std::size_t i = pos;
  Char prev = classify(oslayer::utf8::next(text, i));
  WalkState state = start_state(prev);
  while (i < n) {
    const std::size_t at = i;
    const Char cur = classify(oslayer::utf8::next(text, i));
    if (!joins(prev.gb, cur, state)) return at;
    advance(state, cur);
    prev = cur;
  }
  return n;
}

std::size_t prev_grapheme_boundary(std::string_view text, std::size_t pos) noexcept {
  pos = oslayer::utf8::char_start(text, std::min(pos, text.size()));
  if (pos == 0) return 0;
  std::size_t q = pos;
  const std::uint32_t last = oslayer::utf8::prev(text, q);
  if (last < 0x80 && last != '\n' && q > 0 && is_printable_ascii(text[q - 1])) return q;
  if (q == 0) return 0;

  // Walk back to a position that is certainly a boundary: one between a plain
  // character and one that cannot join it. Past kSafeStartWalk characters any
  // start after a plain character will do, except inside a run of regional
  // indicators, whose pairing depends on the run's start.
  Char c = classify(last);
  for (std::size_t k = 1; q > 0; ++k) {
    std::size_t e_start = q;
    const Char e = classify(oslayer::utf8::prev(text, e_start));
    if (e.gb == GB::Other && e.incb == InCB::None) {
      if (k <= kSafeStartWalk && !joins_predecessor(c)) break;
      if (k >= kSafeStartWalk && c.gb != GB::RegionalIndicator) break;
    }
    c = e;
    q = e_start;
  }

  std::size_t boundary = q;
  for (;;) {
    const std::size_t after = next_grapheme_boundary(text, boundary);
    if (after >= pos) return boundary;
    boundary = after;
  }
}

std::size_t nearest_grapheme_boundary(std::string_view text, std::size_t pos) noexcept {
  // A position inside a character counts as the character's start, as in
  // prev_grapheme_boundary.
  const std::size_t b = oslayer::utf8::char_start(text, std::min(pos, text.size()));
  if (b == 0) return 0;
  const std::size_t before = prev_grapheme_boundary(text, b);
  const std::size_t after = next_grapheme_boundary(text, before);
  if (after <= b) return after;  // b is a boundary
  return after - b >= b - before ? before : after;
}

}  // namespace welmo_text::unicode
