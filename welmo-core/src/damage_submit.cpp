// The two damage phases of a frame's end. Relocation moves what widgets
// recorded against last frame's geometry to where this frame's layout put
// their nodes and sums every node up as a damage item; submission hands the
// items to the tracker and adds the areas of the transient visuals that are
// no node (ripples, meshes, glass bridges, the pointer indicators).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "oslayer/numeric.hpp"
#include "welmo-arena/hash.hpp"
#include "prefetch.hpp"
#include "welmo-core/context.hpp"

namespace welmo_core::context {
namespace {

using display_list::Rect;
using display_list::usable;
using welmo_arena::hash::mix;
using welmo_math::draw_cmd::DrawCmd;
namespace dl = display_list;

constexpr float kMoveEpsilon = 0.01f;
// The most frames a failed trial of keeping a frame of changes waits.
constexpr std::uint32_t kMaxKeepBackoff = 64;

struct Hasher {
  std::uint64_t h;
  void add(std::uint64_t v) { h = mix(h, v); }
  void add_f(float v) { add(std::bit_cast<std::uint32_t>(v)); }
};

// A node's paint hash: the words are folded into four lanes in turn and
// the lanes then into one. A single chain makes every word wait for the
// multiply of the one before; four independent lanes let those overlap,
// which matters at some thirty words per node on every frame. The lanes
// rotate after each word (register renaming once inlined), and the word
// count is folded last.
//
// Only the first lane starts from the seed: words 0, 4, 8, ... fold into
// it, the others into lanes that start from constants. A node whose words
// are all as when its hash was last made, the seed (its label) aside, has
// the same three other lanes, so kSeedLaneOnly folds only the seed's lane
// and finishes with the kept other three.
template <bool kSeedLaneOnly = false>
class PaintHash {
 public:
  // The lanes of words 1, 5, 9, ..., of 2, 6, ... and of 3, 7, ... at the end.
  using OtherLanes = std::array<std::uint64_t, 3>;

  explicit PaintHash(std::uint64_t seed) : a_(seed) {}
  void add(std::uint64_t v) {
    if constexpr (kSeedLaneOnly) {
      if ((count_ & 3) == 0) {
        a_ = mix(a_, v);
        if (taken_ < words_.size()) words_[taken_] = v;
        ++taken_;
      }
    } else {
      const std::uint64_t folded = mix(a_, v);
      a_ = b_;
      b_ = c_;
      c_ = d_;
      d_ = folded;
    }
    ++count_;
  }
  void add_f(float v) { add(std::bit_cast<std::uint32_t>(v)); }
  // Two 32-bit words as one: half the folds for the many float pairs.
  void add_pair(std::uint32_t lo, std::uint32_t hi) { add(std::uint64_t{lo} | (std::uint64_t{hi} << 32)); }
  void add_pair_f(float lo, float hi) { add_pair(std::bit_cast<std::uint32_t>(lo), std::bit_cast<std::uint32_t>(hi)); }
  void add_cmd(const DrawCmd& c) {
    static constexpr std::array<int, 20> kOrder{12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19};
    std::array<std::uint32_t, 20> w{};
    static_assert(sizeof(w) == sizeof(DrawCmd));
    std::memcpy(w.data(), &c, sizeof(w));
    for (int i : kOrder) add(w[static_cast<std::size_t>(i)]);
  }
  [[nodiscard]] std::uint64_t finish() const
    requires(!kSeedLaneOnly)
  {
    return mix(mix(mix(mix(a_, b_), c_), d_), count_);
  }
  // After n words the first register holds the lane of word n (mod 4).
  [[nodiscard]] OtherLanes other_lanes() const
    requires(!kSeedLaneOnly)
  {
    std::array<std::uint64_t, 4> lane{};
    const std::array<std::uint64_t, 4> regs{a_, b_, c_, d_};
    for (std::uint64_t k = 0; k < 4; ++k) lane[(count_ + k) & 3] = regs[k];
    return {lane[1], lane[2], lane[3]};
  }
  // finish() of the full fold whose other lanes ended as `others`.
  [[nodiscard]] std::uint64_t finish(const OtherLanes& others) const
    requires kSeedLaneOnly
  {
    return finish_lanes(a_, others, count_);
  }
  // The words the seed's lane took, when there were few enough to keep.
  [[nodiscard]] std::span<const std::uint64_t> seed_lane_words() const
    requires kSeedLaneOnly
  {
    return taken_ <= words_.size() ? std::span<const std::uint64_t>(words_.data(), taken_)
                                   : std::span<const std::uint64_t>{};
  }
  [[nodiscard]] std::uint64_t count() const { return count_; }

  // finish() after `count` words, of which `seed_words` (those of the
  // seed's lane) are given and the other lanes ended as `others`.
  [[nodiscard]] static std::uint64_t finish_kept(std::uint64_t seed, std::span<const std::uint64_t> seed_words,
                                                 const OtherLanes& others, std::uint64_t count) {
    std::uint64_t lane0 = seed;
    for (const std::uint64_t w : seed_words) lane0 = mix(lane0, w);
    return finish_lanes(lane0, others, count);
  }

 private:
  // Distinct starting values, so that equal words in different lanes differ.
  std::uint64_t a_;
  std::uint64_t b_ = welmo_arena::hash::kSecret0;
  std::uint64_t c_ = welmo_arena::hash::kSecret3;
  std::uint64_t d_ = welmo_arena::hash::kMixSeed;
  std::uint64_t count_ = 0;
  // The seed's lane's words (kSeedLaneOnly only).
  std::array<std::uint64_t, 5> words_{};
  std::size_t taken_ = 0;

  // After n words the first register holds the lane of word n (mod 4).
  static std::uint64_t finish_lanes(std::uint64_t lane0, const OtherLanes& others, std::uint64_t n) {
    const std::array<std::uint64_t, 4> lane{lane0, others[0], others[1], others[2]};
    const auto reg = [&](std::uint64_t k) { return lane[(n + k) & 3]; };
    return mix(mix(mix(mix(reg(0), reg(1)), reg(2)), reg(3)), n);
  }
};

bool alpha(std::uint32_t colour) { return (colour >> 24) != 0; }

Rect grow(const Rect& r, float by) { return {r[0] - by, r[1] - by, r[2] + 2.0f * by, r[3] + 2.0f * by}; }

// Spans of one node: the list is sorted by node, so they are consecutive
// from the first whose node is not below it.
template <class T>
std::span<const T> spans_of(const std::vector<T>& list, std::uint32_t node) {
  const auto first = std::partition_point(list.begin(), list.end(), [&](const T& e) { return e.node < node; });
  auto last = first;
  while (last != list.end() && last->node == node) ++last;
  return {first, last};
}

// By node; the start breaks ties so each node's spans keep the order they
// were recorded in (starts only grow), with no temporary buffer.
void sort_extra_ranges(std::vector<ExtraRange>& v) {
  if (v.size() < 2) return;
  std::sort(v.begin(), v.end(), [](const ExtraRange& a, const ExtraRange& b) {
    return a.node != b.node ? a.node < b.node : a.start < b.start;
  });
}

void sort_mesh_spans(std::vector<welmo_math::mesh::MeshSpan>& v) {
  if (v.size() < 2) return;
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.node != b.node ? a.node < b.node : a.vertex_start < b.vertex_start;
  });
}

// Float rectangle to surface pixels: floor the near and ceil the far edges,
// clamp to the surface; empty when nothing is left.
damage::DamageRect snap(const Rect& r, std::uint32_t pw, std::uint32_t ph) {
  using oslayer::numeric::sat_cast;
  const double w = pw, h = ph;
  const auto edge = [](double v, double limit) { return sat_cast<std::int32_t>(std::clamp(v, 0.0, limit)); };
  const double x0 = std::floor(static_cast<double>(r[0]));
  const double y0 = std::floor(static_cast<double>(r[1]));
  const double x1 = std::ceil(static_cast<double>(r[0]) + static_cast<double>(r[2]));
  const double y1 = std::ceil(static_cast<double>(r[1]) + static_cast<double>(r[3]));
  damage::DamageRect out{edge(x0, w), edge(y0, h), edge(x1, w), edge(y1, h)};
  if (out.x0 >= out.x1 || out.y0 >= out.y1) return {};
  return out;
}

void damage_rect(damage::DamageTracker& d, const Rect& r, std::uint32_t pw, std::uint32_t ph) {
  const damage::DamageRect s = snap(r, pw, ph);
  if (!s.empty()) d.invalidate_rect(s, pw, ph);
}

// The style of a node without a record of its own: constant-initialised,
// so reading it costs no guard.
const NodeStyle kDefaultNodeStyle{};

