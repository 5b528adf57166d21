#include "vesk-client/updater/check.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/updater/feed.hpp"
#include "vesk-client/updater/state.hpp"
#include "vesk-core/version.hpp"

namespace vesk_client::updater {

namespace {

using records::ReleaseFeed;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;

std::mutex g_endpoints_mutex;
std::optional<FeedEndpoints> g_endpoints;

std::optional<std::string> trimmed_lower(std::string_view s) {
  std::string out(oslayer::text::trim_unicode_space(s));
  if (out.empty()) return std::nullopt;
  for (char& c : out) c = oslayer::text::ascii_lower(c);
  return out;
}

std::int64_t now_unix_seconds() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::string_view strip_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

}  // namespace

FeedEndpoints update_feed_endpoints() {
  std::lock_guard lock(g_endpoints_mutex);
  if (g_endpoints) return *g_endpoints;
  return FeedEndpoints{fmt::format("https://{}{}", kFeedHost, kPrimaryFeedPath),
                       fmt::format("https://{}{}", kProductWebHost, kFallbackFeedPath)};
}

void set_update_feed_endpoints(std::optional<FeedEndpoints> endpoints) {
  std::lock_guard lock(g_endpoints_mutex);
  g_endpoints = std::move(endpoints);
}

runtime::Task<CoreResult<ReleaseFeed>> fetch_update_feed(const UpdateHttpClient& client, std::string address) {
  auto parsed = require_https_update_url(address);
  if (!parsed) co_return std::unexpected(std::move(parsed).error());
  auto response = co_await client.get(*parsed);
  if (!response) co_return vesk_core::fail(CoreError::network(fmt::format("Update check failed: {}", response.error())));
  if (response->status() < 200 || response->status() > 299) {
    co_return vesk_core::fail(CoreError::network(fmt::format("Update feed returned HTTP {}", response->status())));
  }
  if (auto length = response->content_length(); length && *length > kMaxFeedBytes) {
    co_return vesk_core::fail(CoreError::network(
        fmt::format("Failed reading update feed body: the body of {} bytes exceeds {} bytes", *length, kMaxFeedBytes)));
  }
  std::vector<std::uint8_t> body;
  if (auto length = response->content_length()) body.reserve(static_cast<std::size_t>(*length));
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) {
      co_return vesk_core::fail(CoreError::network(fmt::format("Failed reading update feed body: {}", chunk.error())));
    }
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > kMaxFeedBytes) {
      co_return vesk_core::fail(CoreError::network(
          fmt::format("Failed reading update feed body: the body exceeds {} bytes", kMaxFeedBytes)));
    }
    body.insert(body.end(), (*chunk)->begin(), (*chunk)->end());
  }
  co_return parse_release_feed(body);
}

runtime::Task<CoreResult<UpdateCheckResult>> check_for_update() {
  auto client = update_http_client(kCheckTimeout);
  if (!client) co_return std::unexpected(std::move(client).error());

  std::optional<std::string> override_url;
  if (auto value = oslayer::env::unicode_variable(kFeedOverrideVariable);
      value && !oslayer::text::trim_unicode_space(*value).empty()) {
    override_url = std::move(*value);
  }

  std::string feed_url;
  CoreResult<ReleaseFeed> feed = vesk_core::fail(CoreError::network("no feed fetched"));
  if (override_url) {
    feed_url = *override_url;
    feed = co_await fetch_update_feed(*client, feed_url);
    if (!feed) co_return std::unexpected(std::move(feed).error());
  } else {
    const FeedEndpoints endpoints = update_feed_endpoints();
    feed_url = endpoints.primary;
    feed = co_await fetch_update_feed(*client, feed_url);
    if (!feed) {
      const std::string first = feed.error().to_string();
      feed_url = endpoints.fallback;
      feed = co_await fetch_update_feed(*client, feed_url);
      if (!feed) {
        co_return vesk_core::fail(
            CoreError::network(fmt::format("{}; fallback failed: {}", first, feed.error().to_string())));
      }
    }
  }

  UpdateCheckResult result;
  result.checked_at = now_unix_seconds();
  result.current_version = std::string(kClientVersion);

  records::UpdaterState state = load_updater_state();
  state.last_checked_utc = result.checked_at;
  state.cached_latest_version = feed->version;
  if (state.last_failed_install_version &&
      vesk_core::version::is_newer_version(*state.last_failed_install_version, feed->version)) {
    state.last_failed_install_version.reset();
  }
  (void)save_updater_state(state);  // best effort: the check stands without it

  result.update_available = vesk_core::version::is_newer_version(kClientVersion, feed->version);
  result.skipped =
      result.update_available && state.skipped_version && strip_v(*state.skipped_version) == strip_v(feed->version);
  result.mandatory = feed->mandatory;
  if (auto it = feed->platforms.find(std::string(kWindowsPlatformKey)); it != feed->platforms.end()) {
    result.installer_url = it->second.url;
    result.installer_sha256 = trimmed_lower(it->second.sha256);
    if (it->second.signature_ed25519) result.installer_signature = trimmed_lower(*it->second.signature_ed25519);
    result.installer_size = it->second.size_bytes;
  }
  result.feed = std::move(*feed);
  result.feed_url = std::move(feed_url);
  co_return result;
}

}  // namespace vesk_client::updater
