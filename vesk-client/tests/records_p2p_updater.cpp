/*
 * Checks the JSON records for peer-to-peer settings, the updater's saved state, two shapes of
 * release feed and the updater service's reply. Settings, state and reply are read straight from
 * bytes, and a repeated key there is an error. The feeds are read from an already parsed tree,
 * where the last of several repeated keys wins. Tables pair each document with an expected record
 * or a part of the error text.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-client/records/p2p_config.hpp"
#include "vesk-client/records/updater_records.hpp"
#include "vesk-core/codec/json.hpp"

namespace vesk_client::records {
namespace records_p2p_updater_test {

// The result refers to the caller's text and must not be used after that text is gone.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A document that does not parse is reported here, and the caller goes on with a default value.
// Repeated keys are no failure at this step, which the feed test depends on.
vesk_core::codec::JsonValue tree(std::string_view json) {
  auto v = vesk_core::codec::read_json<vesk_core::codec::JsonValue>(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v ? *v : vesk_core::codec::JsonValue{};
}

TEST(P2pConfig, ReadsObjectsAndArraysOverTheDefaults) {
  P2pConfig lan;
  lan.lan_only = true;
  lan.listen_port = 65535;
  // An array may stop early: three elements set the first three members and the other limits keep
  // their defaults.
  P2pConfig positional;
  positional.enabled = false;
  positional.lan_only = true;
  positional.listen_port = 8080;
  P2pConfig all;
  // The values follow the member order, while the JSON for this row names the members in reverse,
  // so a reader that went by position would mix them up. The limits sit at the ends of their
  // ranges, such as 4294967295 for 32 bits.
  all = {false, true, 1, 4294967295u, 0, 18446744073709551615u};

  struct Case {
    std::string_view json;
    P2pConfig expected;
  };
  const Case cases[] = {
      {"{}", P2pConfig{}},
      {" {\"lan_only\": true, \"listen_port\": 65535, \"relay\": {\"x\": [1, 2]}}\n", lan},
      {"[false, true, 8080]", positional},
      {R"({"max_concurrent_upload_streams":18446744073709551615,"max_download_peers":0,"max_upload_mbps":4294967295,
           "listen_port":1,"lan_only":true,"enabled":false})",
       all},
  };
  for (const auto& c : cases) {
    auto got = P2pConfig::deserialize_json(bytes(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << "\n-> " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.json;
  }
  // Pins the defaults as numbers. The rows above build their expectations from a default record
  // and would not notice a changed default.
  EXPECT_EQ(P2pConfig{}, (P2pConfig{true, false, 0, 25, 4, 8}));
}

TEST(P2pConfig, RefusesWrongTypesRangesAndRepeatedKeys) {
  struct Case {
    std::string_view json;
    std::string_view error_part;
  };
  // The refused numbers lie outside their types: 4294967296 is one more than 32 bits hold, and
  // 70000 exceeds the port limit of 65535 read above. 4.0 is refused although it is whole, because
  // it is written as a fraction. A seventh array element is reported as trailing characters.
  const Case cases[] = {
      {R"({"listen_port":70000})", "expected u16"},
      {R"({"listen_port":-1})", "expected u16"},
      {R"({"max_upload_mbps":4294967296})", "expected u32"},
      {R"({"max_download_peers":-4})", "expected u64"},
      {R"({"enabled":"yes"})", "expected a boolean"},
      {R"({"max_download_peers":4.0})", "u64"},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"([true,false,0,25,4,8,1])", "trailing characters"},
      {R"({"enabled":true)", "EOF"},
      {R"("p2p")", "expected struct P2pConfig"},
  };
  for (const auto& c : cases) {
    auto got = P2pConfig::deserialize_json(bytes(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_NE(got.error().to_string().find(c.error_part), std::string::npos)
        << c.json << "\n-> " << got.error().to_string();
  }
}

TEST(UpdaterState, DefaultTextIsExactAndEmptyObjectReadsAsDefault) {
  // Compared as a whole, so member order and indentation count, and there is no newline at the
  // end. Absent versions are written as null and not left out.
  EXPECT_EQ(UpdaterState{}.serialize_json(),
            "{\n"
            "  \"auto_check_enabled\": true,\n"
            "  \"check_interval_hours\": 12,\n"
            "  \"last_checked_utc\": 0,\n"
            "  \"skipped_version\": null,\n"
            "  \"cached_latest_version\": null,\n"
            "  \"last_failed_install_version\": null\n"
            "}");
  auto empty = UpdaterState::deserialize_json(bytes("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, UpdaterState{});

  UpdaterState s{false, 0, -86400, "1.2.3", "2.0.0-\"beta\"\n\x01", std::nullopt};
  const std::string text = s.serialize_json();
  EXPECT_NE(text.find(R"("cached_latest_version": "2.0.0-\"beta\"\n\u0001")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"last_checked_utc\": -86400,"), std::string::npos) << text;
  auto back = UpdaterState::deserialize_json(bytes(text));
  ASSERT_TRUE(back.has_value());
  // The absent version, written as null, comes back as absent.
  EXPECT_EQ(*back, s);
}

TEST(UpdaterState, ReadsEachValueByItsFieldsRule) {
  struct Case {
    std::string_view json;
    bool ok;
    std::string_view error_part;
  };
  // The hours are unsigned and refuse -1, while the time is signed and accepts -5, up to one below
  // 9223372036854775808. null is accepted for an optional version but not for the flag. Arrays may
  // be short or even empty, and whitespace may follow the document but other text may not.
  const Case cases[] = {
      {R"({"check_interval_hours":0})", true, ""},
      {R"({"last_checked_utc":-5})", true, ""},
      {R"({"skipped_version":null,"channel":"beta","extra":{"a":[1]}})", true, ""},
      {"{}\r\n\t ", true, ""},
      {R"([true,12])", true, ""},
      {R"({"check_interval_hours":-1})", false, "expected u64"},
      {R"({"check_interval_hours":12.5})", false, "u64"},
      {R"({"last_checked_utc":9223372036854775808})", false, "expected i64"},
      {R"({"auto_check_enabled":null})", false, "expected a boolean"},
      {R"({"skipped_version":1})", false, "expected a string"},
      {R"({"skipped_version":"a","skipped_version":"b"})", false, "duplicate field `skipped_version`"},
      {R"({} x)", false, "trailing"},
      {R"([])", true, ""},
      {R"(null)", false, "expected struct UpdaterState"},
  };
  for (const auto& c : cases) {
    auto got = UpdaterState::deserialize_json(bytes(c.json));
    // The error is asked for only when there is one: the condition picks an empty string after a
    // successful read.
    ASSERT_EQ(got.has_value(), c.ok) << c.json << (got ? "" : "\n-> " + got.error().to_string());
    if (!c.ok) {
      EXPECT_NE(got.error().to_string().find(c.error_part), std::string::npos)
          << c.json << "\n-> " << got.error().to_string();
    }
  }
  auto missing = UpdaterState::deserialize_json(bytes(R"({"skipped_version":null,"unknown":true})"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, UpdaterState{});
  // Unknown keys are skipped on reading and not kept, so writing the state again drops them.
  EXPECT_EQ(missing->serialize_json().find("unknown"), std::string::npos);
}

TEST(ReleaseFeed, ReadsTheFeedTreeWithDefaultsAndLastRepeatedKey) {
  // version is the one member a feed needs; the rest takes defaults, with schema_version reading
  // as 1.
  auto minimal = ReleaseFeed::from_json_value(tree(R"({"version":"1.4.0"})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  ReleaseFeed expected;
  expected.version = "1.4.0";
  EXPECT_EQ(*minimal, expected);
  EXPECT_EQ(minimal->schema_version, 1u);

  // The second "version" and the second "de" replace the first ones. An installer member belongs
  // to the worker form and is ignored here.
  auto full = ReleaseFeed::from_json_value(tree(R"({
    "schema_version": 2, "product": "vesk", "channel": "stable", "version": "old", "version": "2.0.0",
    "mandatory": true, "installer": {"download_url": "ignored"},
    "notes": {"en": {"headline": "h", "fixes": ["f1", "f2"]}, "de": {"headline": "first"}, "de": {"headline": "last"}},
    "platforms": {"windows-x64": {"kind": "msi", "url": "https://u", "size_bytes": 42, "signature_ed25519": null}},
    "history": [{"version": "1.9.0", "notes": {}}, {"version": "1.8.0", "published_at": "2026-01-01"}]
  })"));
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->schema_version, 2u);
  EXPECT_EQ(full->version, "2.0.0");
  EXPECT_TRUE(full->mandatory);
  ASSERT_EQ(full->notes.size(), 2u);
  // The document names en first, but the map is ordered by key, so de comes first.
  EXPECT_EQ(full->notes.begin()->first, "de");
  EXPECT_EQ(full->notes.at("de").headline, "last");
  EXPECT_EQ(full->notes.at("en").fixes, (std::vector<std::string>{"f1", "f2"}));
  const ReleasePlatformAsset& asset = full->platforms.at("windows-x64");
  EXPECT_EQ(asset.url, "https://u");
  EXPECT_EQ(asset.size_bytes, 42u);
  EXPECT_FALSE(asset.signature_ed25519.has_value());
  // Checked before the entry at index 1 is used, since indexing past the end would be undefined.
  // That entry has no notes and is read all the same.
  ASSERT_EQ(full->history.size(), 2u);
  EXPECT_EQ(full->history[1].published_at, "2026-01-01");
}

TEST(ReleaseFeed, WorkerFormKeepsBothAssetsAndReadsSchemaZero) {
  auto dto = WorkerReleaseDto::from_json_value(tree(R"({"tag_name":"v2.0.0",
    "asset": {"kind": "msi", "download_url": "https://a", "sha256": null},
    "installer": {"download_url": "https://i", "size": 7, "sha256": "ab"}})"));
  ASSERT_TRUE(dto.has_value()) << dto.error().to_string();
  // A worker document without a schema version reads as 0, while a feed reads as 1, so the two
  // defaults must not be merged.
  EXPECT_EQ(dto->schema_version, 0u);
  // Both assets must be present before they are dereferenced below. Neither replaces the other,
  // although they describe different downloads.
  ASSERT_TRUE(dto->asset && dto->installer);
  // The size was left out and reads as 0; the checksum was null and reads as absent.
  EXPECT_EQ(dto->asset->size, 0u);
  EXPECT_EQ(dto->asset->sha256, std::nullopt);
  EXPECT_EQ(dto->installer->download_url, "https://i");
  EXPECT_EQ(dto->installer->sha256, "ab");
}

TEST(ReleaseFeed, MissingRequiredKeysAndWrongShapesFailNamingThem) {
  struct Case {
    bool worker;
    std::string_view json;
    std::string_view error_part;
  };
  // Errors in nested records name the inner member or struct, so a platform without url is told
  // apart from a feed without version. An empty array is refused for an asset because it needs a
  // download_url. In the array form of the worker document the first position is a 32-bit number,
  // so the text "2" is refused.
  const Case cases[] = {
      {false, R"({"product":"vesk"})", "missing field `version`"},
      {false, R"({"version":"1","platforms":{"win":{"kind":"msi"}}})", "missing field `url`"},
      {false, R"({"version":"1","history":[{"published_at":"x"}]})", "missing field `version`"},
      {false, R"({"version":"1","schema_version":-1})", "expected u32"},
      {false, R"({"version":"1","notes":{"en":"text"}})", "expected struct ReleaseNotesLocale"},
      {false, R"({"version":"1","platforms":{"win":3}})", "expected struct ReleasePlatformAsset"},
      {false, R"({"version":"1","history":[true]})", "expected struct ReleaseHistoryItem"},
      {false, R"({"version":null})", "expected a string"},
      {false, R"("1.0")", "expected struct ReleaseFeed"},
      {true, R"({"asset":{"size":3}})", "missing field `download_url`"},
      {true, R"({"installer":[]})", "expected struct WorkerAssetDto with 4 elements"},
      {true, R"({"asset":"x"})", "expected struct WorkerAssetDto"},
      {true, R"(["2"])", "expected u32"},
      {true, R"(7)", "expected struct WorkerReleaseDto"},
  };
  for (const auto& c : cases) {
    const auto value = tree(c.json);
    // The two readers return different result types, hence the generic parameter. If a read
    // succeeds against expectation, an invalid_argument error takes its place, so the kind check
    // below fails with a message and no error is taken from a good result.
    auto error_of = [](const auto& result) {
      return result ? vesk_core::error::CoreError::invalid_argument("read succeeded") : result.error();
    };
    const vesk_core::error::CoreError error = c.worker ? error_of(WorkerReleaseDto::from_json_value(value))
                                                : error_of(ReleaseFeed::from_json_value(value));
    EXPECT_EQ(error.kind(), vesk_core::error::CoreErrorKind::Serialization) << c.json;
    EXPECT_NE(error.to_string().find(c.error_part), std::string::npos) << c.json << "\n-> " << error.to_string();
  }
}

TEST(UpdaterServiceResponse, ReadsOneReplyAndNothingAfterIt) {
  struct Case {
    std::string_view json;
    bool ok;
    std::string_view error_part;
  };
  // The three members are all required, by name or by position, and unknown ones such as eta are
  // skipped. Whitespace may follow the reply, but a second object right behind it is refused, so
  // two replies run together are not taken for one.
  const Case cases[] = {
      {R"({"accepted":true,"request_id":"r-1","message":"installing"})", true, ""},
      {"{\"message\":\"m\",\"request_id\":\"r\",\"accepted\":false,\"eta\":5} \r\n\t", true, ""},
      {R"([false,"r","busy"])", true, ""},
      {R"({"accepted":true,"request_id":"r"})", false, "missing field `message`"},
      {R"({"request_id":"r","message":"m"})", false, "missing field `accepted`"},
      {R"({"accepted":true,"request_id":"r","message":"m"}{})", false, "trailing"},
      {R"({"accepted":true,"request_id":"r","message":"m"} x)", false, "trailing"},
      {R"({"accepted":true,"accepted":true,"request_id":"r","message":"m"})", false, "duplicate field `accepted`"},
      {R"({"accepted":"true","request_id":"r","message":"m"})", false, "expected a boolean"},
      {R"([])", false, "struct UpdaterServiceResponse"},
  };
  for (const auto& c : cases) {
    auto got = UpdaterServiceResponse::deserialize_json(bytes(c.json));
    // Stops the test on a mismatch, because the next check calls error() and needs a read that
    // failed.
    ASSERT_EQ(got.has_value(), c.ok) << c.json << (got ? "" : "\n-> " + got.error().to_string());
    if (!c.ok) {
      EXPECT_NE(got.error().to_string().find(c.error_part), std::string::npos)
          << c.json << "\n-> " << got.error().to_string();
    }
  }
}

}  // namespace records_p2p_updater_test
}  // namespace vesk_client::records
