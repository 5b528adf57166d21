/*
 * Checks how an RPC status becomes a client error and how its text is built, with no server or
 * network involved. Statuses are made by hand from a code, a message and metadata entries, then
 * passed to classify_server_error, whose result is compared by kind, by complete text and, for two
 * kinds, by typed fields. The later tests call metadata_string, quote_status_message and
 * error_chain_messages directly and pin down their edge cases. The tests share no mutable state,
 * so they can run in any order.
 */
#include "vesk-client/transport/server_error.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace transport_server_error_test {

using vesk_client::grpc::Metadata;
using vesk_client::grpc::RpcStatus;
using vesk_client::grpc::StatusCode;
using vesk_client::transport::classify_server_error;
using vesk_client::transport::error_chain_messages;
using vesk_client::transport::metadata_string;
using vesk_client::transport::quote_status_message;
using vesk_core::error::CoreErrorKind;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are added in the order given. The list is a vector of pairs and not a map so that one
// key can occur twice, which the "first value of a key counts" row depends on.
RpcStatus status(StatusCode code, std::string message, const Entries& entries = {}) {
  Metadata metadata;
  for (const auto& [k, v] : entries) metadata.add(k, v);
  return RpcStatus(code, std::move(message), std::move(metadata));
}

// Fixed text for the draining header. The rows that use it carry unrelated messages such as "no
// such branch", so they also show that the server's own message is dropped. When only the message
// holds ERR_SERVER_UPDATING, that message is kept instead.
constexpr std::string_view kUpdating =
    "Network / RPC error: ERR_SERVER_UPDATING: Vesk Server is installing a mandatory update and will reconnect "
    "shortly.";

