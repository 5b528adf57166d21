#pragma once
// JSON forms of described records (see describe.hpp for how a record is
// described).
//
// Writers (deterministic: equal records give equal bytes):
//   JsonStyle::Compact  no white space; fields in declaration order, every
//                       field written (absent optional: null); maps as objects
//                       in ascending key order; externally tagged unions
//                       {"Flat":{...}}, unit variants "Auto"; hashes and byte
//                       strings as arrays of numbers; 128-bit integers in full.
//   JsonStyle::Pretty   the same values in the state-file layout: two spaces
//                       per level, one member or element per line, ": "
//                       after a key, "{}" / "[]" when empty, no line feed after
//                       the closing brace.
//   Strings escape only `"`, `\` and the control characters below 0x20
//   (\b \t \n \f \r, else \u00xx in lower-case hex); everything else, DEL and
//   non-ASCII included, is written as its UTF-8 bytes.
//
// Reader (one strict streaming pass, no value tree):
//   - a record is an object (keys in any order; unknown keys skipped with
//     their nested value) or a positional array of its field values;
//   - a known key twice: "duplicate field `k`"; a missing key or a short array
//     fails or defaults as the record's description says;
//   - integers reject fractions and exponents and are range-checked for the
//     field's width, 128-bit included; null only for optional fields; strings
//     must be valid UTF-8; only white space may follow the value;
//   - a repeated key inside a map-typed field keeps its last value;
//   - nesting deeper than 128 levels fails.
//   Error texts: "invalid type: {found}, expected {what}", "invalid length {n},
//   expected struct X with N elements", "missing field `k`", "unknown variant
//   `v`, expected `A` or `B`", "invalid value: integer `256`, expected u8",
//   ... ; JsonError::to_string() appends " at line L column C".

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vesk-core/codec/describe.hpp"
#include "vesk-core/codec/traits.hpp"

namespace vesk_core::codec {

enum class JsonStyle : std::uint8_t { Compact, Pretty };

struct JsonError {
  std::string message;  // e.g. "duplicate field `op_id`"
  std::size_t line = 0;
  std::size_t column = 0;
  // "{message} at line {line} column {column}"
  std::string to_string() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

namespace json_detail {
// Appends `s` as a JSON string (with quotes) into `out`.
void escape_into(std::string& out, std::string_view s);
// Decimal text of 128-bit integers and of doubles (shortest round trip,
// always with a fraction or exponent; non-finite values are null).
std::string u128_text(unsigned __int128 v);
std::string i128_text(__int128 v);
std::string double_text(double v);
}  // namespace json_detail

// The decimal text of a 128-bit unsigned number ("340282366920938463463374607431768211455"
// at most), for callers that show such numbers outside JSON.
using json_detail::u128_text;

// A parsed JSON value, for documents that are looked at before they are read
// as a record (the form of the document decides which record it is). Numbers
// keep their literal text, so 128-bit integers lose nothing. Parsing keeps the
// last value of a key that an object repeats; members stay in first-seen
// order. A JsonValue can also be a record field that carries raw JSON.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a number's literal or a string's decoded text
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool is_object() const { return kind == Kind::Object; }
  // The member `key` of an object, else nullptr.
  const JsonValue* find(std::string_view key) const;
  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// ---- writer -------------------------------------------------------------------------

template <class Buf>
class JsonWriter {
 public:
  JsonWriter(Buf& out, JsonStyle style) : out_(out), style_(style) {}

