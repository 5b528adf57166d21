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

// Who reads an error: the signed-in user's name (blank: nobody known) and
// now, seconds since 1970.
struct ErrorReader {
  std::string_view user;
  std::int64_t now = 0;
};

// The error text as its reader should see it. A lock refusal, "Path is
// locked by {owner} in workspace '{workspace}' (since {unix seconds})",
// names the owner "you" when the owner is the reader (the same name,
// ASCII case aside) and tells the time as the other relative times read
// ("(locked 2h ago)"; no time part when the server sent none). Any other
// text comes back as it is.
[[nodiscard]] std::string error_text_for_reader(std::string_view error_text, const ErrorReader& reader);

// describe_server_error of error_text_for_reader's text. A lock the reader
// holds in another workspace (the refusal naming them, or the server's
// ERR_LOCK_HELD_BY_OTHER_WORKSPACE) does not blame a teammate: its title and
// message say that the lock is the reader's own.
[[nodiscard]] ErrorSummary describe_error_for_reader(std::string_view error_text, std::uint8_t language,
                                                     const ErrorReader& reader);

// Whether the text says the server could not be reached at all (its rows
// are the two "Cannot reach Vesk Server" ones): refused, timed out, past its
// deadline, unavailable. Any other failure came from a server that answered
// or from this machine.
[[nodiscard]] bool is_unreachable_error(std::string_view error_text);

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