// The paint hash's words from the node's colours, border and paint flags and
// from its style record, in the hash's order. Returns whether the node casts
// a shadow. Forced in line at both calls: left to itself the compiler keeps
// one copy, the hash lanes then pass through memory and the default
// record's words are not folded.
template <class Hash>
[[gnu::always_inline]] inline bool add_paint_words(Hash& hs, const Node& n, const NodeStyle& st) {
  if (alpha(n.fill_colour)) hs.add(n.fill_colour);
  if (alpha(n.text_colour)) hs.add(n.text_colour);
  if (n.border_width > 0.0f) {
    hs.add_f(n.border_width);
    hs.add(n.border_colour);
  }
  // Any radius other than zero (NaN included), with the sign bit off: one
  // test instead of four float compares.
  std::uint32_t radius_bits = 0;
  for (float v : st.corner_radii) radius_bits |= std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu;
  if (radius_bits != 0) {
    for (float v : st.corner_radii) hs.add_f(v);
  }
  // Both bytes whole: the first lands in paint-flag bits 4 to 7.
  if (st.paint_flag_bytes[0] != 0 || st.paint_flag_bytes[1] != 0) {
    hs.add(std::uint64_t{st.paint_flag_bytes[0]} | (std::uint64_t{st.paint_flag_bytes[1]} << 8));
  }
  if (n.paint_flags != 0) hs.add(n.paint_flags);
  if (alpha(st.third_colour)) hs.add(st.third_colour);
  if (st.gradient_enabled != 0) {
    hs.add(st.gradient_enabled);
    hs.add(st.gradient_colour);
    hs.add_f(st.gradient_angle);
  }
  const bool shadow = st.shadow_blur > 0.0f && alpha(st.shadow_colour);
  if (shadow) {
    hs.add_f(st.shadow_blur);
    hs.add_f(st.shadow_offset[0]);
    hs.add_f(st.shadow_offset[1]);
    hs.add(st.shadow_colour);
  }
  hs.add_pair(n.font_weight, std::bit_cast<std::uint32_t>(st.font_size));
  if (st.letter_spacing != 0.0f || st.monospace != 0) hs.add_pair(std::bit_cast<std::uint32_t>(st.letter_spacing), st.monospace);
  return shadow;
}

// Where a placed label sits in its box, as two of the paint key's words:
// the layer mode, the placed and valid bits, the wrap mode and the label's
// height, then the eight style bytes that end with the justification. As
// the style lies, those bytes hold the alignment too, and a few fields a
// label does not depend on: a stricter key, never a looser one, read with
// one load instead of a load and a shift a field.
namespace placement_words {
using welmo_layout::style::LayoutStyle;
constexpr std::size_t kTailAt = offsetof(LayoutStyle, justify_content) + 1 - sizeof(std::uint64_t);
constexpr bool kAlignInTail = offsetof(LayoutStyle, align_items) >= kTailAt &&
                              offsetof(LayoutStyle, align_items) < kTailAt + sizeof(std::uint64_t);

[[gnu::always_inline]] inline std::array<std::uint64_t, 2> of(const Node& n, const LayoutStyle* ls) {
  if (ls == nullptr) return {std::uint64_t{n.layer_mode} | 0x200u, 0u};
  std::uint64_t tail;
  std::memcpy(&tail, reinterpret_cast<const char*>(ls) + kTailAt, sizeof(tail));
  std::uint64_t head = std::uint64_t{n.layer_mode} | 0x300u |
                       (std::uint64_t{static_cast<std::uint8_t>(ls->text_wrap)} << 16) |
                       (std::uint64_t{std::bit_cast<std::uint32_t>(n.text_metrics.height)} << 32);
  if constexpr (!kAlignInTail) head |= std::uint64_t{static_cast<std::uint8_t>(ls->align_items)} << 24;
  return {head, tail};
}
}  // namespace placement_words

// A keyed node's paint key, word by word in order, handed to `sink`:
// made twice when the node changed, once to compare and once to keep, so
// that the steady path holds no key in memory (stored and reloaded it
// costs more than the loads and folds of making it again). `ls` is the
// layout style of a node whose label is placed, else null.
template <class Sink>
[[gnu::always_inline]] inline void paint_key_words(Sink&& sink, std::uint64_t seed, const Node& n, const Rect& r,
                                                   const Rect& clip, const welmo_layout::style::LayoutStyle* ls) {
  const auto word = [](const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  };
  const bool placed = ls != nullptr;
  sink(0, seed);
  sink(1, n.content_hash);
  sink(2, word(r.data()));
  sink(3, word(r.data() + 2));
  sink(4, word(clip.data()));
  sink(5, word(clip.data() + 2));
  // The node's fields as they lie: opacity to paint_flags, then layer to
  // kind.
  static_assert(offsetof(Node, paint_flags) - offsetof(Node, opacity) == 20);
  static_assert(offsetof(Node, kind) - offsetof(Node, layer) == 7);
  const char* node_bytes = reinterpret_cast<const char*>(&n);
  sink(6, word(node_bytes + offsetof(Node, opacity)));
  sink(7, word(node_bytes + offsetof(Node, opacity) + 8));
  sink(8, word(node_bytes + offsetof(Node, opacity) + 16));
  sink(9, word(node_bytes + offsetof(Node, layer)));
  const std::array<std::uint64_t, 2> placement = placement_words::of(n, ls);
  sink(10, placement[0]);
  sink(11, placement[1]);
  sink(12, placed ? word(&ls->padding.left) : 0u);
  sink(13, placed ? word(&ls->padding.right) : 0u);
}

// Whether the kept key equals the one paint_key_words makes, bit for bit.
// The words that lie side by side in memory (box, clip, the node's paint
// fields, the padding) are compared sixteen bytes at a time where the
// target has it; the rest word by word. The kept key is a memo's, whose
// even words lie on 16-byte boundaries: the compares read them themselves,
// with no load of their own.
[[gnu::always_inline]] inline bool same_paint_key(const std::array<std::uint64_t, 14>& kept, std::uint64_t seed,
                                                  const Node& n, const Rect& r, const Rect& clip,
                                                  const welmo_layout::style::LayoutStyle* ls) {
#if defined(__SSE2__)
  const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  const auto pair = [](const void* lo, const void* hi) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i*>(lo)),
                              _mm_loadl_epi64(static_cast<const __m128i*>(hi)));
  };
  static_assert(offsetof(welmo_layout::style::Edges, right) == 8 && sizeof(welmo_layout::style::Edges) == 16);
  const bool placed = ls != nullptr;
  const char* node_bytes = reinterpret_cast<const char*>(&n);
  const std::uint64_t* k = kept.data();
  const auto kept_pair = [](const std::uint64_t* p) {
    return _mm_load_si128(std::assume_aligned<16>(reinterpret_cast<const __m128i*>(p)));
  };
  __m128i d = _mm_xor_si128(load(r.data()), kept_pair(k + 2));
  d = _mm_or_si128(d, _mm_xor_si128(load(clip.data()), kept_pair(k + 4)));
  d = _mm_or_si128(d, _mm_xor_si128(load(node_bytes + offsetof(Node, opacity)), kept_pair(k + 6)));
  d = _mm_or_si128(d, _mm_xor_si128(pair(node_bytes + offsetof(Node, opacity) + 16, node_bytes + offsetof(Node, layer)),
                                    kept_pair(k + 8)));
  d = _mm_or_si128(d, _mm_xor_si128(placed ? load(&ls->padding.left) : _mm_setzero_si128(), kept_pair(k + 12)));
  const std::array<std::uint64_t, 2> placement = placement_words::of(n, ls);
  const std::uint64_t rest =
      (seed ^ k[0]) | (n.content_hash ^ k[1]) | (placement[0] ^ k[10]) | (placement[1] ^ k[11]);
  return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
#else
  std::uint64_t diff = 0;
  paint_key_words([&](std::size_t i, std::uint64_t v) { diff |= v ^ kept[i]; }, seed, n, r, clip, ls);
  return diff == 0;
#endif
}

// The same compare in two halves, the seed word and all the others: a key
// whose others are equal differs in the label's seed alone, and
// relocate_node then folds the seed's lane without comparing the key again.
struct KeyMatch {
  bool seed = false;
  bool rest = false;
};
[[gnu::always_inline]] inline KeyMatch match_paint_key(const std::array<std::uint64_t, 14>& kept, std::uint64_t seed,
                                                       const Node& n, const Rect& r, const Rect& clip,
                                                       const welmo_layout::style::LayoutStyle* ls) {
  return {seed == kept[0], same_paint_key(kept, kept[0], n, r, clip, ls)};
}

// The paint hash's words of a node after its seed, in order, into either
// kind of fold. Returns whether the node casts a shadow.
template <class Hash>
[[gnu::always_inline]] inline bool fold_paint_words(Hash& hs, const Node& n, const NodeStyle& st, bool own_style,
                                                    const welmo_layout::style::LayoutStyle* ls, const Rect& r,
                                                    const Rect& clip, std::uint32_t own_start, std::uint32_t own_end,
                                                    bool relocated, const std::vector<DrawCmd>& recorded_cmds,
                                                    std::span<const ExtraRange> extras, std::uint32_t total, float px,
                                                    float py) {
  // Most nodes have no style record: the default's words are constants
  // once the helper is inlined for it.
  const bool shadow = own_style ? add_paint_words(hs, n, st) : add_paint_words(hs, n, kDefaultNodeStyle);
  hs.add_pair(std::uint32_t{n.layer_mode} | (std::uint32_t{n.layer} << 8), std::bit_cast<std::uint32_t>(n.opacity));
  // Where a label sits in its box.
  if (ls != nullptr) {
    hs.add_pair(static_cast<std::uint32_t>(n.kind) | (static_cast<std::uint32_t>(n.flags & kFlagContainer) << 8) |
                    (static_cast<std::uint32_t>(ls->align_items) << 16) |
                    (static_cast<std::uint32_t>(ls->justify_content) << 24),
                static_cast<std::uint32_t>(ls->text_wrap));
    hs.add_pair_f(ls->padding.left, ls->padding.top);
    hs.add_pair_f(ls->padding.right, ls->padding.bottom);
    hs.add_f(n.text_metrics.height);
  }
  hs.add_pair_f(r[0], r[1]);
  hs.add_pair_f(r[2], r[3]);
  hs.add_pair_f(clip[0], clip[1]);
  hs.add_pair_f(clip[2], clip[3]);
  hs.add(own_end - own_start);

  bool pointer_dependent = false;
  if (relocated) {
    for (std::uint32_t k = own_start; k < own_end; ++k) hs.add_cmd(recorded_cmds[k]);
  } else {
    hs.add(n.content_hash);
  }
  for (std::uint32_t k = own_start; k < own_end; ++k) {
    pointer_dependent = pointer_dependent || (recorded_cmds[k].flags & dl::kPaintPointerDependent) != 0;
  }
  for (const ExtraRange& e : extras) {
    for (std::uint32_t k = e.start; k < std::min(e.end, total); ++k) {
      hs.add_cmd(recorded_cmds[k]);
      pointer_dependent = pointer_dependent || (recorded_cmds[k].flags & dl::kPaintPointerDependent) != 0;
    }
  }
  if (pointer_dependent) {
    hs.add(static_cast<std::uint64_t>(oslayer::numeric::sat_cast<std::int64_t>(px)));
    hs.add(static_cast<std::uint64_t>(oslayer::numeric::sat_cast<std::int64_t>(py)));
  }
  return shadow;
}

