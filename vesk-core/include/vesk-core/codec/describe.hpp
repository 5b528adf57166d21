#pragma once
// Record descriptions: every record's fields are listed once, and the shared
// codecs derive all of its stored forms from that list.
//
//   compact.hpp  compact binary form (varints, zigzag, options, sequences,
//                maps, tagged unions by index); the input of content hashes
//   json.hpp     compact JSON writer, pretty JSON writer (2-space layout of
//                the state files), and one strict streaming JSON reader
//
// A new record costs one description and no encoder. Nobody writes a
// per-record encoder or decoder by hand.
//
// ---------------------------------------------------------------------------
// Describing a type
//
// A class describes itself with a static member function; a type that cannot
// carry a member (an enum, a type owned elsewhere) gets a free function
// `describe(std::type_identity<T>)` in its own namespace, found by ADL. Both
// return one of the four descriptions below.
//
// 1. Record: fields in declaration order, each a JSON key and a member.
//
//     struct ChunkDescriptor {
//       Blake3Hash chunk_hash{};
//       std::uint64_t logical_offset = 0;
//       std::uint32_t uncompressed_len = 0;
//       static constexpr auto describe() {
//         using namespace vesk_core::codec;
//         return record<ChunkDescriptor>("ChunkDescriptor",
//             field("chunk_hash", &ChunkDescriptor::chunk_hash),
//             field("logical_offset", &ChunkDescriptor::logical_offset),
//             field("uncompressed_len", &ChunkDescriptor::uncompressed_len));
//       }
//     };
//
//    The name gives the reader's expectation texts: "struct ChunkDescriptor"
//    for a value of the wrong JSON kind, "struct ChunkDescriptor with 3
//    elements" for a short positional array.
//
//    What a JSON reader does with a field whose key is missing (or whose
//    element is missing from the end of the positional array form):
//      - `Missing::Fail` (the default family): "missing field `k`" for an
//        object, "invalid length i, expected struct X with N elements" for an
//        array. A std::optional field missing from an object is absent, not
//        an error; missing from an array it is the invalid-length error.
//      - `Missing::Default`: the field keeps the value of a default-
//        constructed record (so default member initialisers are the record's
//        defaults, e.g. `std::string changelist_id = "default";`).
//    A record picks its family as an optional second argument of `record`:
//        record<WorkspaceOperation>("WorkspaceOperation", Missing::Default, ...)
//    and a single field overrides it as a third argument of `field`:
//        field("base_root_node_rev_id", &S::base_root_node_rev_id, Missing::Default)
//    The compact form has no missing fields and no defaults.
//
// 2. Transparent wrapper: a type encoded as its one member alone.
//        transparent(&Blake3Hash::bytes)
//
// 3. Tagged union: a struct whose one member is a std::variant. Variant
//    names are given in alternative order (the compact variant index).
//    Declare the alternatives outside the union's struct: a nested struct
//    with default member initialisers does not count as default-constructible
//    inside its enclosing class, and std::variant then has no default.
//
//     struct FileManifestFlat { ...record... };
//     struct FileManifestTwoLevel { ...record... };
//     struct FileManifest {
//       using Flat = FileManifestFlat;
//       using TwoLevel = FileManifestTwoLevel;
//       std::variant<Flat, TwoLevel> value;
//       static constexpr auto describe() {
//         return codec::tagged_union<FileManifest>("FileManifest", &FileManifest::value,
//                                                  "Flat", "TwoLevel");
//       }
//     };
//
//    An alternative is one of
//      - a struct variant: a described record ({"Flat":{...}} or {"Flat":[...]});
//        its expectation texts are "struct variant FileManifest::Flat[ with N
//        elements]";
//      - a unit variant: a type described by `unit()` (JSON "Name", also read
//        from {"Name":null});
//      - a newtype variant: any other codec type ({"Name":value}).
//    JSON is externally tagged (an object with exactly one key) unless the
//    union is built with `internally_tagged_union<T>(name, tag_key, member,
//    names...)`: then a struct variant is one object whose member `tag_key`
//    names the variant, written first and accepted anywhere when reading (a
//    unit variant is the object holding the tag alone).
//
// 4. Unit enumeration: an enum class with the values 0..N-1, written as its
//    name in JSON and as its index in the compact form.
//        unit_enum<LockPolicy>("LockPolicy", "None", "Advisory", "Auto", "Required")
//
// Built-in value kinds (no description needed): bool; 8- to 128-bit integers
// (including unsigned __int128 and __int128); float and double; std::string
// (UTF-8); std::vector<T> (std::vector<std::uint8_t> is the byte string, the
// same bytes as a sequence of u8); std::array<T, N> (fixed, no length);
// std::optional<T>; std::map<K, V> with text or integer keys (ascending key
// order on writing, last value wins on reading); std::pair and std::tuple
// (positional); std::monostate (JSON null, no compact bytes).
//
// Texts are UTF-8: both readers refuse anything else, so a caller that takes
// a text from outside (a file name from the OS) checks it before storing it.
//
// Entry points (see compact.hpp and json.hpp):
//   encode_compact(value, buffer) -> bytes appended (buffer may be reused)
//   decode_compact<T>(bytes)      -> {value, consumed} or CompactDecodeError
//   write_json(value, buffer[, JsonStyle::Pretty]); to_json(value[, style])
//   read_json<T>(text)            -> value or JsonError (message + line/column)
//   read_json<JsonValue>(text)    -> a value tree (last repeated key wins),
//   from_json_value<T>(tree)         for documents whose form is chosen first
//   expecting<T>()                -> the reader's name for T ("struct X")
// The lower layers (CompactWriter/CompactReader, JsonWriter/JsonReader) are
// public for the rare value that needs a hand-made form; records never do.
// ---------------------------------------------------------------------------

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk-core/hash.hpp"

