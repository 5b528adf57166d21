#include "vesk-core/codec/json.hpp"

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

#include <cmath>
#include <unordered_map>

namespace vesk_core::codec {

namespace {

// Deeper nesting than this is refused, so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 128;

using oslayer::text::hex_value;

// How a text value is shown inside an invalid-type message.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string JsonError::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace json_detail {

void escape_into(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string u128_text(unsigned __int128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

std::string i128_text(__int128 v) {
  if (v >= 0) return u128_text(static_cast<unsigned __int128>(v));
  // Negate in unsigned arithmetic so the smallest value does not overflow.
  return "-" + u128_text(0 - static_cast<unsigned __int128>(v));
}

std::string double_text(double v) {
  if (!std::isfinite(v)) return "null";
  std::string s = fmt::format("{}", v);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // "1e+21" -> "1e21", "1.5e-07" -> "1.5e-7"
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

}  // namespace json_detail

std::string json_record_text(std::string_view owner, std::string_view name) {
  if (owner.empty()) return fmt::format("struct {}", name);
  return fmt::format("struct variant {}::{}", owner, name);
}

std::string json_record_length_text(std::string_view owner, std::string_view name, std::size_t fields) {
  return fmt::format("{} with {} element{}", json_record_text(owner, name), fields, fields == 1 ? "" : "s");
}

std::string json_unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", found);
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", found, expected);
}

// ---- reader ------------------------------------------------------------------------

JsonReader::Token JsonReader::peek() {
  skip_ws();
  if (cur_ == end_) return Token::Eof;
  switch (*cur_) {
    case 'n': return Token::Null;
    case 't': return Token::True;
    case 'f': return Token::False;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    case '-': return Token::Number;
    default:
      return (*cur_ >= '0' && *cur_ <= '9') ? Token::Number : Token::Other;
  }
}

bool JsonReader::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < cur_; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  error_.message = std::move(message);
  error_.line = line;
  error_.column = static_cast<std::size_t>(cur_ - line_start);
  return false;
}

std::string JsonReader::describe_unexpected() {
  switch (peek()) {
    case Token::Null:
      expect_literal("null");
      return "null";
    case Token::True:
      expect_literal("true");
      return "boolean `true`";
    case Token::False:
      expect_literal("false");
      return "boolean `false`";
    case Token::Number: {
      Number n;
      if (!scan_number(n)) return {};
      if (n.integral && !n.overflow) {
        return fmt::format("integer `{}{}`", n.negative && n.magnitude != 0 ? "-" : "",
                           json_detail::u128_text(n.magnitude));
      }
      double d = 0;
      std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
      return fmt::format("floating point `{}`", json_detail::double_text(d));
    }
    case Token::String: {
      std::string_view s;
      if (!read_string_view(s)) return {};
      return fmt::format("string {}", debug_quoted(s));
    }
    case Token::Array: return "sequence";
    case Token::Object: return "map";
    case Token::Eof:
      fail("EOF while parsing a value");
      return {};
    case Token::Other:
      fail("expected value");
      return {};
  }
  return {};
}

bool JsonReader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  const std::string what = describe_unexpected();
  if (failed_) return false;
  return fail(fmt::format("invalid type: {}, expected {}", what, expected));
}

bool JsonReader::fail_invalid_length(std::size_t n, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", n, expected));
}

bool JsonReader::expect_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - cur_) < word.size()) {
    cur_ = end_;
    return fail("EOF while parsing a value");
  }
  if (std::string_view(cur_, word.size()) != word) return fail("expected ident");
  cur_ += word.size();
  return true;
}

bool JsonReader::scan_number(Number& n) {
  const char* start = cur_;
  if (cur_ < end_ && *cur_ == '-') {
    n.negative = true;
    ++cur_;
  }
  if (cur_ == end_ || *cur_ < '0' || *cur_ > '9') return fail("invalid number");
  // The bound as constants: a 128-bit division per digit would dominate the
  // reading of number-heavy rows.
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  constexpr unsigned __int128 kMaxTenth = kMax / 10;
  constexpr unsigned kMaxLastDigit = static_cast<unsigned>(kMax % 10);
  if (*cur_ == '0') {
    ++cur_;
    if (cur_ < end_ && *cur_ >= '0' && *cur_ <= '9') return fail("invalid number");
  } else {
    while (cur_ < end_ && *cur_ >= '0' && *cur_ <= '9') {
      const auto digit = static_cast<unsigned>(*cur_ - '0');
      if (n.magnitude > kMaxTenth || (n.magnitude == kMaxTenth && digit > kMaxLastDigit)) n.overflow = true;
      if (!n.overflow) n.magnitude = n.magnitude * 10 + digit;
      ++cur_;
    }
  }
  if (cur_ < end_ && *cur_ == '.') {
    n.integral = false;
    ++cur_;
    if (cur_ == end_ || *cur_ < '0' || *cur_ > '9') return fail("invalid number");
    while (cur_ < end_ && *cur_ >= '0' && *cur_ <= '9') ++cur_;
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    n.integral = false;
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_ || *cur_ < '0' || *cur_ > '9') return fail("invalid number");
    while (cur_ < end_ && *cur_ >= '0' && *cur_ <= '9') ++cur_;
  }
  n.text = std::string_view(start, static_cast<std::size_t>(cur_ - start));
  return true;
}

