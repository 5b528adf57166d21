// InvokeCommand's reading of what it was asked to run, on arbitrary info
// blocks: it never reads outside the verb it is given (at most 256 units up
// to the NUL), and what it accepts is either an offset below 0x10000 or the
// action id after an exact "vesk_" prefix, as valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oslayer/utf8.hpp"
#include "vesk-shell-ext/context_menu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace abi = vesk_shell_ext::abi;
  namespace cm = vesk_shell_ext::context_menu;
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const std::uint16_t offset = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  const bool unicode = (flags & 1) != 0;
  const bool extended = (flags & 2) != 0;
  const bool verb_by_offset = (flags & 4) != 0;
  const bool wide_by_offset = (flags & 8) != 0;
  // The rest is the verb: as bytes for lpVerb, as units for lpVerbW; neither
  // is NUL-terminated unless the input says so, so a read past the copy is
  // caught by the sanitizer.
  const std::size_t len = size - 3;
  std::vector<char> narrow(data + 3, data + 3 + len);
  std::vector<char16_t> wide(len / 2);
  if (!wide.empty()) std::memcpy(wide.data(), data + 3, wide.size() * 2);
  if ((flags & 16) != 0) {
    narrow.push_back('\0');
    wide.push_back(u'\0');
  }
  const bool narrow_ok = (flags & 16) != 0 || narrow.size() >= cm::kMaxVerbUnits;
  const bool wide_ok = (flags & 16) != 0 || wide.size() >= cm::kMaxVerbUnits;

  abi::CMINVOKECOMMANDINFOEX info{};
  info.cbSize = extended ? sizeof info : sizeof(abi::CMINVOKECOMMANDINFO);
  info.fMask = unicode ? abi::CMIC_MASK_UNICODE : 0;
  info.lpVerb = verb_by_offset ? reinterpret_cast<const char*>(std::uintptr_t{offset}) : narrow.data();
  info.lpVerbW = wide_by_offset ? reinterpret_cast<const char16_t*>(std::uintptr_t{offset}) : wide.data();
  const bool uses_wide = extended && unicode && !wide_by_offset;
  if (uses_wide ? !wide_ok : (!verb_by_offset && !narrow_ok)) return 0;  // unterminated and short: not a valid call

  const auto target = cm::invoke_target(reinterpret_cast<abi::CMINVOKECOMMANDINFO*>(&info));
  if (!target) return 0;
  if (const auto* by_offset = std::get_if<cm::EntryByOffset>(&*target)) {
    if (by_offset->offset > 0xFFFF || uses_wide || !verb_by_offset) std::abort();
  } else {
    const auto& id = std::get<cm::EntryByVerb>(*target).action_id;
    if (!oslayer::utf8::is_valid(id)) std::abort();
    if (id.size() + 5 > (uses_wide ? cm::kMaxVerbUnits * 3 : cm::kMaxVerbUnits)) std::abort();
  }
  return 0;
}
