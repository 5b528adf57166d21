#include "vesk-client/records/registry_file.hpp"

#include <vector>

#include "oslayer/events.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/records/registry.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/locked_json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::records {

using vesk_core::CoreResult;

namespace {

// Bytes that are not UTF-8 become U+FFFD, one per bad sequence.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const std::size_t n = oslayer::utf8::sequence_length(p, end);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::string join_pieces(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back('\\');
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace

std::string normalize_workspace_path(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.string());
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text.starts_with("\\\\?\\")) {
    text.erase(0, 4);
    if (starts_with_ascii_nocase(text, "UNC\\")) text.replace(0, 4, "\\\\");
  }
  if (text.empty()) return {};

  std::vector<std::string_view> pieces;
  const std::string_view view(text);
  std::size_t start = 0;
  while (start <= view.size()) {
    const std::size_t cut = view.find('\\', start);
    const std::size_t stop = cut == std::string_view::npos ? view.size() : cut;
    if (stop > start) pieces.push_back(view.substr(start, stop - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }

  if (view.starts_with("\\\\")) return pieces.empty() ? "\\\\" : "\\\\" + join_pieces(pieces);
  if (pieces.size() == 1 && pieces[0].size() == 2 && static_cast<unsigned char>(pieces[0][0]) < 0x80 &&
      pieces[0][1] == ':') {
    return std::string(pieces[0]) + (view.ends_with('\\') ? "\\" : "");
  }
  if (pieces.empty()) return "\\";
  if (view.starts_with('\\')) return "\\" + join_pieces(pieces);
  return join_pieces(pieces);
}

CoreResult<MountedRegistry> read_mounted_registry(const std::filesystem::path& registry_path) {
  return locked_json::read_strict_document<MountedRegistry>(registry_path, kMountedRegistryFileName);
}

CoreResult<void> locked_register_mounted_workspace(const std::filesystem::path& registry_path,
                                                   const std::filesystem::path& root,
                                                   const std::string& root_key) {
  MountedRegistry registry = VESK_TRY(read_mounted_registry(registry_path));
  for (const std::string& entry : registry.workspaces) {
    if (normalize_workspace_path(entry) == root_key) return {};
  }
  // The root as given: on this platform the key's backslashes would not name
  // the folder any more, and every reader compares keys anyway.
  registry.workspaces.push_back(lossy_utf8(root.string()));
  return locked_json::write_pretty_document(registry_path, registry, /*harden=*/false);
}

CoreResult<void> register_mounted_workspace(const std::filesystem::path& config_dir,
                                            const std::filesystem::path& root) {
  const std::filesystem::path path = config_dir / kMountedRegistryFileName;
  const std::string key = normalize_workspace_path(root);
  return locked_json::with_locked_json_file(vesk_core::fs_atomic::lock_path_for(path),
                                            locked_json::kDefaultLockTimeout,
                                            [&]() { return locked_register_mounted_workspace(path, root, key); });
}

CoreResult<void> register_mounted_workspace(const std::filesystem::path& root) {
  return register_mounted_workspace(token_protection::client_config_dir(), root);
}

std::vector<std::filesystem::path> load_mounted_registry(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / kMountedRegistryFileName;
  auto registry = read_mounted_registry(path);
  if (!registry) {
    oslayer::events::warn("vesk_client::records::registry", "Failed loading mounted-workspaces.json",
                          {oslayer::events::field("path", path.string()),
                           oslayer::events::field("error", registry.error().to_string())});
    return {};
  }
  std::vector<std::filesystem::path> live;
  for (const std::string& entry : registry->workspaces) {
    if (registry_entry_is_live(entry)) live.emplace_back(entry);
  }
  return live;
}

std::vector<std::filesystem::path> load_mounted_registry() {
  return load_mounted_registry(token_protection::client_config_dir());
}

}  // namespace vesk_client::records
