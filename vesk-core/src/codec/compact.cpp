/*
 * Writes and reads a compact binary format in which an integer up to 250 takes one byte and a
 * larger one takes a marker byte followed by 2, 4, 8 or 16 little-endian bytes. CompactWriter
 * appends to a buffer, while CompactReader moves a position through a span. Lengths, text, byte
 * strings, variant indexes and zigzag integers all go through read_varint. Failures are returned
 * as CompactDecodeError values, which to_string renders in a debug style.
 */
#include "vesk-core/codec/compact.hpp"

#include <fmt/format.h>

#include "oslayer/utf8.hpp"

namespace vesk_core::codec {

namespace {

constexpr std::uint8_t kMarker16 = 0xFB;
constexpr std::uint8_t kMarker32 = 0xFC;
constexpr std::uint8_t kMarker64 = 0xFD;
constexpr std::uint8_t kMarker128 = 0xFE;
// Bytes 0 to 250 stand for themselves and 251 to 254 are the markers above. That leaves 255, which
// read_varint rejects as Reserved.
constexpr std::uint8_t kMaxSingleByte = 250;

// Lowest byte first: 0x1234 in two bytes is written as 34 12.
void put_le(std::vector<std::uint8_t>& out, unsigned __int128 v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    v >>= 8;
  }
}

unsigned __int128 get_le(const std::uint8_t* p, int bytes) {
  unsigned __int128 v = 0;
  // Starts at the last byte, the most significant one, so each shift makes room for the next lower
  // byte.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// How many payload bytes a declared width allows (2, 4, 8 or 16).
int width_bytes(IntegerKind width) {
  switch (width) {
    case IntegerKind::U16: case IntegerKind::I16: return 2;
    case IntegerKind::U32: case IntegerKind::I32: return 4;
    // Usize and Isize count as 64-bit on every platform, so what decodes doesn't depend on the
    // machine.
    case IntegerKind::U64: case IntegerKind::I64: case IntegerKind::Usize: case IntegerKind::Isize: return 8;
    default: return 16;
  }
}

bool is_signed_kind(IntegerKind k) {
  return k == IntegerKind::I8 || k == IntegerKind::I16 || k == IntegerKind::I32 ||
         k == IntegerKind::I64 || k == IntegerKind::I128 || k == IntegerKind::Isize;
}

// The integer kind a marker announces, in the signedness of the field.
IntegerKind marker_kind(std::uint8_t marker, bool is_signed) {
  switch (marker) {
    case kMarker16: return is_signed ? IntegerKind::I16 : IntegerKind::U16;
    case kMarker32: return is_signed ? IntegerKind::I32 : IntegerKind::U32;
    case kMarker64: return is_signed ? IntegerKind::I64 : IntegerKind::U64;
    case kMarker128: return is_signed ? IntegerKind::I128 : IntegerKind::U128;
    default: return IntegerKind::Reserved;
  }
}

std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Escapes the two characters that would otherwise end or confuse the quoted text.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

const char* integer_kind_name(IntegerKind kind) {
  switch (kind) {
    case IntegerKind::U8: return "U8";
    case IntegerKind::U16: return "U16";
    case IntegerKind::U32: return "U32";
    case IntegerKind::U64: return "U64";
    case IntegerKind::U128: return "U128";
    case IntegerKind::Usize: return "Usize";
    case IntegerKind::I8: return "I8";
    case IntegerKind::I16: return "I16";
    case IntegerKind::I32: return "I32";
    case IntegerKind::I64: return "I64";
    case IntegerKind::I128: return "I128";
    case IntegerKind::Isize: return "Isize";
    case IntegerKind::Reserved: return "Reserved";
  }
  return "Reserved";
}

CompactDecodeError CompactDecodeError::unexpected_end(std::uint64_t additional) {
  CompactDecodeError e;
  e.kind = Kind::UnexpectedEnd;
  e.additional = additional;
  return e;
}
CompactDecodeError CompactDecodeError::invalid_integer_type(IntegerKind expected, IntegerKind found) {
  CompactDecodeError e;
  e.kind = Kind::InvalidIntegerType;
  e.expected = expected;
  e.found = found;
  return e;
}
CompactDecodeError CompactDecodeError::invalid_boolean_value(std::uint8_t byte) {
  CompactDecodeError e;
  e.kind = Kind::InvalidBooleanValue;
  // The value field is shared: here it holds the offending byte, in unexpected_variant the variant
  // found.
  e.value = byte;
  return e;
}
CompactDecodeError CompactDecodeError::unexpected_variant(std::string_view type_name, std::uint32_t min,
                                                          std::uint32_t max, std::uint32_t found) {
  CompactDecodeError e;
  e.kind = Kind::UnexpectedVariant;
  e.type_name = type_name;
  e.allowed_min = min;
  e.allowed_max = max;
  e.value = found;
  return e;
}
CompactDecodeError CompactDecodeError::utf8(std::size_t valid_up_to, std::optional<std::uint8_t> error_len) {
  CompactDecodeError e;
  e.kind = Kind::Utf8;
  e.utf8_valid_up_to = valid_up_to;
  e.utf8_error_len = error_len;
  return e;
}
CompactDecodeError CompactDecodeError::other(std::string message) {
  CompactDecodeError e;
  e.kind = Kind::Message;
  e.message = std::move(message);
  return e;
}
CompactDecodeError CompactDecodeError::variant_index(std::uint32_t index, std::size_t variants) {
  // Carried as a plain message, so to_string prints it inside OtherString and not as
  // UnexpectedVariant.
  return other(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, variants));
}

std::string CompactDecodeError::to_string() const {
  switch (kind) {
    case Kind::UnexpectedEnd:
      // Doubled braces are fmt's escape for literal ones: additional = 3 prints as UnexpectedEnd {
      // additional: 3 }.
      return fmt::format("UnexpectedEnd {{ additional: {} }}", additional);
    case Kind::InvalidIntegerType:
      return fmt::format("InvalidIntegerType {{ expected: {}, found: {} }}", integer_kind_name(expected),
                         integer_kind_name(found));
    case Kind::InvalidBooleanValue:
      return fmt::format("InvalidBooleanValue({})", value);
    case Kind::UnexpectedVariant:
      return fmt::format("UnexpectedVariant {{ type_name: {}, allowed: Range {{ min: {}, max: {} }}, found: {} }}",
                         quoted_text(type_name), allowed_min, allowed_max, value);
    case Kind::Utf8:
      return fmt::format("Utf8 {{ inner: Utf8Error {{ valid_up_to: {}, error_len: {} }} }}", utf8_valid_up_to,
                         utf8_error_len ? fmt::format("Some({})", *utf8_error_len) : std::string("None"));
    case Kind::Message:
      return fmt::format("OtherString({})", quoted_text(message));
  }
  return "OtherString(\"\")";
}

// ---- writer ------------------------------------------------------------------------

void CompactWriter::write_varint(unsigned __int128 v) {
  // Takes the shortest form that holds v, which read_varint relies on to recognise canonical
  // input. 250 is written as FA, 251 as FB FB 00, and 65536 as FC 00 00 01 00.
  if (v <= kMaxSingleByte) {
    out_.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    out_.push_back(kMarker16);
    put_le(out_, v, 2);
  } else if (v <= 0xFFFFFFFFu) {
    out_.push_back(kMarker32);
    put_le(out_, v, 4);
  } else if (v <= ~std::uint64_t{0}) {
    out_.push_back(kMarker64);
    put_le(out_, v, 8);
  } else {
    out_.push_back(kMarker128);
    put_le(out_, v, 16);
  }
}

// ---- reader ------------------------------------------------------------------------

CompactResult<std::span<const std::uint8_t>> CompactReader::take_exact(std::size_t n) {
  // Compares against what is left instead of adding n to pos_, so a huge n can't overflow. The
  // error carries the exact shortfall: 10 wanted with 4 left gives 6.
  if (remaining() < n) return std::unexpected(CompactDecodeError::unexpected_end(n - remaining()));
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

CompactResult<std::uint8_t> CompactReader::read_u8() {
  if (remaining() == 0) return std::unexpected(CompactDecodeError::unexpected_end(1));
  return in_[pos_++];
}

CompactResult<bool> CompactReader::read_bool() {
  auto b = read_u8();
  if (!b) return std::unexpected(b.error());
  // Only 0 and 1 are booleans; any other byte is an error, not true.
  if (*b > 1) return std::unexpected(CompactDecodeError::invalid_boolean_value(*b));
  return *b == 1;
}

CompactResult<unsigned __int128> CompactReader::read_varint(IntegerKind width) {
  if (remaining() == 0) return std::unexpected(CompactDecodeError::unexpected_end(1));
  // Only peeks at the first byte. pos_ moves once the whole integer is known to be present, so a
  // failed read leaves it on the marker.
  const std::uint8_t b = in_[pos_];
  if (b <= kMaxSingleByte) {
    ++pos_;
    return static_cast<unsigned __int128>(b);
  }
  int payload = 0;
  switch (b) {
    case kMarker16: payload = 2; break;
    case kMarker32: payload = 4; break;
    case kMarker64: payload = 8; break;
    case kMarker128: payload = 16; break;
    default:
      return std::unexpected(CompactDecodeError::invalid_integer_type(width, IntegerKind::Reserved));
  }
  // The marker is judged by its width, not by the value behind it: FD in a U32 field is refused as
  // U64 even if the number would fit. A narrower marker than the field allows is accepted.
  if (payload > width_bytes(width)) {
    return std::unexpected(
        CompactDecodeError::invalid_integer_type(width, marker_kind(b, is_signed_kind(width))));
  }
  // The subtraction leaves out the marker byte and can't wrap, since at least one byte remains. FC
  // followed by two bytes reports 2 more needed.
  if (remaining() - 1 < static_cast<std::size_t>(payload)) {
    return std::unexpected(CompactDecodeError::unexpected_end(payload - (remaining() - 1)));
  }
  const auto v = get_le(in_.data() + pos_ + 1, payload);
  pos_ += 1 + payload;
  // The writer takes the shortest form that holds the value.
  const unsigned __int128 shorter = payload == 2   ? kMaxSingleByte
                                    : payload == 4 ? 0xFFFF
                                    : payload == 8 ? 0xFFFFFFFFu
                                                   : ~std::uint64_t{0};
  // An overlong form still decodes but is remembered: FB 05 00 returns 5 and clears canonical_.
  // Nothing here sets it back, so one such integer marks the whole read.
  if (v <= shorter) canonical_ = false;
  return v;
}

CompactResult<__int128> CompactReader::read_zigzag(IntegerKind width) {
  auto u = read_varint(width);
  // A signed width also makes a width error name the signed kind, such as I64 instead of U64.
  if (!u) return std::unexpected(u.error());
  return zigzag_decode(*u);
}

CompactResult<std::span<const std::uint8_t>> CompactReader::read_fixed(std::size_t n) {
  // Reports one missing byte whatever the shortfall, where take_exact gives the real difference.
  if (remaining() < n) return std::unexpected(CompactDecodeError::unexpected_end(1));
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

CompactResult<std::uint64_t> CompactReader::read_len() {
  auto n = read_varint(IntegerKind::Usize);
  if (!n) return std::unexpected(n.error());
  // The cast loses nothing, because the Usize width admits at most eight payload bytes.
  return static_cast<std::uint64_t>(*n);
}

CompactResult<std::string> CompactReader::read_text() {
  auto n = read_len();
  if (!n) return std::unexpected(n.error());
  // Checked against the input before anything is allocated.
  if (*n > remaining()) return std::unexpected(CompactDecodeError::unexpected_end(*n - remaining()));
  // With the length already bounded by remaining(), narrowing it to size_t keeps its value.
  auto bytes = take_exact(static_cast<std::size_t>(*n));
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes are already consumed at this point, so a UTF-8 error leaves pos_ behind the text.
  // valid_up_to counts from the start of the text, not of the input.
  const auto check = oslayer::utf8::check(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!check.ok) return std::unexpected(CompactDecodeError::utf8(check.valid_up_to, check.error_len));
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

CompactResult<std::vector<std::uint8_t>> CompactReader::read_bytes() {
  auto n = read_len();
  if (!n) return std::unexpected(n.error());
  // A length larger than the rest of the input stops here, before a vector of that size is built.
  if (*n > remaining()) return std::unexpected(CompactDecodeError::unexpected_end(*n - remaining()));
  auto bytes = take_exact(static_cast<std::size_t>(*n));
  if (!bytes) return std::unexpected(bytes.error());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

CompactResult<std::uint32_t> CompactReader::read_variant_index(std::size_t variants) {
  auto i = read_varint(IntegerKind::U32);
  if (!i) return std::unexpected(i.error());
  // The U32 width caps the payload at four bytes, so the narrowing is exact.
  const auto index = static_cast<std::uint32_t>(*i);
  // With 3 variants, indexes 0 to 2 pass and 3 fails.
  if (index >= variants) return std::unexpected(CompactDecodeError::variant_index(index, variants));
  return index;
}

CompactResult<bool> CompactReader::read_option_tag(std::string_view type_name) {
  auto b = read_u8();
  if (!b) return std::unexpected(b.error());
  // Takes the same two bytes as read_bool, but the error names the type and the allowed range of 0
  // to 1.
  if (*b > 1) return std::unexpected(CompactDecodeError::unexpected_variant(type_name, 0, 1, *b));
  return *b == 1;
}

}  // namespace vesk_core::codec
