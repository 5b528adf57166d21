// The OBJ wireframe: one streaming line reader shared by the file and
// in-memory forms, the vertex and face rules, and the normalisation.

#include "vesk-client-ui/preview/obj.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_client_ui::preview {

namespace {

constexpr std::size_t kObjReadChunk = 64 * 1024;
constexpr float kMinExtent = 0.0001f;

bool at_space(std::string_view s, std::size_t pos) { return oslayer::text::leading_space_len(s.substr(pos)) > 0; }

// The next white-space-separated token from pos, or an empty view at the end.
std::string_view next_token(std::string_view line, std::size_t& pos) {
  while (pos < line.size()) {
    const std::size_t k = oslayer::text::leading_space_len(line.substr(pos));
    if (k == 0) break;
    pos += k;
  }
  const std::size_t start = pos;
  while (pos < line.size() && !at_space(line, pos)) ++pos;
  return line.substr(start, pos - start);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The sign of the decimal exponent of a number too large or too small for a
// double: at least 0 means it overflows. `t` is a decimal text without sign.
bool decimal_overflows(std::string_view t) {
  std::size_t i = 0;
  std::int64_t magnitude = 0;
  while (i < t.size() && t[i] == '0') ++i;
  std::int64_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++int_digits, ++i;
  if (int_digits > 0) {
    magnitude = int_digits - 1;
    while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  } else if (i < t.size() && t[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    while (i < t.size() && t[i] == '0') ++zeros, ++i;
    magnitude = -(zeros + 1);
    while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  }
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::int64_t exponent = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude >= 0;
}

// A decimal floating-point number as a whole token: an optional sign, digits
// with an optional point and exponent, or inf, infinity or nan in any case.
std::optional<float> parse_f32(std::string_view token) {
  bool negative = false;
  std::string_view t = token;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars takes its own "-" and a "nan(...)" payload; neither is a
  // plain number here.
  if (t.empty() || t[0] == '+' || t[0] == '-' || t.find('(') != std::string_view::npos) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  if (end != t.data() + t.size()) return std::nullopt;
  float f = 0;
  if (ec == std::errc::result_out_of_range) {
    f = decimal_overflows(t) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  } else if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
    f = std::numeric_limits<float>::infinity();
  } else {
    f = static_cast<float>(d);
  }
  return negative ? -f : f;
}

// The first index of a face token: the part before its first "/" as a
// signed decimal integer (an optional "+" or "-", then digits), taken a byte
// at a time so that no token is kept whole. Leading zeros are dropped; more
// than 19 significant digits can only overflow.
class IndexToken {
 public:
  void byte(char c) {
    if (past_slash_) return;
    if (c == '/') {
      past_slash_ = true;
      return;
    }
    if (bad_) return;
    if (is_digit(c)) {
      any_digit_ = true;
      if (count_ == 0 && c == '0') return;
      if (count_ == digits_.size()) {
        bad_ = true;
        return;
      }
      digits_[count_++] = c;
    } else if ((c == '+' || c == '-') && !signed_ && !any_digit_) {
      signed_ = true;
      negative_ = c == '-';
    } else {
      bad_ = true;
    }
  }

  // The index, or nothing for a token that does not parse; resets.
  std::optional<std::int64_t> take() {
    std::optional<std::int64_t> out;
    if (!bad_ && any_digit_) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < count_; ++i) v = v * 10 + static_cast<std::uint64_t>(digits_[i] - '0');
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (!negative_ && v <= kMax) out = static_cast<std::int64_t>(v);
      // -(kMax + 1) is the smallest int64.
      if (negative_ && v <= kMax + 1) out = v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    }
    *this = IndexToken{};
    return out;
  }

 private:
  std::array<char, 19> digits_{};
  std::size_t count_ = 0;
  bool any_digit_ = false;
  bool signed_ = false;
  bool negative_ = false;
  bool past_slash_ = false;
  bool bad_ = false;
};

