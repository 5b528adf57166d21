#include "toml_writer.hpp"

#include <fmt/format.h>

#include "oslayer/utf8.hpp"

namespace vesk_client::records::toml_writer {

namespace {

bool is_bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Escapes for both basic and multi-line basic strings. Line feeds stay raw
// in the multi-line form; a carriage return is always escaped so that no
// reader can fold "\r\n" into a plain line break.
void escape_into(std::string& out, std::string_view s, bool multiline) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += multiline ? "\n" : "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
}

}  // namespace

void TomlWriter::key(std::string_view k) {
  if (is_bare_key(k)) {
    out_ += k;
  } else {
    // Keys are single-line strings, line breaks escaped.
    value_string(k, false);
  }
}

void TomlWriter::value_string(std::string_view s, bool multiline_allowed) {
  if (!oslayer::utf8::is_valid(s)) ok_ = false;
  if (multiline_allowed && s.find('\n') != std::string_view::npos) {
    // The line break right after the opening quotes is not part of the text.
    out_ += "\"\"\"\n";
    escape_into(out_, s, true);
    out_ += "\"\"\"";
  } else {
    out_ += '"';
    escape_into(out_, s, false);
    out_ += '"';
  }
}

void TomlWriter::string(std::string_view k, std::string_view value) {
  key(k);
  out_ += " = ";
  value_string(value);
  out_ += '\n';
}

void TomlWriter::boolean(std::string_view k, bool value) {
  key(k);
  out_ += value ? " = true\n" : " = false\n";
}

void TomlWriter::unsigned_int(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += fmt::format(" = {}\n", value);
}

void TomlWriter::string_array(std::string_view k, const std::vector<std::string>& values) {
  key(k);
  out_ += " = [";
  if (values.size() <= 1) {
    if (!values.empty()) value_string(values.front());
    out_ += "]\n";
    return;
  }
  out_ += '\n';
  for (const auto& v : values) {
    out_ += "    ";
    value_string(v);
    out_ += ",\n";
  }
  out_ += "]\n";
}

void TomlWriter::empty_array(std::string_view k) {
  key(k);
  out_ += " = []\n";
}

void TomlWriter::section_break() {
  if (!out_.empty() && !out_.ends_with("\n\n")) out_ += '\n';
}

void TomlWriter::table(std::string_view name) {
  section_break();
  out_ += '[';
  key(name);
  out_ += "]\n";
}

void TomlWriter::array_table(std::string_view name) {
  section_break();
  out_ += "[[";
  key(name);
  out_ += "]]\n";
}

}  // namespace vesk_client::records::toml_writer
