// The user's default locale name from the POSIX locale variables.
#include <string>

#include "oslayer/env.hpp"
#include "oslayer/kernel.hpp"

namespace oslayer::kernel {

int GetUserDefaultLocaleName(char16_t* buffer, int units) {
  if (buffer == nullptr || units <= 0) return 0;
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env::variable(name); v && !v->empty()) {
      value = std::move(*v);
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return 0;
  for (const char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return 0;
  }
  if (value.size() + 1 > static_cast<std::size_t>(units)) return 0;
  for (std::size_t i = 0; i < value.size(); ++i) buffer[i] = value[i] == '_' ? u'-' : static_cast<char16_t>(value[i]);
  buffer[value.size()] = 0;
  return static_cast<int>(value.size() + 1);
}

}  // namespace oslayer::kernel
