/*
 * Publishes a workspace's presence to a test server and checks both the message the server
 * received and the presence it keeps. The fixture sends the same state twice, from a compact table
 * and from the state's maps, and requires equal requests before it hands the raw bytes to a test.
 * The tests fill the inherited state with entries and then check the items, the exact wire form,
 * and that a failed call still returns and leaves the state alone.
 */
#include "vesk-client/ops/presence.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/clock.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/rpc/lock.hpp"

namespace vesk_client::ops {
namespace ops_presence_test {

namespace vr = vesk_core::rpc;
// Recorded calls are looked up under this full gRPC method path, and the refusal below is injected
// under it.
constexpr const char* kPublishMethod = "/vesk.rpc.v1.LockService/PublishPresence";

class PresenceTest : public test_support::OpsWorkspaceTest {
 public:
  transport::ServerClient connect() {
    auto client = run(transport::connect_for_workspace(state, transport_));
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value. The error text is only built when the check fails.
    EXPECT_TRUE(client.has_value()) << client.error().to_string();
    return client ? *client : transport::ServerClient{};
  }
  // What the server received from one publish_presence of the state. The
  // compact table's form, published just before it, must send the same (its
  // times aside, which may be a second earlier).
  std::vector<std::uint8_t> publish_and_record() {
    auto client = connect();
    // The copy keeps the workspace's own fields but loses its maps, so the items of this first
    // call can only come from the table passed beside it.
    workspace::WorkspaceState bare = state;
    bare.entries.clear();
    bare.manifests.clear();
    server_->grpc().clear_recorded();
    run(publish_presence(client, bare, workspace::TrackedTable::from_maps(state.entries, state.manifests)));
    const auto by_table = calls(kPublishMethod);

    // Without this second clearing the table form's call would still be listed, and the count
    // below would be 2 instead of 1.
    server_->grpc().clear_recorded();
    run(publish_presence(client, state));
    const auto recorded = calls(kPublishMethod);
    EXPECT_EQ(recorded.size(), 1u);
    EXPECT_EQ(by_table.size(), 1u);
    // The checks above do not stop the function, so this return keeps front() from being called on
    // an empty list.
    if (recorded.empty() || by_table.empty()) return {};
    const auto raw = recorded.front().messages.at(0);
    const auto decode = [](const std::vector<std::uint8_t>& bytes) {
      return vesk_core::pb::decode<vr::PublishPresenceRequest>(vesk_core::pb::Bytes::copy_of(std::span(bytes)))
          .value();
    };
    const auto from_maps = decode(raw);
    auto from_table = decode(by_table.front().messages.at(0));
    EXPECT_EQ(from_table.items.size(), from_maps.items.size());
    // The two calls may fall in different seconds, so the times are levelled first. The smaller
    // size bounds the loop, because a difference in length has been reported but has not ended the
    // run.
    for (std::size_t i = 0; i < std::min(from_maps.items.size(), from_table.items.size()); ++i)
      from_table.items[i].updated_at_utc = from_maps.items[i].updated_at_utc;
    std::vector<std::uint8_t> table_bytes;
    // Encoding the levelled request again and comparing bytes covers the remaining fields and the
    // item order in one check.
    from_table.encode(table_bytes);
    EXPECT_EQ(table_bytes, raw);
    return raw;
  }
};

TEST_F(PresenceTest, PublishesChangedAndLockedEntriesWithLockedFirst) {
  state.changelists["cl-3"] = "Three";
  entry("a-clean.txt", {});
  entry("b-clean-locked.txt", {}).lock_token = "tok-b";
  // A lock outranks the scheduled state: this modified entry is expected as "locked".
  entry("c-modified-locked.txt", {}, "modified").lock_token = "tok-c";
  entry("d-added.txt", {}, "added").changelist_id = "cl-3";
  entry("e-deleted.txt", {}, "deleted").changelist_id = "cl-9";  // no description in the state
  entry("f-odd.txt", {}, "Clean");                                // not exactly "clean"

  const auto before = state;
  // Taken before and after the publishing, these times bracket each item's stamp. Both bounds are
  // inclusive, since the whole call can fit in one second.
  const auto start = oslayer::clock::unix_now_secs();
  const auto raw = publish_and_record();
  const auto end = oslayer::clock::unix_now_secs();
  EXPECT_EQ(state, before);
  auto request = vesk_core::pb::decode<vr::PublishPresenceRequest>(vesk_core::pb::Bytes::copy_of(std::span(raw)));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->workspace_id, "ws-0000cafe");
  EXPECT_EQ(request->branch_path, "/main");
  EXPECT_EQ(request->changelist_id, "default");
  EXPECT_EQ(request->changelist_description, "");

