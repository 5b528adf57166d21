#pragma once
// Hand-built protobuf input for the answer tests: keys, varints and
// length-delimited values, so that each case shows the bytes a server sends.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace rpc_responses_test {

using Buffer = std::vector<std::uint8_t>;

inline void put_varint(Buffer& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline Buffer key(std::uint32_t number, std::uint8_t wire_type) {
  Buffer out;
  put_varint(out, (static_cast<std::uint64_t>(number) << 3) | wire_type);
  return out;
}

inline Buffer cat(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const Buffer& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A varint field.
inline Buffer vf(std::uint32_t number, std::uint64_t value) {
  Buffer out = key(number, 0);
  put_varint(out, value);
  return out;
}

// A length-delimited field holding raw bytes.
inline Buffer ld(std::uint32_t number, const Buffer& body) {
  Buffer out = key(number, 2);
  put_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Buffer ld(std::uint32_t number, std::string_view text) {
  return ld(number, Buffer(text.begin(), text.end()));
}

inline Buffer filled(std::size_t n, std::uint8_t byte) { return Buffer(n, byte); }

}  // namespace rpc_responses_test
