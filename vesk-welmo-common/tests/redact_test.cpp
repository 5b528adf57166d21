// Masking credentials in error texts, and what the notification push makes
// of texts with and without them.
#include "vesk-welmo-common/widgets/redact.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"

namespace redact_test {

using namespace vesk_welmo_common::widgets;

// A token as the server issues them: the prefix and 64 hex digits.
const std::string kToken = std::string(vesk_core::rpc::kAccessTokenPrefix) +
                           "3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8";

// Counts the masks in a text, so that input which already contains some can be compared with the
// filtered result.
std::size_t masks(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find(kRedacted); at != std::string_view::npos; at = text.find(kRedacted, at + 1)) ++n;
  return n;
}

// Text is taken word by word. A word with a listed key and an equals sign is masked whole,
// punctuation included, while the colon form is left alone. After "bearer" the next word is
// masked: in "Bearer Bearer x" that is the second one, which then no longer affects x. In a URL
// just the part between the scheme and the first @ goes, and only if it has a colon and no slash.
// The vesk_ prefix needs at least 16 hex digits in either case.
TEST(RedactSecrets, Table) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"no secret", "Path is locked by ana", "Path is locked by ana"},
      {"bearer masks the next word", "Authorization: Bearer abc.def", "Authorization: Bearer [REDACTED]"},
      {"bearer in any case and quoted", "header 'BEARER' xyz tail", "header 'BEARER' [REDACTED] tail"},
      {"a final bearer leaves nothing", "scheme is bearer", "scheme is bearer"},
      {"bearer then bearer", "Bearer Bearer x", "Bearer [REDACTED] x"},
      {"a masked word after bearer keeps its punctuation", "(Bearer [REDACTED]), next", "(Bearer [REDACTED]), next"},
      {"token= with a comma", "failed: token=abc, retry", "failed: [REDACTED] retry"},
      {"token= in parentheses", "(token=abc)", "[REDACTED]"},
      {"password= in capitals", "PASSWORD=hunter2", "[REDACTED]"},
      {"each listed form", "bearer=a secret=b api_key=c apikey=d x-api-key=e",
       "[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
      {"a key name before token=", "access_token=abc", "[REDACTED]"},
      {"a key name before secret=", "client_secret=s3cr3t;", "[REDACTED]"},
      {"token= inside a query", "https://h/x?refresh_token=abc&y=1", "[REDACTED]"},
      {"colon forms stay", "password: hunter2 token:abc", "password: hunter2 token:abc"},
      {"a key without a value marker stays", "token tokens", "token tokens"},
      {"url user and password", "https://ana:pw@host.example/repo", "https://[REDACTED]@host.example/repo"},
      {"url user alone stays", "https://ana@host.example/repo", "https://ana@host.example/repo"},
      {"a slash before the @ stays", "https://host/a:b@c", "https://host/a:b@c"},
      {"only the first @ counts", "quic://u:p@h@x", "quic://[REDACTED]@h@x"},
      {"vesk_ and 15 hex stays", "vesk_0123456789abcde", "vesk_0123456789abcde"},
      {"vesk_ and 16 hex", "vesk_0123456789abcdef", "[REDACTED]"},
      {"vesk_ and 16 hex then more", "vesk_0123456789ABCDEFxyz", "[REDACTED]"},
      {"vesk_ and a non-hex digit", "vesk_0123456789abcdeg", "vesk_0123456789abcdeg"},
      {"an access token", "rejected " + kToken + ".", "rejected [REDACTED]"},
      {"an access token in quotes", "\"" + kToken + "\"", "[REDACTED]"},
      {"white space collapses", "  a  b\n\nc\t\u00a0d  ", "a b c d"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string once = redact_secrets(c.in);
    EXPECT_EQ(once, c.out);
    // Matters because a text may pass through the filter more than once: a mask following "Bearer"
    // must not be masked again or lose its punctuation.
    EXPECT_EQ(redact_secrets(once), once) << "a second run changes nothing";
    // Counts are compared, not mere presence: "(Bearer [REDACTED]), next" has one mask before and
    // after, so it holds no secret.
    EXPECT_EQ(has_secrets(c.in), masks(once) > masks(c.in)) << "the word test agrees with the filter";
  }
}

// Filtering also collapses white space, so push applies its result only where something is masked:
// "a  b\nc" keeps its layout, while the line break before the token becomes a single space.
TEST(RedactSecrets, PushShowsTextsWithoutSecretsAsGiven) {
  const struct {
    const char* what;
    std::string body;
    std::string shown;
  } cases[] = {
      {"line breaks and double spaces kept", "a  b\nc", "Sync \u2014 a  b\nc"},
      {"masked and collapsed", "token=abc, done", "Sync \u2014 [REDACTED] done"},
      {"the token issued at sign-in", "used\n" + kToken, "Sync \u2014 used [REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    welmo_widgets::toasts::ToastQueue q;
    notifications::push(q, "Sync", c.body, Severity::Info);
    // The queue holds the masked text, so comparing the raw body with it would miss this repeat
    // and add a second toast.
    notifications::push(q, "Sync", c.body, Severity::Info);
    ASSERT_EQ(q.items.size(), 1u) << "the repeat compares the shown text";
    EXPECT_EQ(q.items[0].text, c.shown);
  }
}

}  // namespace redact_test
