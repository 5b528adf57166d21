#include <array>
#include <string>

#include "oslayer/numeric.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::avatars {

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr std::array<Rgb, 8> kPalette{{
    {56, 189, 248},
    {16, 185, 129},
    {139, 92, 246},
    {245, 158, 11},
    {236, 72, 153},
    {59, 130, 246},
    {20, 184, 166},
    {249, 115, 22},
}};

constexpr Rgb kInk{250, 252, 255};

// A 5 x 7 glyph: seven rows from the top, bit 4 the leftmost column.
using Glyph = std::array<std::uint8_t, 7>;

constexpr std::uint8_t row(const char (&r)[6]) {
  std::uint8_t bits = 0;
  for (int i = 0; i < 5; ++i) bits = static_cast<std::uint8_t>(bits << 1 | (r[i] == '#' ? 1 : 0));
  return bits;
}

constexpr Glyph glyph(const char (&a)[6], const char (&b)[6], const char (&c)[6], const char (&d)[6],
                      const char (&e)[6], const char (&f)[6], const char (&g)[6]) {
  return {row(a), row(b), row(c), row(d), row(e), row(f), row(g)};
}

constexpr Glyph kQuestion = glyph(".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#..");

constexpr std::array<Glyph, 10> kDigits{{
    glyph(".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."),
    glyph("..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."),
    glyph(".###.", "#...#", "....#", "..##.", ".#...", "#....", "#####"),
    glyph("####.", "....#", "....#", ".###.", "....#", "....#", "####."),
    glyph("...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."),
    glyph("#####", "#....", "####.", "....#", "....#", "#...#", ".###."),
    glyph(".###.", "#....", "####.", "#...#", "#...#", "#...#", ".###."),
    glyph("#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."),
    glyph(".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."),
    glyph(".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."),
}};

constexpr std::array<Glyph, 26> kLetters{{
    glyph(".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),  // A
    glyph("####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."),  // B
    glyph(".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."),  // C
    glyph("###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."),  // D
    glyph("#####", "#....", "#....", "####.", "#....", "#....", "#####"),  // E
    glyph("#####", "#....", "#....", "####.", "#....", "#....", "#...."),  // F
    glyph(".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."),  // G
    glyph("#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),  // H
    glyph(".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."),  // I
    glyph("..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."),  // J
    glyph("#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"),  // K
    glyph("#....", "#....", "#....", "#....", "#....", "#....", "#####"),  // L
    glyph("#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"),  // M
    glyph("#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"),  // N
    glyph(".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),  // O
    glyph("####.", "#...#", "#...#", "####.", "#....", "#....", "#...."),  // P
    glyph(".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"),  // Q
    glyph("####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"),  // R
    glyph(".####", "#....", "#....", ".###.", "....#", "....#", "####."),  // S
    glyph("#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."),  // T
    glyph("#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),  // U
    glyph("#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."),  // V
    glyph("#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"),  // W
    glyph("#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"),  // X
    glyph("#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."),  // Y
    glyph("#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"),  // Z
}};

const Glyph& glyph_of(char c) {
  if (c >= '0' && c <= '9') return kDigits[static_cast<std::size_t>(c - '0')];
  if (c >= 'A' && c <= 'Z') return kLetters[static_cast<std::size_t>(c - 'A')];
  return kQuestion;
}

bool is_word_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Words are runs of ASCII letters and digits; anything else, a byte of a
// multi-byte character included, separates them.
std::string initials_of(std::string_view name) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < name.size() && words.size() < 2;) {
    if (!is_word_char(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && is_word_char(name[end])) ++end;
    words.push_back(name.substr(i, end - i));
    i = end;
  }
  std::string out;
  if (words.empty()) {
    out = "?";
  } else if (words.size() == 1) {
    out = words[0].substr(0, 2);
  } else {
    out = {words[0][0], words[1][0]};
  }
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::size_t palette_index(std::string_view name) {
  std::string key(oslayer::text::trim_unicode_space(name));
  for (char& c : key) c = oslayer::text::ascii_lower(c);
  return vesk_core::hash::blake3_digest(key).bytes[0] & 7u;
}

}  // namespace

AvatarImage generate_default_avatar(std::string_view user_name, std::uint32_t size) {
  const std::uint32_t side = avatar_side(size);
  AvatarImage img{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  auto put = [&](std::uint32_t x, std::uint32_t y, Rgb c) {
    std::uint8_t* p = &img.rgba[(std::size_t{y} * side + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = 255;
  };

  // Slightly lighter at the top than the palette colour, darker at the bottom.
  const Rgb base = kPalette[palette_index(user_name)];
  for (std::uint32_t y = 0; y < side; ++y) {
    const float f = 1.08f - 0.22f * static_cast<float>(y) / static_cast<float>(side);
    auto shade = [f](std::uint8_t v) { return oslayer::numeric::sat_cast<std::uint8_t>(static_cast<float>(v) * f); };
    const Rgb c{shade(base.r), shade(base.g), shade(base.b)};
    for (std::uint32_t x = 0; x < side; ++x) put(x, y, c);
  }

  const std::string initials = initials_of(user_name);
  const std::uint32_t k = std::max<std::uint32_t>(side / 18, 1);
  const auto n = static_cast<std::uint32_t>(initials.size());
  const std::uint32_t text_w = k * (7 * n - 2);
  const std::uint32_t text_h = 7 * k;
  const std::uint32_t x0 = text_w < side ? (side - text_w) / 2 : 0;
  const std::uint32_t y0 = text_h < side ? (side - text_h) / 2 : 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Glyph& g = glyph_of(initials[i]);
    for (std::uint32_t r = 0; r < 7; ++r) {
      for (std::uint32_t col = 0; col < 5; ++col) {
        if ((g[r] >> (4 - col) & 1u) == 0) continue;
        const std::uint32_t bx = x0 + 7 * k * i + col * k;
        const std::uint32_t by = y0 + r * k;
        for (std::uint32_t y = by; y < std::min(by + k, side); ++y) {
          for (std::uint32_t x = bx; x < std::min(bx + k, side); ++x) put(x, y, kInk);
        }
      }
    }
  }

  apply_circle_mask(img);
  return img;
}

}  // namespace vesk_client::avatars
