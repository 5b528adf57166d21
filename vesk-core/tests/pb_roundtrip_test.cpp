// Random messages against libprotobuf: our encoding parses there to the same
// values (and to the same bytes when libprotobuf writes them back), and
// libprotobuf's encoding decodes with ours to the message we started from.

#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pb_roundtrip_parts.hpp"
#include "pb_test_proto.hpp"

namespace pb_roundtrip {

bool agrees_with_libprotobuf(const std::string& full_name, const std::vector<std::uint8_t>& bytes,
                             const google::protobuf::Message& expected, std::string& theirs) {
  bool ok = false;
  [&] {
    std::unique_ptr<google::protobuf::Message> parsed(expected.New());
    ASSERT_TRUE(parsed->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) << full_name;
    ASSERT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, expected))
        << full_name << "\nours:     " << parsed->ShortDebugString()
        << "\nexpected: " << expected.ShortDebugString();

    theirs = expected.SerializeAsString();
    ASSERT_EQ(theirs, std::string(bytes.begin(), bytes.end())) << full_name << ": " << expected.ShortDebugString();
    ok = true;
  }();
  return ok;
}

}  // namespace pb_roundtrip

namespace {

TEST(PbRoundTrip, RandomMessagesAgreeWithLibprotobuf) {
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (pb_roundtrip::check_part<K>(), ...);
  }(std::make_index_sequence<pb_roundtrip::part_count>{});
}

TEST(PbRoundTrip, LibprotobufUnknownFieldsAreSkipped) {
  // A newer peer's field that our tables do not know must not disturb the rest.
  vesk::ipc::v1::IpcResponse theirs;
  theirs.set_request_id(7);
  theirs.set_ok(true);
  theirs.mutable_agent_status()->set_pid(42);
  theirs.GetReflection()->MutableUnknownFields(&theirs)->AddVarint(15, 3);
  theirs.GetReflection()->MutableUnknownFields(&theirs)->AddLengthDelimited(30, "x");
  const std::string bytes = theirs.SerializeAsString();
  const auto ours = vesk_core::ipc::IpcResponse::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(ours) << ours.error().to_string();
  EXPECT_EQ(ours->request_id, 7u);
  EXPECT_EQ(std::get<vesk_core::ipc::AgentStatusResponse>(ours->payload).pid, 42u);
}

}  // namespace
