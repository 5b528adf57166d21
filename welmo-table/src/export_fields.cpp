/*
 * Escapes single fields for CSV, TSV and JSON, appending to the caller's string, and provides a
 * sink that collects text in a string. The CSV and TSV functions first replace empty text, then
 * decide on the formula guard, and only then write, so the replacement text is guarded too.
 */
#include "welmo-table/export_fields.hpp"

#include <array>

#include "oslayer/utf8.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_table::export_fields {

std::expected<void, SinkError> StringSink::append(std::string_view bytes) {
  out_.append(bytes);
  return {};
}

namespace {

bool formula_start(char c) noexcept { return c == '+' || c == '-' || c == '=' || c == '@'; }

std::string_view or_empty_text(std::string_view text, const ExportOptions& options) noexcept {
  return text.empty() ? options.empty_text : text;
}

}  // namespace

// Leading white space is skipped, so "  =1" counts, while text of white space alone does not. A
// leading tab or carriage return counts by itself. Negative numbers such as "-5" match as well.
bool looks_like_formula(std::string_view text) noexcept {
  if (text.empty()) return false;
  const char first = text.front();
  if (first == '\t' || first == '\r' || formula_start(first)) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    if (cp == oslayer::utf8::kInvalid || !welmo_text::unicode::is_white_space(static_cast<char32_t>(cp))) {
      return formula_start(text[at]);
    }
  }
  return false;
}

void escape_csv_field(std::string_view text, const ExportOptions& options, std::string& out) {
  text = or_empty_text(text, options);
  const bool guarded = options.guard_formulas && looks_like_formula(text);
  bool quote = false;
  // An ASCII byte cannot occur inside a multi-byte UTF-8 sequence, so comparing single bytes is
  // enough here.
  if (options.delimiter < 0x80) {
    // One pass over the bytes: this runs for every exported cell.
    const char delimiter = static_cast<char>(options.delimiter);
    for (const char c : text) {
      if (c == '"' || c == '\r' || c == '\n' || c == delimiter) {
        quote = true;
        break;
      }
    }
  } else {
    for (const char c : text) {
      if (c == '"' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    }
    if (!quote) {
      std::array<char, 4> buf{};
      const std::size_t n = oslayer::utf8::encode(options.delimiter, buf.data());
      // A longer delimiter is searched for as a whole, since other characters can share some of
      // its bytes.
      quote = n > 0 && text.find(std::string_view(buf.data(), n)) != std::string_view::npos;
    }
  }
  if (!quote) {
    if (guarded) out.push_back('\'');
    out.append(text);
    return;
  }
  out.push_back('"');
  // The apostrophe goes inside the quotes, so that it is part of the field's value.
  if (guarded) out.push_back('\'');
  for (const char c : text) {
    // Doubles inner quotes: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void escape_tsv_field(std::string_view text, const ExportOptions& options, std::string& out) {
  text = or_empty_text(text, options);
  // Tested before tabs are replaced, so a leading tab is still seen: tab, x becomes an apostrophe,
  // a space and x.
  if (options.guard_formulas && looks_like_formula(text)) out.push_back('\'');
  for (const char c : text) out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
}

void escape_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 up do not compare as below 0x20; they pass through
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace welmo_table::export_fields
