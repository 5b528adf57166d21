#pragma once
// The self-updater's HTTP: the address policy every feed and installer
// address passes, and the client that fetches them (libcurl on GnuTLS).
//
// An update is only ever taken over HTTPS, or over plain HTTP from this
// machine named as "localhost", "127.0.0.1" or "[::1]". libcurl never follows
// a redirect by itself: every Location is resolved against the address that
// answered, put through the same policy, and a chain is limited to ten
// requested addresses, so a redirect cannot lead to plain HTTP elsewhere.
//
// Each request runs on a thread of its own that hands the response to the
// awaiting task in chunks of at most 64 KiB, at most eight of them queued, so
// a slow body never holds a runtime worker and memory stays bounded.
//
//   auto client = VESK_TRY(update_http_client(std::chrono::seconds(15)));
//   auto response = co_await client.get(url);      // head: status and length
//   while (auto chunk = co_await response->next_chunk()) { ... }

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/url.hpp"
#include "vesk-oplog/schema.hpp"

namespace vesk_client::updater {

// The running client's version; the user agent carries it.
inline constexpr std::string_view kClientVersion = vesk_oplog::schema::kBuildVersion;
inline constexpr std::string_view kUserAgent = "Vesk/1.0.0";
static_assert(kUserAgent.substr(5) == kClientVersion);

// Addresses requested in one chain, the first one included.
inline constexpr std::size_t kRedirectLimit = 10;

inline constexpr std::string_view kTooManyRedirects = "Too many HTTP redirects while fetching update";
inline constexpr std::string_view kBlockedRedirect = "Blocked redirect to insecure non-HTTPS update URL";

// Exactly "localhost", "127.0.0.1" or "[::1]" as the parser normalises the host.
bool is_update_loopback_host(const vesk_core::url::Url& url);

// Trimmed and parsed. InvalidArgument "Invalid update URL '{}': {}" (the text
// as passed in) or "Unsupported update URL scheme '{}'"; AccessDenied
// "Refusing insecure non-HTTPS update URL: {}" for plain http elsewhere.
[[nodiscard]] vesk_core::CoreResult<vesk_core::url::Url> require_https_update_url(std::string_view text);

// The redirect decision: none to follow the redirect to `target`, else the
// text the request stops with. `requested` counts the chain's addresses so far.
std::optional<std::string_view> decide_update_redirect(const vesk_core::url::Url& target, std::size_t requested);

// A PEM file of extra trust anchors for the update client, replacing the
// system's (empty, the default: the system's). Tests point it at their CA.
void set_update_trust_roots_file(std::filesystem::path path);
std::filesystem::path update_trust_roots_file();

// A response whose head has arrived; its body is read chunk by chunk.
class UpdateHttpResponse {
 public:
  struct Transfer;
  explicit UpdateHttpResponse(std::shared_ptr<Transfer> transfer);
  ~UpdateHttpResponse();
  UpdateHttpResponse(UpdateHttpResponse&&) noexcept;
  UpdateHttpResponse& operator=(UpdateHttpResponse&&) noexcept;

  int status() const;
  // The Content-Length, none when the response has none.
  std::optional<std::uint64_t> content_length() const;
  // The address that answered (the last one of the chain).
  const std::string& url() const;

  // The next piece of the body, an empty result at its end, or the
  // transfer's error text. The span is valid until the next call.
  [[nodiscard]] runtime::Task<std::expected<std::optional<std::span<const std::uint8_t>>, std::string>> next_chunk();

 private:
  std::shared_ptr<Transfer> transfer_;
};

class UpdateHttpClient {
 public:
  explicit UpdateHttpClient(std::chrono::seconds timeout) : timeout_(timeout) {}
  std::chrono::seconds timeout() const { return timeout_; }

  // One GET with the redirects decided as above. The error is the text of the
  // transport failure, the time-out or the refused redirect.
  [[nodiscard]] runtime::Task<std::expected<UpdateHttpResponse, std::string>> get(const vesk_core::url::Url& url) const;

 private:
  std::chrono::seconds timeout_;
};

// Network "HTTP client init failed: {}" when libcurl cannot be set up.
[[nodiscard]] vesk_core::CoreResult<UpdateHttpClient> update_http_client(std::chrono::seconds timeout);

}  // namespace vesk_client::updater
