// JSON codec: the writers' exact bytes and the strict reader's families,
// range checks and error texts, on small records described for the test.

#include "vesk-core/codec/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace json_test {

using namespace vesk_core::codec;
using u128 = unsigned __int128;

// Repository-record family: every field required.
struct Strict {
  std::uint32_t a = 0;
  std::optional<std::string> note;
  std::vector<std::uint8_t> bytes;
  // The order of the fields is both the order the writer emits and the position each takes in the
  // array form, so moving one changes the format: [1,"n",[2]] reads as a, note, bytes.
  static constexpr auto describe() {
    return record<Strict>("Strict", field("a", &Strict::a), field("note", &Strict::note),
                          field("bytes", &Strict::bytes));
  }
  friend bool operator==(const Strict&, const Strict&) = default;
};

// Operation-log family: every missing field takes the record's default.
struct Lenient {
  std::uint64_t id = 0;
  std::string label = "default";
  std::optional<std::uint64_t> parent;
  bool flag = false;
  // Missing::Default stands ahead of the fields and so covers the whole record. It holds for the
  // array form too: [] reads as Lenient{}.
  static constexpr auto describe() {
    return record<Lenient>("Lenient", Missing::Default, field("id", &Lenient::id), field("label", &Lenient::label),
                           field("parent", &Lenient::parent), field("flag", &Lenient::flag));
  }
  friend bool operator==(const Lenient&, const Lenient&) = default;
};

// Mixed family: a plain optional (absent when its key is missing, required in
// the array form), an optional with its own default, and a required map.
struct Mixed {
  std::string a;
  std::optional<std::string> opt;
  std::optional<std::string> late;
  std::map<std::string, std::string> tail;
  // Only late carries Missing::Default, given on the field and not on the record. It sits at
  // position 2, between two fields that an array must supply, and this shapes the length errors
  // tested below.
  static constexpr auto describe() {
    return record<Mixed>("Mixed", field("a", &Mixed::a), field("opt", &Mixed::opt),
                         field("late", &Mixed::late, Missing::Default), field("tail", &Mixed::tail));
  }
  friend bool operator==(const Mixed&, const Mixed&) = default;
};

// Serves as an alternative in both Action and Signal, tagged acquire in one and go in the other.
// The tag text belongs to the union's description; this record holds none of it.
struct Acquire {
  std::string comment;
  bool steal = false;
  static constexpr auto describe() {
    return record<Acquire>("Acquire", field("comment", &Acquire::comment), field("steal", &Acquire::steal));
  }
  friend bool operator==(const Acquire&, const Acquire&) = default;
};
struct Release {
  bool force_break = false;
  std::string reason;
  static constexpr auto describe() {
    return record<Release>("Release", field("force_break", &Release::force_break),
                           field("reason", &Release::reason));
  }
  friend bool operator==(const Release&, const Release&) = default;
};
struct Action {
  std::variant<Acquire, Release> value;
  // Tag names pair with the variant's alternatives by position: acquire with the first, release
  // with the second. Reordering one list alone would write records under the wrong tag.
  static constexpr auto describe() {
    return internally_tagged_union<Action>("Action", "kind", &Action::value, "acquire", "release");
  }
  friend bool operator==(const Action&, const Action&) = default;
};

struct Stop {
  static constexpr auto describe() { return unit(); }
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Signal {
  std::variant<Stop, Acquire> value;
  static constexpr auto describe() {
    return internally_tagged_union<Signal>("Signal", "type", &Signal::value, "stop", "go");
  }
  friend bool operator==(const Signal&, const Signal&) = default;
};

struct Nested {
  std::map<std::string, std::uint32_t> counts;
  std::vector<std::string> names;
  std::optional<Lenient> inner;
  std::pair<std::uint8_t, std::string> pair;
  static constexpr auto describe() {
    return record<Nested>("Nested", field("counts", &Nested::counts), field("names", &Nested::names),
                          field("inner", &Nested::inner), field("pair", &Nested::pair));
  }
  friend bool operator==(const Nested&, const Nested&) = default;
};

// Turns a read into text that a table can compare: the bare message on failure, a fixed ok marker
// on success. The position is left out; to_string() on the error adds it.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json<T>(text);
  if (r) return "<ok>";
  return r.error().message;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The row that starts with a zero byte passes its length, 3, because a constructor from a C
  // string would stop at that byte. Slash, 0x7f and multi-byte UTF-8 must come out unescaped.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/\x7f", "\"/\x7f\""},
      {"h\xc3\xa9llo \xf0\x9f\x98\x80", "\"h\xc3\xa9llo \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.in), c.out);
    EXPECT_EQ(read_json<std::string>(c.out).value(), c.in);
  }
}

