#pragma once
// The identity of the machine the client runs on, sent with every server
// request and with invite redemptions: an opaque id (a digest of the
// machine's GUID, never the GUID itself) and a readable label.
//
// The identity is computed once per process and then shared read-only. The
// computation itself is a plain function of its inputs (the GUID text and the
// environment), so tests derive identities without touching process state.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "oslayer/env.hpp"
#include "oslayer/registry.hpp"

namespace vesk_client::machine {

struct MachineIdentity {
  std::string machine_id;     // 64 lower-case hex digits
  std::string machine_label;  // printable ASCII, 1 to 64 characters

  friend bool operator==(const MachineIdentity&, const MachineIdentity&) = default;
};

// Put before the id source text before it is digested; never changes, so a
// machine keeps its id across runs and versions.
inline constexpr std::string_view kMachineIdPrefix = "vesk-machine-id:";
static_assert(kMachineIdPrefix.size() == 16);

// Stands in for a missing or unusable host name.
inline constexpr std::string_view kDefaultMachineLabel = "vesk-workstation";
inline constexpr std::size_t kMaxLabelLength = 64;

inline constexpr std::string_view kDefaultHostnameFile = "/etc/hostname";

// The process-wide identity, computed on the first call (racing first callers
// wait for the one computation) from machine_guid() and machine_hostname().
const MachineIdentity& machine_identity();

// HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid", trimmed; nothing when
// it cannot be read, is not text, does not fit 512 bytes or is blank.
std::optional<std::string> machine_guid();
// The same read below the given HKLM key (tests point the registry at a
// folder of their own).
std::optional<std::string> machine_guid(const oslayer::registry::Key& local_machine);

// COMPUTERNAME, else HOSTNAME, else the host-name file, each only when not
// blank and taken as it is (not trimmed); else "vesk-workstation".
std::string machine_hostname();
std::string machine_hostname(const oslayer::env::VariableMap& environment,
                             const std::filesystem::path& hostname_file = kDefaultHostnameFile);

// Trimmed, reduced to the characters from space to "~", at most 64 of them;
// "vesk-workstation" when nothing is left.
std::string sanitize_machine_label(std::string_view text);

// "windows:" and the host name: the id source when there is no GUID.
std::string machine_id_fallback();
std::string machine_id_fallback(std::string_view hostname);

// The identity for a GUID (or none) and a host name.
MachineIdentity derive_machine_identity(const std::optional<std::string>& guid, std::string_view hostname);

// Computes an identity once and hands out that one value ever after; what
// machine_identity() keeps its value in.
class IdentityCache {
 public:
  explicit IdentityCache(std::function<MachineIdentity()> compute) : compute_(std::move(compute)) {}
  const MachineIdentity& get();

 private:
  std::function<MachineIdentity()> compute_;
  std::once_flag once_;
  MachineIdentity value_;
};

}  // namespace vesk_client::machine
