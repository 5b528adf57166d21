#include "vesk-client/token_protection.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "oslayer/data_protection.hpp"
#include "oslayer/env.hpp"
#include "oslayer/events.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/transport/log_target.hpp"

namespace vesk_client::token_protection {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

using oslayer::text::hex_value;

bool decode_hex(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool is_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::string protect_token(std::string_view token) {
  if (token.empty() || token.starts_with(kProtectedPrefix)) return std::string(token);
  if (token.size() >= std::numeric_limits<std::uint32_t>::max()) return {};
  auto blob = oslayer::data_protection::protect(
      std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()), kTokenEntropy);
  if (!blob) return {};
  std::string out(kProtectedPrefix);
  out.reserve(out.size() + blob->size() * 2);
  for (std::uint8_t b : *blob) {
    out.push_back(hex_digits[b >> 4]);
    out.push_back(hex_digits[b & 0xF]);
  }
  return out;
}

std::string unprotect_token(std::string_view stored) {
  if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
  std::vector<std::uint8_t> blob;
  if (decode_hex(stored.substr(kProtectedPrefix.size()), blob)) {
    if (auto plain = oslayer::data_protection::unprotect(blob, kTokenEntropy)) {
      std::string token(plain->begin(), plain->end());
      if (oslayer::utf8::is_valid(token)) return token;
    }
  }
  // The token itself is never logged.
  oslayer::events::warn(transport::kTransportTarget, kUnprotectWarning);
  return {};
}

std::filesystem::path client_config_dir() {
  if (auto dir = oslayer::env::variable("VESK_CONFIG_DIR"); dir && !is_blank(*dir)) return *dir;
  return oslayer::env::local_app_data() / "Vesk";
}

}  // namespace vesk_client::token_protection
