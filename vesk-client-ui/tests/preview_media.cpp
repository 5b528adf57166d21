// The WAV summary and the OBJ wireframe on byte-built files: the chunk walk
// and its faults, the bucket sampling, each sample width's scaling; the
// vertex and face rules, negative indices, the edge limit, the
// normalisation, and the parse's end at a line that is not UTF-8.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "preview_fixtures.hpp"
#include "vesk-client-ui/preview/obj.hpp"
#include "vesk-client-ui/preview/wav.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::preview {
namespace preview_media_test {

using namespace preview_fixtures;

std::expected<WavSummary, std::string> wav_of(const Buffer& bytes, std::uint64_t buckets = 64) {
  const WavSource source{bytes.size(), [&bytes](std::span<std::uint8_t> out, std::uint64_t at) {
                           const std::size_t n = at >= bytes.size() ? 0 : std::min(out.size(), bytes.size() - at);
                           if (n != 0) std::memcpy(out.data(), bytes.data() + at, n);
                           return oslayer::IoResult<std::size_t>(n);
                         }};
  return parse_wav_source(source, buckets);
}

Buffer samples16(std::initializer_list<int> values) {
  Buffer b;
  for (int v : values) put_le16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  return b;
}

TEST(PreviewWav, HeaderAndChunkWalkFaults) {
  Buffer short_file = text_bytes("RIFF");
  put_le32(short_file, 35);
  append(short_file, text_bytes("WAVE"));
  short_file.resize(43, 0);
  EXPECT_EQ(wav_of(short_file).error(), kWavHeaderText);

  Buffer not_wave = wav_file({wav_fmt(1, 1, 8000, 16), wav_chunk("data", samples16({1, 2, 3, 4}))});
  not_wave[8] = 'X';
  EXPECT_EQ(wav_of(not_wave).error(), kWavHeaderText);

  // A 14-byte fmt is no format; a chunk follows to pass the 44-byte minimum.
  const Buffer fmt14 = wav_file({wav_chunk("fmt ", Buffer(14, 1)), wav_chunk("junk", Buffer(20, 0))});
  EXPECT_EQ(wav_of(fmt14).error(), kWavNoFormatText);

  // An odd chunk before fmt: its pad byte must be skipped to find fmt.
  const Buffer odd = wav_file({wav_chunk("LIST", Buffer(3, 7)), wav_fmt(1, 1, 22050, 16),
                               wav_chunk("data", samples16({16384, 0}))});
  auto parsed = wav_of(odd);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->sample_rate, 22050u);
  EXPECT_EQ(parsed->peaks[0], 0.5f);

  // The fmt defaults, a later fmt replacing an earlier one, a data chunk
  // declared past the end of the file (clipped) and no data chunk at all.
  const Buffer defaults = wav_file({wav_fmt(1, 2, 8000, 16), wav_fmt(1, 0, 0, 4), wav_chunk("data", Buffer(24, 128), 1000)});
  parsed = wav_of(defaults);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channels, 1u);
  EXPECT_EQ(parsed->sample_rate, 1u);
  EXPECT_EQ(parsed->duration_secs, 24.0);  // 8-bit mono: 24 frames at 1 Hz
  const Buffer no_data = wav_file({wav_fmt(1, 1, 8000, 16), wav_chunk("junk", Buffer(8, 0))});
  parsed = wav_of(no_data);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->duration_secs, 0.0);
  EXPECT_EQ(parsed->peaks, std::vector<float>(64, 0.0f));
}

