/*
 * Converts the case of text, gathers completion candidates for the word before the cursor and
 * draws the popup that offers them. Case styles that rebuild words run through split_words first;
 * the others map the text char by char. completion_candidates ranks snippets, keywords and nearby
 * document words with match_rank, drops duplicates, then sorts and cuts the list. One language
 * code selects the snippets, the keyword table and the name shown with them. completion_popup
 * takes such a list and returns the item picked during that call, if there was one.
 */
#include "welmo-widgets/text_ops.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "oslayer/utf8.hpp"
#include "text_chars.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-text/unicode.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/overlays.hpp"
#include "welmo-widgets/text_input.hpp"

namespace welmo_widgets::text_ops {

namespace {

using text_chars::to_chars;


// Guards the unicode lookups below: a value above kMaxCodePoint counts as neither letter nor digit
// and does not reach them.
bool in_range(char32_t c) noexcept { return c <= oslayer::utf8::kMaxCodePoint; }

bool is_alnum(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return in_range(c) && (welmo_text::unicode::is_alphabetic(c) || welmo_text::unicode::is_numeric(c));
}

bool is_letter(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_range(c) && welmo_text::unicode::is_alphabetic(c);
}

// Upper case as the word splitting sees it: A-Z, or Uppercase from U+00C0.
bool is_upper_for_split(char32_t c) noexcept {
  if (c >= 'A' && c <= 'Z') return true;
  return c >= 0xC0 && in_range(c) && welmo_text::unicode::is_uppercase(c);
}

// Lower case as the word splitting sees it: a-z, or Lowercase from U+00AA.
bool is_lower_for_split(char32_t c) noexcept {
  if (c >= 'a' && c <= 'z') return true;
  return c >= 0xAA && in_range(c) && welmo_text::unicode::is_lowercase(c);
}

bool is_upper(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return in_range(c) && welmo_text::unicode::is_uppercase(c);
}

// One char can become several when its case changes, so the mapping goes to a buffer of three and
// only the n code points it filled are appended.
void append_upper(std::string& out, char32_t c) {
  std::uint32_t mapped[3];
  const std::uint8_t n = welmo_layout::text_util::upper_char(c, mapped);
  for (std::uint8_t i = 0; i < n; ++i) oslayer::utf8::append(out, mapped[i]);
}

void append_lower(std::string& out, char32_t c) {
  std::uint32_t mapped[3];
  const std::uint8_t n = welmo_layout::text_util::lower_char(c, mapped);
  for (std::uint8_t i = 0; i < n; ++i) oslayer::utf8::append(out, mapped[i]);
}

// First char upper, the rest lower.
void append_capitalised(std::string& out, std::string_view word) {
  bool first = true;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const std::uint32_t c = oslayer::utf8::next(word, pos);
    first ? append_upper(out, c) : append_lower(out, c);
    first = false;
  }
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : to_chars(text)) append_upper(out, c);
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : to_chars(text)) append_lower(out, c);
  return out;
}

// Splits at chars that are neither letter nor digit, which are dropped, and at changes of case
// inside a run. "parseHTTPResponse2x" gives parse, HTTP and Response2x: H follows a lower-case
// letter, and R has one after it. No empty words come out.
std::vector<std::string> split_words(std::string_view text) {
  const std::vector<char32_t> chars = to_chars(text);
  std::vector<std::string> words;
  std::string current;
  bool after_lower_or_digit = false;
  const auto end_word = [&]() {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is emptied before the next word.
    current.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!is_alnum(c)) {
      end_word();
      after_lower_or_digit = false;
      continue;
    }
    if (is_upper_for_split(c)) {
      // A capital followed by a lower-case letter starts a word even after other capitals, which
      // is where HTTP ends and Response begins. At the end of the text there is no next char, so
      // "HTTPR" stays whole.
      const bool acronym_end = !current.empty() && i + 1 < chars.size() && is_lower_for_split(chars[i + 1]);
      if (after_lower_or_digit || acronym_end) end_word();
      oslayer::utf8::append(current, c);
      after_lower_or_digit = false;
      continue;
    }
    oslayer::utf8::append(current, c);
    // An ASCII digit counts like a lower-case letter here, so "utf8Name" splits into utf8 and
    // Name.
    after_lower_or_digit = is_lower_for_split(c) || (c >= '0' && c <= '9');
  }
  end_word();
  return words;
}

