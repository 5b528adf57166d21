// The record envelope: which buffers are enveloped, the order of its checks
// and their error texts; peer frames; the schema guard's decisions.

#include "vesk-core/envelope.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/oplog_records.hpp"
#include "vesk-core/records.hpp"

namespace envelope_test {

using namespace vesk_core;
using Bytes = std::vector<std::uint8_t>;
using Five = std::array<std::uint8_t, 5>;

// The expected texts in DecisionTable and the bare-form test spell out "oplog.mdb" by hand, so
// this label can't change alone.
constexpr std::string_view kLabel = "oplog.mdb";

// Joins the parts in the order given. The tables use it to put a hand-written six-byte header in
// front of a body, so a row can hold headers that encode_record would not write.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Fixed values on purpose: two calls give equal records, and the bare-form test relies on that
// when it compares a decoded record with a second call.
vesk_core::oplog_records::WorkspaceOperation sample_operation() {
  vesk_core::oplog_records::WorkspaceOperation op;
  op.op_id = 7;
  op.parent_op_id = 6;
  op.timestamp_utc = 1'700'000'000;
  op.command_invoked = "vesk undo #6";
  op.pre_tree_snapshot.bytes.fill(0x11);
  op.post_tree_snapshot.bytes.fill(0x22);
  op.reverses_op_id = 6;
  return op;
}

// Builds the expected refusal through the same CoreError factory, with 1 as the lowest supported
// version. Tests that use it therefore check the label and the numbers, not the wording of the
// sentence.
std::string unsupported_text(std::string_view what, std::uint32_t found, std::uint32_t max) {
  return vesk_core::error::CoreError::unsupported_format_version(std::string(what), found, 1, max).to_string();
}

TEST(RecordEnvelope, EncodedRecordsStartWithTheStoredHeaderAndReadBack) {
  const vesk_core::oplog_records::WorkspaceOperation op = sample_operation();
  const Bytes stored = vesk_core::envelope::encode_record(op, 1).value();
  // Six header bytes and one body byte must exist before the iterator arithmetic below, which
  // would otherwise run past the end.
  ASSERT_GE(stored.size(), 7u);
  // Two magic bytes, envelope version 1, codec byte 0x4A for JSON, then the schema version in two
  // bytes. The seventh byte is already the JSON text, with no length or padding between.
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 7), (Bytes{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00, '{'}));
  EXPECT_EQ(Bytes(stored.begin() + 6, stored.end()), text_bytes(codec::to_json(op)));
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(stored, 1, kLabel).value(), op);

  // The schema version is written little-endian.
  const Bytes v258 = vesk_core::envelope::encode_record(op, 258).value();
  // 258 is 0x0102, so the low byte 0x02 comes first and 0x01 second. A version below 256 could not
  // show a wrong byte order as clearly, because its high byte is zero.
  EXPECT_EQ(Bytes(v258.begin(), v258.begin() + 6), (Bytes{0x71, 0x9E, 0x01, 0x4A, 0x02, 0x01}));
  // peek reads the header fields back without decoding the body: 0x02 + 0x01 * 256 = 258.
  EXPECT_EQ(vesk_core::envelope::RecordEnvelope::peek(v258), (vesk_core::envelope::RecordEnvelope{1, 0x4A, 258}));
}

TEST(RecordEnvelope, BuffersWithoutTheHeaderAreBareCompactRecords) {
  const vesk_core::oplog_records::WorkspaceOperation op = sample_operation();
  Bytes bare = codec::to_compact(op);
  // No list of bare forms is passed here, so the default compact reader takes the buffer.
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(bare, 1, kLabel).value(), op);
  // Bytes after a bare record are not looked at.
  bare.push_back(0xFF);
  // This tolerance belongs to the bare form. In an envelope a stray byte after the JSON is an
  // error, as DecisionTable shows.
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(bare, 1, kLabel).value(), op);

  // Shorter than a header: the five bytes are the record itself.
  const Bytes five{0x71, 0x9E, 0x01, 0x4A, 0x01};
  // These bytes match the start of a valid stored header, but the sixth is absent, so they must
  // not be taken for a damaged envelope. A fixed array has no length prefix in the compact form,
  // so all five bytes come back as its elements.
  EXPECT_EQ(vesk_core::envelope::decode_record<Five>(five, 1, kLabel).value(), (Five{0x71, 0x9E, 0x01, 0x4A, 0x01}));
}

