#include "vesk-core/error.hpp"

#include <gtest/gtest.h>

namespace vesk_core {
namespace {

struct DisplayCase {
  CoreError error;
  const char* text;
};

TEST(CoreError, DisplayTextsAreFixedPerVariant) {
  const DisplayCase cases[] = {
      {CoreError::serialization("x"), "Serialization error: x"},
      {CoreError::database("x"), "Database error: x"},
      {CoreError::not_found("x"), "Not found: x"},
      {CoreError::already_exists("x"), "Already exists: x"},
      {CoreError::invalid_path("x"), "Invalid path: x"},
      {CoreError::invalid_argument("x"), "Invalid argument: x"},
      {CoreError::access_denied("x"), "Access denied (PBAC): x"},
      {CoreError::authentication_failed("x"), "Authentication failed: x"},
      {CoreError::locked("ann", "ws1", 0), "Path is locked by ann in workspace 'ws1' (since 0)"},
      {CoreError::locked("ann", "ws1", -5), "Path is locked by ann in workspace 'ws1' (since -5)"},
      {CoreError::revision_conflict(3, 7), "Revision conflict: expected base r3, current HEAD is r7"},
      {CoreError::conflict("a/b", "why"), "Merge/tree conflict at a/b: why"},
      {CoreError::evicted(9, "old", "gone"),
       "Binary content of r9 evicted under retention rule 'old': gone"},
      {CoreError::hook_rejected("pre", -1, "no"), "Hook 'pre' rejected transaction (exit -1): no"},
      {CoreError::integrity_mismatch("0 or 1", "2"), "Integrity mismatch: expected 0 or 1, got 2"},
      {CoreError::network("x"), "Network / RPC error: x"},
      {CoreError::vfs("x"), "VFS error: x"},
      {CoreError::unsupported("x"), "Unsupported operation on this platform: x"},
      {CoreError::unsupported_format_version("workspace.mdb", 5, 1, 2),
       "Unsupported workspace.mdb format version 5 (this Vesk binary supports versions 1..=2; "
       "upgrade Vesk to open this data safely)"},
      {CoreError::server_code("LOCKED", "held"), "[LOCKED] held"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(CoreError, OnlyNetworkAndRevisionConflictAreRetryable) {
  EXPECT_TRUE(CoreError::network("x").is_retryable());
  EXPECT_TRUE(CoreError::revision_conflict(1, 2).is_retryable());
  EXPECT_FALSE(CoreError::from_io(IoError::from_errno(ENOENT)).is_retryable());
  EXPECT_FALSE(CoreError::not_found("x").is_retryable());
  EXPECT_FALSE(CoreError::locked("a", "b", 1).is_retryable());
  EXPECT_FALSE(CoreError::conflict("a", "b").is_retryable());
}

TEST(CoreError, IoContextKeepsKindAndAddsOperationAndPath) {
  const CoreError e = io_error_with_context("atomic replace", "/tmp/x", IoError::from_errno(ENOENT));
  ASSERT_NE(e.io(), nullptr);
  EXPECT_EQ(e.io()->kind, IoErrorKind::NotFound);
  EXPECT_EQ(e.to_string(),
            "I/O error: atomic replace '/tmp/x': No such file or directory (os error 2)");
}

TEST(CoreError, FromIoKeepsKindAndText) {
  const CoreError os = CoreError::from_io(IoError::from_errno(EACCES));
  ASSERT_NE(os.io(), nullptr);
  EXPECT_EQ(os.kind(), CoreErrorKind::Io);
  EXPECT_EQ(os.io()->kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(os.to_string(), "I/O error: " + IoError::from_errno(EACCES).text);

  const CoreError own = CoreError::from_io(IoError::with_text(IoErrorKind::Other, "short read"));
  EXPECT_EQ(own.io()->kind, IoErrorKind::Other);
  EXPECT_EQ(own.to_string(), "I/O error: short read");
}

TEST(CoreError, EqualityComparesKindAndPayloadNotText) {
  EXPECT_EQ(CoreError::locked("ann", "ws1", 3), CoreError::locked("ann", "ws1", 3));
  EXPECT_EQ(CoreError::from_io(IoError::from_errno(EACCES)), CoreError::from_io(IoError::from_errno(EACCES)));
  struct Case {
    CoreError a;
    CoreError b;
  };
  // Each pair reads alike (or nearly) but differs in kind or in one payload field.
  const Case differ[] = {
      {CoreError::conflict("a: b", "c"), CoreError::conflict("a", "b: c")},
      {CoreError::server_code("X", "y"), CoreError::server_code("X", "z")},
      {CoreError::locked("ann", "ws1", 3), CoreError::locked("ann", "ws1", 4)},
      // Same display text "I/O error: gone", different I/O kinds and codes.
      {CoreError::from_io(IoError::with_text(IoErrorKind::NotFound, "gone")),
       CoreError::from_io(IoError::with_text(IoErrorKind::Other, "gone"))},
      {CoreError::from_io(IoError{IoErrorKind::Other, "gone", 5}),
       CoreError::from_io(IoError{IoErrorKind::Other, "gone", 32})},
      // Two one-text kinds with the same message.
      {CoreError::not_found("x"), CoreError::database("x")},
      // A formatted variant and a plain text that reads the same.
      {CoreError::server_code("LOCKED", "held"), CoreError(CoreErrorKind::ServerCode,
                                                           CoreError::Message{"[LOCKED] held"})},
  };
  for (const auto& c : differ) {
    EXPECT_NE(c.a, c.b) << c.a.to_string() << " / " << c.b.to_string();
    EXPECT_NE(c.b, c.a);
  }
}

CoreResult<int> half(int v) {
  if (v % 2) return fail(CoreError::invalid_argument("odd"));
  return v / 2;
}

CoreResult<int> quarter(int v) {
  const int h = VESK_TRY(half(v));
  return VESK_TRY(half(h));
}

TEST(CoreError, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().to_string(), "Invalid argument: odd");
}

}  // namespace
}  // namespace vesk_core