  void null() { put("null"); }
  void boolean(bool b) { put(b ? "true" : "false"); }
  void unsigned_int(unsigned __int128 v) {
    if (v <= ~std::uint64_t{0}) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v));
      put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    } else {
      put(json_detail::u128_text(v));
    }
  }
  void signed_int(__int128 v) {
    if (v >= INT64_MIN && v <= INT64_MAX) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
      put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    } else {
      put(json_detail::i128_text(v));
    }
  }
  void number(double v) { put(json_detail::double_text(v)); }
  // A number literal that the reader has already checked.
  void raw_number(std::string_view literal) { put(literal); }
  void string(std::string_view s) {
    // Fast path: nothing to escape.
    bool plain = true;
    for (unsigned char c : s) {
      if (c < 0x20 || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      put("\"");
      put(s);
      put("\"");
      return;
    }
    std::string tmp;
    json_detail::escape_into(tmp, s);
    put(tmp);
  }

  // Hashes and byte strings: by far the most numbers in a record.
  void byte_array(std::span<const std::uint8_t> bytes) {
    if (style_ == JsonStyle::Pretty || bytes.empty()) {
      begin_array();
      bool first = true;
      for (std::uint8_t b : bytes) {
        element(first);
        unsigned_int(b);
      }
      end_array(first);
      return;
    }
    char buf[256];
    std::size_t n = 0;
    buf[n++] = '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (n > sizeof buf - 8) {
        put(std::string_view(buf, n));
        n = 0;
      }
      if (i) buf[n++] = ',';
      const unsigned v = bytes[i];
      if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
      if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
      buf[n++] = static_cast<char>('0' + v % 10);
    }
    buf[n++] = ']';
    put(std::string_view(buf, n));
  }

  void begin_object() { put("{"); ++depth_; }
  void key(bool& first, std::string_view k) {
    separator(first);
    string(k);
    put(style_ == JsonStyle::Pretty ? ": " : ":");
  }
  void end_object(bool first) { --depth_; closing(first); put("}"); }
  void begin_array() { put("["); ++depth_; }
  void element(bool& first) { separator(first); }
  void end_array(bool first) { --depth_; closing(first); put("]"); }

 private:
  void put(std::string_view s) {
    if constexpr (std::is_same_v<Buf, std::string>) {
      out_.append(s.data(), s.size());
    } else {
      out_.insert(out_.end(), s.begin(), s.end());
    }
  }
  void newline_indent() {
    put("\n");
    for (int i = 0; i < depth_; ++i) put("  ");
  }
  void separator(bool& first) {
    if (!first) put(",");
    first = false;
    if (style_ == JsonStyle::Pretty) newline_indent();
  }
  void closing(bool first) {
    if (!first && style_ == JsonStyle::Pretty) newline_indent();
  }

  Buf& out_;
  JsonStyle style_;
  int depth_ = 0;
};

template <class Buf, class T>
void write_json_value(JsonWriter<Buf>& w, const T& value);

namespace json_detail {

template <class Buf, class T>
void write_record_members(JsonWriter<Buf>& w, const T& value, bool& first) {
  constexpr auto desc = kDescription<T>;
  for_each_field(desc, [&](const auto& f, auto) {
    w.key(first, f.name);
    write_json_value(w, value.*(f.member));
  });
}

template <class K>
std::string map_key_text(const K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    return k;
  } else if constexpr (traits::kIsUnsignedInteger<K>) {
    return u128_text(static_cast<unsigned __int128>(k));
  } else if constexpr (traits::kIsSignedInteger<K>) {
    return i128_text(static_cast<__int128>(k));
  } else {
    static_assert(traits::kAlwaysFalse<K>, "map keys are texts or integers");
  }
}

}  // namespace json_detail