// The rows fix the order of decisions: magic and envelope version first, then the schema range,
// then the codec, and the body last. A buffer that fails the first step is not refused there but
// handed to the compact reader.
TEST(RecordEnvelope, DecisionTable) {
  const Bytes json = text_bytes(R"({"op_id":3})");
  struct Case {
    const char* name;
    Bytes bytes;
    // Highest schema version the reader accepts; the lowest is 1. It also appears as the upper
    // bound in the refusal text.
    std::uint32_t current;
    std::optional<vesk_core::error::CoreErrorKind> error;  // none: reads as op_id 3
    std::string text;                    // the display text, or its beginning when it ends with "..."
  };
  // Errors with this beginning come from the bare reader, so the prefix also tells which path a
  // buffer took.
  const std::string legacy = std::string("Serialization error: ") + std::string(kLabel) + " legacy compact-binary: ";
  // The row with schema 9 and codec 0x00 breaks two rules at once, and its plain label shows that
  // the schema is judged first. A codec refusal adds the byte in hex to the label and still quotes
  // the schema found, so it can name a version inside the range: codec 0x07 with schema 1 and
  // current 3 reads as version 1 of 1..=3.
  const Case cases[] = {
      {"json v1", cat({{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00}, json}), 1, std::nullopt, ""},
      {"json at the top schema", cat({{0x71, 0x9E, 0x01, 0x4A, 0x02, 0x00}, json}), 2, std::nullopt, ""},
      {"trailing white space", cat({{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00}, json, text_bytes(" \n")}), 1,
       std::nullopt, ""},
      {"schema 0", cat({{0x71, 0x9E, 0x01, 0x4A, 0x00, 0x00}, json}), 1, vesk_core::error::CoreErrorKind::UnsupportedFormatVersion,
       unsupported_text(kLabel, 0, 1)},
      {"schema current + 1", cat({{0x71, 0x9E, 0x01, 0x4A, 0x02, 0x00}, json}), 1,
       vesk_core::error::CoreErrorKind::UnsupportedFormatVersion, unsupported_text(kLabel, 2, 1)},
      {"schema tested before the codec", cat({{0x71, 0x9E, 0x01, 0x00, 0x09, 0x00}, json}), 1,
       vesk_core::error::CoreErrorKind::UnsupportedFormatVersion, unsupported_text(kLabel, 9, 1)},
      {"codec B in a stored envelope", cat({{0x71, 0x9E, 0x01, 0x42, 0x01, 0x00}, json}), 1,
       vesk_core::error::CoreErrorKind::UnsupportedFormatVersion, unsupported_text("oplog.mdb (codec 0x42)", 1, 1)},
      {"unknown codec byte", cat({{0x71, 0x9E, 0x01, 0x07, 0x01, 0x00}, json}), 3,
       vesk_core::error::CoreErrorKind::UnsupportedFormatVersion, unsupported_text("oplog.mdb (codec 0x07)", 1, 3)},
      {"stray byte after the JSON", cat({{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00}, json, text_bytes("x")}), 1,
       vesk_core::error::CoreErrorKind::Serialization, "Serialization error: oplog.mdb JSON envelope v1: ..."},
      {"JSON of the wrong type", cat({{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00}, text_bytes("7")}), 1,
       vesk_core::error::CoreErrorKind::Serialization,
       "Serialization error: oplog.mdb JSON envelope v1: invalid type: integer `7`, expected struct "
       "WorkspaceOperation..."},
      {"empty JSON body", Bytes{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00}, 1, vesk_core::error::CoreErrorKind::Serialization,
       "Serialization error: oplog.mdb JSON envelope v1: ..."},
      // Version byte 2 is not a stored envelope: the compact reader gets it.
      {"version 2 with JSON", cat({{0x71, 0x9E, 0x02, 0x4A, 0x01, 0x00}, json}), 1, vesk_core::error::CoreErrorKind::Serialization,
       legacy + "..."},
      {"other magic", cat({{0x71, 0x9F, 0x01, 0x4A, 0x01, 0x00}, json}), 1, vesk_core::error::CoreErrorKind::Serialization,
       legacy + "..."},
      {"truncated header", Bytes{0x71, 0x9E, 0x01}, 1, vesk_core::error::CoreErrorKind::Serialization,
       legacy + "UnexpectedEnd { additional: 1 }"},
      {"empty buffer", Bytes{}, 1, vesk_core::error::CoreErrorKind::Serialization, legacy + "UnexpectedEnd { additional: 1 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(c.bytes, c.current, kLabel);
    // A successful row must yield op_id 3 from the shared JSON; the fields absent from that JSON
    // don't stop the decoding.
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(r->op_id, 3u);
      continue;
    }
    // Reading error() from a result that holds a value is undefined, so the test has to stop here
    // when decoding succeeds.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), *c.error);
    const std::string shown = r.error().to_string();
    const std::string_view want = c.text;
    // The three dots are a marker of this table and not part of the message. They are cut off and
    // the rest is compared as a prefix, which leaves the parser's own detail open.
    if (want.ends_with("...")) {
      EXPECT_TRUE(shown.starts_with(want.substr(0, want.size() - 3))) << shown;
    } else {
      EXPECT_EQ(shown, want);
    }
  }
}