// The paint hash of a keyed node whose kept key differs in the seed alone,
// from the new seed and a seed lane record that kept its lane's words.
template <class Lane>
std::uint64_t seed_lane_refold(std::uint64_t seed, const Lane& kept) {
  return PaintHash<true>::finish_kept(seed, std::span<const std::uint64_t>(kept.words.data(), kept.word_count),
                                      kept.others, kept.count);
}

}  // namespace

Context::LabelSeed Context::label_paint_seed(std::uint32_t i) {
  const Node& n = nodes[i];
  if (i < leaf_memo_.size()) {
    LeafMemo& memo = leaf_memo_[i];
    // The span add_leaf copied this frame into the current arena, which has
    // not been reset or rolled back since: it resolves to exactly its
    // length, so the bytes need not be looked up to know the label.
    if (memo.holds(n, static_cast<std::uint32_t>(frame_counter + 1))) {
      if (memo.has_seed == 0) {
        const std::string_view label = arenas.arena().resolve(n.text);
        if (label.size() != n.text.len) return {welmo_arena::hash::hash_bytes(label, n.id), !label.empty()};
        memo.paint_seed = welmo_arena::hash::hash_bytes(label, n.id);
        memo.has_seed = 1;
      }
      return {memo.paint_seed, n.text.len != 0};
    }
  }
  const std::string_view label = arenas.arena().resolve(n.text);
  return {welmo_arena::hash::hash_bytes(label, n.id), !label.empty()};
}

// A node's relocation from its label's seed on: the seed worked out anew,
// the kept item taken where the key is the kept one, else the node
// relocated in full. `style` is the node's layout style, kept only if its
// label is placed (null: none to place it by).
void Context::relocate_unseeded(std::uint32_t i, const display_list::Rect& r, const display_list::Rect& clip,
                                const welmo_layout::style::LayoutStyle* style, float px, float py) {
  const Node& n = nodes[i];
  const auto total = static_cast<std::uint32_t>(recorded_cmds.size());
  const LabelSeed label = label_paint_seed(i);
  const welmo_layout::style::LayoutStyle* ls = label.has_label ? style : nullptr;
  const bool keyed = n.style >= node_styles.size() &&
                     (n.recorded_end <= n.recorded_start || n.recorded_start >= total) &&
                     (n.flags & (kFlagExtraRanges | dl::kFlagMeshFollowLayout)) == 0 &&
                     (n.paint_flags & (dl::kPaintTvHighlight | dl::kPaintHighlight)) == 0;
  KeptKey kept_key = KeptKey::kUnknown;
  if (keyed) {
    PaintMemo& m = leaf_memo_[i].paint;
    const KeyMatch match = match_paint_key(m.key.words, label.seed, n, r, clip, ls);
    kept_key = match.rest ? KeptKey::kSeedAlone : KeptKey::kDiffers;
    if (match.seed && match.rest) {
      damage_items.push_back({m.area[0], m.area[1], m.area[2], m.area[3], n.id, m.hash});
      return;
    }
    // A new label on a kept key whose seed lane's words are kept too (the
    // second frame of a changing label on): the hash from those and the
    // seed, as relocate_node would make it, without its call.
    if (match.rest && i < paint_lanes_.size() && paint_lanes_[i].has_words != 0) {
      m.hash = seed_lane_refold(label.seed, paint_lanes_[i]);
      m.key.words[0] = label.seed;
      damage_items.push_back({m.area[0], m.area[1], m.area[2], m.area[3], n.id, m.hash});
      return;
    }
  }
  const std::uint32_t own_start = std::min(n.recorded_start, total);
  const std::uint32_t own_end = std::max(own_start, std::min(n.recorded_end, total));
  relocate_node(i, r, clip, own_start, own_end, label.seed, ls, keyed, kept_key, px, py);
}

// The rest of a node's relocation, for a node whose kept paint hash and
// area do not serve: out of line, so that the steady loop keeps its values
// in registers.
[[gnu::noinline]] void Context::relocate_node(std::uint32_t i, const display_list::Rect& r,
                                              const display_list::Rect& clip, std::uint32_t own_start,
                                              std::uint32_t own_end, std::uint64_t seed,
                                              const welmo_layout::style::LayoutStyle* ls, bool keyed,
                                              KeptKey kept_key, float px, float py) {
  const Node& n = nodes[i];

  // A keyed node whose kept key differs in the seed alone (a label that
  // changed its text and nothing else): every other word is as when the
  // kept hash was made, and so are the area and the three lanes the seed
  // does not enter, kept beside it. Only the seed's lane is folded again.
  // A keyed node has no style record, moves nothing and has no commands or
  // extra ranges.
  if (keyed && i < paint_lanes_.size()) {
    PaintMemo& m = leaf_memo_[i].paint;
    const bool seed_alone = kept_key == KeptKey::kUnknown
                                ? same_paint_key(m.key.words, m.key.words[0], n, r, clip, ls)
                                : kept_key == KeptKey::kSeedAlone;
    if (seed_alone) {
      SeedLane& kept = paint_lanes_[i];
      if (kept.has_words != 0) {
        // The seed's lane's words too are those of the kept key.
        m.hash = seed_lane_refold(seed, kept);
      } else {
        PaintHash<true> seed_lane(seed);
        fold_paint_words(seed_lane, n, kDefaultNodeStyle, false, ls, r, clip, own_start, own_end, false,
                         recorded_cmds, {}, own_end, px, py);
        m.hash = seed_lane.finish(kept.others);
        const std::span<const std::uint64_t> words = seed_lane.seed_lane_words();
        if (!words.empty()) {
          std::copy(words.begin(), words.end(), kept.words.begin());
          kept.word_count = static_cast<std::uint8_t>(words.size());
          kept.count = static_cast<std::uint32_t>(seed_lane.count());
          kept.has_words = 1;
        }
      }
      m.key.words[0] = seed;
      damage_items.push_back({m.area[0], m.area[1], m.area[2], m.area[3], n.id, m.hash});
      return;
    }
  }

  const auto total = static_cast<std::uint32_t>(recorded_cmds.size());
  const std::size_t style_count = node_styles.size();
  const std::span<const ExtraRange> extras =
      (n.flags & kFlagExtraRanges) ? spans_of(extra_ranges, i) : std::span<const ExtraRange>{};
  const bool own_style = n.style < style_count;
  const NodeStyle& st = own_style ? node_styles[n.style] : kDefaultNodeStyle;

  // 1. Follow the layout.
  bool relocated = false;
  // Only a node with something to move needs its previous place.
  const bool moves_cmds = (n.flags & kFlagFollowLayout) && own_end > own_start;
  const bool moves_mesh = (n.flags & dl::kFlagMeshFollowLayout) && !meshes.mesh_spans.empty();
  if (moves_cmds || moves_mesh) {
    const NodeRect* prev = prev_rect_in_slot(n.id, i);
    if (prev && usable(prev->rect) && usable(r)) {
      const float dx = r[0] - prev->rect[0];
      const float dy = r[1] - prev->rect[1];
      if (std::fabs(dx) > kMoveEpsilon || std::fabs(dy) > kMoveEpsilon) {
        if (moves_cmds) {
          for (std::uint32_t k = own_start; k < own_end; ++k) recorded_cmds[k].translate(dx, dy);
          for (const ExtraRange& e : extras) {
            for (std::uint32_t k = e.start; k < std::min(e.end, total); ++k) recorded_cmds[k].translate(dx, dy);
          }
          relocated = true;
        }
        if (moves_mesh) {
          for (const auto& span : spans_of(meshes.mesh_spans, i)) {
            const auto end = std::min<std::size_t>(span.vertex_end, meshes.mesh_vertices.size());
            for (std::size_t v = span.vertex_start; v < end; ++v) {
              meshes.mesh_vertices[v].x += dx;
              meshes.mesh_vertices[v].y += dy;
            }
          }
        }
      }
    }
  }

  // 3. Everything the paint pass draws the node from.
  PaintHash<> hs(seed);
  const bool shadow = fold_paint_words(hs, n, st, own_style, ls, r, clip, own_start, own_end, relocated, recorded_cmds,
                                       extras, total, px, py);

  // 4. The area the node paints.
  Rect area = dl::intersect(r, clip);
  if (shadow) {
    const Rect moved{r[0] + st.shadow_offset[0] * scale, r[1] + st.shadow_offset[1] * scale, r[2], r[3]};
    area = dl::unite(area, dl::intersect(grow(moved, std::ceil(st.shadow_blur * 2.5f * scale)), clip));
  }
  if (n.paint_flags & (dl::kPaintTvHighlight | dl::kPaintHighlight)) {
    area = dl::unite(area, dl::intersect(grow(r, std::ceil(6.0f * scale)), clip));
  }
  for (std::uint32_t k = own_start; k < own_end; ++k) {
    area = dl::unite(area, dl::intersect(dl::from_corners(recorded_cmds[k].bounds), clip));
  }
  for (const ExtraRange& e : extras) {
    for (std::uint32_t k = e.start; k < std::min(e.end, total); ++k) {
      area = dl::unite(area, dl::intersect(dl::from_corners(recorded_cmds[k].bounds), clip));
    }
  }
  const std::uint64_t paint_hash = hs.finish();
  if (keyed) {
    PaintMemo& m = leaf_memo_[i].paint;
    paint_key_words([&](std::size_t k, std::uint64_t v) { m.key.words[k] = v; }, seed, n, r, clip, ls);
    m.hash = paint_hash;
    m.area = area;
    if (paint_lanes_.size() <= i) paint_lanes_.resize(std::max<std::size_t>(leaf_memo_.size(), i + 1));
    paint_lanes_[i].others = hs.other_lanes();
    paint_lanes_[i].has_words = 0;
  }
  damage_items.push_back({area[0], area[1], area[2], area[3], n.id, paint_hash});
}