template <class Buf, class T>
void write_json_value(JsonWriter<Buf>& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (traits::kIsUnsignedInteger<T>) {
    w.unsigned_int(static_cast<unsigned __int128>(value));
  } else if constexpr (traits::kIsSignedInteger<T>) {
    w.signed_int(static_cast<__int128>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    w.null();
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    switch (value.kind) {
      case JsonValue::Kind::Null: w.null(); break;
      case JsonValue::Kind::Bool: w.boolean(value.boolean); break;
      case JsonValue::Kind::Number: w.raw_number(value.text); break;
      case JsonValue::Kind::String: w.string(value.text); break;
      case JsonValue::Kind::Array: {
        w.begin_array();
        bool first = true;
        for (const auto& e : value.items) {
          w.element(first);
          write_json_value(w, e);
        }
        w.end_array(first);
        break;
      }
      case JsonValue::Kind::Object: {
        w.begin_object();
        bool first = true;
        for (const auto& [k, v] : value.members) {
          w.key(first, k);
          write_json_value(w, v);
        }
        w.end_object(first);
        break;
      }
    }
  } else if constexpr (traits::kIsByteContainer<T>) {
    w.byte_array(std::span<const std::uint8_t>(value.data(), value.size()));
  } else if constexpr (traits::kIsVector<T> || traits::kIsStdArray<T>) {
    w.begin_array();
    bool first = true;
    for (const auto& e : value) {
      w.element(first);
      write_json_value(w, e);
    }
    w.end_array(first);
  } else if constexpr (traits::kIsOptional<T>) {
    if (value) {
      write_json_value(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (traits::kIsMap<T>) {
    w.begin_object();
    bool first = true;
    for (const auto& [k, v] : value) {
      w.key(first, json_detail::map_key_text(k));
      write_json_value(w, v);
    }
    w.end_object(first);
  } else if constexpr (traits::kIsTupleLike<T>) {
    w.begin_array();
    bool first = true;
    std::apply([&](const auto&... e) { ((w.element(first), write_json_value(w, e)), ...); }, value);
    w.end_array(first);
  } else if constexpr (RecordType<T>) {
    w.begin_object();
    bool first = true;
    json_detail::write_record_members(w, value, first);
    w.end_object(first);
  } else if constexpr (TransparentType<T>) {
    constexpr auto desc = kDescription<T>;
    write_json_value(w, value.*(desc.member));
  } else if constexpr (UnionType<T>) {
    constexpr auto desc = kDescription<T>;
    const auto& v = value.*(desc.member);
    const std::string_view name = desc.variants[v.index()];
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!kDescription<T>.tag_key.empty()) {
            static_assert(RecordType<Alt> || UnitType<Alt>,
                          "internally tagged unions hold records or units");
            w.begin_object();
            bool first = true;
            w.key(first, desc.tag_key);
            w.string(name);
            if constexpr (RecordType<Alt>) json_detail::write_record_members(w, alt, first);
            w.end_object(first);
          } else if constexpr (UnitType<Alt>) {
            w.string(name);
          } else {
            w.begin_object();
            bool first = true;
            w.key(first, name);
            write_json_value(w, alt);
            w.end_object(first);
          }
        },
        v);
  } else if constexpr (EnumType<T>) {
    constexpr auto desc = kDescription<T>;
    w.string(desc.variants[static_cast<std::size_t>(value)]);
  } else if constexpr (UnitType<T>) {
    w.null();
  } else {
    static_assert(traits::kAlwaysFalse<T>, "type has no JSON codec: describe it");
  }
}

// ---- reader -------------------------------------------------------------------------

class JsonReader {
 public:
  enum class Token : std::uint8_t { Null, True, False, Number, String, Array, Object, Eof, Other };

  explicit JsonReader(std::string_view text) : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space; what the next value is.
  Token peek();

  bool failed() const { return failed_; }
  const JsonError& error() const { return error_; }
  // Records the first failure at the current position; always returns false.
  bool fail(std::string message);
  // "invalid type: {what is next}, expected {expected}" (consumes the value).
  bool fail_invalid_type(std::string_view expected);
  bool fail_invalid_length(std::size_t n, std::string_view expected);

  bool read_null();
  bool read_bool(bool& out);
  bool read_unsigned(unsigned __int128& out, unsigned __int128 max, std::string_view type_name);
  bool read_signed(__int128& out, __int128 min, __int128 max, std::string_view type_name);
  bool read_double(double& out, std::string_view type_name);
  bool read_string(std::string& out);
  // The string's text; borrowed from the input when it has no escapes, else
  // held in a scratch buffer that the next string read reuses.
  bool read_string_view(std::string_view& out);

  // '{' (the caller has peeked an object). Then next_member until done: each
  // call consumes the separator, the key and the ':'.
  bool begin_object();
  bool next_member(bool& first, std::string_view& key, bool& done);
  // Consumes the '}' of an object whose members were all read, else fails.
  bool end_object_single(std::string_view what);

  bool begin_array();
  bool next_element(bool& first, bool& done);
  // After the wanted elements: ']' or "trailing characters".
  bool end_array();

  bool skip_value();
  // Any value, as a tree.
  bool read_value_tree(JsonValue& out);
  // Only white space may follow the top-level value.
  bool finish();

  struct Mark {
    const char* pos;
    int depth;
  };
  Mark mark() const { return {cur_, depth_}; }
  void reset(Mark m) { cur_ = m.pos; depth_ = m.depth; }

 private:
  struct Number {
    bool negative = false;
    bool integral = true;
    bool overflow = false;  // magnitude above 2^128 - 1
    unsigned __int128 magnitude = 0;
    std::string_view text;
  };
  void skip_ws() {
    while (cur_ < end_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\t' || *cur_ == '\r')) ++cur_;
  }
  bool scan_number(Number& n);
  bool expect_literal(std::string_view rest);
  bool enter();
  std::string describe_unexpected();

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_ = 0;
  bool failed_ = false;
  JsonError error_;
  std::string scratch_;
};

// Names used in "expected ..." texts.
std::string json_record_text(std::string_view owner, std::string_view name);
std::string json_record_length_text(std::string_view owner, std::string_view name, std::size_t fields);
std::string json_unknown_variant(std::string_view found, std::span<const std::string_view> names);

template <class T>
bool read_json_value(JsonReader& r, T& out);

namespace json_detail {

struct RecordContext {
  std::string_view owner;     // the union of a struct variant, else empty
  std::string_view name;
  std::string_view skip_key;  // the tag key of an internally tagged union
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, unsigned __int128>) return "u128";
  else if constexpr (traits::kIsUnsignedInteger<T>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, __int128>) return "i128";
  else return "i64";
}

template <class T>
std::string type_text() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (traits::kIsInteger<T>) return std::string(integer_name<T>());
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_floating_point_v<T>) return "f64";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, std::monostate>) return "unit";
  else if constexpr (traits::kIsVector<T>) return "a sequence";
  else if constexpr (traits::kIsStdArray<T>) return fmt::format("an array of length {}", std::tuple_size_v<T>);
  else if constexpr (traits::kIsOptional<T>) return "option";
  else if constexpr (traits::kIsMap<T>) return "a map";
  else if constexpr (traits::kIsTupleLike<T>) return fmt::format("a tuple of size {}", std::tuple_size_v<T>);
  else if constexpr (RecordType<T>) return json_record_text({}, kDescription<T>.name);
  else if constexpr (TransparentType<T>) return type_text<typename std::remove_cvref_t<decltype(kDescription<T>)>::value_type>();
  else if constexpr (UnionType<T> || EnumType<T>) return fmt::format("enum {}", kDescription<T>.name);
  else return "unit";
}

