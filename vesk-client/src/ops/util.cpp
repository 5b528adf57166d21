/*
 * Hashes a file's content in fixed blocks, so memory use does not grow with its size, and tells
 * from a URL's text alone whether its host is loopback, without any name lookup. The URL is split
 * by hand into scheme, authority, host and port, and text that fails a step counts as not
 * loopback.
 */
#include "vesk-client/ops/util.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "oslayer/file.hpp"

namespace vesk_client::ops {

using vesk_core::CoreError;
using vesk_core::CoreResult;

namespace {

bool is_scheme_char(char c) {
  // The cast matters because std::isalnum is undefined for negative char values.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The host of an absolute URL "scheme://[userinfo@]host[:port][/...]", or
// none when the text is not such a URL. IPv6 hosts keep their brackets.
std::optional<std::string> url_host(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_scheme_char(url[i])) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  for (char c : authority)
    if (std::isspace(static_cast<unsigned char>(c)) != 0 || std::iscntrl(static_cast<unsigned char>(c)) != 0)
      return std::nullopt;
  std::string_view host;
  std::string_view after;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    after = authority.substr(close + 1);
  } else {
    const std::size_t port = authority.find(':');
    host = authority.substr(0, port);
    // substr(npos) would throw, so a missing port is handled apart.
    after = port == std::string_view::npos ? std::string_view{} : authority.substr(port);
  }
  if (!after.empty()) {
    if (after.front() != ':') return std::nullopt;
    for (char c : after.substr(1))
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    // The size counts the colon, so at most five digits reach std::stoul, which then cannot
    // overflow. A bare ":" passes as no port.
    if (after.size() > 6) return std::nullopt;  // a port above 65535 does not parse
    if (after.size() > 1 && std::stoul(std::string(after.substr(1))) > 65535) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

}  // namespace

CoreResult<vesk_core::Blake3Hash> hash_file_blake3(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file.error())));
  vesk_core::Blake3Hasher hasher;
  std::array<std::uint8_t, 65'536> block;
  for (;;) {
    auto n = file->read(block);
    if (!n) return vesk_core::fail(CoreError::from_io(std::move(n.error())));
    // A read of zero bytes is the end; an empty file gets the hash of empty input.
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(block.data(), *n));
  }
  return hasher.finalize();
}

bool is_loopback_url(std::string_view url) {
  auto host = url_host(url);
  if (!host) return false;
  for (char& c : *host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return *host == "localhost" || *host == "127.0.0.1" || *host == "::1" || *host == "[::1]";
}

}  // namespace vesk_client::ops
