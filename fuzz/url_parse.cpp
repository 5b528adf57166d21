// Any text is a URL or one of the parser's failures, never a crash. An
// accepted URL serialises to ASCII that parses back to the same URL, its
// domain hosts are lower case without forbidden code points, and its query
// decodes to UTF-8 pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "oslayer/utf8.hpp"
#include "vesk-core/url.hpp"

namespace {

void check(std::string_view text) {
  using namespace vesk_core::url;
  const auto url = parse(text);
  if (!url) {
    if (describe(url.error()).empty()) std::abort();
    return;
  }
  const std::string href = url->href();
  for (char c : href)
    if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20) std::abort();
  const auto again = parse(href);
  if (!again || again->href() != href || again->host != url->host || again->path != url->path) std::abort();
  if (url->host && url->host_kind == HostKind::Domain) {
    for (char c : *url->host) {
      if ((c >= 'A' && c <= 'Z') || c == '%' || c == '/' || c == ':' || c == '@' || c == ' ') std::abort();
    }
  }
  if (url->query) {
    for (const auto& [name, value] : parse_form_urlencoded(*url->query))
      if (!oslayer::utf8::is_valid(name) || !oslayer::utf8::is_valid(value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // Random bytes rarely make a scheme; also read them behind the special and
  // the non-special schemes the client uses.
  check("https://" + std::string(text));
  check("quic://" + std::string(text));
  return 0;
}
