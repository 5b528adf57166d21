#pragma once
// CoreError: the one error value of the core, store, workspace and client
// components. Its display text is what a user finally reads, so the texts are
// fixed and live next to the formatter in error.cpp.
//
// Propagation helpers:
//   auto v = VESK_TRY(expr);   // value of a CoreResult<T>, or return its error
//   VESK_TRY(expr_void);       // same for CoreResult<void>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "oslayer/io_error.hpp"
#include "oslayer/result.hpp"

namespace vesk_core::error {

using oslayer::IoError;
using oslayer::IoErrorKind;

enum class CoreErrorKind : std::uint8_t {
  Io = 0,
  Serialization = 1,
  Database = 2,
  NotFound = 3,
  AlreadyExists = 4,
  InvalidPath = 5,
  InvalidArgument = 6,
  AccessDenied = 7,
  AuthenticationFailed = 8,
  Locked = 9,
  RevisionConflict = 10,
  Conflict = 11,
  Evicted = 12,
  HookRejected = 13,
  IntegrityMismatch = 14,
  Network = 15,
  Vfs = 16,
  Unsupported = 17,
  UnsupportedFormatVersion = 18,
  ServerCode = 19,
};

class CoreError {
 public:
  struct Io {
    IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // Every one-text variant (Serialization, Database, NotFound, ...).
  struct Message {
    std::string message;
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct Locked {
    std::string owner;
    std::string workspace;
    std::int64_t since = 0;
    friend bool operator==(const Locked&, const Locked&) = default;
  };
  struct RevisionConflict {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    friend bool operator==(const RevisionConflict&, const RevisionConflict&) = default;
  };
  struct Conflict {
    std::string path;
    std::string reason;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct Evicted {
    std::uint64_t rev = 0;
    std::string rule;
    std::string reason;
    friend bool operator==(const Evicted&, const Evicted&) = default;
  };
  struct HookRejected {
    std::string hook;
    std::int32_t exit_code = 0;
    std::string reason;
    friend bool operator==(const HookRejected&, const HookRejected&) = default;
  };
  struct IntegrityMismatch {
    std::string expected;
    std::string actual;
    friend bool operator==(const IntegrityMismatch&, const IntegrityMismatch&) = default;
  };
  struct UnsupportedFormatVersion {
    std::string what;
    std::uint32_t found = 0;
    std::uint32_t min_supported = 0;
    std::uint32_t max_supported = 0;
    friend bool operator==(const UnsupportedFormatVersion&, const UnsupportedFormatVersion&) = default;
  };
  struct ServerCode {
    std::string code;
    std::string message;
    friend bool operator==(const ServerCode&, const ServerCode&) = default;
  };

  using Payload = std::variant<Io, Message, Locked, RevisionConflict, Conflict, Evicted,
                               HookRejected, IntegrityMismatch, UnsupportedFormatVersion,
                               ServerCode>;

