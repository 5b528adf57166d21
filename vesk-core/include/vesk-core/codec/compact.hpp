#pragma once
// Compact binary form of described records (see describe.hpp for how a record
// is described). Byte-exact and deterministic: manifest and leaf hashes are
// taken over it and must equal the server's.
//
//   unsigned integers, lengths, counts,   v <= 250: one byte; <= 0xFFFF: FB + 2 bytes;
//   variant indexes                       <= 2^32-1: FC + 4; <= 2^64-1: FD + 8; else FE + 16
//                                          (little-endian, always the shortest form)
//   signed 16..128-bit                    zigzag, then as unsigned
//   u8 / i8                               one raw byte
//   bool                                  00 / 01
//   float / double                        4 / 8 bytes little-endian
//   std::array<T, N>                      the N elements, no length
//   text, byte string                     length, bytes (text is checked UTF-8)
//   sequence                              count, elements
//   map                                   count, (key, value) in ascending key order
//   optional                              00, or 01 + value
//   record                                fields in declaration order
//   tagged union / unit enum              variant index (u32 width), then the fields
//
// Reading checks each marker against the declared width (FD/FE refused for a
// u32 or a variant index, FE for a u64 or a length, FF everywhere) and accepts
// longer forms than necessary. A length beyond the remaining input fails
// before anything is allocated; a sequence reserves at most 1 MiB up front.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

#include "vesk-core/codec/describe.hpp"
#include "vesk-core/codec/traits.hpp"

namespace vesk_core::codec {

enum class IntegerKind : std::uint8_t {
  U8, U16, U32, U64, U128, Usize, I8, I16, I32, I64, I128, Isize, Reserved,
};
const char* integer_kind_name(IntegerKind kind);

struct CompactDecodeError {
  enum class Kind : std::uint8_t {
    UnexpectedEnd,
    InvalidIntegerType,
    InvalidBooleanValue,
    UnexpectedVariant,
    Utf8,
    Message,
  };

  Kind kind = Kind::Message;
  std::uint64_t additional = 0;                   // UnexpectedEnd: bytes missing
  IntegerKind expected = IntegerKind::Reserved;   // InvalidIntegerType
  IntegerKind found = IntegerKind::Reserved;      // InvalidIntegerType
  std::uint32_t value = 0;                        // InvalidBooleanValue / UnexpectedVariant: the byte found
  std::string_view type_name;                     // UnexpectedVariant
  std::uint32_t allowed_min = 0;                  // UnexpectedVariant
  std::uint32_t allowed_max = 0;
  std::size_t utf8_valid_up_to = 0;               // Utf8
  std::optional<std::uint8_t> utf8_error_len;
  std::string message;                            // Message

  static CompactDecodeError unexpected_end(std::uint64_t additional);
  static CompactDecodeError invalid_integer_type(IntegerKind expected, IntegerKind found);
  static CompactDecodeError invalid_boolean_value(std::uint8_t byte);
  static CompactDecodeError unexpected_variant(std::string_view type_name, std::uint32_t min,
                                               std::uint32_t max, std::uint32_t found);
  static CompactDecodeError utf8(std::size_t valid_up_to, std::optional<std::uint8_t> error_len);
  static CompactDecodeError other(std::string message);
  // "invalid value: integer `{}`, expected variant index 0 <= i < {}"
  static CompactDecodeError variant_index(std::uint32_t index, std::size_t variants);

  // Debug form: the kind and its fields, e.g. "UnexpectedEnd { additional: 1 }".
  std::string to_string() const;
  friend bool operator==(const CompactDecodeError&, const CompactDecodeError&) = default;
};

template <class T>
using CompactResult = std::expected<T, CompactDecodeError>;

// Appends to a caller-owned buffer; counts what it appended.
class CompactWriter {
 public:
  explicit CompactWriter(std::vector<std::uint8_t>& out) : out_(out), start_(out.size()) {}

