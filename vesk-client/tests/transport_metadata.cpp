// The request metadata every call carries, as the interceptor builds it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client/transport/metadata.hpp"

namespace transport_metadata_test {

using namespace vesk_client;
using Entries = std::vector<grpc::Metadata::Entry>;

// Both strings hold plain printable ASCII, so with_tail adds the machine id and the label for the
// default identity.
const machine::MachineIdentity kIdentity{std::string(64, 'a'), "BUILD01"};

// An empty expected list can mark a refusal because an accepted call yields at least the two
// version entries.
struct Case {
  const char* name;
  transport::MetadataInterceptor state;
  machine::MachineIdentity identity = kIdentity;
  Entries expected;  // empty: refused with "Invalid token format"
};

// Builds the end of the expected list in the order the interceptor must produce, since entries are
// compared as an ordered vector. Each machine field is checked separately: for bad_label the id
// passes and the label fails, which leaves the id, client version and protocol version, three
// entries instead of four.
Entries with_tail(Entries head, const machine::MachineIdentity& id = kIdentity) {
  if (grpc::is_valid_metadata_value(id.machine_id)) head.emplace_back("x-vesk-machine-id", id.machine_id);
  if (grpc::is_valid_metadata_value(id.machine_label)) head.emplace_back("x-vesk-machine-label", id.machine_label);
  head.emplace_back("x-vesk-client-version", "1.0.0");
  head.emplace_back("x-vesk-protocol-version", "2");
  return head;
}

TEST(RequestMetadata, EntriesInOrderAndLeftOutWhenUnusable) {
  // The hex escape stops at the letter l, which is not a hex digit, so the label holds the single
  // byte 0x01 between bad and label.
  const machine::MachineIdentity bad_label{std::string(64, 'b'), "bad\x01label"};
  const std::vector<Case> cases = {
      {"token and slug", {"abc", "studio/game"}, kIdentity,
       with_tail({{"authorization", "Bearer abc"}, {"x-vesk-repo", "studio/game"}})},
      {"empty token sends no authorization", {"", std::nullopt}, kIdentity, with_tail({})},
      {"a slug of spaces is left out", {"t", "   "}, kIdentity, with_tail({{"authorization", "Bearer t"}})},
      {"a slug keeps its spaces", {"t", " team "}, kIdentity,
       with_tail({{"authorization", "Bearer t"}, {"x-vesk-repo", " team "}})},
      {"a slug with a control character is left out", {"t", "a\nb"}, kIdentity,
       with_tail({{"authorization", "Bearer t"}})},
      {"tabs are valid", {"t\tx", std::nullopt}, kIdentity, with_tail({{"authorization", "Bearer t\tx"}})},
      {"an unusable label drops only its entry", {"", std::nullopt}, bad_label, with_tail({}, bad_label)},
      {"a line break in the token", {"ab\ncd", "s"}, kIdentity, {}},
      {"a non-ASCII letter in the token", {"caf\xc3\xa9", "s"}, kIdentity, {}},
      {"DEL in the token", {"a\x7f", std::nullopt}, kIdentity, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::Metadata metadata;
    auto r = transport::add_request_metadata(c.state, c.identity, metadata);
    if (c.expected.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), grpc::StatusCode::InvalidArgument);
      EXPECT_EQ(r.error().message(), "Invalid token format");
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(metadata.entries(), c.expected);
    }
  }
}

TEST(RequestMetadata, EntriesReplaceThoseOfTheSameKey) {
  grpc::Metadata metadata;
  metadata.add("x-vesk-client-version", "0.9");
  metadata.add("authorization", "Bearer old");
  metadata.add("other", "kept");
  metadata.add("authorization", "Bearer older");
  // Both old authorization entries go, not just the first. The replacements are appended, so
  // "other" moves to the front although the client version was added before it.
  ASSERT_TRUE(transport::add_request_metadata({"new", std::nullopt}, kIdentity, metadata).has_value());
  EXPECT_EQ(metadata.entries(), with_tail({{"other", "kept"}, {"authorization", "Bearer new"}}));
}

}  // namespace transport_metadata_test
