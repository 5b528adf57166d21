// Server addresses of any shape give an endpoint or one of the address
// errors, never a crash. An endpoint's origin is "{scheme}://{host}:{port}"
// of a known scheme, its path is a normal repository path, its slug is a
// valid slug, and every error text is UTF-8 (dialogs and logs show it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "oslayer/utf8.hpp"
#include "vesk-client/transport/url.hpp"
#include "vesk-core/path.hpp"

namespace {

void check_error(const vesk_core::error::CoreError& e) {
  if (e.kind() != vesk_core::error::CoreErrorKind::InvalidArgument && e.kind() != vesk_core::error::CoreErrorKind::InvalidPath)
    std::abort();
  if (!oslayer::utf8::is_valid(e.to_string())) std::abort();
}

void check_endpoint(const vesk_client::transport::ServerEndpoint& e) {
  const std::size_t sep = e.origin.find("://");
  if (sep == std::string::npos) std::abort();
  const auto scheme = vesk_client::transport::find_vesk_scheme(e.origin.substr(0, sep));
  if (!scheme || scheme->is_quic != e.is_quic) std::abort();
  const std::size_t colon = e.origin.rfind(':');
  if (colon <= sep + 3 || colon + 1 == e.origin.size()) std::abort();
  const auto normal = vesk_core::path::validate_repo_path(e.repo_path);
  if (!normal || *normal != e.repo_path) std::abort();
}

void check(std::string_view text) {
  using namespace vesk_client::transport;
  (void)is_loopback_url(text);
  const auto server = parse_server_url(text);
  if (server) check_endpoint(*server);
  else check_error(server.error());
  const auto repo = parse_repo_url(text);
  if (!repo) {
    check_error(repo.error());
    if (server && repo.error().kind() == vesk_core::error::CoreErrorKind::InvalidPath) std::abort();
    return;
  }
  if (!server || repo->origin != server->origin) std::abort();
  check_endpoint(*repo);
  if (repo->repo_slug) {
    const auto slug = vesk_core::path::validate_repo_slug(*repo->repo_slug);
    if (!slug || *slug != *repo->repo_slug) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  check("https://h/" + std::string(text));
  check("quic://" + std::string(text));
  return 0;
}
