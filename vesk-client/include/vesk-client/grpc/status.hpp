#pragma once
// RpcStatus: the result of every failed server call, and the rules that turn
// what arrives on the wire (grpc-status trailers, HTTP statuses, stream
// resets, transport failures) into one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-client/net/byte_stream.hpp"

namespace vesk_client::grpc {

using Bytes = std::vector<std::uint8_t>;

// Numbered as the published gRPC status codes.
enum class StatusCode : std::int32_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

const char* status_code_name(StatusCode code);

// Header or trailer fields in arrival order (names lower case, as HTTP/2
// carries them). Pseudo-headers are never kept here.
//
// Every name and value lives in one buffer, each entry behind the two
// lengths, so a call's response fields take one allocation rather than one
// per string and one per entry array. Iterating yields views into it, valid
// until the metadata next changes.
class Metadata {
 public:
  using Entry = std::pair<std::string, std::string>;
  using View = std::pair<std::string_view, std::string_view>;

  class Iterator {
   public:
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(const char* at) : at_(at) {}
    View operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const char* at_ = nullptr;
  };

  void add(std::string_view name, std::string_view value);
  // Drops every entry of the name, then appends the new one.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void append(const Metadata& other);
  // Takes the other's buffer as it is when this one is empty; leaves the
  // other empty.
  void append(Metadata&& other);
  // Room for this many bytes of names and values (and their lengths) before
  // the buffer grows.
  void reserve(std::size_t bytes);
  // The first value of the name, or nothing.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  Iterator begin() const { return Iterator(bytes_.data()); }
  Iterator end() const { return Iterator(bytes_.data() + bytes_.size()); }
  // A copy of every entry as strings of their own.
  std::vector<Entry> entries() const;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

// A value metadata may carry as it is: visible ASCII, space and tab only.
bool is_valid_metadata_value(std::string_view value);

class RpcStatus {
 public:
  RpcStatus() = default;
  RpcStatus(StatusCode code, std::string message, Metadata metadata = {},
            std::optional<Bytes> details = std::nullopt)
      : code_(code), message_(std::move(message)), details_(std::move(details)), metadata_(std::move(metadata)) {}

  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<Bytes>& details() const { return details_; }
  const Metadata& metadata() const { return metadata_; }
  Metadata& metadata() { return metadata_; }

  // "status: NotFound, message: \"...\"": for logs and test output.
  std::string to_string() const;

 private:
  StatusCode code_ = StatusCode::Unknown;
  std::string message_;
  std::optional<Bytes> details_;
  Metadata metadata_;
};

template <class T>
using RpcResult = std::expected<T, RpcStatus>;

// A grpc-status value: 0..16 as is, anything else (out of range, not a
// number) Unknown.
StatusCode parse_status_code(std::string_view value);

// grpc-message is percent-encoded; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

// grpc-status-details-bin: standard base64, padding optional. Nothing when
// the value is not valid base64.
std::optional<Bytes> base64_decode(std::string_view text);

// The status a set of fields carries when it holds "grpc-status" (code,
// decoded message, details); every other field becomes the metadata.
std::optional<RpcStatus> status_from_fields(const Metadata& fields);

// The status for a response that ended without "grpc-status", by the
// published HTTP-to-gRPC mapping.
RpcStatus status_from_http(int http_status, Metadata metadata = {});

// The status for a stream reset with an HTTP/2 error code, by the published
// gRPC over HTTP/2 table.
RpcStatus status_from_reset(std::uint32_t h2_error_code, Metadata metadata = {});

// How the message of a status for a failed transport begins: the call
// never reached the server (or lost it on the way).
inline constexpr std::string_view kTransportErrorLead = "transport error: ";

// The status for a failed transport: connect failures are Unavailable,
// timeouts Cancelled, overload ResourceExhausted, anything else Unknown.
RpcStatus status_from_transport(const net::NetError& error, Metadata metadata = {});

}  // namespace vesk_client::grpc
