#include "vesk-core/path.hpp"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_core::path {
namespace {

constexpr std::array<std::string_view, 24> kReservedDeviceNames = {
    "CON",  "CONIN$", "CONOUT$", "PRN",  "AUX",  "NUL",  "COM1", "COM2",
    "COM3", "COM4",   "COM5",    "COM6", "COM7", "COM8", "COM9", "LPT1",
    "LPT2", "LPT3",   "LPT4",    "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr std::array<std::string_view, 5> kReservedSlugs = {"api", "join", "admin", "repos", "health"};

using oslayer::text::eq_ignore_ascii_case;

// Walks the characters of a UTF-8 text; `refused(code point)` decides each
// one. Bytes that are not valid UTF-8 count as refused: such a name could not
// be stored or shown faithfully anywhere.
template <class Refused>
bool has_refused_char(std::string_view s, Refused refused) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    std::size_t len = 0;
    const std::int32_t cp = oslayer::utf8::decode(p, end, &len);
    if (len == 0) return true;
    const auto c = static_cast<char32_t>(cp);
    if (refused(c)) return true;
    p += len;
  }
  return false;
}

bool refused_in_segment(char32_t c) {
  switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '|': return true;
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool refused_in_ref(char32_t c) {
  switch (c) {
    case '*': case ':': case '?': case '[': case '\\': case '^': return true;
    default: return c <= 0x20 || (c >= 0x7E && c <= 0x9F);
  }
}

error::CoreError too_long_path(std::string_view normalized) {
  return error::CoreError::invalid_path(
      fmt::format("Normalized path exceeds {} bytes: {}", kMaxRepoPathBytes, normalized));
}

}  // namespace

CoreResult<void> validate_path_segment(std::string_view segment, std::string_view whole) {
  if (segment.size() > kMaxSegmentBytes) {
    return fail(error::CoreError::invalid_path(
        fmt::format("Segment '{}' exceeds {} UTF-8 bytes: {}", segment, kMaxSegmentBytes, whole)));
  }
  if (has_refused_char(segment, refused_in_segment)) {
    return fail(error::CoreError::invalid_path(
        fmt::format("Segment '{}' contains illegal or control character: {}", segment, whole)));
  }
  if (!segment.empty() && (segment.front() == ' ' || segment.back() == ' ' || segment.back() == '.')) {
    return fail(error::CoreError::invalid_path(fmt::format(
        "Segment '{}' cannot start with space or end with '.' or space: {}", segment, whole)));
  }
  // Windows resolves "con.txt" and "COM1 .log" to the device as well.
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (!stem.empty()) {
    for (std::string_view name : kReservedDeviceNames) {
      if (eq_ignore_ascii_case(stem, name)) {
        return fail(error::CoreError::invalid_path(
            fmt::format("Segment '{}' uses reserved Windows device name: {}", segment, whole)));
      }
    }
  }
  return {};
}

CoreResult<std::string> validate_repo_path(std::string_view input) {
  if (input.find('\0') != std::string_view::npos) {
    return fail(error::CoreError::invalid_path("Path contains NUL byte"));
  }
  // Most inputs (every path of a status scan) are already normal: the first
  // pass only tests, and the text is rebuilt only when something must change.
  bool rewrite = input.empty() || input.front() != '/' || input.back() == '/';
  bool any_kept = false;
  const auto pieces = [&](auto&& on_piece) -> CoreResult<void> {
    std::size_t pos = 0;
    while (pos <= input.size()) {
      std::size_t next = input.find_first_of("/\\", pos);
      if (next == std::string_view::npos) next = input.size();
      VESK_TRY(on_piece(input.substr(pos, next - pos), pos, next));
      pos = next + 1;
    }
    return {};
  };
  VESK_TRY(pieces([&](std::string_view piece, std::size_t pos, std::size_t next) -> CoreResult<void> {
    if (next < input.size() && input[next] == '\\') rewrite = true;
    if (piece.empty() || piece == ".") {
      // The empty piece before the leading "/" is the root, not a rewrite.
      if (pos != 0 || piece == ".") rewrite = true;
      return {};
    }
    if (piece == "..") {
      return fail(error::CoreError::invalid_path(
          fmt::format("Path traversal '..' is not allowed in repository path: {}", input)));
    }
    VESK_TRY(validate_path_segment(piece, input));
    any_kept = true;
    return {};
  }));
  if (!any_kept) return std::string("/");
  if (!rewrite) {
    if (input.size() > kMaxRepoPathBytes) return fail(too_long_path(input));
    return std::string(input);
  }
  std::string out;
  out.reserve(input.size() + 1);
  (void)pieces([&](std::string_view piece, std::size_t, std::size_t) -> CoreResult<void> {
    if (!piece.empty() && piece != ".") {
      out += '/';
      out += piece;
    }
    return {};
  });
  if (out.size() > kMaxRepoPathBytes) return fail(too_long_path(out));
  return out;
}