  CoreError(CoreErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  static CoreError from_io(IoError error) { return {CoreErrorKind::Io, Io{std::move(error)}}; }
  static CoreError serialization(std::string m) { return text(CoreErrorKind::Serialization, std::move(m)); }
  static CoreError database(std::string m) { return text(CoreErrorKind::Database, std::move(m)); }
  static CoreError not_found(std::string m) { return text(CoreErrorKind::NotFound, std::move(m)); }
  static CoreError already_exists(std::string m) { return text(CoreErrorKind::AlreadyExists, std::move(m)); }
  static CoreError invalid_path(std::string m) { return text(CoreErrorKind::InvalidPath, std::move(m)); }
  static CoreError invalid_argument(std::string m) { return text(CoreErrorKind::InvalidArgument, std::move(m)); }
  static CoreError access_denied(std::string m) { return text(CoreErrorKind::AccessDenied, std::move(m)); }
  static CoreError authentication_failed(std::string m) { return text(CoreErrorKind::AuthenticationFailed, std::move(m)); }
  static CoreError network(std::string m) { return text(CoreErrorKind::Network, std::move(m)); }
  static CoreError vfs(std::string m) { return text(CoreErrorKind::Vfs, std::move(m)); }
  static CoreError unsupported(std::string m) { return text(CoreErrorKind::Unsupported, std::move(m)); }
  static CoreError locked(std::string owner, std::string workspace, std::int64_t since) {
    return {CoreErrorKind::Locked, Locked{std::move(owner), std::move(workspace), since}};
  }
  static CoreError revision_conflict(std::uint64_t expected, std::uint64_t actual) {
    return {CoreErrorKind::RevisionConflict, RevisionConflict{expected, actual}};
  }
  static CoreError conflict(std::string path, std::string reason) {
    return {CoreErrorKind::Conflict, Conflict{std::move(path), std::move(reason)}};
  }
  static CoreError evicted(std::uint64_t rev, std::string rule, std::string reason) {
    return {CoreErrorKind::Evicted, Evicted{rev, std::move(rule), std::move(reason)}};
  }
  static CoreError hook_rejected(std::string hook, std::int32_t exit_code, std::string reason) {
    return {CoreErrorKind::HookRejected, HookRejected{std::move(hook), exit_code, std::move(reason)}};
  }
  static CoreError integrity_mismatch(std::string expected, std::string actual) {
    return {CoreErrorKind::IntegrityMismatch, IntegrityMismatch{std::move(expected), std::move(actual)}};
  }
  static CoreError unsupported_format_version(std::string what, std::uint32_t found,
                                              std::uint32_t min_supported,
                                              std::uint32_t max_supported) {
    return {CoreErrorKind::UnsupportedFormatVersion,
            UnsupportedFormatVersion{std::move(what), found, min_supported, max_supported}};
  }
  static CoreError server_code(std::string code, std::string message) {
    return {CoreErrorKind::ServerCode, ServerCode{std::move(code), std::move(message)}};
  }

  CoreErrorKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  template <class T> const T* get() const { return std::get_if<T>(&payload_); }

  // The I/O error of an `Io` error, else nullptr.
  const IoError* io() const { const Io* p = get<Io>(); return p ? &p->error : nullptr; }
  // The text of a one-text variant (and of ServerCode), else empty.
  std::string_view message() const;

  // The display text.
  std::string to_string() const;
  bool is_retryable() const {
    return kind_ == CoreErrorKind::RevisionConflict || kind_ == CoreErrorKind::Network;
  }

  // Same kind and same payload; two errors that only read alike are not equal.
  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  static CoreError text(CoreErrorKind k, std::string m) { return {k, Message{std::move(m)}}; }

  CoreErrorKind kind_;
  Payload payload_;
};

// "{op} '{path}': {err}", keeping the given error's kind.
CoreError io_error_with_context(std::string_view op, std::string_view path, IoError error);

const char* core_error_kind_name(CoreErrorKind kind);

}  // namespace vesk_core::error

namespace vesk_core {

template <class T>
using CoreResult = oslayer::Result<T, error::CoreError>;

inline std::unexpected<error::CoreError> fail(error::CoreError e) { return std::unexpected(std::move(e)); }
}  // namespace vesk_core

template <>
struct fmt::formatter<vesk_core::error::CoreError> : fmt::formatter<std::string_view> {
  auto format(const vesk_core::error::CoreError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};

// Statement expressions: supported by g++ and clang, the two compilers we build with.
#define VESK_TRY(...)                                                   \
  ({                                                                    \
    auto&& vesk_try_result_ = (__VA_ARGS__);                            \
    if (!vesk_try_result_) [[unlikely]]                                 \
      return ::std::unexpected(::std::move(vesk_try_result_).error());  \
    ::std::move(vesk_try_result_).value();                              \
  })

// Converts an oslayer::IoResult failure into CoreError::from_io on the way out.
#define VESK_TRY_IO(...)                                                                    \
  ({                                                                                        \
    auto&& vesk_try_result_ = (__VA_ARGS__);                                                \
    if (!vesk_try_result_) [[unlikely]]                                                     \
      return ::std::unexpected(                                                             \
          ::vesk_core::error::CoreError::from_io(::std::move(vesk_try_result_).error()));          \
    ::std::move(vesk_try_result_).value();                                                  \
  })
