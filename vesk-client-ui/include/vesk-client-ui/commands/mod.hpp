#pragma once
// The command layer: every action of the client's screens that may wait
// (a server call, an agent request, a workspace operation) is one command,
// a coroutine on the background runtime that owns copies of its inputs,
// never touches the UI's state, and hands back its value or one error text.
//
//   auto status = co_await commands::cmd_workspace_status(runtime, root, /*with_server=*/false);
//   if (!status) show_error(status.error());  // the text as the user reads it
//
// A failure of the operations below is their CoreError's display text,
// unchanged; nothing is retried here.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "oslayer/io_error.hpp"
#include "vesk-client/grpc/status.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client_ui::commands {

template <class T>
using CommandResult = std::expected<T, std::string>;

// An error with the chain of causes behind it (the shell installer's).
struct ErrorReport {
  std::string message;              // the outermost
  std::vector<std::string> causes;  // the nearest first
};

[[nodiscard]] std::string core_error_message(vesk_core::error::CoreError error);
// A failed server call's text, as the server errors are classified everywhere.
[[nodiscard]] std::string server_error_message(vesk_client::grpc::RpcStatus status);
// Its text, which for an error of the system ends in " (os error N)".
[[nodiscard]] std::string io_error_message(const oslayer::IoError& error);
// The outermost message alone.
[[nodiscard]] std::string error_report_message(ErrorReport report);

// An operation's result as a command's.
template <class T>
[[nodiscard]] CommandResult<T> command_result(vesk_core::CoreResult<T> result) {
  if (!result) return std::unexpected(core_error_message(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A name the user typed, without the white space around it.
[[nodiscard]] std::string trimmed_name(std::string_view text);
// An optional name, trimmed; absent when nothing is left.
[[nodiscard]] std::optional<std::string> optional_name(std::optional<std::string> text);

}  // namespace vesk_client_ui::commands