TEST(PreviewWav, BucketsSampleTheFirstChannel) {
  // Ten stereo frames: left i * 1000, right always full scale. Every one of
  // the 64 buckets reads the first frame of its span.
  Buffer data;
  for (int i = 0; i < 10; ++i) append(data, samples16({(i + 1) * 1000, -32768}));
  auto parsed = wav_of(wav_file({wav_fmt(1, 2, 10, 16), wav_chunk("data", data)}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channels, 2u);
  EXPECT_EQ(parsed->duration_secs, 1.0);
  ASSERT_EQ(parsed->peaks.size(), 64u);
  for (std::size_t b = 0; b < 64; ++b)
    EXPECT_EQ(parsed->peaks[b], static_cast<float>((b * 10 / 64 + 1) * 1000) / 32768.0f) << b;

  // Data shorter than one frame: no frames, 64 zero peaks.
  parsed = wav_of(wav_file({wav_fmt(1, 2, 44100, 16), wav_chunk("data", Buffer(3, 0xFF))}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->duration_secs, 0.0);
  EXPECT_EQ(parsed->peaks, std::vector<float>(64, 0.0f));

  // The bucket count is clamped to 16..512.
  const Buffer one = wav_file({wav_fmt(1, 1, 8000, 16), wav_chunk("data", samples16({100, 200, 300, 400}))});
  EXPECT_EQ(wav_of(one, 1)->peaks.size(), 16u);
  EXPECT_EQ(wav_of(one, 100000)->peaks.size(), 512u);

  // A long file: each bucket visits at most 127 frames, 64 apart here, so a
  // peak between them is not seen and one on a visited frame is.
  Buffer long_data(std::size_t{64} * 64 * 64 * 2, 0);
  long_data[(64 * 64 + 64) * 2 + 1] = 0x40;  // frame 4160: visited (bucket 1)
  long_data[(64 * 64 + 65) * 2 + 1] = 0x7F;  // frame 4161: skipped
  parsed = wav_of(wav_file({wav_fmt(1, 1, 8000, 16), wav_chunk("data", long_data)}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->peaks[1], 0.5f);
  EXPECT_EQ(parsed->peaks[0], 0.0f);
}

TEST(PreviewWav, SampleWidthsAndFormats) {
  const auto f32 = [](float v) {
    Buffer b;
    put_le32(b, std::bit_cast<std::uint32_t>(v));
    return b;
  };
  Buffer int32_min;
  put_le32(int32_min, 0x80000000u);
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    Buffer sample;
    float peak;
  };
  const Case cases[] = {
      {"24-bit 00 00 80", 1, 24, {0x00, 0x00, 0x80}, 1.0f},
      {"24-bit 00 00 40", 1, 24, {0x00, 0x00, 0x40}, 0.5f},
      {"8-bit 0", 1, 8, {0}, 1.0f},
      {"8-bit 128", 1, 8, {128}, 0.0f},
      {"8-bit 192", 1, 8, {192}, 0.5f},
      {"16-bit -32768", 1, 16, samples16({-32768}), 1.0f},
      {"32-bit int min", 1, 32, int32_min, 1.0f},
      {"float -0.25", 3, 32, f32(-0.25f), 0.25f},
      {"float 3.0 clamped", 3, 32, f32(3.0f), 1.0f},
      {"float NaN", 3, 32, f32(std::numeric_limits<float>::quiet_NaN()), 0.0f},
      {"float infinity", 3, 32, f32(std::numeric_limits<float>::infinity()), 0.0f},
      // The extensible tag is read as integers: 0.5f is 0x3F000000.
      {"0xFFFE 0.5f", 0xFFFE, 32, f32(0.5f), static_cast<float>(0x3F000000 / 2147483648.0)},
      // A width of its own reads one unsigned byte: 12 bits are 1 byte here.
      {"12-bit", 1, 12, {64}, 0.5f},
  };
  for (const Case& c : cases) {
    const Buffer file = wav_file({wav_fmt(c.tag, 1, 8000, c.bits), wav_chunk("data", c.sample),
                                  wav_chunk("junk", Buffer(8, 0))});
    auto parsed = wav_of(file);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    EXPECT_EQ(parsed->peaks, std::vector<float>(64, c.peak)) << c.name;
  }
}

TEST(PreviewWav, ReadsTheFileThroughItsPath) {
  const vesk_testing::TempDir dir{"vesk-preview-wav"};
  vesk_testing::write_file(dir / "a.wav", wav_file({wav_fmt(1, 1, 4, 16), wav_chunk("data", samples16({-16384, 0, 0, 0}))}));
  auto parsed = parse_wav((dir / "a.wav").string(), 64);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->duration_secs, 1.0);
  EXPECT_EQ(parsed->peaks[0], 0.5f);
  auto missing = parse_wav((dir / "none.wav").string(), 64);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("WAV read error: ") && missing.error().ends_with("(os error 2)"))
      << missing.error();
}

TEST(PreviewObj, FacesVerticesAndIndices) {
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  const std::string face = "f 1/2/3 2/3/4 3/4/5 4/5/6\n";
  const MeshPreview before = parse_obj_bytes(face + quad, 2500);
  EXPECT_EQ(before.vertices.size(), 4u);
  EXPECT_TRUE(before.edges.empty());
  EXPECT_EQ(before.triangle_count, 0u);

  const MeshPreview after = parse_obj_bytes(quad + "vt 0.5 0.5\nvn 0 0 1\n# comment\ng group\n" + face, 2500);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ring = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  EXPECT_EQ(after.edges, ring);
  EXPECT_EQ(after.triangle_count, 2u);
  EXPECT_EQ(after.vertices.size(), 4u);

  // Negative indices count back from the last vertex read; 0, out-of-range
  // and unparsable indices are skipped, leaving too few for a face here.
  const MeshPreview negative =
      parse_obj_bytes(quad + "v 2 2 2\nf -1 -2 -3\nf 0 9 -9 x +1 +-2 1\nf 1 2 +3\n", 2500);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> negative_edges = {
      {4, 3}, {3, 2}, {2, 4}, {0, 1}, {1, 2}, {2, 0}};
  EXPECT_EQ(negative.edges, negative_edges);
  EXPECT_EQ(negative.triangle_count, 2u);

  // Vertex lines: the first three numeric tokens, after trimming; fewer
  // than three is no vertex. CRLF endings lose their "\r".
  const MeshPreview tokens = parse_obj_bytes("  v x 1 y 2 3 4\r\nv 1 2\r\nvx 1 2 3\n\tv 7 8 9  \n", 2500);
  ASSERT_EQ(tokens.vertices.size(), 2u);
}

