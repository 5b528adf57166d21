#pragma once
// The protocol-buffer message codec: every message lists its fields once, in a
// table, and this one engine derives its encoding, its exact encoded length
// and its strict decoder from the table.
//
// ---------------------------------------------------------------------------
// Describing a message
//
//     struct GetNodeInfoRequest {
//       std::optional<std::uint64_t> rev;
//       std::string path;
//       static constexpr auto pb_fields() {
//         return pb::message<GetNodeInfoRequest>("GetNodeInfoRequest",
//             pb::field(1, "rev", &GetNodeInfoRequest::rev),
//             pb::field(2, "path", &GetNodeInfoRequest::path));
//       }
//       VESK_PB_MESSAGE(GetNodeInfoRequest)
//     };
//
// Fields are listed in ascending number (checked at compile time). The member
// type picks the protocol type and presence:
//   bool, std::uint32_t, std::uint64_t, std::int32_t, std::int64_t,
//   an enum with an int32 underlying type, std::string (UTF-8), pb::Bytes,
//   or a described message;
//   T                    plain: not written while it holds its default
//   std::optional<T>     proto3 optional (a scalar) or a singular message
//   std::vector<T>       repeated; numeric elements are written packed and
//                        read packed or unpacked
// A oneof is a std::variant<std::monostate, A, B, ...> of described messages:
//     pb::oneof("payload", &IpcRequest::payload,
//               pb::member(2, "query_overlays"), pb::member(3, "get_context_menu"), ...)
// with one member per alternative, in alternative order.
//
// Writing follows the published proto3 rules (ascending numbers, defaults left
// out, a set optional or oneof member always written, int32 and enum values
// sign-extended to ten bytes). Reading accepts any order, replaces scalars,
// appends lists, merges a repeated singular message, merges a oneof member of
// the same kind and replaces one of another kind, and skips unknown numbers.
// A known field with a wire type its kind does not take fails.
//
// Entry points: encoded_len(m), encode(m, buffer), encode_into(m, span),
// decode<T>(bytes), decode<T>(shared Bytes) (bytes fields then share the
// input instead of copying), and field_infos<T>() for schema checks.
// ---------------------------------------------------------------------------

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk-core/pb/bytes.hpp"
#include "vesk-core/pb/wire.hpp"