TEST(JsonWriter, CompactFormIsDeterministic) {
  Nested n;
  // std::map iterates in key order, so alpha is written first although zeta is listed first here.
  // inner stays unset and must appear as null, not be left out.
  n.counts = {{"zeta", 1}, {"alpha", 2}};
  n.names = {"x"};
  n.pair = {7, "p"};
  const std::string expected =
      R"({"counts":{"alpha":2,"zeta":1},"names":["x"],"inner":null,"pair":[7,"p"]})";
  EXPECT_EQ(to_json(n), expected);
  auto back = read_json<Nested>(expected);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, n);
  EXPECT_EQ(to_json(*back), expected);
}

TEST(JsonWriter, PrettyLayoutOfTheStateFiles) {
  Nested n;
  n.counts = {{"b", 2}, {"a", 1}};
  n.inner = Lenient{};
  // Each level indents by two spaces, and no newline follows the last brace. Empty containers stay
  // closed on one line, as names does, while a pair opens over several lines like a list.
  const std::string expected =
      "{\n"
      "  \"counts\": {\n"
      "    \"a\": 1,\n"
      "    \"b\": 2\n"
      "  },\n"
      "  \"names\": [],\n"
      "  \"inner\": {\n"
      "    \"id\": 0,\n"
      "    \"label\": \"default\",\n"
      "    \"parent\": null,\n"
      "    \"flag\": false\n"
      "  },\n"
      "  \"pair\": [\n"
      "    0,\n"
      "    \"\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(to_json(n, JsonStyle::Pretty), expected);
  EXPECT_EQ(read_json<Nested>(expected).value(), n);
  EXPECT_EQ(to_json(std::map<std::string, int>{}, JsonStyle::Pretty), "{}");
  const Strict bytes{3, "n", {1, 255}};
  EXPECT_EQ(to_json(bytes, JsonStyle::Pretty),
            "{\n  \"a\": 3,\n  \"note\": \"n\",\n  \"bytes\": [\n    1,\n    255\n  ]\n}");
  EXPECT_EQ(to_json(bytes), R"({"a":3,"note":"n","bytes":[1,255]})");
}

