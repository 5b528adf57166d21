#include "vesk-client/transport/server_error.hpp"

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/utf8.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_client::transport {
namespace {

using grpc::StatusCode;
using vesk_core::error::CoreError;

constexpr std::string_view kServerUpdating = "ERR_SERVER_UPDATING";
constexpr std::string_view kClientTooOld = "ERR_CLIENT_VERSION_TOO_OLD";
constexpr std::string_view kLockHeldElsewhere = "ERR_LOCK_HELD_BY_OTHER_WORKSPACE";
constexpr std::string_view kMachineIdRequired = "ERR_MACHINE_ID_REQUIRED";
constexpr std::string_view kUpdatingText = "{}: Vesk Server is installing a mandatory update and will reconnect shortly.";

constexpr std::string_view kDrainingKey = "x-vesk-server-draining";
constexpr std::string_view kErrKindKey = "x-vesk-err-kind";

// The Network text of the codes without a variant of their own: "code: '{}'"
// and, for a non-empty message, ", message: {}" with quote_status_message.
// The transport error that a framework would append as ", source: {}" is
// already in the message here (grpc::status_from_transport writes it there),
// so no source part is ever added.
constexpr std::string_view kStatusText = "code: '{}'";
constexpr std::string_view kStatusMessage = ", message: {}";

// The descriptions of the gRPC framework, by code number.
constexpr std::array<std::string_view, 17> kDescriptions = {
    "The operation completed successfully",
    "The operation was cancelled",
    "Unknown error",
    "Client specified an invalid argument",
    "Deadline expired before operation could complete",
    "Some requested entity was not found",
    "Some entity that we attempted to create already exists",
    "The caller does not have permission to execute the specified operation",
    "Some resource has been exhausted",
    "The system is not in a state required for the operation's execution",
    "The operation was aborted",
    "Operation was attempted past the valid range",
    "Operation is not implemented or not supported",
    "Internal error",
    "The service is currently unavailable",
    "Unrecoverable data loss or corruption",
    "The request does not have valid authentication credentials",
};

bool contains(std::string_view text, std::string_view code) { return text.find(code) != std::string_view::npos; }

// Strict decimal: an optional "+" ("-" too for signed types), then digits
// only, and the value must fit.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars reads the sign itself; the digits were checked above.
  std::string text = negative ? "-" + std::string(s) : std::string(s);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <std::integral T>
T number_or(const grpc::RpcStatus& status, std::string_view key, T fallback) {
  const auto text = metadata_string(status, key);
  if (!text) return fallback;
  return parse_decimal<T>(*text).value_or(fallback);
}

std::string text_or(const grpc::RpcStatus& status, std::string_view key, std::string_view fallback) {
  auto text = metadata_string(status, key);
  return text ? std::move(*text) : std::string(fallback);
}

std::optional<CoreError> structured_error(const grpc::RpcStatus& status) {
  const auto kind = metadata_string(status, kErrKindKey);
  if (!kind) return std::nullopt;
  const std::string& message = status.message();
  if (*kind == "locked") {
    return CoreError::locked(text_or(status, "x-vesk-lock-owner", "unknown"),
                             text_or(status, "x-vesk-lock-workspace", "remote"),
                             number_or<std::int64_t>(status, "x-vesk-lock-since", 0));
  }
  if (*kind == "evicted") {
    return CoreError::evicted(number_or<std::uint64_t>(status, "x-vesk-rev", 0), text_or(status, "x-vesk-rule", ""),
                              text_or(status, "x-vesk-reason", message));
  }
  if (*kind == "conflict") {
    return CoreError::conflict(text_or(status, "x-vesk-path", ""), text_or(status, "x-vesk-reason", message));
  }
  if (*kind == "hook_rejected") {
    return CoreError::hook_rejected(text_or(status, "x-vesk-hook", ""),
                                    number_or<std::int32_t>(status, "x-vesk-hook-code", 1),
                                    text_or(status, "x-vesk-reason", message));
  }
  if (*kind == "revision_conflict") {
    return CoreError::revision_conflict(number_or<std::uint64_t>(status, "x-vesk-expected-rev", 0),
                                        number_or<std::uint64_t>(status, "x-vesk-actual-rev", 0));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> metadata_string(const grpc::RpcStatus& status, std::string_view key) {
  const auto value = status.metadata().get(key);
  if (!value) return std::nullopt;
  if (!grpc::is_valid_metadata_value(*value)) return std::nullopt;
  return std::string(*value);
}

std::string_view status_code_description(StatusCode code) {
  const auto i = static_cast<std::int32_t>(code);
  return i >= 0 && i < static_cast<std::int32_t>(kDescriptions.size()) ? kDescriptions[static_cast<std::size_t>(i)]
                                                                         : kDescriptions[2];
}

std::string quote_status_message(std::string_view message) {
  const std::string text =
      oslayer::utf8::is_valid(message) ? std::string(message) : vesk_core::codec::utf8::to_lossy(message);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += fmt::format("\\u{{{:x}}}", cp);
        else out.append(text, start, pos - start);
    }
  }
  out += '"';
  return out;
}

CoreError classify_server_error(grpc::RpcStatus status) {
  const std::string& message = status.message();
  if (status.metadata().contains(kDrainingKey) || contains(message, kServerUpdating)) {
    if (contains(message, kServerUpdating)) return CoreError::network(message);
    return CoreError::network(fmt::format(kUpdatingText, kServerUpdating));
  }
  if (contains(message, kClientTooOld)) return CoreError::network(message);
  if (contains(message, kLockHeldElsewhere)) return CoreError::server_code(std::string(kLockHeldElsewhere), message);
  if (contains(message, kMachineIdRequired)) return CoreError::server_code(std::string(kMachineIdRequired), message);
  if (auto structured = structured_error(status)) return std::move(*structured);

  switch (status.code()) {
    case StatusCode::InvalidArgument: return CoreError::invalid_argument(message);
    case StatusCode::NotFound: return CoreError::not_found(message);
    case StatusCode::AlreadyExists: return CoreError::already_exists(message);
    case StatusCode::PermissionDenied: return CoreError::access_denied(message);
    case StatusCode::FailedPrecondition:
    case StatusCode::Aborted: return CoreError::conflict("", message);
    case StatusCode::DataLoss: return CoreError::integrity_mismatch("valid", message);
    case StatusCode::Unauthenticated: return CoreError::authentication_failed(message);
    default: break;
  }
  std::string text = fmt::format(kStatusText, status_code_description(status.code()));
  if (!message.empty()) text += fmt::format(kStatusMessage, quote_status_message(message));
  return CoreError::network(std::move(text));
}

std::string error_chain_messages(const net::NetError& error) { return net::error_chain_text(error); }

}  // namespace vesk_client::transport
