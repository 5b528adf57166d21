#include "vesk-client/net/byte_stream.hpp"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vesk_client::net {

asio::awaitable<NetResult<void>> ByteStream::write_taking(std::vector<std::uint8_t>& buffer) {
  // The task is made before the co_await (g++ 12 destroys temporaries of a
  // co_await expression twice).
  auto op = write(buffer);
  co_return co_await std::move(op);
}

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
