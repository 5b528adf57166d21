/*
 * Generates seeded random messages for each type in the list and checks them in both directions.
 * round_trip fills a message from its field table, encodes it, rebuilds the same values through
 * libprotobuf reflection, compares the two, then decodes libprotobuf's bytes and expects the
 * starting message back. The fill and build steps walk the same field tables, so a new field kind
 * has to be handled in random_element and in set_value or add_value. One generator is passed by
 * reference through the whole recursion, so the order of draws decides the data.
 */
#pragma once
// Random messages against libprotobuf, shared by the round-trip test's parts:
// each part checks a slice of the message list, so the per-message templates
// are instantiated in several translation units that compile side by side.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pb_roundtrip_parts.hpp"
#include "pb_test_messages.hpp"
#include "pb_test_proto.hpp"

namespace pb_roundtrip {

namespace pb = vesk_core::pb;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The source of test data for one message type. Each draw advances the shared engine, so adding or
// removing a draw anywhere changes the values that follow for that seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : rng_(seed) {}

  // Gives a value in [0, n), so n must be at least 1. The standard leaves the distribution's
  // algorithm to the library, so a seed repeats its data only with the same standard library.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  // Integers favour the values where encodings change length or sign.
  template <class I>
  I integer() {
    // For unsigned types min() is 0 as well, so zero comes up more often there.
    switch (below(6)) {
      case 0: return 0;
      case 1: return static_cast<I>(1);
      case 2: return std::numeric_limits<I>::max();
      case 3: return std::numeric_limits<I>::min();
      // The shift stays below the top bit: for a 32-bit type it is 0 to 30, so the largest power
      // is 2^30 and a signed type never turns negative here. Powers such as 128 matter because a
      // varint grows from one byte to two there.
      case 4: return static_cast<I>(static_cast<I>(1) << below(sizeof(I) * 8 - 1));
      default: return static_cast<I>(rng_());
    }
  }

  // Joins up to 11 whole UTF-8 pieces, so the result is valid UTF-8, which proto3 requires of
  // string fields.
  std::string text() {
    static const char* pieces[] = {"a", "/", "Z", "é", "数", "🎮", " ", "\n", "\0"};
    std::string out;
    const std::uint64_t n = below(4) == 0 ? 0 : below(12);
    for (std::uint64_t i = 0; i < n; ++i) {
      const char* p = pieces[below(std::size(pieces))];
      // A NUL piece needs the explicit length, because building a string from its pointer would
      // stop at once and add nothing.
      out += p[0] == 0 ? std::string(1, '\0') : std::string(p);
    }
    return out;
  }

  pb::Bytes bytes() {
    // A quarter of the draws are empty at once; the rest split evenly between exactly 32 bytes and
    // a length from 0 to 199. Lengths from 128 up need a two-byte length prefix.
    const std::uint64_t n = below(4) == 0 ? 0 : (coin() ? 32 : below(200));
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng_());
    return pb::Bytes(std::move(out));
  }

 private:
  std::mt19937_64 rng_;
};

// ---- random messages from the field tables ----------------------------------

template <class T>
void fill(T& message, Random& rnd, int depth);

// Draws one value of a field's element type. Enums take any int32 pattern one time in three, so
// numbers without a declared name are covered too, and otherwise 0 to 5. The bool test comes first
// because the last branch would treat bool as an integer.
template <class E>
E random_element(Random& rnd, int depth) {
  if constexpr (std::same_as<E, bool>) return rnd.coin();
  else if constexpr (std::same_as<E, std::string>) return rnd.text();
  else if constexpr (std::same_as<E, pb::Bytes>) return rnd.bytes();
  else if constexpr (pb::EnumValue<E>) return static_cast<E>(rnd.below(3) == 0 ? rnd.integer<std::int32_t>() : static_cast<std::int32_t>(rnd.below(6)));
  else if constexpr (pb::MessageType<E>) {
    E e{};
    fill(e, rnd, depth + 1);
    return e;
  } else return rnd.integer<E>();
}

// Assigns random values field by field in table order. Repeated and optional fields stay empty
// once depth exceeds 3, which ends nesting that runs through them: the top message is depth 0, and
// one at depth 4 gets neither.
template <class T>
void fill(T& message, Random& rnd, int depth) {
  pb::for_each_field<T>([&]<class D>(const D& f) {
    if constexpr (pb::kIsOneof<D>) {
      using V = typename D::variant_type;
      // 0 leaves the variant as it was, with no member set; pick 2 assigns alternative 2, the
      // second member. Only the chosen arm of the conditional runs, so the other alternatives draw
      // nothing.
      const std::size_t pick = rnd.below(D::size + 1);
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((pick == I + 1 ? (void)(message.*(f.member) = V(std::in_place_index<I + 1>,
                                                          random_element<std::variant_alternative_t<I + 1, V>>(rnd, depth)))
                        : (void)0),
         ...);
      }(std::make_index_sequence<D::size>{});
    } else {
      using E = typename D::element_type;
      auto& v = message.*(f.member);
      if constexpr (D::label == pb::Label::Repeated || D::label == pb::Label::Packed) {
        const std::uint64_t n = depth > 3 ? 0 : rnd.below(4);
        for (std::uint64_t i = 0; i < n; ++i) v.push_back(random_element<E>(rnd, depth));
      } else if constexpr (std::same_as<typename D::member_type, E>) {
        // One time in three the field keeps its default, the case where a field without presence
        // is left off the wire.
        if (rnd.below(3) != 0) v = random_element<E>(rnd, depth);
      } else {
        // The drawn value may itself be zero or empty, which checks that a present default is kept
        // apart from an absent field.
        if (depth <= 3 && rnd.coin()) v = random_element<E>(rnd, depth);
      }
    }
  });
}