namespace vesk_core::pb {

// ---- descriptions -----------------------------------------------------------

enum class Kind : std::uint8_t { Bool, Uint32, Uint64, Int32, Int64, Enum, String, Bytes, Message };

// Plain: no presence (a singular message field always has presence and is
// Plain here); Optional: proto3 optional; Repeated: one entry per element;
// Packed: repeated numeric, written as one length-delimited run; Oneof: a
// member of a oneof.
enum class Label : std::uint8_t { Plain, Optional, Repeated, Packed, Oneof };

template <class T>
concept MessageType = requires { T::pb_fields(); };

template <class T>
concept EnumValue = std::is_enum_v<T> && std::same_as<std::underlying_type_t<T>, std::int32_t>;

template <class E>
consteval Kind element_kind() {
  if constexpr (std::same_as<E, bool>) return Kind::Bool;
  else if constexpr (std::same_as<E, std::uint32_t>) return Kind::Uint32;
  else if constexpr (std::same_as<E, std::uint64_t>) return Kind::Uint64;
  else if constexpr (std::same_as<E, std::int32_t>) return Kind::Int32;
  else if constexpr (std::same_as<E, std::int64_t>) return Kind::Int64;
  else if constexpr (EnumValue<E>) return Kind::Enum;
  else if constexpr (std::same_as<E, std::string>) return Kind::String;
  else if constexpr (std::same_as<E, Bytes>) return Kind::Bytes;
  else if constexpr (MessageType<E>) return Kind::Message;
  else static_assert(sizeof(E) == 0, "not a protocol field type");
}

template <class E>
inline constexpr bool kIsLengthDelimited =
    element_kind<E>() == Kind::String || element_kind<E>() == Kind::Bytes ||
    element_kind<E>() == Kind::Message;

template <class T> struct MemberShape {
  using element = T;
  static constexpr Label label = Label::Plain;
  static_assert(!MessageType<T>, "a message field is a std::optional<Message>");
};
template <class T> struct MemberShape<std::optional<T>> {
  using element = T;
  static constexpr Label label = MessageType<T> ? Label::Plain : Label::Optional;
};
template <class T> struct MemberShape<std::vector<T>> {
  using element = T;
  static constexpr Label label = kIsLengthDelimited<T> ? Label::Repeated : Label::Packed;
};

template <class Owner, class T>
struct FieldDesc {
  using owner_type = Owner;
  using member_type = T;
  using element_type = typename MemberShape<T>::element;
  static constexpr Kind kind = element_kind<element_type>();
  static constexpr Label label = MemberShape<T>::label;
  std::uint32_t number;
  std::string_view name;
  T Owner::*member;
};

template <class Owner, class T>
constexpr FieldDesc<Owner, T> field(std::uint32_t number, std::string_view name, T Owner::*member) {
  return {number, name, member};
}

struct OneofMember {
  std::uint32_t number;
  std::string_view name;
};
constexpr OneofMember member(std::uint32_t number, std::string_view name) { return {number, name}; }

template <class V> struct OneofShape;
template <class... Alts> struct OneofShape<std::variant<std::monostate, Alts...>> {
  static constexpr std::size_t size = sizeof...(Alts);
  static_assert((MessageType<Alts> && ...), "oneof members are messages");
};

template <class Owner, class V>
struct OneofDesc {
  using owner_type = Owner;
  using variant_type = V;
  static constexpr std::size_t size = OneofShape<V>::size;
  std::string_view name;
  V Owner::*member;
  std::array<OneofMember, size> members;
};

template <class Owner, class V, class... Ms>
constexpr OneofDesc<Owner, V> oneof(std::string_view name, V Owner::*member, Ms... members) {
  static_assert(sizeof...(Ms) == OneofShape<V>::size, "one member per alternative");
  return {name, member, {members...}};
}

template <class T, class... Fs>
struct MessageDesc {
  using type = T;
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class T, class... Fs>
constexpr MessageDesc<T, Fs...> message(std::string_view name, Fs... fields) {
  return {name, std::tuple<Fs...>{fields...}};
}

template <MessageType T>
inline constexpr auto kDesc = T::pb_fields();

template <class D> struct IsOneof : std::false_type {};
template <class O, class V> struct IsOneof<OneofDesc<O, V>> : std::true_type {};
template <class D>
inline constexpr bool kIsOneof = IsOneof<std::remove_cvref_t<D>>::value;

// Calls fn(descriptor) for every entry of a message's table, in order.
template <MessageType T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, kDesc<T>.fields);
}

template <MessageType T>
consteval bool numbers_ascending() {
  std::uint32_t last = 0;
  bool ok = true;
  auto check = [&](std::uint32_t n) {
    if (n <= last) ok = false;
    last = n;
  };
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (kIsOneof<decltype(f)>) {
                for (const auto& m : f.members) check(m.number);
              } else {
                check(f.number);
              }
            }(),
            ...);
      },
      kDesc<T>.fields);
  return ok && last < (1u << 29);
}

// One entry per field number, for comparing a table with a schema.
struct FieldInfo {
  std::uint32_t number = 0;
  std::string_view name;
  Kind kind = Kind::Bool;
  Label label = Label::Plain;
  std::string_view oneof;      // the oneof's name for a member, else empty
  std::string_view type_name;  // the message name for a message field, else empty
};

template <MessageType T>
std::vector<FieldInfo> field_infos();

template <MessageType T>
constexpr std::string_view message_name() {
  return kDesc<T>.name;
}

// ---- encoding ---------------------------------------------------------------

template <MessageType T>
std::size_t encoded_len(const T& message);