TEST(PreviewObj, NormalisationAndTheEdgeLimit) {
  std::string cube;
  for (int i = 0; i < 8; ++i)
    cube += "v " + std::to_string(i & 1 ? 10 : 0) + " " + std::to_string(i & 2 ? 10 : 0) + " " +
            std::to_string(i & 4 ? 10 : 0) + "\n";
  const MeshPreview c = parse_obj_bytes(cube, 2500);
  ASSERT_EQ(c.vertices.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(c.vertices[i][a], (i >> a) & 1 ? 1.0f : -1.0f) << i << "," << a;

  // A flat box keeps its proportions: the longest side spans -1..1.
  const MeshPreview flat = parse_obj_bytes("v 0 0 0\nv 4 2 nan\nv 2 1 0\n", 2500);
  EXPECT_EQ(flat.vertices[0], (std::array<float, 3>{-1.0f, -0.5f, 0.0f}));
  EXPECT_EQ(flat.vertices[1][0], 1.0f);
  EXPECT_TRUE(std::isnan(flat.vertices[1][2]));

  const MeshPreview single = parse_obj_bytes("v 3 -7 1e6\n", 2500);
  EXPECT_EQ(single.vertices, (std::vector<std::array<float, 3>>{{0, 0, 0}}));
  EXPECT_TRUE(parse_obj_bytes("", 2500).vertices.empty());

  // Limit 5: the first quad stores 4 edges, the second crosses the limit and
  // stores all of its 4, the third stores none; all count their triangles.
  const std::string quads = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 3 4\nf 1 2 3 4\n";
  const MeshPreview limited = parse_obj_bytes(quads, 5);
  EXPECT_EQ(limited.edges.size(), 8u);
  EXPECT_EQ(limited.triangle_count, 6u);
}

TEST(PreviewObj, ALineThatIsNotUtf8EndsTheMesh) {
  const std::string text = "v 0 0 0\nv 2 0 0\nf 1 2 1\nv \xFF 1 1\nv 9 9 9\nf 1 2 3\n";
  const MeshPreview mesh = parse_obj_bytes(text, 2500);
  ASSERT_EQ(mesh.vertices.size(), 2u);
  EXPECT_EQ(mesh.vertices[1], (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(mesh.triangle_count, 1u);

  // The file form streams lines across its reads alike: a 200 KB file, its
  // lines crossing every read boundary, gives the same mesh.
  const vesk_testing::TempDir dir{"vesk-preview-obj"};
  std::string big;
  for (int i = 0; big.size() < 200000; ++i)
    big += "v " + std::to_string(i) + ".25 " + std::to_string(i % 7) + " -" + std::to_string(i % 13) + "\r\n";
  big += "f 1 2 3\nf -1 -2 -3 -4\n" + text;
  vesk_testing::write_file(dir / "big.obj", big);
  auto streamed = parse_obj_wireframe((dir / "big.obj").string(), 2500);
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(*streamed, parse_obj_bytes(big, 2500));
  EXPECT_EQ(streamed->triangle_count, 4u);
  vesk_testing::write_file(dir / "tail.obj", std::string_view("v 1 1 1\nv 2 2 2\nv 3 3 4"));
  EXPECT_EQ(parse_obj_wireframe((dir / "tail.obj").string(), 2500)->vertices.size(), 3u);

  auto missing = parse_obj_wireframe((dir / "none.obj").string(), 2500);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("OBJ open error: ")) << missing.error();
}

TEST(PreviewObj, NumberTokens) {
  struct Case {
    std::string_view line;
    std::vector<float> values;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"1 -2.5 +3 1e3 .5 5. 1E-2", {1, -2.5f, 3, 1000, 0.5f, 5, 0.01f}},
      {"abc 2 +-1 -+1 0x10 1,5 1e 3", {2, 3}},
      {"inf -Infinity 1e999 -1e999 1e-999", {inf, -inf, inf, -inf, 0}},
      {"\xC2\xA0" "4\xE2\x80\x83" "5", {4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<float> got;
    std::size_t pos = 0;
    while (auto v = next_f32_token(c.line, pos)) got.push_back(*v);
    EXPECT_EQ(got, c.values) << c.line;
    EXPECT_EQ(pos, c.line.size());
  }
  std::size_t pos = 0;
  const auto nan = next_f32_token("nan", pos);
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  pos = 0;
  EXPECT_FALSE(next_f32_token("nan(1)", pos));
}

}  // namespace preview_media_test
}  // namespace vesk_client_ui::preview