namespace vesk_core::codec {

// What a JSON reader does with a field that its input does not carry.
enum class Missing : std::uint8_t { Fail, Default };

template <class Owner, class T>
struct Field {
  using owner_type = Owner;
  using value_type = T;
  std::string_view name;
  T Owner::*member;
  std::optional<Missing> missing;  // unset: the record's family rule
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return {name, member, std::nullopt};
}
template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member, Missing missing) {
  return {name, member, missing};
}

template <class T, class... Fs>
struct RecordDesc {
  using type = T;
  static constexpr std::size_t size = sizeof...(Fs);
  std::string_view name;
  Missing missing;
  std::tuple<Fs...> fields;

  constexpr Missing missing_rule(std::optional<Missing> field_rule) const {
    return field_rule ? *field_rule : missing;
  }
};

template <class T, class... Fs>
constexpr RecordDesc<T, Fs...> record(std::string_view name, Fs... fields) {
  return {name, Missing::Fail, std::tuple<Fs...>{fields...}};
}
template <class T, class... Fs>
constexpr RecordDesc<T, Fs...> record(std::string_view name, Missing family, Fs... fields) {
  return {name, family, std::tuple<Fs...>{fields...}};
}

template <class Owner, class T>
struct TransparentDesc {
  using type = Owner;
  using value_type = T;
  T Owner::*member;
};
template <class Owner, class T>
constexpr TransparentDesc<Owner, T> transparent(T Owner::*member) {
  return {member};
}

struct UnitDesc {};
constexpr UnitDesc unit() { return {}; }

template <class T, class V>
struct UnionDesc {
  using type = T;
  using variant_type = V;
  static constexpr std::size_t size = std::variant_size_v<V>;
  std::string_view name;
  V T::*member;
  std::array<std::string_view, size> variants;
  std::string_view tag_key;  // empty: externally tagged
};

