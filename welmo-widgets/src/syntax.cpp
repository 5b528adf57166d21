/*
 * Splits source text into coloured spans with one forward scan, and can repair an earlier result
 * after an edit. The full passes start at the first byte; the line-based one also records the scan
 * state at each line start. The update reuses those states to restart near the change, then
 * splices the new spans between the old ones and shifts the rest. All entry points share the same
 * scanner, so a repaired result follows the same colouring rules as a full one. Text that matches
 * no rule gets no span.
 */
#include "welmo-widgets/syntax.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "text_scan.hpp"

namespace welmo_widgets::syntax {

namespace {

using Words = std::span<const std::string_view>;

// These word lists are searched from front to back, so their order has no effect on the result. A
// new word of more than 10 bytes would never match unless the limit in in_list is raised too.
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

// Views of the constant arrays above, so copies are cheap and nothing has to be freed. Both are
// empty for plain text, and JSON has no types.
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
  // Bytes that cannot lead a valid sequence, such as continuation bytes, 0xC0, 0xC1 and those
  // above 0xF4, count as one, so the scan moves on through malformed text.
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

// The newline itself is left out, so a line comment's span ends before it. On a last line without
// one, the end of the text is returned.
std::size_t line_end(std::string_view text, std::size_t from) noexcept {
  const std::size_t nl = text.find('\n', from);
  return nl == std::string_view::npos ? text.size() : nl;
}

}  // namespace

// The comparison is exact, including case: in Rust "Self" is a type and "self" a keyword.
bool is_keyword(SyntaxLanguage language, std::string_view word) noexcept {
  return in_list(lists_of(language).keywords, word);
}

bool is_builtin_type(SyntaxLanguage language, std::string_view word) noexcept {
  return in_list(lists_of(language).types, word);
}

namespace {

using text_scan::LineState;
using text_scan::Mode;

struct Colours {
  std::uint32_t comment, string, number, keyword, type;
};

Colours colours_of(const welmo_theme::tokens::ThemeTokens& theme) noexcept {
  return {theme.ink_muted, theme.emerald.text, theme.amber.text, theme.accent_glacial, theme.glacial_info.text};
}

// The colouring pass from `from`, where the scan is in `state`, to the end
// of the text or to the line start at which `lines` stops it; spans are
// appended to `out`. The scan keeps no state but its position and the mode
// of the token it is in, so it resumes at any line start whose state is
// known. A resumed comment or string is emitted from `from`, even empty.
template <class OnLine>
void scan_syntax(std::string_view text, SyntaxLanguage language, const Colours& colours, std::size_t from,
                 LineState state, text_scan::Lines<OnLine>& lines, std::vector<SyntaxSpan>& out) {
  const Lists lists = lists_of(language);
  // In these two languages a slash is an ordinary character, so "//" in Python does not hide the
  // rest of the line.
  const bool slash_comments = language != SyntaxLanguage::JSON && language != SyntaxLanguage::Python;
  const std::size_t n = text.size();
  const auto emit = [&](std::size_t start, std::size_t end, std::uint32_t colour) {
    out.push_back(SyntaxSpan{start, end, colour});
  };
  // Finishes the token that was open at the starting point before the main loop looks for new
  // ones. No position comes back when the scan is already over.
  const std::optional<std::size_t> start = text_scan::resume(
      text, from, state, lines, text_scan::quoted_end, [&](std::size_t a, std::size_t b, Mode mode) {
        // A resumed comment or literal is emitted even when empty.
        if (mode == Mode::kBlockComment) emit(a, b, colours.comment);
        if (mode == Mode::kDoubleQuoted || mode == Mode::kSingleQuoted) emit(a, b, colours.string);
      });
  if (!start) return;
  std::size_t i = *start;
  // Each branch has to set end beyond i, or the loop would not advance. Comment and quote tests
  // come before those for numbers and words, so a digit or keyword inside a string is swallowed
  // with it.
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t end = 0;
    Mode mode = Mode::kNormal;
    if (language == SyntaxLanguage::Python && c == '#') {
      end = line_end(text, i);
      emit(i, end, colours.comment);
    } else if (c == '"' || (c == '\'' && language != SyntaxLanguage::Rust)) {
      // The search starts after the opening quote, which would otherwise count as its own end. In
      // Rust a single quote also begins lifetimes such as 'a, so it is not treated as a string
      // there.
      end = text_scan::quoted_end(text, i + 1, static_cast<char>(c));
      emit(i, end, colours.string);
      // Tells the line tracker which kind of token a line start inside this stretch falls into, so
      // that a later scan can resume with the right closing quote.
      mode = c == '"' ? Mode::kDoubleQuoted : Mode::kSingleQuoted;
    } else if (c == '/' && slash_comments && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
      if (text[i + 1] == '/') {
        end = line_end(text, i);
      } else {
        end = text_scan::comment_end(text, i + 2);
        mode = Mode::kBlockComment;
      }
      emit(i, end, colours.comment);
    } else if (is_digit(c)) {
      // Letters, digits, underscores and dots all belong to the number, so 0xFF, 1_000 and 1.5f32
      // each become one span. A leading minus sign stays outside.
      end = i + 1;
      while (end < n && (is_ident(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
      emit(i, end, colours.number);
    } else if (c == '_' || is_letter(c)) {
      end = i + 1;
      while (end < n && is_ident(static_cast<unsigned char>(text[end]))) ++end;
      // The word is taken whole before the lookup, so "format" is not coloured for the "for" at
      // its start. Other identifiers add no span.
      const std::string_view word = text.substr(i, end - i);
      if (in_list(lists.keywords, word)) {
        emit(i, end, colours.keyword);
      } else if (in_list(lists.types, word)) {
        emit(i, end, colours.type);
      }
    } else {
      // Steps over a whole UTF-8 character so the scan does not land in the middle of one. The
      // limit matters for a sequence cut off at the end: a final 0xE2 would otherwise lead two
      // bytes past the text.
      end = std::min(n, i + char_length(c));
    }
    // Runs after each token so that line starts within it are noticed; a true result ends the scan
    // early.
    if (lines.passed(end, mode)) return;
    i = end;
  }
}

}  // namespace

void highlight_syntax(std::string_view text, SyntaxLanguage language, const welmo_theme::tokens::ThemeTokens& theme,
                      std::vector<SyntaxSpan>& out) {
  out.clear();
  if (language == SyntaxLanguage::Plain || text.empty()) return;
  // There are no line starts to report and the callback never asks to stop, so the scan runs to
  // the end of the text.
  const auto never = [](std::size_t, LineState) { return false; };
  text_scan::Lines lines({}, 0, never);
  scan_syntax(text, language, colours_of(theme), 0, LineState{}, lines, out);
}

void highlight_syntax_lines(std::string_view text, std::span<const std::uint64_t> line_starts,
                            SyntaxLanguage language, const welmo_theme::tokens::ThemeTokens& theme,
                            std::vector<SyntaxSpan>& out, std::vector<LineState>& states) {
  out.clear();
  // Sized before the early return, so there is one state per line even for plain or empty text.
  // The first line keeps the default state, as recording begins with index 1.
  states.assign(line_starts.size(), LineState{});
  if (language == SyntaxLanguage::Plain || text.empty()) return;
  const auto record = [&](std::size_t line, LineState state) {
    states[line] = state;
    // Returning false lets the scan go on, since this pass has to cover the whole text.
    return false;
  };
  text_scan::Lines lines(line_starts, 1, record);
  scan_syntax(text, language, colours_of(theme), 0, LineState{}, lines, out);
}

// Text and line_starts describe the content after the change, while spans and states must still be
// the results from before it. The spans have to be sorted and free of overlap, because the stretch
// to replace is found by binary search. Use the same language and theme as before, since spans
// outside that stretch keep their colours.
void update_syntax_lines(std::string_view text, std::span<const std::uint64_t> line_starts, SyntaxLanguage language,
                         const welmo_theme::tokens::ThemeTokens& theme, const gap_buffer::TextChange& change,
                         std::vector<SyntaxSpan>& spans, std::vector<LineState>& states) {
  if (language == SyntaxLanguage::Plain || text.empty()) {
    spans.clear();
    states.assign(line_starts.size(), LineState{});
    return;
  }
  text_scan::Resume resume(line_starts, change, states);
  // New spans are collected apart from the old ones, which are still needed to find the seams.
  std::vector<SyntaxSpan> fresh;
  auto lines = resume.lines();
  scan_syntax(text, language, colours_of(theme), resume.from(), resume.state(), lines, fresh);
  // Signed, because a deletion moves the following text towards the front.
  const std::int64_t delta = resume.delta();
  // The old spans the rescanned stretch replaces: from the first one that
  // ends after where the scan began (it began inside it when it resumed a
  // comment or string) to the first one at or after where it stopped.
  const auto first = std::partition_point(spans.begin(), spans.end(),
                                          [&](const SyntaxSpan& s) { return s.end <= resume.from(); });
  // This position is in the coordinates of the old text, so it must be compared with the old spans
  // before they are shifted below.
  const std::uint64_t stop_old = resume.stopped_old();
  const auto last = std::partition_point(first, spans.end(), [&](const SyntaxSpan& s) { return s.start < stop_old; });
  // A scan resumed inside a comment or string emits its remainder first, beginning at the resume
  // point. Giving it the old span's start joins the halves: a comment opened at 10 and resumed at
  // 50 remains one span from 10. This relies on the scanner emitting that remainder even when it
  // is empty.
  if (text_scan::mode_of(resume.state()) != Mode::kNormal && first != spans.end() && !fresh.empty()) {
    fresh.front().start = first->start;
  }
  // Spans behind the rescanned stretch keep their colour and only move: with 3 bytes inserted
  // before it, 40..45 becomes 43..48.
  for (auto it = last; it != spans.end(); ++it) {
    it->start = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->start) + delta);
    it->end = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->end) + delta);
  }
  // Erasing invalidates first and last, so the insertion uses the iterator that erase returns.
  // This keeps the list sorted for the next update.
  const auto at = spans.erase(first, last);
  spans.insert(at, fresh.begin(), fresh.end());
  resume.finish(states);
}

}  // namespace welmo_widgets::syntax