TEST(JsonReader, IntegersAreRangeChecked) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* error;  // "<ok>" when accepted
  };
  // Limits are tested on both sides: 255 fits u8 and 256 does not. 1e3 is refused although its
  // value is whole, because the notation makes it floating point. 2^127 is one too large for i128
  // but still an unsigned 128-bit number, and the message quotes it; 2^128 fits neither type and
  // gives a message that names none.
  const Case cases[] = {
      {"255", error_of<std::uint8_t>, "<ok>"},
      {"256", error_of<std::uint8_t>, "invalid value: integer `256`, expected u8"},
      {"4294967296", error_of<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
      {"-1", error_of<std::uint64_t>, "invalid value: integer `-1`, expected u64"},
      {"-0", error_of<std::uint64_t>, "<ok>"},
      {"12.5", error_of<std::uint64_t>, "invalid type: floating point `12.5`, expected u64"},
      {"1e3", error_of<std::uint64_t>, "invalid type: floating point `1000.0`, expected u64"},
      {"\"5\"", error_of<std::uint64_t>, "invalid type: string \"5\", expected u64"},
      {"null", error_of<std::uint64_t>, "invalid type: null, expected u64"},
      {"2147483648", error_of<std::int32_t>, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483648", error_of<std::int32_t>, "<ok>"},
      {"-9223372036854775809", error_of<std::int64_t>, "invalid value: integer `-9223372036854775809`, expected i64"},
      {"340282366920938463463374607431768211455", error_of<u128>, "<ok>"},
      {"340282366920938463463374607431768211456", error_of<u128>, "number out of range"},
      {"-170141183460469231731687303715884105728", error_of<__int128>, "<ok>"},
      {"170141183460469231731687303715884105728", error_of<__int128>,
       "invalid value: integer `170141183460469231731687303715884105728`, expected i128"},
      {"01", error_of<std::uint64_t>, "invalid number"},
      {"true", error_of<std::uint64_t>, "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(JsonReader, WideIntegersRoundTripExactly) {
  const u128 max = ~static_cast<u128>(0);
  EXPECT_EQ(to_json(max), "340282366920938463463374607431768211455");
  EXPECT_TRUE(read_json<u128>(to_json(max)).value() == max);
  // 2^70 needs more than 64 bits without touching the limits. A codec that cut numbers to 64 bits
  // would bring it back as 0.
  for (__int128 v : {std::numeric_limits<__int128>::min(), std::numeric_limits<__int128>::max(),
                     static_cast<__int128>(1) << 70, -(static_cast<__int128>(1) << 70)}) {
    auto back = read_json<__int128>(to_json(v));
    ASSERT_TRUE(back.has_value()) << to_json(v);
    EXPECT_TRUE(*back == v);
  }
  EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(JsonReader, StrictFamily) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An array must supply all three fields: [1,null] has a and note, stops before bytes and reports
  // the 2 elements found. A fourth element gives a different error, as reading ends after the
  // third. Null is fine for the optional note, but a type error for a.
  const Case cases[] = {
      {R"({"a":1,"note":null,"bytes":[]})", "<ok>"},
      {R"({"bytes":[1],"a":1})", "<ok>"},  // any key order; an optional without its key is absent
      {R"({"a":1,"x":{"deep":[1,{"y":[]}]},"bytes":[]})", "<ok>"},
      {R"([1,"n",[2]])", "<ok>"},
      {R"({"a":1,"a":2,"bytes":[]})", "duplicate field `a`"},
      {R"({"a":1})", "missing field `bytes`"},
      {R"([1,null])", "invalid length 2, expected struct Strict with 3 elements"},
      {R"([1])", "invalid length 1, expected struct Strict with 3 elements"},
      {R"([1,null,[],4])", "trailing characters"},
      {R"("str")", "invalid type: string \"str\", expected struct Strict"},
      {R"(7)", "invalid type: integer `7`, expected struct Strict"},
      {R"({"a":1,"bytes":"abc"})", "invalid type: string \"abc\", expected a sequence"},
      {R"({"a":1,"bytes":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"a":null,"bytes":[]})", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Strict>(c.text), c.error) << c.text;
  EXPECT_EQ(read_json<Strict>(R"({"bytes":[97,98,99],"a":1})").value(), (Strict{1, std::nullopt, {97, 98, 99}}));
}

TEST(JsonReader, DefaultingFamily) {
  EXPECT_EQ(read_json<Lenient>("{}").value(), Lenient{});
  EXPECT_EQ(read_json<Lenient>("[]").value(), Lenient{});
  EXPECT_EQ(read_json<Lenient>(R"([5,"x"])").value(), (Lenient{5, "x", std::nullopt, false}));
  EXPECT_EQ(read_json<Lenient>(R"({"flag":true,"parent":3})").value(), (Lenient{0, "default", 3, true}));
  // A default replaces a missing key, not a null: label is a plain string, so an explicit null is
  // a type error.
  EXPECT_EQ(error_of<Lenient>(R"({"label":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(error_of<Lenient>(R"({"id":1,"id":1})"), "duplicate field `id`");
  // Defaults help only arrays that are too short. The record has four fields, so the fifth
  // element, 9, is refused.
  EXPECT_EQ(error_of<Lenient>(R"([1,"a",null,false,9])"), "trailing characters");
  EXPECT_EQ(error_of<Lenient>(R"(true)"), "invalid type: boolean `true`, expected struct Lenient");
}

TEST(JsonReader, MixedFamilyArraysNeedEveryFieldWithoutDefault) {
  EXPECT_EQ(read_json<Mixed>(R"({"a":"x","tail":{}})").value(), (Mixed{"x", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(read_json<Mixed>(R"(["x",null,"l",{"k":"v"}])").value(), (Mixed{"x", std::nullopt, "l", {{"k", "v"}}}));
  EXPECT_EQ(error_of<Mixed>(R"(["x"])"), "invalid length 1, expected struct Mixed with 4 elements");
  // Two elements are given but the error says 3: null fills opt at position 1, late at position 2
  // takes its default, and tail at position 3 can be neither read nor defaulted. The number is the
  // position that failed, not the length of the input.
  EXPECT_EQ(error_of<Mixed>(R"(["x",null])"), "invalid length 3, expected struct Mixed with 4 elements");
  EXPECT_EQ(error_of<Mixed>(R"({"a":"x"})"), "missing field `tail`");
}

TEST(JsonReader, MapsKeepTheLastValueOfARepeatedKey) {
  // Map keys follow another rule than record fields, where a repeat is an error: the later k
  // overwrites the earlier and leaves 3.
  auto m = read_json<std::map<std::string, std::uint32_t>>(R"({"k":1,"j":2,"k":3})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (std::map<std::string, std::uint32_t>{{"j", 2}, {"k", 3}}));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((error_of<std::map<std::string, std::uint32_t>>("[]")), "invalid type: sequence, expected a map");
  auto by_number = read_json<std::map<std::uint64_t, bool>>(R"({"10":true,"9":false})");
  ASSERT_TRUE(by_number.has_value());
  // Integer keys are quoted in JSON but ordered as numbers: 9 precedes 10, while text order would
  // put "10" first.
  EXPECT_EQ(to_json(*by_number), R"({"9":false,"10":true})");
}

TEST(JsonReader, InternallyTaggedUnion) {
  const Action acquire{Acquire{"wip", true}};
  // The writer puts the tag ahead of the alternative's own fields, but the reader must find it
  // anywhere: the release text below has it in second place.
  EXPECT_EQ(to_json(acquire), R"({"kind":"acquire","comment":"wip","steal":true})");
  EXPECT_EQ(read_json<Action>(to_json(acquire)).value(), acquire);
  EXPECT_EQ(read_json<Action>(R"({"reason":"r","kind":"release","force_break":false})").value(),
            (Action{Release{false, "r"}}));
  EXPECT_EQ(error_of<Action>(R"({"reason":"r","force_break":false})"), "missing field `kind`");
  EXPECT_EQ(error_of<Action>(R"({"kind":"steal"})"), "unknown variant `steal`, expected `acquire` or `release`");
  // Both tags agree, and the repeat is refused all the same.
  EXPECT_EQ(error_of<Action>(R"({"kind":"acquire","kind":"acquire","comment":"","steal":false})"),
            "duplicate field `kind`");
  EXPECT_EQ(error_of<Action>(R"({"kind":"acquire","comment":""})"), "missing field `steal`");
  // A unit variant is an object holding the tag alone.
  EXPECT_EQ(to_json(Signal{Stop{}}), R"({"type":"stop"})");
  EXPECT_EQ(read_json<Signal>(R"({"type":"stop"})").value(), Signal{Stop{}});
  EXPECT_EQ(read_json<Signal>(R"({"steal":true,"type":"go","comment":"c"})").value(), (Signal{Acquire{"c", true}}));
}

TEST(JsonReader, SyntaxErrors) {
  struct Case {
    std::string text;
    const char* error;
  };
  // x is not a field of Strict, yet nul, +1 and the deep lists inside it are still errors: a
  // skipped value is checked for syntax and depth. The 200 nested lists are closed properly, so
  // only their depth is at fault. The rows with bytes 0x01 and 0xff use ordinary literals, because
  // a raw literal would keep the escape as text.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"  ", "EOF while parsing a value"},
      {R"({"a":1,"bytes":[]} x)", "trailing characters"},
      {R"({"a":1,"bytes":[1,]})", "trailing comma"},
      {R"({"a":1,"bytes":[],})", "trailing comma"},
      {R"({"a" 1})", "expected `:`"},
      {R"({a:1})", "key must be a string"},
      {R"({"a":1 "bytes":[]})", "expected `,` or `}`"},
      {R"({"a":1,"bytes":[1 2]})", "expected `,` or `]`"},
      {R"({"a":1,"bytes":[],"note":"\q"})", "invalid escape"},
      {std::string("{\"a\":1,\"bytes\":[],\"note\":\"a\x01\"}"), "control character (\\u0000-\\u001F) found while parsing a string"},
      {R"({"a":1,"bytes":[],"note":"\ud800"})", "lone leading surrogate in hex escape"},
      {std::string("{\"a\":1,\"bytes\":[],\"note\":\"\xff\"}"), "invalid unicode code point"},
      {R"({"a":1,"bytes":[],"note":"abc)", "EOF while parsing a string"},
      {R"({"a":1,"bytes":[)", "EOF while parsing a list"},
      {R"({"a":1,"bytes":[],"x":nul})", "expected ident"},
      {R"({"a":1,"bytes":[],"x":+1})", "expected value"},
      {std::string(R"({"a":1,"bytes":[],"x":)") + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Strict>(c.text), c.error) << c.text;
}

TEST(JsonReader, ErrorsNameLineAndColumn) {
  auto r = read_json<Strict>("{\n  \"a\": 1,\n  \"a\": 2\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().to_string(), "duplicate field `a` at line 3 column 6");
}

TEST(JsonReader, StringEscapesDecodeToUtf8) {
  // The escape 00e9 becomes the two bytes c3 a9. d83d and de00 are a surrogate pair and join into
  // one character: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, four bytes in UTF-8. An escaped slash
  // is accepted although the writer leaves slashes bare.
  EXPECT_EQ(read_json<std::string>(R"("\u00e9\ud83d\ude00\/\"")").value(), "\xc3\xa9\xf0\x9f\x98\x80/\"");
  EXPECT_EQ(read_json<std::string>(R"("\u0041")").value(), "A");
}

TEST(JsonCodec, FloatingPointNumbers) {
  EXPECT_EQ(to_json(1.0), "1.0");
  EXPECT_EQ(to_json(0.25), "0.25");
  EXPECT_EQ(to_json(1e21), "1e21");
  // JSON has no notation for infinity, so null is written and the value is lost.
  EXPECT_EQ(to_json(std::numeric_limits<double>::infinity()), "null");
  EXPECT_DOUBLE_EQ(read_json<double>("-2.5e-3").value(), -2.5e-3);
  EXPECT_DOUBLE_EQ(read_json<double>("3").value(), 3.0);
  // Compares exactly, without the tolerance of EXPECT_DOUBLE_EQ, because the written digits must
  // lead back to the same double.
  EXPECT_EQ(read_json<double>(to_json(0.1)).value(), 0.1);
}

TEST(JsonCodec, ExpectingTexts) {
  EXPECT_EQ(expecting<Strict>(), "struct Strict");
  EXPECT_EQ((expecting<std::array<std::uint8_t, 32>>()), "an array of length 32");
}

}  // namespace json_test

namespace json_test {

TEST(JsonValueTree, KeepsNumbersExactlyAndTheLastRepeatedKey) {
  auto v = read_json<JsonValue>(R"({"n":340282366920938463463374607431768211455,"k":1,"a":[true,null,"s"],"k":{"x":-0.5}})");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  ASSERT_TRUE(v->is_object());
  // Three members, not four, because k is repeated. ASSERT ends the test on a wrong count, before
  // members[1] is indexed.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[1].first, "k");
  ASSERT_NE(v->find("k"), nullptr);
  EXPECT_EQ(v->find("k")->kind, JsonValue::Kind::Object);
  EXPECT_EQ(v->find("missing"), nullptr);
  // k stands in second place, where it first appeared, but holds the later value. n keeps all 39
  // digits, far more than a double can carry.
  EXPECT_EQ(to_json(*v), R"({"n":340282366920938463463374607431768211455,"k":{"x":-0.5},"a":[true,null,"s"]})");
  EXPECT_EQ(error_of<JsonValue>("[1,"), "EOF while parsing a list");
}

TEST(JsonValueTree, RecordsReadFromATreeFollowTheirFamily) {
  // Building the tree already settles the repeated a as 8, so Strict meets no duplicate. The same
  // text read straight into Strict would be refused for the repeated field.
  auto tree = read_json<JsonValue>(R"({"a":7,"bytes":[1],"a":8})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(from_json_value<Strict>(*tree).value(), (Strict{8, std::nullopt, {1}}));
  auto missing = from_json_value<Strict>(*read_json<JsonValue>(R"({"a":7})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `bytes`");
}

}  // namespace json_test
