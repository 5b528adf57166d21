#include "welmo-widgets/text_ops.hpp"

#include "oslayer/utf8.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_widgets::text_ops {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    out.push_back(cp == oslayer::utf8::kInvalid ? kReplacementChar : cp);
  }
  return out;
}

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

std::vector<std::string> split_words(std::string_view text) {
  const std::vector<char32_t> chars = to_chars(text);
  std::vector<std::string> words;
  std::string current;
  bool after_lower_or_digit = false;
  const auto end_word = [&]() {
    if (!current.empty()) words.push_back(std::move(current));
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
      const bool acronym_end = !current.empty() && i + 1 < chars.size() && is_lower_for_split(chars[i + 1]);
      if (after_lower_or_digit || acronym_end) end_word();
      oslayer::utf8::append(current, c);
      after_lower_or_digit = false;
      continue;
    }
    oslayer::utf8::append(current, c);
    after_lower_or_digit = is_lower_for_split(c) || (c >= '0' && c <= '9');
  }
  end_word();
  return words;
}

std::string convert_case(std::string_view text, std::uint8_t code) {
  const auto style = static_cast<CaseStyle>(code);
  switch (style) {
    case CaseStyle::Lower: return to_lower(text);
    case CaseStyle::Swap: {
      std::string out;
      for (const char32_t c : to_chars(text)) is_upper(c) ? append_lower(out, c) : append_upper(out, c);
      return out;
    }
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
    case CaseStyle::Snake: return to_lower(joined(split_words(text), "_"));
    case CaseStyle::UpperSnake: return to_upper(joined(split_words(text), "_"));
    case CaseStyle::Kebab: return to_lower(joined(split_words(text), "-"));
    case CaseStyle::UpperKebab: return to_upper(joined(split_words(text), "-"));
    case CaseStyle::Dot: return to_lower(joined(split_words(text), "."));
    case CaseStyle::Path: return to_lower(joined(split_words(text), "/"));
    case CaseStyle::Pascal:
    case CaseStyle::Camel:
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
