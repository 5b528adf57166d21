#include "vesk-welmo-common/widgets/redact.hpp"

#include <array>
#include <optional>

#include "oslayer/text.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "widgets/kit_text.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using oslayer::text::eq_ignore_ascii_case;

constexpr std::string_view kKeyTrim = "\"'(),;";
constexpr std::array<std::string_view, 7> kSecretAssignments = {"bearer=", "password=", "token=",    "secret=",
                                                                "api_key=", "apikey=",  "x-api-key="};
constexpr std::string_view kVeskKeyPrefix = "vesk_";
constexpr std::size_t kVeskKeyHexDigits = 16;

std::string_view key_of(std::string_view word) noexcept {
  const std::size_t first = word.find_first_not_of(kKeyTrim);
  if (first == std::string_view::npos) return {};
  const std::size_t last = word.find_last_not_of(kKeyTrim);
  return word.substr(first, last - first + 1);
}

bool starts_with_folded(std::string_view key, std::string_view lower) noexcept {
  return key.size() >= lower.size() && eq_ignore_ascii_case(key.substr(0, lower.size()), lower);
}

bool contains_folded(std::string_view key, std::string_view lower) noexcept {
  for (std::size_t i = 0; i + lower.size() <= key.size(); ++i)
    if (eq_ignore_ascii_case(key.substr(i, lower.size()), lower)) return true;
  return false;
}

bool is_bearer(std::string_view key) noexcept { return eq_ignore_ascii_case(key, "bearer"); }

// A word already masked, perhaps with a parenthesis or comma added since:
// masking it again would only eat that punctuation.
bool is_masked(std::string_view key) noexcept { return key == kRedacted; }

bool masks_whole_word(std::string_view key) noexcept {
  if (starts_with_folded(key, kVeskKeyPrefix) && key.size() >= kVeskKeyPrefix.size() + kVeskKeyHexDigits) {
    bool hex = true;
    for (std::size_t i = 0; i < kVeskKeyHexDigits && hex; ++i)
      hex = oslayer::text::hex_value(key[kVeskKeyPrefix.size() + i]) >= 0;
    if (hex) return true;
  }
  if (starts_with_folded(key, vesk_core::rpc::kAccessTokenPrefix)) return true;
  for (std::string_view form : kSecretAssignments)
    if (contains_folded(key, form)) return true;
  return false;
}

// In a URL carrying "user:password@", where that part starts and ends.
struct UrlUser {
  std::size_t begin = 0;
  std::size_t end = 0;  // the '@'
};
std::optional<UrlUser> url_user(std::string_view word) noexcept {
  const std::size_t scheme_end = word.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t begin = scheme_end + 3;
  const std::size_t at = word.find('@', begin);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user = word.substr(begin, at - begin);
  if (user.find(':') == std::string_view::npos || user.find('/') != std::string_view::npos) return std::nullopt;
  return UrlUser{begin, at};
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool mask_next = false;
  kit_text::for_each_word(text, [&](std::string_view word) {
    if (!out.empty()) out += ' ';
    const std::string_view key = key_of(word);
    if (mask_next) {
      mask_next = false;
      out += is_masked(key) ? word : kRedacted;
      return;
    }
    if (is_bearer(key)) {
      mask_next = true;
      out += word;
    } else if (masks_whole_word(key)) {
      out += kRedacted;
    } else if (const auto user = url_user(word)) {
      out += word.substr(0, user->begin);
      out += kRedacted;
      out += word.substr(user->end);
    } else {
      out += word;
    }
  });
  return out;
}

bool has_secrets(std::string_view text) {
  bool found = false;
  bool after_bearer = false;
  kit_text::for_each_word(text, [&](std::string_view word) {
    if (found) return;
    const std::string_view key = key_of(word);
    if (after_bearer) {
      found = !is_masked(key);
      after_bearer = false;
      return;
    }
    after_bearer = is_bearer(key);
    found = !after_bearer && (masks_whole_word(key) || url_user(word).has_value());
  });
  return found;
}

}  // namespace vesk_welmo_common::widgets
