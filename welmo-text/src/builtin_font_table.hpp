#pragma once
// The generated word table of the built-in font (see tools/gen_builtin_font.py).

#include <array>

#include "welmo-text/builtin_font.hpp"

namespace welmo_text::builtin_font {

extern const std::array<BuiltinGlyphEntry, 243> kBuiltinGlyphs;

}  // namespace welmo_text::builtin_font