  void write_u8(std::uint8_t b) { out_.push_back(b); }
  void write_bool(bool b) { out_.push_back(b ? 1 : 0); }
  void write_varint(unsigned __int128 v);
  void write_zigzag(__int128 v) { write_varint(zigzag_encode(v)); }
  void write_raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void write_bytes(std::span<const std::uint8_t> bytes) { write_len(bytes.size()); write_raw(bytes); }
  void write_text(std::string_view text) {
    write_len(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }
  void write_len(std::uint64_t n) { write_varint(n); }
  void write_variant_index(std::uint32_t i) { write_varint(i); }
  void write_option_tag(bool present) { out_.push_back(present ? 1 : 0); }

  std::size_t written() const { return out_.size() - start_; }

  static unsigned __int128 zigzag_encode(__int128 v) {
    return (static_cast<unsigned __int128>(v) << 1) ^ static_cast<unsigned __int128>(v >> 127);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
};

// Reads from a byte range with a cursor.
class CompactReader {
 public:
  explicit CompactReader(std::span<const std::uint8_t> in) : in_(in) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  // Whether every integer read so far was in the form the writer gives it
  // (the shortest). For a value without maps (whose keys may come in any
  // order, or twice) the bytes read are then what writing it back gives:
  // every other part of the form has one way to be written.
  bool canonical() const { return canonical_; }

  CompactResult<std::uint8_t> read_u8();
  CompactResult<bool> read_bool();
  // Unsigned value of the declared width (U16, U32, U64, U128 or Usize).
  CompactResult<unsigned __int128> read_varint(IntegerKind width);
  // Zigzag value of the declared signed width (I16, I32, I64, I128 or Isize).
  CompactResult<__int128> read_zigzag(IntegerKind width);
  // Exactly n raw bytes (a fixed array); a short input is 1 byte missing,
  // as the elements are read one by one.
  CompactResult<std::span<const std::uint8_t>> read_fixed(std::size_t n);
  CompactResult<std::string> read_text();
  CompactResult<std::vector<std::uint8_t>> read_bytes();
  CompactResult<std::uint64_t> read_len();
  CompactResult<std::uint32_t> read_variant_index(std::size_t variants);
  // true: present. `type_name` goes into the UnexpectedVariant error.
  CompactResult<bool> read_option_tag(std::string_view type_name = "Option<T>");

  static __int128 zigzag_decode(unsigned __int128 u) {
    return static_cast<__int128>((u >> 1) ^ (0 - (u & 1)));
  }

 private:
  CompactResult<std::span<const std::uint8_t>> take_exact(std::size_t n);

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool canonical_ = true;
};

// ---- generic value codec -----------------------------------------------------

template <class T>
void write_compact(CompactWriter& w, const T& value);
template <class T>
CompactResult<void> read_compact_into(CompactReader& r, T& out);

template <class T>
CompactResult<T> read_compact(CompactReader& r) {
  T value{};
  auto ok = read_compact_into(r, value);
  if (!ok) return std::unexpected(std::move(ok).error());
  return value;
}

namespace compact_detail {

template <class T>
constexpr IntegerKind unsigned_kind() {
  if constexpr (sizeof(T) == 2) return IntegerKind::U16;
  else if constexpr (sizeof(T) == 4) return IntegerKind::U32;
  else if constexpr (sizeof(T) == 8) return IntegerKind::U64;
  else return IntegerKind::U128;
}
template <class T>
constexpr IntegerKind signed_kind() {
  if constexpr (sizeof(T) == 2) return IntegerKind::I16;
  else if constexpr (sizeof(T) == 4) return IntegerKind::I32;
  else if constexpr (sizeof(T) == 8) return IntegerKind::I64;
  else return IntegerKind::I128;
}

#define VESK_COMPACT_TRY(...)                                             \
  do {                                                                    \
    auto&& vesk_compact_r_ = (__VA_ARGS__);                               \
    if (!vesk_compact_r_) [[unlikely]]                                    \
      return ::std::unexpected(::std::move(vesk_compact_r_).error());     \
  } while (0)

// Whether a value of T can take no bytes at all. A sequence of such values
// would let a stored count alone drive an unbounded loop, so it is refused at
// compile time.
template <class T>
constexpr bool may_be_empty() {
  if constexpr (std::is_same_v<T, std::monostate> || UnitType<T>) {
    return true;
  } else if constexpr (traits::kIsStdArray<T>) {
    return std::tuple_size_v<T> == 0 || may_be_empty<typename T::value_type>();
  } else if constexpr (traits::kIsTupleLike<T>) {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (true && ... && may_be_empty<std::tuple_element_t<I, T>>());
    }(std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (TransparentType<T>) {
    return may_be_empty<typename std::remove_cvref_t<decltype(kDescription<T>)>::value_type>();
  } else if constexpr (RecordType<T>) {
    constexpr auto desc = kDescription<T>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (true && ... &&
              may_be_empty<typename std::remove_cvref_t<decltype(std::get<I>(desc.fields))>::value_type>());
    }(std::make_index_sequence<std::remove_cvref_t<decltype(desc)>::size>{});
  } else {
    return false;
  }
}

template <class V, std::size_t I>
CompactResult<void> read_alternative(CompactReader& r, V& out) {
  using Alt = std::variant_alternative_t<I, V>;
  Alt alt{};
  if constexpr (!UnitType<Alt>) {
    VESK_COMPACT_TRY(read_compact_into(r, alt));
  }
  out.template emplace<I>(std::move(alt));
  return {};
}

template <class V, std::size_t... I>
CompactResult<void> read_variant(CompactReader& r, V& out, std::size_t index, std::index_sequence<I...>) {
  CompactResult<void> result;
  (void)((index == I ? (result = read_alternative<V, I>(r, out), true) : false) || ...);
  return result;
}

}  // namespace compact_detail

template <class T>
void write_compact(CompactWriter& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.write_bool(value);
  } else if constexpr (traits::kIsInteger<T>) {
    if constexpr (sizeof(T) == 1) {
      w.write_u8(static_cast<std::uint8_t>(value));
    } else if constexpr (traits::kIsUnsignedInteger<T>) {
      w.write_varint(static_cast<unsigned __int128>(value));
    } else {
      w.write_zigzag(static_cast<__int128>(value));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    std::array<std::uint8_t, sizeof(T)> raw;
    std::memcpy(raw.data(), &value, sizeof(T));
    w.write_raw(raw);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.write_text(value);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    // nothing
  } else if constexpr (traits::kIsVector<T>) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      w.write_bytes(value);
    } else {
      w.write_len(value.size());
      for (const auto& e : value) write_compact(w, e);
    }
  } else if constexpr (traits::kIsStdArray<T>) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      w.write_raw(value);
    } else {
      for (const auto& e : value) write_compact(w, e);
    }
  } else if constexpr (traits::kIsOptional<T>) {
    w.write_option_tag(value.has_value());
    if (value) write_compact(w, *value);
  } else if constexpr (traits::kIsMap<T>) {
    w.write_len(value.size());
    for (const auto& [k, v] : value) {
      write_compact(w, k);
      write_compact(w, v);
    }
  } else if constexpr (traits::kIsTupleLike<T>) {
    std::apply([&](const auto&... e) { (write_compact(w, e), ...); }, value);
  } else if constexpr (RecordType<T>) {
    constexpr auto desc = kDescription<T>;
    for_each_field(desc, [&](const auto& f, auto) { write_compact(w, value.*(f.member)); });
  } else if constexpr (TransparentType<T>) {
    constexpr auto desc = kDescription<T>;
    write_compact(w, value.*(desc.member));
  } else if constexpr (UnionType<T>) {
    constexpr auto desc = kDescription<T>;
    const auto& v = value.*(desc.member);
    w.write_variant_index(static_cast<std::uint32_t>(v.index()));
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!UnitType<Alt>) write_compact(w, alt);
        },
        v);
  } else if constexpr (EnumType<T>) {
    w.write_variant_index(static_cast<std::uint32_t>(value));
  } else if constexpr (UnitType<T>) {
    // a unit carries no bytes
  } else {
    static_assert(traits::kAlwaysFalse<T>, "type has no compact codec: describe it");
  }
}