// A code that matches no style leaves the switch and is treated as Upper.
std::string convert_case(std::string_view text, std::uint8_t code) {
  const auto style = static_cast<CaseStyle>(code);
  switch (style) {
    case CaseStyle::Lower: return to_lower(text);
    case CaseStyle::Swap: {
      std::string out;
      for (const char32_t c : to_chars(text)) is_upper(c) ? append_lower(out, c) : append_upper(out, c);
      return out;
    }
    // in_run tells that a word has begun: its first char goes up and the rest down, so "hELLO
    // wORLD" becomes "Hello World". In a word that begins with a digit, the digit takes the first
    // place and the letters are lowered.
    case CaseStyle::Title: {
      std::string out;
      bool in_run = false;
      for (const char32_t c : to_chars(text)) {
        if (!is_alnum(c)) {
          oslayer::utf8::append(out, c);
          in_run = false;
          continue;
        }
        in_run ? append_lower(out, c) : append_upper(out, c);
        in_run = true;
      }
      return out;
    }
    case CaseStyle::Sentence: {
      std::string out;
      bool capital_next = true;
      for (const char32_t c : to_chars(text)) {
        // Digits and spaces do not use up the capital: "hi. 3 cats" becomes "Hi. 3 Cats".
        if (capital_next && is_letter(c)) {
          append_upper(out, c);
          capital_next = false;
        } else {
          append_lower(out, c);
        }
        if (c == '.' || c == '!' || c == '?' || c == '\n' || c == '\r') capital_next = true;
      }
      return out;
    }
    // The case is changed after joining, which is fine because the separator has none.
    // "parseHTTPResponse" becomes "parse_http_response".
    case CaseStyle::Snake: return to_lower(joined(split_words(text), "_"));
    case CaseStyle::UpperSnake: return to_upper(joined(split_words(text), "_"));
    case CaseStyle::Kebab: return to_lower(joined(split_words(text), "-"));
    case CaseStyle::UpperKebab: return to_upper(joined(split_words(text), "-"));
    case CaseStyle::Dot: return to_lower(joined(split_words(text), "."));
    case CaseStyle::Path: return to_lower(joined(split_words(text), "/"));
    case CaseStyle::Pascal:
    case CaseStyle::Camel:
    // "parseHTTPResponse" becomes "ParseHttpResponse" in Pascal, "parseHttpResponse" in Camel and
    // "Parse-Http-Response" in Train, as append_capitalised lowers the rest of an acronym.
    case CaseStyle::Train: {
      const std::vector<std::string> words = split_words(text);
      std::string out;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (style == CaseStyle::Train && i > 0) out += '-';
        if (style == CaseStyle::Camel && i == 0) {
          out += to_lower(words[i]);
        } else {
          append_capitalised(out, words[i]);
        }
      }
      return out;
    }
    // The index counts each char, spaces too, so "ab cd" becomes "aB Cd".
    case CaseStyle::Alternating: {
      std::string out;
      std::size_t index = 0;
      for (const char32_t c : to_chars(text)) {
        (index++ % 2 == 0) ? append_lower(out, c) : append_upper(out, c);
      }
      return out;
    }
    case CaseStyle::Upper: break;
  }
  return to_upper(text);
}

}  // namespace welmo_widgets::text_ops

