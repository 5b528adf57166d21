/*
 * Turns the ways a call can end into one RpcStatus, and implements the packed field list such a
 * status carries. Metadata keeps its entries back to back in a single byte string, so lookups,
 * copies and removals walk from the front by the lengths in each entry's head. Response fields go
 * through status_from_fields, which takes out the status, message and details and leaves the rest
 * as metadata; an HTTP status, a stream reset or a transport error has its own mapping to a code.
 */
#include "vesk-client/grpc/status.hpp"

#include "vesk-core/url.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

namespace vesk_client::grpc {

namespace {

// Indexed by the numeric status code, so the order matters: 0 is Ok and 16 is Unauthenticated.
constexpr const char* kCodeNames[] = {
    "Ok",        "Cancelled",         "Unknown",            "InvalidArgument", "DeadlineExceeded",
    "NotFound",  "AlreadyExists",     "PermissionDenied",   "ResourceExhausted",
    "FailedPrecondition", "Aborted",  "OutOfRange",         "Unimplemented",   "Internal",
    "Unavailable", "DataLoss",        "Unauthenticated",
};

// Gives -1 for characters outside the standard alphabet, which includes '=' and the URL-safe '-'
// and '_'.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

const char* status_code_name(StatusCode code) {
  const auto i = static_cast<std::int32_t>(code);
  return (i >= 0 && i <= 16) ? kCodeNames[i] : "Unknown";
}

namespace {

// Each entry: the name's and the value's length, then the name and the value.
using FieldLength = std::uint32_t;
constexpr std::size_t kEntryHead = 2 * sizeof(FieldLength);

// Copied out with memcpy because a head follows text of arbitrary length and may not be aligned
// for a 32-bit load.
FieldLength read_length(const char* at) {
  FieldLength n;
  std::memcpy(&n, at, sizeof n);
  return n;
}

// Distance to the next entry: "grpc-status" with value "0" takes 8 + 11 + 1 = 20 bytes.
std::size_t entry_size(const char* at) { return kEntryHead + read_length(at) + read_length(at + sizeof(FieldLength)); }

}  // namespace

// The views point into the packed bytes, so they last only until the Metadata is changed or
// destroyed.
Metadata::View Metadata::Iterator::operator*() const {
  const FieldLength name = read_length(at_);
  const FieldLength value = read_length(at_ + sizeof(FieldLength));
  const char* text = at_ + kEntryHead;
  return {std::string_view(text, name), std::string_view(text + name, value)};
}

Metadata::Iterator& Metadata::Iterator::operator++() {
  at_ += entry_size(at_);
  return *this;
}

// Lengths are stored in host byte order and in 32 bits; the format is for use in memory, not for
// the wire.
void Metadata::add(std::string_view name, std::string_view value) {
  const FieldLength lengths[] = {static_cast<FieldLength>(name.size()), static_cast<FieldLength>(value.size())};
  bytes_.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  bytes_.append(name);
  bytes_.append(value);
  ++count_;
}

// Entries hold lengths and no offsets, so joining the raw bytes gives a valid list.
void Metadata::append(const Metadata& other) {
  bytes_.append(other.bytes_);
  count_ += other.count_;
}

void Metadata::append(Metadata&& other) {
  // Takes over the other buffer only when nothing is held here and no reserved capacity would be
  // lost; otherwise the bytes are copied. Either way the source ends up empty.
  if (count_ == 0 && other.bytes_.capacity() >= bytes_.capacity()) {
    bytes_.swap(other.bytes_);
    count_ = other.count_;
  } else {
    append(other);
  }
  other.bytes_.clear();
  other.count_ = 0;
}

void Metadata::reserve(std::size_t bytes) { bytes_.reserve(bytes); }

// The first entry with exactly this name wins; case counts.
std::optional<std::string_view> Metadata::get(std::string_view name) const {
  for (const auto [k, v] : *this) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<Metadata::Entry> Metadata::entries() const {
  std::vector<Entry> out;
  out.reserve(count_);
  for (const auto [k, v] : *this) out.emplace_back(k, v);
  return out;
}

// Replaces every entry of that name with one at the end. The arguments must not be views into this
// Metadata, since remove() shifts the bytes before add() reads them.
void Metadata::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void Metadata::remove(std::string_view name) {
  // Kept entries move down over the removed ones, in order, in place.
  std::size_t to = 0;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < bytes_.size();) {
    const std::size_t n = entry_size(bytes_.data() + at);
    if (std::string_view(bytes_.data() + at + kEntryHead, read_length(bytes_.data() + at)) != name) {
      // Source and target may overlap, hence memmove. With entries of 20, 30 and 25 bytes and the
      // second removed, the third moves from offset 50 to 20 and the string shrinks to 45.
      if (to != at) std::memmove(bytes_.data() + to, bytes_.data() + at, n);
      to += n;
      ++kept;
    }
    at += n;
  }
  bytes_.resize(to);
  count_ = kept;
}

// Accepts printable ASCII and tab; an empty value passes.
bool is_valid_metadata_value(std::string_view value) {
  for (const char c : value) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

std::string RpcStatus::to_string() const {
  return fmt::format("status: {}, message: \"{}\"", status_code_name(code_), message_);
}

StatusCode parse_status_code(std::string_view value) {
  int code = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), code);
  // The whole text must be a number from 0 to 16: "7" gives PermissionDenied, while "", "7 " and
  // "17" give Unknown.
  if (ec != std::errc{} || end != value.data() + value.size() || code < 0 || code > 16) {
    return StatusCode::Unknown;
  }
  return static_cast<StatusCode>(code);
}

std::string percent_decode(std::string_view text) { return vesk_core::url::percent_decode(text); }

std::optional<Bytes> base64_decode(std::string_view text) {
  // Padding is optional; when present it must close the value.
  std::size_t len = text.size();
  std::size_t pad = 0;
  while (len > 0 && text[len - 1] == '=' && pad < 2) {
    --len;
    ++pad;
  }
  // Padding must fill the last group of four: "QQ==" passes, "QQ=" does not.
  if (pad > 0 && (len + pad) % 4 != 0) return std::nullopt;
  // One leftover character carries 6 bits, too few for a byte.
  if (len % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(len * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top harmlessly, as only the low ones are read. For "QUI=", 16 and
    // 20 make 1044 with 12 bits held; shifting by 4 gives 65, and the next character completes 66.
    // Bits left at the end are dropped unchecked.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Returns nothing when grpc-status is absent. If fields repeat, the first status counts but the
// last message and details do; details that fail to decode are left unset without failing the
// status.
std::optional<RpcStatus> status_from_fields(const Metadata& fields) {
  const auto status = fields.get("grpc-status");
  if (!status) return std::nullopt;
  std::string message;
  std::optional<Bytes> details;
  Metadata rest;
  for (const auto [k, v] : fields) {
    if (k == "grpc-status") continue;
    if (k == "grpc-message") {
      message = percent_decode(v);
    } else if (k == "grpc-status-details-bin") {
      details = base64_decode(v);
    } else {
      rest.add(k, v);
    }
  }
  return RpcStatus(parse_status_code(*status), std::move(message), std::move(rest), std::move(details));
}

// Statuses not listed, 200 among them, give Unknown.
RpcStatus status_from_http(int http_status, Metadata metadata) {
  StatusCode code = StatusCode::Unknown;
  switch (http_status) {
    case 400: code = StatusCode::Internal; break;
    case 401: code = StatusCode::Unauthenticated; break;
    case 403: code = StatusCode::PermissionDenied; break;
    case 404: code = StatusCode::Unimplemented; break;
    case 429:
    case 502:
    case 503:
    case 504: code = StatusCode::Unavailable; break;
    default: break;
  }
  return RpcStatus(code, fmt::format("grpc-status header missing, mapped from HTTP status code {}", http_status),
                   std::move(metadata));
}

// Reset codes not listed give Internal; the message keeps both the name and the number of the
// code.
RpcStatus status_from_reset(std::uint32_t h2_error_code, Metadata metadata) {
  StatusCode code = StatusCode::Internal;
  switch (h2_error_code) {
    case NGHTTP2_REFUSED_STREAM: code = StatusCode::Unavailable; break;
    case NGHTTP2_CANCEL: code = StatusCode::Cancelled; break;
    case NGHTTP2_ENHANCE_YOUR_CALM: code = StatusCode::ResourceExhausted; break;
    case NGHTTP2_INADEQUATE_SECURITY: code = StatusCode::PermissionDenied; break;
    default: break;
  }
  return RpcStatus(code,
                   fmt::format("h2 protocol error: stream reset by peer: {} ({})",
                               nghttp2_http2_strerror(h2_error_code), h2_error_code),
                   std::move(metadata));
}

RpcStatus status_from_transport(const net::NetError& error, Metadata metadata) {
  StatusCode code = StatusCode::Unknown;
  switch (error.kind) {
    case net::NetErrorKind::ConnectFailed: code = StatusCode::Unavailable; break;
    // A transport timeout is reported as Cancelled, not DeadlineExceeded.
    case net::NetErrorKind::Timeout: code = StatusCode::Cancelled; break;
    case net::NetErrorKind::Overloaded: code = StatusCode::ResourceExhausted; break;
    default: break;
  }
  return RpcStatus(code, fmt::format("{}{}", kTransportErrorLead, error.message), std::move(metadata));
}

}  // namespace vesk_client::grpc