namespace {

// Byte for byte, padding too: a record equal in its fields whose padding
// differs only misses the kept way.
template <class T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) noexcept {
  static_assert(std::is_trivially_copyable_v<T>, "compared byte for byte");
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// A kept span of arena `from` at epoch `epoch`, pointed at arena `to` at
// epoch `to_epoch`; a span of any other arena or epoch becomes one that no
// span equals (no arena has the id ~0: ids are drawn one by one from 1).
void aim_span(TextSpan& span, std::uint32_t from, std::uint32_t epoch, std::uint32_t to,
              std::uint32_t to_epoch) noexcept {
  if (span.len == 0) return;
  if (span.arena_id == from && span.epoch == epoch) {
    span.arena_id = to;
    span.epoch = to_epoch;
  } else {
    span.arena_id = ~std::uint32_t{0};
  }
}

// Whether each node of `now` is its kept record: equal byte for byte but
// for the arena and epoch of its text span, and, where the span names
// text, naming it as the kept one did (the kept span of arena `kept` at
// its epoch, this one of arena `here`). A span naming no text compares
// whole. The span's arena and epoch lie in one word.
struct SpanArenas {
  std::uint64_t kept = 0;
  std::uint64_t here = 0;
};
constexpr std::size_t kSpanWord = offsetof(Node, text) + offsetof(TextSpan, arena_id);
static_assert(offsetof(TextSpan, epoch) == offsetof(TextSpan, arena_id) + 4 && sizeof(Node) == 128 &&
              kSpanWord / 32 == 1 && kSpanWord % 32 == 12);

[[gnu::always_inline]] inline bool same_span_word(const Node& now, const KeptNodes::Line& kept,
                                                  const SpanArenas& arenas) {
  std::uint64_t a, b;
  std::memcpy(&a, reinterpret_cast<const char*>(&now) + kSpanWord, sizeof(a));
  std::memcpy(&b, reinterpret_cast<const char*>(&kept) + kSpanWord, sizeof(b));
  return now.text.len == 0 ? a == b : (a == arenas.here && b == arenas.kept);
}

// A place in a frame arena: its chunk above its offset (no chunk holds
// 4 GiB, so a span's end stays in its chunk's places).
[[nodiscard]] constexpr std::uint64_t place(std::uint64_t chunk, std::uint64_t offset) noexcept {
  return (chunk << 32) + offset;
}

// Node i, whose record but for its span's arena and epoch is the kept one
// where `same`, listed unless it is the kept one whole: false once more
// nodes are listed than `limit`.
[[gnu::always_inline]] inline bool list_unless_kept(std::vector<std::uint32_t>& listed, std::size_t limit,
                                                    const Node& now, const KeptNodes::Line& kept_head, bool same,
                                                    const SpanArenas& arenas, std::size_t i) {
  if (same && same_span_word(now, kept_head, arenas)) [[likely]] return true;
  listed.push_back(static_cast<std::uint32_t>(i));
  return listed.size() <= limit;
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] bool list_changed_wide(const Node* now, const KeptNodes& kept, std::size_t n,
                                               SpanArenas arenas, std::size_t limit,
                                               std::vector<std::uint32_t>& listed) {
  // Bytes 12 to 19 of the second 32-byte block: the span's arena and epoch,
  // lanes 3 and 4.
  constexpr int kSpanLanes = 0x18;
  const __m256i keep_bytes = _mm256_setr_epi32(-1, -1, -1, 0, 0, -1, -1, -1);
  // A node with a label, the usual one, is settled by the vectors alone:
  // its span word against this arena's and the kept one against the kept
  // arena's, in the span's lanes of the second block. Anything else (no
  // label, or a difference anywhere) takes the word-wise test.
  const auto low = [](std::uint64_t word) { return static_cast<int>(static_cast<std::uint32_t>(word)); };
  const __m256i here_span = _mm256_setr_epi32(0, 0, 0, low(arenas.here), low(arenas.here >> 32), 0, 0, 0);
  const __m256i kept_span = _mm256_setr_epi32(0, 0, 0, low(arenas.kept), low(arenas.kept >> 32), 0, 0, 0);
  const KeptNodes::Line* const heads = kept.heads();
  const std::uint8_t* const tail_of = kept.tail_indices();
  const KeptNodes::Line* const tails = kept.distinct_tails();
  const KeptNodes::Line* const own = kept.own_tails();
  for (std::size_t i = 0; i < n; ++i) {
    const auto* a = reinterpret_cast<const __m256i*>(now + i);
    const auto* b = reinterpret_cast<const __m256i*>(heads + i);
    const std::uint8_t t = tail_of[i];
    const auto* c = reinterpret_cast<const __m256i*>(t != KeptNodes::kOwnLine ? tails + t : own + i);
    const __m256i a1 = _mm256_loadu_si256(a + 1);
    const __m256i b1 = _mm256_loadu_si256(b + 1);
    __m256i d = _mm256_xor_si256(_mm256_loadu_si256(a), _mm256_loadu_si256(b));
    d = _mm256_or_si256(d, _mm256_xor_si256(_mm256_loadu_si256(a + 2), _mm256_loadu_si256(c)));
    d = _mm256_or_si256(d, _mm256_xor_si256(_mm256_loadu_si256(a + 3), _mm256_loadu_si256(c + 1)));
    const __m256i labelled = _mm256_or_si256(_mm256_xor_si256(a1, _mm256_blend_epi32(b1, here_span, kSpanLanes)),
                                             _mm256_xor_si256(b1, _mm256_blend_epi32(b1, kept_span, kSpanLanes)));
    if (const __m256i all = _mm256_or_si256(d, labelled); _mm256_testz_si256(all, all) != 0 && now[i].text.len != 0)
        [[likely]] {
      continue;
    }
    d = _mm256_or_si256(d, _mm256_and_si256(_mm256_xor_si256(a1, b1), keep_bytes));
    if (!list_unless_kept(listed, limit, now[i], heads[i], _mm256_testz_si256(d, d) != 0, arenas, i)) return false;
  }
  return true;
}
#endif

bool list_changed_narrow(const Node* now, const KeptNodes& kept, std::size_t n, SpanArenas arenas,
                         std::size_t limit, std::vector<std::uint32_t>& listed) {
  constexpr std::size_t kLine = sizeof(KeptNodes::Line);
  const auto* a = reinterpret_cast<const unsigned char*>(now);
  for (std::size_t i = 0; i < n; ++i, a += sizeof(Node)) {
    constexpr std::size_t kAfter = kSpanWord + 8;
    const auto* head = reinterpret_cast<const unsigned char*>(&kept.head(i));
    const bool same = std::memcmp(a, head, kSpanWord) == 0 &&
                      std::memcmp(a + kAfter, head + kAfter, kLine - kAfter) == 0 &&
                      std::memcmp(a + kLine, &kept.tail(i), kLine) == 0;
    if (!list_unless_kept(listed, limit, now[i], kept.head(i), same, arenas, i)) return false;
  }
  return true;
}

// The nodes of `now` that are not their kept record, ascending into
// `listed` (empty on entry): false when there are more than `limit`.
bool list_changed_nodes(std::span<const Node> now, const KeptNodes& kept, SpanArenas arenas, std::size_t limit,
                        std::vector<std::uint32_t>& listed) {
  static_assert(std::is_trivially_copyable_v<Node>, "compared byte for byte");
  if (now.size() != kept.size()) return false;
#if defined(__x86_64__) || defined(__i386__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return list_changed_wide(now.data(), kept, now.size(), arenas, limit, listed);
#endif
  return list_changed_narrow(now.data(), kept, now.size(), arenas, limit, listed);
}

template <class F>
void for_each_span(NodeStyle& st, F&& f) {
  f(st.access_label);
  for (TextSpan& t : st.access_texts) f(t);
  f(st.name_text);
}

}  // namespace