template <class T, class V, class... Names>
constexpr UnionDesc<T, V> tagged_union(std::string_view name, V T::*member, Names... names) {
  static_assert(sizeof...(Names) == std::variant_size_v<V>, "one name per alternative");
  return {name, member, {std::string_view(names)...}, {}};
}
template <class T, class V, class... Names>
constexpr UnionDesc<T, V> internally_tagged_union(std::string_view name, std::string_view tag_key,
                                                  V T::*member, Names... names) {
  static_assert(sizeof...(Names) == std::variant_size_v<V>, "one name per alternative");
  return {name, member, {std::string_view(names)...}, tag_key};
}

template <class E, std::size_t N>
struct EnumDesc {
  using type = E;
  static constexpr std::size_t size = N;
  std::string_view name;
  std::array<std::string_view, N> variants;
};
template <class E, class... Names>
constexpr EnumDesc<E, sizeof...(Names)> unit_enum(std::string_view name, Names... names) {
  static_assert(std::is_enum_v<E>);
  return {name, {std::string_view(names)...}};
}

// ---- finding a type's description -----------------------------------------

template <class T>
concept MemberDescribed = requires { T::describe(); };
template <class T>
concept AdlDescribed = requires { describe(std::type_identity<T>{}); };
template <class T>
concept Described = MemberDescribed<T> || AdlDescribed<T>;

template <class T>
constexpr auto description_of() {
  if constexpr (MemberDescribed<T>) {
    return T::describe();
  } else {
    return describe(std::type_identity<T>{});
  }
}

template <class T>
inline constexpr auto kDescription = description_of<T>();

template <class D> struct IsRecordDesc : std::false_type {};
template <class T, class... Fs> struct IsRecordDesc<RecordDesc<T, Fs...>> : std::true_type {};
template <class D> struct IsTransparentDesc : std::false_type {};
template <class O, class T> struct IsTransparentDesc<TransparentDesc<O, T>> : std::true_type {};
template <class D> struct IsUnionDesc : std::false_type {};
template <class T, class V> struct IsUnionDesc<UnionDesc<T, V>> : std::true_type {};
template <class D> struct IsEnumDesc : std::false_type {};
template <class E, std::size_t N> struct IsEnumDesc<EnumDesc<E, N>> : std::true_type {};

template <class T>
concept RecordType = Described<T> && IsRecordDesc<std::remove_cvref_t<decltype(description_of<T>())>>::value;
template <class T>
concept TransparentType =
    Described<T> && IsTransparentDesc<std::remove_cvref_t<decltype(description_of<T>())>>::value;
template <class T>
concept UnionType = Described<T> && IsUnionDesc<std::remove_cvref_t<decltype(description_of<T>())>>::value;
template <class T>
concept EnumType = Described<T> && IsEnumDesc<std::remove_cvref_t<decltype(description_of<T>())>>::value;
template <class T>
concept UnitType = Described<T> && std::is_same_v<std::remove_cvref_t<decltype(description_of<T>())>, UnitDesc>;

// Calls fn(field, index) for every field of a record description, in order.
template <class D, class Fn>
constexpr void for_each_field(const D& desc, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::get<I>(desc.fields), std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<D::size>{});
}

// Calls fn(field) for field number `index`; false when there is none.
template <class D, class Fn>
constexpr bool visit_field(const D& desc, std::size_t index, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((index == I ? (fn(std::get<I>(desc.fields)), true) : false) || ...);
  }(std::make_index_sequence<D::size>{});
}

// Calls fn(std::integral_constant<size_t, I>) for the runtime index.
template <std::size_t N, class Fn>
constexpr bool visit_index(std::size_t index, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((index == I ? (fn(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }(std::make_index_sequence<N>{});
}

}  // namespace vesk_core::codec

namespace vesk_core::hash {
// A hash is its 32 bytes: 32 raw bytes in the compact form, an array of 32
// numbers in JSON ("an array of length 32" when the length is wrong).
constexpr auto describe(std::type_identity<Blake3Hash>) {
  return codec::transparent(&Blake3Hash::bytes);
}
}  // namespace vesk_core::hash
