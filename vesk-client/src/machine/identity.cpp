/*
 * Derives an id and a printable label for this machine. The id is the BLAKE3 hex digest of a
 * prefix followed by the registry's MachineGuid, or by a text built from the host name when no
 * GUID can be read. The label is the host name reduced to printable ASCII. Overloads with
 * parameters read from the sources they are given, and those without use the system's own.
 * machine_identity computes both values once and then returns the same object.
 */
#include "vesk-client/machine/identity.hpp"

#include <array>
#include <cstdint>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::machine {

namespace {

namespace reg = oslayer::registry;

constexpr std::string_view kCryptographyKey = R"(SOFTWARE\Microsoft\Cryptography)";
constexpr std::string_view kMachineGuidValue = "MachineGuid";
// 256 UTF-16 units with the terminating zero, as the system's own readers use.
constexpr std::size_t kGuidBufferBytes = 512;

bool is_blank(std::string_view s) { return oslayer::text::trim_unicode_space(s).empty(); }

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

// The first source that is not blank wins: the two variables in order, then the file, then the
// default label. The value is returned untrimmed, and machine_id_fallback hashes it that way, so
// trimming here would change the id of a machine without a GUID whose file ends in a newline.
std::string hostname_with(const Lookup& variable, const std::filesystem::path& hostname_file) {
  for (const std::string_view name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto value = variable(name); value && !is_blank(*value)) return std::move(*value);
  }
  if (auto file = oslayer::file::File::open(hostname_file, oslayer::file::OpenMode::ReadOnly)) {
    if (auto data = file->read_to_end()) {
      const std::string text(data->begin(), data->end());
      if (oslayer::utf8::is_valid(text) && !is_blank(text)) return text;
    }
  }
  return std::string(kDefaultMachineLabel);
}

}  // namespace

std::optional<std::string> machine_guid(const reg::Key& local_machine) {
  std::array<std::uint8_t, kGuidBufferBytes> buffer{};
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::uint32_t type = 0;
  const reg::Status st = reg::get_value(local_machine, kCryptographyKey, kMachineGuidValue, reg::kRrfRtRegSz,
                                        &type, buffer.data(), &size);
  // A size of one byte or less cannot hold a single unit before the zero.
  if (st != reg::status::kSuccess || size <= 1) return std::nullopt;
  const std::string text = reg::sz_text(std::span(buffer.data(), size));
  const std::string_view trimmed = oslayer::text::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> machine_guid() { return machine_guid(reg::Key::local_machine()); }

std::string machine_hostname(const oslayer::env::VariableMap& environment, const std::filesystem::path& hostname_file) {
  return hostname_with(
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
      },
      hostname_file);
}

std::string machine_hostname() {
  return hostname_with([](std::string_view name) { return oslayer::env::variable(name); },
                       std::filesystem::path(kDefaultHostnameFile));
}

// The length limit counts kept characters, not input bytes. "Büro-PC" becomes "Bro-PC", and a name
// with no printable ASCII at all becomes the default label.
std::string sanitize_machine_label(std::string_view text) {
  const std::string_view trimmed = oslayer::text::trim_unicode_space(text);
  std::string label;
  for (const char c : trimmed) {
    if (label.size() == kMaxLabelLength) break;
    // Bytes of multi-byte characters are all above 0x7F and drop with them.
    if (c >= 0x20 && c <= 0x7E) label.push_back(c);
  }
  if (label.empty()) return std::string(kDefaultMachineLabel);
  return label;
}

std::string machine_id_fallback(std::string_view hostname) {
  std::string out = "windows:";
  out += hostname;
  return out;
}

std::string machine_id_fallback() { return machine_id_fallback(machine_hostname()); }

MachineIdentity derive_machine_identity(const std::optional<std::string>& guid, std::string_view hostname) {
  // The prefix, the GUID and the fallback text all feed the hash, so changing the form of any of
  // them gives existing machines a new id.
  std::string source(kMachineIdPrefix);
  source += guid ? *guid : machine_id_fallback(hostname);
  return MachineIdentity{vesk_core::hash::blake3_digest(std::string_view(source)).to_hex(),
                         sanitize_machine_label(hostname)};
}

const MachineIdentity& IdentityCache::get() {
  // Threads that arrive during the first computation wait for it. If compute_ throws, the flag
  // stays unset and the next call tries again.
  std::call_once(once_, [&] { value_ = compute_(); });
  return value_;
}

const MachineIdentity& machine_identity() {
  // The static cache lasts for the rest of the process, which keeps the returned reference valid;
  // a host name changed meanwhile is not noticed.
  static IdentityCache cache([] { return derive_machine_identity(machine_guid(), machine_hostname()); });
  return cache.get();
}

}  // namespace vesk_client::machine