namespace welmo_widgets::text_ops {

namespace {

// The position is the language code: 1 is Rust, 6 is TypeScript. keywords_of and the first field
// of kSnippets use the same codes, so a new language needs one number in all three places.
constexpr std::string_view kLanguageNames[] = {"Plain", "Rust", "JSON", "GLSL", "WGSL", "Python", "TypeScript"};

constexpr std::string_view kKeywords1[] = {
    "as",    "async", "await",  "break", "const",  "continue", "crate", "else",   "enum",  "extern", "false", "fn",
    "for",   "if",    "impl",   "in",    "let",    "loop",     "match", "mod",    "move",  "mut",    "pub",   "ref",
    "return", "self", "Self",   "static", "struct", "super",   "trait", "true",   "type",  "unsafe", "use",   "where",
    "while", "Option", "Result", "String", "Vec",   "Some",     "None",  "Ok",     "Err"};
constexpr std::string_view kKeywords2[] = {"true", "false", "null"};
constexpr std::string_view kKeywords3[] = {
    "attribute", "bool",  "break", "const", "continue", "discard", "else",      "false", "float", "for",
    "if",        "in",    "inout", "int",   "layout",   "mat2",    "mat3",      "mat4",  "out",   "return",
    "sampler2D", "struct", "true", "uint",  "uniform",  "varying", "vec2",      "vec3",  "vec4",  "void",
    "while",     "clamp", "mix",   "smoothstep", "normalize", "dot", "length"};
constexpr std::string_view kKeywords4[] = {
    "alias", "bitcast", "bool",   "break",  "case", "const", "continue", "default", "discard", "else",
    "f32",   "false",   "fn",     "for",    "i32",  "if",    "let",      "loop",    "mat4x4",  "override",
    "ptr",   "return",  "struct", "switch", "true", "u32",   "var",      "vec2",    "vec3",    "vec4",
    "while", "clamp",   "mix",    "smoothstep", "normalize", "dot", "length"};
constexpr std::string_view kKeywords5[] = {
    "False", "None",   "True",  "and",   "as",   "assert",   "async", "await", "break", "class",
    "continue", "def", "del",   "elif",  "else", "except",   "finally", "for", "from",  "global",
    "if",    "import", "in",    "is",    "lambda", "nonlocal", "not", "or",    "pass",  "raise",
    "return", "try",   "while", "with",  "yield", "print",   "len",   "range"};
constexpr std::string_view kKeywords6[] = {
    "async",     "await",  "boolean", "break",     "case",     "catch",  "class",  "const",   "continue",
    "default",   "else",   "enum",    "export",    "extends",  "false",  "finally", "for",    "function",
    "if",        "implements", "import", "in",     "interface", "let",   "new",    "null",    "number",
    "private",   "protected", "public", "readonly", "return",  "static", "string", "switch",  "this",
    "throw",     "true",   "try",     "type",      "typeof",   "undefined", "void", "while"};

// Code 0 and unknown codes get an empty list, which is not an error: document words are still
// offered.
std::span<const std::string_view> keywords_of(std::uint8_t language) {
  switch (language) {
    case 1: return kKeywords1;
    case 2: return kKeywords2;
    case 3: return kKeywords3;
    case 4: return kKeywords4;
    case 5: return kKeywords5;
    case 6: return kKeywords6;
    default: return {};
  }
}

struct Snippet {
  std::uint8_t language;
  std::string_view trigger;
  std::string_view title;
  std::string_view body;
};

// Two languages may share a trigger, as they do with fn, because completion_candidates filters by
// language before it looks for duplicates.
constexpr Snippet kSnippets[] = {
    {1, "fn", "Function", "fn name() {\n    \n}"},
    {1, "pubfn", "Public function", "pub fn name() {\n    \n}"},
    {1, "struct", "Struct", "#[derive(Debug, Clone)]\npub struct Name {\n    pub field: String,\n}"},
    {1, "impl", "Impl block", "impl Name {\n    pub fn new() -> Self {\n        Self {}\n    }\n}"},
    {1, "test", "Unit test", "#[test]\nfn test_case() {\n    assert!(true);\n}"},
    {5, "def", "Function", "def name():\n    pass"},
    {5, "class", "Class", "class Name:\n    def __init__(self):\n        pass"},
    {6, "fn", "Function", "function name() {\n    \n}"},
    {6, "iface", "Interface", "export interface Name {\n    id: string;\n}"},
};

// Only ASCII counts, so a cut made with this test does not fall inside a multi-byte UTF-8 char.
bool is_ident_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_folded(std::string_view s, std::string_view prefix) noexcept {
  if (prefix.size() > s.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(s[i]) != fold(prefix[i])) return false;
  }
  return true;
}

bool contains_folded(std::string_view s, std::string_view needle) noexcept {
  if (needle.size() > s.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (starts_with_folded(s.substr(i), needle)) return true;
  }
  return false;
}

// Lines are cut at the line feed, so text with CRLF endings leaves a carriage return behind.
std::string_view without_cr(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// A lower rank is a better match: for "st", struct gets 0, String 1 and const 2, while let gets
// none. An empty prefix gives each candidate 1.
std::optional<std::uint8_t> match_rank(std::string_view candidate, std::string_view prefix) {
  if (prefix.empty()) return 1;
  // Has to come before the prefix tests, which an identical candidate would pass; a word already
  // typed in full needs no completion.
  if (candidate == prefix) return std::nullopt;
  if (candidate.starts_with(prefix)) return 0;
  if (starts_with_folded(candidate, prefix)) return 1;
  if (contains_folded(candidate, prefix)) return 2;
  return std::nullopt;
}

// Walks back from column, a byte offset, over identifier bytes. For "let foo_b", column 7 gives
// "foo", since what follows the cursor is left out. The result is a view into line, and empty if
// no identifier byte comes before the cursor.
std::string_view identifier_prefix(std::string_view line, std::uint64_t column) {
  std::size_t end = oslayer::utf8::char_start(line, static_cast<std::size_t>(std::min<std::uint64_t>(column, line.size())));
  std::size_t start = end;
  while (start > 0 && is_ident_byte(line[start - 1])) --start;
  return line.substr(start, end - start);
}

Completions completion_candidates(std::string_view text, std::uint64_t cursor, std::uint8_t language,
                                  std::size_t max_items, bool force) {
  Completions out;
  const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(cursor, text.size()));
  // The search starts at at - 1, because a line feed right at the cursor ends this line and not
  // the one before. For at = 0 that would wrap around, so the result is ignored below in that
  // case.
  const std::size_t nl_before = text.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
  const std::size_t line_start = (at == 0 || nl_before == std::string_view::npos) ? 0 : nl_before + 1;
  const std::size_t nl_after = text.find('\n', at);
  const std::string_view line =
      without_cr(text.substr(line_start, (nl_after == std::string_view::npos ? text.size() : nl_after) - line_start));
  // A cursor between a carriage return and its line feed lies past the trimmed line;
  // identifier_prefix clamps that column.
  const std::string_view prefix = identifier_prefix(line, at - line_start);
  out.prefix_len = prefix.size();
  // prefix_len is already set, so it holds even when the list comes back empty. Unless forced, a
  // single typed char gives no list.
  if (!force && text_input::count_chars(prefix) < 2) return out;

  std::vector<CompletionItem>& items = out.items;
  std::vector<std::string> keys;
  // The first item with a key wins, so the order of the three sources matters: a keyword found
  // again in the document stays a keyword.
  const auto add = [&](std::string key, CompletionItem item) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
    item.sort_len = item.text.size();
    items.push_back(std::move(item));
  };
  for (const Snippet& s : kSnippets) {
    if (s.language != language) continue;
    if (const auto rank = match_rank(s.trigger, prefix)) {
      // The "snip:" part keeps a snippet apart from a keyword with the same text, so both fn
      // entries can be listed. Document words hold no colon and cannot clash with it.
      add("snip:" + std::string(s.trigger),
          CompletionItem{0, *rank, 0, std::string(s.trigger), std::string(s.title), std::string(s.body), "Snippet"});
    }
  }
  const std::string_view language_name = language < std::size(kLanguageNames) ? kLanguageNames[language] : "";
  for (const std::string_view k : keywords_of(language)) {
    if (const auto rank = match_rank(k, prefix)) {
      add(std::string(k), CompletionItem{0, *rank, 1, std::string(k), std::string(language_name), std::string(k), "Key"});
    }
  }
  // Document words from the lines around the cursor's.
  const std::uint64_t cursor_line = static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, '\n'));
  const std::uint64_t first = cursor_line > kCompletionLineWindow ? cursor_line - kCompletionLineWindow : 0;
  const std::uint64_t last = cursor_line + kCompletionLineWindow;
  std::size_t pos = 0;
  std::uint64_t index = 0;
  while (index < first && pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      pos = text.size() + 1;
      break;
    }
    pos = nl + 1;
    ++index;
  }
  // pos may equal text.size(), which stands for the empty line after a final line feed.
  for (; index <= last && pos <= text.size(); ++index) {
    if (items.size() > kCompletionCollectLimit) break;
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view l = without_cr(text.substr(pos, end - pos));
    for (std::size_t i = 0; i < l.size();) {
      if (!is_ident_byte(l[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      bool all_digits = true;
      while (j < l.size() && is_ident_byte(l[j])) {
        all_digits = all_digits && l[j] >= '0' && l[j] <= '9';
        ++j;
      }
      const std::string_view word = l.substr(i, j - i);
      i = j;
      if (word.size() < 2 || all_digits || (index == cursor_line && word == prefix)) continue;
      if (const auto rank = match_rank(word, prefix)) {
        // Lines are shown from 1, so index 11 becomes "L12". For a repeated word it is the line of
        // its first use within the window.
        add(std::string(word), CompletionItem{0, *rank, 2, std::string(word), "L" + std::to_string(index + 1),
                                              std::string(word), "Word"});
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Rank goes before source, and source before length: for "st", the keyword struct comes before
  // the document word start, though start is shorter. The text itself decides last.
  std::stable_sort(items.begin(), items.end(), [](const CompletionItem& a, const CompletionItem& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.source != b.source) return a.source < b.source;
    if (a.sort_len != b.sort_len) return a.sort_len < b.sort_len;
    return a.text < b.text;
  });
  // Cutting before the sort would drop items by the order they were found, not by rank.
  if (items.size() > max_items) items.resize(max_items);
  return out;
}

}  // namespace welmo_widgets::text_ops

namespace welmo_widgets::text_ops {

std::optional<std::size_t> completion_popup(welmo_core::context::Context& ctx,
                                            const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                            float x, float y, std::span<const CompletionItem> items,
                                            std::optional<std::size_t> selected,
                                            welmo_layout::text_sizer::TextSizer& measurer) {
  // Returning before begin_container means that an empty list opens nothing, so there is no
  // container left to close.
  if (items.empty()) return std::nullopt;
  using welmo_layout::style::SizeSpec;
  namespace sa = basic::scroll_area;
  // A viewport size that is not finite counts as 0, after which the minimums of 320 and 200 below
  // apply.
  const float vw = std::isfinite(ctx.viewport[0]) ? ctx.viewport[0] : 0.0f;
  const float vh = std::isfinite(ctx.viewport[1]) ? ctx.viewport[1] : 0.0f;
  // clampf keeps the lower bound in a window too small for the panel, so it
  // never comes closer than 8 to the top-left.
  const float px = welmo_math::scalar::clampf(x, 8.0f, std::fmax(vw, 320.0f) - kCompletionPopupWidth - 8.0f);
  // The largest possible height is reserved, so a long list still ends inside a window that has
  // room for it. A short list near the bottom is moved up just as far.
  const float py = welmo_math::scalar::clampf(y, 8.0f, std::fmax(vh, 200.0f) - kCompletionPopupMaxHeight);

  welmo_layout::style::LayoutStyle panel;
  panel.mode = welmo_layout::style::LayoutMode::Column;
  panel.width = SizeSpec::px(kCompletionPopupWidth);
  panel.max_height = kCompletionPopupMaxHeight;
  panel.padding = {5, 5, 5, 5};
  panel.gap = 2;
  panel.overlay = 1;
  const std::uint32_t node = ctx.begin_container(id, welmo_core::context::WidgetKind::Popover, panel,
                                                 welmo_core::context::kPopupLayer);
  ctx.set_node_position(node, px, py);
  // An open overlay: it takes the pointer, so nothing under it is hovered.
  if (node < ctx.nodes.size()) ctx.nodes[node].interactive = 1;
  overlays::paint_surface(ctx, node, theme, theme.squircle_radii[1], 1.0f);

  std::vector<sa::Suggestion> rows;
  rows.reserve(items.size());
  for (const CompletionItem& item : items) rows.push_back({item.text, item.detail, item.kind});
  std::optional<std::size_t> chosen;
  sa::SuggestionList list;
  list.items = rows;
  list.selected = selected;
  list.hover_fill = theme.glass_surface_2.fill_top;
  // Keeps the three lower bytes of the accent and puts 0x34 in the top one: 0xFF3366CC becomes
  // 0x343366CC.
  list.selected_fill = (theme.accent_glacial & 0x00FFFFFFu) | (0x34u << 24);
  // A pick comes back through this pointer to the local above, so the rows have to be built before
  // the function returns. Without a pick, chosen stays empty.
  list.chosen = &chosen;

  welmo_layout::style::LayoutStyle scroller;
  scroller.mode = welmo_layout::style::LayoutMode::Column;
  scroller.width = SizeSpec::percent(100);
  scroller.max_height = kCompletionListMaxHeight;
  scroller.scroll_y = 1;
  scroller.overflow_x = welmo_layout::style::Overflow::Hidden;
  scroller.overflow_y = welmo_layout::style::Overflow::Scroll;
  sa::scroll_area(ctx, "autocomplete_scroll", theme, scroller, false, basic::scroll_bars::ScrollBarMode::Auto, nullptr,
                  [&](welmo_core::context::Context& c) { sa::suggestion_rows(c, theme, list, measurer); });
  ctx.end_container();
  return chosen;
}

}  // namespace welmo_widgets::text_ops