template <class D>
constexpr std::size_t find_field(const D& desc, std::string_view key) {
  std::size_t found = D::size;
  for_each_field(desc, [&](const auto& f, auto I) {
    if (found == D::size && f.name == key) found = I;
  });
  return found;
}

template <std::size_t N>
std::size_t find_variant(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == key) return i;
  }
  return N;
}

template <class T>
bool read_record(JsonReader& r, T& out, const RecordContext& ctx) {
  constexpr auto desc = kDescription<T>;
  constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;
  const auto tok = r.peek();
  if (tok == JsonReader::Token::Object) {
    if (!r.begin_object()) return false;
    std::array<bool, N + 1> seen{};
    bool first = true;
    bool done = false;
    std::string_view key;
    while (true) {
      if (!r.next_member(first, key, done)) return false;
      if (done) break;
      // The tag of an internally tagged union was read by the caller.
      const std::size_t idx = (!ctx.skip_key.empty() && key == ctx.skip_key) ? N : find_field(desc, key);
      if (idx == N) {
        if (!r.skip_value()) return false;
        continue;
      }
      if (seen[idx]) return r.fail(fmt::format("duplicate field `{}`", key));
      seen[idx] = true;
      bool ok = true;
      visit_field(desc, idx, [&](const auto& f) { ok = read_json_value(r, out.*(f.member)); });
      if (!ok) return false;
    }
    bool ok = true;
    for_each_field(desc, [&](const auto& f, auto I) {
      if (!ok || seen[I]) return;
      using V = typename std::remove_cvref_t<decltype(f)>::value_type;
      if (desc.missing_rule(f.missing) == Missing::Default) return;
      if constexpr (traits::kIsOptional<V>) {
        (out.*(f.member)).reset();
      } else {
        ok = r.fail(fmt::format("missing field `{}`", f.name));
      }
    });
    return ok;
  }
  if (tok == JsonReader::Token::Array) {
    if (!r.begin_array()) return false;
    bool first = true;
    bool done = false;
    bool ok = true;
    for_each_field(desc, [&](const auto& f, auto I) {
      if (!ok) return;
      if (!done && !r.next_element(first, done)) {
        ok = false;
        return;
      }
      if (done) {
        if (desc.missing_rule(f.missing) != Missing::Default) {
          ok = r.fail_invalid_length(I, json_record_length_text(ctx.owner, ctx.name, N));
        }
        return;
      }
      ok = read_json_value(r, out.*(f.member));
    });
    if (!ok) return false;
    return done || r.end_array();
  }
  return r.fail_invalid_type(json_record_text(ctx.owner, ctx.name));
}

