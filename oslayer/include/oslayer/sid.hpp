#pragma once
// Security identifiers, the Windows names of users, as they stand in for
// Linux users: uid 0 is LocalSystem (S-1-5-18), every other uid u the
// account S-1-5-21-0-0-0-u. The text form is the standard one, so code that
// puts a user's identifier into a name or compares identifiers works as on
// Windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oslayer::sid {

struct Sid {
  std::uint8_t revision = 1;
  std::uint64_t authority = 0;  // the 48-bit identifier authority
  std::vector<std::uint32_t> sub_authorities;
};

inline constexpr std::size_t kMaxSubAuthorities = 15;

enum class HexCase : std::uint8_t { Upper, Lower };

// "S-" revision "-" authority, then "-" and each sub-authority in decimal.
// An authority that does not fit 32 bits is written as "0x" and twelve
// hexadecimal digits, upper case unless asked otherwise (the shell extension
// writes them in lower case). nullopt for an invalid identifier: revision
// other than 1, authority above 48 bits, more than 15 sub-authorities.
std::optional<std::string> to_string(const Sid& sid, HexCase hex_case = HexCase::Upper);

Sid local_system();
Sid for_uid(std::uint32_t uid);
// The identifier of the effective user of this process.
Sid current_user();

}  // namespace oslayer::sid