CoreResult<std::string> join_repo_path(std::string_view parent, std::string_view child) {
  std::string base = VESK_TRY(validate_repo_path(parent));
  if (child.empty() || child == "." || child == ".." || child.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(error::CoreError::invalid_path(fmt::format("Invalid child segment '{}'", child)));
  }
  VESK_TRY(validate_path_segment(child, child));
  if (base.size() > 1) base += '/';
  base += child;
  if (base.size() > kMaxRepoPathBytes) return fail(too_long_path(base));
  return base;
}

std::string repo_path_key(std::string_view path) {
  if (auto normal = validate_repo_path(path)) return std::move(*normal);
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view piece = path.substr(pos, next - pos);
    if (!piece.empty() && piece != ".") {
      key += '/';
      key += piece;
    }
    pos = next + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

CoreResult<std::string> normalize_ref_name(std::string_view input) {
  std::string text(oslayer::text::trim_unicode_space(input));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string_view name = text;
  if (name.starts_with("refs/heads/")) {
    name.remove_prefix(11);
  } else if (name.starts_with("refs/tags/")) {
    name.remove_prefix(10);
  }
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);

  if (name.empty()) return fail(error::CoreError::invalid_argument("Branch or tag name cannot be empty"));
  if (name.size() > kMaxRefNameBytes) {
    return fail(error::CoreError::invalid_argument(
        fmt::format("Ref name '{}' exceeds {} bytes", name, kMaxRefNameBytes)));
  }
  if (name == "@" || eq_ignore_ascii_case(name, "HEAD")) {
    return fail(error::CoreError::invalid_argument(fmt::format("Ref name '{}' is reserved", name)));
  }
  for (std::string_view seq : {"..", "@{", "//"}) {
    if (name.find(seq) != std::string_view::npos) {
      return fail(error::CoreError::invalid_argument(fmt::format("Ref name '{}' contains illegal sequence", name)));
    }
  }
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t next = name.find('/', pos);
    if (next == std::string_view::npos) next = name.size();
    const std::string_view seg = name.substr(pos, next - pos);
    const bool bad = seg.empty() || seg == "." || seg == ".." || seg.front() == '.' || seg.back() == '.' ||
                     seg.ends_with(".lock") || has_refused_char(seg, refused_in_ref);
    if (bad) {
      return fail(error::CoreError::invalid_argument(fmt::format("Invalid ref segment '{}' in '{}'", seg, name)));
    }
    pos = next + 1;
  }
  return std::string(name);
}

CoreResult<std::string> validate_repo_slug(std::string_view input) {
  std::string_view trimmed = oslayer::text::trim_unicode_space(input);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string slug(trimmed);
  for (char& c : slug) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  if (slug.empty()) return fail(error::CoreError::invalid_argument("Repository slug cannot be empty"));
  if (slug.size() > kMaxRepoSlugBytes) {
    return fail(error::CoreError::invalid_argument(fmt::format("Repository slug '{}' exceeds 64 characters", slug)));
  }
  const auto is_lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!is_lower_alnum(slug.front())) {
    return fail(error::CoreError::invalid_argument(
        fmt::format("Repository slug '{}' must start with an ASCII letter or digit", slug)));
  }
  for (char c : slug) {
    if (!is_lower_alnum(c) && c != '-' && c != '_') {
      return fail(error::CoreError::invalid_argument(fmt::format(
          "Repository slug '{}' contains invalid characters (allowed: a-z, 0-9, '-', '_')", slug)));
    }
  }
  for (std::string_view word : kReservedSlugs) {
    if (slug == word) return fail(error::CoreError::invalid_argument(fmt::format("Repository slug '{}' is reserved", slug)));
  }
  return slug;
}

}  // namespace vesk_core::path