TEST(RecordEnvelope, RefusalCarriesItsFields) {
  // Schema 5 against a current version of 2, so the refusal comes from the header and the body
  // plays no part.
  const Bytes newer = cat({{0x71, 0x9E, 0x01, 0x4A, 0x05, 0x00}, text_bytes("{}")});
  const auto r = vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(newer, 2, "workspace.mdb");
  ASSERT_FALSE(r.has_value());
  const auto* v = r.error().get<vesk_core::error::CoreError::UnsupportedFormatVersion>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->what, "workspace.mdb");
  EXPECT_EQ(v->found, 5u);
  EXPECT_EQ(v->min_supported, 1u);
  EXPECT_EQ(v->max_supported, 2u);
  // The sentence is written out in full here because unsupported_text would produce it with the
  // code under test and so could not notice a changed wording.
  EXPECT_EQ(r.error().to_string(),
            "Unsupported workspace.mdb format version 5 (this Vesk binary supports versions 1..=2; upgrade Vesk "
            "to open this data safely)");
}

// Ignores its input and fails with a message no real reader gives, so a test can tell whose error
// was reported.
codec::CompactResult<vesk_core::oplog_records::WorkspaceOperation> always_fails(std::span<const std::uint8_t>) {
  return std::unexpected(codec::CompactDecodeError::other("first form"));
}
// Accepts every buffer, even an empty one, which gives op_id 0. As the last entry of a list it
// means decoding can't fail in the bare forms.
codec::CompactResult<vesk_core::oplog_records::WorkspaceOperation> op_from_first_byte(std::span<const std::uint8_t> bytes) {
  vesk_core::oplog_records::WorkspaceOperation op;
  op.op_id = bytes.empty() ? 0 : bytes[0];
  return op;
}

TEST(RecordEnvelope, BareFormsAreTriedInOrderAndTheFirstFailureIsReported) {
  using envelope::BareForm;
  // Order matters: each later form is a fallback for the ones before it.
  const BareForm<vesk_core::oplog_records::WorkspaceOperation> fallback[] = {&always_fails, &op_from_first_byte};
  // The value 42 can only come from the second form, which shows that a failure of the first does
  // not end the search.
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(Bytes{42}, 1, kLabel, fallback).value().op_id, 42u);

  // The second form has to fail as well for an error to surface; the empty buffer makes the
  // compact reader run out of input.
  const BareForm<vesk_core::oplog_records::WorkspaceOperation> both_fail[] = {&always_fails, &envelope::bare_compact<vesk_core::oplog_records::WorkspaceOperation>};
  const auto r = vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(Bytes{}, 1, kLabel, both_fail);
  ASSERT_FALSE(r.has_value());
  // The message quotes the first form and not the later UnexpectedEnd. The position in the list
  // therefore decides which error a user sees.
  EXPECT_EQ(r.error().to_string(),
            "Serialization error: oplog.mdb legacy compact-binary: OtherString(\"first form\")");

  // Enveloped JSON never reaches the bare forms.
  const Bytes stored = vesk_core::envelope::encode_record(sample_operation(), 1).value();
  // If the fallback list were used, op_from_first_byte would turn the first header byte 0x71 into
  // op_id 113. Getting the sample with op_id 7 back proves that the JSON path was taken.
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(stored, 1, kLabel, fallback).value(), sample_operation());
}

