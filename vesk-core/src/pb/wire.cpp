#include "vesk-core/pb/wire.hpp"

#include <fmt/format.h>

#include "oslayer/utf8.hpp"

namespace vesk_core::pb {

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

std::string DecodeError::to_string() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : path_) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description_;
  return out;
}

std::string EncodeError::to_string() const {
  return fmt::format(
      "failed to encode Protobuf message; insufficient buffer capacity (required: {}, remaining: {})",
      required, remaining);
}

bool read_varint(Reader& r, std::uint64_t& value) {
  std::uint64_t v = 0;
  const std::uint8_t* p = r.pos;
  for (int i = 0; i < 10; ++i) {
    if (p == r.end) return r.fail("invalid varint");
    const std::uint8_t b = *p++;
    // The tenth byte may only carry the 64th bit.
    if (i == 9 && b > 1) return r.fail("invalid varint");
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      r.pos = p;
      value = v;
      return true;
    }
  }
  return r.fail("invalid varint");
}

bool read_key(Reader& r, std::uint32_t& number, WireType& type) {
  std::uint64_t key = 0;
  if (!read_varint(r, key)) return false;
  if (key > 0xFFFFFFFFull) return r.fail(fmt::format("invalid key value: {}", key));
  const std::uint64_t wire = key & 7;
  if (wire > 5) return r.fail(fmt::format("invalid wire type value: {}", wire));
  number = static_cast<std::uint32_t>(key >> 3);
  if (number == 0) return r.fail("invalid tag value: 0");
  type = static_cast<WireType>(wire);
  return true;
}

bool read_length(Reader& r, std::size_t& length) {
  std::uint64_t len = 0;
  if (!read_varint(r, len)) return false;
  if (len > r.remaining()) return r.fail("buffer underflow");
  length = static_cast<std::size_t>(len);
  return true;
}

bool check_wire_type(Reader& r, WireType expected, WireType actual) {
  if (expected == actual) return true;
  return r.fail(fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual),
                            wire_type_name(expected)));
}

bool check_utf8(Reader& r, const std::uint8_t* data, std::size_t size) {
  if (oslayer::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(data), size)))
    return true;
  return r.fail("invalid string value: data is not UTF-8 encoded");
}

bool skip_field(Reader& r, WireType type, std::uint32_t number, int depth) {
  if (depth <= 0) return r.fail("recursion limit reached");
  std::uint64_t skip = 0;
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored = 0;
      return read_varint(r, ignored);
    }
    case WireType::ThirtyTwoBit: skip = 4; break;
    case WireType::SixtyFourBit: skip = 8; break;
    case WireType::LengthDelimited:
      if (!read_varint(r, skip)) return false;
      break;
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner_number = 0;
        WireType inner_type{};
        if (!read_key(r, inner_number, inner_type)) return false;
        if (inner_type == WireType::EndGroup) {
          if (inner_number != number) return r.fail("unexpected end group tag");
          return true;
        }
        if (!skip_field(r, inner_type, inner_number, depth - 1)) return false;
      }
    case WireType::EndGroup:
      return r.fail("unexpected end group tag");
  }
  if (skip > r.remaining()) return r.fail("buffer underflow");
  r.pos += skip;
  return true;
}

}  // namespace vesk_core::pb