template <class T>
CompactResult<void> read_compact_into(CompactReader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    auto b = r.read_bool();
    VESK_COMPACT_TRY(b);
    out = *b;
  } else if constexpr (traits::kIsInteger<T>) {
    if constexpr (sizeof(T) == 1) {
      auto b = r.read_u8();
      VESK_COMPACT_TRY(b);
      out = static_cast<T>(*b);
    } else if constexpr (traits::kIsUnsignedInteger<T>) {
      auto v = r.read_varint(compact_detail::unsigned_kind<T>());
      VESK_COMPACT_TRY(v);
      out = static_cast<T>(*v);
    } else {
      auto v = r.read_zigzag(compact_detail::signed_kind<T>());
      VESK_COMPACT_TRY(v);
      out = static_cast<T>(*v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    auto raw = r.read_fixed(sizeof(T));
    VESK_COMPACT_TRY(raw);
    std::memcpy(&out, raw->data(), sizeof(T));
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto s = r.read_text();
    VESK_COMPACT_TRY(s);
    out = std::move(*s);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    // nothing
  } else if constexpr (traits::kIsVector<T>) {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, std::uint8_t>) {
      auto b = r.read_bytes();
      VESK_COMPACT_TRY(b);
      out = std::move(*b);
    } else {
      static_assert(!compact_detail::may_be_empty<E>(), "sequence elements must take at least one byte");
      auto n = r.read_len();
      VESK_COMPACT_TRY(n);
      out.clear();
      // The stored count is not trusted for the reservation.
      constexpr std::uint64_t cap = (std::uint64_t{1} << 20) / (sizeof(E) ? sizeof(E) : 1);
      out.reserve(static_cast<std::size_t>(*n < cap ? *n : cap));
      for (std::uint64_t i = 0; i < *n; ++i) {
        E e{};
        VESK_COMPACT_TRY(read_compact_into(r, e));
        out.push_back(std::move(e));
      }
    }
  } else if constexpr (traits::kIsStdArray<T>) {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, std::uint8_t>) {
      auto raw = r.read_fixed(out.size());
      VESK_COMPACT_TRY(raw);
      std::memcpy(out.data(), raw->data(), out.size());
    } else {
      for (auto& e : out) VESK_COMPACT_TRY(read_compact_into(r, e));
    }
  } else if constexpr (traits::kIsOptional<T>) {
    auto tag = r.read_option_tag();
    VESK_COMPACT_TRY(tag);
    if (*tag) {
      typename T::value_type v{};
      VESK_COMPACT_TRY(read_compact_into(r, v));
      out = std::move(v);
    } else {
      out.reset();
    }
  } else if constexpr (traits::kIsMap<T>) {
    auto n = r.read_len();
    VESK_COMPACT_TRY(n);
    out.clear();
    for (std::uint64_t i = 0; i < *n; ++i) {
      typename T::key_type k{};
      typename T::mapped_type v{};
      VESK_COMPACT_TRY(read_compact_into(r, k));
      VESK_COMPACT_TRY(read_compact_into(r, v));
      out.insert_or_assign(std::move(k), std::move(v));  // a repeated key keeps the later value
    }
  } else if constexpr (traits::kIsTupleLike<T>) {
    CompactResult<void> result;
    std::apply([&](auto&... e) { (void)((result = read_compact_into(r, e), result.has_value()) && ...); }, out);
    return result;
  } else if constexpr (RecordType<T>) {
    constexpr auto desc = kDescription<T>;
    CompactResult<void> result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((result = read_compact_into(r, out.*(std::get<I>(desc.fields).member)), result.has_value()) && ...);
    }(std::make_index_sequence<std::remove_cvref_t<decltype(desc)>::size>{});
    return result;
  } else if constexpr (TransparentType<T>) {
    constexpr auto desc = kDescription<T>;
    return read_compact_into(r, out.*(desc.member));
  } else if constexpr (UnionType<T>) {
    constexpr auto desc = kDescription<T>;
    using V = typename std::remove_cvref_t<decltype(desc)>::variant_type;
    auto index = r.read_variant_index(desc.size);
    VESK_COMPACT_TRY(index);
    return compact_detail::read_variant(r, out.*(desc.member), *index,
                                        std::make_index_sequence<std::variant_size_v<V>>{});
  } else if constexpr (EnumType<T>) {
    constexpr auto desc = kDescription<T>;
    auto index = r.read_variant_index(desc.size);
    VESK_COMPACT_TRY(index);
    out = static_cast<T>(*index);
  } else if constexpr (UnitType<T>) {
    // nothing
  } else {
    static_assert(traits::kAlwaysFalse<T>, "type has no compact codec: describe it");
  }
  return {};
}

#undef VESK_COMPACT_TRY

// ---- entry points ---------------------------------------------------------------

// Appends the compact form of `value` to `out` (a reused buffer may be handed
// in with its length reset to 0) and returns the number of bytes appended.
template <class T>
std::size_t encode_compact(const T& value, std::vector<std::uint8_t>& out) {
  CompactWriter w(out);
  write_compact(w, value);
  return w.written();
}

template <class T>
std::vector<std::uint8_t> to_compact(const T& value) {
  std::vector<std::uint8_t> out;
  encode_compact(value, out);
  return out;
}

template <class T>
struct Decoded {
  T value;
  std::size_t consumed = 0;
};

// Decodes one record from the front of `in`; bytes after it are not examined.
template <class T>
CompactResult<Decoded<T>> decode_compact(std::span<const std::uint8_t> in) {
  CompactReader r(in);
  Decoded<T> d{};
  auto ok = read_compact_into(r, d.value);
  if (!ok) return std::unexpected(std::move(ok).error());
  d.consumed = r.position();
  return d;
}

}  // namespace vesk_core::codec
