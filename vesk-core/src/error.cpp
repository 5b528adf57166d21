#include "vesk-core/error.hpp"

namespace vesk_core::error {

namespace {

const char* message_template(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::Serialization: return "Serialization error: {}";
    case CoreErrorKind::Database: return "Database error: {}";
    case CoreErrorKind::NotFound: return "Not found: {}";
    case CoreErrorKind::AlreadyExists: return "Already exists: {}";
    case CoreErrorKind::InvalidPath: return "Invalid path: {}";
    case CoreErrorKind::InvalidArgument: return "Invalid argument: {}";
    case CoreErrorKind::AccessDenied: return "Access denied (PBAC): {}";
    case CoreErrorKind::AuthenticationFailed: return "Authentication failed: {}";
    case CoreErrorKind::Network: return "Network / RPC error: {}";
    case CoreErrorKind::Vfs: return "VFS error: {}";
    case CoreErrorKind::Unsupported: return "Unsupported operation on this platform: {}";
    default: return "{}";
  }
}

template <class... Ts>
struct Overloaded : Ts... { using Ts::operator()...; };

}  // namespace

std::string_view CoreError::message() const {
  if (const auto* m = get<Message>()) return m->message;
  if (const auto* s = get<ServerCode>()) return s->message;
  return {};
}

std::string CoreError::to_string() const {
  const CoreErrorKind kind = kind_;
  return std::visit(
      Overloaded{
          [](const Io& e) { return fmt::format("I/O error: {}", e.error.text); },
          [kind](const Message& e) { return fmt::format(fmt::runtime(message_template(kind)), e.message); },
          [](const Locked& e) {
            return fmt::format("Path is locked by {} in workspace '{}' (since {})", e.owner,
                               e.workspace, e.since);
          },
          [](const RevisionConflict& e) {
            return fmt::format("Revision conflict: expected base r{}, current HEAD is r{}",
                               e.expected, e.actual);
          },
          [](const Conflict& e) {
            return fmt::format("Merge/tree conflict at {}: {}", e.path, e.reason);
          },
          [](const Evicted& e) {
            return fmt::format("Binary content of r{} evicted under retention rule '{}': {}",
                               e.rev, e.rule, e.reason);
          },
          [](const HookRejected& e) {
            return fmt::format("Hook '{}' rejected transaction (exit {}): {}", e.hook,
                               e.exit_code, e.reason);
          },
          [](const IntegrityMismatch& e) {
            return fmt::format("Integrity mismatch: expected {}, got {}", e.expected, e.actual);
          },
          [](const UnsupportedFormatVersion& e) {
            return fmt::format(
                "Unsupported {} format version {} (this Vesk binary supports versions {}..={}; "
                "upgrade Vesk to open this data safely)",
                e.what, e.found, e.min_supported, e.max_supported);
          },
          [](const ServerCode& e) { return fmt::format("[{}] {}", e.code, e.message); },
      },
      payload_);
}

CoreError io_error_with_context(std::string_view op, std::string_view path, oslayer::IoError error) {
  oslayer::IoError wrapped{error.kind, fmt::format("{} '{}': {}", op, path, error.text), error.os_code};
  return CoreError::from_io(std::move(wrapped));
}

const char* core_error_kind_name(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::Io: return "Io";
    case CoreErrorKind::Serialization: return "Serialization";
    case CoreErrorKind::Database: return "Database";
    case CoreErrorKind::NotFound: return "NotFound";
    case CoreErrorKind::AlreadyExists: return "AlreadyExists";
    case CoreErrorKind::InvalidPath: return "InvalidPath";
    case CoreErrorKind::InvalidArgument: return "InvalidArgument";
    case CoreErrorKind::AccessDenied: return "AccessDenied";
    case CoreErrorKind::AuthenticationFailed: return "AuthenticationFailed";
    case CoreErrorKind::Locked: return "Locked";
    case CoreErrorKind::RevisionConflict: return "RevisionConflict";
    case CoreErrorKind::Conflict: return "Conflict";
    case CoreErrorKind::Evicted: return "Evicted";
    case CoreErrorKind::HookRejected: return "HookRejected";
    case CoreErrorKind::IntegrityMismatch: return "IntegrityMismatch";
    case CoreErrorKind::Network: return "Network";
    case CoreErrorKind::Vfs: return "Vfs";
    case CoreErrorKind::Unsupported: return "Unsupported";
    case CoreErrorKind::UnsupportedFormatVersion: return "UnsupportedFormatVersion";
    case CoreErrorKind::ServerCode: return "ServerCode";
  }
  return "Unknown";
}

}  // namespace vesk_core::error