namespace detail {

template <MessageType T>
std::uint8_t* write_message(const T& message, std::uint8_t* p);

constexpr std::size_t key_len(std::uint32_t number) { return varint_len(make_key(number, WireType::Varint)); }

template <class E>
constexpr WireType wire_type_of() {
  return kIsLengthDelimited<E> ? WireType::LengthDelimited : WireType::Varint;
}

template <class E>
constexpr std::uint64_t varint_value(const E& v) {
  if constexpr (std::same_as<E, bool>) return v ? 1 : 0;
  else if constexpr (std::same_as<E, std::int32_t>) return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  else if constexpr (std::same_as<E, std::int64_t>) return static_cast<std::uint64_t>(v);
  else if constexpr (EnumValue<E>) return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
  else return static_cast<std::uint64_t>(v);
}

template <class E>
bool is_default(const E& v) {
  if constexpr (std::same_as<E, std::string> || std::same_as<E, Bytes>) return v.empty();
  else return varint_value(v) == 0;
}

// Bytes of the value after its key.
template <class E>
std::size_t value_len(const E& v) {
  if constexpr (std::same_as<E, std::string> || std::same_as<E, Bytes>) {
    return varint_len(v.size()) + v.size();
  } else if constexpr (MessageType<E>) {
    const std::size_t n = encoded_len(v);
    return varint_len(n) + n;
  } else {
    return varint_len(varint_value(v));
  }
}

template <class E>
std::uint8_t* write_value(const E& v, std::uint8_t* p) {
  if constexpr (std::same_as<E, std::string> || std::same_as<E, Bytes>) {
    p = write_varint(p, v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
  } else if constexpr (MessageType<E>) {
    p = write_varint(p, encoded_len(v));
    return write_message(v, p);
  } else {
    return write_varint(p, varint_value(v));
  }
}

template <class E>
std::uint8_t* write_entry(std::uint32_t number, const E& v, std::uint8_t* p) {
  p = write_varint(p, make_key(number, wire_type_of<E>()));
  return write_value(v, p);
}

template <class O, class T>
std::size_t field_len(const FieldDesc<O, T>& f, const O& m) {
  using F = FieldDesc<O, T>;
  using E = typename F::element_type;
  const T& v = m.*(f.member);
  const std::size_t key = key_len(f.number);
  if constexpr (F::label == Label::Packed) {
    if (v.empty()) return 0;
    std::size_t sum = 0;
    for (const E& e : v) sum += varint_len(varint_value(e));
    return key + varint_len(sum) + sum;
  } else if constexpr (F::label == Label::Repeated) {
    std::size_t sum = 0;
    for (const E& e : v) sum += key + value_len(e);
    return sum;
  } else if constexpr (std::same_as<T, E>) {
    return is_default(v) ? 0 : key + value_len(v);
  } else {
    return v ? key + value_len(*v) : 0;
  }
}

template <class O, class T>
std::uint8_t* write_field(const FieldDesc<O, T>& f, const O& m, std::uint8_t* p) {
  using F = FieldDesc<O, T>;
  using E = typename F::element_type;
  const T& v = m.*(f.member);
  if constexpr (F::label == Label::Packed) {
    if (v.empty()) return p;
    std::size_t sum = 0;
    for (const E& e : v) sum += varint_len(varint_value(e));
    p = write_varint(p, make_key(f.number, WireType::LengthDelimited));
    p = write_varint(p, sum);
    for (const E& e : v) p = write_varint(p, varint_value(e));
    return p;
  } else if constexpr (F::label == Label::Repeated) {
    for (const E& e : v) p = write_entry(f.number, e, p);
    return p;
  } else if constexpr (std::same_as<T, E>) {
    return is_default(v) ? p : write_entry(f.number, v, p);
  } else {
    return v ? write_entry(f.number, *v, p) : p;
  }
}

template <class O, class V>
std::size_t field_len(const OneofDesc<O, V>& f, const O& m) {
  const V& v = m.*(f.member);
  return std::visit(
      [&]<class A>(const A& alt) -> std::size_t {
        if constexpr (std::same_as<A, std::monostate>) {
          return 0;
        } else {
          return key_len(f.members[v.index() - 1].number) + value_len(alt);
        }
      },
      v);
}

template <class O, class V>
std::uint8_t* write_field(const OneofDesc<O, V>& f, const O& m, std::uint8_t* p) {
  const V& v = m.*(f.member);
  return std::visit(
      [&]<class A>(const A& alt) -> std::uint8_t* {
        if constexpr (std::same_as<A, std::monostate>) {
          return p;
        } else {
          return write_entry(f.members[v.index() - 1].number, alt, p);
        }
      },
      v);
}

template <MessageType T>
std::uint8_t* write_message(const T& message, std::uint8_t* p) {
  std::apply([&](const auto&... f) { ((p = write_field(f, message, p)), ...); }, kDesc<T>.fields);
  return p;
}

}  // namespace detail

// The exact number of bytes encode() appends.
template <MessageType T>
std::size_t encoded_len(const T& message) {
  static_assert(numbers_ascending<T>(), "fields must be listed in ascending number");
  std::size_t n = 0;
  std::apply([&](const auto&... f) { ((n += detail::field_len(f, message)), ...); }, kDesc<T>.fields);
  return n;
}

// Appends the message's encoding to `out`; the buffer grows, so this cannot fail.
template <MessageType T>
void encode(const T& message, std::vector<std::uint8_t>& out) {
  const std::size_t n = encoded_len(message);
  const std::size_t start = out.size();
  out.resize(start + n);
  [[maybe_unused]] std::uint8_t* end = detail::write_message(message, out.data() + start);
  assert(end == out.data() + start + n);
}

template <MessageType T>
std::vector<std::uint8_t> encode_to_vector(const T& message) {
  std::vector<std::uint8_t> out;
  encode(message, out);
  return out;
}

// Writes into a fixed destination; when it is too small nothing is written.
template <MessageType T>
std::expected<std::size_t, EncodeError> encode_into(const T& message, std::span<std::uint8_t> dest) {
  const std::size_t n = encoded_len(message);
  if (n > dest.size()) return std::unexpected(EncodeError{n, dest.size()});
  detail::write_message(message, dest.data());
  return n;
}

// ---- decoding ---------------------------------------------------------------

namespace detail {

template <MessageType T>
bool merge_loop(T& message, Reader& r, const std::uint8_t* limit, int depth);

// Reads one value whose wire type has been checked. `depth` is the allowance
// of the message that holds the field.
template <class E>
bool read_value(Reader& r, E& out, int depth) {
  if constexpr (std::same_as<E, std::string>) {
    std::size_t len = 0;
    if (!read_length(r, len)) return false;
    if (!check_utf8(r, r.pos, len)) return false;
    out.assign(reinterpret_cast<const char*>(r.pos), len);
    r.pos += len;
    return true;
  } else if constexpr (std::same_as<E, Bytes>) {
    std::size_t len = 0;
    if (!read_length(r, len)) return false;
    const std::span<const std::uint8_t> view(r.pos, len);
    out = r.owner ? Bytes(*r.owner, view) : Bytes::copy_of(view);
    r.pos += len;
    return true;
  } else if constexpr (MessageType<E>) {
    if (depth <= 0) return r.fail("recursion limit reached");
    std::size_t len = 0;
    if (!read_length(r, len)) return false;
    const std::uint8_t* limit = r.pos + len;
    if (!merge_loop(out, r, limit, depth - 1)) return false;
    if (r.pos != limit) return r.fail("delimited length exceeded");
    return true;
  } else {
    std::uint64_t v = 0;
    if (!read_varint(r, v)) return false;
    if constexpr (std::same_as<E, bool>) out = v != 0;
    else if constexpr (std::same_as<E, std::uint32_t>) out = static_cast<std::uint32_t>(v);
    else if constexpr (std::same_as<E, std::int32_t>) out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    else if constexpr (EnumValue<E>) out = static_cast<E>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    else if constexpr (std::same_as<E, std::int64_t>) out = static_cast<std::int64_t>(v);
    else out = v;
    return true;
  }
}

// ---- decode budget ----------------------------------------------------------
//
// The ratio of decode_budget (wire.hpp): for each repeated field reachable
// from the message, twice the element's size (a list's capacity is below
// twice its length, as it grows by doubling) over the smallest encoding of
// one element: its key and an empty length for texts, bytes and messages,
// one byte inside a packed run of numbers. An element's own lists take their
// bytes from inside it, so the largest of these ratios bounds every byte.
// A message that holds itself (a tree of nodes) is counted once on each
// path: `Seen` lists the messages the walk is inside.

template <class... Seen>
struct TypeStack {};

template <MessageType T, class Stack = TypeStack<>>
constexpr std::size_t decode_budget_ratio();

template <class E, class... Seen>
constexpr std::size_t nested_budget_ratio(TypeStack<Seen...>) {
  if constexpr ((std::same_as<E, Seen> || ...)) return 1;
  else return decode_budget_ratio<E, TypeStack<Seen...>>();
}

template <class Stack, class O, class T>
constexpr std::size_t field_budget_ratio(const FieldDesc<O, T>& f) {
  using F = FieldDesc<O, T>;
  using E = typename F::element_type;
  std::size_t ratio = 1;
  if constexpr (F::label == Label::Repeated || F::label == Label::Packed) {
    const std::size_t smallest = F::label == Label::Packed ? 1 : key_len(f.number) + 1;
    ratio = (2 * sizeof(E) + smallest - 1) / smallest;
  }
  if constexpr (MessageType<E>) ratio = std::max(ratio, nested_budget_ratio<E>(Stack{}));
  return ratio;
}

template <class Stack, class O, class V>
constexpr std::size_t field_budget_ratio(const OneofDesc<O, V>&) {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::max({std::size_t{1}, nested_budget_ratio<std::variant_alternative_t<I + 1, V>>(Stack{})...});
  }(std::make_index_sequence<OneofDesc<O, V>::size>{});
}

template <class T, class... Seen>
constexpr TypeStack<Seen..., T> pushed(TypeStack<Seen...>) {
  return {};
}

template <MessageType T, class Stack>
constexpr std::size_t decode_budget_ratio() {
  using Inside = decltype(pushed<T>(Stack{}));
  return std::apply(
      [](const auto&... f) { return std::max({std::size_t{1}, field_budget_ratio<Inside>(f)...}); },
      kDesc<T>.fields);
}

// Makes room for one more element of a repeated field, charging the growth
// to the decode's budget; the list grows by doubling, as push_back would.
template <class V>
bool room_for_one(Reader& r, V& v) {
  if (v.size() < v.capacity()) return true;
  const std::size_t capacity = v.capacity();
  const std::size_t next = capacity + (capacity == 0 ? 1 : capacity);
  if (!r.charge((next - capacity) * sizeof(typename V::value_type))) return false;
  v.reserve(next);
  return true;
}

template <class O, class T>
bool merge_known(const FieldDesc<O, T>& f, O& m, WireType type, Reader& r, int depth) {
  using F = FieldDesc<O, T>;
  using E = typename F::element_type;
  T& v = m.*(f.member);
  if constexpr (F::label == Label::Packed) {
    if (type == WireType::LengthDelimited) {
      std::size_t len = 0;
      if (!read_length(r, len)) return false;
      const std::uint8_t* limit = r.pos + len;
      while (r.pos < limit) {
        E e{};
        if (!read_value(r, e, depth)) return false;
        if (!room_for_one(r, v)) return false;
        v.push_back(e);
      }
      if (r.pos != limit) return r.fail("delimited length exceeded");
      return true;
    }
    if (!check_wire_type(r, WireType::Varint, type)) return false;
    E e{};
    if (!read_value(r, e, depth)) return false;
    if (!room_for_one(r, v)) return false;
    v.push_back(e);
    return true;
  } else {
    if (!check_wire_type(r, wire_type_of<E>(), type)) return false;
    if constexpr (F::label == Label::Repeated) {
      if (!room_for_one(r, v)) return false;
      v.emplace_back();
      return read_value(r, v.back(), depth);
    } else if constexpr (std::same_as<T, E>) {
      return read_value(r, v, depth);
    } else if constexpr (MessageType<E>) {
      if (!v) v.emplace();  // a second occurrence merges into the first
      return read_value(r, *v, depth);
    } else {
      E e{};
      if (!read_value(r, e, depth)) return false;
      v = std::move(e);
      return true;
    }
  }
}

template <class O, class V>
bool merge_known(const OneofDesc<O, V>& f, std::size_t member_index, O& m, WireType type, Reader& r,
                 int depth) {
  if (!check_wire_type(r, WireType::LengthDelimited, type)) return false;
  V& v = m.*(f.member);
  bool ok = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((member_index == I
          ? (void)(ok =
                       [&] {
                         using A = std::variant_alternative_t<I + 1, V>;
                         if (v.index() == I + 1) return read_value(r, std::get<I + 1>(v), depth);
                         A fresh{};
                         if (!read_value(r, fresh, depth)) return false;
                         v.template emplace<I + 1>(std::move(fresh));
                         return true;
                       }())
          : (void)0),
     ...);
  }(std::make_index_sequence<OneofDesc<O, V>::size>{});
  return ok;
}