template <class V, std::size_t I>
bool read_variant_content(JsonReader& r, V& v, std::string_view owner, std::string_view name) {
  using Alt = std::variant_alternative_t<I, V>;
  Alt alt{};
  if constexpr (UnitType<Alt>) {
    if (r.peek() != JsonReader::Token::Null) return r.fail_invalid_type("unit");
    if (!r.read_null()) return false;
  } else if constexpr (RecordType<Alt>) {
    if (!read_record(r, alt, RecordContext{owner, name, {}})) return false;
  } else {
    if (!read_json_value(r, alt)) return false;
  }
  v.template emplace<I>(std::move(alt));
  return true;
}

template <class T>
bool read_external_union(JsonReader& r, T& out) {
  constexpr auto desc = kDescription<T>;
  using V = typename std::remove_cvref_t<decltype(desc)>::variant_type;
  constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;
  auto& v = out.*(desc.member);
  const auto tok = r.peek();
  if (tok == JsonReader::Token::String) {
    std::string_view name;
    if (!r.read_string_view(name)) return false;
    const std::size_t idx = find_variant(desc.variants, name);
    if (idx == N) return r.fail(json_unknown_variant(name, desc.variants));
    bool ok = true;
    visit_index<N>(idx, [&](auto I) {
      using Alt = std::variant_alternative_t<I, V>;
      if constexpr (UnitType<Alt>) {
        v.template emplace<I>();
      } else if constexpr (RecordType<Alt>) {
        ok = r.fail("invalid type: unit variant, expected struct variant");
      } else {
        ok = r.fail("invalid type: unit variant, expected newtype variant");
      }
    });
    return ok;
  }
  if (tok == JsonReader::Token::Object) {
    if (!r.begin_object()) return false;
    bool first = true;
    bool done = false;
    std::string_view key;
    if (!r.next_member(first, key, done)) return false;
    if (done) return r.fail(fmt::format("invalid type: empty map, expected enum {}", desc.name));
    const std::size_t idx = find_variant(desc.variants, key);
    if (idx == N) return r.fail(json_unknown_variant(key, desc.variants));
    bool ok = true;
    visit_index<N>(idx, [&](auto I) { ok = read_variant_content<V, I>(r, v, desc.name, desc.variants[I]); });
    if (!ok) return false;
    return r.end_object_single(desc.name);
  }
  return r.fail_invalid_type(fmt::format("enum {}", desc.name));
}

