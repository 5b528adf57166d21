// SVG icons: document reading, geometry flattening, colour syntax and
// painting. One pass over the text; each shape is flattened into a reused
// segment list and painted before the next element is read.

#include "welmo-text/svg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "oslayer/utf8.hpp"

namespace welmo_text::svg {

namespace {

// Turns the text of an SVG icon into RGBA pixels. svg_rasterize finds each tag by its angle
// brackets and builds no tree, so a shape is drawn from its own attributes and inherits nothing
// from a group. Its points go through Outline, which applies the element's matrix and then the
// Device scale, and reach fill_segments and stroke_segments as straight segments in pixels. Those
// two share the Canvas: its pixels, a distance scratch that must be all infinity between strokes,
// and a work count that ends drawing once the budget is spent.
constexpr float kInf = std::numeric_limits<float>::infinity();

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_space(char c) { return is_separator(c) || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole of `text` as a decimal number (strtof's hexadecimal forms and
// its leading white space are not accepted).
std::optional<float> parse_float(std::string_view text) {
  // strtof's words for infinity and not-a-number still pass, and an overflow such as 1e99 gives
  // infinity, so callers have to test the result. The copy is there because strtof needs a
  // terminating zero.
  if (text.empty() || is_space(text.front())) return std::nullopt;
  if (text.find_first_of("xX") != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// The extent of a number starting at `pos`: an optional sign, digits with at
// most one ".", and an exponent letter (after the first character) that may
// be followed directly by a sign.
std::size_t scan_number(std::string_view text, std::size_t pos) {
  // Numbers written without separators split correctly: in "10-5.5.5" the sign ends the first and
  // a second point ends the next, giving 10, -5.5 and .5 on successive calls.
  const std::size_t start = pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  bool dot = false, exponent = false;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_digit(c)) {
      ++pos;
    } else if (c == '.' && !dot && !exponent) {
      dot = true;
      ++pos;
    } else if ((c == 'e' || c == 'E') && pos > start && !exponent) {
      exponent = true;
      ++pos;
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Like strtof over exactly the scanned text; the prefix strtof accepts counts.
std::optional<float> parse_scanned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  // A trailing exponent letter does no harm: "2e", scanned from "2em", gives 2. Text in which
  // strtof finds no number at all, such as "-" or ".", gives nothing.
  if (end == s.c_str()) return std::nullopt;
  return v;
}

// The unit is dropped without conversion, so "12px", "12 pt" and "12" are all 12. Any other unit
// leaves bytes behind and gives nothing, as do infinite values.
std::optional<float> parse_with_unit(std::string_view text) {
  text = trim(text);
  if (text.ends_with("px") || text.ends_with("pt")) text.remove_suffix(2);
  const auto v = parse_float(trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal byte; a leading "+" may stand in for the first digit.
int hex_pair(char a, char b) {
  const int lo = hex_digit(b);
  if (lo < 0) return -1;
  if (a == '+') return lo;
  const int hi = hex_digit(a);
  return hi < 0 ? -1 : hi * 16 + lo;
}

// Red sits in the lowest byte and alpha in the highest, so opaque red is 0xFF0000FF. blend and the
// colour name table rely on this order.
Colour pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Maps x to a*x + c*y + e and y to b*x + d*y + f. In then, m acts on a point first and this matrix
// second, which is how a transform list nests: translate(10) followed by scale(2) takes x = 1 to
// 12.
struct Matrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Matrix then(const Matrix& m) const {  // this x m
    return {a * m.a + c * m.b,       b * m.a + d * m.b,       a * m.c + c * m.d,
            b * m.c + d * m.d,       a * m.e + c * m.f + e,   b * m.e + d * m.f + f};
  }
};

Matrix parse_transform(std::string_view value) {
  Matrix m;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = value.find('(', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find(')', open);
    if (close == std::string_view::npos) break;
    // The name is whatever stands between the last bracket and this one, which may begin with a
    // comma; ends_with looks past that. Unknown functions and those with too few arguments are
    // skipped, and an unclosed one ends the list with what was gathered.
    const std::string_view name = trim(value.substr(pos, open - pos));
    const auto args = parse_number_list(value.substr(open + 1, close - open - 1));
    pos = close + 1;
    if (name.ends_with("translate") && !args.empty()) {
      m = m.then({1, 0, 0, 1, args[0], args.size() > 1 ? args[1] : 0.0f});
    } else if (name.ends_with("scale") && !args.empty()) {
      m = m.then({args[0], 0, 0, args.size() > 1 ? args[1] : args[0], 0, 0});
    } else if (name.ends_with("rotate") && !args.empty()) {
      const float t = args[0] * 0.017453292f;
      const float cs = std::cos(t), sn = std::sin(t);
      m = m.then({cs, sn, -sn, cs, 0, 0});
    } else if (name.ends_with("matrix") && args.size() >= 6) {
      m = m.then({args[0], args[1], args[2], args[3], args[4], args[5]});
    }
  }
  return m;
}

struct Device {
  float min_x = 0, min_y = 0, sx = 1, sy = 1;
};

struct Point {
  float x = 0, y = 0;
};

// Collects one element's outline as segments in pixels. It keeps references, so the Device and the
// segment list must outlive it, and the caller clears the list and sets the matrix for each
// element.
class Outline {
 public:
  Outline(const Device& device, std::vector<Segment>& segments) : device_(device), segments_(segments) {}
  void set_matrix(const Matrix& m) { m_ = m; }

  Point map(Point p) const {
    return {device_.sx * (m_.a * p.x + m_.c * p.y + m_.e - device_.min_x),
            device_.sy * (m_.b * p.x + m_.d * p.y + m_.f - device_.min_y)};
  }
  void line(Point p, Point q) {
    const Point a = map(p), b = map(q);
    segments_.push_back({a.x, a.y, b.x, b.y});
  }
  void polygon(const std::vector<Point>& points, bool closed) {
    if (points.size() < 2) return;
    for (std::size_t i = 1; i < points.size(); ++i) line(points[i - 1], points[i]);
    if (closed) line(points.back(), points.front());
  }
  // Thirty-two chords, starting at angle 0 on the right: k = 8 is a quarter turn, and k = 32 comes
  // back to the start up to rounding. Radii are not checked here; the caller tests them.
  void ellipse(float cx, float cy, float rx, float ry) {
    Point prev{cx + rx, cy};
    for (int k = 1; k <= 32; ++k) {
      const float t = static_cast<float>(k) * 0.03125f * 6.2831855f;
      const Point p{cx + rx * std::cos(t), cy + ry * std::sin(t)};
      line(prev, p);
      prev = p;
    }
  }

 private:
  const Device& device_;
  std::vector<Segment>& segments_;
  Matrix m_;
};

// Reads a path and emits its lines, with curves cut into chords. cmd stays set between coordinate
// groups, so one letter may serve several of them. A number that cannot be read ends the path, and
// what was drawn before it stays. Each turn must use up a letter or a number, or the loop would
// not end.
void path_data(std::string_view d, Outline& out) {
  Point cur, start;
  char cmd = 'M';
  std::size_t pos = 0;
  auto num = [&](float& v) {
    const auto n = read_path_number(d, pos);
    if (!n) return false;
    v = *n;
    return true;
  };
  for (;;) {
    while (pos < d.size() && (is_separator(d[pos]) || d[pos] == ',')) ++pos;
    if (pos >= d.size()) return;
    if (is_letter(d[pos])) cmd = d[pos++];
    const bool rel = cmd >= 'a' && cmd <= 'z';
    const Point base = rel ? cur : Point{};
    switch (cmd) {
      case 'M':
      case 'm': {
        float x, y;
        if (!num(x) || !num(y)) return;
        cur = start = {base.x + x, base.y + y};
        // Further pairs after a move are lines: "M0 0 10 0 10 10" draws two.
        cmd = rel ? 'l' : 'L';
        break;
      }
      case 'L':
      case 'l': {
        float x, y;
        if (!num(x) || !num(y)) return;
        const Point p{base.x + x, base.y + y};
        out.line(cur, p);
        cur = p;
        break;
      }
      case 'H':
      case 'h': {
        float x;
        if (!num(x)) return;
        const Point p{base.x + x, cur.y};
        out.line(cur, p);
        cur = p;
        break;
      }
      case 'V':
      case 'v': {
        float y;
        if (!num(y)) return;
        const Point p{cur.x, base.y + y};
        out.line(cur, p);
        cur = p;
        break;
      }
      case 'C':
      case 'c': {
        std::array<float, 6> v{};
        bool ok = true;
        for (auto& x : v) ok = num(x) && ok;
        if (!ok) return;
        const Point p0 = cur, p1{base.x + v[0], base.y + v[1]}, p2{base.x + v[2], base.y + v[3]},
                    p3{base.x + v[4], base.y + v[5]};
        Point prev = p0;
        // Eight chords with Bernstein weights. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8, and at t
        // = 1 just the last is left, so the final chord ends on p3, where cur goes next.
        for (int k = 1; k <= 8; ++k) {
          const float t = static_cast<float>(k) / 8.0f, u = 1 - t;
          const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
          const Point p{w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
          out.line(prev, p);
          prev = p;
        }
        cur = p3;
        break;
      }
      case 'Q':
      case 'q': {
        std::array<float, 4> v{};
        bool ok = true;
        for (auto& x : v) ok = num(x) && ok;
        if (!ok) return;
        const Point p0 = cur, p1{base.x + v[0], base.y + v[1]}, p2{base.x + v[2], base.y + v[3]};
        Point prev = p0;
        for (int k = 1; k <= 6; ++k) {
          const float t = static_cast<float>(k) / 6.0f, u = 1 - t;
          const float w0 = u * u, w1 = 2 * u * t, w2 = t * t;
          const Point p{w0 * p0.x + w1 * p1.x + w2 * p2.x, w0 * p0.y + w1 * p1.y + w2 * p2.y};
          out.line(prev, p);
          prev = p;
        }
        cur = p2;
        break;
      }
      case 'Z':
      case 'z':
        out.line(cur, start);
        cur = start;
        // Z takes no numbers. Going back to M keeps a digit after it from closing the subpath
        // again and again without using up input; such numbers start a new subpath instead.
        cmd = 'M';
        break;
      default: {
        // A letter without a case above draws nothing and leaves the current point alone. Its
        // numbers are read one per turn until the next letter, and the path ends if no number
        // follows the letter.
        float ignored;
        if (!num(ignored)) return;
      }
    }
  }
}

float attr_number(std::string_view tag, std::string_view name) {
  const auto v = find_attr(tag, name);
  if (!v) return 0;
  return parse_length(*v).value_or(0.0f);
}

std::uint32_t output_side(float size, float view_box_size) {
  // A missing or zero size falls back to the view box: 0 with 24.4 gives 24. The range tests come
  // before the cast because converting a float outside the integer's range is undefined, and the
  // final clamp means a side is never 0.
  const float v = std::round(size > 0 ? size : view_box_size);
  std::uint32_t n;
  if (!(v > 0)) {
    n = 0;  // negative and not-a-number
  } else if (v >= 4294967295.0f) {
    n = 0xFFFFFFFFu;
  } else {
    n = static_cast<std::uint32_t>(v);
  }
  return std::clamp<std::uint32_t>(n, 1, kMaxSide);
}

std::uint8_t alpha_byte(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

Canvas::Canvas(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), pixels(std::size_t{w} * h * 4, 0) {}

std::optional<Colour> parse_color(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view v = trim(*value);
  if (equals_ignoring_case(v, "none") || equals_ignoring_case(v, "transparent")) return std::nullopt;
  if (v.starts_with("#")) {
    const std::string_view h = v.substr(1);
    if (h.size() == 3) {
      std::array<int, 3> c{};
      for (int i = 0; i < 3; ++i) {
        c[static_cast<std::size_t>(i)] = hex_digit(h[static_cast<std::size_t>(i)]);
        if (c[static_cast<std::size_t>(i)] < 0) return std::nullopt;
      }
      // One digit stands for two equal ones: multiplying by 17 turns f into 255 and 8 into 136.
      return pack(static_cast<std::uint32_t>(c[0] * 17), static_cast<std::uint32_t>(c[1] * 17),
                  static_cast<std::uint32_t>(c[2] * 17));
    }
    if (h.size() != 6 && h.size() != 8) return std::nullopt;
    std::array<std::uint32_t, 4> c = {0, 0, 0, 255};
    for (std::size_t i = 0; i < h.size() / 2; ++i) {
      const int byte = hex_pair(h[2 * i], h[2 * i + 1]);
      if (byte < 0) return std::nullopt;
      c[i] = static_cast<std::uint32_t>(byte);
    }
    return pack(c[0], c[1], c[2], c[3]);
  }
  if (v.starts_with("rgb(") && v.ends_with(")")) {
    const auto n = parse_number_list(v.substr(4, v.size() - 5));
    if (n.size() >= 3) {
      auto channel = [](float x) { return static_cast<std::uint32_t>(std::clamp(x, 0.0f, 255.0f)); };
      return pack(channel(n[0]), channel(n[1]), channel(n[2]));
    }
  }
  struct Named {
    std::string_view name;
    Colour colour;
  };
  static constexpr std::array<Named, 12> kNames = {{
      {"red", 0xFF0000FFu},     {"lime", 0xFF00FF00u},    {"blue", 0xFFFF0000u},  {"cyan", 0xFFFFFF00u},
      {"gray", 0xFF808080u},    {"grey", 0xFF808080u},    {"black", 0xFF000000u}, {"white", 0xFFFFFFFFu},
      {"green", 0xFF008000u},   {"yellow", 0xFF00FFFFu},  {"magenta", 0xFFFF00FFu},
      {"currentcolor", 0xFF000000u},
  }};
  for (const auto& n : kNames)
    if (equals_ignoring_case(v, n.name)) return n.colour;
  return std::nullopt;
}

// Finds a quoted value without splitting the tag. A hit counts when it starts the tag or follows
// white space, so looking for width passes over stroke-width, and when an equals sign and a quoted
// value come after it; otherwise the search goes on one byte later. The result is a view into tag
// and lives only as long as that text.
std::optional<std::string_view> find_attr(std::string_view tag, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at > 0 && !is_separator(tag[at - 1])) continue;
    std::size_t p = at + name.size();
    while (p < tag.size() && is_separator(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && is_separator(tag[p])) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
    const std::size_t end = tag.find(tag[p], p + 1);
    if (end == std::string_view::npos) continue;
    return tag.substr(p + 1, end - p - 1);
  }
  return std::nullopt;
}

std::optional<float> parse_length(std::string_view text) { return parse_with_unit(text); }

std::vector<float> parse_number_list(std::string_view text) {
  std::vector<float> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_separator(c) || c == ',') {
      ++pos;
      continue;
    }
    if (!(is_digit(c) || c == '+' || c == '-' || c == '.')) {
      ++pos;
      continue;
    }
    const std::size_t end = scan_number(text, pos);
    const auto v = parse_scanned(text.substr(pos, end - pos));
    // Infinite values are dropped here, while read_path_number lets them through, so the painting
    // code has to cope with them.
    if (v && std::isfinite(*v)) out.push_back(*v);
    pos = std::max(end, pos + 1);
  }
  return out;
}

std::optional<float> read_path_number(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (is_separator(text[pos]) || text[pos] == ',')) ++pos;
  if (pos >= text.size()) return std::nullopt;
  const char c = text[pos];
  if (!(is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  const std::size_t end = scan_number(text, pos);
  const auto v = parse_scanned(text.substr(pos, end - pos));
  if (!v) return std::nullopt;
  pos = end;
  return v;
}

// Source-over on straight, not premultiplied, colours. alpha is the full weight of the source, and
// the top byte of colour is ignored. Red at 0.5 on opaque black gives (0 + 0.5 * 255) / 1, rounded
// to 128; on a transparent pixel the division by out gives back the source colour.
void blend(std::uint8_t* px, Colour colour, float alpha) {
  if (!(alpha > 0)) return;
  const float a = static_cast<float>(px[3]) / 255.0f;
  const float out = (1 - alpha) * a + alpha;
  if (!(out > 0)) return;
  for (int i = 0; i < 3; ++i) {
    const float src = static_cast<float>((colour >> (8 * i)) & 0xFF);
    px[i] = alpha_byte((static_cast<float>(px[i]) * a * (1 - alpha) + alpha * src) / out);
  }
  px[3] = alpha_byte(out * 255.0f);
}

// Works row by row: edges sorted by their top enter the active list as rows reach them and leave
// once they end. Each row adds up the width covered in each pixel over four sample lines, then
// blends each covered pixel once.
void fill_segments(const std::vector<Segment>& segments, Colour colour, float opacity, FillRule rule,
                   Canvas& canvas) {
  const float factor = static_cast<float>(alpha_byte(static_cast<float>(colour >> 24) * opacity)) / 255.0f;
  if (segments.empty() || canvas.spent()) return;
  // Segments by the first pixel row their y range reaches; only those that
  // can span a row's sample lines are tested on it.
  struct Edge {
    Segment s;
    float top, bottom;
  };
  std::vector<Edge> edges;
  edges.reserve(segments.size());
  for (const auto& s : segments) {
    const float top = std::min(s.y0, s.y1), bottom = std::max(s.y0, s.y1);
    // Drops horizontal segments, which no sample line can cross, and those wholly above or below
    // the canvas. The negated test also drops a segment with a not-a-number y.
    if (!(top < bottom) || bottom <= 0 || top >= static_cast<float>(canvas.height)) continue;
    edges.push_back({s, top, bottom});
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.top < b.top; });
  const float fw = static_cast<float>(canvas.width);
  std::vector<float> coverage(canvas.width);
  std::vector<const Edge*> active;
  struct Crossing {
    float x;
    int dir;
  };
  std::vector<Crossing> crossings;
  crossings.reserve(32);
  std::size_t next = 0;
  const auto first_row = static_cast<std::uint32_t>(std::max(0.0f, std::floor(edges.front().top)));
  for (std::uint32_t y = first_row; y < canvas.height; ++y) {
    const float row_bottom = static_cast<float>(y) + 1;
    while (next < edges.size() && edges[next].top < row_bottom) active.push_back(&edges[next++]);
    std::erase_if(active, [&](const Edge* e) { return e->bottom <= static_cast<float>(y); });
    if (active.empty()) {
      if (next == edges.size()) break;
      continue;
    }
    std::fill(coverage.begin(), coverage.end(), 0.0f);
    canvas.work += canvas.width;
    float min_x = fw, max_x = 0;
    for (int k = 0; k < 4; ++k) {
      // The lines lie at 0.125, 0.375, 0.625 and 0.875 of the row, and each is worth a quarter. A
      // span from 2.5 to 4 adds 0.125 to pixel 2 on each line, which makes 0.5 over the row.
      const float s = static_cast<float>(y) + (static_cast<float>(k) + 0.5f) * 0.25f;
      crossings.clear();
      for (const Edge* e : active) {
        const Segment& g = e->s;
        // Half-open in both directions: where one edge ends on a sample line and the next goes on
        // from there, one crossing is counted rather than two. It also keeps y1 equal to y0 away
        // from the division.
        if ((g.y0 <= s && s < g.y1) || (g.y1 <= s && s < g.y0)) {
          const float x = g.x0 + (s - g.y0) / (g.y1 - g.y0) * (g.x1 - g.x0);
          // Infinite coordinates can give not-a-number here, which would break the ordering that
          // sort needs.
          if (std::isnan(x)) continue;
          crossings.push_back({x, g.y1 > g.y0 ? 1 : -1});
        }
      }
      canvas.work += active.size();
      std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      int winding = 0;
      bool inside = false;
      float prev = 0;
      for (const Crossing& c : crossings) {
        if (inside) {
          const float xs = std::clamp(prev, 0.0f, fw), xe = std::clamp(c.x, 0.0f, fw);
          const auto x_end = static_cast<std::uint32_t>(std::min(std::ceil(xe), fw));
          for (auto x = static_cast<std::uint32_t>(std::floor(xs)); x < x_end; ++x) {
            const float overlap = std::min(xe, static_cast<float>(x) + 1) - std::max(xs, static_cast<float>(x));
            if (overlap > 0) coverage[x] += 0.25f * overlap;
          }
          canvas.work += x_end - std::min(x_end, static_cast<std::uint32_t>(std::floor(xs)));
          min_x = std::min(min_x, xs);
          max_x = std::max(max_x, xe);
        }
        winding += c.dir;
        // Two nested outlines drawn the same way give windings of 1, 2, 1 and 0: non-zero fills
        // the middle, even-odd leaves it open.
        inside = rule == FillRule::kNonZero ? winding != 0 : (winding & 1) != 0;
        prev = c.x;
      }
    }
    std::uint8_t* row = canvas.pixels.data() + std::size_t{y} * canvas.width * 4;
    if (min_x < max_x) {
      const auto x_end = static_cast<std::uint32_t>(std::min(std::ceil(max_x), fw));
      for (auto x = static_cast<std::uint32_t>(std::floor(min_x)); x < x_end; ++x)
        if (coverage[x] > 0) blend(row + std::size_t{x} * 4, colour, std::min(coverage[x], 1.0f) * factor);
    }
    if (canvas.spent()) return;
  }
}

// Works in two passes over a distance scratch: first the smallest distance from each pixel centre
// to a segment, then one blend per pixel. Taking the minimum first keeps joints and crossings from
// being painted twice, which would show in translucent strokes.
void stroke_segments(const std::vector<Segment>& segments, float width, Colour colour, Canvas& canvas) {
  // At least half a pixel, so a thin line stays visible. The width has to be the first argument of
  // max: that is how not-a-number gets through to the test below.
  const float h = std::max(width / 2, 0.5f);
  if (segments.empty() || canvas.spent() || std::isnan(h)) return;
  // The scratch is made on the first stroke and reused; later strokes count on the reset in the
  // second pass.
  if (canvas.distance.empty()) canvas.distance.assign(std::size_t{canvas.width} * canvas.height, kInf);
  const float reach = h + 1;
  const float fw = static_cast<float>(canvas.width), fh = static_cast<float>(canvas.height);
  const float alpha = static_cast<float>(colour >> 24) / 255.0f;
  struct Box {
    std::uint32_t x0, y0, x1, y1;  // pixels [x0, x1) x [y0, y1)
  };
  // Pixels farther than h + 0.5 from a segment get no coverage from it, so
  // each segment is measured only over its box grown by h + 1.
  auto box = [&](const Segment& s) -> std::optional<Box> {
    if (std::isnan(s.x0) || std::isnan(s.y0) || std::isnan(s.x1) || std::isnan(s.y1)) return std::nullopt;
    const float lx = std::clamp(std::floor(std::min(s.x0, s.x1) - reach), 0.0f, fw);
    const float hx = std::clamp(std::ceil(std::max(s.x0, s.x1) + reach), 0.0f, fw);
    const float ly = std::clamp(std::floor(std::min(s.y0, s.y1) - reach), 0.0f, fh);
    const float hy = std::clamp(std::ceil(std::max(s.y0, s.y1) + reach), 0.0f, fh);
    if (!(lx < hx) || !(ly < hy)) return std::nullopt;
    return Box{static_cast<std::uint32_t>(lx), static_cast<std::uint32_t>(ly), static_cast<std::uint32_t>(hx),
               static_cast<std::uint32_t>(hy)};
  };
  auto area = [](const Box& b) { return std::uint64_t{b.x1 - b.x0} * (b.y1 - b.y0); };
  // Blending costs what measuring did, so measuring takes at most half of
  // what is left of the budget.
  const std::uint64_t share = (canvas.budget - canvas.work) / 2;
  std::uint64_t spent = 0;
  std::size_t measured = 0;
  // The share is tested before each segment, so the last one measured may go over it. Segments
  // left unmeasured are not drawn.
  for (; measured < segments.size() && spent < share; ++measured) {
    const Segment& s = segments[measured];
    const auto b = box(s);
    if (!b) continue;
    canvas.work += area(*b);
    spent += area(*b);
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float len2 = dx * dx + dy * dy;
    for (std::uint32_t i = b->y0; i < b->y1; ++i) {
      float* dist = canvas.distance.data() + std::size_t{i} * canvas.width;
      const float py = static_cast<float>(i) + 0.5f;
      for (std::uint32_t j = b->x0; j < b->x1; ++j) {
        const float px = static_cast<float>(j) + 0.5f;
        float t = 0;
        // t is the nearest place along the segment, held to its ends, which gives round caps. A
        // segment of almost no length counts as its start point, which avoids dividing by zero.
        if (len2 > 1e-6f) t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0f, 1.0f);
        const float ex = px - (s.x0 + t * dx), ey = py - (s.y0 + t * dy);
        const float d = std::sqrt(ex * ex + ey * ey);
        if (d < dist[j]) dist[j] = d;
      }
    }
  }
  // Blend every measured pixel once and put the scratch back to +inf.
  for (std::size_t k = 0; k < measured; ++k) {
    const auto b = box(segments[k]);
    if (!b) continue;
    canvas.work += area(*b);
    for (std::uint32_t i = b->y0; i < b->y1; ++i) {
      float* dist = canvas.distance.data() + std::size_t{i} * canvas.width;
      std::uint8_t* row = canvas.pixels.data() + std::size_t{i} * canvas.width * 4;
      for (std::uint32_t j = b->x0; j < b->x1; ++j) {
        // Boxes overlap. The first visit blends the pixel and resets it, so the next finds
        // infinity and leaves it alone.
        if (dist[j] == kInf) continue;
        // Coverage falls from 1 to 0 over one pixel: with h = 1, distances of 0.5, 1 and 1.5 give
        // 1, 0.5 and 0.
        const float c = std::min(1.0f, std::max(0.0f, h + 0.5f - dist[j]));
        dist[j] = kInf;
        if (c > 0) blend(row + std::size_t{j} * 4, colour, alpha * c);
      }
    }
  }
}

// Returns nothing when the text is not valid UTF-8, does not open as SVG or has no complete root
// tag; unreadable attributes fall back to defaults. When the budget runs out, the picture drawn so
// far is returned.
std::optional<image::DecodedImage> svg_rasterize(Bytes bytes, RasterStats* stats, std::uint64_t budget) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!oslayer::utf8::is_valid(all)) return std::nullopt;
  std::string_view text = all;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  if (!text.starts_with("<svg") && !text.starts_with("<?xml") && !text.starts_with("<!DOCTYPE svg"))
    return std::nullopt;
  const std::size_t root = text.find("<svg");
  if (root == std::string_view::npos) return std::nullopt;
  const std::size_t root_end = text.find('>', root);
  if (root_end == std::string_view::npos) return std::nullopt;
  const std::string_view root_tag = text.substr(root + 1, root_end - root - 1);

  const float width = attr_number(root_tag, "width");
  const float height = attr_number(root_tag, "height");
  Device device;
  // Used when there is no usable viewBox. With no size either, the icon is 24 by 24 at scale 1.
  float vb_w = std::max(width, 24.0f), vb_h = std::max(height, 24.0f);
  if (const auto vb = find_attr(root_tag, "viewBox")) {
    const auto n = parse_number_list(*vb);
    if (n.size() == 4 && n[2] > 0 && n[3] > 0) {
      device.min_x = n[0];
      device.min_y = n[1];
      vb_w = n[2];
      vb_h = n[3];
    }
  }
  const std::uint32_t w = output_side(width, vb_w);
  const std::uint32_t h = output_side(height, vb_h);
  // Output pixels per view box unit: a width of 48 over a viewBox width of 24 gives 2. outline
  // reads device by reference, so the scales must be set before the first shape is mapped.
  device.sx = static_cast<float>(w) / std::max(vb_w, 0.001f);
  device.sy = static_cast<float>(h) / std::max(vb_h, 0.001f);
  // A stroke has one width for both axes, so it takes the smaller scale.
  const float u = std::isnan(std::min(device.sx, device.sy)) ? device.sx : std::min(device.sx, device.sy);

  Canvas canvas(w, h);
  canvas.budget = budget;
  std::vector<Segment> segments;
  segments.reserve(256);
  Outline outline(device, segments);

  std::size_t pos = root_end + 1;
  while (!canvas.spent()) {
    const std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view tag = trim(text.substr(open + 1, close - open - 1));
    pos = close + 1;
    if (tag.empty() || tag.front() == '/' || tag.front() == '!' || tag.front() == '?') continue;
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_separator(tag[name_end]) && tag[name_end] != '/') ++name_end;
    const std::string_view name = tag.substr(0, name_end);
    static constexpr std::array<std::string_view, 7> kShapes = {"path", "rect", "circle", "ellipse",
                                                               "line", "polyline", "polygon"};
    if (std::find(kShapes.begin(), kShapes.end(), name) == kShapes.end()) continue;

    const auto fill_attr = find_attr(tag, "fill");
    const auto fill_colour = parse_color(fill_attr);
    const bool fill_on = fill_colour || !(fill_attr && *fill_attr == "none");
    // A shape without a fill attribute is painted opaque black, which is SVG's default.
    const Colour fill = fill_colour.value_or(0xFF000000u);
    const auto stroke = parse_color(find_attr(tag, "stroke"));
    float stroke_width = 1;
    if (const auto sw = find_attr(tag, "stroke-width")) stroke_width = parse_with_unit(*sw).value_or(1.0f);
    float opacity = 1;
    if (const auto op = find_attr(tag, "opacity")) {
      const auto v = parse_float(trim(*op));
      opacity = v ? *v : 1.0f;
      opacity = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    }
    const auto rule_attr = find_attr(tag, "fill-rule");
    const FillRule rule = rule_attr && trim(*rule_attr) == "evenodd" ? FillRule::kEvenOdd : FillRule::kNonZero;
    // Set for each shape, with or without a transform, or the last shape's matrix would carry
    // over.
    outline.set_matrix(find_attr(tag, "transform") ? parse_transform(*find_attr(tag, "transform")) : Matrix{});

    segments.clear();
    bool fillable = true;
    if (name == "rect") {
      const float x = attr_number(tag, "x"), y = attr_number(tag, "y");
      const float rw = attr_number(tag, "width"), rh = attr_number(tag, "height");
      if (rw > 0 && rh > 0) outline.polygon({{x, y}, {x + rw, y}, {x + rw, y + rh}, {x, y + rh}}, true);
    } else if (name == "circle") {
      const float r = attr_number(tag, "r");
      if (r > 0) outline.ellipse(attr_number(tag, "cx"), attr_number(tag, "cy"), r, r);
    } else if (name == "ellipse") {
      const float rx = attr_number(tag, "rx"), ry = attr_number(tag, "ry");
      if (rx > 0 && ry > 0) outline.ellipse(attr_number(tag, "cx"), attr_number(tag, "cy"), rx, ry);
    } else if (name == "line") {
      outline.line({attr_number(tag, "x1"), attr_number(tag, "y1")}, {attr_number(tag, "x2"), attr_number(tag, "y2")});
      fillable = false;
    } else if (name == "polyline" || name == "polygon") {
      const auto n = parse_number_list(find_attr(tag, "points").value_or(""));
      std::vector<Point> points;
      // An odd number at the end is dropped: five values give two points.
      for (std::size_t i = 0; i + 1 < n.size(); i += 2) points.push_back({n[i], n[i + 1]});
      outline.polygon(points, name == "polygon");
    } else if (const auto d = find_attr(tag, "d"); d && !d->empty()) {
      path_data(*d, outline);
    }
    if (segments.empty()) continue;
    if (fillable && fill_on) fill_segments(segments, fill, opacity, rule, canvas);
    if (stroke) {
      // Opacity goes into the alpha byte, as stroke_segments takes no opacity of its own: 128 at
      // 0.5 becomes 64.
      const Colour c = (*stroke & 0x00FFFFFFu) |
                       (Colour{alpha_byte(opacity * static_cast<float>(*stroke >> 24))} << 24);
      stroke_segments(segments, stroke_width * u, c, canvas);
    }
  }
  if (stats != nullptr) stats->work = canvas.work;
  return image::DecodedImage{w, h, std::move(canvas.pixels)};
}

}  // namespace welmo_text::svg