// Merges the field `number` when the table knows it; `matched` tells whether it did.
template <class O, class T>
bool try_merge(const FieldDesc<O, T>& f, std::string_view message, std::uint32_t number, O& m,
               WireType type, Reader& r, int depth, bool& matched) {
  if (matched || f.number != number) return true;
  matched = true;
  if (merge_known(f, m, type, r, depth)) return true;
  r.error->push(message, f.name);
  return false;
}

template <class O, class V>
bool try_merge(const OneofDesc<O, V>& f, std::string_view message, std::uint32_t number, O& m,
               WireType type, Reader& r, int depth, bool& matched) {
  if (matched) return true;
  for (std::size_t i = 0; i < f.members.size(); ++i) {
    if (f.members[i].number != number) continue;
    matched = true;
    if (merge_known(f, i, m, type, r, depth)) return true;
    r.error->push(message, f.name);
    return false;
  }
  return true;
}

template <MessageType T>
bool merge_loop(T& message, Reader& r, const std::uint8_t* limit, int depth) {
  constexpr const auto& desc = kDesc<T>;
  while (r.pos < limit) {
    std::uint32_t number = 0;
    WireType type{};
    if (!read_key(r, number, type)) return false;
    bool matched = false;
    const bool ok = std::apply(
        [&](const auto&... f) {
          return (try_merge(f, desc.name, number, message, type, r, depth, matched) && ...);
        },
        desc.fields);
    if (!ok) return false;
    if (!matched && !skip_field(r, type, number, depth)) return false;
  }
  return true;
}

