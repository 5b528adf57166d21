#include "oslayer/sid.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace oslayer::sid {

std::optional<std::string> to_string(const Sid& sid, HexCase hex_case) {
  if (sid.revision != 1 || sid.authority >= (std::uint64_t{1} << 48) ||
      sid.sub_authorities.size() > kMaxSubAuthorities)
    return std::nullopt;
  std::string out = fmt::format("S-{}-", sid.revision);
  if (sid.authority <= 0xFFFFFFFFu) {
    fmt::format_to(std::back_inserter(out), "{}", sid.authority);
  } else {
    if (hex_case == HexCase::Upper) {
      fmt::format_to(std::back_inserter(out), "0x{:012X}", sid.authority);
    } else {
      fmt::format_to(std::back_inserter(out), "0x{:012x}", sid.authority);
    }
  }
  for (std::uint32_t sub : sid.sub_authorities) fmt::format_to(std::back_inserter(out), "-{}", sub);
  return out;
}

Sid local_system() { return Sid{1, 5, {18}}; }

Sid for_uid(std::uint32_t uid) {
  if (uid == 0) return local_system();
  return Sid{1, 5, {21, 0, 0, 0, uid}};
}

Sid current_user() { return for_uid(static_cast<std::uint32_t>(::geteuid())); }

}  // namespace oslayer::sid