  struct Expected {
    const char* repo_path;
    const char* state;
    const char* changelist;
    const char* description;
  };
  const Expected expected[] = {
      {"/b-clean-locked.txt", "locked", "default", "Default Changelist"},
      {"/c-modified-locked.txt", "locked", "default", "Default Changelist"},
      {"/d-added.txt", "added", "cl-3", "Three"},
      {"/e-deleted.txt", "deleted", "cl-9", ""},
      {"/f-odd.txt", "Clean", "default", "Default Changelist"},
  };
  // The loop below indexes both lists by position, so a difference in length has to end the test
  // here.
  ASSERT_EQ(request->items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].repo_path);
    const auto& item = request->items[i];
    EXPECT_EQ(item.repo_path, expected[i].repo_path);
    EXPECT_EQ(item.state, expected[i].state);
    EXPECT_EQ(item.changelist_id, expected[i].changelist);
    EXPECT_EQ(item.changelist_description, expected[i].description);
    EXPECT_EQ(item.user, test_support::kReferenceUser);
    EXPECT_EQ(item.workspace_id, "ws-0000cafe");
    EXPECT_EQ(item.branch_path, "/main");
    EXPECT_GE(item.updated_at_utc, start);
    EXPECT_LE(item.updated_at_utc, end);
  }
  // The server keeps it as the workspace's presence.
  EXPECT_EQ(server_->presence(test_support::kReferenceUser, "ws-0000cafe"), raw);
}

TEST_F(PresenceTest, AnAllCleanWorkspaceStillSendsItsEmptyList) {
  entry("a.txt", {});
  entry("b/c.txt", {});
  state.changelists["cl-3"] = "Three";
  const auto raw = publish_and_record();
  // Field 1 and 2 with their texts, field 3 "default", and nothing else:
  // no field 4 and no items.
  std::vector<std::uint8_t> wire{0x0a, 11};
  for (char c : std::string_view("ws-0000cafe")) wire.push_back(static_cast<std::uint8_t>(c));
  // Each text is a tag, a length and its bytes. The tag is the field number times 8 plus 2, so
  // fields 1, 2 and 3 give 0x0a, 0x12 and 0x1a, and "/main" has length 5.
  wire.insert(wire.end(), {0x12, 5, '/', 'm', 'a', 'i', 'n', 0x1a, 7, 'd', 'e', 'f', 'a', 'u', 'l', 't'});
  EXPECT_EQ(raw, wire);
  EXPECT_EQ(server_->presence(test_support::kReferenceUser, "ws-0000cafe"), raw);
}

TEST_F(PresenceTest, ARefusedOrUnreachableServerEndsLikeSuccess) {
  entry("a.txt", {}, "modified");
  auto client = connect();
  const auto before = state;
  server_->fail_with_kind(kPublishMethod, 7, "no presence for you", "AccessDenied");
  run(publish_presence(client, state));
  // One recorded call shows that the refusal was not retried.
  EXPECT_EQ(calls(kPublishMethod).size(), 1u);
  EXPECT_EQ(state, before);
  EXPECT_FALSE(server_->presence(test_support::kReferenceUser, "ws-0000cafe").has_value());

  // With the server gone the call fails on its channel and still returns.
  server_.reset();
  run(publish_presence(client, state));
  EXPECT_EQ(state, before);
}

}  // namespace ops_presence_test
}  // namespace vesk_client::ops