bool JsonReader::enter() {
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  ++cur_;
  return true;
}

bool JsonReader::read_null() {
  if (peek() != Token::Null) return fail_invalid_type("unit");
  return expect_literal("null");
}

bool JsonReader::read_bool(bool& out) {
  switch (peek()) {
    case Token::True:
      out = true;
      return expect_literal("true");
    case Token::False:
      out = false;
      return expect_literal("false");
    default:
      return fail_invalid_type("a boolean");
  }
}

bool JsonReader::read_unsigned(unsigned __int128& out, unsigned __int128 max, std::string_view type_name) {
  if (peek() != Token::Number) return fail_invalid_type(type_name);
  const auto mark = cur_;
  Number n;
  if (!scan_number(n)) return false;
  if (!n.integral) {
    cur_ = mark;
    return fail_invalid_type(type_name);
  }
  if (n.overflow) return fail("number out of range");
  if (n.negative && n.magnitude != 0) {
    return fail(fmt::format("invalid value: integer `-{}`, expected {}", json_detail::u128_text(n.magnitude),
                            type_name));
  }
  if (n.magnitude > max) {
    return fail(fmt::format("invalid value: integer `{}`, expected {}", json_detail::u128_text(n.magnitude),
                            type_name));
  }
  out = n.magnitude;
  return true;
}

bool JsonReader::read_signed(__int128& out, __int128 min, __int128 max, std::string_view type_name) {
  if (peek() != Token::Number) return fail_invalid_type(type_name);
  const auto mark = cur_;
  Number n;
  if (!scan_number(n)) return false;
  if (!n.integral) {
    cur_ = mark;
    return fail_invalid_type(type_name);
  }
  if (n.overflow) return fail("number out of range");
  // The text is made only for a refusal: its digits cost a division each.
  const auto refuse = [&] {
    const std::string shown = (n.negative && n.magnitude != 0 ? "-" : "") + json_detail::u128_text(n.magnitude);
    return fail(fmt::format("invalid value: integer `{}`, expected {}", shown, type_name));
  };
  constexpr unsigned __int128 kMinMagnitude = static_cast<unsigned __int128>(1) << 127;
  __int128 v = 0;
  if (n.negative) {
    if (n.magnitude > kMinMagnitude) return refuse();
    v = static_cast<__int128>(0 - n.magnitude);
  } else {
    if (n.magnitude >= kMinMagnitude) return refuse();
    v = static_cast<__int128>(n.magnitude);
  }
  if (v < min || v > max) return refuse();
  out = v;
  return true;
}

bool JsonReader::read_double(double& out, std::string_view type_name) {
  if (peek() != Token::Number) return fail_invalid_type(type_name);
  Number n;
  if (!scan_number(n)) return false;
  const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
  if (r.ec != std::errc()) return fail("number out of range");
  return true;
}

bool JsonReader::read_string_view(std::string_view& out) {
  if (peek() != Token::String) return fail_invalid_type("a string");
  ++cur_;
  const char* start = cur_;
  bool escaped = false;
  while (true) {
    if (cur_ == end_) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      break;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const auto n = oslayer::utf8::sequence_length(reinterpret_cast<const unsigned char*>(cur_),
                                           reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail("invalid unicode code point");
      cur_ += n;
    } else {
      ++cur_;
    }
  }
  if (!escaped) {
    out = std::string_view(start, static_cast<std::size_t>(cur_ - start));
    ++cur_;
    return true;
  }
  scratch_.assign(start, cur_);
  while (true) {
    if (cur_ == end_) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      ++cur_;
      break;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const auto n = oslayer::utf8::sequence_length(reinterpret_cast<const unsigned char*>(cur_),
                                           reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail("invalid unicode code point");
      scratch_.append(cur_, n);
      cur_ += n;
      continue;
    }
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++cur_;
      continue;
    }
    ++cur_;
    if (cur_ == end_) return fail("EOF while parsing a string");
    const char e = *cur_++;
    switch (e) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&](std::uint32_t& v) {
          if (end_ - cur_ < 4) {
            cur_ = end_;
            return fail("EOF while parsing a string");
          }
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(cur_[i]);
            if (h < 0) return fail("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          cur_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - cur_ < 2 || cur_[0] != '\\' || cur_[1] != 'u') {
            return fail("lone leading surrogate in hex escape");
          }
          cur_ += 2;
          std::uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        oslayer::utf8::append(scratch_, cp);  // never a surrogate: pairs are joined above
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
  out = scratch_;
  return true;
}

bool JsonReader::read_string(std::string& out) {
  std::string_view s;
  if (!read_string_view(s)) return false;
  out.assign(s);
  return true;
}

bool JsonReader::begin_object() {
  skip_ws();
  if (cur_ == end_ || *cur_ != '{') return fail_invalid_type("a map");
  return enter();
}

