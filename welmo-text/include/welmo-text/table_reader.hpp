#pragma once
// The one reader of font table bytes. Font data is big-endian and never
// trusted: every read is checked against the table it belongs to, and a read
// that does not fit gives 0, so a damaged table can make a lookup do nothing
// but never read outside it. Offsets are 64-bit, so sums of 32-bit offset
// fields cannot wrap around into the table again.
//
// Callers that must tell "absent" from 0 test `fits` first.

#include <cstdint>
#include <optional>
#include <span>

#include "oslayer/bytes.hpp"

namespace welmo_text::table_reader {

// Where a table lies in the font bytes, as the table directory gives it.
struct TableSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  friend bool operator==(const TableSpan&, const TableSpan&) = default;
};

class TableReader {
 public:
  TableReader() = default;
  explicit TableReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::uint64_t size() const { return bytes_.size(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

  // Whether `length` bytes from `offset` lie inside the table.
  [[nodiscard]] bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  [[nodiscard]] std::uint8_t u8(std::uint64_t offset) const { return fits(offset, 1) ? bytes_[offset] : 0; }
  [[nodiscard]] std::int8_t i8(std::uint64_t offset) const { return static_cast<std::int8_t>(u8(offset)); }
  [[nodiscard]] std::uint16_t u16(std::uint64_t offset) const {
    return fits(offset, 2) ? oslayer::bytes::load_be16(bytes_.data() + offset) : 0;
  }
  [[nodiscard]] std::int16_t i16(std::uint64_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
  // The unsigned 3-byte offsets of the colour paint tables.
  [[nodiscard]] std::uint32_t u24(std::uint64_t offset) const {
    if (!fits(offset, 3)) return 0;
    const std::uint8_t* p = bytes_.data() + offset;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
  [[nodiscard]] std::uint32_t u32(std::uint64_t offset) const {
    return fits(offset, 4) ? oslayer::bytes::load_be32(bytes_.data() + offset) : 0;
  }
  // A signed 2.14 fixed-point number.
  [[nodiscard]] float f2dot14(std::uint64_t offset) const { return static_cast<float>(i16(offset)) / 16384.0f; }

  // The bytes from `offset` to the end; empty when `offset` lies past it.
  [[nodiscard]] TableReader from(std::uint64_t offset) const {
    return offset <= bytes_.size() ? TableReader(bytes_.subspan(offset)) : TableReader();
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The table's bytes inside the font, or nothing when the span does not fit.
[[nodiscard]] inline std::optional<TableReader> table_in(std::span<const std::uint8_t> font, TableSpan span) {
  const TableReader whole(font);
  if (!whole.fits(span.offset, span.length)) return std::nullopt;
  return TableReader(font.subspan(span.offset, span.length));
}

// Binary search over `count` records sorted by the key that `key_at(index)`
// reads: the index of the first record whose key is at least `key`, or
// `count` when there is none.
template <typename KeyAt>
[[nodiscard]] std::uint64_t lower_bound_by(std::uint64_t count, std::uint64_t key, KeyAt key_at) {
  std::uint64_t lo = 0, hi = count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (static_cast<std::uint64_t>(key_at(mid)) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The same over `count` records of `size` bytes from `at`, sorted by the
// 16-bit key at `key_offset` in each record. The caller checks that the
// records fit.
[[nodiscard]] inline std::uint64_t lower_bound_u16(const TableReader& table, std::uint64_t at, std::uint64_t count,
                                                   std::uint64_t size, std::uint64_t key_offset, std::uint16_t key) {
  return lower_bound_by(count, key, [&](std::uint64_t i) { return table.u16(at + i * size + key_offset); });
}

// The index of the record whose key (its first 16 bits) is `key`.
[[nodiscard]] inline std::optional<std::uint64_t> find_u16(const TableReader& table, std::uint64_t at,
                                                           std::uint64_t count, std::uint64_t size,
                                                           std::uint16_t key) {
  const std::uint64_t i = lower_bound_u16(table, at, count, size, 0, key);
  if (i == count || table.u16(at + i * size) != key) return std::nullopt;
  return i;
}

// glyph + delta modulo 65536, as single substitutions and character maps add
// their deltas.
[[nodiscard]] constexpr std::uint16_t add_glyph_delta(std::uint16_t glyph, std::int32_t delta) {
  return static_cast<std::uint16_t>((std::uint32_t{glyph} + static_cast<std::uint32_t>(delta)) & 0xFFFFu);
}

}  // namespace welmo_text::table_reader