template <MessageType T>
DecodeResult<T> decode_with(std::span<const std::uint8_t> bytes, const std::shared_ptr<const void>* owner) {
  Reader r;
  r.pos = bytes.data();
  r.end = bytes.data() + bytes.size();
  r.owner = owner;
  constexpr std::size_t ratio = decode_budget_ratio<T>();
  r.budget = decode_budget(bytes.size(), ratio);
  T message{};
  if (!merge_loop(message, r, r.end, kRecursionLimit)) return std::unexpected(std::move(*r.error));
  return message;
}

}  // namespace detail

// What one byte of a T's encoding may cost at most in its lists, and the
// budget a decode of `input_len` bytes of it gets (decode_budget, wire.hpp).
template <MessageType T>
inline constexpr std::size_t kDecodeBudgetRatio = detail::decode_budget_ratio<T>();
template <MessageType T>
constexpr std::size_t message_decode_budget(std::size_t input_len) {
  return decode_budget(input_len, kDecodeBudgetRatio<T>);
}

// Decodes one whole message; bytes fields are copied out of the input.
template <MessageType T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
  return detail::decode_with<T>(bytes, nullptr);
}

// Decodes one whole message; bytes fields share the input's storage.
template <MessageType T>
DecodeResult<T> decode(const Bytes& bytes) {
  return detail::decode_with<T>(bytes.span(), &bytes.owner());
}