std::uint8_t KeptNodes::intern(const Line& tail) {
  std::uint64_t h = 0;
  for (const std::uint64_t w : tail.words) h = mix(h, w);
  constexpr std::size_t kMask = std::tuple_size_v<decltype(slots_)> - 1;
  static_assert((kMask + 1) / 2 >= kOwnLine, "the slots stay at most half full");
  for (std::size_t s = h & kMask;; s = (s + 1) & kMask) {
    const std::uint8_t held = slots_[s];
    if (held == 0) break;
    if (tails_[held - 1U].words == tail.words) return static_cast<std::uint8_t>(held - 1U);
  }
  if (tails_.size() >= kOwnLine) return kOwnLine;
  tails_.push_back(tail);
  const auto at = static_cast<std::uint8_t>(tails_.size() - 1);
  for (std::size_t s = h & kMask;; s = (s + 1) & kMask) {
    if (slots_[s] == 0) {
      slots_[s] = static_cast<std::uint8_t>(at + 1U);
      break;
    }
  }
  return at;
}

void KeptNodes::put(std::size_t i, const Node& node, bool tail_known) {
  Line halves[2];
  std::memcpy(halves, &node, sizeof(Node));
  heads_[i] = halves[0];
  // A node that changes keeps its second line more often than not.
  if (tail_known && tail(i).words == halves[1].words) return;
  const std::uint8_t at = intern(halves[1]);
  tail_of_[i] = at;
  if (at == kOwnLine) own_tails_[i] = halves[1];
}

void KeptNodes::set(std::size_t i, const Node& node) { put(i, node, true); }

void KeptNodes::assign(std::span<const Node> nodes) {
  // Room for every line the index can name, once: the kept frame's listed
  // nodes add lines frame after frame, and a steady screen allocates
  // nothing.
  tails_.reserve(kOwnLine);
  tails_.clear();
  slots_.fill(0);
  heads_.resize(nodes.size());
  tail_of_.resize(nodes.size());
  own_tails_.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) put(i, nodes[i], false);
}

void Context::aim_kept_spans() {
  RelocSnapshot& k = reloc_kept_;
  const welmo_arena::frame_arena::FrameArena& now = arenas.arena();
  const welmo_arena::frame_arena::FrameArena& next = arenas.arenas[arenas.current ^ 1U];
  const auto from = now.arena_id;
  const auto epoch = static_cast<std::uint32_t>(now.resets);
  // The flip at the end of the frame resets the next arena once.
  const auto to = next.arena_id;
  const auto to_epoch = static_cast<std::uint32_t>(next.resets + 1);
  for (NodeStyle& st : k.styles) {
    for_each_span(st, [&](TextSpan& t) { aim_span(t, from, epoch, to, to_epoch); });
  }
  k.arena_id = to;
  k.arena_epoch = to_epoch;
  k.other_id = from;
  k.other_epoch = epoch;
}

void Context::keep_relocation(float px, float py, bool prev_same) {
  RelocSnapshot& k = reloc_kept_;
  k.layout = layout_source();
  if (k.layout.solve == 0) {
    k.frame = 0;
    return;
  }
  k.frame = static_cast<std::uint32_t>(frame_counter + 1);
  k.scale = std::bit_cast<std::uint32_t>(scale);
  k.px = std::bit_cast<std::uint32_t>(px);
  k.py = std::bit_cast<std::uint32_t>(py);
  k.prev_same = prev_same;
  k.nodes.assign(nodes);
  k.spans_current = false;
  k.node_arena_id = arenas.arena().arena_id;
  k.node_arena_epoch = static_cast<std::uint32_t>(arenas.arena().resets);
  k.styles.assign(node_styles.begin(), node_styles.end());
  k.cmds.assign(recorded_cmds.begin(), recorded_cmds.end());
  k.extras.assign(extra_ranges.begin(), extra_ranges.end());
  k.layers = std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.layer_mode != kInFlow || n.layer != 0; });
  k.floating = std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.floating != 0; });
  k.no_id.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].id == 0) k.no_id.push_back(static_cast<std::uint32_t>(i));
  }
  aim_kept_spans();
}

bool Context::kept_relocation_applies(float px, float py) const {
  const RelocSnapshot& k = reloc_kept_;
  const auto this_frame = static_cast<std::uint32_t>(frame_counter + 1);
  if (!ending_frame_ || k.frame == 0 || k.frame + 1 != this_frame) return false;
  if (!layout_source().same_as(k.layout) || std::bit_cast<std::uint32_t>(scale) != k.scale) return false;
  // The pointer enters only commands that ask for it; any command then
  // asks that it stayed.
  if (!k.cmds.empty() && (std::bit_cast<std::uint32_t>(px) != k.px || std::bit_cast<std::uint32_t>(py) != k.py)) {
    return false;
  }
  const welmo_arena::frame_arena::FrameArena& now = arenas.arena();
  const welmo_arena::frame_arena::FrameArena& last = arenas.arenas[arenas.current ^ 1U];
  return now.arena_id == k.arena_id && now.resets == k.arena_epoch && last.arena_id == k.other_id &&
         last.resets == k.other_epoch;
}