// The rules form a priority list, and several rows satisfy two of them to fix the order. A message
// with ERR_LOCK_HELD_BY_OTHER_WORKSPACE plus the kind header "locked" must give ServerCode, not
// Locked, because message codes are tried before structured kinds. The draining header counts by
// presence alone: an empty or non-ASCII value still triggers it. Reordering the rules changes
// which error a user sees.
TEST(ClassifyServerError, RulesInOrder) {
  // One row is one status and the error expected from it. Detail entries that are missing or
  // unreadable fall back to defaults and never fail the classification: owner "unknown", workspace
  // "remote", time and revisions 0, hook exit code 1. Hook code "2147483648" is one more than a
  // signed 32-bit integer holds, so it yields 1, while "+3" yields 3 and "+-3" or " 2" yield 1.
  struct Case {
    const char* what;
    StatusCode code;
    // Also the fallback reason for some structured kinds: the evicted row without x-vesk-reason
    // ends in the message "content gone", while the one that has the entry ends in its value,
    // "old".
    std::string message;
    Entries metadata;
    CoreErrorKind kind;
    // The whole to_string output, including the prefix that belongs to the kind. A conflict
    // derived from a bare status code has no path, which is why those rows read "conflict at :
    // dirty" with nothing before the colon.
    std::string text;
  } cases[] = {
      // 1. The server is updating.
      {"draining header, unrelated message", StatusCode::NotFound, "no such branch",
       {{"x-vesk-server-draining", "1"}}, CoreErrorKind::Network, std::string(kUpdating)},
      {"draining header of any value, any code", StatusCode::Ok, "",
       {{"x-vesk-server-draining", "\xC3\xA9"}}, CoreErrorKind::Network, std::string(kUpdating)},
      {"draining header beats a lock code", StatusCode::Aborted, "ERR_LOCK_HELD_BY_OTHER_WORKSPACE",
       {{"x-vesk-server-draining", ""}}, CoreErrorKind::Network, std::string(kUpdating)},
      {"updating code inside the message", StatusCode::Unavailable, "soon: ERR_SERVER_UPDATING (3 min)",
       {}, CoreErrorKind::Network, "Network / RPC error: soon: ERR_SERVER_UPDATING (3 min)"},
      // 2. and 3. Fixed codes in the message, case-sensitive.
      {"client too old", StatusCode::FailedPrecondition, "ERR_CLIENT_VERSION_TOO_OLD: upgrade to 1.1", {},
       CoreErrorKind::Network, "Network / RPC error: ERR_CLIENT_VERSION_TOO_OLD: upgrade to 1.1"},
      {"lock held, code after other words", StatusCode::FailedPrecondition,
       "cannot lock /a: ERR_LOCK_HELD_BY_OTHER_WORKSPACE", {{"x-vesk-err-kind", "locked"}},
       CoreErrorKind::ServerCode,
       "[ERR_LOCK_HELD_BY_OTHER_WORKSPACE] cannot lock /a: ERR_LOCK_HELD_BY_OTHER_WORKSPACE"},
      {"machine id required", StatusCode::PermissionDenied, "ERR_MACHINE_ID_REQUIRED", {},
       CoreErrorKind::ServerCode, "[ERR_MACHINE_ID_REQUIRED] ERR_MACHINE_ID_REQUIRED"},
      {"the lock code wins over the machine code", StatusCode::Unknown,
       "ERR_MACHINE_ID_REQUIRED ERR_LOCK_HELD_BY_OTHER_WORKSPACE", {}, CoreErrorKind::ServerCode,
       "[ERR_LOCK_HELD_BY_OTHER_WORKSPACE] ERR_MACHINE_ID_REQUIRED ERR_LOCK_HELD_BY_OTHER_WORKSPACE"},
      {"a code in lower case is no code", StatusCode::Aborted, "err_lock_held_by_other_workspace", {},
       CoreErrorKind::Conflict, "Merge/tree conflict at : err_lock_held_by_other_workspace"},
      // 4. Structured kinds and their details.
      {"locked without details", StatusCode::FailedPrecondition, "locked", {{"x-vesk-err-kind", "locked"}},
       CoreErrorKind::Locked, "Path is locked by unknown in workspace 'remote' (since 0)"},
      {"locked with details", StatusCode::FailedPrecondition, "locked",
       {{"x-vesk-err-kind", "locked"}, {"x-vesk-lock-owner", "ana"}, {"x-vesk-lock-workspace", "ws 2"},
        {"x-vesk-lock-since", "-1700000000"}},
       CoreErrorKind::Locked, "Path is locked by ana in workspace 'ws 2' (since -1700000000)"},
      {"a non-ASCII value counts as absent", StatusCode::FailedPrecondition, "locked",
       {{"x-vesk-err-kind", "locked"}, {"x-vesk-lock-owner", "J\xC3\xB6rg"}, {"x-vesk-lock-since", "+7"}},
       CoreErrorKind::Locked, "Path is locked by unknown in workspace 'remote' (since 7)"},
      {"the first value of a key counts", StatusCode::FailedPrecondition, "locked",
       {{"x-vesk-err-kind", "locked"}, {"x-vesk-lock-owner", "first"}, {"x-vesk-lock-owner", "second"}},
       CoreErrorKind::Locked, "Path is locked by first in workspace 'remote' (since 0)"},
      {"evicted, reason from the message", StatusCode::NotFound, "content gone",
       {{"x-vesk-err-kind", "evicted"}, {"x-vesk-rev", "42"}, {"x-vesk-rule", "keep-30d"}},
       CoreErrorKind::Evicted, "Binary content of r42 evicted under retention rule 'keep-30d': content gone"},
      {"evicted, unsigned revision of -5", StatusCode::NotFound, "gone",
       {{"x-vesk-err-kind", "evicted"}, {"x-vesk-rev", "-5"}, {"x-vesk-reason", "old"}},
       CoreErrorKind::Evicted, "Binary content of r0 evicted under retention rule '': old"},
      {"conflict with path and reason", StatusCode::Aborted, "conflict",
       {{"x-vesk-err-kind", "conflict"}, {"x-vesk-path", "/art/a.psd"}, {"x-vesk-reason", "both edited"}},
       CoreErrorKind::Conflict, "Merge/tree conflict at /art/a.psd: both edited"},
      {"hook code -2", StatusCode::PermissionDenied, "denied by hook",
       {{"x-vesk-err-kind", "hook_rejected"}, {"x-vesk-hook", "pre-commit"}, {"x-vesk-hook-code", "-2"}},
       CoreErrorKind::HookRejected, "Hook 'pre-commit' rejected transaction (exit -2): denied by hook"},
      {"hook code with a leading space", StatusCode::PermissionDenied, "r",
       {{"x-vesk-err-kind", "hook_rejected"}, {"x-vesk-hook-code", " 2"}}, CoreErrorKind::HookRejected,
       "Hook '' rejected transaction (exit 1): r"},
      {"hook code +3", StatusCode::PermissionDenied, "r",
       {{"x-vesk-err-kind", "hook_rejected"}, {"x-vesk-hook-code", "+3"}}, CoreErrorKind::HookRejected,
       "Hook '' rejected transaction (exit 3): r"},
      {"hook code past 32 bits", StatusCode::PermissionDenied, "r",
       {{"x-vesk-err-kind", "hook_rejected"}, {"x-vesk-hook-code", "2147483648"}}, CoreErrorKind::HookRejected,
       "Hook '' rejected transaction (exit 1): r"},
      {"hook code +-3", StatusCode::PermissionDenied, "r",
       {{"x-vesk-err-kind", "hook_rejected"}, {"x-vesk-hook-code", "+-3"}}, CoreErrorKind::HookRejected,
       "Hook '' rejected transaction (exit 1): r"},
      {"revision conflict 12/15", StatusCode::FailedPrecondition, "stale",
       {{"x-vesk-err-kind", "revision_conflict"}, {"x-vesk-expected-rev", "12"}, {"x-vesk-actual-rev", "15"}},
       CoreErrorKind::RevisionConflict, "Revision conflict: expected base r12, current HEAD is r15"},
      {"revision conflict, a missing and an overflowing entry", StatusCode::FailedPrecondition, "stale",
       {{"x-vesk-err-kind", "revision_conflict"}, {"x-vesk-actual-rev", "18446744073709551616"}},
       CoreErrorKind::RevisionConflict, "Revision conflict: expected base r0, current HEAD is r0"},
      {"\"Locked\" is no kind: the code decides", StatusCode::NotFound, "nope", {{"x-vesk-err-kind", "Locked"}},
       CoreErrorKind::NotFound, "Not found: nope"},
      {"a non-ASCII kind is no kind", StatusCode::NotFound, "nope", {{"x-vesk-err-kind", "locked\xC2\xA0"}},
       CoreErrorKind::NotFound, "Not found: nope"},
      // 5. The status code.
      {"INVALID_ARGUMENT", StatusCode::InvalidArgument, "Invalid token format", {}, CoreErrorKind::InvalidArgument,
       "Invalid argument: Invalid token format"},
      {"ALREADY_EXISTS", StatusCode::AlreadyExists, "branch x", {}, CoreErrorKind::AlreadyExists,
       "Already exists: branch x"},
      {"PERMISSION_DENIED", StatusCode::PermissionDenied, "no write", {}, CoreErrorKind::AccessDenied,
       "Access denied (PBAC): no write"},
      {"FAILED_PRECONDITION", StatusCode::FailedPrecondition, "dirty", {}, CoreErrorKind::Conflict,
       "Merge/tree conflict at : dirty"},
      {"ABORTED", StatusCode::Aborted, "raced", {}, CoreErrorKind::Conflict, "Merge/tree conflict at : raced"},
      {"DATA_LOSS", StatusCode::DataLoss, "bad chunk", {}, CoreErrorKind::IntegrityMismatch,
       "Integrity mismatch: expected valid, got bad chunk"},
      {"UNAUTHENTICATED", StatusCode::Unauthenticated, "expired", {}, CoreErrorKind::AuthenticationFailed,
       "Authentication failed: expired"},
      {"UNAVAILABLE, empty message", StatusCode::Unavailable, "", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'The service is currently unavailable'"},
      {"DEADLINE_EXCEEDED with a message", StatusCode::DeadlineExceeded, "slow", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'Deadline expired before operation could complete', message: \"slow\""},
      {"INTERNAL, quote and newline escaped", StatusCode::Internal, "say \"hi\"\nbye", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'Internal error', message: \"say \\\"hi\\\"\\nbye\""},
      {"OK", StatusCode::Ok, "", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'The operation completed successfully'"},
      {"CANCELLED", StatusCode::Cancelled, "", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'The operation was cancelled'"},
      {"UNKNOWN", StatusCode::Unknown, "", {}, CoreErrorKind::Network, "Network / RPC error: code: 'Unknown error'"},
      {"RESOURCE_EXHAUSTED", StatusCode::ResourceExhausted, "", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'Some resource has been exhausted'"},
      {"OUT_OF_RANGE", StatusCode::OutOfRange, "", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'Operation was attempted past the valid range'"},
      {"UNIMPLEMENTED", StatusCode::Unimplemented, "", {}, CoreErrorKind::Network,
       "Network / RPC error: code: 'Operation is not implemented or not supported'"},
  };
  for (const auto& c : cases) {
    const auto error = classify_server_error(status(c.code, c.message, c.metadata));
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it; the label tells
    // which row failed.
    EXPECT_EQ(error.kind(), c.kind) << c.what;
    // The kind alone cannot show which rule fired: the draining header, an old client and a plain
    // UNAVAILABLE all give Network. Only the text separates them.
    EXPECT_EQ(error.to_string(), c.text) << c.what;
  }
}

// The table above compares text, which would look the same if numbers were stored as strings or in
// a narrower type. Here the typed payload is read back at the limits of its integer types.
TEST(ClassifyServerError, StructuredFieldsKeepTheirTypes) {
  // The smallest signed 64-bit value. Its magnitude, 9223372036854775808, does not fit the signed
  // type, so a parser that reads the digits first and negates afterwards would overflow on it.
  const auto locked = classify_server_error(status(StatusCode::FailedPrecondition, "",
                                                   {{"x-vesk-err-kind", "locked"},
                                                    {"x-vesk-lock-since", "-9223372036854775808"}}));
  // get yields a null pointer when the error holds another kind. The ASSERT stops the test before
  // the next line dereferences it.
  ASSERT_NE(locked.get<vesk_core::error::CoreError::Locked>(), nullptr);
  EXPECT_EQ(locked.get<vesk_core::error::CoreError::Locked>()->since, INT64_MIN);

  // 18446744073709551615 is the largest unsigned 64-bit value and must survive; one more, used in
  // the table above, falls back to 0. Leading zeros are accepted, so "007" reads as 7. The code is
  // ABORTED here and FAILED_PRECONDITION in the table, since the kind header decides and not the
  // code.
  const auto rev = classify_server_error(status(StatusCode::Aborted, "",
                                                {{"x-vesk-err-kind", "revision_conflict"},
                                                 {"x-vesk-expected-rev", "18446744073709551615"},
                                                 {"x-vesk-actual-rev", "007"}}));
  ASSERT_NE(rev.get<vesk_core::error::CoreError::RevisionConflict>(), nullptr);
  EXPECT_EQ(rev.get<vesk_core::error::CoreError::RevisionConflict>()->expected, UINT64_MAX);
  EXPECT_EQ(rev.get<vesk_core::error::CoreError::RevisionConflict>()->actual, 7u);
}

// A value is returned whole or not at all. One byte outside visible ASCII, space and tab makes the
// entire value count as absent, with no partial or repaired text.
TEST(MetadataString, VisibleAsciiSpaceAndTabOnly) {
  // The explicit length 3 keeps the NUL inside the string. Built from the bare literal, it would
  // end at the NUL and become "a", a readable value that tests nothing.
  const auto s = status(StatusCode::Unknown, "",
                        {{"plain", "a b\tc~!"}, {"empty", ""}, {"nul", std::string("a\0b", 3)},
                         {"newline", "a\nb"}, {"del", "a\x7F"}, {"utf8", "\xC3\xA9"}});
  EXPECT_EQ(metadata_string(s, "plain"), "a b\tc~!");
  // Present but empty differs from absent: the result is an empty string, not nullopt.
  EXPECT_EQ(metadata_string(s, "empty"), "");
  // Unreadable and missing keys give the same nullopt, so a caller applies one default to both.
  // That is how the non-ASCII lock owner in the table becomes "unknown".
  for (const char* key : {"nul", "newline", "del", "utf8", "missing"}) EXPECT_EQ(metadata_string(s, key), std::nullopt) << key;
}

TEST(QuoteStatusMessage, TheDocumentedEscapeForm) {
  EXPECT_EQ(quote_status_message(""), "\"\"");
  // Apostrophes and printable characters beyond ASCII pass through unescaped; only the surrounding
  // quotes are added.
  EXPECT_EQ(quote_status_message("it's \xC3\xA9 \xE2\x98\x83"), "\"it's \xC3\xA9 \xE2\x98\x83\"");
  EXPECT_EQ(quote_status_message(std::string("\"\\\n\r\t\0", 6)), "\"\\\"\\\\\\n\\r\\t\\0\"");
  // Other control characters use lower-case hex without padding. The bytes C2 85 are one UTF-8
  // character, U+0085, and give one escape, so the text must be decoded before it is escaped
  // rather than handled byte by byte.
  EXPECT_EQ(quote_status_message("\x01\x1B\x7F\xC2\x85"), "\"\\u{1}\\u{1b}\\u{7f}\\u{85}\"");
  // FF can never occur in valid UTF-8, so it is replaced by U+FFFD, written here as EF BF BD. The
  // literals are split before "b" because b is a hex digit and would otherwise be read as part of
  // the \x escape.
  EXPECT_EQ(quote_status_message("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
}

// The error's own message comes first, then those causes that add something, joined by ": ". For
// message "a" with causes "", "b", "a", "b", "c", the empty one, the repeat of the own text and
// the second "b" are skipped, leaving "a: b: c". An empty own message still keeps its place, so
// the result then starts with ": ".
TEST(ErrorChainMessages, OwnTextThenNewCauses) {
  using vesk_client::net::NetError;
  using vesk_client::net::NetErrorKind;
  struct Case {
    // Filled in the order kind, message, causes. The kind does not appear in the expected text.
    NetError error;
    std::string_view text;
  } cases[] = {
      {{NetErrorKind::ConnectFailed, "TLS handshake failed", {"TLS handshake failed", "certificate expired"}},
       "TLS handshake failed: certificate expired"},
      {{NetErrorKind::ConnectFailed, "", {"connection refused"}}, ": connection refused"},
      {{NetErrorKind::Io, "read failed", {}}, "read failed"},
      {{NetErrorKind::Io, "a", {"", "b", "a", "b", "c"}}, "a: b: c"},
      {{NetErrorKind::Timeout, "", {}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_chain_messages(c.error), c.text) << c.error.message;
}

}  // namespace transport_server_error_test
