// One preview load as the background job runs it: the kind by extension
// alone, the image path rules and the size limit, the bounded text read, the
// kinds' results and errors; and the slots that take the loads, with their
// textures given back to the image store.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "preview_fixtures.hpp"
#include "vesk-client-ui/preview/classify.hpp"
#include "vesk-client-ui/preview/image.hpp"
#include "vesk-client-ui/preview/slot.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::preview {
namespace preview_classify_test {

namespace fs = std::filesystem;
using namespace preview_fixtures;
using welmo_text::image_store::ImageStore;

// Follows a preview from a path on disk to a texture on screen. classify_file_kind takes an
// optional workspace root and a path and returns an AssetPreview holding the kind, the size and
// either content or an error; preview_texture_upload then turns that into a PreviewSlot and
// registers any picture with the image store. The first tests load real files from temporary
// folders, while the slot tests build their previews by hand. A slot refers to its texture by id,
// so it has to be replaced or cleared through the functions that are given the store, or the
// texture would stay there.
TEST(PreviewClassify, KindAndExtensionComeFromTheNameAlone) {
  struct Case {
    std::string_view path;
    // An extension with no preview of its own gives "binary" but is still reported, as scan.tif
    // shows.
    std::string_view kind;
    // The text after the last dot of the last path component, in lower case, so pack.tar.gz gives
    // gz. It is empty for a leading dot, a final dot, a dot in a folder's name or bytes that
    // aren't valid UTF-8. Both kinds of slash separate folders, and one at the end is ignored.
    std::string_view extension;
  };
  const Case cases[] = {
      {"art/Texture.PNG", "image", "png"},   {"a.JpEg", "image", "jpeg"},    {"x.exr", "image", "exr"},
      {"snd/Hit.WAV", "audio", "wav"},       {"mesh.obj", "3d", "obj"},      {"src/main.rs", "text", "rs"},
      {"shader.HLSL", "text", "hlsl"},       {"notes", "binary", ""},        {"pack.tar.gz", "binary", "gz"},
      {".gitignore", "binary", ""},          {"scan.tif", "binary", "tif"},  {"odd.", "binary", ""},
      {"dir.v2\\readme", "binary", ""},      {"dir.v2/readme", "binary", ""}, {"a.\xff", "binary", ""},
      {"folder.psd/", "image", "psd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(preview_kind(preview_extension(c.path)), c.kind) << c.path;
  }

  // The content is never looked at: a PNG named .txt is text, and a file
  // without an extension is not read at all.
  const vesk_testing::TempDir dir{"vesk-preview"};
  const Buffer png = png_rgba(2, 2, solid_rgba(2, 2, 1, 2, 3));
  vesk_testing::write_file(dir / "picture.txt", png);
  vesk_testing::write_file(dir / "blob", png);
  const AssetPreview as_text = classify_file_kind(std::nullopt, (dir / "picture.txt").string());
  EXPECT_EQ(as_text.kind, "text");
  EXPECT_TRUE(as_text.text.has_value());
  const AssetPreview blob = classify_file_kind(std::nullopt, (dir / "blob").string());
  EXPECT_EQ(blob.kind, "binary");
  // The size is reported even for a file whose content isn't read.
  EXPECT_EQ(blob.size_bytes, png.size());
  EXPECT_EQ(blob.path, blob.requested_path);
  EXPECT_FALSE(blob.text || blob.image || blob.error || blob.mesh || blob.peaks);
}

TEST(PreviewClassify, ImagePathRulesAndSizeLimit) {
  const vesk_testing::TempDir ws{"vesk-preview-ws"};
  // A separate temporary folder, so its files lie outside the workspace.
  const vesk_testing::TempDir elsewhere{"vesk-preview-out"};
  const Buffer png = png_rgba(3, 2, solid_rgba(3, 2, 200, 100, 50));
  vesk_testing::write_file(ws / "hero.png", png);
  vesk_testing::write_file(ws / "art/Texture.PNG", png);
  vesk_testing::write_file(ws / "art/hero.jpg", png);  // a PNG by content
  vesk_testing::write_file(elsewhere / "outside.png", png);
  // The link's own path is inside the workspace and its target isn't, so comparing path text alone
  // would let it through.
  fs::create_symlink(elsewhere / "outside.png", ws / "art/link.png");
  const std::optional<std::string> root = ws.path().string();
  const std::string missing = (ws / "art/missing.png").string();

  struct Case {
    std::optional<std::string> root;
    std::string path;
    std::string_view error;  // empty: decodes to 3 x 2; "Metadata error: " matches a prefix
  };
  // A ".." is refused with or without a root, even when the path would end inside the workspace,
  // and a backslash counts as a separator. A missing file is reported as outside the workspace
  // when there is a root, and as a metadata error when there is none. A root that doesn't exist
  // contains nothing.
  const Case cases[] = {
      {root, (ws / "art/Texture.PNG").string(), ""},
      {root, (ws / "art/hero.jpg").string(), ""},
      {root, ws.path().string() + "/art\\..\\hero.png", kTraversalText},
      {root, (ws / "art/../hero.png").string(), kTraversalText},
      {std::nullopt, (ws / "art/../hero.png").string(), kTraversalText},
      {root, (elsewhere / "outside.png").string(), kOutsideWorkspaceText},
      {root, (ws / "art/link.png").string(), kOutsideWorkspaceText},
      {root, missing, kOutsideWorkspaceText},
      {(ws / "no-such-root").string(), (ws / "hero.png").string(), kOutsideWorkspaceText},
      {std::nullopt, (elsewhere / "outside.png").string(), ""},
      {std::nullopt, missing, "Metadata error: "},
  };
  for (const Case& c : cases) {
    const AssetPreview p = classify_file_kind(c.root, c.path);
    EXPECT_EQ(p.kind, "image") << c.path;
    if (c.error.empty()) {
      // The error is dereferenced only if the assertion fails, and then there is one.
      ASSERT_FALSE(p.error) << c.path << ": " << *p.error;
      EXPECT_EQ(p.width, 3u);
      EXPECT_EQ(p.height, 2u);
      ASSERT_TRUE(p.image);
      EXPECT_EQ(p.image->pixels, solid_rgba(3, 2, 200, 100, 50));
    } else {
      ASSERT_TRUE(p.error) << c.path;
      if (c.error.ends_with(": ")) {
        // What follows the prefix is the system's wording, so only its presence is checked.
        EXPECT_TRUE(p.error->starts_with(c.error) && p.error->size() > c.error.size()) << *p.error;
      } else {
        EXPECT_EQ(*p.error, c.error) << c.path;
      }
      EXPECT_FALSE(p.image || p.width);
    }
  }
  EXPECT_EQ(classify_file_kind(root, missing).size_bytes, 0u);

  // Exactly 128 MiB is read (a PNG followed by a hole); a byte more is
  // refused with the length, before anything is read.
  const fs::path big = ws / "big.png";
  vesk_testing::write_file(big, png);
  // Growing the file this way avoids writing 128 MiB, and the decoder has to cope with the zeros
  // after the end of the PNG.
  fs::resize_file(big, kMaxPreviewFileBytes);
  const AssetPreview at_limit = classify_file_kind(root, big.string());
  EXPECT_FALSE(at_limit.error) << *at_limit.error;
  EXPECT_EQ(at_limit.size_bytes, kMaxPreviewFileBytes);
  EXPECT_EQ(at_limit.width, 3u);
  fs::resize_file(big, kMaxPreviewFileBytes + 1);
  // 128 * 1024 * 1024 is 134217728, so the message carries that plus the one extra byte.
  EXPECT_EQ(classify_file_kind(root, big.string()).error, "File exceeds 128 MiB limit (134217729 bytes)");
}

// Every kind keeps to the image path rules: a link in the workspace that
// leads outside shows nothing of the file there, not even its size, and a
// ".." path is refused; a link that stays inside is previewed, and with no
// workspace open any path is.
TEST(PreviewClassify, EveryKindStaysInsideTheWorkspace) {
  const vesk_testing::TempDir ws{"vesk-preview-ws"};
  const vesk_testing::TempDir elsewhere{"vesk-preview-out"};
  Buffer wav = wav_file({wav_fmt(1, 1, 8000, 16)});
  append(wav, wav_chunk("data", Buffer(64, 0x40)));
  const struct {
    std::string_view name;
    // Each file is valid for its kind, so a load that wrongly got through would have something to
    // show.
    Buffer bytes;
  } files[] = {
      {"notes.txt", text_bytes("outside secret\n")},
      {"mesh.obj", text_bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")},
      {"hit.wav", wav},
      {"hero.png", png_rgba(3, 2, solid_rgba(3, 2, 200, 100, 50))},
      {"blob.bin", Buffer(77, 1)},
  };
  const std::optional<std::string> root = ws.path().string();
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    vesk_testing::write_file(elsewhere / f.name, f.bytes);
    vesk_testing::write_file(ws / "own" / f.name, f.bytes);
    fs::create_directories(ws / "out");
    fs::create_symlink(elsewhere / f.name, ws / "out" / f.name);
    fs::create_directories(ws / "in");
    fs::create_symlink(ws / "own" / f.name, ws / "in" / f.name);
    struct Case {
      std::optional<std::string> root;
      std::string path;
      // nullopt means that the file must be previewed.
      std::optional<std::string_view> refused;
    };
    // Five ways to the same bytes, so a different outcome can only come from the path and the
    // root. The third path breaks both rules, and the ".." message is the one given.
    const Case cases[] = {
        {root, (ws / "out" / f.name).string(), kOutsideWorkspaceText},
        {root, (elsewhere / f.name).string(), kOutsideWorkspaceText},
        {root, (ws / "own/../out" / f.name).string(), kTraversalText},
        {root, (ws / "in" / f.name).string(), std::nullopt},
        {std::nullopt, (ws / "out" / f.name).string(), std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const AssetPreview p = classify_file_kind(c.root, c.path);
      // The kind comes from the name, so it is filled in even when the file is refused.
      EXPECT_EQ(p.kind, preview_kind(preview_extension(c.path)));
      if (c.refused) {
        EXPECT_EQ(p.error, std::optional<std::string>(*c.refused));
        EXPECT_EQ(p.size_bytes, 0u);
        EXPECT_FALSE(p.text || p.mesh || p.peaks || p.image);
      } else {
        EXPECT_FALSE(p.error) << *p.error;
        EXPECT_EQ(p.size_bytes, f.bytes.size());
        // A binary preview carries no content, so its kind has to stand in for it here.
        EXPECT_TRUE(p.text || p.mesh || p.peaks || p.image || p.kind == "binary");
      }
    }
    // The file outside still has its bytes after being reached through the links.
    EXPECT_EQ(vesk_testing::read_bytes(elsewhere / f.name), f.bytes);
  }
}

TEST(PreviewClassify, TextIsTheFirst32KiBWithReplacementAndSilentFailure) {
  const vesk_testing::TempDir dir{"vesk-preview-text"};
  std::string long_text(40000, 'a');
  // A two-byte character across the cut ends the excerpt with U+FFFD, as a
  // cut-off sequence in the whole file's first 32,768 bytes would.
  long_text[kPreviewTextBytes - 1] = '\xC3';
  long_text[kPreviewTextBytes] = '\xA9';
  vesk_testing::write_file(dir / "long.md", long_text);
  // The stray byte turns into one U+FFFD and the text around it is kept, although it isn't valid
  // JSON.
  vesk_testing::write_file(dir / "bad.json", std::string_view("{\"a\":\xFF}"));
  // A folder with a text extension exists but can't be read as a file, which is a different
  // failure from a missing path.
  fs::create_directory(dir / "folder.txt");

  const AssetPreview long_p = classify_file_kind(std::nullopt, (dir / "long.md").string());
  ASSERT_TRUE(long_p.text);
  // The limit applies to the bytes read, not to the result: 32767 letters and the three bytes of
  // U+FFFD make 32770.
  EXPECT_EQ(*long_p.text, std::string(kPreviewTextBytes - 1, 'a') + "\xEF\xBF\xBD");
  // The size is that of the whole file, not of the excerpt.
  EXPECT_EQ(long_p.size_bytes, 40000u);
  EXPECT_EQ(classify_file_kind(std::nullopt, (dir / "bad.json").string()).text, "{\"a\":\xEF\xBF\xBD}");

  for (const fs::path& unreadable : {dir / "folder.txt", dir / "missing.txt"}) {
    // Text is the kind that fails silently: neither content nor error is set, where a missing
    // image, mesh or sound gives an error.
    const AssetPreview p = classify_file_kind(std::nullopt, unreadable.string());
    EXPECT_EQ(p.kind, "text");
    EXPECT_FALSE(p.text || p.error) << unreadable;
  }
}

TEST(PreviewClassify, MeshAndAudioLoadsFillTheirFieldsOrTheirError) {
  const vesk_testing::TempDir dir{"vesk-preview-kinds"};
  vesk_testing::write_file(dir / "quad.obj", std::string_view("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
  Buffer samples;
  // 100 samples at 100 a second last exactly one second, and only sample 50 isn't silent.
  for (int i = 0; i < 100; ++i) put_le16(samples, static_cast<std::uint16_t>(i == 50 ? 16384 : 0));
  vesk_testing::write_file(dir / "tone.wav", wav_file({wav_fmt(1, 1, 100, 16), wav_chunk("data", samples)}));

  const AssetPreview mesh = classify_file_kind(std::nullopt, (dir / "quad.obj").string());
  EXPECT_EQ(mesh.vertex_count, 4u);
  // The face with four corners is split into two triangles.
  EXPECT_EQ(mesh.triangle_count, 2u);
  ASSERT_TRUE(mesh.mesh);
  // Only the outline of the face counts as edges; the diagonal that splits it would make five.
  EXPECT_EQ(mesh.mesh->edges.size(), 4u);

  const AssetPreview audio = classify_file_kind(std::nullopt, (dir / "tone.wav").string());
  EXPECT_EQ(audio.sample_rate, 100u);
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.duration_secs, 1.0);
  ASSERT_TRUE(audio.peaks);
  // There are as many peaks as buckets, whatever the number of samples, so the drawing code can
  // count on a fixed length.
  ASSERT_EQ(audio.peaks->size(), kPreviewBuckets);
  // A 16-bit sample is scaled by 32768, so 16384 gives exactly 0.5 and the float can be compared
  // for equality.
  EXPECT_EQ(*std::max_element(audio.peaks->begin(), audio.peaks->end()), 0.5f);

  const AssetPreview no_mesh = classify_file_kind(std::nullopt, (dir / "none.obj").string());
  ASSERT_TRUE(no_mesh.error);
  // Only the start is fixed, since the system's own reason follows it.
  EXPECT_TRUE(no_mesh.error->starts_with("OBJ open error: ")) << *no_mesh.error;
  EXPECT_FALSE(no_mesh.mesh || no_mesh.vertex_count);
  const AssetPreview no_audio = classify_file_kind(std::nullopt, (dir / "none.wav").string());
  ASSERT_TRUE(no_audio.error);
  EXPECT_TRUE(no_audio.error->starts_with("WAV read error: ")) << *no_audio.error;
  EXPECT_FALSE(no_audio.peaks || no_audio.sample_rate);
}

TEST(PreviewClassify, AFailedJobGivesTheBinaryPreviewWithTheFailure) {
  // An internal failure inside a decoder escapes the load as an exception,
  // which the blocking pool turns into the job's failure text.
  auto job = [] {
    PreviewImage picture{Buffer(4, 0), 1, 1};
    // The picture has a single row, so y = 1 is just past its end and the store throws.
    exr_store_pixel(picture, 0, 1, 1, 1, 1, 1);
    // Not reached; it gives the job the return type of a real load.
    return AssetPreview{};
  };
  const auto result = vesk_client::runtime::invoke_catching(job);
  ASSERT_FALSE(result);
  const AssetPreview p = worker_failure_preview("art/hero.exr", result.error());
  EXPECT_EQ(p.path, "art/hero.exr");
  EXPECT_EQ(p.requested_path, "art/hero.exr");
  // The name ends in .exr, which would normally make it an image, but a failed job is shown as
  // binary with the failure as its error.
  EXPECT_EQ(p.kind, "binary");
  EXPECT_EQ(p.error, "Media decode worker failed: EXR pixel (0, 1) outside the 1x1 picture");
  EXPECT_FALSE(p.image || p.text || p.mesh || p.peaks || p.width);
}

// Builds a finished image load without a file or a decoder. The size of 99 has nothing to do with
// the picture, so finding it in the slot shows that the field was carried over.
AssetPreview image_preview(std::string path, std::uint32_t w, std::uint32_t h) {
  AssetPreview p;
  p.path = p.requested_path = std::move(path);
  p.kind = "image";
  p.extension = "png";
  p.size_bytes = 99;
  p.width = w;
  p.height = h;
  p.image = PreviewImage{solid_rgba(w, h, 9, 8, 7), w, h};
  return p;
}

TEST(PreviewSlot, UploadMovesTheFieldsAndRegistersThePicture) {
  ImageStore store = ImageStore::make();
  const PreviewSlot slot = preview_texture_upload(image_preview("a.png", 4, 3), &store);
  EXPECT_EQ(slot.path, "a.png");
  EXPECT_EQ(slot.requested_path, "a.png");
  EXPECT_EQ(slot.kind, "image");
  EXPECT_EQ(slot.size_bytes, 99u);
  EXPECT_EQ(slot.width, 4u);
  EXPECT_FALSE(slot.loading);
  ASSERT_TRUE(slot.texture);
  EXPECT_EQ(slot.texture->width, 4u);
  EXPECT_EQ(slot.texture->height, 3u);
  const auto info = store.lookup(slot.texture->id);
  ASSERT_TRUE(info);
  // Asserted before the first element is read, as indexing an empty list is undefined.
  ASSERT_EQ(store.standalone().size(), 1u);
  EXPECT_EQ(store.standalone()[0].pixels, solid_rgba(4, 3, 9, 8, 7));

  // No store, or a size the store refuses: the slot has everything but a texture.
  const PreviewSlot unstored = preview_texture_upload(image_preview("b.png", 4, 3), nullptr);
  EXPECT_FALSE(unstored.texture);
  EXPECT_EQ(unstored.width, 4u);
  // The store refuses a width of 8193, but the slot still gets its other fields.
  const PreviewSlot refused = preview_texture_upload(image_preview("c.png", 8193, 1), &store);
  EXPECT_FALSE(refused.texture);
  EXPECT_EQ(refused.kind, "image");
  // Neither the load without a store nor the refused one added a picture.
  EXPECT_EQ(store.standalone().size(), 1u);
}

TEST(PreviewSlot, ReplacingClearingAndSwappingKeepOneTexturePerSlot) {
  ImageStore store = ImageStore::make();
  PreviewSlot a, b;
  // Even rounds go to a and odd ones to b, 250 each, so the last are p498 and p499. Without the
  // release on replacing, the store would end with 500 textures and not 2.
  for (int i = 0; i < 500; ++i) {
    PreviewSlot& slot = i % 2 == 0 ? a : b;
    // The upload runs before replace_slot is entered, so the store briefly holds the new texture
    // beside the old one.
    replace_slot(slot, preview_texture_upload(image_preview("p" + std::to_string(i) + ".png", 8, 8), &store), &store);
  }
  EXPECT_EQ(store.standalone().size(), 2u);
  EXPECT_EQ(a.path, "p498.png");
  EXPECT_EQ(b.path, "p499.png");

  // A preview without a picture replaces one with: the old texture goes.
  AssetPreview text;
  text.path = text.requested_path = "n.txt";
  text.kind = "text";
  text.text = "hello";
  replace_slot(b, preview_texture_upload(std::move(text), &store), &store);
  EXPECT_EQ(store.standalone().size(), 1u);
  EXPECT_FALSE(b.texture);

  // A swap moves the texture with its slot; clearing the holder releases it.
  const std::uint32_t id = a.texture->id;
  std::swap(a, b);
  ASSERT_TRUE(b.texture);
  EXPECT_EQ(b.texture->id, id);
  // a now holds the text preview, which has no texture, so clearing it leaves the store as it was.
  clear_slot(a, &store);
  EXPECT_EQ(store.standalone().size(), 1u);
  // Sets a field that has nothing to do with the texture, so the comparison with a default slot
  // shows that clearing resets this one too.
  b.loading = true;
  clear_slot(b, &store);
  EXPECT_TRUE(store.standalone().empty());
  EXPECT_FALSE(store.lookup(id));
  EXPECT_EQ(b, PreviewSlot{});
  EXPECT_FALSE(b.has_preview());
}

}  // namespace preview_classify_test
}  // namespace vesk_client_ui::preview