bool Context::relocate_as_kept(float px, float py, const display_list::Rect& viewport) {
  RelocSnapshot& k = reloc_kept_;
  const auto this_frame = static_cast<std::uint32_t>(frame_counter + 1);
  if (!kept_relocation_applies(px, py)) return false;
  const welmo_arena::frame_arena::FrameArena& now = arenas.arena();
  const welmo_arena::frame_arena::FrameArena& last = arenas.arenas[arenas.current ^ 1U];
  const std::size_t n = nodes.size();
  if (!same_list(node_styles, k.styles) || !same_list(recorded_cmds, k.cmds) || !same_list(extra_ranges, k.extras)) {
    return false;
  }
  const auto now_epoch = static_cast<std::uint32_t>(now.resets);
  const SpanArenas span_arenas{std::uint64_t{k.node_arena_id} | (std::uint64_t{k.node_arena_epoch} << 32),
                               std::uint64_t{now.arena_id} | (std::uint64_t{now_epoch} << 32)};
  reloc_listed_.clear();
  reloc_old_items_.clear();
  // Past a quarter of the nodes the whole relocation costs about as much.
  const std::size_t limit = n / 4;
  // Where the arenas' bytes differ from last frame's, the nodes whose
  // labels lie there are listed with those whose records differ: found
  // from the few places that differ, not by asking every node.
  const bool texts_same = now.same_contents(last);
  // A changed label differs in a run of bytes or a few.
  if (!texts_same && !diff_texts(now, last, 4 * limit)) return false;
  if (!list_changed_nodes(nodes, k.nodes, span_arenas, limit, reloc_listed_)) return false;
  if (!texts_same && !list_changed_texts(limit)) return false;
  if (reloc_listed_.empty() && texts_same) {
    // Last frame's items: the tracker's, when they were lent, else still ours.
    const std::vector<damage::DamageItem>& items = damage.prev_lent ? damage.prev_items : damage_items;
    if (items.size() != n) return false;
    if (damage.prev_lent) {
      damage.reclaim(damage_items);
      damage_items.assign(damage.prev_items.begin(), damage.prev_items.end());
    }
    if (k.layers) layers_used = 1;
    // The nodes and boxes are those of the last frame: the table agrees with
    // them as it did then. A table found changed then was written from that
    // frame's nodes and boxes, and is checked again.
    const bool prev_same = prev_table_agrees({}, !k.prev_same);
    prev_checked_ = true;
    prev_unchanged_ = prev_same;
    k.frame = this_frame;
    k.prev_same = prev_same;
    aim_kept_spans();
    // No node listed: every one is last frame's.
    reloc_listed_frame_ = frame_counter + 1;
    return true;
  }

  // A few nodes differ, in their records or their labels' bytes. Last
  // frame's items are ours whether or not the tracker holds them as lent:
  // the tracker's own copy is only ever an older one.
  if (n == 0 || damage_items.size() != n) return false;

  // Every other node is last frame's, on last frame's layout, with its
  // label's bytes: its item is last frame's. The listed ones are relocated
  // as the whole relocation would, into a list of their own, and written
  // over theirs; the items they replace are kept for the damage compare.
  //
  // One pass over the listed nodes does all that is asked of each: its
  // relocation, its item, the table's check and the kept frame's record.
  // On a big screen a listed node's lines (its record, memo, kept record,
  // table record and layout entries) are no longer in cache when the frame
  // ends: each pass of its own would fetch them again, and the lines of the
  // nodes a few places ahead are asked for while this one is worked on.
  if (leaf_memo_.size() < n) leaf_memo_.resize(n);
  const bool every_node = !k.prev_same;
  const std::size_t pixel_count = layout.pixel_rect.size();
  const std::size_t clip_count = clip_rects.size();
  const std::size_t style_count = layout.styles.size();
  // What prev_table_agrees asks before any node, for the listed nodes:
  // without every layout list, only a frame with none listed agrees.
  const bool lists_cover = pixel_count >= n && layout.rect.size() >= n && layout.scroll_offset.size() >= n;
  bool agree = !every_node && prev_rects.size() == n && prev_rects[0].viewport_id == viewport_id &&
               (lists_cover || reloc_listed_.empty());
  const auto on_layer = [](const Node& node) { return node.layer_mode != kInFlow || node.layer != 0; };
  bool listed_layers = false;
  // The kept items stay in reloc_new_items_ while the loop appends each
  // listed node's new one to damage_items.
  std::swap(damage_items, reloc_new_items_);
  damage_items.clear();
  const std::size_t listed_count = reloc_listed_.size();
  for (std::size_t j = 0; j < listed_count; ++j) {
    const std::uint32_t i = reloc_listed_[j];
    if (j + prefetch::kAhead < listed_count) {
      const std::uint32_t a = reloc_listed_[j + prefetch::kAhead];
      using prefetch::lines;
      lines(&nodes[a], sizeof(Node));
      lines(&k.nodes.head(a), sizeof(KeptNodes::Line));
      lines(&leaf_memo_[a], sizeof(LeafMemo));
      if (a < paint_lanes_.size()) lines(&paint_lanes_[a], sizeof(SeedLane));
      if (a < prev_rects.size()) __builtin_prefetch(&prev_rects[a]);
      if (a < reloc_new_items_.size()) __builtin_prefetch(&reloc_new_items_[a]);
      if (a < pixel_count) __builtin_prefetch(&layout.pixel_rect[a]);
      if (a < clip_count) __builtin_prefetch(&clip_rects[a]);
      if (a < style_count) __builtin_prefetch(&layout.styles.handle_data()[a]);
    }
    Rect r{};
    if (i < pixel_count) {
      const auto& pr = layout.pixel_rect[i];
      r = {pr.x, pr.y, pr.width, pr.height};
    }
    const Rect& clip = i < clip_count ? clip_rects[i] : viewport;
    // An interned style read through its handle: the one shared copy, in
    // cache, where the slot's own bytes cost lines of their own.
    const welmo_layout::style::LayoutStyle* style = nullptr;
    if (i < style_count) {
      const welmo_layout::style_table::StyleHandle handle = layout.styles.handle_at(i);
      style = handle != welmo_layout::style_table::kNoStyle ? handle : &layout.styles[i];
    }
    relocate_unseeded(i, r, clip, style, px, py);
    damage::DamageItem& item = reloc_new_items_[i];
    reloc_old_items_.push_back(item);
    item = damage_items.back();
    const Node& node = nodes[i];
    listed_layers = listed_layers || on_layer(node);
    // With a node listed, a table that may agree has every layout list
    // covering the nodes (lists_cover above).
    if (agree) {
      const auto& vb = layout.rect[i];
      agree = prev_rects[i].same_decisions(node, r, layout.scroll_offset[i], {vb.x, vb.y, vb.width, vb.height});
    }
    // The kept frame becomes this one: the node written over its record,
    // its span named as the kept ones are, and the kept list of nodes
    // without an id following it.
    const bool had_id = k.nodes.id(i) != 0;
    const TextSpan kept_text = k.nodes.text(i);
    // A label that starts elsewhere, or where there was none, moves it in
    // the index; a longer one only widens the search.
    if ((kept_text.len != 0) != (node.text.len != 0) ||
        (kept_text.len != 0 && (kept_text.chunk != node.text.chunk || kept_text.offset != node.text.offset))) {
      k.spans_current = false;
    }
    k.span_max_len = std::max(k.span_max_len, node.text.len);
    Node kept = node;
    if (kept.text.len != 0) {
      kept.text.arena_id = k.node_arena_id;
      kept.text.epoch = k.node_arena_epoch;
    }
    k.nodes.set(i, kept);
    if (had_id != (kept.id != 0)) {
      const auto at = std::lower_bound(k.no_id.begin(), k.no_id.end(), i);
      if (had_id) {
        k.no_id.insert(at, i);
      } else if (at != k.no_id.end() && *at == i) {
        k.no_id.erase(at);
      }
    }
  }
  std::swap(damage_items, reloc_new_items_);
  // The other nodes are as the kept ones: a layer among them shows in the
  // kept flag, which then asks for the whole list.
  const bool layers = k.layers ? std::any_of(nodes.begin(), nodes.end(), on_layer) : listed_layers;
  if (layers) layers_used = 1;

  // The other nodes' records agree with them as they did last frame.
  const bool prev_same = every_node ? prev_table_agrees(reloc_listed_, true) : agree;
  prev_checked_ = true;
  prev_unchanged_ = prev_same;

  k.frame = this_frame;
  k.px = std::bit_cast<std::uint32_t>(px);
  k.py = std::bit_cast<std::uint32_t>(py);
  k.prev_same = prev_same;
  k.layers = layers;
  // A floating node among the listed ones asks for the whole list.
  k.floating = k.floating || std::any_of(reloc_listed_.begin(), reloc_listed_.end(),
                                         [&](std::uint32_t i) { return nodes[i].floating != 0; });
  aim_kept_spans();
  reloc_listed_frame_ = frame_counter + 1;
  return true;
}

bool Context::prev_table_agrees(std::span<const std::uint32_t> listed, bool every_node) const {
  const std::size_t n = nodes.size();
  if (n == 0 || prev_rects.size() != n || prev_rects[0].viewport_id != viewport_id) return false;
  if (layout.pixel_rect.size() < n || layout.rect.size() < n || layout.scroll_offset.size() < n) {
    // Only a table found unchanged before, for the same nodes, is taken as
    // it stands.
    return !every_node && listed.empty();
  }
  const auto agrees = [&](std::size_t i) {
    const auto& pr = layout.pixel_rect[i];
    const auto& vb = layout.rect[i];
    return prev_rects[i].same_decisions(nodes[i], {pr.x, pr.y, pr.width, pr.height}, layout.scroll_offset[i],
                                        {vb.x, vb.y, vb.width, vb.height});
  };
  if (every_node) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!agrees(i)) return false;
    }
    return true;
  }
  return std::all_of(listed.begin(), listed.end(), agrees);
}

bool Context::diff_texts(const welmo_arena::frame_arena::FrameArena& now,
                         const welmo_arena::frame_arena::FrameArena& last, std::size_t limit) {
  constexpr std::uint64_t kJoinedGap = 4;
  text_diff_ranges_.clear();
  // Bytes `from` to `to` of chunk c differ: joined to the last range where
  // that ends a few bytes before (a changed label differs in runs of bytes;
  // a range over a few equal ones lists at worst a node too many).
  const auto differ = [&](std::uint64_t c, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t begin = place(c, from);
    if (!text_diff_ranges_.empty() && text_diff_ranges_.back().end + kJoinedGap >= begin) {
      text_diff_ranges_.back().end = place(c, to);
      return true;
    }
    text_diff_ranges_.push_back({begin, place(c, to)});
    return text_diff_ranges_.size() <= limit;
  };
  const std::uint64_t chunks = std::min(now.chunks.size(), last.chunks.size());
  for (std::uint64_t c = 0; c < chunks; ++c) {
    const std::span<const std::byte> a = now.filled_bytes(c);
    const std::span<const std::byte> b = last.filled_bytes(c);
    const std::uint64_t common = std::min(a.size(), b.size());
    std::uint64_t k = 0;
#if defined(__SSE2__)
    // 64 bytes a step while they agree, as a byte compare would; where
    // they do not, from the first byte that differs to the last.
    for (; k + 64 <= common; k += 64) {
      const auto* x = reinterpret_cast<const __m128i*>(a.data() + k);
      const auto* y = reinterpret_cast<const __m128i*>(b.data() + k);
      const __m128i e0 = _mm_cmpeq_epi8(_mm_loadu_si128(x), _mm_loadu_si128(y));
      const __m128i e1 = _mm_cmpeq_epi8(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1));
      const __m128i e2 = _mm_cmpeq_epi8(_mm_loadu_si128(x + 2), _mm_loadu_si128(y + 2));
      const __m128i e3 = _mm_cmpeq_epi8(_mm_loadu_si128(x + 3), _mm_loadu_si128(y + 3));
      if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3))) == 0xFFFF) [[likely]] {
        continue;
      }
      const std::uint64_t mask = static_cast<std::uint64_t>(~_mm_movemask_epi8(e0) & 0xFFFF) |
                                 (static_cast<std::uint64_t>(~_mm_movemask_epi8(e1) & 0xFFFF) << 16) |
                                 (static_cast<std::uint64_t>(~_mm_movemask_epi8(e2) & 0xFFFF) << 32) |
                                 (static_cast<std::uint64_t>(~_mm_movemask_epi8(e3) & 0xFFFF) << 48);
      // Each run of differing bytes: a range over two labels would list
      // every one between them.
      for (std::uint64_t m = mask; m != 0;) {
        const auto from = static_cast<unsigned>(std::countr_zero(m));
        const auto run = static_cast<unsigned>(std::countr_zero(~(m >> from)));
        if (!differ(c, k + from, k + from + run)) return false;
        m = from + run >= 64 ? 0 : m & (~std::uint64_t{0} << (from + run));
      }
    }
#endif
    for (; k < common; ++k) {
      if (a[k] != b[k] && !differ(c, k, k + 1)) return false;
    }
    // Bytes only one arena fills differ, to the chunk's end.
    if (a.size() != b.size() && !differ(c, common, std::uint64_t{1} << 32)) return false;
  }
  // Chunks only one arena has: every place in them differs.
  if (now.chunks.size() != last.chunks.size()) text_diff_ranges_.push_back({place(chunks, 0), ~std::uint64_t{0}});
  return text_diff_ranges_.size() <= limit;
}

