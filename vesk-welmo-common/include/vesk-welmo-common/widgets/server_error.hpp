#pragma once
// What the user is told about a failed operation: a short title, one
// sentence of explanation in the user's language, the error text itself as
// technical details (secrets masked) and the one recovery the error card
// offers. A pure function of the error text and the language flag.
//
// The error text is trimmed and passed through redact_secrets, which gives
// the details; the ASCII lower-case details are then matched against an
// ordered table of 27 rows of patterns (substrings), and the first row that
// matches gives title, message and recovery. The last row matches anything.
// Since matching runs on the masked text, a pattern inside a secret never
// matches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_welmo_common::widgets {

enum class RecoveryAction : std::uint8_t {
  None = 0,
  Retry = 1,
  SignIn = 2,
  TrustSelfSignedTls = 3,
  UpdateWorkspace = 4,
  ResolveConflicts = 5,
  OpenIntegrity = 6,
  OpenPreferences = 7,
  OpenVfsShell = 8,
  ChooseFolder = 9,
};

struct ErrorSummary {
  std::string title;
  std::string message;
  std::string details;  // empty: no technical details
  RecoveryAction recovery = RecoveryAction::None;

  friend bool operator==(const ErrorSummary&, const ErrorSummary&) = default;
};

// language: 0 English, anything else Brazilian Portuguese.
[[nodiscard]] ErrorSummary describe_server_error(std::string_view error_text, std::uint8_t language);

// Which of the table's rows (1..27) the text matches.
[[nodiscard]] int server_error_row(std::string_view error_text);
// The rows whose advice sends the reader to the technical details: a server
// hook's rejection, and the catch-all that every other text matches.
inline constexpr int kHookRejectedRow = 16;
inline constexpr int kCatchAllRow = 27;

// The recovery button's label; none for None (and for a value outside the
// enumeration).
[[nodiscard]] std::optional<std::string_view> recovery_label(RecoveryAction action, std::uint8_t language) noexcept;

}  // namespace vesk_welmo_common::widgets
