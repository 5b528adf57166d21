#pragma once
// Failed server calls as CoreErrors, so the server's failures read the same
// at every call site, and local connection failures as one text.
//
// The server reports structured failures two ways: fixed codes inside the
// status message ("ERR_SERVER_UPDATING", ...) and an error kind in the
// response metadata ("x-vesk-err-kind" with the detail entries it names).
// classify_server_error applies, first match deciding:
//   1. "x-vesk-server-draining" present, or "ERR_SERVER_UPDATING" in the
//      message: Network (the message when it holds the code, else the fixed
//      updating text);
//   2. "ERR_CLIENT_VERSION_TOO_OLD" in the message: Network with the message;
//   3. "ERR_LOCK_HELD_BY_OTHER_WORKSPACE", then "ERR_MACHINE_ID_REQUIRED":
//      ServerCode with that code and the message;
//   4. kind "locked", "evicted", "conflict", "hook_rejected" or
//      "revision_conflict" (exact case): that variant, from its details;
//   5. the status code (InvalidArgument, NotFound, ... and Network for the
//      rest, as "code: '{description}', message: \"...\"").

#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/grpc/status.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::transport {

[[nodiscard]] vesk_core::error::CoreError classify_server_error(grpc::RpcStatus status);

// The metadata value of `key` when present and made only of visible ASCII,
// space and tab; anything else counts as absent.
std::optional<std::string> metadata_string(const grpc::RpcStatus& status, std::string_view key);

// The gRPC framework's standard description of a code ("The service is
// currently unavailable"), not its name.
std::string_view status_code_description(grpc::StatusCode code);

// A status message in the quoted form of the Network text: in double quotes,
// with \" \\ \n \r \t \0 and \u{hex} for the other control characters (C0,
// DEL, C1); bytes that are not UTF-8 become U+FFFD.
std::string quote_status_message(std::string_view message);

// The error's own text, then each cause's that is neither empty nor already
// in the list, joined with ": ".
std::string error_chain_messages(const net::NetError& error);

}  // namespace vesk_client::transport