bool Context::list_changed_texts(std::size_t limit) {
  RelocSnapshot& k = reloc_kept_;
  if (!k.spans_current) {
    k.span_at.clear();
    k.span_node.clear();
    k.span_max_len = 0;
    bool sorted = true;
    for (std::size_t i = 0; i < k.nodes.size(); ++i) {
      const TextSpan t = k.nodes.text(i);
      if (t.len == 0) continue;
      const std::uint64_t at = place(t.chunk, t.offset);
      sorted = sorted && (k.span_at.empty() || k.span_at.back() <= at);
      k.span_at.push_back(at);
      k.span_node.push_back(static_cast<std::uint32_t>(i));
      k.span_max_len = std::max(k.span_max_len, t.len);
    }
    // Labels are written in the order of their nodes: nearly always sorted.
    if (!sorted) {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> by_place;
      by_place.reserve(k.span_at.size());
      for (std::size_t j = 0; j < k.span_at.size(); ++j) by_place.emplace_back(k.span_at[j], k.span_node[j]);
      std::sort(by_place.begin(), by_place.end());
      for (std::size_t j = 0; j < by_place.size(); ++j) {
        k.span_at[j] = by_place[j].first;
        k.span_node[j] = by_place[j].second;
      }
    }
    k.spans_current = true;
  }
  // A node whose record differs is listed already; of the others, the
  // kept span is this frame's.
  text_listed_.clear();
  const auto begin = k.span_at.begin();
  const auto end = k.span_at.end();
  auto lo = begin;
  // The labels' mean distance apart, where they all lie in one chunk.
  std::uint64_t stride = 0;
  if (k.span_at.size() > 1 && (k.span_at.front() >> 32) == (k.span_at.back() >> 32)) {
    stride = (k.span_at.back() - k.span_at.front()) / (k.span_at.size() - 1);
  }
  for (const PlaceRange& r : text_diff_ranges_) {
    // A span meeting the range starts before its end, and less than the
    // longest label before its beginning. The ranges ascend: the first
    // such span is sought onwards from the last range's, in steps that
    // double, so a search costs the log of the spans between changes.
    const std::uint64_t chunk_start = r.begin & ~std::uint64_t{0xFFFFFFFF};
    const std::uint64_t from = r.begin - std::min<std::uint64_t>(r.begin - chunk_start, k.span_max_len);
    // Labels of about one length lie that far apart: where `from` lies
    // many labels on, the search starts a label short of where the
    // distance puts it, when that is still before `from`. With changes far
    // apart, each doubling step from the last range's span would read a
    // line of places of its own; a few labels on, the steps cost less.
    constexpr std::uint64_t kFewLabels = 8;
    if (stride != 0 && end - lo > 1 && *lo < from && from - *lo > kFewLabels * stride) {
      const std::uint64_t ahead = (from - *lo) / stride;
      const std::ptrdiff_t guess =
          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(ahead - 1, static_cast<std::uint64_t>(end - lo - 1)));
      if (lo[guess] < from) lo += guess;
    }
    std::ptrdiff_t step = 1;
    while (end - lo > step && lo[step] < from) {
      lo += step;
      step *= 2;
    }
    lo = std::lower_bound(lo, lo + std::min(step + 1, end - lo), from);
    for (auto it = lo; it != end && *it < r.end; ++it) {
      const std::uint32_t node = k.span_node[static_cast<std::size_t>(it - begin)];
      if (*it + k.nodes.text(node).len <= r.begin || (!text_listed_.empty() && text_listed_.back() == node)) continue;
      text_listed_.push_back(node);
    }
    if (text_listed_.size() > limit) return false;
  }
  if (text_listed_.empty()) return true;
  std::sort(text_listed_.begin(), text_listed_.end());
  const std::size_t had = reloc_listed_.size();
  reloc_listed_.insert(reloc_listed_.end(), text_listed_.begin(), text_listed_.end());
  std::inplace_merge(reloc_listed_.begin(), reloc_listed_.begin() + static_cast<std::ptrdiff_t>(had),
                     reloc_listed_.end());
  reloc_listed_.erase(std::unique(reloc_listed_.begin(), reloc_listed_.end()), reloc_listed_.end());
  return reloc_listed_.size() <= limit;
}

void Context::relocate_commands(std::uint32_t pw, std::uint32_t ph) {
  // same_paint_key reads a kept key's even words as aligned pairs.
  static_assert(alignof(LeafMemo) % 16 == 0 && offsetof(LeafMemo, paint) % 16 == 0 &&
                offsetof(PaintMemo, key) % 16 == 0 && offsetof(PaintKey, words) == 0);
  sort_extra_ranges(extra_ranges);
  sort_mesh_spans(meshes.mesh_spans);
  const float px = std::round(input.pointer_pos.x * input.scale);
  const float py = std::round(input.pointer_pos.y * input.scale);
  reloc_worked_.ran = false;
  reloc_listed_frame_ = 0;
  const Rect viewport{0.0f, 0.0f, static_cast<float>(pw), static_cast<float>(ph)};
  const bool kept_taken = relocate_as_kept(px, py, viewport);
  // A frame of changes kept on trial that the next frame could not use:
  // the next trial waits twice as long.
  if (kept_taken) {
    keep_backoff_ = 0;
  } else if (keep_on_trial_) {
    keep_backoff_ = std::min<std::uint32_t>(std::max<std::uint32_t>(1, 2 * keep_backoff_), kMaxKeepBackoff);
    keep_wait_ = keep_backoff_;
  }
  keep_on_trial_ = false;
  if (kept_taken) {
    stats.relocated_nodes = reloc_listed_.size();
    return;
  }
  stats.relocated_nodes = nodes.size();
  // Last frame's items, when lent to the tracker, become its kept list here.
  damage.reclaim(damage_items);
  damage_items.clear();
  const auto total = static_cast<std::uint32_t>(recorded_cmds.size());
  // The previous-frame table's unchanged check, as rebuild_prev_frame makes
  // it, while each node is at hand.
  bool prev_same = ending_frame_ && !nodes.empty() && prev_rects.size() == nodes.size() &&
                   prev_rects[0].viewport_id == viewport_id;
  // No list below changes length inside the loop (only the damage items
  // grow), and the loop calls out of line: read the lengths once.
  const std::size_t node_count = nodes.size();
  const std::size_t pixel_count = layout.pixel_rect.size();
  const std::size_t box_count = layout.rect.size();
  const std::size_t scroll_count = layout.scroll_offset.size();
  const std::size_t clip_count = clip_rects.size();
  const std::size_t style_count = node_styles.size();
  const std::size_t layout_style_count = layout.styles.size();
  // A memo for every node, so the loop below need not check: one that no
  // leaf wrote holds nothing.
  if (leaf_memo_.size() < nodes.size()) leaf_memo_.resize(nodes.size());
  const std::size_t memo_count = leaf_memo_.size();
  const auto this_frame = static_cast<std::uint32_t>(frame_counter + 1);

  // The loop, with its bounds checks or, when every list covers every
  // node (as after any solve), without them.
  const auto run = [&]<bool kChecked>() {
    // The node record and, when every node has one, its layout style by
    // pointers that step with i: indexed, each costs a multiply by its
    // record's size on every node.
    const Node* node = nodes.data();
    const welmo_layout::style::LayoutStyle* style = kChecked ? nullptr : layout.styles.data();
    // A slot written from an interned style holds that style's bytes: read
    // through the handle, the node's style is the one shared copy, in cache,
    // where the slot costs the lines of its own 212 bytes.
    const welmo_layout::style_table::StyleHandle* handle = kChecked ? nullptr : layout.styles.handle_data();
    // The lists' storage, read once: none changes length in the loop.
    const auto* const pixel_rects = layout.pixel_rect.data();
    const auto* const boxes = layout.rect.data();
    const auto* const scrolls = layout.scroll_offset.data();
    const Rect* const clips = clip_rects.data();
    // Every node has a memo (resized above): stepped with i as the node.
    const LeafMemo* memo = leaf_memo_.data();
    const NodeRect* const prevs = prev_rects.data();
    std::uint32_t i = 0;
    while (i < node_count) {
      // What the run below worked out for the node it stopped at.
      // The clip by its place in the list: a copy would be kept on the
      // stack for the calls on every node.
      Rect r;
      const Rect* clip = &viewport;
      LabelSeed label;
      const welmo_layout::style::LayoutStyle* ls = nullptr;
      bool keyed = false;
      bool seed_known = false;
      // How the kept key compares but for the seed, where that is known.
      KeptKey kept_key = KeptKey::kUnknown;
      // The common run: a keyed node whose memo holds its seed and whose key
      // is the kept one takes its kept item. The run calls nothing (the
      // seed worked out anew and the node's relocation are out of line, after
      // it), so that it keeps its state in registers; it stops at the first
      // node that needs either, which then goes on from where the run left
      // it, nothing worked out twice.
      for (;; ++i, ++node, ++memo) {
        if (i == node_count) return;
        const welmo_layout::style::LayoutStyle* node_style = style;
        if constexpr (!kChecked) {
          if (*handle != welmo_layout::style_table::kNoStyle) node_style = *handle;
          ++style;
          ++handle;
        }
        const Node& n = *node;
        // Written once, from the list or as zeros: a cleared box then
        // overwritten costs a store on every node.
        r = [&]() -> Rect {
          if (kChecked && i >= pixel_count) return {};
          const auto& pr = pixel_rects[i];
          return {pr.x, pr.y, pr.width, pr.height};
        }();
        if (prev_same) {
          if (!kChecked || (i < pixel_count && i < box_count)) {
            static constexpr welmo_layout::units::Vec2 kNoScroll{};
            const welmo_layout::units::Vec2& sc = !kChecked || i < scroll_count ? scrolls[i] : kNoScroll;
            const auto& vb = boxes[i];
            // Written only when it turns: the flag then stays as it is on
            // every node of a steady frame.
            if (!prevs[i].same_decisions(n, r, sc, {vb.x, vb.y, vb.width, vb.height})) prev_same = false;
          } else {
            prev_same = false;
          }
        }
        clip = !kChecked || i < clip_count ? &clips[i] : &viewport;

        // 2. Layers decide the paint order.
        if (n.layer_mode != kInFlow || n.layer != 0) layers_used = 1;

        // A seed the memo already holds for this very span is taken in line:
        // what label_paint_seed would return, without the call.
        if (!((!kChecked || i < memo_count) && memo->has_seed != 0 && memo->holds(n, this_frame))) {
          ls = node_style;
          seed_known = false;
          break;
        }
        label = {memo->paint_seed, n.text.len != 0};
        seed_known = true;
        const bool placed = label.has_label && (!kChecked || i < layout_style_count);
        ls = !placed ? nullptr : kChecked ? &layout.styles[i] : node_style;
        // A node that draws only from its own fields, label, box and clip: the
        // paint hash and area follow from its key alone, and an equal key gives
        // the kept ones. Only a keyed node's key is kept, and the key holds
        // the node's flag and paint-flag bits: a node whose key is the kept
        // one has no extra ranges, no mesh to move and no highlight, as
        // when it was kept, and only the other two conditions are asked.
        // The two are asked past the run, of a node that leaves it.
        static_assert(offsetof(Node, paint_flags) >= offsetof(Node, opacity) + 16 &&
                          offsetof(Node, paint_flags) + sizeof(Node::paint_flags) <= offsetof(Node, opacity) + 24 &&
                          offsetof(Node, flags) >= offsetof(Node, layer) &&
                          offsetof(Node, flags) + sizeof(Node::flags) <= offsetof(Node, layer) + 8,
                      "the key's words 8 and 9 hold the paint flags and the flags");
        keyed = n.style >= style_count && (n.recorded_end <= n.recorded_start || n.recorded_start >= total);
        if (!keyed) break;
        const PaintMemo& m = memo->paint;
        if (!same_paint_key(m.key.words, label.seed, n, r, *clip, ls)) break;
        damage_items.push_back({m.area[0], m.area[1], m.area[2], m.area[3], n.id, m.hash});
      }
      const Node& n = *node;
      if (seed_known) {
        keyed = keyed && (n.flags & (kFlagExtraRanges | dl::kFlagMeshFollowLayout)) == 0 &&
                (n.paint_flags & (dl::kPaintTvHighlight | dl::kPaintHighlight)) == 0;
        const std::uint32_t own_start = std::min(n.recorded_start, total);
        const std::uint32_t own_end = std::max(own_start, std::min(n.recorded_end, total));
        relocate_node(i, r, *clip, own_start, own_end, label.seed, ls, keyed, kept_key, px, py);
      } else {
        // ls holds the node's layout style here, to be kept only if its
        // label is placed.
        relocate_unseeded(i, r, *clip, kChecked ? (i < layout_style_count ? &layout.styles[i] : nullptr) : ls, px, py);
      }
      ++i;
      ++node;
      ++memo;
    }
  };
  if (pixel_count >= node_count && box_count >= node_count && scroll_count >= node_count &&
      clip_count >= node_count && memo_count >= node_count && layout_style_count >= node_count) {
    run.template operator()<false>();
  } else {
    run.template operator()<true>();
  }
  prev_checked_ = ending_frame_;
  prev_unchanged_ = prev_same;
  // Kept once the damage shows the items are last frame's (see
  // submit_damage): a screen that changes every frame copies nothing.
  reloc_worked_ = {ending_frame_, px, py, prev_same};
}

