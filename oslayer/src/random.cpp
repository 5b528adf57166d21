#include "oslayer/random.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

#include "oslayer/invariant.hpp"

namespace oslayer::random {

namespace {

std::array<std::uint8_t, 16> uuid_bytes() {
  std::array<std::uint8_t, 16> b{};
  if (!fill_random(b)) invariant::fail("the system random generator failed");
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

std::string hex(std::span<const std::uint8_t> bytes, bool hyphens) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

IoResult<void> fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out.data(), out.size()) == 0) return {};
  // GnuTLS refuses only when its generator is unusable; ask the kernel directly.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (auto r = fill_random(out); !r) return std::unexpected(r.error());
  return out;
}

std::string uuid_v4() {
  const auto b = uuid_bytes();
  return hex(b, true);
}

std::string uuid_v4_simple() {
  const auto b = uuid_bytes();
  return hex(b, false);
}

}  // namespace oslayer::random
