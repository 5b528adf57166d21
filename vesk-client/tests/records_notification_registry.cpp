/*
 * Checks how three JSON records are read from bytes: the tool's notification, the invite payload
 * and the registry of mounted workspaces. For the registry it also pins the exact text written and
 * the rule by which an entry counts as live. Most tests walk a table of documents, each paired
 * with the expected values or with a part of the error message. The notification requires all its
 * members, the invite defaults a few, and the registry reads even an empty object.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-client/records/invite_record.hpp"
#include "vesk-client/records/notification.hpp"
#include "vesk-client/records/registry.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::records {
namespace records_notification_registry_test {

// Makes a view and copies nothing, so the text must outlive the call that reads it. A temporary
// string passed inside the call expression lasts until that expression ends, which is long enough
// for the read.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(VeskIpcNotification, ReadsStrictly) {
  struct Case {
    std::string json;
    bool ok;
    std::string error_part;
  };
  // Members may come in any order, with unknown ones among them, or by position in an array.
  // exit_code is limited to 32 signed bits: 2147483647 is read and 2147483648 is refused. When
  // both event and exit_code are absent, the error names event.
  const Case cases[] = {
      {R"({"event":"merged","path":"C:\\w\\a.txt","resolved":true,"exit_code":0})", true, ""},
      {R"({"exit_code":-3,"resolved":false,"path":"p","event":"e","tool":"x"})", true, ""},
      {R"(["e","p",true,2147483647])", true, ""},
      {" \n{\"event\":\"e\",\"path\":\"p\",\"resolved\":true,\"exit_code\":1}\r\n", true, ""},
      {R"({"event":"e","path":"p","resolved":true})", false, "missing field `exit_code`"},
      {R"({"path":"p","resolved":true})", false, "missing field `event`"},
      {R"({"event":"e","path":"p","resolved":true,"exit_code":2147483648})", false, "i32"},
      {R"({"event":"e","path":"p","resolved":1,"exit_code":0})", false, "expected a boolean"},
      {R"({"event":null,"path":"p","resolved":true,"exit_code":0})", false, "expected a string"},
      {R"({"event":"e","event":"f","path":"p","resolved":true,"exit_code":0})", false, "duplicate field `event`"},
      {R"(["e","p",true])", false, "invalid length 3"},
      {R"(["e","p",true,0,1])", false, "trailing"},
      {R"(42)", false, "expected struct VeskIpcNotification"},
      {R"({"event":"e","path":"p","resolved":true,"exit_code":0}x)", false, "trailing"},
  };
  for (const Case& c : cases) {
    const auto got = VeskIpcNotification::deserialize_json(bytes(c.json));
    if (c.ok) {
      EXPECT_TRUE(got.has_value()) << c.json << ": " << got.error().to_string();
      // The checks below are for refused documents and would fail on a successful read.
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().kind(), vesk_core::error::CoreErrorKind::Serialization);
    EXPECT_NE(got.error().message().find(c.error_part), std::string_view::npos)
        << c.json << " gave: " << got.error().message();
  }
  const auto n = VeskIpcNotification::deserialize_json(bytes(R"({"event":"e","path":"p","resolved":false,"exit_code":-3})"));
  ASSERT_TRUE(n.has_value());
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*n, (VeskIpcNotification{"e", "p", false, -3}));
}

TEST(InvitePayloadRecord, RequiredAndDefaultedMembers) {
  // Holds the required text members except suggested_role, and leaves out label and
  // sparse_prefixes. The first read shows that those two default to empty and that an expiry of 0
  // is accepted as a value.
  const std::string base =
      R"("invite_id":"i","server_url":"s","repo_slug":"r","default_branch":"b","tls_cert_sha256":"t","workspace_preset":"w")";
  const auto ok = deserialize_invite_payload(bytes("{" + base + R"(,"suggested_role":"r","expires_at_utc":0,"max_uses":1})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->label, "");
  EXPECT_TRUE(ok->sparse_prefixes.empty());
  EXPECT_EQ(ok->expires_at_utc, 0);

  struct Case {
    std::string tail;
    std::string error_part;
  };
  // Each tail drops one required member; the last keeps them all but gives a negative count, which
  // does not fit an unsigned field.
  const Case cases[] = {
      {R"(,"expires_at_utc":0,"max_uses":1)", "missing field `suggested_role`"},
      {R"(,"suggested_role":"r","max_uses":1)", "missing field `expires_at_utc`"},
      {R"(,"suggested_role":"r","expires_at_utc":0)", "missing field `max_uses`"},
      {R"(,"suggested_role":"r","expires_at_utc":0,"max_uses":-1)", "u32"},
  };
  for (const Case& c : cases) {
    const auto got = deserialize_invite_payload(bytes("{" + base + c.tail + "}"));
    ASSERT_FALSE(got.has_value()) << c.tail;
    EXPECT_NE(got.error().message().find(c.error_part), std::string_view::npos) << got.error().message();
  }
}

TEST(MountedRegistry, ReadsWithDefaults) {
  struct Case {
    std::string json;
    std::uint32_t schema_version;
    std::vector<std::string> workspaces;
  };
  // A document without schema_version reads as version 1. Versions 2 and 3 are read without
  // complaint, so a caller that cares must compare the number itself. An empty array gives the
  // defaults, whereas a short array fails for the notification.
  const Case cases[] = {
      {"{}", 1, {}},
      {R"({"workspaces":["C:\\a","/home/b"]})", 1, {"C:\\a", "/home/b"}},
      {R"({"schema_version":2,"workspaces":[]})", 2, {}},
      {R"({"schema_version":1,"other":{"x":[null]},"workspaces":["a"]})", 1, {"a"}},
      {R"([3,["a"]])", 3, {"a"}},
      {R"([])", 1, {}},
  };
  for (const Case& c : cases) {
    const auto got = MountedRegistry::deserialize_json(bytes(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().to_string();
    EXPECT_EQ(got->schema_version, c.schema_version) << c.json;
    EXPECT_EQ(got->workspaces, c.workspaces) << c.json;
  }

  // null does not stand for an empty list. The truncated last document has an empty message part,
  // which find matches at position 0, so that row demands just a failure.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"workspaces":"C:\\a"})", "expected a sequence"},
      {R"({"workspaces":[1]})", "expected a string"},
      {R"({"workspaces":null})", "expected a sequence"},
      {R"({"schema_version":-1})", "u32"},
      {R"({"schema_version":1,"schema_version":1})", "duplicate field `schema_version`"},
      {R"("x")", "expected struct MountedRegistry"},
      {R"([1,[],2])", "trailing"},
      {R"({"workspaces":[]} {})", "trailing"},
      {R"({"workspaces":[)", ""},
  };
  for (const auto& [json, part] : bad) {
    const auto got = MountedRegistry::deserialize_json(bytes(json));
    ASSERT_FALSE(got.has_value()) << json;
    EXPECT_NE(got.error().message().find(part), std::string_view::npos) << json << " gave: " << got.error().message();
  }
}

TEST(MountedRegistry, WritesTheExactFileText) {
  struct Case {
    MountedRegistry registry;
    std::string text;
  };
  // Pins two-space indentation, no newline at the end, and an empty list as [] on one line.
  // Quotes, backslashes and tabs are escaped, while the two UTF-8 bytes of the accented letter are
  // written as they are.
  const Case cases[] = {
      {{1, {"C:\\Work\\Game"}},
       "{\n"
       "  \"schema_version\": 1,\n"
       "  \"workspaces\": [\n"
       "    \"C:\\\\Work\\\\Game\"\n"
       "  ]\n"
       "}"},
      {{1, {}},
       "{\n"
       "  \"schema_version\": 1,\n"
       "  \"workspaces\": []\n"
       "}"},
      {{2, {"/a", "b \"q\"", "caf\xC3\xA9\t"}},
       "{\n"
       "  \"schema_version\": 2,\n"
       "  \"workspaces\": [\n"
       "    \"/a\",\n"
       "    \"b \\\"q\\\"\",\n"
       "    \"caf\xC3\xA9\\t\"\n"
       "  ]\n"
       "}"},
  };
  for (const Case& c : cases) {
    const std::string text = c.registry.serialize_json();
    EXPECT_EQ(text, c.text);
    // The version read is the version written back.
    const auto back = MountedRegistry::deserialize_json(bytes(text));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, c.registry);
  }
}

// The path must be exactly .vesk/workspace.mdb below the entry. The near misses are a .vesk folder
// without the file, the file one folder too deep, and another file name in the right folder.
TEST(MountedRegistry, EntryIsLiveWhileItsDatabaseFileExists) {
  vesk_testing::TempDir dir;
  const auto live = dir / "live";
  const auto gone = dir / "gone";
  const auto wrong_place = dir / "nested";
  // The folders above the file do not exist yet, so this relies on write_file creating them.
  vesk_testing::write_file(live / ".vesk" / "workspace.mdb", "");
  std::filesystem::create_directories(gone / ".vesk");
  vesk_testing::write_file(wrong_place / "sub" / ".vesk" / "workspace.mdb", "");
  vesk_testing::write_file(dir / "file" / ".vesk" / "oplog.mdb", "");

  EXPECT_TRUE(registry_entry_is_live(live.native()));
  EXPECT_FALSE(registry_entry_is_live(gone.native()));
  EXPECT_FALSE(registry_entry_is_live(wrong_place.native()));
  EXPECT_FALSE(registry_entry_is_live((dir / "file").native()));
  // A folder that does not exist is simply not live; the call reports no error.
  EXPECT_FALSE(registry_entry_is_live((dir / "missing").native()));

  // The test follows the file, not a remembered answer.
  std::filesystem::remove(live / ".vesk" / "workspace.mdb");
  EXPECT_FALSE(registry_entry_is_live(live.native()));
}

}  // namespace records_notification_registry_test
}  // namespace vesk_client::records
