#pragma once
// The Windows registry, as a small file-backed stand-in with the call shapes
// and status numbers of the Win32 functions the client and the shell
// extension use:
//
//   RegCreateKeyExW   create_key   creates every missing ancestor
//   RegOpenKeyExW     open_key     2 when the key is missing
//   RegSetValueExW    set_value
//   RegQueryValueExW  query_value  raw data; 234 and the needed size when
//                                  the buffer is too small
//   RegGetValueW      get_value    as query_value, plus the RRF_RT_* type
//                                  restriction (1630 on a mismatch) and a
//                                  terminating zero added to text data
//                                  stored without one
//   RegDeleteTreeW    delete_tree  2 when the key is missing
//   RegCloseKey       close_key
//
// Two hives, HKCU and HKLM, one file each in root(). Key paths are split on
// "\"; their parts are compared ignoring ASCII case and keep the case they
// were created with. Parts may hold any other character ("*", braces, dots,
// leading blanks). Value names ignore ASCII case too; "" is the key's default
// value. Data is stored as given: REG_SZ text as UTF-16LE bytes with the
// terminating zero counted (sz_data makes them).
//
// Every change is one read-modify-replace of the hive file under an
// exclusive lock of the sibling ".lock" file, written to a temporary file and
// renamed into place, so several processes (the client, the shell extension)
// share the hives safely; readers take no lock and see the old or the new
// file. A hive file that cannot be parsed reads as 1009 (bad database); the
// next change sets it aside as "{file}.corrupt.{unix seconds}" and starts
// the hive anew.
//
// The HKLM hive in the default root starts with the machine's identity, as on
// Windows: SOFTWARE\Microsoft\Cryptography, value MachineGuid, the systemd
// machine id as a lower-case GUID text (8-4-4-4-12 digits). A redirected
// root starts empty.
//
// Fault hooks: create_key consults fault::Op::RegistryCreateKey and
// set_value fault::Op::RegistrySetValue with "HKCU\{path}" (or "HKLM\...");
// an injected failure returns the error's os_code as the status.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::registry {

// A Win32 status number (LSTATUS).
using Status = std::int32_t;
namespace status {
inline constexpr Status kSuccess = 0;
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kInvalidHandle = 6;
inline constexpr Status kInvalidParameter = 87;
inline constexpr Status kMoreData = 234;
inline constexpr Status kBadDb = 1009;       // the hive file is corrupt
inline constexpr Status kKeyDeleted = 1018;  // the handle's key was deleted
inline constexpr Status kInternalError = 1359;
inline constexpr Status kTimeout = 1460;      // the hive's lock was not granted in time
inline constexpr Status kUnsupportedType = 1630;
}  // namespace status

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;  // stored and returned unexpanded
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;  // 4 bytes, little-endian

// get_value type restrictions: the bit 1 << type of each accepted type.
inline constexpr std::uint32_t kRrfRtRegNone = 0x1;
inline constexpr std::uint32_t kRrfRtRegSz = 0x2;
inline constexpr std::uint32_t kRrfRtRegExpandSz = 0x4;
inline constexpr std::uint32_t kRrfRtRegBinary = 0x8;
inline constexpr std::uint32_t kRrfRtRegDword = 0x10;
inline constexpr std::uint32_t kRrfRtAny = 0xFFFF;

enum class Hive : std::uint8_t { CurrentUser, LocalMachine };

// "HKCU" or "HKLM".
const char* hive_name(Hive hive);

// An open key: a hive and a key path (the case as stored). Handles do not
// hold the hive open; an operation on a handle whose key has been deleted
// since returns 1018.
class Key {
 public:
  Key() = default;  // closed
  // The hive's root key, open from the start (HKEY_CURRENT_USER ...).
  static Key current_user() { return Key(Hive::CurrentUser, {}); }
  static Key local_machine() { return Key(Hive::LocalMachine, {}); }

  bool is_open() const { return open_; }
  Hive hive() const { return hive_; }
  // The parts joined by "\"; "" for the root key.
  const std::string& path() const { return path_; }

 private:
  friend struct KeyAccess;
  Key(Hive hive, std::string path) : hive_(hive), path_(std::move(path)), open_(true) {}
  Hive hive_ = Hive::CurrentUser;
  std::string path_;
  bool open_ = false;
};

// `subkey` is relative to `parent` ("" names the parent itself).
[[nodiscard]] Status create_key(const Key& parent, std::string_view subkey, Key& result);
[[nodiscard]] Status open_key(const Key& parent, std::string_view subkey, Key& result);
[[nodiscard]] Status set_value(const Key& key, std::string_view name, std::uint32_t type,
                               std::span<const std::uint8_t> data);
// `data` may be null to ask for the size; `size` holds the buffer's size on
// the way in and the data's size on the way out.
[[nodiscard]] Status query_value(const Key& key, std::string_view name, std::uint32_t* type,
                                 std::uint8_t* data, std::uint32_t* size);
[[nodiscard]] Status get_value(const Key& key, std::string_view subkey, std::string_view name,
                               std::uint32_t flags, std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* size);
// Deletes the subkey with its values and subkeys; with "" the key's own
// values and subkeys (the key itself stays).
[[nodiscard]] Status delete_tree(const Key& key, std::string_view subkey);
Status close_key(Key& key);

// Text as REG_SZ data: UTF-16LE with the terminating zero (invalid UTF-8
// becomes U+FFFD).
std::vector<std::uint8_t> sz_data(std::string_view text);
// REG_SZ data as text: the UTF-16LE units before the first zero unit (or
// all), unpaired surrogates replaced by U+FFFD, an odd last byte ignored.
std::string sz_text(std::span<const std::uint8_t> data);

// The folder holding the hive files: the one given to set_root (tests), else
// "vesk-registry" in the local application-data folder.
void set_root(std::optional<std::filesystem::path> root);
std::filesystem::path root();
std::filesystem::path hive_path(Hive hive);

// The hive as text for assertions, one line per key in path order ("HKCU",
// "HKCU\Software", ...) followed by its values, two spaces in, in name order:
//   "ThreadingModel" = REG_SZ[20] "Apartment"
//   "Count" = REG_DWORD[4] 0x00000001
//   "Blob" = REG_BINARY[3] 01 02 ff
// The default value's name is "".
IoResult<std::string> dump(Hive hive);

}  // namespace oslayer::registry
