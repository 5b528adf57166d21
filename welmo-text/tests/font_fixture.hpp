#pragma once
// The synthetic fonts under tests/data/fonts (made by make_fonts.py there),
// with their tables found through the table directory. Header-only and
// shared by the OpenType and colour glyph tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "oslayer/bytes.hpp"
#include "vesk-testing/files.hpp"
#include "welmo-text/table_reader.hpp"

namespace font_fixture {

using Buffer = std::vector<std::uint8_t>;
using welmo_text::table_reader::TableSpan;

struct Font {
  Buffer bytes;

  // The table directory entry of `tag` (4 characters); throws when the font
  // has none.
  [[nodiscard]] TableSpan table(const char* tag) const {
    const std::uint16_t count = oslayer::bytes::load_be16(bytes.data() + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* record = bytes.data() + 12 + 16 * i;
      if (std::string(reinterpret_cast<const char*>(record), 4) == tag)
        return {oslayer::bytes::load_be32(record + 8), oslayer::bytes::load_be32(record + 12)};
    }
    throw std::runtime_error(std::string("no table ") + tag);
  }

  // A copy of one table's bytes, sized exactly, so that a read past its end
  // would be a read past an allocation.
  [[nodiscard]] Buffer table_bytes(const char* tag) const {
    const TableSpan span = table(tag);
    return Buffer(bytes.begin() + span.offset, bytes.begin() + span.offset + span.length);
  }
};

inline Font load(const std::string& name) {
  return {vesk_testing::read_bytes(std::string(VESK_TEST_DATA_DIR) + "/fonts/" + name)};
}

}  // namespace font_fixture
