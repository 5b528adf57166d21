// The extension table, the size, the bounded text read and the dispatch to
// the kinds' loaders.

#include "vesk-client-ui/preview/classify.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/preview/image.hpp"
#include "vesk-client-ui/preview/obj.hpp"
#include "vesk-client-ui/preview/wav.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_client_ui::preview {

namespace {

struct KindRow {
  std::string_view extension;
  std::string_view kind;
};

constexpr std::array kKindTable = {
    KindRow{"png", "image"},  KindRow{"jpg", "image"},  KindRow{"jpeg", "image"}, KindRow{"webp", "image"},
    KindRow{"tga", "image"},  KindRow{"bmp", "image"},  KindRow{"gif", "image"},  KindRow{"dds", "image"},
    KindRow{"psd", "image"},  KindRow{"exr", "image"},  KindRow{"wav", "audio"},  KindRow{"obj", "3d"},
    KindRow{"txt", "text"},   KindRow{"md", "text"},    KindRow{"rs", "text"},    KindRow{"cpp", "text"},
    KindRow{"h", "text"},     KindRow{"hpp", "text"},   KindRow{"c", "text"},     KindRow{"cs", "text"},
    KindRow{"toml", "text"},  KindRow{"json", "text"},  KindRow{"yaml", "text"},  KindRow{"yml", "text"},
    KindRow{"ini", "text"},   KindRow{"cfg", "text"},   KindRow{"xml", "text"},   KindRow{"ush", "text"},
    KindRow{"usf", "text"},   KindRow{"hlsl", "text"},  KindRow{"glsl", "text"},
};

constexpr std::string_view kBinaryKind = "binary";

// The first kPreviewTextBytes bytes, or nothing when the file cannot be read.
std::optional<std::string> read_text_head(const std::string& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> head(kPreviewTextBytes);
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = file->read_at(std::span(head).subspan(got), got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  return vesk_core::codec::utf8::to_lossy(std::span<const std::uint8_t>(head));
}

}  // namespace

std::string preview_extension(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  // ".." names a folder; a leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!oslayer::utf8::is_valid(ext)) return {};
  std::string out(ext);
  for (char& c : out) c = oslayer::text::ascii_lower(c);
  return out;
}

std::string_view preview_kind(std::string_view extension) {
  for (const KindRow& row : kKindTable)
    if (row.extension == extension) return row.kind;
  return kBinaryKind;
}

AssetPreview classify_file_kind(const std::optional<std::string>& workspace_root, const std::string& path) {
  AssetPreview p;
  p.path = path;
  p.requested_path = path;
  p.extension = preview_extension(path);
  p.kind = std::string(preview_kind(p.extension));
  // Every kind keeps to the image rules, so a link a server made leads no
  // preview, nor the size shown, outside the workspace. A file that is not
  // there (which resolves nowhere) is left to the kind's own loader and its
  // failure text, except for images, whose rules count it as outside.
  const auto st = oslayer::file::status(path);
  const bool there = st && st->exists();
  if (auto refused = preview_path_refusal(workspace_root, path); refused && (there || p.kind == "image" ||
                                                                             *refused == kTraversalText)) {
    p.error = std::string(*refused);
    return p;
  }
  if (there) p.size_bytes = st->size;

  if (p.kind == "3d") {
    if (auto mesh = parse_obj_wireframe(path, kPreviewMaxEdges)) {
      p.vertex_count = mesh->vertices.size();
      p.triangle_count = mesh->triangle_count;
      p.mesh = std::move(*mesh);
    } else {
      p.error = std::move(mesh.error());
    }
  } else if (p.kind == "text") {
    p.text = read_text_head(path);
  } else if (p.kind == "image") {
    if (auto image = load_preview_image(workspace_root, path, kPreviewMaxDim)) {
      p.width = image->width;
      p.height = image->height;
      p.image = std::move(*image);
    } else {
      p.error = std::move(image.error());
    }
  } else if (p.kind == "audio") {
    if (auto wav = parse_wav(path, kPreviewBuckets)) {
      p.duration_secs = wav->duration_secs;
      p.sample_rate = wav->sample_rate;
      p.channels = wav->channels;
      p.peaks = std::move(wav->peaks);
    } else {
      p.error = std::move(wav.error());
    }
  }
  return p;
}

AssetPreview worker_failure_preview(const std::string& path, std::string_view failure) {
  AssetPreview p;
  p.path = path;
  p.requested_path = path;
  p.kind = std::string(kBinaryKind);
  p.error = fmt::format("Media decode worker failed: {}", failure);
  return p;
}

}  // namespace vesk_client_ui::preview