// ---- schema -----------------------------------------------------------------

template <MessageType T>
std::vector<FieldInfo> field_infos() {
  std::vector<FieldInfo> out;
  for_each_field<T>([&]<class D>(const D& f) {
    if constexpr (kIsOneof<D>) {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(FieldInfo{f.members[I].number, f.members[I].name, Kind::Message, Label::Oneof,
                                 f.name,
                                 message_name<std::variant_alternative_t<I + 1, typename D::variant_type>>()}),
         ...);
      }(std::make_index_sequence<D::size>{});
    } else {
      std::string_view type_name;
      if constexpr (D::kind == Kind::Message) type_name = message_name<typename D::element_type>();
      out.push_back(FieldInfo{f.number, f.name, D::kind, D::label, {}, type_name});
    }
  });
  return out;
}

}  // namespace vesk_core::pb

// Gives a described message its member operations: encoded_len(), encode(buffer),
// decode(bytes) and value equality. The operations are templates (of the message
// type itself) so that the codec is instantiated only in the translation units
// that call them, not in every one that includes the message's header.
#define VESK_PB_MESSAGE(Type)                                                                \
  template <class Self = Type>                                                               \
  std::size_t encoded_len() const {                                                          \
    return ::vesk_core::pb::encoded_len(static_cast<const Self&>(*this));                    \
  }                                                                                          \
  template <class Self = Type>                                                               \
  void encode(std::vector<std::uint8_t>& out) const {                                        \
    ::vesk_core::pb::encode(static_cast<const Self&>(*this), out);                           \
  }                                                                                          \
  template <class Self = Type>                                                               \
  static ::vesk_core::pb::DecodeResult<Self> decode(std::span<const std::uint8_t> bytes) {   \
    return ::vesk_core::pb::decode<Self>(bytes);                                             \
  }                                                                                          \
  friend bool operator==(const Type&, const Type&) = default;

