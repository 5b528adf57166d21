// CFF glyph outlines: the Type 2 charstring interpreter, with local and
// global subroutines, flex, the arithmetic and storage operators and a fixed
// answer for `random`. Hints are not applied.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "oslayer/numeric.hpp"
#include "welmo-text/font_face.hpp"
#include "welmo-text/glyph_outline.hpp"

namespace welmo_text::glyph_outline {

namespace {

using font_face::CffIndex;
using table_reader::TableReader;

// Element `i` of an INDEX as [first, last) in the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> element(const TableReader& file, const CffIndex& index,
                                                                 std::uint64_t i) {
  const std::uint16_t count = file.u16(index.start);
  if (i >= count) return std::nullopt;
  const std::uint8_t size = file.u8(index.start + 2);
  if (size < 1 || size > 4) return std::nullopt;
  const auto offset = [&](std::uint64_t k) {
    std::uint64_t v = 0;
    for (std::uint8_t b = 0; b < size; ++b) v = (v << 8) | file.u8(index.start + 3 + k * size + b);
    return v;
  };
  const std::uint64_t data_base = index.start + 3 + (std::uint64_t{count} + 1) * size - 1;
  const std::uint64_t first = offset(i), last = offset(i + 1);
  if (first < 1 || first > last || data_base + last > index.end) return std::nullopt;
  return std::pair{data_base + first, data_base + last};
}

std::int32_t subr_bias(const TableReader& file, const CffIndex& index) {
  const std::uint16_t count = file.u16(index.start);
  return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

// Operators.
enum : std::uint8_t {
  kHstem = 1, kVstem = 3, kVmoveto = 4, kRlineto = 5, kHlineto = 6, kVlineto = 7, kRrcurveto = 8,
  kCallsubr = 10, kReturn = 11, kEscape = 12, kEndchar = 14, kHstemhm = 18, kHintmask = 19, kCntrmask = 20,
  kRmoveto = 21, kHmoveto = 22, kVstemhm = 23, kRcurveline = 24, kRlinecurve = 25, kVvcurveto = 26,
  kHhcurveto = 27, kShortint = 28, kCallgsubr = 29, kVhcurveto = 30, kHvcurveto = 31,
};

enum : std::uint8_t {
  kDotsection = 0, kAnd = 3, kOr = 4, kNot = 5, kAbs = 9, kAdd = 10, kSub = 11, kDiv = 12, kNeg = 14, kEq = 15,
  kDrop = 18, kPut = 20, kGet = 21, kIfelse = 22, kRandom = 23, kMul = 24, kSqrt = 26, kDup = 27, kExch = 28,
  kIndex = 29, kRoll = 30, kHflex = 34, kFlex = 35, kHflex1 = 36, kFlex1 = 37,
};

}  // namespace

bool CharstringState::close_path() {
  if (path_open && (std::fabs(x - start_x) > 0.0001f || std::fabs(y - start_y) > 0.0001f)) {
    if (!scratch->add_segment({x * scale + x_offset, -y * scale}, {start_x * scale + x_offset, -start_y * scale}))
      return false;
  }
  // The current point stays where the drawing ended: the next move is
  // relative to it.
  path_open = false;
  return true;
}

bool CharstringState::run(std::uint64_t begin, std::uint64_t end, std::uint32_t depth) {
  if (depth > kMaxSubrDepth) return false;
  const TableReader file(font);
  auto& stack = scratch->stack;
  const auto pixel = [&](float fx, float fy) { return Point{fx * scale + x_offset, -fy * scale}; };
  const auto push = [&](float v) {
    if (stack.size() >= kMaxCharstringStack) return false;
    stack.push_back(v);
    return true;
  };
  const auto line = [&](float dx, float dy) {
    const Point a = pixel(x, y);
    x += dx;
    y += dy;
    path_open = true;
    return scratch->add_segment(a, pixel(x, y));
  };
  const auto curve = [&](float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
    const Point p0 = pixel(x, y);
    const float x1 = x + dx1, y1 = y + dy1, x2 = x1 + dx2, y2 = y1 + dy2;
    x = x2 + dx3;
    y = y2 + dy3;
    path_open = true;
    return flatten_cubic(p0, pixel(x1, y1), pixel(x2, y2), pixel(x, y), 0, *scratch);
  };
  const auto stems_from_stack = [&] {
    if (stack.size() % 2 == 1) width_seen = true;
    stems += stack.size() / 2;
    stack.clear();
  };
  const auto moveto = [&](float dx, float dy) {
    if (!close_path()) return false;
    x += dx;
    y += dy;
    start_x = x;
    start_y = y;
    path_open = true;
    width_seen = true;
    return true;
  };
  const auto call = [&](const CffIndex& index) {
    if (stack.empty()) return false;
    const float number = stack.back();
    stack.pop_back();
    const std::int64_t n =
        std::int64_t{oslayer::numeric::sat_cast<std::int32_t>(number)} + subr_bias(file, index);
    if (n < 0) return false;
    const auto e = element(file, index, static_cast<std::uint64_t>(n));
    if (!e) return false;
    return run(e->first, e->second, depth + 1);
  };

  std::uint64_t at = begin;
  while (at < end) {
    if (!scratch->spend(1)) return false;
    const std::uint8_t b0 = file.u8(at);
    // Numbers.
    if (b0 >= 32 || b0 == kShortint) {
      float v = 0;
      if (b0 <= 246 && b0 >= 32) {
        v = static_cast<float>(b0) - 139;
        at += 1;
      } else if (b0 <= 250 && b0 >= 247) {
        if (at + 2 > end) return false;
        v = static_cast<float>((b0 - 247) * 256 + file.u8(at + 1) + 108);
        at += 2;
      } else if (b0 <= 254 && b0 >= 251) {
        if (at + 2 > end) return false;
        v = static_cast<float>(-(b0 - 251) * 256 - file.u8(at + 1) - 108);
        at += 2;
      } else if (b0 == kShortint) {
        if (at + 3 > end) return false;
        v = static_cast<float>(file.i16(at + 1));
        at += 3;
      } else {
        if (at + 5 > end) return false;
        v = static_cast<float>(static_cast<std::int32_t>(file.u32(at + 1))) / 65536.0f;
        at += 5;
      }
      if (!push(v)) return false;
      continue;
    }
    at += 1;
    const std::size_t n = stack.size();
    const float* a = stack.data();
    switch (b0) {
      case kHstem:
      case kVstem:
      case kHstemhm:
      case kVstemhm:
        stems_from_stack();
        break;
      case kHintmask:
      case kCntrmask: {
        stems_from_stack();
        const std::uint64_t mask = (stems + 7) / 8;
        if (mask > end - at) return false;
        at += mask;
        break;
      }
      case kRmoveto: {
        const std::size_t w = !width_seen && n > 2 ? 1 : 0;
        if (n < 2 + w || !moveto(a[w], a[w + 1])) return false;
        stack.clear();
        break;
      }
      case kHmoveto:
      case kVmoveto: {
        const std::size_t w = !width_seen && n > 1 ? 1 : 0;
        if (n < 1 + w) return false;
        const bool ok = b0 == kHmoveto ? moveto(a[w], 0) : moveto(0, a[w]);
        if (!ok) return false;
        stack.clear();
        break;
      }
      case kRlineto:
        for (std::size_t i = 0; i + 2 <= n; i += 2)
          if (!line(a[i], a[i + 1])) return false;
        stack.clear();
        break;
      case kHlineto:
      case kVlineto: {
        bool horizontal = b0 == kHlineto;
        for (std::size_t i = 0; i < n; ++i, horizontal = !horizontal)
          if (!(horizontal ? line(a[i], 0) : line(0, a[i]))) return false;
        stack.clear();
        break;
      }
      case kRrcurveto:
        for (std::size_t i = 0; i + 6 <= n; i += 6)
          if (!curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5])) return false;
        stack.clear();
        break;
      case kRcurveline: {
        std::size_t i = 0;
        for (; n - i >= 8; i += 6)
          if (!curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5])) return false;
        if (n - i >= 2 && !line(a[i], a[i + 1])) return false;
        stack.clear();
        break;
      }
      case kRlinecurve: {
        std::size_t i = 0;
        for (; n - i >= 8; i += 2)
          if (!line(a[i], a[i + 1])) return false;
        if (n - i >= 6 && !curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5])) return false;
        stack.clear();
        break;
      }
      case kHhcurveto:
      case kVvcurveto: {
        std::size_t i = 0;
        float extra = 0;
        if (n % 4 != 0 && n > 0) extra = a[i++];
        for (; n - i >= 4; i += 4) {
          const bool ok = b0 == kHhcurveto ? curve(a[i], extra, a[i + 1], a[i + 2], a[i + 3], 0)
                                           : curve(extra, a[i], a[i + 1], a[i + 2], 0, a[i + 3]);
          if (!ok) return false;
          extra = 0;
        }
        stack.clear();
        break;
      }
      case kHvcurveto:
      case kVhcurveto: {
        bool horizontal = b0 == kHvcurveto;
        for (std::size_t i = 0; n - i >= 4; i += 4, horizontal = !horizontal) {
          const float last = n - i == 5 ? a[i + 4] : 0;
          const bool ok = horizontal ? curve(a[i], 0, a[i + 1], a[i + 2], last, a[i + 3])
                                     : curve(0, a[i], a[i + 1], a[i + 2], a[i + 3], last);
          if (!ok) return false;
        }
        stack.clear();
        break;
      }
      case kCallsubr:
        if (local_subrs == nullptr || !local_subrs->has_value() || !call(**local_subrs)) return false;
        if (ended) return true;
        break;
      case kCallgsubr:
        if (global_subrs == nullptr || !call(*global_subrs)) return false;
        if (ended) return true;
        break;
      case kReturn:
        return true;
      case kEndchar:
        stack.clear();
        ended = true;
        return close_path();
      case kEscape: {
        if (at >= end) return false;
        const std::uint8_t op = file.u8(at++);
        const auto need = [&](std::size_t k) { return n >= k; };
        const auto truth = [](float v) { return v != 0; };  // NaN is true
        switch (op) {
          case kDotsection:
            break;
          case kAnd:
          case kOr:
          case kAdd:
          case kSub:
          case kDiv:
          case kMul:
          case kEq: {
            if (!need(2)) return false;
            const float p = a[n - 2], q = a[n - 1];
            float r = 0;
            switch (op) {
              case kAnd: r = truth(p) && truth(q) ? 1 : 0; break;
              case kOr: r = truth(p) || truth(q) ? 1 : 0; break;
              case kAdd: r = p + q; break;
              case kSub: r = p - q; break;
              case kDiv: r = std::fabs(q) <= 1e-9f ? 0 : p / q; break;
              case kMul: r = p * q; break;
              default: r = std::fabs(p - q) <= 1e-6f ? 1 : 0; break;
            }
            stack.resize(n - 2);
            stack.push_back(r);
            break;
          }
          case kNot:
          case kAbs:
          case kNeg:
          case kSqrt: {
            if (!need(1)) return false;
            float& v = stack.back();
            if (op == kNot) v = truth(v) ? 0 : 1;
            else if (op == kAbs) v = std::fabs(v);
            else if (op == kNeg) v = -v;
            else v = v < 0 ? 0 : std::sqrt(v);
            break;
          }
          case kDrop:
            if (!need(1)) return false;
            stack.pop_back();
            break;
          case kPut: {
            if (!need(2)) return false;
            const std::int32_t i = oslayer::numeric::sat_cast<std::int32_t>(a[n - 1]);
            if (i >= 0 && i < static_cast<std::int32_t>(kTransientArraySize)) transient[i] = a[n - 2];
            stack.resize(n - 2);
            break;
          }
          case kGet: {
            if (!need(1)) return false;
            const std::int32_t i = oslayer::numeric::sat_cast<std::int32_t>(a[n - 1]);
            stack.back() = i >= 0 && i < static_cast<std::int32_t>(kTransientArraySize) ? transient[i] : 0;
            break;
          }
          case kIfelse: {
            if (!need(4)) return false;
            const float r = a[n - 2] <= a[n - 1] ? a[n - 4] : a[n - 3];
            stack.resize(n - 4);
            stack.push_back(r);
            break;
          }
          case kRandom:
            if (!push(0.5f)) return false;
            break;
          case kDup:
            if (!need(1) || !push(a[n - 1])) return false;
            break;
          case kExch:
            if (!need(2)) return false;
            std::swap(stack[n - 1], stack[n - 2]);
            break;
          case kIndex: {
            if (!need(1)) return false;
            const std::int32_t i = oslayer::numeric::sat_cast<std::int32_t>(a[n - 1]);
            stack.pop_back();
            const std::size_t m = stack.size();
            if (m == 0) {
              stack.push_back(0);
            } else if (i < 0) {
              stack.push_back(stack[m - 1]);
            } else {
              const std::size_t k = static_cast<std::size_t>(i) >= m ? 0 : m - 1 - static_cast<std::size_t>(i);
              stack.push_back(stack[k]);
            }
            break;
          }
          case kRoll: {
            if (!need(2)) return false;
            const std::int32_t count = oslayer::numeric::sat_cast<std::int32_t>(a[n - 2]);
            const std::int32_t j = oslayer::numeric::sat_cast<std::int32_t>(a[n - 1]);
            stack.resize(n - 2);
            const std::size_t m = stack.size();
            if (count > 0 && static_cast<std::size_t>(count) <= m) {
              const std::int64_t shift = ((std::int64_t{j} % count) + count) % count;
              const auto first = stack.end() - count;
              std::rotate(first, stack.end() - shift, stack.end());
            }
            break;
          }
          case kFlex:
            if (n >= 12 && (!curve(a[0], a[1], a[2], a[3], a[4], a[5]) || !curve(a[6], a[7], a[8], a[9], a[10], a[11])))
              return false;
            stack.clear();
            break;
          case kHflex:
            if (n >= 7 && (!curve(a[0], 0, a[1], a[2], a[3], 0) || !curve(a[4], 0, a[5], -a[2], a[6], 0)))
              return false;
            stack.clear();
            break;
          case kHflex1:
            if (n >= 9 && (!curve(a[0], a[1], a[2], a[3], a[4], 0) ||
                           !curve(a[5], 0, a[6], a[7], a[8], -(a[1] + a[3] + a[7]))))
              return false;
            stack.clear();
            break;
          case kFlex1:
            if (n >= 11) {
              const float dx = a[0] + a[2] + a[4] + a[6] + a[8], dy = a[1] + a[3] + a[5] + a[7] + a[9];
              const bool last_is_dx = std::fabs(dx) > std::fabs(dy);
              if (!curve(a[0], a[1], a[2], a[3], a[4], a[5]) ||
                  !curve(a[6], a[7], a[8], a[9], last_is_dx ? a[10] : -dx, last_is_dx ? -dy : a[10]))
                return false;
            }
            stack.clear();
            break;
          default:
            stack.clear();
            break;
        }
        break;
      }
      default:
        // Reserved codes: 0, 2, 9, 13, 15, 16, 17.
        break;
    }
  }
  return true;
}

}  // namespace welmo_text::glyph_outline

namespace welmo_text::font_face {

bool FontFace::build_cff_outline(std::uint16_t glyph, float scale, float x_offset,
                                 glyph_outline::GlyphScratch& scratch) const {
  if (!cff_) return false;
  scratch.stack.clear();
  const table_reader::TableReader file(bytes_);
  const auto charstring = glyph_outline::element(file, cff_->char_strings, glyph);
  if (!charstring) return false;
  const std::optional<CffIndex>* local = &cff_->private_subrs;
  if (glyph < cff_->fd_select.size()) {
    const std::uint8_t fd = cff_->fd_select[glyph];
    if (fd < cff_->font_dict_subrs.size() && cff_->font_dict_subrs[fd]) local = &cff_->font_dict_subrs[fd];
  }
  glyph_outline::CharstringState state;
  state.font = bytes_;
  state.local_subrs = local;
  state.global_subrs = &cff_->global_subrs;
  state.scratch = &scratch;
  state.scale = scale;
  state.x_offset = x_offset;
  if (!state.run(charstring->first, charstring->second, 0)) return false;
  return state.close_path();
}

}  // namespace welmo_text::font_face
