#include "vesk-client/net/byte_stream.hpp"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vesk_client::net {

std::string error_chain_text(const NetError& error) {
  std::vector<std::string_view> parts{error.message};
  for (const std::string& cause : error.causes) {
    if (cause.empty()) continue;
    bool repeated = false;
    for (std::string_view seen : parts) repeated = repeated || seen == cause;
    if (!repeated) parts.push_back(cause);
  }
  return fmt::format("{}", fmt::join(parts, ": "));
}

}  // namespace vesk_client::net
