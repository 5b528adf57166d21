#pragma once
// The protocol-buffer wire layer under the message codec (message.hpp):
// varints, keys, wire types, the decode error with its field path, and the
// reader that skips fields a message does not define.
//
// Reading is strict in the ways our peers rely on: a varint has at most ten
// bytes, a key must fit 32 bits, wire types 6 and 7 and field number 0 are
// refused, and nesting (messages and groups alike) stops at 100 levels.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_core::pb {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type);

// How deep a decode may nest before "recursion limit reached".
inline constexpr int kRecursionLimit = 100;

// What one decode may allocate for the elements of repeated fields:
//
//   min(ratio x input length + kDecodeBudgetConstant, kDecodeBudgetCeiling)
//
// An element can cost far more in memory than on the wire (two bytes make a
// whole default record of a repeated message field). `ratio` comes from the
// message's own field shapes (decode_budget_ratio in message.hpp): the most
// one byte of input can cost in any repeated field reachable from the
// message, so every message whose lists fit the ceiling decodes, however
// densely it is encoded. The ceiling is what no answer may make a client
// hold, whatever its shape: 16 times the 64 MiB message limit, plus the
// constant.
inline constexpr std::size_t kDecodeBudgetConstant = std::size_t{1} << 20;
inline constexpr std::size_t kDecodeBudgetCeiling = 16 * (std::size_t{64} << 20) + kDecodeBudgetConstant;

constexpr std::size_t decode_budget(std::size_t input_len, std::size_t ratio) {
  if (ratio != 0 && input_len > (kDecodeBudgetCeiling - kDecodeBudgetConstant) / ratio) return kDecodeBudgetCeiling;
  return input_len * ratio + kDecodeBudgetConstant;
}

// A failed decode: the innermost description plus the (message, field) pairs
// it passed through on the way out, innermost first.
class DecodeError {
 public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  void push(std::string_view message, std::string_view field) { path_.emplace_back(message, field); }

  const std::string& description() const { return description_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& path() const { return path_; }

  // "failed to decode Protobuf message: Inner.field: Outer.field: description"
  std::string to_string() const;
  // The core error Serialization carrying to_string().
  error::CoreError to_core_error() const { return error::CoreError::serialization(to_string()); }

 private:
  std::string description_;
  std::vector<std::pair<std::string_view, std::string_view>> path_;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

// Encoding into a fixed destination that is too small.
struct EncodeError {
  std::size_t required = 0;
  std::size_t remaining = 0;
  std::string to_string() const;
};

// ---- writing ---------------------------------------------------------------

constexpr std::size_t varint_len(std::uint64_t value) {
  // 1 byte up to 7 significant bits, one more per further started group of 7.
  return static_cast<std::size_t>(((63 - std::countl_zero(value | 1)) * 9 + 73) / 64);
}

inline std::uint8_t* write_varint(std::uint8_t* p, std::uint64_t value) {
  while (value >= 0x80) {
    *p++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(value);
  return p;
}

constexpr std::uint64_t make_key(std::uint32_t number, WireType type) {
  return (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type);
}

// ---- reading ---------------------------------------------------------------

// A cursor over one whole input. Nested messages do not shrink `end`: their
// fields are read against the whole input and checked against the declared
// length afterwards, which is what makes "delimited length exceeded" distinct
// from "buffer underflow".
struct Reader {
  const std::uint8_t* pos = nullptr;
  const std::uint8_t* end = nullptr;
  // Owner of the input when bytes fields may share it; null means copy.
  const std::shared_ptr<const void>* owner = nullptr;
  std::optional<DecodeError> error;
  // Bytes the decode may still allocate for repeated elements.
  std::size_t budget = SIZE_MAX;

  std::size_t remaining() const { return static_cast<std::size_t>(end - pos); }
  bool fail(std::string description) {
    error.emplace(std::move(description));
    return false;
  }
  bool charge(std::size_t bytes) {
    if (bytes > budget) return fail("allocation budget exceeded");
    budget -= bytes;
    return true;
  }
};

bool read_varint(Reader& r, std::uint64_t& value);
bool read_key(Reader& r, std::uint32_t& number, WireType& type);
// A length prefix that must fit in what remains of the input.
bool read_length(Reader& r, std::size_t& length);
bool check_wire_type(Reader& r, WireType expected, WireType actual);
bool check_utf8(Reader& r, const std::uint8_t* data, std::size_t size);
// Skips the value of a field the message does not define. `depth` is the
// allowance left at the enclosing message; groups use one step per level.
bool skip_field(Reader& r, WireType type, std::uint32_t number, int depth);

}  // namespace vesk_core::pb
