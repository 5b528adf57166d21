/*
 * Gives the UI commands one error form, plain text, and one way to read typed names. Server
 * statuses are first classified into core errors, so RPC and local failures end in the same
 * formatter.
 */
#include "vesk-client-ui/commands/mod.hpp"

#include "oslayer/text.hpp"
#include "vesk-client/transport/server_error.hpp"

namespace vesk_client_ui::commands {

std::string core_error_message(vesk_core::error::CoreError error) { return error.to_string(); }

std::string server_error_message(vesk_client::grpc::RpcStatus status) {
  return core_error_message(vesk_client::transport::classify_server_error(std::move(status)));
}

std::string io_error_message(const oslayer::IoError& error) { return error.text; }

std::string error_report_message(ErrorReport report) { return std::move(report.message); }

std::string trimmed_name(std::string_view text) { return std::string(oslayer::text::trim_unicode_space(text)); }

// Blank text counts as not given: "  main " yields "main", "   " yields none.
std::optional<std::string> optional_name(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string name = trimmed_name(*text);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace vesk_client_ui::commands
