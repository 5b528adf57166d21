#pragma once
// Test helpers: reach a token by its flattened name, and show any token as
// text (colours always with all eight digits, as the theme's tables write them).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "welmo-core/stack_text.hpp"
#include "welmo-theme/tokens.hpp"

namespace theme_test {

using welmo_theme::tokens::ThemeTokens;
using welmo_theme::tokens::TokenField;
using welmo_theme::tokens::TokenType;

inline const TokenField& field(std::string_view name) {
  for (const TokenField& f : welmo_theme::tokens::token_fields())
    if (f.name == name) return f;
  ADD_FAILURE() << "no token " << name;
  return welmo_theme::tokens::token_fields().front();
}

inline std::string shown(const ThemeTokens& t, std::string_view name) {
  const TokenField& f = field(name);
  switch (f.type) {
    case TokenType::Flag:
      return f.ref<bool>(t) ? "true" : "false";
    case TokenType::ColorBlindMode:
      return std::string(welmo_theme::tokens::color_blind_mode_name(f.ref<welmo_theme::tokens::ColorBlindMode>(t)));
    case TokenType::Color: {
      const std::uint32_t c = f.ref<std::uint32_t>(t);
      return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
    }
    case TokenType::Float:
      return std::string(welmo_core::stack_text::format_f32(f.ref<float>(t)).view());
    case TokenType::Byte:
      return fmt::format("{}", f.ref<std::uint8_t>(t));
  }
  return {};
}

inline float& float_at(ThemeTokens& t, std::string_view name) { return field(name).ref<float>(t); }

}  // namespace theme_test