// ---- the same message built through libprotobuf's reflection ----------------

template <class T>
void build(const T& message, Message& out);

// Sets one singular field by the setter that fits the C++ type, since reflection setters must
// match the field's declared type. A nested message goes through MutableMessage, which marks it
// present even if build then sets nothing in it.
template <class E>
void set_value(const E& v, Message& out, const FieldDescriptor* f) {
  const Reflection* r = out.GetReflection();
  if constexpr (std::same_as<E, bool>) r->SetBool(&out, f, v);
  else if constexpr (std::same_as<E, std::uint32_t>) r->SetUInt32(&out, f, v);
  else if constexpr (std::same_as<E, std::uint64_t>) r->SetUInt64(&out, f, v);
  else if constexpr (std::same_as<E, std::int32_t>) r->SetInt32(&out, f, v);
  else if constexpr (std::same_as<E, std::int64_t>) r->SetInt64(&out, f, v);
  else if constexpr (pb::EnumValue<E>) r->SetEnumValue(&out, f, static_cast<int>(v));
  else if constexpr (std::same_as<E, std::string>) r->SetString(&out, f, v);
  else if constexpr (std::same_as<E, pb::Bytes>) r->SetString(&out, f, std::string(v.as_chars()));
  else build(v, *r->MutableMessage(&out, f));
}

// Appends one element to a repeated field. The assertion's condition depends on E, so it fires
// only when this template is instantiated with a type that none of the branches takes.
template <class E>
void add_value(const E& v, Message& out, const FieldDescriptor* f) {
  const Reflection* r = out.GetReflection();
  if constexpr (std::same_as<E, std::uint64_t>) r->AddUInt64(&out, f, v);
  else if constexpr (std::same_as<E, std::string>) r->AddString(&out, f, v);
  else if constexpr (std::same_as<E, pb::Bytes>) r->AddString(&out, f, std::string(v.as_chars()));
  else if constexpr (pb::MessageType<E>) build(v, *r->AddMessage(&out, f));
  else static_assert(sizeof(E) == 0, "add a repeated kind here when a table uses it");
}

// Copies the message into out, looking fields up by number. In a oneof, index 0 is the empty
// state, so variant index 2 belongs to members[1].
template <class T>
void build(const T& message, Message& out) {
  const auto* d = out.GetDescriptor();
  pb::for_each_field<T>([&]<class D>(const D& f) {
    if constexpr (pb::kIsOneof<D>) {
      const auto& v = message.*(f.member);
      std::visit(
          [&]<class A>(const A& alt) {
            if constexpr (!std::same_as<A, std::monostate>)
              set_value(alt, out, d->FindFieldByNumber(static_cast<int>(f.members[v.index() - 1].number)));
          },
          v);
    } else {
      using E = typename D::element_type;
      const auto* field = d->FindFieldByNumber(static_cast<int>(f.number));
      const auto& v = message.*(f.member);
      if constexpr (D::label == pb::Label::Repeated || D::label == pb::Label::Packed) {
        for (const E& e : v) add_value(e, out, field);
      } else if constexpr (std::same_as<typename D::member_type, E>) {
        set_value(v, out, field);
      } else {
        // An absent optional is never set, so libprotobuf sees no presence for it either.
        if (v) set_value(*v, out, field);
      }
    }
  });
}

// ---- the property ------------------------------------------------------------

// The libprotobuf side of one message: our bytes parse there to `expected`,
// and `expected` serialises back to the same bytes (`theirs`); false after
// the first check that fails. Defined once, in pb_roundtrip_test.cpp.
bool agrees_with_libprotobuf(const std::string& full_name, const std::vector<std::uint8_t>& bytes,
                             const Message& expected, std::string& theirs);

// Runs 150 random messages of one type. A failed ASSERT leaves this function only, so the
// remaining types are still checked.
template <class T>
void round_trip(const std::string& package, std::uint64_t seed) {
  const std::string full_name = package + std::string(pb::message_name<T>());
  const auto* descriptor = pb_test::generated_pool().FindMessageTypeByName(full_name);
  ASSERT_NE(descriptor, nullptr) << full_name;
  const Message* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);

  // Created outside the loop, so the message of one pass depends on the draws of the passes before
  // it.
  Random rnd(seed);
  for (int i = 0; i < 150; ++i) {
    T ours{};
    fill(ours, rnd, 0);
    const std::vector<std::uint8_t> bytes = pb::encode_to_vector(ours);
    ASSERT_EQ(bytes.size(), pb::encoded_len(ours)) << full_name;

    std::unique_ptr<Message> expected(prototype->New());
    build(ours, *expected);

    std::string theirs;
    // The gtest failure has already been recorded inside the call, so a plain return is enough.
    if (!agrees_with_libprotobuf(full_name, bytes, *expected, theirs)) return;

    const auto decoded = pb::decode<T>(std::span(reinterpret_cast<const std::uint8_t*>(theirs.data()), theirs.size()));
    ASSERT_TRUE(decoded) << full_name << ": " << decoded.error().to_string();
    ASSERT_TRUE(*decoded == ours) << full_name << ": " << expected->ShortDebugString();
  }
}

// Neighbouring slices share a bound, so they leave no gap and no overlap. With 130 messages and 8
// parts, part 5 covers indices 81 to 96, as 5 * 130 / 8 is 81 and 6 * 130 / 8 is 97. The seed
// comes from the list position, not the part, so changing the number of parts keeps the data.
template <std::size_t K>
void check_part() {
  pb_test::for_each_message_in<part_begin(K), part_begin(K + 1)>(
      [&]<class T>(const char* package, std::size_t index) { round_trip<T>(package, index + 1); });
}

}  // namespace pb_roundtrip