bool JsonReader::next_member(bool& first, std::string_view& key, bool& done) {
  skip_ws();
  if (cur_ == end_) return fail("EOF while parsing an object");
  if (*cur_ == '}') {
    ++cur_;
    --depth_;
    done = true;
    return true;
  }
  if (!first) {
    if (*cur_ != ',') return fail("expected `,` or `}`");
    ++cur_;
    skip_ws();
    if (cur_ == end_) return fail("EOF while parsing an object");
    if (*cur_ == '}') return fail("trailing comma");
  }
  if (*cur_ != '"') return fail("key must be a string");
  if (!read_string_view(key)) return false;
  skip_ws();
  if (cur_ == end_) return fail("EOF while parsing an object");
  if (*cur_ != ':') return fail("expected `:`");
  ++cur_;
  first = false;
  done = false;
  return true;
}

bool JsonReader::end_object_single(std::string_view what) {
  skip_ws();
  if (cur_ == end_) return fail("EOF while parsing an object");
  if (*cur_ != '}') return fail(fmt::format("invalid type: map with more than one key, expected enum {}", what));
  ++cur_;
  --depth_;
  return true;
}

bool JsonReader::begin_array() {
  skip_ws();
  if (cur_ == end_ || *cur_ != '[') return fail_invalid_type("a sequence");
  return enter();
}

bool JsonReader::next_element(bool& first, bool& done) {
  skip_ws();
  if (cur_ == end_) return fail("EOF while parsing a list");
  if (*cur_ == ']') {
    ++cur_;
    --depth_;
    done = true;
    return true;
  }
  if (!first) {
    if (*cur_ != ',') return fail("expected `,` or `]`");
    ++cur_;
    skip_ws();
    if (cur_ == end_) return fail("EOF while parsing a list");
    if (*cur_ == ']') return fail("trailing comma");
  }
  first = false;
  done = false;
  return true;
}

bool JsonReader::end_array() {
  skip_ws();
  if (cur_ == end_) return fail("EOF while parsing a list");
  if (*cur_ != ']') return fail("trailing characters");
  ++cur_;
  --depth_;
  return true;
}

bool JsonReader::skip_value() {
  switch (peek()) {
    case Token::Null: return expect_literal("null");
    case Token::True: return expect_literal("true");
    case Token::False: return expect_literal("false");
    case Token::Number: {
      Number n;
      return scan_number(n);
    }
    case Token::String: {
      std::string_view s;
      return read_string_view(s);
    }
    case Token::Array: {
      if (!begin_array()) return false;
      bool first = true;
      bool done = false;
      while (true) {
        if (!next_element(first, done)) return false;
        if (done) return true;
        if (!skip_value()) return false;
      }
    }
    case Token::Object: {
      if (!begin_object()) return false;
      bool first = true;
      bool done = false;
      std::string_view key;
      while (true) {
        if (!next_member(first, key, done)) return false;
        if (done) return true;
        if (!skip_value()) return false;
      }
    }
    case Token::Eof: return fail("EOF while parsing a value");
    case Token::Other: return fail("expected value");
  }
  return false;
}

bool JsonReader::read_value_tree(JsonValue& out) {
  out = JsonValue{};
  switch (peek()) {
    case Token::Null:
      out.kind = JsonValue::Kind::Null;
      return expect_literal("null");
    case Token::True:
    case Token::False:
      out.kind = JsonValue::Kind::Bool;
      return read_bool(out.boolean);
    case Token::Number: {
      Number n;
      if (!scan_number(n)) return false;
      out.kind = JsonValue::Kind::Number;
      out.text.assign(n.text);
      return true;
    }
    case Token::String:
      out.kind = JsonValue::Kind::String;
      return read_string(out.text);
    case Token::Array: {
      out.kind = JsonValue::Kind::Array;
      if (!begin_array()) return false;
      bool first = true;
      bool done = false;
      while (true) {
        if (!next_element(first, done)) return false;
        if (done) return true;
        JsonValue item;
        if (!read_value_tree(item)) return false;
        out.items.push_back(std::move(item));
      }
    }
    case Token::Object: {
      out.kind = JsonValue::Kind::Object;
      if (!begin_object()) return false;
      bool first = true;
      bool done = false;
      std::string_view key_view;
      std::unordered_map<std::string, std::size_t> index;
      while (true) {
        if (!next_member(first, key_view, done)) return false;
        if (done) return true;
        std::string key(key_view);
        JsonValue item;
        if (!read_value_tree(item)) return false;
        auto [it, inserted] = index.try_emplace(key, out.members.size());
        if (inserted) {
          out.members.emplace_back(std::move(key), std::move(item));
        } else {
          out.members[it->second].second = std::move(item);  // the last value of a repeated key wins
        }
      }
    }
    case Token::Eof: return fail("EOF while parsing a value");
    case Token::Other: return fail("expected value");
  }
  return false;
}

bool JsonReader::finish() {
  if (failed_) return false;
  skip_ws();
  if (cur_ != end_) return fail("trailing characters");
  return true;
}

}  // namespace vesk_core::codec
