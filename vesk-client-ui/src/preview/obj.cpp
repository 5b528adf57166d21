// The OBJ wireframe: a line splitter shared by the file and in-memory forms,
// the vertex and face rules, and the normalisation.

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

// A signed decimal integer as a whole token: an optional "+" or "-", digits.
std::optional<std::int64_t> parse_i64(std::string_view t) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t[0] == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

class ObjParser {
 public:
  explicit ObjParser(std::uint64_t max_edges) : max_edges_(max_edges) {}

  // False ends the parse: the line is not UTF-8.
  bool line(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!oslayer::utf8::is_valid(raw)) return false;
    const std::string_view line = oslayer::text::trim_unicode_space(raw);
    if (line.starts_with("v ")) {
      vertex(line.substr(2));
    } else if (line.starts_with("f ")) {
      face(line.substr(2));
    }
    return true;
  }

  MeshPreview finish() {
    normalise();
    return std::move(mesh_);
  }

 private:
  void vertex(std::string_view rest) {
    std::size_t pos = 0;
    std::array<float, 3> v{};
    for (float& c : v) {
      const auto value = next_f32_token(rest, pos);
      if (!value) return;
      c = *value;
    }
    mesh_.vertices.push_back(v);
  }

  void face(std::string_view rest) {
    const auto count = static_cast<std::int64_t>(mesh_.vertices.size());
    indices_.clear();
    std::size_t pos = 0;
    for (std::string_view token = next_token(rest, pos); !token.empty(); token = next_token(rest, pos)) {
      const auto n = parse_i64(token.substr(0, token.find('/')));
      if (!n || *n == 0) continue;
      // n >= 1 counts from the first vertex, n <= -1 back from the last one
      // read so far; the bounds test keeps the sum from overflowing.
      if (*n > 0 ? *n > count : *n < -count) continue;
      indices_.push_back(static_cast<std::uint64_t>(*n > 0 ? *n - 1 : count + *n));
    }
    const std::size_t k = indices_.size();
    if (k < 3) return;
    mesh_.triangle_count += k - 2;
    if (mesh_.edges.size() >= max_edges_) return;
    for (std::size_t i = 0; i < k; ++i) mesh_.edges.emplace_back(indices_[i], indices_[(i + 1) % k]);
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
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view line = bytes.substr(0, nl);
    if (!parser.line(line)) break;
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
  }
  return parser.finish();
}

std::expected<MeshPreview, std::string> parse_obj_wireframe(const std::string& path, std::uint64_t max_edges) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(fmt::format("OBJ open error: {}", file.error().text));
  ObjParser parser(max_edges);
  std::vector<std::uint8_t> chunk(kObjReadChunk);
  std::string pending;  // the start of a line that runs past the chunk read so far
  for (;;) {
    auto n = file->read(chunk);
    // A read failure ends the mesh with what was gathered, as a bad line does.
    if (!n || *n == 0) {
      if (n && !pending.empty()) (void)parser.line(pending);
      break;
    }
    std::string_view data(reinterpret_cast<const char*>(chunk.data()), *n);
    bool stop = false;
    for (std::size_t nl = data.find('\n'); nl != std::string_view::npos && !stop; nl = data.find('\n')) {
      if (pending.empty()) {
        stop = !parser.line(data.substr(0, nl));
      } else {
        pending.append(data.substr(0, nl));
        stop = !parser.line(pending);
        pending.clear();
      }
      data.remove_prefix(nl + 1);
    }
    if (stop) break;
    pending.append(data);
  }
  return parser.finish();
}

}  // namespace vesk_client_ui::preview
