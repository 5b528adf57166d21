/*
 * Fixes the behaviour of CoreError that callers and users can observe: its display texts, which
 * failures may be retried, how I/O errors are wrapped, and what makes two errors equal. Errors are
 * built through the factory functions and then read back through kind, payload and text, so a
 * change in any of the three shows up here. The last part runs a two-step calculation through
 * VESK_TRY to show how a failure leaves the calling function. The tests share no state and can run
 * in any order.
 */
#include "vesk-core/error.hpp"

#include <gtest/gtest.h>

namespace vesk_core {
namespace error_test {

struct DisplayCase {
  error::CoreError error;
  const char* text;
};

TEST(CoreError, DisplayTextsAreFixedPerVariant) {
  // The texts are compared whole, so punctuation counts. The two locked rows show that the time is
  // printed as a signed number, without conversion to a date: 0 stays 0 and -5 stays -5.
  const DisplayCase cases[] = {
      {error::CoreError::serialization("x"), "Serialization error: x"},
      {error::CoreError::database("x"), "Database error: x"},
      {error::CoreError::not_found("x"), "Not found: x"},
      {error::CoreError::already_exists("x"), "Already exists: x"},
      {error::CoreError::invalid_path("x"), "Invalid path: x"},
      {error::CoreError::invalid_argument("x"), "Invalid argument: x"},
      {error::CoreError::access_denied("x"), "Access denied (PBAC): x"},
      {error::CoreError::authentication_failed("x"), "Authentication failed: x"},
      {error::CoreError::locked("ann", "ws1", 0), "Path is locked by ann in workspace 'ws1' (since 0)"},
      {error::CoreError::locked("ann", "ws1", -5), "Path is locked by ann in workspace 'ws1' (since -5)"},
      {error::CoreError::revision_conflict(3, 7), "Revision conflict: expected base r3, current HEAD is r7"},
      {error::CoreError::conflict("a/b", "why"), "Merge/tree conflict at a/b: why"},
      {error::CoreError::evicted(9, "old", "gone"),
       "Binary content of r9 evicted under retention rule 'old': gone"},
      {error::CoreError::hook_rejected("pre", -1, "no"), "Hook 'pre' rejected transaction (exit -1): no"},
      {error::CoreError::integrity_mismatch("0 or 1", "2"), "Integrity mismatch: expected 0 or 1, got 2"},
      {error::CoreError::network("x"), "Network / RPC error: x"},
      {error::CoreError::vfs("x"), "VFS error: x"},
      {error::CoreError::unsupported("x"), "Unsupported operation on this platform: x"},
      {error::CoreError::unsupported_format_version("workspace.mdb", 5, 1, 2),
       "Unsupported workspace.mdb format version 5 (this Vesk binary supports versions 1..=2; "
       "upgrade Vesk to open this data safely)"},
      {error::CoreError::server_code("LOCKED", "held"), "[LOCKED] held"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // The fmt formatter is a separate way to the text and must give the same result as to_string.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(CoreError, OnlyNetworkAndRevisionConflictAreRetryable) {
  EXPECT_TRUE(error::CoreError::network("x").is_retryable());
  EXPECT_TRUE(error::CoreError::revision_conflict(1, 2).is_retryable());
  // I/O errors as a kind of their own are not retryable, unlike network errors.
  EXPECT_FALSE(error::CoreError::from_io(oslayer::IoError::from_errno(ENOENT)).is_retryable());
  EXPECT_FALSE(error::CoreError::not_found("x").is_retryable());
  EXPECT_FALSE(error::CoreError::locked("a", "b", 1).is_retryable());
  EXPECT_FALSE(error::CoreError::conflict("a", "b").is_retryable());
}

TEST(CoreError, IoContextKeepsKindAndAddsOperationAndPath) {
  // The wrapper adds the operation and the quoted path in front of the system text, yet must keep
  // the I/O kind, because callers can't recover it from the text.
  const error::CoreError e = error::io_error_with_context("atomic replace", "/tmp/x", oslayer::IoError::from_errno(ENOENT));
  ASSERT_NE(e.io(), nullptr);
  EXPECT_EQ(e.io()->kind, oslayer::IoErrorKind::NotFound);
  EXPECT_EQ(e.to_string(),
            "I/O error: atomic replace '/tmp/x': No such file or directory (os error 2)");
}

TEST(CoreError, FromIoKeepsKindAndText) {
  const error::CoreError os = error::CoreError::from_io(oslayer::IoError::from_errno(EACCES));
  ASSERT_NE(os.io(), nullptr);
  EXPECT_EQ(os.kind(), error::CoreErrorKind::Io);
  EXPECT_EQ(os.io()->kind, oslayer::IoErrorKind::PermissionDenied);
  // The expected text is taken from the same errno, so this checks only that from_io adds its
  // prefix and leaves the rest alone.
  EXPECT_EQ(os.to_string(), "I/O error: " + oslayer::IoError::from_errno(EACCES).text);

  // An error made from text has no system code, and its message carries no "(os error N)" ending.
  const error::CoreError own = error::CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::Other, "short read"));
  EXPECT_EQ(own.io()->kind, oslayer::IoErrorKind::Other);
  EXPECT_EQ(own.to_string(), "I/O error: short read");
}

// Text is not enough to identify an error, since different payloads can read the same. Comparing
// to_string results would merge such cases.
TEST(CoreError, EqualityComparesKindAndPayloadNotText) {
  EXPECT_EQ(error::CoreError::locked("ann", "ws1", 3), error::CoreError::locked("ann", "ws1", 3));
  EXPECT_EQ(error::CoreError::from_io(oslayer::IoError::from_errno(EACCES)), error::CoreError::from_io(oslayer::IoError::from_errno(EACCES)));
  struct Case {
    error::CoreError a;
    error::CoreError b;
  };
  // Each pair reads alike (or nearly) but differs in kind or in one payload field.
  const Case differ[] = {
      {error::CoreError::conflict("a: b", "c"), error::CoreError::conflict("a", "b: c")},
      {error::CoreError::server_code("X", "y"), error::CoreError::server_code("X", "z")},
      {error::CoreError::locked("ann", "ws1", 3), error::CoreError::locked("ann", "ws1", 4)},
      // Same display text "I/O error: gone", different I/O kinds and codes.
      {error::CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::NotFound, "gone")),
       error::CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::Other, "gone"))},
      {error::CoreError::from_io(oslayer::IoError{oslayer::IoErrorKind::Other, "gone", 5}),
       error::CoreError::from_io(oslayer::IoError{oslayer::IoErrorKind::Other, "gone", 32})},
      // Two one-text kinds with the same message.
      {error::CoreError::not_found("x"), error::CoreError::database("x")},
      // A formatted variant and a plain text that reads the same.
      {error::CoreError::server_code("LOCKED", "held"), error::CoreError(error::CoreErrorKind::ServerCode,
                                                           error::CoreError::Message{"[LOCKED] held"})},
  };
  for (const auto& c : differ) {
    // Both directions are compared, so an equality that looks at only one side's kind would be
    // noticed.
    EXPECT_NE(c.a, c.b) << c.a.to_string() << " / " << c.b.to_string();
    EXPECT_NE(c.b, c.a);
  }
}

// Negative odd numbers are refused too: -3 % 2 is -1, which counts as true.
CoreResult<int> half(int v) {
  if (v % 2) return fail(error::CoreError::invalid_argument("odd"));
  return v / 2;
}

// VESK_TRY yields the value on success and returns the error from this function on failure. The
// second use shows that it also works inside a return expression.
CoreResult<int> quarter(int v) {
  const int h = VESK_TRY(half(v));
  return VESK_TRY(half(h));
}

TEST(CoreError, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 halves to 3, and the second call then fails on 3, so the error comes from the later step and
  // reaches the caller unchanged. 8 passes both steps as 4 and 2.
  EXPECT_EQ(quarter(6).error().to_string(), "Invalid argument: odd");
}

}  // namespace error_test
}  // namespace vesk_core
