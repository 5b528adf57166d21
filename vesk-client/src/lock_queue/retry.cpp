/*
 * Sorts a failed lock call into transient, server-updating or permanent, and picks the wait before
 * the next attempt; both the attempt loop and the queue drain in runs.cpp branch on this result.
 */
#include "vesk-client/lock_queue/retry.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "oslayer/clock.hpp"
#include "oslayer/text.hpp"

namespace vesk_client::lock_queue {

using vesk_core::error::CoreErrorKind;

std::chrono::steady_clock::time_point RetrySettings::monotonic_now() const {
  return now ? now() : oslayer::clock::monotonic_now();
}

namespace {

// Only A-Z are folded: the phrases are ASCII and other bytes stay as sent.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = oslayer::text::ascii_lower(c);
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

LockFailureKind classify_lock_failure(const vesk_core::error::CoreError& error) {
  if (error.kind() == CoreErrorKind::Io) return LockFailureKind::Transient;
  if (error.kind() != CoreErrorKind::Network) return LockFailureKind::Permanent;
  const std::string_view text = error.message();
  const std::string lower = lowered(text);
  // The updating phrases are tested before the permanent ones, so a message that holds both is
  // retried. A network error that matches neither list ends up transient.
  if (contains(text, "ERR_SERVER_UPDATING") || contains(lower, "x-vesk-server-draining") ||
      contains(lower, "installing a mandatory update"))
    return LockFailureKind::ServerUpdating;
  if (contains(text, "ERR_CLIENT_VERSION_TOO_OLD") || contains(lower, "certificate") ||
      contains(lower, "pin mismatch") || contains(lower, "unknownissuer") ||
      contains(lower, "incompatible vesk protocol"))
    return LockFailureKind::Permanent;
  return LockFailureKind::Transient;
}

std::uint32_t lock_retry_delay_ms(std::uint32_t attempt, const RetrySettings& settings) {
  // Attempts past the end reuse the last delay: with three delays, attempts 2, 3 and 50 all pick
  // index 2. The list must hold at least one delay.
  const std::size_t last = settings.delays_ms.size() - 1;
  return settings.delays_ms[std::min<std::size_t>(attempt, last)];
}

}  // namespace vesk_client::lock_queue
