// Each field table against the descriptor protoc builds from the .proto
// schema: the same numbers, names, types, presence and oneofs, field for field.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pb_test_messages.hpp"
#include "pb_test_proto.hpp"

namespace pb_schema_test {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using vesk_core::pb::Kind;
using vesk_core::pb::Label;

// Maps a table's kind to the descriptor type it must have in the schema.
FieldDescriptor::Type proto_type(Kind kind) {
  switch (kind) {
    case Kind::Bool: return FieldDescriptor::TYPE_BOOL;
    case Kind::Uint32: return FieldDescriptor::TYPE_UINT32;
    case Kind::Uint64: return FieldDescriptor::TYPE_UINT64;
    case Kind::Int32: return FieldDescriptor::TYPE_INT32;
    case Kind::Int64: return FieldDescriptor::TYPE_INT64;
    case Kind::Enum: return FieldDescriptor::TYPE_ENUM;
    case Kind::String: return FieldDescriptor::TYPE_STRING;
    case Kind::Bytes: return FieldDescriptor::TYPE_BYTES;
    case Kind::Message: return FieldDescriptor::TYPE_MESSAGE;
  }
  // Reached only for a kind without a case above. No case returns the group type, so the type
  // comparison fails for such a kind unless the schema field really is a group.
  return FieldDescriptor::TYPE_GROUP;
}

// Not a template: only the table depends on the message type, so the checks
// are compiled once instead of once per message.
void compare_with_schema(const std::string& full_name, const std::vector<vesk_core::pb::FieldInfo>& infos) {
  SCOPED_TRACE(full_name);
  const Descriptor* d = pb_test::generated_pool().FindMessageTypeByName(full_name);
  ASSERT_NE(d, nullptr) << "no such message in the schema";

  // The loop below walks the table alone and cannot notice a schema field that the table lacks;
  // the count does. With 5 schema fields and 4 correct entries, the loop passes and this line
  // fails.
  EXPECT_EQ(static_cast<int>(infos.size()), d->field_count());
  for (const auto& info : infos) {
    SCOPED_TRACE(info.name);
    const FieldDescriptor* f = d->FindFieldByNumber(static_cast<int>(info.number));
    // This must be an ASSERT, since f is dereferenced next. It ends the comparison for this
    // message, while the other messages still run.
    ASSERT_NE(f, nullptr) << "field " << info.number << " missing from the schema";
    EXPECT_EQ(f->name(), info.name);
    EXPECT_EQ(f->type(), proto_type(info.kind));
    // message_type() has a meaning only for message fields. The name compared is the short one,
    // without its package.
    if (info.kind == Kind::Message) {
      EXPECT_EQ(f->message_type()->name(), info.type_name);
    }
    switch (info.label) {
      case Label::Plain:
        EXPECT_FALSE(f->is_repeated());
        EXPECT_FALSE(f->has_optional_keyword());
        // The "real" accessor leaves out the one-member oneof that protoc creates for a proto3
        // optional field.
        EXPECT_EQ(f->real_containing_oneof(), nullptr);
        break;
      case Label::Optional:
        EXPECT_TRUE(f->has_optional_keyword());
        break;
      case Label::Repeated:
        EXPECT_TRUE(f->is_repeated());
        // Proto3 packs repeated numeric fields by default, so this label fits elements that cannot
        // be packed, such as strings, bytes and messages, or fields the schema marks as unpacked.
        EXPECT_FALSE(f->is_packed());
        break;
      case Label::Packed:
        EXPECT_TRUE(f->is_repeated());
        EXPECT_TRUE(f->is_packed());
        break;
      case Label::Oneof:
        // The oneof's name is read on the next line, so a null result has to stop here.
        ASSERT_NE(f->real_containing_oneof(), nullptr);
        EXPECT_EQ(f->real_containing_oneof()->name(), info.oneof);
        break;
    }
  }
}

// The package prefix ends in a dot, so joining it to the message name gives the full name the pool
// is searched by.
TEST(PbSchema, EveryFieldTableMatchesItsProtoDescriptor) {
  pb_test::for_each_message([]<class T>(const char* package) {
    compare_with_schema(package + std::string(vesk_core::pb::message_name<T>()), vesk_core::pb::field_infos<T>());
  });
}

// Collects the full names of the listed messages, then looks up the input type of each method in
// that set. Response types are not looked at.
TEST(PbSchema, EveryServiceMethodHasItsRequestType) {
  // Each method's request message must be one the codec knows, so that every
  // call can be encoded by our own tables.
  std::set<std::string> known;
  pb_test::for_each_message([&]<class T>(const char* package) {
    known.insert(std::string(package) + std::string(vesk_core::pb::message_name<T>()));
  });
  // Only services named here are visited, so a new service needs an entry.
  const char* services[] = {"AuthService", "AdminService", "RepoAdminService", "RepoService",
                            "RefService", "ShelfService", "LockService", "TransferService",
                            "PeerSwarmService"};
  int methods = 0;
  for (const char* name : services) {
    const auto* s = pb_test::generated_pool().FindServiceByName(std::string("vesk.rpc.v1.") + name);
    ASSERT_NE(s, nullptr) << name;
    for (int i = 0; i < s->method_count(); ++i) {
      ++methods;
      EXPECT_TRUE(known.count(s->method(i)->input_type()->full_name()))
          << s->method(i)->full_name();
    }
  }
  // The total over the services above. It has to change whenever one of them gains or loses a
  // method, which makes such a schema change visible here.
  EXPECT_EQ(methods, 43);
}

}  // namespace pb_schema_test