// Compiles a message's codec once instead of in every translation unit that
// encodes or decodes it: a header declares its messages' codec entries with
// VESK_PB_EXTERN_CODEC after their definitions, and one library source defines
// them with VESK_PB_INSTANTIATE_CODEC. Use both at global scope with the
// message's qualified name. Nested messages reached through these entries need
// no entry of their own, but one keeps their decoder from being compiled again
// in every message that holds them.
#define VESK_PB_CODEC_ENTRIES_(kw, Type)                                                         \
  kw template std::size_t vesk_core::pb::encoded_len<Type>(const Type&);                         \
  kw template std::uint8_t* vesk_core::pb::detail::write_message<Type>(const Type&,              \
                                                                      std::uint8_t*);            \
  kw template bool vesk_core::pb::detail::merge_loop<Type>(Type&, vesk_core::pb::Reader&,        \
                                                          const std::uint8_t*, int);             \
  kw template vesk_core::pb::DecodeResult<Type> vesk_core::pb::detail::decode_with<Type>(        \
      std::span<const std::uint8_t>, const std::shared_ptr<const void>*);
#define VESK_PB_EXTERN_CODEC(Type) VESK_PB_CODEC_ENTRIES_(extern, Type)
#define VESK_PB_INSTANTIATE_CODEC(Type) VESK_PB_CODEC_ENTRIES_(, Type)
