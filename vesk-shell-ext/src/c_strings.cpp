#include "vesk-shell-ext/c_strings.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "oslayer/utf8.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_shell_ext::c_strings {

std::optional<std::string_view> c_str_arg(const char* s) noexcept {
  if (s == nullptr) return std::nullopt;
  const std::string_view text(s);
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  return text;
}

char* c_string_result(std::string_view text) noexcept {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void free_c_string(char* s) noexcept {
  if (s == nullptr) return;
  s[0] = '\0';
  std::free(s);
}

void copy_to_c_buffer(char* dest, std::size_t size, std::string_view text) noexcept {
  if (dest == nullptr || size == 0) return;
  const std::size_t limit = size - 1;
  std::size_t written = 0;
  auto put = [&](std::string_view valid) {
    const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
    const auto* end = p + valid.size();
    while (p < end) {
      if (*p == 0) {
        ++p;
        continue;
      }
      const std::size_t n = oslayer::utf8::sequence_length(p, end);
      if (written + n > limit) return false;
      std::memcpy(dest + written, p, n);
      written += n;
      p += n;
    }
    return true;
  };
  try {
    if (oslayer::utf8::is_valid(text)) {
      static_cast<void>(put(text));
    } else {
      static_cast<void>(put(vesk_core::codec::utf8::to_lossy(text)));
    }
  } catch (...) {
    // Out of memory for the lossy copy: what was written so far stands.
  }
  dest[written] = '\0';
}

}  // namespace vesk_shell_ext::c_strings
