#pragma once
// Strict base64url (the URL- and file-safe alphabet "A-Z a-z 0-9 - _" of
// RFC 4648, no padding). Every text it accepts is the one canonical
// encoding of its bytes: "=" is refused, a length that leaves one character
// over is refused, and the bits of the last character that carry no byte must
// be zero.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_core::base64url {

// The canonical encoding of the bytes (the one text decode accepts for them).
std::string encode(std::string_view bytes);

// The bytes, or a description of the first fault (its character and offset).
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace vesk_core::base64url