bool Context::submit_damage(welmo_layout::text_sizer::TextEngine* engine, std::uint32_t pw, std::uint32_t ph) {
  // 1-2. Items, and whether transient visuals want another frame.
  const bool ripple_trail = std::any_of(ripple_prev_rects.begin(), ripple_prev_rects.end(), [](const auto& r) {
    return usable({r.x, r.y, r.w, r.h});
  });
  const bool ripple_active =
      std::any_of(ripples.slots.begin(), ripples.slots.end(), [](const auto& s) { return s.active != 0; });
  bool force = false, busy = false;
  if (ripples_animating != 0 || ripple_active) {
    force = busy = true;
  } else if (springs_animating != 0 || ripple_trail) {
    force = true;
    busy = ripple_trail;
  } else {
    force = repaint_requested != 0;
  }
  if (reloc_listed_frame_ != 0 && reloc_listed_frame_ == frame_counter + 1) {
    damage.update_patched(damage_items, reloc_listed_, reloc_old_items_, reloc_kept_.no_id, pw, ph);
  } else {
    damage.update_lending(damage_items, pw, ph);
  }
  // A relocation worked out in full whose items are last frame's, which a
  // steady screen's next frame then repeats.
  if (reloc_worked_.ran && damage.reasons == 0) {
    keep_relocation(reloc_worked_.px, reloc_worked_.py, reloc_worked_.prev_same);
  } else if (reloc_worked_.ran && damage.changed_items <= nodes.size() / 4) {
    // A frame of few changes, which the next frame may repeat but for a
    // few nodes: kept on trial, unless trials have been failing.
    if (keep_wait_ == 0) {
      keep_relocation(reloc_worked_.px, reloc_worked_.py, reloc_worked_.prev_same);
      keep_on_trial_ = true;
    } else {
      --keep_wait_;
    }
  }
  reloc_worked_.ran = false;
  // The activity hint: only a frame with no input, no activity and no
  // damage counts as quiet.
  if (input.had_events || force || !damage.bounds.empty()) {
    quiet_frames = 0;
  } else if (quiet_frames < UINT64_MAX) {
    ++quiet_frames;
  }

  // 3.
  if (!damage.bounds.empty()) {
    // A frame taken from the kept one but for the listed nodes has the
    // kept frame's floating nodes among the others.
    const auto floats = [](const Node& n) { return n.floating != 0; };
    const bool listed = reloc_listed_frame_ != 0 && reloc_listed_frame_ == frame_counter + 1;
    const bool floating = listed && !reloc_kept_.floating
                              ? std::any_of(reloc_listed_.begin(), reloc_listed_.end(),
                                            [&](std::uint32_t i) { return floats(nodes[i]); })
                              : std::any_of(nodes.begin(), nodes.end(), floats);
    damage.damage_state |= floating ? 2 : 1;
  }

  // 4. Ripples damage where they were and where they are.
  for (std::size_t i = 0; i < ripples.slots.size(); ++i) {
    auto& prev = ripple_prev_rects[i];
    if (usable({prev.x, prev.y, prev.w, prev.h})) damage_rect(damage, {prev.x, prev.y, prev.w, prev.h}, pw, ph);
    const ripple::RippleSlot& s = ripples.slots[i];
    const Rect now{s.center[0] - s.max_radius, s.center[1] - s.max_radius, 2.0f * s.max_radius, 2.0f * s.max_radius};
    if (s.active && usable(now)) {
      damage_rect(damage, now, pw, ph);
      prev = {now[0], now[1], now[2], now[3]};
    } else {
      prev = {};
    }
  }

  // 5. Meshes: vertex positions are hashed, so a moved mesh damages its old
  // and new place; an unchanged one damages nothing.
  {
    const auto& m = meshes;
    Hasher hs{welmo_arena::hash::kMixSeed};
    hs.add(m.meshes.size());
    Rect bounds{};
    for (const auto& mesh : m.meshes) {
      hs.add(mesh.vertex_count);
      hs.add(mesh.index_count);
      hs.add(mesh.tag);
      hs.add(mesh.flag);
      for (float v : mesh.clip) hs.add_f(v);
      const Rect clip = dl::from_corners(mesh.clip);
      if (usable(clip)) bounds = dl::unite(bounds, clip);
    }
    for (const auto& v : m.mesh_vertices) {
      std::array<std::uint32_t, 5> w{};
      static_assert(sizeof(w) == sizeof(v));
      std::memcpy(w.data(), &v, sizeof(w));
      for (std::uint32_t x : w) hs.add(x);
    }
    for (std::uint32_t idx : m.mesh_indices) hs.add(idx);
    if (hs.h != mesh_hash) {
      damage_rect(damage, dl::unite(mesh_bounds, bounds), pw, ph);
      mesh_hash = hs.h;
    }
    mesh_bounds = bounds;
  }

  // 6. The paint pass.
  const Rect surface{0.0f, 0.0f, static_cast<float>(pw), static_cast<float>(ph)};
  if (engine != nullptr) build_display_list(surface, *engine);

  // 7. Glass bridges.
  {
    Rect bounds{};
    for (const auto& b : glass_bridges) bounds = dl::unite(bounds, dl::from_corners(b.cmd.bounds));
    damage_rect(damage, dl::unite(glass_bounds, bounds), pw, ph);
    glass_bounds = bounds;
    // Consumed: the next frame's widgets record their surfaces anew.
    glass_surfaces.clear();
  }

  // 8-9. Pointer indicators.
  const Rect pan = draw_pan_indicator(pw, ph);
  damage_rect(damage, dl::unite(pan_bounds, pan), pw, ph);
  pan_bounds = pan;
  const Rect ring = draw_press_ring(pw, ph);
  damage_rect(damage, dl::unite(press_ring_bounds, ring), pw, ph);
  press_ring_bounds = ring;
  return busy;
}

}  // namespace welmo_core::context
