#include "welmo-widgets/syntax.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace welmo_widgets::syntax {

namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kRustKeywords[] = {
    "as",   "async", "await", "const",  "crate",  "else",  "enum",  "false", "fn",   "for",  "if",
    "impl", "in",    "let",   "loop",   "match",  "mod",   "move",  "mut",   "pub",  "ref",  "return",
    "self", "static", "struct", "super", "trait", "true", "type", "use", "where", "while"};
constexpr std::string_view kRustTypes[] = {"Option", "Result", "Self", "String", "Vec",   "bool",  "char",
                                           "f32",    "f64",    "i16",  "i32",    "i64",   "i8",    "isize",
                                           "str",    "u16",    "u32",  "u64",    "u8",    "usize"};
constexpr std::string_view kJsonKeywords[] = {"false", "null", "true"};
constexpr std::string_view kGlslKeywords[] = {"const",   "else",   "false",     "for",    "highp",  "if",   "in",
                                              "inout",   "layout", "lowp",      "mediump", "out",   "precision",
                                              "return",  "struct", "true",      "uniform", "void",  "while"};
constexpr std::string_view kGlslTypes[] = {"bool", "float", "int",  "mat2", "mat3", "mat4",
                                           "sampler2D", "uint", "vec2", "vec3", "vec4"};
constexpr std::string_view kWgslKeywords[] = {"case", "const", "default", "else",  "false",  "fn",   "for",   "if",
                                              "let",  "loop",  "return",  "struct", "switch", "true", "var", "while"};
constexpr std::string_view kWgslTypes[] = {"bool", "f32", "i32", "mat4x4", "texture_2d", "u32", "vec2", "vec3", "vec4"};
constexpr std::string_view kPythonKeywords[] = {
    "False", "None", "True",  "and",  "as",     "async",  "await",  "break", "class", "continue",
    "def",   "elif", "else",  "except", "finally", "for",  "from",   "if",    "import", "in",
    "is",    "lambda", "not", "or",   "pass",   "raise",  "return", "try",   "while", "with"};
constexpr std::string_view kPythonTypes[] = {"bool", "dict", "float", "int", "list", "str"};
constexpr std::string_view kTsKeywords[] = {"async", "await",     "class", "const",  "else",   "enum",
                                            "export", "false",    "for",   "from",   "function", "if",
                                            "import", "interface", "let",  "null",   "return", "true",
                                            "type",  "undefined", "var",   "while"};
constexpr std::string_view kTsTypes[] = {"Promise", "any", "boolean", "never", "number", "string", "unknown", "void"};

struct Lists {
  Words keywords;
  Words types;
};

Lists lists_of(SyntaxLanguage language) noexcept {
  switch (language) {
    case SyntaxLanguage::Rust: return {kRustKeywords, kRustTypes};
    case SyntaxLanguage::JSON: return {kJsonKeywords, {}};
    case SyntaxLanguage::GLSL: return {kGlslKeywords, kGlslTypes};
    case SyntaxLanguage::WGSL: return {kWgslKeywords, kWgslTypes};
    case SyntaxLanguage::Python: return {kPythonKeywords, kPythonTypes};
    case SyntaxLanguage::TypeScript: return {kTsKeywords, kTsTypes};
    case SyntaxLanguage::Plain: break;
  }
  return {};
}

// No list word is shorter than 2 or longer than 10 bytes; the length is
// checked first, so most identifiers are turned down without a compare.
bool in_list(Words words, std::string_view word) noexcept {
  if (word.size() < 2 || word.size() > 10) return false;
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
    return w.size() == word.size() && std::memcmp(w.data(), word.data(), w.size()) == 0;
  });
}

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident(unsigned char c) noexcept { return is_letter(c) || is_digit(c) || c == '_'; }

// The length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t char_length(unsigned char c) noexcept {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

std::size_t line_end(std::string_view text, std::size_t from) noexcept {
  const std::size_t nl = text.find('\n', from);
  return nl == std::string_view::npos ? text.size() : nl;
}

}  // namespace

bool is_keyword(SyntaxLanguage language, std::string_view word) noexcept {
  return in_list(lists_of(language).keywords, word);
}

bool is_builtin_type(SyntaxLanguage language, std::string_view word) noexcept {
  return in_list(lists_of(language).types, word);
}

void highlight_syntax(std::string_view text, SyntaxLanguage language, const welmo_theme::tokens::ThemeTokens& theme,
                      std::vector<SyntaxSpan>& out) {
  out.clear();
  if (language == SyntaxLanguage::Plain || text.empty()) return;
  const Lists lists = lists_of(language);
  const bool slash_comments = language != SyntaxLanguage::JSON && language != SyntaxLanguage::Python;
  const std::size_t n = text.size();
  const auto emit = [&](std::size_t start, std::size_t end, std::uint32_t colour) {
    out.push_back(SyntaxSpan{start, end, colour});
  };
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (language == SyntaxLanguage::Python && c == '#') {
      const std::size_t end = line_end(text, i);
      emit(i, end, theme.ink_muted);
      i = end;
      continue;
    }
    if (c == '"' || (c == '\'' && language != SyntaxLanguage::Rust)) {
      std::size_t j = i + 1;
      while (j < n) {
        const char d = text[j];
        if (d == '\\') {
          j = std::min(n, j + 2);
          continue;
        }
        if (d == '\n') break;
        ++j;
        if (static_cast<unsigned char>(d) == c) break;
      }
      emit(i, j, theme.emerald.text);
      i = j;
      continue;
    }
    if (c == '/' && slash_comments && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
      std::size_t end = 0;
      if (text[i + 1] == '/') {
        end = line_end(text, i);
      } else {
        const std::size_t close = text.find("*/", i + 2);
        end = close == std::string_view::npos ? n : close + 2;
      }
      emit(i, end, theme.ink_muted);
      i = end;
      continue;
    }
    if (is_digit(c)) {
      std::size_t j = i + 1;
      while (j < n && (is_ident(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
      emit(i, j, theme.amber.text);
      i = j;
      continue;
    }
    if (c == '_' || is_letter(c)) {
      std::size_t j = i + 1;
      while (j < n && is_ident(static_cast<unsigned char>(text[j]))) ++j;
      const std::string_view word = text.substr(i, j - i);
      if (in_list(lists.keywords, word)) {
        emit(i, j, theme.accent_glacial);
      } else if (in_list(lists.types, word)) {
        emit(i, j, theme.glacial_info.text);
      }
      i = j;
      continue;
    }
    i = std::min(n, i + char_length(c));
  }
}

}  // namespace welmo_widgets::syntax