TEST(RecordEnvelope, TextThatIsNotUtf8IsNotEncoded) {
  vesk_core::oplog_records::WorkspaceOperation op;
  // The byte 0xFF never occurs in valid UTF-8, and JSON text can't carry it. The encoder must
  // return an error instead of storing a record that could not be read back.
  op.command_invoked = "vesk add \xFF";
  const auto r = vesk_core::envelope::encode_record(op, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Serialization);
}

// Peer frames differ from stored records in what they accept: a compact body in an envelope, a
// JSON envelope, or a bare compact frame. The label and the highest schema are not parameters
// here, so the expected texts name "vesk-p2p" and 2.
TEST(PeerFrame, ThreeFormsAndTheSchemaRange) {
  vesk_core::records::SwarmWireFrame frame;
  frame.status = 1;
  frame.chunk_hash.bytes.fill(0xAB);
  frame.comp_type = 1;
  frame.raw_len = 3;
  frame.payload = {1, 2, 3};

  const Bytes enveloped = vesk_core::envelope::encode_peer_frame(frame);
  // Envelope version 2 goes with codec 0x42 and a compact body; the last two bytes are schema 2,
  // low byte first. decode_record does not treat version 2 as an envelope, so the two decoders are
  // not interchangeable.
  EXPECT_EQ(Bytes(enveloped.begin(), enveloped.begin() + 6), (Bytes{0x71, 0x9E, 0x02, 0x42, 0x02, 0x00}));
  EXPECT_EQ(Bytes(enveloped.begin() + 6, enveloped.end()), codec::to_compact(frame));
  EXPECT_EQ(vesk_core::envelope::decode_peer_frame<vesk_core::records::SwarmWireFrame>(enveloped).value(), frame);

  // Schema 1 with the same body must stay readable, although the encoder writes schema 2.
  const Bytes schema1 = cat({{0x71, 0x9E, 0x02, 0x42, 0x01, 0x00}, codec::to_compact(frame)});
  EXPECT_EQ(vesk_core::envelope::decode_peer_frame<vesk_core::records::SwarmWireFrame>(schema1).value(), frame);
  EXPECT_EQ(vesk_core::envelope::decode_peer_frame<vesk_core::records::SwarmWireFrame>(codec::to_compact(frame)).value(), frame);

  // The JSON form keeps envelope version 1 and codec 0x4A, but its schema is held to the same
  // range as the compact form.
  const Bytes json2 = cat({{0x71, 0x9E, 0x01, 0x4A, 0x02, 0x00}, text_bytes(codec::to_json(frame))});
  EXPECT_EQ(vesk_core::envelope::decode_peer_frame<vesk_core::records::SwarmWireFrame>(json2).value(), frame);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  // Both enveloped forms refuse a schema outside 1..=2, and they do so although the body is well
  // formed. The last two rows have no schema fault: one body ends after a single byte, and two
  // bytes without a header are read as a bare frame.
  const Case refusals[] = {
      {"compact body schema 3", cat({{0x71, 0x9E, 0x02, 0x42, 0x03, 0x00}, codec::to_compact(frame)}),
       unsupported_text("vesk-p2p", 3, 2)},
      {"compact body schema 0", cat({{0x71, 0x9E, 0x02, 0x42, 0x00, 0x00}, codec::to_compact(frame)}),
       unsupported_text("vesk-p2p", 0, 2)},
      {"JSON schema 3", cat({{0x71, 0x9E, 0x01, 0x4A, 0x03, 0x00}, text_bytes(codec::to_json(frame))}),
       unsupported_text("vesk-p2p", 3, 2)},
      {"truncated compact body", Bytes{0x71, 0x9E, 0x02, 0x42, 0x02, 0x00, 0x01},
       "Serialization error: vesk-p2p compact-binary envelope v2: UnexpectedEnd { additional: 1 }"},
      {"truncated bare frame", Bytes{0x01, 0x02}, "Serialization error: vesk-p2p legacy compact-binary: ..."},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto r = vesk_core::envelope::decode_peer_frame<vesk_core::records::SwarmWireFrame>(c.bytes);
    ASSERT_FALSE(r.has_value());
    const std::string shown = r.error().to_string();
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(shown.starts_with(c.text.substr(0, c.text.size() - 3))) << shown;
    } else {
      EXPECT_EQ(shown, c.text);
    }
  }
}