// The lines of a file as its bytes arrive, in any pieces. What a line gives
// is kept aside until its end, where it counts only if the whole line was
// UTF-8; nothing grows with the length of a line: a face keeps at most
// max(max_edges, 3) of its indices (counting the rest for its triangles),
// and a vertex coordinate longer than kMaxNumberBytes is no number.
class ObjParser {
 public:
  explicit ObjParser(std::uint64_t max_edges)
      : max_edges_(max_edges), face_cap_(std::max<std::uint64_t>(max_edges, 3)) {}

  // False once a line that is not UTF-8 has ended the parse.
  bool feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (stopped_) break;
      if (c == '\n') {
        end_line();
      } else {
        byte(static_cast<unsigned char>(c));
      }
    }
    return !stopped_;
  }

  // The end of the file: a last line without its line feed counts too.
  void end() {
    if (!stopped_ && line_bytes_ > 0) end_line();
  }

  MeshPreview finish() {
    normalise();
    return std::move(mesh_);
  }

 private:
  static constexpr std::size_t kMaxNumberBytes = 4096;

  // Lead: white space before the first character; Letter: after "v" or "f",
  // which needs one space; Body: the tokens; Rest: nothing more to gather.
  enum class Phase : std::uint8_t { Lead, Letter, Body, Rest };
  enum class Kind : std::uint8_t { None, Vertex, Face };

  void byte(unsigned char b) {
    ++line_bytes_;
    if (invalid_) return;
    if (seq_need_ == 0) {
      if (b < 0x80) {
        const char c = static_cast<char>(b);
        code_point(b, std::string_view(&c, 1));
        return;
      }
      const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
      if (n == 0) {
        invalid_ = true;
        return;
      }
      seq_[0] = b;
      seq_len_ = 1;
      seq_need_ = n - 1;
      return;
    }
    seq_[seq_len_++] = b;
    if (--seq_need_ > 0) return;
    std::size_t len = 0;
    const std::int32_t cp = oslayer::utf8::decode(seq_.data(), seq_.data() + seq_len_, &len);
    if (len != seq_len_) {
      invalid_ = true;
      return;
    }
    code_point(static_cast<char32_t>(cp), std::string_view(reinterpret_cast<const char*>(seq_.data()), seq_len_));
  }

  void code_point(char32_t cp, std::string_view bytes) {
    switch (phase_) {
      case Phase::Lead:
        if (oslayer::text::is_unicode_space(cp)) return;
        kind_ = cp == 'v' ? Kind::Vertex : cp == 'f' ? Kind::Face : Kind::None;
        phase_ = kind_ == Kind::None ? Phase::Rest : Phase::Letter;
        return;
      case Phase::Letter:
        phase_ = cp == ' ' ? Phase::Body : Phase::Rest;
        if (phase_ == Phase::Rest) kind_ = Kind::None;
        return;
      case Phase::Body:
        if (oslayer::text::is_unicode_space(cp)) {
          end_token();
        } else {
          for (const char c : bytes) token_byte(c);
          in_token_ = true;
        }
        return;
      case Phase::Rest:
        return;
    }
  }

  void token_byte(char c) {
    if (kind_ == Kind::Face) {
      index_.byte(c);
    } else if (number_.size() < kMaxNumberBytes) {
      number_.push_back(c);
    } else {
      number_too_long_ = true;
    }
  }

  void end_token() {
    if (!in_token_) return;
    in_token_ = false;
    if (kind_ == Kind::Face) {
      if (const auto n = index_.take()) face_index(*n);
      return;
    }
    if (!number_too_long_) {
      if (const auto v = parse_f32(number_)) {
        vertex_[coords_++] = *v;
        if (coords_ == vertex_.size()) phase_ = Phase::Rest;
      }
    }
    number_.clear();
    number_too_long_ = false;
  }

  // n >= 1 counts from the first vertex, n <= -1 back from the last one read
  // so far; the bounds test keeps the sum from overflowing.
  void face_index(std::int64_t n) {
    const auto count = static_cast<std::int64_t>(mesh_.vertices.size());
    if (n == 0 || (n > 0 ? n > count : n < -count)) return;
    ++face_size_;
    if (indices_.size() < face_cap_) indices_.push_back(static_cast<std::uint64_t>(n > 0 ? n - 1 : count + n));
  }

  void end_line() {
    if (seq_need_ > 0) invalid_ = true;
    if (invalid_) {
      stopped_ = true;
      return;
    }
    if (phase_ == Phase::Body) end_token();
    if (kind_ == Kind::Vertex && coords_ == vertex_.size()) mesh_.vertices.push_back(vertex_);
    if (kind_ == Kind::Face && face_size_ >= 3) {
      mesh_.triangle_count += face_size_ - 2;
      if (mesh_.edges.size() < max_edges_) {
        const std::size_t k = indices_.size();
        for (std::size_t i = 0; i < k; ++i) mesh_.edges.emplace_back(indices_[i], indices_[(i + 1) % k]);
      }
    }
    phase_ = Phase::Lead;
    kind_ = Kind::None;
    line_bytes_ = 0;
    coords_ = 0;
    face_size_ = 0;
    indices_.clear();
    number_.clear();
    number_too_long_ = false;
    in_token_ = false;
    (void)index_.take();
  }

  void normalise() {
    if (mesh_.vertices.empty()) return;
    std::array<float, 3> lo, hi;
    lo.fill(std::numeric_limits<float>::infinity());
    hi.fill(-std::numeric_limits<float>::infinity());
    for (const auto& v : mesh_.vertices)
      for (int a = 0; a < 3; ++a) {
        // fmin and fmax take the number over a NaN.
        lo[a] = std::fmin(lo[a], v[a]);
        hi[a] = std::fmax(hi[a], v[a]);
      }
    std::array<float, 3> centre;
    float extent = -std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
      // Halved apart, so two large coordinates cannot overflow their sum.
      centre[a] = lo[a] / 2.0f + hi[a] / 2.0f;
      extent = std::fmax(extent, hi[a] - lo[a]);
    }
    const float scale = 2.0f / std::fmax(extent, kMinExtent);
    for (auto& v : mesh_.vertices)
      for (int a = 0; a < 3; ++a) v[a] = (v[a] - centre[a]) * scale;
  }

  MeshPreview mesh_;
  std::uint64_t max_edges_;
  std::uint64_t face_cap_;
  bool stopped_ = false;

  // The line so far.
  std::uint64_t line_bytes_ = 0;
  std::array<unsigned char, 4> seq_{};  // a multi-byte character not yet whole
  std::size_t seq_len_ = 0;
  std::size_t seq_need_ = 0;
  bool invalid_ = false;
  Phase phase_ = Phase::Lead;
  Kind kind_ = Kind::None;
  bool in_token_ = false;
  std::string number_;
  bool number_too_long_ = false;
  std::array<float, 3> vertex_{};
  std::size_t coords_ = 0;
  IndexToken index_;
  std::uint64_t face_size_ = 0;
  std::vector<std::uint64_t> indices_;
};

}  // namespace

std::optional<float> next_f32_token(std::string_view line, std::size_t& pos) {
  for (std::string_view token = next_token(line, pos); !token.empty(); token = next_token(line, pos))
    if (auto v = parse_f32(token)) return v;
  return std::nullopt;
}

MeshPreview parse_obj_bytes(std::string_view bytes, std::uint64_t max_edges) {
  ObjParser parser(max_edges);
  if (parser.feed(bytes)) parser.end();
  return parser.finish();
}

std::expected<MeshPreview, std::string> parse_obj_wireframe(const std::string& path, std::uint64_t max_edges) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(fmt::format("OBJ open error: {}", file.error().text));
  ObjParser parser(max_edges);
  std::vector<std::uint8_t> chunk(kObjReadChunk);
  for (;;) {
    auto n = file->read(chunk);
    // A read failure ends the mesh with what was gathered, as a bad line
    // does: the line it cut off does not count.
    if (!n) break;
    if (*n == 0) {
      parser.end();
      break;
    }
    if (!parser.feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), *n))) break;
  }
  return parser.finish();
}

}  // namespace vesk_client_ui::preview
