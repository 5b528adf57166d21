#include "vesk-client/transport/url.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/url.hpp"

namespace vesk_client::transport {
namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::fail;
using oslayer::text::ascii_lower;
using oslayer::text::eq_ignore_ascii_case;

constexpr std::string_view kInvalidUrl = "Invalid Vesk URL '{}': {}";
constexpr std::string_view kUnsupportedScheme = "Unsupported Vesk URL scheme '{}' (use https:// or quic://)";
constexpr std::string_view kMissingHost = "Missing host in Vesk URL";

CoreResult<vesk_core::url::Url> parse_url(std::string_view text) {
  auto url = vesk_core::url::parse(text);
  if (url) return std::move(*url);
  // The text goes into a message that logs and dialogs show: keep it UTF-8,
  // and without a password written into it.
  const std::string shown = vesk_core::url::without_userinfo(
      oslayer::utf8::is_valid(text) ? std::string(text) : vesk_core::codec::utf8::to_lossy(text));
  return fail(CoreError::invalid_argument(
      fmt::format(kInvalidUrl, shown, vesk_core::url::describe(url.error()))));
}

CoreResult<ServerEndpoint> endpoint_of(const vesk_core::url::Url& url) {
  const auto scheme = find_vesk_scheme(url.scheme);
  if (!scheme) return fail(CoreError::invalid_argument(fmt::format(kUnsupportedScheme, url.scheme)));
  // "quic:///x" has an empty host: nothing to connect to either.
  if (!url.host || url.host->empty()) return fail(CoreError::invalid_argument(std::string(kMissingHost)));
  ServerEndpoint endpoint;
  endpoint.origin = fmt::format("{}://{}:{}", url.scheme, *url.host, url.port.value_or(scheme->default_port));
  endpoint.repo_path = VESK_TRY(vesk_core::path::validate_repo_path(url.path));
  endpoint.is_quic = scheme->is_quic;
  return endpoint;
}

}  // namespace

std::optional<VeskScheme> find_vesk_scheme(std::string_view scheme) {
  if (scheme == "https" || scheme == "vesk" || scheme == "vesk+tls") return VeskScheme{false, kTlsDefaultPort};
  if (scheme == "quic" || scheme == "vesk+quic") return VeskScheme{true, kQuicDefaultPort};
  return std::nullopt;
}

CoreResult<ServerEndpoint> parse_server_url(std::string_view text) {
  const auto url = VESK_TRY(parse_url(text));
  return endpoint_of(url);
}

CoreResult<RepoEndpoint> parse_repo_url(std::string_view text) {
  const auto url = VESK_TRY(parse_url(text));
  RepoEndpoint endpoint{VESK_TRY(endpoint_of(url)), std::nullopt};

  if (url.query) {
    for (const auto& [name, value] : vesk_core::url::parse_form_urlencoded(*url.query)) {
      if (!eq_ignore_ascii_case(name, "repo")) continue;
      // Only the first "repo" pair counts; a blank one leaves the choice to the path.
      if (!oslayer::text::trim_unicode_space(value).empty()) {
        endpoint.repo_slug = VESK_TRY(vesk_core::path::validate_repo_slug(value));
        return endpoint;
      }
      break;
    }
  }

  // The normal path has no "\" left and no empty segment: "/repos/" is "/repos".
  std::string_view rest = endpoint.repo_path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.starts_with('@')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with("repos/")) {
    rest.remove_prefix(6);
  } else {
    return endpoint;
  }
  const std::size_t slash = rest.find('/');
  const std::string_view slug = rest.substr(0, slash);
  const std::string_view sub = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  endpoint.repo_slug = VESK_TRY(vesk_core::path::validate_repo_slug(slug));
  endpoint.repo_path = VESK_TRY(vesk_core::path::validate_repo_path(sub));
  return endpoint;
}

bool is_loopback_url(std::string_view text) {
  const auto url = vesk_core::url::parse(text);
  if (!url || !url->host || url->host->empty()) return false;
  std::string host = *url->host;
  for (char& c : host) c = ascii_lower(c);
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

}  // namespace vesk_client::transport