TEST(SchemaGuard, CheckFormatVersionDecisions) {
  // The label for errors, the version this build writes, and the highest version it can read. Here
  // the last two are equal, so anything above 2 is refused.
  const vesk_core::envelope::SchemaSpec spec{"workspace.mdb", 2, 2};
  struct Case {
    const char* name;
    // Matters when no format is stored: it separates a store that predates the version field, to
    // be upgraded from 0, from a new one.
    bool older_data;
    std::optional<std::uint32_t> format;
    std::optional<std::uint32_t> min_reader;
    std::optional<vesk_core::envelope::FormatCheck> result;  // none: refused
    // The version a refusal must name. It is not looked at when result is set.
    std::uint32_t found = 0;
  };
  // The reader requirement can refuse a store whose own format would be accepted, as with reader 3
  // over format 2. The message then names the stored format, and the reader version only when no
  // format is stored. A stored 0 is not an error but an upgrade from 0, just like older data
  // without a version.
  const Case cases[] = {
      {"stored 1", false, 1, std::nullopt, vesk_core::envelope::FormatCheck::needs_upgrade(1)},
      {"stored 2", false, 2, std::nullopt, vesk_core::envelope::FormatCheck::readable(2)},
      {"stored 2 with data and reader 2", true, 2, 2, vesk_core::envelope::FormatCheck::readable(2)},
      {"stored 3", false, 3, std::nullopt, std::nullopt, 3},
      {"nothing stored, older data", true, std::nullopt, std::nullopt, vesk_core::envelope::FormatCheck::needs_upgrade(0)},
      {"nothing stored, no data", false, std::nullopt, std::nullopt, vesk_core::envelope::FormatCheck::fresh()},
      {"reader 3 over format 2", false, 2, 3, std::nullopt, 2},
      {"reader 3 over format 1", false, 1, 3, std::nullopt, 1},
      {"reader 3 alone", true, std::nullopt, 3, std::nullopt, 3},
      {"stored 0", false, 0, std::nullopt, vesk_core::envelope::FormatCheck::needs_upgrade(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = vesk_core::envelope::check_format_version(spec, c.older_data, c.format, c.min_reader);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), unsupported_text("workspace.mdb", c.found, 2));
    }
  }
}

TEST(SchemaGuard, ReadableRangeAboveTheCurrentVersion) {
  // A build that writes 2 but can still open 3 opens 3 as it is.
  const vesk_core::envelope::SchemaSpec spec{"oplog.mdb", 2, 3};
  // Version 3 is above the 2 this build writes but within its readable limit, so the answer is
  // neither an upgrade nor a refusal.
  EXPECT_EQ(vesk_core::envelope::check_format_version(spec, false, 3, std::nullopt).value(), vesk_core::envelope::FormatCheck::readable(3));
  // The upper bound in the text is the readable limit 3, not the written version 2.
  EXPECT_EQ(vesk_core::envelope::check_format_version(spec, false, 4, std::nullopt).error().to_string(),
            unsupported_text("oplog.mdb", 4, 3));
}

}  // namespace envelope_test