template <class T>
bool read_internal_union(JsonReader& r, T& out) {
  constexpr auto desc = kDescription<T>;
  using V = typename std::remove_cvref_t<decltype(desc)>::variant_type;
  constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;
  if (r.peek() != JsonReader::Token::Object) {
    return r.fail_invalid_type(fmt::format("internally tagged enum {}", desc.name));
  }
  // First pass finds the tag wherever it stands; the second reads the variant.
  const auto start = r.mark();
  if (!r.begin_object()) return false;
  bool first = true;
  bool done = false;
  bool found = false;
  std::string tag;
  std::string_view key;
  while (true) {
    if (!r.next_member(first, key, done)) return false;
    if (done) break;
    if (key == desc.tag_key) {
      if (found) return r.fail(fmt::format("duplicate field `{}`", desc.tag_key));
      found = true;
      if (!r.read_string(tag)) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (!found) return r.fail(fmt::format("missing field `{}`", desc.tag_key));
  const std::size_t idx = find_variant(desc.variants, tag);
  if (idx == N) return r.fail(json_unknown_variant(tag, desc.variants));
  r.reset(start);
  auto& v = out.*(desc.member);
  bool ok = true;
  visit_index<N>(idx, [&](auto I) {
    using Alt = std::variant_alternative_t<I, V>;
    Alt alt{};
    if constexpr (RecordType<Alt>) {
      ok = read_record(r, alt, RecordContext{desc.name, desc.variants[I], desc.tag_key});
    } else {
      static_assert(UnitType<Alt>, "internally tagged unions hold records or units");
      ok = r.skip_value();
    }
    if (ok) v.template emplace<I>(std::move(alt));
  });
  return ok;
}

template <class T>
bool read_enum(JsonReader& r, T& out) {
  constexpr auto desc = kDescription<T>;
  constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;
  const auto tok = r.peek();
  std::string_view name;
  if (tok == JsonReader::Token::String) {
    if (!r.read_string_view(name)) return false;
    const std::size_t idx = find_variant(desc.variants, name);
    if (idx == N) return r.fail(json_unknown_variant(name, desc.variants));
    out = static_cast<T>(idx);
    return true;
  }
  if (tok == JsonReader::Token::Object) {
    if (!r.begin_object()) return false;
    bool first = true;
    bool done = false;
    if (!r.next_member(first, name, done)) return false;
    if (done) return r.fail(fmt::format("invalid type: empty map, expected enum {}", desc.name));
    const std::size_t idx = find_variant(desc.variants, name);
    if (idx == N) return r.fail(json_unknown_variant(name, desc.variants));
    if (r.peek() != JsonReader::Token::Null) return r.fail_invalid_type("unit");
    if (!r.read_null()) return false;
    out = static_cast<T>(idx);
    return r.end_object_single(desc.name);
  }
  return r.fail_invalid_type(fmt::format("enum {}", desc.name));
}

template <class K>
bool parse_map_key(JsonReader& r, std::string_view text, K& out) {
  if constexpr (std::is_same_v<K, std::string>) {
    out.assign(text);
    return true;
  } else {
    static_assert(traits::kIsInteger<K>, "map keys are texts or integers");
    JsonReader inner(text);
    if constexpr (traits::kIsUnsignedInteger<K>) {
      unsigned __int128 v = 0;
      if (inner.peek() == JsonReader::Token::Number &&
          inner.read_unsigned(v, static_cast<unsigned __int128>(static_cast<K>(~K{0})), integer_name<K>()) &&
          inner.finish()) {
        out = static_cast<K>(v);
        return true;
      }
    } else {
      __int128 v = 0;
      constexpr auto lo = static_cast<__int128>(std::numeric_limits<K>::min());
      constexpr auto hi = static_cast<__int128>(std::numeric_limits<K>::max());
      if (inner.peek() == JsonReader::Token::Number && inner.read_signed(v, lo, hi, integer_name<K>()) &&
          inner.finish()) {
        out = static_cast<K>(v);
        return true;
      }
    }
    return r.fail(fmt::format("invalid map key `{}`, expected {}", text, integer_name<K>()));
  }
}

}  // namespace json_detail

template <class T>
bool read_json_value(JsonReader& r, T& out) {
  using Token = JsonReader::Token;
  if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (traits::kIsUnsignedInteger<T>) {
    unsigned __int128 v = 0;
    if (!r.read_unsigned(v, static_cast<unsigned __int128>(static_cast<T>(~T{0})), json_detail::integer_name<T>()))
      return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (traits::kIsSignedInteger<T>) {
    __int128 v = 0;
    constexpr auto lo = static_cast<__int128>(std::numeric_limits<T>::min());
    constexpr auto hi = static_cast<__int128>(std::numeric_limits<T>::max());
    if (!r.read_signed(v, lo, hi, json_detail::integer_name<T>())) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double v = 0;
    if (!r.read_double(v, std::is_same_v<T, float> ? "f32" : "f64")) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    if (r.peek() != Token::Null) return r.fail_invalid_type("unit");
    return r.read_null();
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return r.read_value_tree(out);
  } else if constexpr (traits::kIsVector<T>) {
    if (r.peek() != Token::Array) return r.fail_invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    bool first = true;
    bool done = false;
    while (true) {
      if (!r.next_element(first, done)) return false;
      if (done) return true;
      typename T::value_type e{};
      if (!read_json_value(r, e)) return false;
      out.push_back(std::move(e));
    }
  } else if constexpr (traits::kIsStdArray<T>) {
    constexpr std::size_t N = std::tuple_size_v<T>;
    if (r.peek() != Token::Array) return r.fail_invalid_type(json_detail::type_text<T>());
    if (!r.begin_array()) return false;
    bool first = true;
    bool done = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first, done)) return false;
      if (done) return r.fail_invalid_length(i, json_detail::type_text<T>());
      if (!read_json_value(r, out[i])) return false;
    }
    return r.end_array();
  } else if constexpr (traits::kIsOptional<T>) {
    if (r.peek() == Token::Null) {
      out.reset();
      return r.read_null();
    }
    typename T::value_type v{};
    if (!read_json_value(r, v)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (traits::kIsMap<T>) {
    if (r.peek() != Token::Object) return r.fail_invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    bool first = true;
    bool done = false;
    std::string_view key_text;
    while (true) {
      if (!r.next_member(first, key_text, done)) return false;
      if (done) return true;
      typename T::key_type k{};
      if (!json_detail::parse_map_key(r, key_text, k)) return false;
      typename T::mapped_type v{};
      if (!read_json_value(r, v)) return false;
      out.insert_or_assign(std::move(k), std::move(v));  // last value wins
    }
  } else if constexpr (traits::kIsTupleLike<T>) {
    constexpr std::size_t N = std::tuple_size_v<T>;
    if (r.peek() != Token::Array) return r.fail_invalid_type(json_detail::type_text<T>());
    if (!r.begin_array()) return false;
    bool first = true;
    bool done = false;
    bool ok = true;
    std::size_t i = 0;
    std::apply(
        [&](auto&... e) {
          ((ok = ok && [&] {
              if (!r.next_element(first, done)) return false;
              if (done) return r.fail_invalid_length(i, json_detail::type_text<T>());
              ++i;
              return read_json_value(r, e);
            }()),
           ...);
        },
        out);
    if (!ok) return false;
    (void)N;
    return r.end_array();
  } else if constexpr (RecordType<T>) {
    return json_detail::read_record(r, out, json_detail::RecordContext{{}, kDescription<T>.name, {}});
  } else if constexpr (TransparentType<T>) {
    return read_json_value(r, out.*(kDescription<T>.member));
  } else if constexpr (UnionType<T>) {
    if constexpr (!kDescription<T>.tag_key.empty()) {
      return json_detail::read_internal_union(r, out);
    } else {
      return json_detail::read_external_union(r, out);
    }
  } else if constexpr (EnumType<T>) {
    return json_detail::read_enum(r, out);
  } else if constexpr (UnitType<T>) {
    if (r.peek() != Token::Null) return r.fail_invalid_type("unit");
    return r.read_null();
  } else {
    static_assert(traits::kAlwaysFalse<T>, "type has no JSON codec: describe it");
  }
}

// ---- entry points ---------------------------------------------------------------------

// Appends the JSON form of `value` to `out` (std::string or a byte vector).
template <class T, class Buf>
void write_json(const T& value, Buf& out, JsonStyle style = JsonStyle::Compact) {
  JsonWriter<Buf> w(out, style);
  write_json_value(w, value);
}

template <class T>
std::string to_json(const T& value, JsonStyle style = JsonStyle::Compact) {
  std::string out;
  write_json(value, out, style);
  return out;
}

// Reads exactly one value; only white space may follow it.
template <class T>
JsonResult<T> read_json(std::string_view text) {
  JsonReader r(text);
  T value{};
  if (!read_json_value(r, value) || !r.finish()) {
    if (!r.failed()) r.fail("invalid JSON");
    return std::unexpected(r.error());
  }
  return value;
}
template <class T>
JsonResult<T> read_json(std::span<const std::uint8_t> bytes) {
  return read_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads a record from a parsed value with the same rules as from text; error
// positions then refer to the value's compact text.
template <class T>
JsonResult<T> from_json_value(const JsonValue& value) {
  return read_json<T>(to_json(value));
}

// The reader's name for T in type errors, e.g. "struct WorkspaceSnapshot".
template <class T>
std::string expecting() {
  return json_detail::type_text<T>();
}

}  // namespace vesk_core::codec
